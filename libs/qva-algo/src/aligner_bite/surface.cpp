/*
 * Builds height-map surfaces of a layer lying over labelled teeth and measures where two such
 * surfaces touch or collide. A Base holds the envelopes, made from ready rasters or from raw
 * points, and with_occlusal derives a Surface from it for one thickness, so the same Base can
 * serve several thicknesses. surface_points turns the finite cells of a Surface into 3-D points,
 * which overlap_mask carries into another surface's frame to test. Front does a similar test on
 * point clouds: make must fill it first, since interference needs its search index, and worst
 * displaces a copy of the points before asking interference for depths.
 */
#include "qva_algo/aligner_bite/surface.hpp"

#include <algorithm>
#include <cmath>

namespace qva_algo::aligner_bite {

namespace {

// Linear search, and an empty list matches no label.
bool listed(Label l, std::span<const Label> list) { return std::find(list.begin(), list.end(), l) != list.end(); }

}  // namespace

// The matrix is column-major with the translation in m[12] to m[14]. The bottom row is not read,
// so there is no perspective division and m must be affine.
Vec3 transform_point(const Mat4& m, const Vec3& p) {
  return {((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12], ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13],
          ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14]};
}

// Covered cells with a finite height become points at their grid centres, and the envelopes are
// built from those. Finite cells that are not covered go to others and other_labels unchanged,
// while the input rasters are kept as they are for bare_surface.
Base base_from_heights(const Raster<double>& heights, const Raster<Label>& labels, std::span<const Label> covered,
                       double clearance, double thickness, double min_thickness, const Grid& grid) {
  Base b;
  const Raster<bool> valid = heights.map([](double h) { return std::isfinite(h); });
  // Requiring a finite height here means a covered label over a hole counts neither as covered
  // nor, further down, as rest.
  const Raster<bool> cov = valid.zip(labels, [&](bool f, Label l) { return f && listed(l, covered); });
  std::vector<Label> point_labels;
  for (size_t i = 0; i < grid.nx; ++i)
    for (size_t j = 0; j < grid.ny; ++j) {
      const size_t k = i * grid.ny + j;
      if (k >= cov.values.size() || !cov.values[k]) continue;
      // Rasters of another shape than the grid are read only where they hold cells.
      const size_t hk = i * heights.cols + j, lk = i * labels.cols + j;
      if (hk >= heights.values.size() || lk >= labels.values.size()) continue;
      const Vec2 c = grid.centre(i, j);
      b.points.push_back({c[0], c[1], heights.values[hk]});
      // Pushed together with the point, because the envelope call pairs labels and points by
      // index.
      point_labels.push_back(labels.values[lk]);
    }
  HeightMap outer = envelope(b.points, clearance + thickness, grid, std::span<const Label>(point_labels), false);
  b.outer = std::move(outer.heights);
  b.outer_labels = std::move(outer.labels);
  // The NaN test is needed because std::min(NaN, x) returns the NaN. With thickness 0.75,
  // min_thickness 0.3 and clearance 0.05, t is 0.3, so capped gets 0.35 as its last argument while
  // the offset passed to both envelopes stays 0.8.
  const double t = std::isnan(thickness) ? min_thickness : std::min(thickness, min_thickness);
  b.capped = envelope(b.points, clearance + thickness, grid, std::nullopt, true, t + clearance).heights;
  const Raster<bool> rest = valid.zip(cov, [](bool f, bool c) { return f && !c; });
  // Minus infinity marks cells without an uncovered tooth. with_occlusal tests others <= height,
  // which minus infinity passes; a NaN would fail it and drop the cell from the mask.
  b.others = heights.zip(rest, [](double h, bool r) { return r ? h : -kInf; });
  b.other_labels = labels.zip(rest, [](Label l, bool r) { return r ? l : Label(0); });
  b.heights = heights;
  b.labels = labels;
  b.clearance = clearance;
  b.thickness = thickness;
  b.min_thickness = min_thickness;
  b.grid = grid;
  return b;
}

// Point-cloud counterpart of base_from_heights. It fills the same fields, but the uncovered teeth
// and the complete dentition are rasterised here by envelope with a zero offset instead of being
// copied from existing rasters.
Base base_envelopes(std::span<const Vec3> points, std::span<const Label> labels, std::span<const Label> covered,
                    double clearance, double thickness, double min_thickness, const Grid& grid) {
  Base b;
  std::vector<Label> cov_labels, rest_labels;
  std::vector<Vec3> rest;
  // Points beyond the shorter of the two lists have no label and take no part in the covered/rest
  // split.
  const size_t n = std::min(points.size(), labels.size());
  for (size_t k = 0; k < n; ++k) {
    if (listed(labels[k], covered)) {
      b.points.push_back(points[k]);
      cov_labels.push_back(labels[k]);
    } else {
      rest.push_back(points[k]);
      rest_labels.push_back(labels[k]);
    }
  }
  HeightMap outer = envelope(b.points, clearance + thickness, grid, std::span<const Label>(cov_labels), false);
  b.outer = std::move(outer.heights);
  b.outer_labels = std::move(outer.labels);
  const double t = std::isnan(thickness) ? min_thickness : std::min(thickness, min_thickness);
  b.capped = envelope(b.points, clearance + thickness, grid, std::nullopt, true, t + clearance).heights;
  HeightMap others = envelope(rest, 0.0, grid, std::span<const Label>(rest_labels), false);
  b.others = std::move(others.heights);
  b.other_labels = std::move(others.labels);
  HeightMap all = envelope(points, 0.0, grid, labels, false);
  b.heights = std::move(all.heights);
  b.labels = std::move(all.labels);
  b.clearance = clearance;
  b.thickness = thickness;
  b.min_thickness = min_thickness;
  b.grid = grid;
  return b;
}

// Thins the layer to x, never beyond the thickness of the Base, then merges it with the uncovered
// teeth. With thickness 0.75, x = 0.5 gives t = 0.5 and x = 1.0 gives t = 0.75.
Surface with_occlusal(const Base& b, double x) {
  const double t = std::isnan(b.thickness) ? x : std::min(x, b.thickness);
  // At full thickness the stored outer envelope is reused, with 1e-9 absorbing rounding in t.
  // Otherwise the envelope is computed again with its cap at clearance + t, which is the expensive
  // path.
  Raster<double> h = t >= b.thickness - 1e-9
                         ? b.outer
                         : envelope(b.points, b.clearance + b.thickness, b.grid, std::nullopt, true, b.clearance + t)
                               .heights;
  Surface s;
  // The layer owns a cell where it exists and no uncovered tooth stands higher; a tie goes to the
  // layer.
  s.mask = h.zip(b.others, [](double hv, double o) { return std::isfinite(hv) && o <= hv; });
  // Outside the mask the top is the uncovered tooth's height, or whatever marker others holds
  // where there is none.
  s.top = h.zip(s.mask, [](double hv, bool m) { return std::pair{hv, m}; })
              .zip(b.others, [](std::pair<double, bool> hm, double o) { return hm.second ? hm.first : o; });
  // Once t reaches min_thickness the floor comes from the stored minimum-thickness envelope. A
  // thinner layer is its own floor, because that stored envelope would use a larger cap than t.
  const Raster<double> capped = b.min_thickness <= t ? b.capped : h;
  s.floor = capped.zip(h, [](double tv, double hv) { return std::isfinite(tv) ? tv : hv; });
  s.labels = b.outer_labels.zip(s.mask, [](Label a, bool m) { return std::pair{a, m}; })
                 .zip(b.other_labels, [](std::pair<Label, bool> am, Label o) { return am.second ? am.first : o; });
  s.full = b.outer;
  s.grid = b.grid;
  s.thickness = t;
  return s;
}

// Surface without any layer: the mask is false throughout, so limit_heights yields NaN in all
// cells, and top, full and floor are the same raster.
Surface bare_surface(const Base& b) {
  Surface s;
  s.top = b.heights;
  s.full = b.heights;
  s.floor = b.heights;
  s.labels = b.labels;
  s.mask = Raster<bool>::filled(b.heights.rows, b.heights.cols, false);
  s.grid = b.grid;
  s.thickness = b.thickness;
  return s;
}

Surface occlusal_surface(std::span<const Vec3> points, std::span<const Label> labels, std::span<const Label> covered,
                         double clearance, double thickness, double occlusal, double min_thickness, const Grid& grid) {
  return with_occlusal(base_envelopes(points, labels, covered, clearance, thickness, min_thickness, grid), occlusal);
}

// Walks the grid row by row and keeps cells with a finite top that the optional mask also allows.
// The three output lists run in parallel, so cells[k] leads from point k back to its raster cell;
// overlap_mask depends on this.
SurfacePoints surface_points(const Surface& s, const Raster<bool>* mask) {
  SurfacePoints out;
  const Grid& g = s.grid;
  for (size_t i = 0; i < g.nx; ++i)
    for (size_t j = 0; j < g.ny; ++j) {
      const size_t k = i * s.top.cols + j;
      if (k >= s.top.values.size() || !std::isfinite(s.top.values[k])) continue;
      if (mask) {
        const size_t mk = i * mask->cols + j;
        if (mk >= mask->values.size() || !mask->values[mk]) continue;
      }
      const Vec2 c = g.centre(i, j);
      out.points.push_back({c[0], c[1], s.top.values[k]});
      const size_t lk = i * s.labels.cols + j;
      // A cell outside the label raster gets 0, the label that contact_teeth does not count.
      out.labels.push_back(lk < s.labels.values.size() ? s.labels.values[lk] : 0);
      out.cells.push_back({i, j});
    }
  return out;
}

// Gives a height limit for masked cells that must stay below the full layer, and NaN where no
// limit applies. Without depths the limit is the current top; with depths, indexed by cell, it is
// the top lowered by the depth there.
Raster<double> limit_heights(const Surface& s, const std::vector<double>* depths) {
  Raster<double> out = Raster<double>::filled(s.top.rows, s.top.cols, kNaN);
  const size_t n = std::min({s.top.values.size(), s.mask.values.size(), s.full.values.size()});
  for (size_t k = 0; k < n; ++k) {
    if (!s.mask.values[k] || !std::isfinite(s.full.values[k])) continue;
    if (!depths) {
      // The 0.001 margin keeps rounding noise from becoming a limit: with full at 5.0, a top of
      // 4.9995 stays NaN and 4.99 is written.
      if (s.top.values[k] < s.full.values[k] - 0.001) out.values[k] = s.top.values[k];
    } else if (k < depths->size()) {
      const double v = s.top.values[k] - (*depths)[k];
      // With top and full both 5.0 and a depth of 0.2, v is 4.8 and is written. A zero or NaN
      // depth in the same cell fails the test and leaves NaN.
      if (s.full.values[k] - 0.001 > v) out.values[k] = v;
    }
  }
  return out;
}

// The result has the shape of b and is true where b is free: cells whose gap to a lies below
// -threshold are found, widened by a disc of the given radius, and the raster is inverted at the
// end. b_to_a must map b's coordinates into a's frame.
Raster<bool> overlap_mask(const Surface& a, const Surface& b, const Mat4& b_to_a, double threshold, double radius) {
  SurfacePoints sp = surface_points(b);
  for (Vec3& p : sp.points) p = transform_point(b_to_a, p);
  const std::vector<double> g = gaps(a.grid, a.top, sp.points);
  Raster<bool> hit = Raster<bool>::filled(b.top.rows, b.top.cols, false);
  bool any = false;
  for (size_t k = 0; k < g.size() && k < sp.cells.size(); ++k)
    if (g[k] < -threshold) {
      hit.set(sp.cells[k].i, sp.cells[k].j, true);
      any = true;
    }
  const auto rows = int64_t(hit.rows), cols = int64_t(hit.cols);
  // A disc wider than the raster reaches every cell already.
  const int64_t r = std::min(ceil_index(radius / b.grid.cell), rows + cols);
  // Growth reads hit and writes out; using one raster for both would let newly set cells spread
  // again.
  Raster<bool> out = hit;
  if (r > 0 && any) {
    // The disc falls off at the raster's edges (no wrap-around).
    const int64_t rr = r;
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j) {
        if (!hit.values[size_t(i * cols + j)]) continue;
        for (int64_t di = -rr; di <= rr; ++di)
          for (int64_t dj = -rr; dj <= rr; ++dj) {
            // Keeps the neighbourhood round. For r = 3 the offset (2, 2) passes with 8 <= 9, while
            // (3, 1) fails with 10.
            if (di * di + dj * dj > r * r) continue;
            const int64_t ti = i + di, tj = j + dj;
            if (ti < 0 || ti >= rows || tj < 0 || tj >= cols) continue;
            out.values[size_t(ti * cols + tj)] = true;
          }
      }
  }
  return out.map([](bool f) { return !f; });
}

// Counts, per label and separately for both sides, the points whose gap is at most max_gap,
// negative gaps included. Labels with at least min_points then enter the left or right list.
Contacts contact_teeth(std::span<const double> gaps, std::span<const Label> first, std::span<const Label> second,
                       double max_gap, size_t min_points) {
  Contacts c;
  const size_t n = std::min({gaps.size(), first.size(), second.size()});
  for (size_t k = 0; k < n; ++k) {
    if (!std::isfinite(gaps[k]) || !(gaps[k] <= max_gap)) continue;
    if (first[k] != 0) ++c.first[first[k]];
    if (second[k] != 0) ++c.second[second[k]];
  }
  auto put = [&](const std::map<Label, size_t>& m) {
    for (const auto& [l, count] : m) {
      if (count < min_points) continue;
      const Label q = l / 10;
      // The tens digit is the FDI quadrant: 16 gives 1 and goes right, 36 gives 3 and goes left.
      // Other quadrants, such as 5 for label 51, stay in the counts but join no side.
      std::vector<Label>* side = (q == 1 || q == 4) ? &c.sides.right : (q == 2 || q == 3) ? &c.sides.left : nullptr;
      // Both maps feed the same lists, so a label may come twice; the search prevents duplicates
      // and keeps the list sorted, which the next search relies on.
      if (side && !std::binary_search(side->begin(), side->end(), l))
        side->insert(std::lower_bound(side->begin(), side->end(), l), l);
    }
  };
  put(c.first);
  put(c.second);
  return c;
}

// Takes over the fixed points as they are and brings the moving ones into their frame, so later
// motions are expressed in fixed coordinates.
Front Front::make(std::vector<Vec3> fixed, std::vector<Label> fixed_labels, std::vector<double> fixed_allowance,
                  std::span<const Vec3> moving, std::vector<Label> moving_labels,
                  std::vector<double> moving_allowance, const Mat4& moving_to_fixed, double z_scale) {
  Front f;
  f.fixed = std::move(fixed);
  f.fixed_labels = std::move(fixed_labels);
  f.fixed_allowance = std::move(fixed_allowance);
  f.moving.reserve(moving.size());
  for (const Vec3& p : moving) f.moving.push_back(transform_point(moving_to_fixed, p));
  f.moving_labels = std::move(moving_labels);
  f.moving_allowance = std::move(moving_allowance);
  f.z_scale = z_scale;
  f.scale = {1.0, 1.0, z_scale};
  if (!f.fixed.empty()) {
    std::vector<qv_mesh::Vec3f> pts;
    pts.reserve(f.fixed.size());
    // The index lives in a space with z multiplied by z_scale. Queries must be stretched by the
    // same factor, which interference does through scale.
    for (const Vec3& p : f.fixed) pts.push_back({float(p[0]), float(p[1]), float(z_scale * p[2])});
    // If the build fails, index stays empty and interference reports minus infinity for its
    // points.
    if (auto idx = qv_geom::knn::KnnIndex::build(pts)) f.index = std::move(*idx);
  }
  return f;
}

// For each query, finds the nearest fixed point and subtracts their distance from the sum of both
// allowances. Positive depth means the allowances overlap: 0.3 + 0.3 at distance 0.5 gives 0.1.
// Where no neighbour is found, depth is minus infinity and the 0 in nearest has no meaning.
Front::Interference Front::interference(std::span<const Vec3> q) const {
  Interference out{std::vector<double>(q.size(), -kInf), std::vector<size_t>(q.size(), 0)};
  if (!index || fixed.empty()) return out;
  std::vector<qv_mesh::Vec3f> qs;
  qs.reserve(q.size());
  for (const Vec3& p : q) qs.push_back({float(p[0] * scale[0]), float(p[1] * scale[1]), float(p[2] * scale[2])});
  const auto nb = index->nearest_batch(qs);
  for (size_t i = 0; i < q.size(); ++i) {
    if (!nb[i]) continue;
    const size_t j = nb[i]->index;
    // The allowance is taken by query position, so q must keep the order of moving.
    const double ma = i < moving_allowance.size() ? moving_allowance[i] : 0.0;
    const double fa = j < fixed_allowance.size() ? fixed_allowance[j] : 0.0;
    out.depth[i] = ma + fa - double(nb[i]->dist);
    out.nearest[i] = j;
  }
  return out;
}

// Tries one motion without changing the Front: a shift along z, or a turn by amount radians about
// the x-parallel axis through hinge, or through the origin without one. Returns nothing if there
// are no moving points, and minus infinity if no depth could be measured.
std::optional<double> Front::worst(bool vertical, double amount, const std::optional<Vec3>& hinge) const {
  if (moving.empty()) return std::nullopt;
  std::vector<Vec3> moved = moving;
  const double y0 = hinge ? (*hinge)[1] : 0.0, z0 = hinge ? (*hinge)[2] : 0.0;
  const double c = std::cos(amount), s = std::sin(amount);
  for (Vec3& p : moved) {
    if (vertical) {
      p[2] += amount;
    } else {
      const double y = p[1] - y0, z = p[2] - z0;
      // A positive angle lifts points with y beyond the hinge: with the hinge at 0, (y, z) = (10,
      // 0) turned by 0.1 becomes about (9.95, 1.0).
      p = {p[0], y0 + c * y - s * z, z0 + s * y + c * z};
    }
  }
  const Interference it = interference(moved);
  double w = -kInf;
  for (double d : it.depth)
    if (!std::isnan(d) && d > w) w = d;
  return w;
}

}  // namespace qva_algo::aligner_bite
