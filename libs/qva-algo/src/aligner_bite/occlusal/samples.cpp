// Arch samples, anchor points and the interference front of the bite.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "qv_geom/knn.hpp"
#include "qva_algo/aligner_bite/occlusal/bite.hpp"

namespace qva_algo::aligner_bite::occlusal {

namespace {

// Converting an out-of-range double to int64_t is undefined, so large values saturate at the
// limits and NaN maps to 0.
int64_t floor_key(double v) {
  const double f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(f);
}

// Mixes the coordinates in order, so swapping two of them normally changes the hash. Collisions
// cost only time, as the set still compares whole keys.
struct KeyHash {
  size_t operator()(const std::array<int64_t, 3>& k) const {
    uint64_t h = 1469598103934665603ull;
    for (int64_t v : k) h = (h ^ uint64_t(v)) * 1099511628211ull;
    return size_t(h);
  }
};

}  // namespace

// An arch with fewer stages stays at its last one: stage 12 with last stages 10 and 14 gives 10
// and 12.
std::pair<uint32_t, uint32_t> stage_pair(uint32_t stage, uint32_t first_last, uint32_t second_last) {
  return {std::min(stage, first_last), std::min(stage, second_last)};
}

// Thins the points to one per cube of the given size, keeping the first one met, unmoved and in
// input order. Flooring rather than truncating keeps -0.2 and 0.2 in separate cubes. The size is a
// divisor and must be above zero.
std::vector<Vec3> crown_cells(std::span<const Vec3> points, double size) {
  std::unordered_set<std::array<int64_t, 3>, KeyHash> seen;
  std::vector<Vec3> out;
  for (const Vec3& p : points)
    if (seen.insert({floor_key(p[0] / size), floor_key(p[1] / size), floor_key(p[2] / size)}).second)
      out.push_back(p);
  return out;
}

// Returns the used vertices of each mesh followed by the face centroids of all meshes, each
// labelled from its nearest cell.
LabelledPoints model_points(std::span<const qv_mesh::TriMesh> meshes, std::span<const Vec3> cells,
                            std::span<const Label> cell_labels) {
  LabelledPoints out;
  std::vector<Vec3> centroids;
  for (const qv_mesh::TriMesh& m : meshes) {
    // Only vertices of a valid face are marked, so loose vertices do not become sample points.
    std::vector<bool> used(m.vertices.size(), false);
    for (const qv_mesh::Face& f : m.faces) {
      // A face that points past the vertex list is skipped, not read.
      if (f[0] >= m.vertices.size() || f[1] >= m.vertices.size() || f[2] >= m.vertices.size()) continue;
      Vec3 c{0.0, 0.0, 0.0};
      for (int k = 0; k < 3; ++k) {
        const qv_mesh::Vec3f& v = m.vertices[f[size_t(k)]];
        c = {c[0] + double(v[0]), c[1] + double(v[1]), c[2] + double(v[2])};
        used[f[size_t(k)]] = true;
      }
      centroids.push_back({c[0] / 3.0, c[1] / 3.0, c[2] / 3.0});
    }
    for (size_t i = 0; i < m.vertices.size(); ++i)
      if (used[i]) out.points.push_back({double(m.vertices[i][0]), double(m.vertices[i][1]), double(m.vertices[i][2])});
  }
  out.points.insert(out.points.end(), centroids.begin(), centroids.end());
  // Label 0 is the default for points with no cell close enough, and for all points when there are
  // no cells to search.
  out.labels.assign(out.points.size(), 0);
  std::vector<qv_mesh::Vec3f> pts;
  pts.reserve(cells.size());
  for (const Vec3& c : cells) pts.push_back({float(c[0]), float(c[1]), float(c[2])});
  auto index = qv_geom::knn::KnnIndex::build(pts);
  if (!index || cells.empty()) return out;
  std::vector<qv_mesh::Vec3f> qs;
  qs.reserve(out.points.size());
  for (const Vec3& p : out.points) qs.push_back({float(p[0]), float(p[1]), float(p[2])});
  const auto nb = index->nearest_batch(qs);
  // Beyond 1.5 the nearest cell is too far to lend its label.
  for (size_t i = 0; i < nb.size(); ++i)
    if (nb[i] && nb[i]->dist <= 1.5f && nb[i]->index < cell_labels.size()) out.labels[i] = cell_labels[nb[i]->index];
  return out;
}

// Faces are summed with their raw cross products, whose length is twice the face area, so large
// faces weigh more in a vertex's normal.
std::vector<Vec3> vertex_normals(std::span<const Vec3> points, std::span<const qv_mesh::Face> faces) {
  std::vector<Vec3> n(points.size(), Vec3{0.0, 0.0, 0.0});
  for (const qv_mesh::Face& f : faces) {
    if (f[0] >= points.size() || f[1] >= points.size() || f[2] >= points.size()) continue;
    const Vec3 c = cross(sub(points[f[1]], points[f[0]]), sub(points[f[2]], points[f[0]]));
    for (uint32_t v : f) n[v] = add(n[v], c);
  }
  for (Vec3& v : n) v = normalize(v);
  return n;
}

// Lifts the surface to the ramps where they stand higher and takes over their labels there. The
// floor is left alone, and the surface returns unchanged if no cell is raised.
Surface with_ramps(Surface s, std::span<const Vec3> ramp_points, std::span<const Label> ramp_labels) {
  if (ramp_points.empty()) return s;
  HeightMap e = envelope(ramp_points, 0.0, s.grid, ramp_labels, false);
  const size_t n = std::min(s.top.values.size(), e.heights.values.size());
  std::vector<bool> raised(n);
  bool any = false;
  for (size_t k = 0; k < n; ++k) {
    const double a = e.heights.values[k], b = s.top.values[k];
    // A ramp also fills cells where the surface has no finite height; at equal height the surface
    // keeps its own label.
    raised[k] = std::isfinite(a) && (!std::isfinite(b) || a > b);
    any = any || raised[k];
  }
  if (!any) return s;
  Raster<double> top{std::vector<double>(n), e.heights.rows, e.heights.cols};
  for (size_t k = 0; k < n; ++k) top.values[k] = raised[k] ? e.heights.values[k] : s.top.values[k];
  const size_t nl = std::min({n, e.labels.values.size(), s.labels.values.size()});
  Raster<Label> labels{std::vector<Label>(nl), e.heights.rows, e.heights.cols};
  for (size_t k = 0; k < nl; ++k) labels.values[k] = raised[k] ? e.labels.values[k] : s.labels.values[k];
  const size_t nm = std::min(n, s.mask.values.size());
  Raster<bool> mask{std::vector<bool>(nm), s.mask.rows, s.mask.cols};
  // Raised cells leave the mask, so room() gives them 0 and equilibrate() does not grind the
  // ramps.
  for (size_t k = 0; k < nm; ++k) mask.values[k] = s.mask.values[k] && !raised[k];
  s.top = std::move(top);
  s.labels = std::move(labels);
  s.mask = std::move(mask);
  return s;
}

// Tries the groups in order and uses the first with at least 10 points, averaging its highest
// points. The height limit is the interpolated 80th percentile of z: for eleven points at z = 0 to
// 10 it is 8, so the points at 8, 9 and 10 are averaged.
std::optional<Vec3> point_of(std::span<const Vec3> points, std::span<const Label> labels,
                             const std::array<std::vector<Label>, 3>& groups) {
  const size_t n = std::min(points.size(), labels.size());
  for (const auto& group : groups) {
    std::vector<Vec3> s;
    for (size_t i = 0; i < n; ++i)
      if (is_in(labels[i], group)) s.push_back(points[i]);
    if (s.size() < 10) continue;
    std::vector<double> z;
    z.reserve(s.size());
    for (const Vec3& p : s) z.push_back(p[2]);
    // A total order even with NaN present; plain < would break the ordering std::sort requires.
    std::sort(z.begin(), z.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const double u = double(z.size() - 1) * 0.8;
    const auto i = size_t(std::floor(u));
    const double v = z[i] + (z[std::min(i + 1, z.size() - 1)] - z[i]) * (u - double(i));
    Vec3 sum{0.0, 0.0, 0.0};
    size_t k = 0;
    for (const Vec3& p : s)
      if (p[2] >= v) {
        sum = add(sum, p);
        ++k;
      }
    if (k == 0) continue;  // only a NaN percentile leaves no point
    return Vec3{sum[0] / double(k), sum[1] / double(k), sum[2] / double(k)};
  }
  return std::nullopt;
}

// Keeps the front teeth of each arch, positions 1 to 4 below and 1 to 3 above, and gives every
// point an allowance.
Front front_of(std::span<const Vec3> lower, std::span<const Label> lower_labels, std::span<const Vec3> upper,
               std::span<const Label> upper_labels, const Mat4& relation, std::span<const Label> lower_covered,
               std::span<const Label> upper_covered, double offset, double z_scale, size_t lower_cells,
               size_t upper_cells) {
  struct Side {
    std::vector<Vec3> points;
    std::vector<Label> labels;
    std::vector<double> allowance;
  };
  auto pick = [&](std::span<const Vec3> pts, std::span<const Label> ls, std::span<const Label> covered, size_t cells,
                  bool upper_arch) {
    Side s;
    const size_t n = std::min(pts.size(), ls.size());
    for (size_t i = 0; i < n; ++i) {
      if (!is_front(ls[i], upper_arch)) continue;
      s.points.push_back(pts[i]);
      s.labels.push_back(ls[i]);
      // Only cells of covered teeth get the aligner offset plus 0.05, so an offset of 0.8 gives
      // 0.85. Ramp points come after the cells in the list and get 0, as do uncovered teeth.
      s.allowance.push_back(is_in(ls[i], covered) && i < cells ? offset + 0.05 : 0.0);
    }
    return s;
  };
  Side lo = pick(lower, lower_labels, lower_covered, lower_cells, false);
  Side up = pick(upper, upper_labels, upper_covered, upper_cells, true);
  return Front::make(std::move(lo.points), std::move(lo.labels), std::move(lo.allowance), up.points,
                     std::move(up.labels), std::move(up.allowance), relation, z_scale);
}

}  // namespace qva_algo::aligner_bite::occlusal
