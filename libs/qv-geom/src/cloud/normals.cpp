// Plane fits, normal estimation and orientation.
#include <Eigen/Dense>
#include <algorithm>
#include <limits>
#include <numeric>
#include <queue>

#include "common.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::cloud {

using namespace detail;

std::optional<Plane> pca_plane(std::span<const Vec3f> pos) {
  const size_t n = pos.size();
  if (n < 3) return std::nullopt;
  Vec3f c{0, 0, 0};
  for (const auto& p : pos)
    for (int a = 0; a < 3; ++a) c[a] += p[a];
  for (int a = 0; a < 3; ++a) c[a] /= float(n);
  double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
  for (const auto& p : pos) {
    const double dx = double(p[0] - c[0]), dy = double(p[1] - c[1]), dz = double(p[2] - c[2]);
    xx += dx * dx;
    xy += dx * dy;
    xz += dx * dz;
    yy += dy * dy;
    yz += dy * dz;
    zz += dz * dz;
  }
  Eigen::Matrix3d S;
  S << xx, xy, xz, xy, yy, yz, xz, yz, zz;
  // A non-finite scatter has no usable eigenvector.
  if (!S.allFinite()) return std::nullopt;
  Eigen::Vector3d lam;
  Eigen::Matrix3d vec;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(S);
  if (es.info() == Eigen::Success) {
    lam = es.eigenvalues();
    vec = es.eigenvectors();
  } else {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(S, Eigen::ComputeFullV);
    vec = svd.matrixV();
    for (int i = 0; i < 3; ++i) lam(i) = vec.col(i).dot(S * vec.col(i));
  }
  auto key = [](double v) {
    const int64_t b = std::bit_cast<int64_t>(v);
    return b ^ int64_t(uint64_t(b >> 63) >> 1);
  };
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (key(lam(i)) < key(lam(best))) best = i;
  const Vec3f nf{float(vec(0, best)), float(vec(1, best)), float(vec(2, best))};
  const float r = 1.0f / std::sqrt(nf[0] * nf[0] + nf[1] * nf[1] + nf[2] * nf[2]);
  if (!(std::isfinite(r) && r > 0.0f)) return std::nullopt;
  return Plane{c, {nf[0] * r, nf[1] * r, nf[2] * r}};
}

bool edge_less(const Edge& a, const Edge& b) {
  const int32_t ka = total_key(a.weight), kb = total_key(b.weight);
  if (ka != kb) return ka < kb;
  return a.index > b.index;
}

void orient_by_propagation(std::span<const Vec3f> points, std::span<Vec3f> normals, const knn::KnnResult& table) {
  const size_t n = points.size();
  if (n == 0) return;
  constexpr uint32_t kNone = knn::KnnResult::kNoIndex;
  // Adjacency in CSR form, entries in the order of the (i, j) walk.
  std::vector<uint32_t> start(n + 1, 0);
  for (size_t i = 0; i < n; ++i)
    for (uint32_t j : table.indices_of(i))
      if (j != kNone && j != i) {
        ++start[i + 1];
        ++start[j + 1];
      }
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> adj(start[n]);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i)
      for (uint32_t j : table.indices_of(i))
        if (j != kNone && j != i) {
          adj[fill[i]++] = j;
          adj[fill[j]++] = uint32_t(i);
        }
  }
  auto nbrs = [&](uint32_t i) { return std::span<const uint32_t>(adj.data() + start[i], start[i + 1] - start[i]); };

  Vec3f c{0, 0, 0};
  size_t nf = 0;
  for (const auto& p : points)
    if (finite3(p)) {
      for (int a = 0; a < 3; ++a) c[a] += p[a];
      ++nf;
    }
  if (nf > 0)
    for (int a = 0; a < 3; ++a) c[a] /= float(nf);
  std::vector<int32_t> dist_key(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec3f d{points[i][0] - c[0], points[i][1] - c[1], points[i][2] - c[2]};
    dist_key[i] = total_key(dot3(d, d));
  }
  std::vector<uint32_t> seeds(n);
  std::iota(seeds.begin(), seeds.end(), 0u);
  std::sort(seeds.begin(), seeds.end(), [&](uint32_t a, uint32_t b) {
    return dist_key[a] != dist_key[b] ? dist_key[a] > dist_key[b] : a < b;
  });

  std::vector<uint8_t> visited(n, 0);
  // Heap entries pack an Edge so that plain integer order is edge_less:
  // the weight's totalOrder key (sign flipped to unsigned) above the
  // complemented index (a smaller index is greater).
  auto packed = [](int32_t key, uint32_t j) { return uint64_t(uint32_t(key) ^ 0x80000000u) << 32 | uint64_t(~j); };
  std::vector<uint64_t> heap;
  // Best weight pushed so far per point. Among the heap entries of one
  // unvisited point only its best can come out first, so an entry that
  // does not beat it changes nothing and is not pushed; stale entries are
  // skipped when popped. The visiting order is that of the full heap.
  constexpr int32_t kNoKey = std::numeric_limits<int32_t>::min();
  std::vector<int32_t> best(n, kNoKey);
  auto push = [&](uint32_t j, float w) {
    const int32_t k = total_key(w);
    if (best[j] != kNoKey && k <= best[j]) return;
    best[j] = k;
    heap.push_back(packed(k, j));
    std::push_heap(heap.begin(), heap.end());
  };
  auto negate = [](Vec3f& v) { v = {-v[0], -v[1], -v[2]}; };
  for (uint32_t s : seeds) {
    if (visited[s]) continue;
    const Vec3f off{points[s][0] - c[0], points[s][1] - c[1], points[s][2] - c[2]};
    if (dot3(off, normals[s]) < 0.0f) negate(normals[s]);
    visited[s] = 1;
    heap.clear();
    for (uint32_t j : nbrs(s)) push(j, std::fabs(dot3(normals[s], normals[j])));
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end());
      const uint64_t top = heap.back();
      heap.pop_back();
      const uint32_t u = ~uint32_t(top);
      if (visited[u] || top != packed(best[u], u)) continue;
      int64_t best = -1;
      int32_t best_key = 0;
      for (uint32_t p : nbrs(u)) {
        if (!visited[p]) continue;
        const int32_t k = total_key(std::fabs(dot3(normals[u], normals[p])));
        if (best < 0 || k > best_key || (k == best_key && p < best)) {
          best = p;
          best_key = k;
        }
      }
      if (best >= 0 && dot3(normals[size_t(best)], normals[u]) < 0.0f) negate(normals[u]);
      visited[u] = 1;
      for (uint32_t j : nbrs(u))
        if (!visited[j]) push(j, std::fabs(dot3(normals[u], normals[j])));
    }
  }
}

void estimate_normals(PointCloud& cloud, size_t k, std::optional<Vec3f> viewpoint) {
  const size_t n = cloud.points.size();
  if (n == 0) {
    cloud.normals.emplace();
    return;
  }
  // Beyond the point count more neighbours find nothing new; clamping first
  // keeps the table within n x (n + 1) and keff + 1 from wrapping.
  const size_t keff = std::min(std::max<size_t>(k, 3), n);
  const knn::KnnIndex index = index_of(cloud.points);
  const knn::KnnResult table = index.knn_batch(cloud.points, keff + 1);
  std::vector<Vec3f> normals = qv_jobs::par_map(n, kPointPiece, [&](size_t i) {
    std::vector<Vec3f> nb;
    nb.reserve(keff + 1);
    for (uint32_t j : table.indices_of(i))
      if (j != knn::KnnResult::kNoIndex) nb.push_back(cloud.points[j]);
    auto pl = pca_plane(nb);
    return pl ? pl->normal : Vec3f{0, 0, 0};
  });
  auto negate = [](Vec3f& v) { v = {-v[0], -v[1], -v[2]}; };
  if (viewpoint) {
    const Vec3f& v = *viewpoint;
    for (size_t i = 0; i < n; ++i) {
      const Vec3f& p = cloud.points[i];
      const Vec3f d{v[0] - p[0], v[1] - p[1], v[2] - p[2]};
      if (dot3(d, normals[i]) < 0.0f) negate(normals[i]);
    }
  } else if (cloud.normals && cloud.normals->size() == n) {
    for (size_t i = 0; i < n; ++i)
      if (dot3(normals[i], (*cloud.normals)[i]) < 0.0f) negate(normals[i]);
  } else {
    orient_by_propagation(cloud.points, normals, table);
  }
  cloud.normals = std::move(normals);
}

}  // namespace qv_geom::cloud
