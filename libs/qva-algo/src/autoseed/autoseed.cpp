#include "qva_algo/autoseed/autoseed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/check.hpp"
#include "qva_algo/autoseed/ends.hpp"
#include "qva_algo/autoseed/search.hpp"
#include "qva_algo/autoseed/seed_check.hpp"
#include "qv_jobs/parallel.hpp"

namespace qva_algo::autoseed {

namespace {

// How far apart the seeds beside a supposed missing tooth must be, over
// the typical widths: on the testkit arches a real gap gives 0.86 to 0.95,
// a gap supposed inside a whole arch 0.70.
constexpr std::pair<double, double> kGapFit{0.8, 1.2};
// Neighbouring seeds at most this many typical widths apart: seeds sit on
// the highest cusps, up to 2.4 mm from the crown's centre on the testkit
// arches, which puts right neighbours up to 1.40 widths apart. A numbering
// that supposes a tooth missing nobody named is held to the tighter limit:
// a crowded crown pushed out of the arch leaves as much space as a gap.
constexpr double kSeedsApart = 1.45, kSeedsApartBesideGap = 1.4;
// Other distal teeth are tried when they cost less than one unassigned
// tooth more than the cheapest.
constexpr double kOtherEndsMargin = 6.0;

bool ends_in_range(const SearchOptions& o) {
  if (!o.ends) return true;
  const auto ok = [](uint8_t v) { return v >= 5 && v <= 8; };
  return ok(o.ends->first) && ok(o.ends->second);
}

StretchesMm to_mm(const ridges::LowStretches& ls, double from) {
  StretchesMm out;
  const auto mm = [&](const Stretch& s) {
    return std::pair{from + 0.25 * static_cast<double>(s.first), from + 0.25 * static_cast<double>(s.second)};
  };
  for (const auto& s : ls.gum) out.gum.push_back(mm(s));
  for (const auto& s : ls.low) out.low.push_back(mm(s));
  return out;
}

// A tooth of s0 whose middle bin lies in no gum stretch and in no span of s1.
bool loses_tooth(const ToothSpans& s0, const ToothSpans& s1, const std::vector<Stretch>& gum) {
  for (const auto& [f, sp] : s0) {
    const size_t mid = (sp.first + sp.second) / 2;
    const auto in = [&](const std::pair<size_t, size_t>& r) { return r.first <= mid && mid < r.second; };
    if (std::any_of(gum.begin(), gum.end(), in)) continue;
    if (std::any_of(s1.begin(), s1.end(), [&](const auto& e) { return in(e.second); })) continue;
    return true;
  }
  return false;
}

struct Searched {
  Profiles profiles;
  Proposal proposal;
  ToothSpans spans;
};

// Profiles cut from the raw profile with the height score, zero score on
// their gum stretches, and the search on them.
Result<Searched> reprofiled(const ArchData& d, Arch arch, const SearchOptions& o, double a, double b) {
  auto p = d.raw.between(a, b, true);
  if (!p) return std::unexpected(p.error());
  Profiles pg = ridges::gum_stretches(std::move(*p), d.heights);
  auto r = propose_in(arch, o, d.arch_to_case, pg, false);
  if (!r) return std::unexpected(r.error());
  return Searched{std::move(pg), std::move(r->first), std::move(r->second)};
}

double mid_pos(const Profiles& p, const std::pair<size_t, size_t>& sp) {
  return p.from + 0.25 * static_cast<double>(sp.first + sp.second) / 2.0;
}

// The ends of the arch found again from the crowns; none when any step fails.
std::optional<std::tuple<Profiles, Proposal, ToothSpans, std::vector<Doubt>>> refine(const ArchData& d, Arch arch,
                                                                                  const SearchOptions& o) {
  double a = d.raw.s0;
  double b = d.raw.s0 + static_cast<double>(d.raw.bins() - 1) * d.raw.ds;
  auto cur = reprofiled(d, arch, o, a, b);
  if (!cur) return std::nullopt;
  for (int round = 0; round < 12; ++round) {
    const ToothSpans& S = cur->spans;
    if (S.empty()) break;
    const Profiles& P = cur->profiles;
    const auto [er, nr] = ends::non_crowns(P, d.heights, S);
    const bool slope_first = er == 0 && ends::on_slope(P, S.front().second.first, S.front().second.second, true);
    const bool slope_last = nr == 0 && ends::on_slope(P, S.back().second.first, S.back().second.second, false);
    if (er == 0 && nr == 0 && !slope_first && !slope_last) break;
    double ns = a, ne = b;
    if (er > 0) {
      const double m = mid_pos(P, S.front().second);
      ns = m - 2.0 > a ? m - 2.0 : m;
    } else if (slope_first) {
      const size_t v = ends::slope_valley(P.top, S.front().second.first, S.front().second.second);
      ns = std::max(P.from + 0.25 * static_cast<double>(v) - 5.0, a);
    }
    if (slope_last) {
      const size_t v = ends::slope_valley(P.top, S.back().second.first, S.back().second.second);
      ne = std::min(P.from + 0.25 * static_cast<double>(v) + 5.0, b);
    } else if (nr > 0) {
      const double m = mid_pos(P, S.back().second);
      ne = m + 2.0 < b ? m + 2.0 : m;
    }
    if (!(ne - ns >= 20.0)) break;
    if (ns <= a && ne >= b) break;
    auto next = reprofiled(d, arch, o, ns, ne);
    if (!next) return std::nullopt;
    if (next->proposal.seeds.size() < 4) break;
    cur = std::move(next);
    a = ns;
    b = ne;
  }
  auto c = check(arch, o, d.arch_to_case, cur->profiles, std::move(cur->proposal), std::move(cur->spans));
  if (!c) return std::nullopt;
  auto& [q2, t2, d2] = *c;
  return std::tuple{std::move(cur->profiles), std::move(q2), std::move(t2), std::move(d2)};
}

// Place along the arch from the patient's right distal end: right quadrants
// negative, left positive, by position.
int arch_place(Fdi f) {
  const unsigned q = f.get() / 10, pos = f.get() % 10;
  const bool right = q == 1 || q == 4 || q == 5 || q == 8;
  const unsigned p = q >= 5 ? pos + 0 : pos;
  return right ? -static_cast<int>(p) : static_cast<int>(p);
}

// Neighbouring seeds farther apart or closer together than the typical
// widths of their numbers and of those between them allow: a gap not seen
// or declared beside a present crown shifts the numbers, and that shows
// here. Seeds numbered as teeth named missing are named too.
std::vector<Fdi> misfit_teeth(std::span<const Seed> seeds, Arch arch, double scale, const Params& params,
                              double kLong = kSeedsApart) {
  constexpr double kShort = 0.7;
  std::vector<const Seed*> order;
  for (const Seed& s : seeds) order.push_back(&s);
  std::sort(order.begin(), order.end(),
            [](const Seed* a, const Seed* b) { return arch_place(a->fdi) < arch_place(b->fdi); });
  std::vector<Fdi> out;
  const auto name = [&](Fdi f) {
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  const double k = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
  const auto span = [&](int place) { return seed_check::typical_span(arch, static_cast<unsigned>(std::abs(place))); };
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    const int a = arch_place(order[i]->fdi), b = arch_place(order[i + 1]->fdi);
    double expected = span(a) / 2.0 + span(b) / 2.0;
    for (int p = a + 1; p < b; ++p)
      if (p != 0) expected += span(p);
    expected *= k;
    const double d = norm(sub(order[i]->position, order[i + 1]->position));
    if (!(expected > 0.0) || !(d >= kShort * expected && d <= kLong * expected)) {
      name(order[i]->fdi);
      name(order[i + 1]->fdi);
    }
  }
  // A side ending before its second molar that nobody named missing: the
  // last molars may have been taken for gum. Ends the clinician forced are
  // his to judge.
  if (!order.empty() && !params.ends) {
    const auto short_end = [&](const Seed* s) {
      const unsigned pos = s->fdi.get() % 10, q = s->fdi.get() / 10;
      if (q > 4 || pos >= 7) return false;
      const auto named = [&](unsigned p) {
        return std::find(params.missing.begin(), params.missing.end(), q * 10 + p) != params.missing.end();
      };
      for (unsigned p = pos + 1; p <= 7; ++p)
        if (!named(p)) return true;
      return false;
    };
    if (arch_place(order.front()->fdi) < 0 && short_end(order.front())) name(order.front()->fdi);
    if (arch_place(order.back()->fdi) > 0 && short_end(order.back())) name(order.back()->fdi);
  }
  for (const Seed& s : seeds)
    if (std::find(params.missing.begin(), params.missing.end(), s.fdi.get()) != params.missing.end()) name(s.fdi);
  std::sort(out.begin(), out.end());
  return out;
}

// Third molars when nobody looked for them: the check keeps one it takes
// for erupted, but a tooth missing that nobody named shifts a whole side
// by one number and leaves its last molar numbered as a third molar while
// the distances between the seeds still fit.
std::vector<Fdi> unlooked_third_molars(std::span<const Seed> seeds, const Params& params) {
  std::vector<Fdi> out;
  if (params.third_molars) return out;
  for (const Seed& s : seeds)
    if (anatomy::position(s.fdi) == 8) out.push_back(s.fdi);
  return out;
}

// Both lists in one, sorted, each tooth once.
std::vector<Fdi> joined(std::vector<Fdi> a, std::span<const Fdi> b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// The seeds next to the place of `gap` along the arch, before and after it;
// none on a side without a seed.
std::pair<const Seed*, const Seed*> seeds_around(std::span<const Seed> seeds, Fdi gap) {
  const int g = arch_place(gap);
  const Seed *a = nullptr, *b = nullptr;
  for (const Seed& s : seeds) {
    const int p = arch_place(s.fdi);
    if (p < g && (!a || p > arch_place(a->fdi))) a = &s;
    if (p > g && (!b || p < arch_place(b->fdi))) b = &s;
  }
  return {a, b};
}

// Distance of the seeds on both sides of `gap` over the widths of their
// numbers and of the teeth between them; NaN without a seed on each side.
double gap_ratio(const std::vector<Seed>& seeds, Arch arch, double scale, Fdi gap) {
  const auto [a, b] = seeds_around(seeds, gap);
  if (!a || !b) return std::numeric_limits<double>::quiet_NaN();
  const auto span = [&](int place) { return seed_check::typical_span(arch, static_cast<unsigned>(std::abs(place))); };
  const int pa = arch_place(a->fdi), pb = arch_place(b->fdi);
  double expected = span(pa) / 2.0 + span(pb) / 2.0;
  for (int p = pa + 1; p < pb; ++p)
    if (p != 0) expected += span(p);
  return norm(sub(a->position, b->position)) / (expected * (scale > 0.0 && std::isfinite(scale) ? scale : 1.0));
}

// A stretch without a crown, or a low one, between two seeds whose numbers
// leave out the teeth in between is that space when the clinician named
// them all missing, or when the seeds lie as far apart as those teeth fill
// (a tooth missing nobody named, listed as found missing inside): no doubt.
// A stretch that names no tooth (no seed on either side) points the
// clinician nowhere and is no doubt either, nor is an end left out without
// its last tooth.
void drop_explained_spaces(Diagnostics& d, const std::vector<Seed>& seeds, Arch arch, const Params& params) {
  if (!d.checked) return;
  Check& c = *d.checked;
  const auto named = [&](uint8_t f) {
    return std::find(params.missing.begin(), params.missing.end(), f) != params.missing.end();
  };
  std::vector<Fdi> found;
  const auto explained = [&](const std::pair<uint8_t, uint8_t>& ab) {
    if (ab.first == 0 && ab.second == 0) return true;
    if (!Fdi::is_valid(ab.first) || !Fdi::is_valid(ab.second)) return false;
    int a = arch_place(Fdi::try_from(ab.first).value()), b = arch_place(Fdi::try_from(ab.second).value());
    if (a > b) std::swap(a, b);
    std::vector<Fdi> between;
    bool all_named = true;
    for (int p = a + 1; p < b; ++p) {
      if (p == 0) continue;
      const unsigned q = arch == Arch::Upper ? (p < 0 ? 1 : 2) : (p < 0 ? 4 : 3);
      const auto f = static_cast<uint8_t>(q * 10 + static_cast<unsigned>(std::abs(p)));
      all_named = all_named && named(f);
      between.push_back(Fdi::try_from(f).value());
    }
    if (between.empty()) return false;
    if (all_named) return true;
    const double r = gap_ratio(seeds, arch, d.scale, between.front());
    if (!(r >= kGapFit.first && r <= kGapFit.second)) return false;
    for (Fdi f : between)
      if (!named(f.get())) found.push_back(f);
    return true;
  };
  const auto keep = [&](std::vector<std::pair<uint8_t, uint8_t>>& v, Doubt kind) {
    std::erase_if(v, explained);
    if (v.empty()) std::erase(c.doubts, kind);
  };
  keep(c.spaces, Doubt::EmptyRidge);
  keep(c.low, Doubt::LowCrown);
  if (c.end_teeth.empty()) std::erase(c.doubts, Doubt::EndLeftOut);
  if (c.end_teeth.empty() && c.not_crowns.empty()) std::erase(c.doubts, Doubt::EndNotTooth);
  for (Fdi f : found)
    if (std::find(d.absent_inside.begin(), d.absent_inside.end(), f) == d.absent_inside.end())
      d.absent_inside.push_back(f);
  if (c.doubts.empty()) d.checked.reset();
}

std::vector<Doubt> without(std::vector<Doubt> v, Doubt d) {
  std::erase(v, d);
  return v;
}

// The last seed of each side that ends before its second molar, nobody
// having named the teeth behind it missing, when the scan behind its crown
// is crown-like for kBehindMm within the next kBehindWindowMm: a molar taken
// for gum, or scanned only in part. A side that ends where the scan falls
// to the gum is a tooth missing or not scanned, and no doubt.
constexpr double kBehindMm = 2.5, kBehindWindowMm = 9.0;

std::vector<Fdi> teeth_behind(const ArchData& d, std::span<const Seed> seeds, double scale, const Params& params) {
  std::vector<Fdi> out;
  if (params.ends || d.raw.bins() == 0) return out;
  const Vec3 x = column(d.arch_to_case, 0), y = column(d.arch_to_case, 1), o = column(d.arch_to_case, 3);
  const double k = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
  for (bool right : {true, false}) {
    const Seed* last = nullptr;
    for (const Seed& sd : seeds)
      if (anatomy::is_right(sd.fdi) == right && (!last || anatomy::position(sd.fdi) > anatomy::position(last->fdi)))
        last = &sd;
    if (!last) continue;
    const unsigned q = last->fdi.get() / 10, pos = anatomy::position(last->fdi);
    if (q > 4 || pos >= 7) continue;
    bool open = false;
    for (unsigned p = pos + 1; p <= 7; ++p)
      open = open || std::find(params.missing.begin(), params.missing.end(), q * 10 + p) == params.missing.end();
    if (!open) continue;
    const Vec3 rel = sub(last->position, o);
    const double s = d.curve.project({dot(x, rel), dot(y, rel)});
    const double half = 0.5 * anatomy::typical_diameters(last->fdi).first * k + 1.0;
    // Right teeth lie towards smaller arc lengths.
    const double a = right ? s - half - kBehindWindowMm : s + half, b = right ? s - half : s + half + kBehindWindowMm;
    size_t crown = 0;
    for (size_t i = 0; i < d.raw.bins(); ++i) {
      const double at = d.raw.s0 + (static_cast<double>(i) + 0.5) * d.raw.ds;
      if (at >= a && at <= b && d.raw.tooth[i] >= 0.5) ++crown;
    }
    if (static_cast<double>(crown) * d.raw.ds >= kBehindMm) out.push_back(last->fdi);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Teeth the numbering supposed missing that nobody named, whose space
// between the neighbouring seeds' crowns is crown-high for kBehindMm: a
// crown left without a mark (its neighbours lie as far apart as a gap of
// its width would leave them). Each is named with its neighbours.
std::vector<Fdi> crowns_in_gaps(const ArchData& d, std::span<const Seed> seeds, double scale, const Params& params,
                                std::span<const Fdi> supposed) {
  std::vector<Fdi> out;
  if (d.raw.bins() == 0) return out;
  const Vec3 x = column(d.arch_to_case, 0), y = column(d.arch_to_case, 1), o = column(d.arch_to_case, 3);
  const double k = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
  const auto at = [&](const Seed& sd) {
    const Vec3 rel = sub(sd.position, o);
    return d.curve.project({dot(x, rel), dot(y, rel)});
  };
  for (Fdi g : supposed) {
    if (std::find(params.missing.begin(), params.missing.end(), g.get()) != params.missing.end()) continue;
    const auto [a, b] = seeds_around(seeds, g);
    if (!a || !b) continue;
    double sa = at(*a), sb = at(*b);
    double ha = 0.5 * anatomy::typical_diameters(a->fdi).first * k + 1.0,
           hb = 0.5 * anatomy::typical_diameters(b->fdi).first * k + 1.0;
    if (sa > sb) std::swap(sa, sb), std::swap(ha, hb);
    size_t crown = 0;
    for (size_t i = 0; i < d.raw.bins(); ++i) {
      const double s = d.raw.s0 + (static_cast<double>(i) + 0.5) * d.raw.ds;
      if (s >= sa + ha && s <= sb - hb && d.raw.tooth[i] >= 0.5) ++crown;
    }
    if (static_cast<double>(crown) * d.raw.ds >= kBehindMm) out.insert(out.end(), {a->fdi, g, b->fdi});
  }
  return out;
}

// A coarse scan read along its arch misses what falls between its
// vertices (a thin incisal edge, a narrow groove, the end of a molar), and
// which bins it misses depends on the triangles, not on the shape. The
// numbering reads every scan at one density: its triangles are cut in four
// at their edges' midpoints (the same surface) until a triangle of the mean
// area has edges of at most kReadEdgeMm, within kMaxReadFaces. Triangles
// whose median edge is beyond kCoarsestEdgeMm are no scan's surface (a
// scattered soup of points) and are read as they are.
constexpr double kReadEdgeMm = 1.1, kCoarsestEdgeMm = 3.0;
constexpr size_t kMaxReadFaces = size_t{1} << 21;

struct ReadMesh {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
};

// The edge of the equilateral triangle of the mesh's mean face area.
double mean_edge(std::span<const Vec3> v, std::span<const Tri> f) {
  double area = 0.0;
  for (const Tri& t : f) area += 0.5 * norm(cross(sub(v[t[1]], v[t[0]]), sub(v[t[2]], v[t[0]])));
  return f.empty() ? 0.0 : std::sqrt(4.0 * area / (std::sqrt(3.0) * static_cast<double>(f.size())));
}

// The length of each face's three edges, or none for a broken mesh (a face
// index out of range, an edge not finite): such a mesh is left as it came,
// for the checks after the numbering's reading to refuse.
std::optional<std::vector<double>> edge_lengths(std::span<const Vec3> v, std::span<const Tri> f) {
  std::vector<double> len;
  len.reserve(f.size() * 3);
  for (const Tri& t : f) {
    if (t[0] >= v.size() || t[1] >= v.size() || t[2] >= v.size()) return std::nullopt;
    for (size_t k = 0; k < 3; ++k) {
      const double l = norm(sub(v[t[k]], v[t[(k + 1) % 3]]));
      if (!std::isfinite(l)) return std::nullopt;
      len.push_back(l);
    }
  }
  return len;
}

// The value that would stand at i were the lengths sorted.
double order_stat(std::vector<double>& len, size_t i) {
  std::nth_element(len.begin(), len.begin() + static_cast<std::ptrdiff_t>(i), len.end());
  return len[i];
}

// Every corner slot (face * 3 + k) keyed by its edge (lower vertex index
// high), sorted so the slots of one edge stand together.
std::vector<std::array<uint64_t, 2>> sorted_edge_slots(std::span<const Tri> faces) {
  std::vector<std::array<uint64_t, 2>> keys;  // (edge, corner slot)
  keys.reserve(faces.size() * 3);
  for (size_t i = 0; i < faces.size(); ++i)
    for (size_t k = 0; k < 3; ++k) {
      const uint64_t a = faces[i][k], b = faces[i][(k + 1) % 3];
      keys.push_back({std::min(a, b) << 32 | std::max(a, b), i * 3 + k});
    }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// lengths: edge_lengths of the mesh, none when it is broken.
std::optional<ReadMesh> read_finer(std::span<const Vec3> vertices, std::span<const Tri> faces,
                                   std::optional<std::vector<double>>& lengths) {
  if (!lengths) return std::nullopt;
  double edge = mean_edge(vertices, faces);
  if (!(edge > kReadEdgeMm) || faces.size() * 4 > kMaxReadFaces) return std::nullopt;
  if (!(order_stat(*lengths, lengths->size() / 2) <= kCoarsestEdgeMm)) return std::nullopt;
  ReadMesh m{{vertices.begin(), vertices.end()}, {faces.begin(), faces.end()}};
  while (edge > kReadEdgeMm && m.faces.size() * 4 <= kMaxReadFaces) {
    const auto keys = sorted_edge_slots(m.faces);
    std::vector<uint32_t> mid(keys.size());
    for (size_t j = 0; j < keys.size(); ++j) {
      if (j == 0 || keys[j][0] != keys[j - 1][0]) {
        const auto a = static_cast<uint32_t>(keys[j][0] >> 32), b = static_cast<uint32_t>(keys[j][0] & 0xFFFFFFFFu);
        m.vertices.push_back(scale(add(m.vertices[a], m.vertices[b]), 0.5));
      }
      mid[keys[j][1]] = static_cast<uint32_t>(m.vertices.size() - 1);
    }
    std::vector<Tri> next;
    next.reserve(m.faces.size() * 4);
    for (size_t i = 0; i < m.faces.size(); ++i) {
      const Tri& t = m.faces[i];
      const uint32_t a = mid[i * 3], b = mid[i * 3 + 1], c = mid[i * 3 + 2];
      next.insert(next.end(), {Tri{t[0], a, c}, Tri{a, t[1], b}, Tri{c, b, t[2]}, Tri{a, b, c}});
    }
    m.faces = std::move(next);
    edge *= 0.5;
  }
  return m;
}

// A scan whose triangles differ widely in size (an export decimated where
// the surface is flat, kept fine where it bends) misses what falls inside
// its large triangles as a coarse one does, but cutting every triangle in
// four cannot reach them within the budget. Where the longest tenth of the
// edges is beyond kAdaptiveSpread times the median, every edge longer than
// kSplitEdgeMm is cut at its midpoint, round after round (at most
// kSplitRounds): a triangle with one cut edge becomes two, with two three,
// with three four, so that neighbours share their new vertices. Uniform
// meshes, at any density, are read as they are.
constexpr double kAdaptiveSpread = 2.0, kSplitEdgeMm = 0.8;
constexpr int kSplitRounds = 8;

// lengths: edge_lengths of the mesh, none when it is broken.
bool adaptive(std::optional<std::vector<double>>& lengths) {
  if (!lengths || lengths->empty()) return false;
  const double p50 = order_stat(*lengths, lengths->size() / 2), p90 = order_stat(*lengths, lengths->size() * 9 / 10);
  // A median beyond kCoarsestEdgeMm is no scan's surface, as for read_finer.
  return p50 > 0.0 && p50 <= kCoarsestEdgeMm && p90 > kAdaptiveSpread * p50;
}

std::optional<ReadMesh> split_long(ReadMesh m) {
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  for (int round = 0; round < kSplitRounds; ++round) {
    const auto keys = sorted_edge_slots(m.faces);
    std::vector<uint32_t> mid(keys.size(), kNone);
    bool cut = false, long_edge = false;
    for (size_t j = 0; j < keys.size(); ++j) {
      if (j == 0 || keys[j][0] != keys[j - 1][0]) {
        const auto a = static_cast<uint32_t>(keys[j][0] >> 32), b = static_cast<uint32_t>(keys[j][0] & 0xFFFFFFFFu);
        long_edge = norm(sub(m.vertices[a], m.vertices[b])) > kSplitEdgeMm;
        if (long_edge) {
          m.vertices.push_back(scale(add(m.vertices[a], m.vertices[b]), 0.5));
          cut = true;
        }
      }
      if (long_edge) mid[keys[j][1]] = static_cast<uint32_t>(m.vertices.size() - 1);
    }
    if (!cut) break;
    std::vector<Tri> next;
    next.reserve(m.faces.size() * 2);
    for (size_t i = 0; i < m.faces.size(); ++i) {
      const Tri& t = m.faces[i];
      const uint32_t e[3] = {mid[i * 3], mid[i * 3 + 1], mid[i * 3 + 2]};
      const int n = (e[0] != kNone) + (e[1] != kNone) + (e[2] != kNone);
      if (n == 0) {
        next.push_back(t);
      } else if (n == 3) {
        next.insert(next.end(), {Tri{t[0], e[0], e[2]}, Tri{e[0], t[1], e[1]}, Tri{e[2], e[1], t[2]}, Tri{e[0], e[1], e[2]}});
      } else if (n == 1) {
        const size_t k = e[0] != kNone ? 0 : e[1] != kNone ? 1 : 2;
        const uint32_t a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
        next.insert(next.end(), {Tri{a, e[k], c}, Tri{e[k], b, c}});
      } else {
        // Edge k (a to b) kept whole, c opposite.
        const size_t k = e[0] == kNone ? 0 : e[1] == kNone ? 1 : 2;
        const uint32_t a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
        const uint32_t mbc = e[(k + 1) % 3], mca = e[(k + 2) % 3];
        next.insert(next.end(), {Tri{mca, mbc, c}, Tri{a, b, mbc}, Tri{a, mbc, mca}});
      }
      if (next.size() > kMaxReadFaces) return std::nullopt;
    }
    m.faces = std::move(next);
  }
  return m;
}

}  // namespace

Result<Proposal> propose(std::span<const Vec3> vertices, std::span<const Tri> faces, Arch arch,
                         const SearchOptions& options, const ArchData* data) {
  if (!ends_in_range(options)) return std::unexpected(AutoseedError::bad_ends());
  std::optional<ArchData> own;
  if (!data) {
    auto d = arch_data_oriented(vertices, faces, false);
    if (!d) return std::unexpected(d.error());
    own = std::move(*d);
    data = &*own;
  }
  auto r = propose_in(arch, options, data->arch_to_case, data->profiles, false);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

namespace {

// The first proposal and its check; ends forced by the clinician are his to
// judge, ends only tried by the numbering itself are checked.
Result<Proposal> checked_proposal(const ArchData& d, Arch arch, const SearchOptions& options, bool check_ends = false) {
  auto first = propose_in(arch, options, d.arch_to_case, d.profiles, false);
  if (!first) return std::unexpected(first.error());
  if (options.ends && !check_ends) return std::move(first->first);
  Proposal cur = std::move(first->first);
  ToothSpans spans = std::move(first->second);
  std::vector<Fdi> first_teeth;
  for (const Seed& s : cur.seeds) first_teeth.push_back(s.fdi);

  auto ls = ridges::low_stretches(d.profiles, d.heights);
  std::optional<Profiles> copy;
  if (!ls.gum.empty()) {
    Profiles pc = d.profiles;
    for (const auto& [a, b] : ls.gum)
      for (size_t k = a; k < b && k < pc.score.size(); ++k) pc.score[k] = 0.0;
    auto p1 = propose_in(arch, options, d.arch_to_case, pc, false);
    if (!p1) return std::unexpected(p1.error());
    if (!loses_tooth(spans, p1->second, ls.gum)) {
      copy = std::move(pc);
      cur = std::move(p1->first);
      spans = std::move(p1->second);
    } else {
      ls.low.insert(ls.low.end(), ls.gum.begin(), ls.gum.end());
      std::sort(ls.low.begin(), ls.low.end());
      ls.gum.clear();
    }
  }
  const Profiles& used = copy ? *copy : d.profiles;
  const StretchesMm mm = to_mm(ls, used.from);

  auto checked = check(arch, options, d.arch_to_case, used, std::move(cur), std::move(spans));
  if (!checked) return std::unexpected(checked.error());
  auto& [q, t, doubts] = *checked;

  const auto [e, n] = ends::non_crowns(used, d.heights, t);
  if (e == 0 && n == 0) return mark(std::move(q), std::move(doubts), std::move(first_teeth), mm, d.curve, {});

  auto refined = refine(d, arch, options);
  bool better = false;
  if (refined) {
    auto& [pg, q2, t2, d2] = *refined;
    const auto [e2, n2] = ends::non_crowns(pg, d.heights, t2);
    if (e2 == 0 && n2 == 0) {
      const auto c = ends::contacts(e, n, t, used);
      better = ends::no_worse(t2, pg, c);
    }
  }
  std::vector<Doubt> out{Doubt::EndNotTooth};
  if (better) {
    auto& [pg, q2, t2, d2] = *refined;
    for (Doubt x : without(std::move(d2), Doubt::EndNotTooth)) out.push_back(x);
    return mark(std::move(q2), std::move(out), std::move(first_teeth), mm, d.curve, {});
  }
  for (Doubt x : without(std::move(doubts), Doubt::EndNotTooth)) out.push_back(x);
  auto kept = ends::non_crown_teeth(t, e, n);
  return mark(std::move(q), std::move(out), std::move(first_teeth), mm, d.curve, std::move(kept));
}

size_t doubt_count(const Proposal& p) { return p.diagnostics.checked ? p.diagnostics.checked->doubts.size() : 0; }

}  // namespace

Result<Proposal> propose_checked(std::span<const Vec3> vertices, std::span<const Tri> faces, Arch arch,
                                 const SearchOptions& options, const ArchData* data) {
  if (!ends_in_range(options)) return std::unexpected(AutoseedError::bad_ends());
  std::optional<ArchData> own;
  if (!data) {
    auto d = arch_data_oriented(vertices, faces, false);
    if (!d) return std::unexpected(d.error());
    own = std::move(*d);
    data = &*own;
  }
  return checked_proposal(*data, arch, options);
}

std::vector<Fdi> numbers_misfit(std::span<const Seed> seeds, Arch arch, double scale, const Params& params) {
  return misfit_teeth(seeds, arch, scale, params);
}

std::vector<Fdi> misfit_named(std::span<const Seed> seeds, std::vector<Fdi> teeth, Arch arch, double scale,
                              const Params& params) {
  const auto quadrant = [](Fdi f) { return f.get() / 10; };
  std::vector<Fdi> out = teeth;
  const auto last_of_side = [&](Fdi f) {
    return std::none_of(seeds.begin(), seeds.end(), [&](const Seed& s) {
      return quadrant(s.fdi) == quadrant(f) && anatomy::position(s.fdi) > anatomy::position(f);
    });
  };
  const auto shifts_side = [&](Fdi f) {
    if (!last_of_side(f)) return false;
    const unsigned pos = anatomy::position(f), q = quadrant(f);
    if (pos == 8) return !params.third_molars;
    if (q > 4 || params.ends) return false;
    for (unsigned p = pos + 1; p <= 7; ++p)
      if (std::find(params.missing.begin(), params.missing.end(), q * 10 + p) == params.missing.end()) return true;
    return false;
  };
  for (Fdi f : teeth)
    if (shifts_side(f))
      for (const Seed& s : seeds)
        if (quadrant(s.fdi) == quadrant(f)) out.push_back(s.fdi);
  // Two neighbours of one quadrant too far apart leave a gap nobody named
  // between them, which shifts the numbers from there to the midline (the
  // distal end is the one the search is sure of).
  const auto in = [&](Fdi f) { return std::find(teeth.begin(), teeth.end(), f) != teeth.end(); };
  std::vector<Seed> sorted(seeds.begin(), seeds.end());
  std::sort(sorted.begin(), sorted.end(), [](const Seed& a, const Seed& b) { return arch_place(a.fdi) < arch_place(b.fdi); });
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    const Fdi a = sorted[i].fdi, b = sorted[i + 1].fdi;
    if (!in(a) || !in(b) || quadrant(a) != quadrant(b)) continue;
    const double k = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
    double expected = 0.5 * (seed_check::typical_span(arch, anatomy::position(a)) +
                             seed_check::typical_span(arch, anatomy::position(b)));
    for (int p = arch_place(a) + 1; p < arch_place(b); ++p)
      if (p != 0) expected += seed_check::typical_span(arch, static_cast<unsigned>(std::abs(p)));
    const unsigned mesial = std::min(anatomy::position(a), anatomy::position(b));
    if (norm(sub(sorted[i].position, sorted[i + 1].position)) > expected * k) {
      for (const Seed& s : seeds)
        if (quadrant(s.fdi) == quadrant(a) && anatomy::position(s.fdi) <= mesial) out.push_back(s.fdi);
    } else if (std::abs(arch_place(b) - arch_place(a)) > 1) {
      // Closer than the gap their numbers leave between them: there is no
      // gap, and the numbers from there to the distal end are one too high.
      for (const Seed& s : seeds)
        if (quadrant(s.fdi) == quadrant(a) && anatomy::position(s.fdi) > mesial) out.push_back(s.fdi);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<Output> run(const ArchScan& given, const Params& params) {
  auto opts = params.options();
  if (!opts) return std::unexpected(opts.error());
  auto lengths = edge_lengths(given.vertices, given.faces);
  std::optional<ReadMesh> finer = read_finer(given.vertices, given.faces, lengths);
  if (adaptive(lengths)) {
    ReadMesh base = finer ? std::move(*finer)
                          : ReadMesh{{given.vertices.begin(), given.vertices.end()}, {given.faces.begin(), given.faces.end()}};
    if (auto sp = split_long(std::move(base))) finer = std::move(*sp);
  }
  ArchScan scan = given;
  if (finer) {
    scan.vertices = finer->vertices;
    scan.faces = finer->faces;
  }
  auto data = arch_data_oriented(scan.vertices, scan.faces, scan.occlusal_flipped);
  if (!data) return std::unexpected(data.error());
  auto p = propose_checked(scan.vertices, scan.faces, scan.arch, *opts, &*data);
  if (!p) return std::unexpected(p.error());
  const auto misfit_of = [&](const Proposal& q, const Params& named, double limit) {
    return joined(misfit_teeth(q.seeds, scan.arch, q.diagnostics.scale, named, limit),
                  unlooked_third_molars(q.seeds, named));
  };
  auto misfit = misfit_of(*p, params, kSeedsApart);
  // Numbers that misfit often mean a missing tooth nobody named, which
  // shifts the numbers of its side. Each tooth short of the molars at the
  // ends is supposed missing in turn; a numbering is taken when it then fits,
  // doubts no more and leaves a space of about that tooth's width. They may
  // also mean two narrow crowns matched as one and an end molar dropped for
  // it: the other distal teeth whose cost is within one unassigned tooth of
  // the cheapest are tried as well, taken when they doubt no more and their
  // numbers fit, or leave fewer of the same teeth in doubt (the doubt stays,
  // naming them). Of all those the best fitting, then the cheapest; a tooth
  // supposed missing is listed as found missing inside the arch.
  if (!misfit.empty() && !opts->ends) {
    struct Trial {
      SearchOptions options;
      std::optional<Fdi> gap;
    };
    std::vector<Trial> trials;
    for (Fdi f : expected_sequence(scan.arch, false, opts->missing))
      if (anatomy::position(f) <= 6) {
        Trial t{*opts, f};
        t.options.missing.push_back(f);
        trials.push_back(std::move(t));
      }
    const auto& cands = p->diagnostics.candidates;
    for (const CandidateCost& c : cands)
      if (c.ends != std::pair{p->diagnostics.molars.right, p->diagnostics.molars.left} &&
          c.total < p->diagnostics.cost + kOtherEndsMargin) {
        Trial t{*opts, std::nullopt};
        t.options.ends = c.ends;
        trials.push_back(std::move(t));
      }
    using Tried = std::optional<std::pair<Proposal, std::vector<Fdi>>>;
    auto tried = qv_jobs::par_map(trials.size(), 1, [&](size_t i) -> Tried {
      const Trial& t = trials[i];
      Params named = params;
      if (t.gap) named.missing.push_back(t.gap->get());
      auto q = checked_proposal(*data, scan.arch, t.options, true);
      if (!q || q->seeds.size() < 4 || doubt_count(*q) > doubt_count(*p)) return std::nullopt;
      auto left = misfit_of(*q, named, t.gap ? kSeedsApartBesideGap : kSeedsApart);
      if (t.gap) {
        if (!left.empty()) return std::nullopt;
        const double r = gap_ratio(q->seeds, scan.arch, q->diagnostics.scale, *t.gap);
        if (!(r >= kGapFit.first && r <= kGapFit.second)) return std::nullopt;
        q->diagnostics.absent_inside.push_back(*t.gap);
      } else if (!left.empty() && !(left.size() < misfit.size() && std::includes(misfit.begin(), misfit.end(),
                                                                                  left.begin(), left.end()))) {
        return std::nullopt;
      }
      return std::pair{std::move(*q), std::move(left)};
    });
    // Numbers that fit first, then the fewest teeth left in doubt, then the
    // cost.
    const auto rank = [&](size_t i) { return std::tuple{tried[i]->second.size(), tried[i]->first.diagnostics.cost}; };
    std::optional<size_t> best;
    for (size_t i = 0; i < tried.size(); ++i)
      if (tried[i] && (!best || rank(i) < rank(*best))) best = i;
    if (best) {
      p = std::move(tried[*best]->first);
      misfit = std::move(tried[*best]->second);
    }
  }
  if (p->seeds.size() < 4) return std::unexpected(AutoseedError::too_few(p->seeds.size()));
  drop_explained_spaces(p->diagnostics, p->seeds, scan.arch, params);
  misfit = joined(std::move(misfit),
                  crowns_in_gaps(*data, p->seeds, p->diagnostics.scale, params, p->diagnostics.absent_inside));
  Output out;
  out.frame.origin = column(p->arch_to_case, 3);
  out.frame.x = column(p->arch_to_case, 0);
  out.frame.y = column(p->arch_to_case, 1);
  out.frame.n = column(p->arch_to_case, 2);
  out.seeds = std::move(p->seeds);
  out.diagnostics = std::move(p->diagnostics);
  // A side ending short is a misfit (the numbers before it may be shifted)
  // and, when the scan behind its last tooth is crown-like, a doubt on that
  // place: a molar may lie there.
  if (!misfit.empty()) {
    Check& c = out.diagnostics.checked ? *out.diagnostics.checked : out.diagnostics.checked.emplace();
    c.doubts.push_back(Doubt::NumbersMisfit);
    c.misfit = misfit_named(out.seeds, misfit, scan.arch, out.diagnostics.scale, params);
  }
  if (auto behind = teeth_behind(*data, out.seeds, out.diagnostics.scale, params); !behind.empty()) {
    Check& c = out.diagnostics.checked ? *out.diagnostics.checked : out.diagnostics.checked.emplace();
    c.doubts.push_back(Doubt::ToothBehind);
    c.behind = std::move(behind);
  }
  out.arch = scan.arch;
  return out;
}

}  // namespace qva_algo::autoseed
