#pragma once
// Point-cloud edits: downsampling, selections, outlier and cluster filters,
// smoothing and normal estimation. Filters and selections return strictly
// ascending u32 index lists and never change the cloud.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qv_geom/knn.hpp"
#include "qv_mesh/cloud.hpp"

namespace qv_geom::cloud {

using Vec3f = qv_mesh::Vec3f;
using qv_mesh::PointCloud;

// One averaged point (normal, colour) per occupied voxel of edge `voxel`,
// in the order the voxels are first met. A voxel size that is not positive
// and finite returns the cloud unchanged.
PointCloud voxel_downsample(const PointCloud& cloud, float voxel);

template <class Pred>
std::vector<uint32_t> select(const PointCloud& cloud, Pred&& pred) {
  std::vector<uint32_t> out;
  const uint32_t n = uint32_t(cloud.points.size());
  for (uint32_t i = 0; i < n; ++i)
    if (pred(cloud.points[i])) out.push_back(i);
  return out;
}

// Closed box spanned by two corners in any order.
std::vector<uint32_t> select_in_aabb(const PointCloud& cloud, const Vec3f& a, const Vec3f& b);
// Closed ball; the sign of the radius does not matter.
std::vector<uint32_t> select_in_sphere(const PointCloud& cloud, const Vec3f& centre, float radius);
// Points strictly on the side the normal points to.
std::vector<uint32_t> select_by_plane(const PointCloud& cloud, const Vec3f& point, const Vec3f& normal);

// Neighbour index whose entry i is point i; non-finite points sit at a far
// position, so queries from finite points practically never meet them.
knn::KnnIndex index_of(std::span<const Vec3f> points);

// Every point outside the largest cluster connected through `radius`.
std::vector<uint32_t> largest_cluster(const PointCloud& cloud, float radius);
// Points moved towards the plane of their k' + 1 nearest points (k' >= 3),
// `iterations` passes; normals follow the fitted planes.
// k' is clamped to the point count first, so any k is safe. The second form
// asks `cancel` before every pass and answers nullopt once it says true.
PointCloud smooth_cloud(const PointCloud& cloud, uint64_t k, uint32_t iterations, float strength);
std::optional<PointCloud> smooth_cloud(const PointCloud& cloud, uint64_t k, uint32_t iterations, float strength,
                                       const std::function<bool()>& cancel);

std::vector<uint32_t> statistical_outliers(const PointCloud& cloud, size_t k, float std_ratio);
std::vector<uint32_t> radius_outliers(const PointCloud& cloud, float radius, size_t min_neighbors);

struct Plane {
  Vec3f centroid;
  Vec3f normal;  // unit
};
// Least-squares plane of three or more positions.
std::optional<Plane> pca_plane(std::span<const Vec3f> positions);

struct Edge {
  float weight;
  uint32_t index;
};
// Heap order: larger weight (IEEE totalOrder) first, then smaller index.
bool edge_less(const Edge& a, const Edge& b);

// Flips normals along a maximum spanning forest of the neighbour graph,
// seeding each component at its point farthest from the centroid.
void orient_by_propagation(std::span<const Vec3f> points, std::span<Vec3f> normals, const knn::KnnResult& table);

// Sets one normal per point (unit or zero) from local planes, oriented to the
// viewpoint, along the old normals or by propagation.
void estimate_normals(PointCloud& cloud, size_t k, std::optional<Vec3f> viewpoint);

}  // namespace qv_geom::cloud
