#pragma once
// Mesh plumbing of the segmentation: edge lists, vertex neighbour tables,
// connected components, the weld of coincident positions and a reproducible
// pairwise sum.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/segmentation/error.hpp"

namespace qva_algo::segmentation::mesh {

// Sorted, duplicate-free (low, high) pairs of the triangles' corners. A
// triangle that repeats a vertex contributes the pair (v, v).
std::vector<Edge> unique_edges(std::span<const Tri> tris);

struct NeighbourTable {
  std::vector<size_t> offsets;     // n + 1 entries, from 0
  std::vector<uint32_t> neighbours;
};

// Neighbours of each vertex in edge-list order. Refuses an endpoint >= n.
SegResult<NeighbourTable> vertex_neighbours(size_t n, std::span<const Edge> edges);

// Component id (the smallest element of the component) of every element of
// 0..n-1 under the given pairs. Refuses an element >= n.
SegResult<std::vector<size_t>> components(size_t n, std::span<const std::pair<uint32_t, uint32_t>> pairs);

// The scan with its vertices of exactly equal position merged into the
// lowest-numbered of them, as a scan exported in pieces must be read: its
// seams are no border. Vertices keep their order; a face that only the merge
// makes degenerate is left out.
struct Welded {
  std::vector<uint32_t> to_welded;  // per scan vertex
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  size_t merged = 0;                // scan vertices merged into another
};

// Nothing when no two vertices share a position. Faces must name existing
// vertices.
std::optional<Welded> weld_coincident(std::span<const Vec3> vertices, std::span<const Tri> faces);

// Pairwise sum in the blocking of the common numerical-array libraries:
// depends only on the values and their order.
double np_sum(std::span<const double> v);

}  // namespace qva_algo::segmentation::mesh
