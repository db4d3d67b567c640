/*
 * Picks the directions along which crowns are surveyed and builds a smooth shear of space that
 * stands those directions upright. A tilt is held as a plan offset per unit of height, so a tilted
 * survey is a shear followed by a vertical one. Candidate tilts are scored by the part of a crown
 * above its survey loop, less penalties; then one common shear is searched for, or per-tooth
 * shears are solved as a chain. insertion_warp thins the crowns, gets the paths and packs them
 * into a PathWarp, whose to_warp and from_warp carry points in and out.
 */
#include "qva_algo/trim/warp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "qva_algo/evidence.hpp"
#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/survey.hpp"

namespace qva_algo::trim::warp {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr size_t kMinPoints = 20;
constexpr size_t kDirections = 24;

double rad(double deg) { return deg * kPi / 180.0; }

bool anterior(Fdi f) {
  const unsigned pos = f.get() % 10;
  return pos >= 1 && pos <= 3;
}

double median_z(std::span<const Vec3> points) {
  std::vector<double> z;
  z.reserve(points.size());
  for (const Vec3& p : points) z.push_back(p[2]);
  return num::median(z);
}

struct CellKey {
  int64_t x, y, z;
  bool operator==(const CellKey&) const = default;
};
struct CellHash {
  size_t operator()(const CellKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// Unit labial directions of the anterior teeth away from the arch centre.
std::map<Fdi, Vec2> labial_dirs(const std::map<Fdi, const std::vector<Vec3>*>& kept) {
  // The arch centre is the mean of the tooth means, so a densely sampled crown pulls no harder
  // than a sparse one. A tooth on the centre, such as the sole tooth of a map, gets no entry, and
  // lookups must allow for that.
  Vec2 c{0.0, 0.0};
  std::map<Fdi, Vec2> centres;
  for (const auto& [f, pts] : kept) {
    const Vec2 m = plan_mean(*pts);
    centres[f] = m;
    c = add(c, m);
  }
  c = scale(c, 1.0 / static_cast<double>(std::max<size_t>(kept.size(), 1)));
  std::map<Fdi, Vec2> out;
  for (const auto& [f, m] : centres) {
    if (!anterior(f)) continue;
    const Vec2 d = sub(m, c);
    const double len = norm(d);
    if (len > 1e-6) out[f] = scale(d, 1.0 / len);
  }
  return out;
}

Vec3 direction(Vec2 s) {
  const double inv = 1.0 / std::sqrt((s[0] * s[0] + s[1] * s[1]) + 1.0);
  return {s[0] * inv, s[1] * inv, inv};
}

}  // namespace

TiltLimits TiltLimits::from_table() {
  TiltLimits l;
  l.anterior = evidence::param_f64("insertion_tilt_anterior").value_or(30.0);
  l.posterior = evidence::param_f64("insertion_tilt_posterior").value_or(10.0);
  l.neighbour = evidence::param_f64("insertion_tilt_neighbour").value_or(10.0);
  l.common = evidence::param_f64("insertion_tilt_common").value_or(20.0);
  return l;
}

// Gaussian-weighted mean of the tooth shears at a plan position. The floor in the denominator
// draws the result towards zero away from the centres, where plain normalising would carry the
// nearest tooth's shear outwards without end.
Vec2 PathWarp::shear(double x, double y) const {
  const size_t n = std::min(centres.size(), shears.size());
  double sw = 0.0, sx = 0.0, sy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = x - centres[i][0], dy = y - centres[i][1];
    const double w = num::gaussian(dx * dx + dy * dy, sigma_mm);
    sw += w;
    sx += w * shears[i][0];
    sy += w * shears[i][1];
  }
  const double den = sw + weight_floor;
  return {sx / den, sy / den};
}

Vec3 PathWarp::from_warp(const Vec3& p) const {
  const double h = std::clamp(p[2], min_z, max_z) - base_z;
  const Vec2 s = shear(p[0], p[1]);
  return {p[0] + h * s[0], p[1] + h * s[1], p[2]};
}

Vec3 PathWarp::to_warp(const Vec3& p) const {
  const double h = std::clamp(p[2], min_z, max_z) - base_z;
  Vec2 q{p[0], p[1]};
  // Solves q + h * shear(q) = p by fixed-point iteration, because from_warp takes the shear at the
  // warped position q, which is unknown here. z is left alone, so h is the same both ways. A
  // uniform shear is solved in the first round.
  for (int k = 0; k < 8; ++k) {
    const Vec2 s = shear(q[0], q[1]);
    q = {p[0] - h * s[0], p[1] - h * s[1]};
  }
  return {q[0], q[1], p[2]};
}

Vec2 tilted(double tilt_rad, double azimuth_rad) {
  // The plan shift per unit of height is the tangent of the tilt: 45 degrees gives length 1, and
  // the length runs away near 90.
  const double t = std::tan(tilt_rad);
  return {std::cos(azimuth_rad) * t, t * std::sin(azimuth_rad)};
}

// points must not be empty, or the division becomes 0 / 0 and gives NaN.
Vec2 plan_mean(std::span<const Vec3> points) {
  double sx = 0.0, sy = 0.0;
  for (const Vec3& p : points) sx += p[0], sy += p[1];
  const auto n = static_cast<double>(points.size());
  return {sx / n, sy / n};
}

std::vector<Vec3> sheared(std::span<const Vec3> points, Vec2 s) {
  if (points.empty()) return {};
  // Shearing about the median height leaves points at that height in place. With s = (0.5, 0), a
  // point 2 above the median moves 1 towards negative x, which stands an axis leaning along +x
  // upright.
  const double m = median_z(points);
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const Vec3& p : points) {
    const double h = p[2] - m;
    out.push_back({p[0] - s[0] * h, p[1] - s[1] * h, p[2]});
  }
  return out;
}

std::vector<Vec3> crown_cells(std::span<const Vec3> points, double c) {
  std::unordered_set<CellKey, CellHash> seen;
  std::vector<Vec3> out;
  for (const Vec3& p : points) {
    // Flooring keeps cells equal in size across zero: with c = 0.8, x = -0.1 falls in cell -1 and
    // x = 0.1 in cell 0. The first point of a cell is kept unaveraged, in input order.
    const CellKey k{num::floor_i64(p[0] / c), num::floor_i64(p[1] / c), num::floor_i64(p[2] / c)};
    if (seen.insert(k).second) out.push_back(p);
  }
  return out;
}

Cover survey_cover(std::span<const Vec3> points, Vec2 shear, size_t directions) {
  if (points.empty()) return {};
  const std::vector<Vec3> s = sheared(points, shear);
  const survey::Survey sv = survey::survey_loop(s, directions, 0.15, 1.0);
  std::vector<Vec2> plan;
  plan.reserve(s.size());
  for (const Vec3& p : s) plan.push_back({p[0], p[1]});
  const std::vector<double> h = survey::loop_z(sv.points, sv.centre, plan);
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i][2] >= h[i] - 0.05) ++count;
  return {static_cast<double>(count) / static_cast<double>(s.size()), count};
}

// Median share of the crown height that lies above the loop on the labial side. Where it cannot be
// measured the answer is 1.0, which is neutral because the scorers penalise shares below 0.6.
double labial_share(std::span<const Vec3> points, Vec2 shear, Vec2 labial, size_t directions) {
  if (points.empty()) return 1.0;
  const std::vector<Vec3> s = sheared(points, shear);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Vec3& p : s) lo = std::min(lo, p[2]), hi = std::max(hi, p[2]);
  if (!(hi - lo >= 1e-6)) return 1.0;
  const survey::Survey sv = survey::survey_loop(s, directions, 0.15, 1.0);
  std::vector<double> v;
  for (size_t i = 0; i < sv.dirs.size(); ++i) {
    if (!(dot(sv.dirs[i], labial) > 0.6)) continue;
    const double z = sv.points[i][2];
    // The cap at hi - 1.0 keeps a loop near the top from giving a share close to zero, and lo wins
    // on crowns lower than 1. For lo = 0 and hi = 8, z = 3 gives 5 / 8 = 0.625, while z = 7.8 is
    // read as 7 and gives 0.125.
    v.push_back((hi - std::max(std::min(z, hi - 1.0), lo)) / (hi - lo));
  }
  if (v.empty()) return 1.0;
  return num::median(v);
}

std::vector<Vec2> candidate_shears(double limit_deg) {
  size_t k = 0;
  if (limit_deg > 0.0) {
    // Counts the 5-degree rings up to the limit; the 1e-6 lets an exact multiple keep its own
    // ring. A limit of 10 gives ceil(1.0000002) = 2 rings, 12 also gives 2, and 3 gives none.
    const double c = std::ceil((limit_deg + 1e-6 - 5.0) / 5.0);
    k = c > 0.0 ? (c >= 1e6 ? size_t{1000000} : static_cast<size_t>(c)) : 0;
  }
  // Tilts stop below a right angle: beyond it the shear is undefined.
  k = std::min<size_t>(k, 17);
  std::vector<Vec2> out;
  out.reserve(1 + 24 * k);
  // The order matters: index 0 is upright and ring t starts at 1 + 24 * t. score_candidates works
  // the tilt back out of the index, and chain_paths settles ties towards lower indices.
  out.push_back({0.0, 0.0});
  for (size_t t = 0; t < k; ++t) {
    const double th = static_cast<double>(5 * t + 5) * kPi / 180.0;
    for (size_t i = 0; i < kDirections; ++i) out.push_back(tilted(th, (static_cast<double>(i) * num::kTwoPi) / 24.0));
  }
  return out;
}

Candidates score_candidates(std::span<const Vec3> points, double limit_deg, std::optional<Vec2> labial) {
  Candidates c;
  c.shears = candidate_shears(limit_deg);
  c.scores.reserve(c.shears.size());
  for (size_t j = 0; j < c.shears.size(); ++j) {
    const double f = survey_cover(points, c.shears[j], kDirections).fraction;
    if (j == 0) {
      c.scores.push_back(f);
    } else {
      // Candidate j = 25 is in ring (25 - 1) / 24 = 1, so its tilt is 10 degrees and costs 0.04.
      // Labial term aside, it must cover 4 points in a hundred more than upright to win.
      const double th = static_cast<double>(5 * ((j - 1) / 24) + 5) * kPi / 180.0;
      c.scores.push_back(f + th * (-num::kDegPerRad) * 0.004);
    }
    if (labial) c.scores.back() += std::min(labial_share(points, c.shears[j], *labial, kDirections) - 0.6, 0.0);
  }
  return c;
}

// Dynamic programming along the chain: best[t][i] is the highest total score of a path ending in
// candidate i of tooth t, and back[t][i] is the predecessor that gave it. The result holds one
// index into shears per tooth.
std::vector<size_t> chain_paths(std::span<const Candidates> chain, double neighbour_deg) {
  if (chain.empty()) return {};
  // Angles are compared through cosines, with 1e-12 of slack so that equal directions pass a limit
  // of 0. A limit outside 0 to 180 becomes -2, below any cosine, so neighbours are unconstrained.
  const double least = (neighbour_deg >= 0.0 && neighbour_deg < 180.0) ? std::cos(rad(neighbour_deg)) - 1e-12 : -2.0;
  const double ninf = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(chain.size());
  std::vector<std::vector<size_t>> back(chain.size());
  best[0] = chain[0].scores;
  best[0].resize(chain[0].shears.size(), ninf);
  for (size_t t = 1; t < chain.size(); ++t) {
    const Candidates& cur = chain[t];
    const Candidates& prev = chain[t - 1];
    const size_t n = std::min(cur.shears.size(), cur.scores.size());
    best[t].assign(n, ninf);
    back[t].assign(n, 0);
    std::vector<Vec3> pd;
    for (const Vec2& s : prev.shears) pd.push_back(direction(s));
    for (size_t i = 0; i < n; ++i) {
      const Vec3 d = direction(cur.shears[i]);
      double top = ninf;
      size_t arg = 0;
      bool any = false;
      for (size_t j = 0; j < best[t - 1].size() && j < pd.size(); ++j) {
        if (!(dot(d, pd[j]) >= least)) continue;
        if (!any || best[t - 1][j] > top) top = best[t - 1][j], arg = j, any = true;
      }
      // Without an allowed predecessor the candidate is a dead end. Lists from candidate_shears
      // all hold upright, and upright beside upright meets the limit, so they leave a route open.
      best[t][i] = any ? cur.scores[i] + top : ninf;
      back[t][i] = arg;
    }
  }
  std::vector<size_t> out(chain.size(), 0);
  const std::vector<double>& last = best.back();
  size_t pick = 0;
  for (size_t i = 0; i < last.size(); ++i)
    if (last[i] > last[pick]) pick = i;
  out.back() = pick;
  for (size_t t = chain.size() - 1; t > 0; --t) {
    pick = back[t].empty() ? 0 : back[t][pick];
    out[t - 1] = pick;
  }
  return out;
}

Vec2 common_path(const Crowns& crowns) { return common_path(crowns, TiltLimits::from_table().common); }

Vec2 common_path(const Crowns& crowns, double limit_deg) {
  std::map<Fdi, const std::vector<Vec3>*> kept;
  for (const auto& [f, pts] : crowns)
    if (pts.size() >= kMinPoints) kept[f] = &pts;
  if (!(limit_deg > 0.0) || kept.empty()) return {0.0, 0.0};
  const double lim = rad(std::min(limit_deg, 85.0));
  const std::map<Fdi, Vec2> labial = labial_dirs(kept);
  std::vector<std::pair<Fdi, Fdi>> pairs;
  for (const auto& [f, u] : labial) {
    const unsigned n = f.get();
    if (!((n >= 10 && n <= 19) || (n >= 40 && n <= 49))) continue;
    // Starting from quadrants 1 and 4 alone counts a mirror pair once: 13 goes with 23, and 43
    // with 33.
    const unsigned partner = (n % 10) + (n <= 19 ? 20u : 30u);
    const unsigned pos = partner % 10;
    if (pos < 1 || pos > 8) continue;
    const auto pf = Fdi::try_from(static_cast<uint8_t>(partner));
    if (pf && labial.contains(*pf)) pairs.emplace_back(f, *pf);
  }
  const auto score = [&](double t, double a) {
    const Vec2 d = tilted(t, a);
    double sum = 0.0;
    for (const auto& [f, pts] : kept) sum += survey_cover(*pts, d, kDirections).fraction;
    double s = sum / static_cast<double>(kept.size()) - 0.001 * (t * num::kDegPerRad);
    if (!labial.empty()) {
      std::map<Fdi, double> share;
      double least = std::numeric_limits<double>::infinity();
      for (const auto& [f, u] : labial) {
        const double v = labial_share(*kept.at(f), d, u, kDirections);
        share[f] = v;
        least = std::min(least, v);
      }
      // The worst anterior tooth sets this penalty, so good teeth cannot hide a bad one: a least
      // share of 0.4 costs 0.25 * 0.2 = 0.05.
      s -= 0.25 * std::max(0.6 - least, 0.0);
      if (!pairs.empty()) {
        double diff = 0.0;
        for (const auto& [a1, b1] : pairs) diff += std::fabs(share[a1] - share[b1]);
        s -= 0.25 * (diff / static_cast<double>(pairs.size()));
      }
    }
    return s;
  };
  double bt = 0.0, ba = 0.0, best = score(0.0, 0.0);
  const auto offer = [&](double t, double a) {
    const double s = score(t, a);
    if (s > best + 1e-9) best = s, bt = t, ba = a;
  };
  const double step = rad(2.5);
  if (lim + 1e-9 >= step) {
    // Coarse pass: a 20-degree limit means 8 rings of 16 azimuths. The 1e-9 absorbs rounding that
    // builds up in t.
    for (double t = step; t <= lim + 1e-9; t += step)
      for (int k = 0; k < 16; ++k) offer(t, rad(static_cast<double>(k) * 22.5));
  }
  if (bt > 0.0) {
    // Refines around the coarse winner at half the grid spacing. The copies hold the centre still,
    // because offer moves bt and ba during the loop.
    const double t0 = bt, a0 = ba;
    const double rows[3] = {t0 - rad(1.25), t0, std::min(t0 + rad(1.25), lim)};
    for (int r = 0; r < 3; ++r) {
      if (r == 0 && !(rows[0] > 0.0)) continue;
      if (r == 2 && rows[2] == t0) continue;
      for (int c = -1; c <= 1; ++c) {
        if (r == 1 && c == 0) continue;
        offer(rows[r], a0 + static_cast<double>(c) * rad(11.25));
      }
    }
  }
  return tilted(bt, ba);
}

Paths insertion_paths(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch) {
  return insertion_paths(crowns, axis, arch, TiltLimits::from_table());
}

Paths insertion_paths(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch, const TiltLimits& limits) {
  std::map<Fdi, const std::vector<Vec3>*> kept;
  for (const auto& [f, pts] : crowns)
    if (pts.size() >= kMinPoints) kept[f] = &pts;
  Paths out;
  if (kept.empty()) return out;
  if (axis != InsertionAxis::PerTooth) {
    Vec2 s{0.0, 0.0};
    if (axis == InsertionAxis::Common) {
      Crowns copy;
      for (const auto& [f, pts] : kept) copy[f] = *pts;
      s = common_path(copy, limits.common);
    }
    for (const auto& [f, pts] : kept) out[f] = {s, plan_mean(*pts)};
    return out;
  }
  const std::map<Fdi, Vec2> labial = labial_dirs(kept);
  std::map<Fdi, Candidates> cands;
  for (const auto& [f, pts] : kept) {
    const double lim = anterior(f) ? limits.anterior : limits.posterior;
    std::optional<Vec2> u;
    if (const auto it = labial.find(f); it != labial.end()) u = it->second;
    cands[f] = score_candidates(*pts, lim, u);
  }
  std::vector<Fdi> order;
  // Neighbours in the chain are neighbours in this list. Duplicates and teeth without candidates
  // drop out, so the limit also applies across a gap; teeth absent from arch follow in map order.
  for (const Fdi f : arch)
    if (cands.contains(f) && std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  for (const auto& [f, c] : cands)
    if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  std::vector<Candidates> chain;
  chain.reserve(order.size());
  for (const Fdi f : order) chain.push_back(cands[f]);
  const std::vector<size_t> chosen = chain_paths(chain, limits.neighbour);
  for (size_t i = 0; i < order.size(); ++i) out[order[i]] = {chain[i].shears[chosen[i]], plan_mean(*kept.at(order[i]))};
  return out;
}

std::optional<PathWarp> insertion_warp(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch) {
  return insertion_warp(crowns, axis, arch, TiltLimits::from_table());
}

std::optional<PathWarp> insertion_warp(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch,
                                       const TiltLimits& limits) {
  if (axis == InsertionAxis::Vertical) return std::nullopt;
  Crowns thin;
  // Thinning comes before the kMinPoints filter in insertion_paths, which therefore counts
  // occupied cells: a dense crown that fills just 15 cells gets no path.
  for (const auto& [f, pts] : crowns) thin[f] = crown_cells(pts, 0.8);
  const Paths paths = insertion_paths(thin, axis, arch, limits);
  bool tilted_any = false;
  for (const auto& [f, p] : paths)
    if (std::max(std::fabs(p.shear[0]), std::fabs(p.shear[1])) >= 1e-6) tilted_any = true;
  // Practically zero shears need no warp. Past this point paths has an entry, which the Common
  // branch relies on when it takes paths.begin().
  if (!tilted_any) return std::nullopt;
  std::vector<double> z;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [f, pts] : thin)
    for (const Vec3& p : pts) {
      z.push_back(p[2]);
      if (!std::isnan(p[2])) lo = std::min(lo, p[2]), hi = std::max(hi, p[2]);
    }
  PathWarp w;
  w.base_z = num::median(z);
  w.min_z = lo - 1.0;
  w.max_z = hi + 1.0;
  if (axis == InsertionAxis::Common) {
    w.centres = {{0.0, 0.0}};
    w.shears = {paths.begin()->second.shear};
    w.sigma_mm = 1e9;
    // exp(-1250) underflows to zero in a double, so with a single centre the weight cancels and
    // shear() returns the common shear wherever it is asked.
    w.weight_floor = std::exp(-1250.0);
  } else {
    for (const auto& [f, p] : paths) w.centres.push_back(p.centre), w.shears.push_back(p.shear);
    w.sigma_mm = 3.0;
    // Roughly 0.011; the shear fades out once the summed weights drop below that.
    w.weight_floor = std::exp(-4.5);
  }
  return w;
}

}  // namespace qva_algo::trim::warp
