/*
 * Measures labelled crowns along the dental arch, finds labels that look divided, joined or too
 * small, and turns these findings into changes of the seed points. check_teeth moves the vertices
 * into the arch frame and fills a Report with spans and suspicious boundaries; vetted can thin out
 * the boundaries, plan_corrections derives actions, and apply_corrections carries them out on the
 * seeds. Label 0 means unlabelled. Spans, boundary ranges and split cuts all use the same
 * projected curve coordinate, so they can be compared directly. The JSON functions export issues,
 * actions and spans.
 */
#include "qva_algo/autoseed/seed_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/numpy.hpp"
#include "qva_algo/autoseed/profile.hpp"
#include "qva_algo/segmentation/graph.hpp"

namespace qva_algo::seed_check {

namespace {

constexpr double kStep = 0.05;

// Typical spans in mm for positions 1 to 8, stored at index position - 1.
constexpr double kUpperSpan[8] = {8.52, 6.69, 6.81, 6.66, 6.77, 10.78, 9.75, 9.21};
constexpr double kLowerSpan[8] = {5.35, 5.98, 6.33, 6.65, 7.02, 11.11, 10.83, 10.31};

// The range test must come before any cast to uint8_t: 267 would wrap to 11 and pass for a real
// tooth.
bool valid(uint16_t label) { return label <= 255 && Fdi::is_valid(label); }

// Ignores a NaN as numpy's fmax/fmin would not; the union of two spans
// stays a number when one end is.
double max_num(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double min_num(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// k is the inverse of the rounding step: with k = 10, 12.34 becomes 12.3.
double round_to(double v, double k) { return std::round(v * k) / k; }

std::vector<double> project(const autoseed::ArchData& data, std::span<const Vec3> pts) {
  std::vector<Vec2> q;
  q.reserve(pts.size());
  for (const Vec3& p : pts) q.push_back({p[0], p[1]});
  return autoseed::project_s(data.curve, q, kStep);
}

// Chooses which of two labels survives a merge: the lower position, or the wider one when
// positions are equal, as with 11 and 21. An invalid label has position 0 and so beats a valid
// one, which one_crown relies on to reject such pairs.
uint16_t keep_label(const Report& r, uint16_t a, uint16_t b) {
  const unsigned pa = position_of(a), pb = position_of(b);
  if (pa < pb) return a;
  if (pa > pb) return b;
  const double wa = r.width(a), wb = r.width(b);
  if (std::isnan(wa) || std::isnan(wb) || wa < wb) return b;
  return a;
}

}  // namespace

unsigned position_of(uint16_t label) { return valid(label) ? label % 10 : 0; }

// Returns 0.0 outside 1 to 8. Callers that divide by the result must check the label first, as
// arch_scale does.
double typical_span(Arch arch, unsigned position) {
  if (position < 1 || position > 8) return 0.0;
  return (arch == Arch::Upper ? kUpperSpan : kLowerSpan)[position - 1];
}

double Report::width(uint16_t label) const {
  auto it = spans.find(label);
  return it == spans.end() ? 0.0 : it->second.second - it->second.first;
}

// Subtracts the origin and projects onto the three axes. This undoes arch_to_case only if those
// axes are orthonormal, which matters because apply_corrections sends points back through that
// matrix.
std::vector<Vec3> to_arch_frame(std::span<const Vec3> vertices, const autoseed::ArchData& data) {
  const auto& M = data.arch_to_case;
  const Vec3 X = autoseed::column(M, 0), Y = autoseed::column(M, 1), N = autoseed::column(M, 2),
             O = autoseed::column(M, 3);
  std::vector<Vec3> out(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vec3 d = sub(vertices[i], O);
    out[i] = {dot(d, X), dot(d, Y), dot(d, N)};
  }
  return out;
}

SpanMap crown_spans(std::span<const Vec3> P, std::span<const uint16_t> labels, const autoseed::ArchData& data,
                    double D) {
  const size_t n = std::min(P.size(), labels.size());
  // One pass groups the vertices by label, in vertex order.
  std::map<uint16_t, std::vector<size_t>> members;
  for (size_t i = 0; i < n; ++i)
    if (labels[i] != 0) members[labels[i]].push_back(i);
  SpanMap out;
  for (const auto& [L, idx] : members) {
    std::vector<Vec3> pts;
    pts.reserve(idx.size());
    double top = -std::numeric_limits<double>::infinity();
    for (size_t i : idx) {
      pts.push_back(P[i]);
      if (!std::isnan(P[i][2])) top = std::max(top, P[i][2]);
    }
    std::vector<Vec3> kept;
    // Only the part less than D below the highest vertex counts, which keeps lower regions of the
    // label out of the width. A vertex with NaN height fails the test.
    for (const Vec3& p : pts)
      if (p[2] > top - D) kept.push_back(p);
    const auto order = autoseed::lexsort_xyz(kept);
    // Sorting by coordinates before thinning makes the sample independent of mesh vertex order.
    // 7000 vertices give a step of 2 and 3500 samples; up to 5999 all are used.
    const size_t step = std::max<size_t>(kept.size() / 3000, 1);
    std::vector<Vec3> sample;
    for (size_t k = 0; k < order.size(); k += step) sample.push_back(kept[order[k]]);
    if (sample.empty()) continue;
    const auto s = project(data, sample);
    // The 2nd and 98th percentiles replace the extremes, so a few stray vertices do not widen the
    // span.
    out[L] = {autoseed::numpy::percentile(s, 2.0), autoseed::numpy::percentile(s, 98.0)};
  }
  return out;
}

std::vector<uint16_t> face_labels(std::span<const Tri> triangles, std::span<const uint16_t> labels) {
  const auto at = [&](uint32_t i) -> uint16_t { return i < labels.size() ? labels[i] : 0; };
  std::vector<uint16_t> out;
  out.reserve(triangles.size());
  for (const Tri& t : triangles) {
    const uint16_t l0 = at(t[0]), l1 = at(t[1]), l2 = at(t[2]);
    // Majority vote of the corners. If corners 0 and 2 differ, any majority must include corner 1;
    // with three different labels corner 1 also decides.
    out.push_back(l0 == l2 ? l0 : l1);
  }
  return out;
}

std::map<std::pair<uint16_t, uint16_t>, Boundary> tooth_boundaries(std::span<const Vec3> P,
                                                                   std::span<const Tri> triangles,
                                                                   std::span<const uint16_t> labels) {
  std::map<std::pair<uint16_t, uint16_t>, Boundary> out;
  // A triangle naming a missing vertex takes no part.
  std::vector<Tri> tris;
  tris.reserve(triangles.size());
  for (const Tri& t : triangles)
    if (t[0] < P.size() && t[1] < P.size() && t[2] < P.size()) tris.push_back(t);
  // Labels are computed from the filtered list, so fl, tris and the graph share the same triangle
  // indices.
  const auto fl = face_labels(tris, labels);
  auto g = segmentation::graph::face_graph(P, tris, 0.2, 0.25, 0.3);
  // If the graph cannot be built, the result is empty and check_teeth reports no weak boundaries.
  if (!g) return out;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<double>> folds;
  for (size_t t = 0; t < tris.size(); ++t)
    for (int j = 0; j < 3; ++j) {
      const uint32_t u = g->adjacency[t][j];
      // Both triangles list their shared edge; t < u counts it once, so the length is not doubled.
      if (u == segmentation::graph::kNoNeighbour || u >= tris.size() || !(t < u)) continue;
      const uint16_t a = fl[t], b = fl[u];
      if (a == 0 || b == 0 || a == b) continue;
      // Ordering the pair collects edges seen from either side under one key and makes a smaller
      // than b in each Weak.
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      const Vec3& A = P[tris[t][j]];
      const Vec3& B = P[tris[t][(j + 1) % 3]];
      Boundary& bd = out[key];
      bd.len_mm += norm(sub(A, B));
      bd.mids.push_back(scale(add(A, B), 0.5));
      folds[key].push_back(g->folds[t][j]);
    }
  for (auto& [key, bd] : out) bd.fold = autoseed::numpy::median(folds[key]);
  return out;
}

Report check_teeth(std::span<const Vec3> vertices, std::span<const Tri> triangles, std::span<const uint16_t> labels,
                   Arch arch, const autoseed::ArchData& data) {
  const auto P = to_arch_frame(vertices, data);
  Report r;
  r.spans = crown_spans(P, labels, data, 3.0);
  for (const auto& [key, bd] : tooth_boundaries(P, triangles, labels)) {
    // A weak boundary is long but barely folded. The negated form also skips a NaN fold.
    if (!(bd.fold < 2.0 && bd.len_mm > 12.0)) continue;
    const auto s = project(data, bd.mids);
    // The stored values are rounded and later tests see them that way: a fold of 1.246 becomes
    // 1.25 and then fails the limit below 1.25 in one_crown.
    r.weak.push_back({autoseed::numpy::percentile(s, 10.0), autoseed::numpy::percentile(s, 90.0),
                      round_to(bd.len_mm, 10.0), round_to(bd.fold, 100.0), key.first, key.second});
  }
  // Equals the position 6 entry of the span tables, so the two should be changed together.
  r.molar_mm = arch == Arch::Lower ? 11.11 : 10.78;
  for (const auto& [L, se] : r.spans) {
    const double w = se.second - se.first;
    if (w < 3.5) r.narrow.push_back(L);
    // The limit is about 17.25 mm in the upper arch and 17.78 mm in the lower. A NaN width is
    // neither narrow nor wide.
    if (w > 1.6 * r.molar_mm) r.wide.push_back(L);
  }
  return r;
}

std::vector<Issue> report_issues(const Report& r) {
  std::vector<Issue> out;
  for (const Weak& w : r.weak) out.push_back({IssueKind::NoFold, w.a, w.b, w.len_mm, 0, 0.0});
  for (uint16_t L : r.narrow) out.push_back({IssueKind::Narrow, 0, 0, 0.0, L, r.width(L)});
  for (uint16_t L : r.wide) out.push_back({IssueKind::Wide, 0, 0, 0.0, L, r.width(L)});
  return out;
}

// Median ratio of measured to typical width over the valid labels. The clamp stops a few badly
// labelled crowns from pushing the expected widths far off.
double arch_scale(const Report& r, Arch arch) {
  std::vector<double> ratios;
  for (const auto& [L, se] : r.spans)
    if (valid(L)) ratios.push_back((se.second - se.first) / typical_span(arch, position_of(L)));
  if (ratios.empty()) return 1.0;
  const double m = autoseed::numpy::median(ratios);
  if (m < 0.82) return 0.82;
  if (m > 1.18) return 1.18;
  return m;
}

// Picks an existing vertex near the centre of the crown top, so the seed lies on the mesh. Returns
// nothing if the input is empty or all heights are NaN; equal scores keep the earlier point.
std::optional<Vec3> crown_seed(std::span<const Vec3> pts) {
  if (pts.empty()) return std::nullopt;
  double top = -std::numeric_limits<double>::infinity();
  for (const Vec3& p : pts)
    if (!std::isnan(p[2])) top = std::max(top, p[2]);
  double cx = 0.0, cy = 0.0;
  size_t n = 0;
  for (const Vec3& p : pts)
    if (p[2] >= top - 2.5) cx += p[0], cy += p[1], ++n;
  if (n == 0) return std::nullopt;
  const Vec2 c{cx / double(n), cy / double(n)};
  std::optional<Vec3> best;
  double best_score = 0.0;
  for (const Vec3& p : pts) {
    const double score = norm(sub(Vec2{p[0], p[1]}, c)) + 0.2 * (top - p[2]);
    // A point with a coordinate that is no number never becomes the seed.
    if (std::isnan(score)) continue;
    if (!best || score < best_score) best = p, best_score = score;
  }
  return best;
}

// Decides whether a weak boundary runs through a single tooth. For 14 and 15 in the upper arch at
// scale 1.0, the expected width is 6.66, so the union may reach 9.99 and each part must stay under
// 5.994.
bool one_crown(const Report& R, const Weak& W, Arch arch) {
  const auto ia = R.spans.find(W.a), ib = R.spans.find(W.b);
  if (ia == R.spans.end() || ib == R.spans.end()) return false;
  const auto [sa, ea] = ia->second;
  const auto [sb, eb] = ib->second;
  const double wa = ea - sa, wb = eb - sb;
  const uint16_t r = keep_label(R, W.a, W.b);
  // One check covers both labels, because keep_label prefers an invalid one.
  if (!valid(r)) return false;
  const double expected = typical_span(arch, position_of(r)) * arch_scale(R, arch);
  if (!(W.fold < 1.25)) return false;
  const double uni = max_num(ea, eb) - min_num(sa, sb);
  // The molar limit takes over for large teeth: 16 with 17 would allow 16.17, but 1.45 x 10.78
  // caps it at 15.631.
  if (!(uni <= std::min(1.5 * expected, 1.45 * R.molar_mm))) return false;
  return std::max(wa, wb) < 0.9 * expected;
}

// Filters only the weak boundaries; spans, narrow and wide stay as measured. plan_corrections does
// not repeat this test.
Report vetted(const Report& R, Arch arch) {
  Report out = R;
  out.weak.clear();
  for (const Weak& w : R.weak)
    if (one_crown(R, w, arch)) out.weak.push_back(w);
  return out;
}

std::vector<Action> plan_corrections(const Report& R) {
  std::vector<Action> out;
  std::set<uint16_t> touched;
  // Narrow labels go first and are marked as touched, so no merge can involve a label that is
  // being dropped.
  for (uint16_t L : R.narrow) {
    out.push_back(Action::drop_of(L));
    touched.insert(L);
  }
  std::vector<Weak> weak = R.weak;
  // The flattest boundaries are handled first, and ties go by label pair, so the plan does not
  // depend on input order.
  std::stable_sort(weak.begin(), weak.end(), [](const Weak& x, const Weak& y) {
    if (auto c = std::strong_order(x.fold, y.fold); c != 0) return c < 0;
    return std::pair(x.a, x.b) < std::pair(y.a, y.b);
  });
  const auto span = [&](uint16_t L) {
    auto it = R.spans.find(L);
    return it == R.spans.end() ? std::pair(0.0, 0.0) : it->second;
  };
  for (const Weak& w : weak) {
    // Each label takes part in at most one merge. If 14/15 has the lower fold, 15/16 is passed
    // over in this plan.
    if (touched.count(w.a) || touched.count(w.b)) continue;
    const auto [sa, ea] = span(w.a);
    const auto [sb, eb] = span(w.b);
    const double uni = max_num(ea, eb) - min_num(sa, sb);
    if (std::isnan(uni) || uni <= 1.45 * R.molar_mm) {
      const uint16_t keep = keep_label(R, w.a, w.b);
      out.push_back(Action::merge_of(keep, keep == w.a ? w.b : w.a));
      touched.insert(w.a);
      touched.insert(w.b);
    }
  }
  // The drops and splits below are considered only when nothing was narrow and every weak pair was
  // too wide to merge.
  if (!out.empty()) return out;
  std::map<uint16_t, size_t> count;
  for (const Weak& w : R.weak) ++count[w.a], ++count[w.b];
  // A label with several weak boundaries is dropped: with 14/15 and 15/16 both weak, 15 counts 2
  // and goes.
  for (const auto& [L, c] : count)
    if (c > 1) out.push_back(Action::drop_of(L));
  for (uint16_t L : R.wide) {
    // A wide label with a weak boundary is not split, so no label gets both a drop and a split.
    if (count.count(L)) continue;
    const auto [s, e] = span(L);
    out.push_back(Action::split_of(L, (s + e) / 2.0));
  }
  return out;
}

SeedList apply_corrections(std::span<const Vec3> vertices, std::span<const uint16_t> labels, const SeedList& seeds,
                           std::span<const Action> actions, const autoseed::ArchData& data) {
  const auto P = to_arch_frame(vertices, data);
  const size_t n = std::min(P.size(), labels.size());  // vertices beyond the labels are gum
  std::map<Fdi, Vec3> map;
  for (const auto& [f, p] : seeds) map[f] = p;
  const auto back = [&](const Vec3& p) { return autoseed::transform(data.arch_to_case, p); };
  // Actions run in order on the same map, so a number freed by an earlier drop or merge is
  // available to a later split.
  for (const Action& a : actions) {
    switch (a.kind) {
      case ActionKind::Drop:
        if (valid(a.fdi)) map.erase(Fdi::try_from(uint8_t(a.fdi)).value());
        break;
      case ActionKind::Merge: {
        if (!valid(a.keep) || !valid(a.drop)) break;
        const Fdi keep = Fdi::try_from(uint8_t(a.keep)).value();
        // The dropped seed goes in any case. The kept one is recomputed from the vertices of both
        // labels, or stays as it was if no seed is found.
        map.erase(Fdi::try_from(uint8_t(a.drop)).value());
        std::vector<Vec3> pts;
        for (size_t i = 0; i < n; ++i)
          if (labels[i] == a.keep || labels[i] == a.drop) pts.push_back(P[i]);
        if (auto s = crown_seed(pts)) map[keep] = back(*s);
        break;
      }
      case ActionKind::Split: {
        if (!valid(a.fdi)) break;
        const Fdi f = Fdi::try_from(uint8_t(a.fdi)).value();
        std::vector<Vec3> pts;
        for (size_t i = 0; i < n; ++i)
          if (labels[i] == a.fdi) pts.push_back(P[i]);
        const auto s = project(data, pts);
        std::optional<Fdi> best;
        unsigned best_d = 0;
        for (Fdi c : Fdi::permanent_arch(f.is_upper())) {
          if (map.count(c)) continue;
          const unsigned pc = c.get() % 10, pf = f.get() % 10;
          const unsigned d = pc > pf ? pc - pf : pf - pc;
          // Takes the free number with the closest position digit, and the smaller Fdi on a tie:
          // for 16 with 15 and 17 free, 15 wins.
          if (!best || d < best_d || (d == best_d && c < *best)) best = c, best_d = d;
        }
        if (!best) break;
        std::vector<Vec3> lo, hi;
        // s follows the order of pts. The part below the cut keeps the old number and the rest
        // receives the free one.
        for (size_t i = 0; i < pts.size(); ++i) (s[i] < a.cut ? lo : hi).push_back(pts[i]);
        const auto A = crown_seed(lo), B = crown_seed(hi);
        // Both halves need a seed; otherwise the map is left unchanged rather than half split.
        if (A && B) {
          map[f] = back(*A);
          map[*best] = back(*B);
        }
        break;
      }
    }
  }
  return SeedList(map.begin(), map.end());
}

// Writes only the fields that the kind uses, since report_issues fills the others with zeros.
qv_json::Value to_json(const Issue& i) {
  switch (i.kind) {
    case IssueKind::NoFold: return {{"kind", "no_fold"}, {"a", i.a}, {"b", i.b}, {"len_mm", i.len_mm}};
    case IssueKind::Narrow: return {{"kind", "narrow"}, {"fdi", i.fdi}, {"width_mm", i.width_mm}};
    case IssueKind::Wide: return {{"kind", "wide"}, {"fdi", i.fdi}, {"width_mm", i.width_mm}};
  }
  return nullptr;
}

qv_json::Value to_json(std::span<const Issue> issues) {
  qv_json::Value out = qv_json::Value::array();
  for (const Issue& i : issues) out.push_back(to_json(i));
  return out;
}

qv_json::Value to_json(const Action& a) {
  switch (a.kind) {
    case ActionKind::Drop: return {{"kind", "drop"}, {"fdi", a.fdi}};
    case ActionKind::Merge: return {{"kind", "merge"}, {"keep", a.keep}, {"drop", a.drop}};
    case ActionKind::Split: return {{"kind", "split"}, {"fdi", a.fdi}, {"cut", a.cut}};
  }
  return nullptr;
}

qv_json::Value to_json(std::span<const Action> actions) {
  qv_json::Value out = qv_json::Value::array();
  for (const Action& a : actions) out.push_back(to_json(a));
  return out;
}

qv_json::Value spans_json(const SpanMap& spans) {
  qv_json::Value out = qv_json::Value::object();
  // Labels become strings because JSON object keys must be strings; the value is the start and end
  // of the span.
  for (const auto& [L, se] : spans) out[std::to_string(L)] = {se.first, se.second};
  return out;
}

}  // namespace qva_algo::seed_check
