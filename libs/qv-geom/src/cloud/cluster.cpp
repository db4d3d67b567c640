// Largest connected cluster, cloud smoothing and outlier filters.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::cloud {

using namespace detail;

namespace {

// Halves the path while walking: each visited entry is pointed at its grandparent, so with
// 3->2->1->0 a lookup of 3 leaves 3->1 and returns 0. Because it writes to parent, it is called
// only from the serial loops, not inside par_map.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Neighbour lists are gathered in waves and united before the next wave.
// A wave's point count follows the neighbour counts seen so far, so the
// lists held at once stay near kNeighbourBudget entries however dense the
// cloud is.
constexpr size_t kNeighbourBudget = size_t(1) << 22;
constexpr size_t kMaxWave = 32768;
constexpr size_t kMinWave = 64;

}  // namespace

// Returns the indices outside the largest cluster, in ascending order, not its members. Points are
// joined by union-find over pairs within radius. The negated test also rejects a NaN radius.
std::vector<uint32_t> largest_cluster(const PointCloud& cloud, float radius) {
  const size_t n = cloud.points.size();
  if (n == 0 || !(radius >= 0.0f)) return {};
  const knn::KnnIndex index = index_of(cloud.points);
  std::vector<uint32_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = uint32_t(i);
  size_t wave = 1024;  // small until the density is known
  for (size_t b = 0; b < n;) {
    const size_t e = std::min(n, b + wave);
    auto lists = qv_jobs::par_map(e - b, kPointPiece, [&](size_t k) {
      const uint32_t i = uint32_t(b + k);
      std::vector<uint32_t> out;
      // Keeping only higher indices records a pair from its lower end and skips the point itself.
      for (const auto& nb : index.within_radius(cloud.points[i], radius))
        if (nb.index > i) out.push_back(nb.index);
      return out;
    });
    size_t held = 0;
    for (size_t k = 0; k < lists.size(); ++k) {
      held += lists[k].size();
      for (uint32_t j : lists[k]) {
        const uint32_t ri = find_root(parent, uint32_t(b + k)), rj = find_root(parent, j);
        // The smaller root always wins, so a root is the lowest index in its cluster and the
        // result does not depend on how the waves were cut.
        if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
      }
    }
    const size_t mean = held / (e - b) + 1;
    // A mean of 1001 gives 4194304 / 1001 = 4190 points for the next wave. The + 1 above prevents
    // division by zero when no neighbours were found.
    wave = std::clamp(kNeighbourBudget / mean, kMinWave, kMaxWave);
    b = e;
  }
  std::vector<uint32_t> root(n), size(n, 0);
  for (size_t i = 0; i < n; ++i) {
    root[i] = find_root(parent, uint32_t(i));
    ++size[root[i]];
  }
  uint32_t best = 0;
  // Entries that are not roots have size 0. The strict comparison gives a tie to the cluster with
  // the lowest root.
  for (size_t i = 1; i < n; ++i)
    if (size[i] > size[best]) best = uint32_t(i);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i)
    if (root[i] != best) out.push_back(uint32_t(i));
  return out;
}

PointCloud smooth_cloud(const PointCloud& cloud, uint64_t k, uint32_t iterations, float strength) {
  // The callback never cancels, so the optional always holds a cloud.
  return *smooth_cloud(cloud, k, iterations, strength, [] { return false; });
}

std::optional<PointCloud> smooth_cloud(const PointCloud& cloud, uint64_t k, uint32_t iterations, float strength,
                                       const std::function<bool()>& cancel) {
  PointCloud out = cloud;
  const size_t n = out.points.size();
  // More neighbours than points finds every point anyway; clamping first keeps
  // kk + 1 from wrapping for a huge k.
  const size_t kk = size_t(std::min<uint64_t>(std::max<uint64_t>(k, 3), n));
  const float s = std::isnan(strength) ? strength : std::clamp(strength, 0.0f, 1.0f);
  if (n < 4) return out;
  const bool has_normals = out.normals && out.normals->size() == n;
  struct Fit {
    Vec3f pos;
    std::optional<Vec3f> normal;
  };
  for (uint32_t it = 0; it < iterations; ++it) {
    // Checked once per iteration; cancelling discards the passes already finished.
    if (cancel()) return std::nullopt;
    const knn::KnnIndex index = index_of(out.points);
    // Fits read only the positions of the previous pass and are written back after all are done,
    // so the result is independent of thread order.
    std::vector<Fit> fits = qv_jobs::par_map(n, kPointPiece, [&](size_t i) {
      const Vec3f& p = out.points[i];
      std::vector<Vec3f> nb;
      for (const auto& q : index.nearest_k(p, kk + 1)) nb.push_back(out.points[q.index]);
      auto pl = pca_plane(nb);
      if (!pl) return Fit{p, std::nullopt};
      const Vec3f& c = pl->centroid;
      const Vec3f& nn = pl->normal;
      const float d = ((p[0] - c[0]) * nn[0] + (p[1] - c[1]) * nn[1]) + (p[2] - c[2]) * nn[2];
      // Moves the point along the plane normal by its signed distance times s: with d = 0.2 and s
      // = 0.5 it moves 0.1, and s = 1 puts it on the plane.
      return Fit{{p[0] - (nn[0] * d) * s, p[1] - (nn[1] * d) * s, p[2] - (nn[2] * d) * s}, nn};
    });
    for (size_t i = 0; i < n; ++i) {
      if (has_normals && fits[i].normal) {
        Vec3f nn = *fits[i].normal;
        // A fitted normal has an arbitrary sign, so it is flipped to agree with the previous one.
        if (dot3((*out.normals)[i], nn) < 0.0f) nn = {-nn[0], -nn[1], -nn[2]};
        (*out.normals)[i] = nn;
      }
      out.points[i] = fits[i].pos;
    }
  }
  return out;
}

std::vector<uint32_t> statistical_outliers(const PointCloud& cloud, size_t k, float std_ratio) {
  const size_t n = cloud.points.size();
  if (k == 0 || n <= k) return {};
  const knn::KnnIndex index = index_of(cloud.points);
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> mean_d = qv_jobs::par_map(n, kPointPiece, [&](size_t i) {
    const Vec3f& p = cloud.points[i];
    // Infinity keeps the point out of the mean and variance below, yet still exceeds a finite
    // threshold, so it is reported.
    if (!finite3(p)) return inf;
    const auto nb = index.nearest_k(p, k + 1);
    if (nb.size() < 2) return inf;
    double sum = 0.0;
    // Starts at 1 because the nearest hit is the query point itself or a duplicate at distance 0.
    for (size_t j = 1; j < nb.size(); ++j) sum += double(nb[j].dist);
    return sum / double(nb.size() - 1);
  });
  double sum = 0.0;
  size_t count = 0;
  for (double d : mean_d)
    if (std::isfinite(d)) {
      sum += d;
      ++count;
    }
  if (count == 0) return {};
  const double mean = sum / double(count);
  double var = 0.0;
  for (double d : mean_d)
    if (std::isfinite(d)) var += (d - mean) * (d - mean);
  var /= double(count);
  // Mean distances 1, 1, 1, 5 give mean 2 and variance 3; with std_ratio 1 the threshold is about
  // 3.73 and only the last point is reported.
  const double thr = mean + std::sqrt(var) * double(std_ratio);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i)
    if (mean_d[i] > thr) out.push_back(uint32_t(i));
  return out;
}

std::vector<uint32_t> radius_outliers(const PointCloud& cloud, float radius, size_t min_neighbors) {
  const size_t n = cloud.points.size();
  if (min_neighbors == 0 || n == 0) return {};
  const knn::KnnIndex index = index_of(cloud.points);
  const std::vector<uint8_t> inlier = qv_jobs::par_map(n, kPointPiece, [&](size_t i) -> uint8_t {
    const Vec3f& p = cloud.points[i];
    if (!finite3(p)) return 0;
    // The extra hit accounts for the point itself, so the last entry is the neighbour numbered
    // min_neighbors. If it lies within radius, so do all the nearer ones, and no full radius
    // search is needed.
    const auto nb = index.nearest_k(p, min_neighbors + 1);
    return nb.size() == min_neighbors + 1 && radius >= nb.back().dist;
  });
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i)
    if (!inlier[i]) out.push_back(uint32_t(i));
  return out;
}

}  // namespace qv_geom::cloud
