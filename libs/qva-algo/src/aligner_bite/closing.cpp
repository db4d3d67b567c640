/*
 * Finds where a moving surface first rests on a fixed one and can then grind both to gain contacts
 * on each side. A pose is one number, the amount: a shift along z when vertical, otherwise a
 * rotation in radians about a hinge; a larger amount opens the bite in front of the hinge.
 * closing() maps the moving points into the fixed frame, first_contact() bisects for the amount,
 * and at_pose() measures gaps and contacts there. equilibrate() starts from that closing, sinks
 * the moving points deeper step by step and shares the overlap between both surfaces as grind
 * depths.
 */
#include "qva_algo/aligner_bite/closing.hpp"

#include <algorithm>
#include <cmath>

namespace qva_algo::aligner_bite {

namespace {

struct FixedCell {
  int64_t i = 0, j = 0;
  bool inside = false;
};

// i and j may lie outside the grid, even below zero, so test inside before turning them into a
// raster index i * cols + j.
FixedCell cell_of(const Grid& g, const Vec3& p) {
  FixedCell c{round_index((p[0] - g.origin[0]) / g.cell), round_index((p[1] - g.origin[1]) / g.cell), false};
  c.inside = c.i >= 0 && c.j >= 0 && uint64_t(c.i) < g.nx && uint64_t(c.j) < g.ny;
  return c;
}

bool enough(const Sides& s, size_t n) { return s.right.size() >= n && s.left.size() >= n; }

}  // namespace

// The hinge axis runs parallel to x, so x never changes and only the hinge's y and z count;
// without a hinge the axis passes through the origin. With the axis at y = 0, z = 0, a point at y
// = 10, z = 0 turned by 0.1 rises to z = 10 * sin(0.1), about 0.998.
std::vector<Vec3> pose(std::span<const Vec3> points, bool vertical, double amount, const std::optional<Vec3>& hinge) {
  std::vector<Vec3> out(points.begin(), points.end());
  if (vertical) {
    for (Vec3& p : out) p[2] = p[2] + amount;
    return out;
  }
  const double ya = hinge ? (*hinge)[1] : 0.0, za = hinge ? (*hinge)[2] : 0.0;
  const double s = std::sin(amount), c = std::cos(amount);
  for (Vec3& p : out) {
    // Both old values are saved first, because p[1] is overwritten before p[2] is computed from
    // it.
    const double y = p[1], z = p[2];
    p[1] = c * (y - ya) + ya - s * (z - za);
    p[2] = s * (y - ya) + za + c * (z - za);
  }
  return out;
}

// Rise in z only. In hinge mode it grows with the distance from the axis, so the same amount gives
// different openings at molar and incisor.
double opening_at(const Vec3& point, bool vertical, double amount, const std::optional<Vec3>& hinge) {
  const Vec3 p = pose(std::span<const Vec3>(&point, 1), vertical, amount, hinge)[0];
  return p[2] - point[2];
}

bool is_in(Label label, std::span<const Label> list) {
  return std::find(list.begin(), list.end(), label) != list.end();
}

// Works on the last digit of the label, wrapped so that negative labels also land in 0 to 9. Label
// 14 has position 4 and is front only when narrow is false; position 0 never is.
bool is_front(Label label, bool narrow) {
  const Label p = ((label % 10) + 10) % 10;
  return p >= 1 && p <= (narrow ? 3 : 4);
}

// Linear interpolation between two measured thicknesses. Targets at or beyond an end return that
// end, so past these tests the target lies strictly between the two values. With 2.0 at 0.8 and
// 1.0 at 0.4, a target of 1.5 gives 0.4 + 0.5 * 0.4 / 1.0 = 0.6.
double solve_thickness(double high_value, double low_value, double high, double low, double target) {
  if (low >= high) return high;
  if (target >= high_value) return high;
  if (low_value >= target) return low;
  if (std::fabs(high_value - low_value) < 1e-9) return low;
  const double t = low + (target - low_value) * (high - low) / (high_value - low_value);
  return std::clamp(t, low, high);
}

// Takes points already in the fixed frame but not yet posed, and keeps them that way in c.points;
// c.posed holds the moved ones. When given is set, its gaps replace the measured ones, which is
// how equilibrate() passes in the gaps left after grinding.
Closing at_pose(const Surface& fixed, std::vector<Vec3> points, std::vector<Label> labels, bool vertical,
                double amount, const std::optional<Vec3>& hinge, double tolerance, const Front* front,
                const std::vector<double>* given) {
  Closing c;
  c.posed = pose(points, vertical, amount, hinge);
  c.gaps = given ? *given : gaps(fixed.grid, fixed.top, c.posed);
  c.opposing.reserve(c.posed.size());
  for (const Vec3& p : c.posed) {
    const FixedCell fc = cell_of(fixed.grid, p);
    // A point outside the grid gets the list's size as its index, which fails the next test and
    // yields label 0.
    const size_t k = fc.inside ? size_t(fc.i) * fixed.labels.cols + size_t(fc.j) : fixed.labels.values.size();
    c.opposing.push_back(k < fixed.labels.values.size() ? fixed.labels.values[k] : 0);
  }
  std::vector<size_t> nearest;
  if (front && !front->moving.empty()) {
    c.front_points = pose(front->moving, vertical, amount, hinge);
    Front::Interference it = front->interference(c.front_points);
    c.front_gaps.reserve(it.depth.size());
    // Interference depth is positive when overlapping, a gap is negative, hence the sign change
    // before the two are merged.
    for (double d : it.depth) c.front_gaps.push_back(-d);
    nearest = std::move(it.nearest);
  }
  std::vector<double> all_gaps = c.gaps;
  all_gaps.insert(all_gaps.end(), c.front_gaps.begin(), c.front_gaps.end());
  std::vector<Label> moving_labels = labels;
  std::vector<Label> fixed_labels = c.opposing;
  // Front entries are appended to both label lists in the same order as their gaps above, so that
  // index i means the same point in all three.
  if (front && !front->moving.empty()) {
    moving_labels.insert(moving_labels.end(), front->moving_labels.begin(), front->moving_labels.end());
    for (size_t j : nearest) fixed_labels.push_back(j < front->fixed_labels.size() ? front->fixed_labels[j] : 0);
  }
  Contacts ct = contact_teeth(all_gaps, moving_labels, fixed_labels, tolerance, 2);
  c.moving_contacts = std::move(ct.first);
  c.fixed_contacts = std::move(ct.second);
  c.sides = std::move(ct.sides);
  for (size_t i = 0; i < all_gaps.size() && i < moving_labels.size(); ++i) {
    // The tens digit picks the side: 1 and 4 are right, 2 and 3 left, anything else is ignored.
    // Label 36 can lower left_gap, for example.
    const Label q = moving_labels[i] / 10;
    std::optional<double>* side = (q == 1 || q == 4) ? &c.right_gap : (q == 2 || q == 3) ? &c.left_gap : nullptr;
    if (!side || !std::isfinite(all_gaps[i])) continue;
    if (!*side || all_gaps[i] < **side) *side = all_gaps[i];
  }
  c.points = std::move(points);
  c.labels = std::move(labels);
  c.amount = amount;
  return c;
}

// Returns the amount at which the deepest overlap vanishes, or nothing if either end of the search
// range has no finite measurement.
std::optional<double> first_contact(const Grid& grid, const Surface& fixed, std::span<const Vec3> points, bool vertical,
                                    const std::optional<Vec3>& hinge, std::optional<double> range, size_t iterations,
                                    const Front* front) {
  auto penetration = [&](double t) -> std::optional<double> {
    const std::vector<Vec3> posed = pose(points, vertical, t, hinge);
    const std::vector<double> g = gaps(grid, fixed.top, posed);
    std::optional<double> pen;
    double lo = kInf;
    for (double v : g)
      if (std::isfinite(v) && v < lo) lo = v;
    // The smallest gap, negated, is the deepest overlap; below zero it is the remaining clearance.
    // The front's worst value can only raise it.
    if (lo < kInf) pen = -lo;
    if (front) {
      const std::optional<double> w = front->worst(vertical, t, hinge);
      if (w && std::isfinite(*w)) pen = pen ? std::max(*pen, *w) : *w;
    }
    return pen;
  };
  const double r = range ? *range : (vertical ? 8.0 : 0.20943951023931956);
  const auto at_lo = penetration(-r), at_hi = penetration(r);
  if (!at_lo || !at_hi) return std::nullopt;
  double hi = r;
  // Still overlapping at the open end, so the range is stretched to three times its width. If even
  // that overlaps, the stretched end is returned although contact is not cleared.
  if (*at_hi > 0.0) {
    hi = 3.0 * r;
    const auto wide = penetration(hi);
    if (wide && *wide > 0.0) return hi;
  }
  // No overlap even at the closed end: nothing to bisect, and the lowest amount searched is the
  // answer.
  if (!(*at_lo > 0.0)) return -r;
  double lo = -r;
  // lo always overlaps and hi does not, or has no measurement. Returning hi therefore gives the
  // touching pose from the open side.
  for (size_t k = 0; k < iterations; ++k) {
    const double mid = (lo + hi) * 0.5;
    const auto p = penetration(mid);
    if (p && *p > 0.0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

std::optional<Closing> closing(const Surface& fixed, const Surface& moving, const Mat4& relation, bool vertical,
                               const std::optional<Vec3>& hinge, double tolerance, const Raster<bool>* mask,
                               const Front* front) {
  SurfacePoints sp = surface_points(moving, mask);
  for (Vec3& p : sp.points) p = transform_point(relation, p);
  const auto t = first_contact(fixed.grid, fixed, sp.points, vertical, hinge, std::nullopt, 50, front);
  if (!t) return std::nullopt;
  return at_pose(fixed, std::move(sp.points), std::move(sp.labels), vertical, *t, hinge, tolerance, front, nullptr);
}

// Material that may be removed per cell, between 0 and the limit. Cells outside the mask or
// without finite heights keep 0, so equilibrate() cannot grind them.
Raster<double> room(const Surface& s, double limit) {
  Raster<double> out = Raster<double>::filled(s.top.rows, s.top.cols, 0.0);
  const size_t n = std::min({s.top.values.size(), s.floor.values.size(), s.mask.values.size()});
  const double cap = std::max(limit, 0.0);
  for (size_t k = 0; k < n; ++k) {
    const double t = s.top.values[k], f = s.floor.values[k];
    if (std::isfinite(t) && std::isfinite(f) && s.mask.values[k]) out.values[k] = std::min(cap, std::max(t - f, 0.0));
  }
  return out;
}

Raster<double> fill_grind_holes(const Raster<double>& raw) {
  Raster<double> filled = raw;
  const auto rows = int64_t(raw.rows), cols = int64_t(raw.cols);
  static constexpr int64_t kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      if (raw.values[size_t(i * cols + j)] != 0.0) continue;
      double m = 0.0;
      int count = 0;
      // Neighbours outside the raster count as untouched (no wrap-around).
      for (const auto& dir : kDirs) {
        const int64_t a = i + dir[0], b = j + dir[1];
        if (a < 0 || a >= rows || b < 0 || b >= cols) continue;
        const double v = raw.values[size_t(a * cols + b)];
        m = std::max(m, v);
        if (v > 0.0) ++count;
      }
      if (m > 0.0 && count >= 2) filled.values[size_t(i * cols + j)] = m;
    }
  return filled;
}

// Each step is computed afresh from the first closing, so grind depths do not add up over steps.
// The last pose that passes both the material and the front test is kept, even if it still lacks
// contacts; done tells the two outcomes apart.
Equilibration equilibrate(const Surface& fixed, const Surface& moving, const Mat4& relation, bool vertical,
                          const std::optional<Vec3>& hinge, double tolerance, size_t teeth_per_side, double max_grind,
                          const Raster<bool>* mask, const Front* front) {
  Equilibration e;
  e.fixed_grind = Raster<double>::filled(fixed.top.rows, fixed.top.cols, 0.0);
  e.moving_grind = Raster<double>::filled(moving.top.rows, moving.top.cols, 0.0);
  std::optional<Closing> c0 = closing(fixed, moving, relation, vertical, hinge, tolerance, mask, front);
  if (!c0) return e;
  if (enough(c0->sides, teeth_per_side)) {
    e.amount = c0->amount;
    e.initial = *c0;
    e.closing = std::move(c0);
    e.done = true;
    return e;
  }
  const SurfacePoints sp = surface_points(moving, mask);
  // A reference into c0, so c0 must not be moved before the loop ends. sp comes from the same call
  // closing() makes, which keeps sp.cells[i] matched to P[i].
  const std::vector<Vec3>& P = c0->points;
  const double t0 = c0->amount;
  const Raster<double> room_moving = room(moving, max_grind);
  const Raster<double> room_fixed = room(fixed, max_grind);
  std::vector<double> room_m;
  room_m.reserve(sp.cells.size());
  for (const Cell& c : sp.cells) room_m.push_back(room_moving.values[c.i * room_moving.cols + c.j]);
  double step = 0.02;
  if (!vertical) {
    const double ya = hinge ? (*hinge)[1] : 0.0, za = hinge ? (*hinge)[2] : 0.0;
    double r = 0.0;
    for (const Vec3& p : P) r = std::max(r, std::hypot(p[1] - ya, p[2] - za));
    // Scales the angle so that the point farthest from the axis travels about 0.02, as in the
    // vertical case.
    step = 0.02 / std::max(1.0, r);
  }
  struct Best {
    Closing closing;
    std::vector<double> moving_share, fixed_share;
    std::vector<FixedCell> fixed_cells;
    double amount = 0.0;
    size_t steps = 0;
  };
  std::optional<Best> best;
  std::string stop = "passi";
  for (size_t k = 1; k <= 200; ++k) {
    const double t = t0 - double(k) * step;
    const std::vector<Vec3> posed = pose(P, vertical, t, hinge);
    const std::vector<double> g = gaps(fixed.grid, fixed.top, posed);
    std::vector<double> d(g.size()), rf(g.size());
    std::vector<FixedCell> cells(g.size());
    for (size_t i = 0; i < g.size(); ++i) {
      d[i] = std::isfinite(g[i]) ? std::max(-g[i], 0.0) : 0.0;
      cells[i] = cell_of(fixed.grid, posed[i]);
      rf[i] = cells[i].inside ? room_fixed.values[size_t(cells[i].i) * room_fixed.cols + size_t(cells[i].j)] : 0.0;
    }
    bool too_deep = false;
    const size_t n = std::min({d.size(), room_m.size(), rf.size()});
    // Overlap beyond what both surfaces can give up together ends the search before this step
    // replaces best.
    for (size_t i = 0; i < n && !too_deep; ++i) too_deep = d[i] > room_m[i] + rf[i] + 1e-9;
    if (too_deep) {
      stop = "spessore";
      break;
    }
    if (front) {
      const auto w = front->worst(vertical, t, hinge);
      if (w && *w > 0.0) {
        stop = "anteriori";
        break;
      }
    }
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      const double rest = d[i] - rf[i];
      // The moving side takes half, or more where the fixed side lacks room, up to its own room.
      // Depth 0.3 with rooms 0.4 moving and 0.1 fixed gives 0.2 and 0.1.
      const double want = std::isnan(rest) ? d[i] * 0.5 : std::max(d[i] * 0.5, rest);
      a[i] = std::isnan(room_m[i]) ? want : std::min(room_m[i], want);
      b[i] = d[i] - a[i];
    }
    std::vector<double> ground = g;
    // Ground-away overlap becomes a gap of exactly zero, so these points count as touching.
    for (size_t i = 0; i < ground.size(); ++i)
      if (d[i] > 0.0) ground[i] = 0.0;
    Closing c = at_pose(fixed, P, sp.labels, vertical, t, hinge, tolerance, front, &ground);
    const bool reached = enough(c.sides, teeth_per_side);
    best = Best{std::move(c), std::move(a), std::move(b), std::move(cells), t, k};
    if (reached) {
      stop.clear();
      break;
    }
  }
  // Even the first step failed, so the initial closing is also the final one and both grind
  // rasters stay zero.
  if (!best) {
    e.amount = t0;
    e.initial = *c0;
    e.closing = std::move(c0);
    e.stop = stop;
    return e;
  }
  for (size_t i = 0; i < best->moving_share.size() && i < sp.cells.size(); ++i)
    e.moving_grind.set(sp.cells[i].i, sp.cells[i].j, best->moving_share[i]);
  Raster<double> raw = Raster<double>::filled(fixed.top.rows, fixed.top.cols, 0.0);
  for (size_t i = 0; i < best->fixed_share.size() && i < best->fixed_cells.size(); ++i) {
    const FixedCell& fc = best->fixed_cells[i];
    if (!(best->fixed_share[i] > 0.0) || !fc.inside) continue;
    double& v = raw.values[size_t(fc.i) * raw.cols + size_t(fc.j)];
    // Several moving points can fall in one fixed cell; the deepest share wins.
    v = std::max(v, best->fixed_share[i]);
  }
  Raster<double> filled = fill_grind_holes(raw);
  // Hole filling copies a neighbour's depth, which may exceed this cell's own room, so it is
  // capped again.
  for (size_t k = 0; k < filled.values.size() && k < room_fixed.values.size(); ++k)
    filled.values[k] = std::min(filled.values[k], room_fixed.values[k]);
  e.fixed_grind = std::move(filled);
  e.done = enough(best->closing.sides, teeth_per_side);
  e.stop = e.done ? std::string() : stop;
  e.amount = best->amount;
  e.closing = std::move(best->closing);
  e.initial = std::move(c0);
  e.steps = best->steps;
  return e;
}

}  // namespace qva_algo::aligner_bite
