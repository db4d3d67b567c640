#pragma once
// The fold-weighted face graph on which the random walks run: one node per
// triangle, one link per edge shared by exactly two triangles, weights small
// across folds and smaller across concave folds than convex ones.
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/segmentation/error.hpp"

namespace qva_algo::segmentation::graph {

inline constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;

// Per-face triples are indexed by corner: corner k is the edge from vertex k
// to vertex (k + 1) mod 3.
struct FaceGraph {
  std::vector<std::array<uint32_t, 3>> adjacency;
  std::vector<std::array<double, 3>> weights;
  std::vector<Vec3> centres;
  std::vector<std::array<double, 3>> folds;
};

// Unit normals (zero for a face without area) and areas. Refuses a corner
// that names a missing vertex.
SegResult<std::pair<std::vector<Vec3>, std::vector<double>>> tri_normals(std::span<const Vec3> vertices,
                                                                        std::span<const Tri> tris);

// Neighbour across each corner, kNoNeighbour on border and non-manifold
// edges. Only compares indices, so any index values are safe; the links are
// meaningful when every index is below `vertex_count`.
std::vector<std::array<uint32_t, 3>> face_adjacency(std::span<const Tri> tris, size_t vertex_count);

// One pass of area-weighted normal smoothing. Refuses lists of different
// lengths and neighbour entries beyond the face count.
SegResult<std::vector<Vec3>> smooth_face_normals(std::span<const Vec3> normals, std::span<const double> areas,
                                                 std::span<const std::array<uint32_t, 3>> adjacency);

// `smooth_mm` 0 leaves the normals as they are. Refuses a corner that names
// a missing vertex.
SegResult<FaceGraph> face_graph(std::span<const Vec3> vertices, std::span<const Tri> tris, double eta_convex,
                                double sigma, double smooth_mm);

}  // namespace qva_algo::segmentation::graph
