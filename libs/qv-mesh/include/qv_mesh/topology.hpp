#pragma once
// Connectivity of a triangle mesh: shared edges, the open boundary, its
// loops, and connected pieces. Inputs must pass TriMesh::check.
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh {

// Undirected edge, smaller index first.
struct EdgeKey {
  uint32_t lo = 0;
  uint32_t hi = 0;
  static EdgeKey of(uint32_t a, uint32_t b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }
  bool operator==(const EdgeKey&) const = default;
};

// Hash seeded once per process, so nothing can come to rely on the map's
// iteration order.
struct EdgeKeyHash {
  size_t operator()(const EdgeKey& k) const noexcept;
};

// Directed edge (from, to).
using HalfEdge = std::pair<uint32_t, uint32_t>;

// (a, b), (b, c), (c, a): along the face's winding.
inline std::array<HalfEdge, 3> half_edges(const Face& f) {
  return {HalfEdge{f[0], f[1]}, HalfEdge{f[1], f[2]}, HalfEdge{f[2], f[0]}};
}

using EdgeFaceMap = std::unordered_map<EdgeKey, std::vector<uint32_t>, EdgeKeyHash>;

struct EdgeAdjacency {
  // Half-edges whose undirected edge has exactly one face entry, sorted by
  // (from, to).
  std::vector<HalfEdge> boundary;
  // Faces of every undirected edge in ascending order; a face using one
  // edge twice is listed twice. Its size is the number of distinct edges.
  EdgeFaceMap edge_faces;

  static EdgeAdjacency build(const TriMesh& mesh);

  // Empty when the edge is unknown (or a == b).
  std::span<const uint32_t> faces_of(uint32_t a, uint32_t b) const;
  // Entries in the map's own (arbitrary) order.
  const EdgeFaceMap& iter() const { return edge_faces; }
  uint64_t non_manifold_edge_count() const;
  // Loops follow the boundary half-edges; the start vertex is not repeated.
  std::vector<std::vector<uint32_t>> boundary_loops() const;
};

// Faces joined through shared vertices; each component lists its faces in
// ascending order. Largest first, ties by first face.
std::vector<std::vector<uint32_t>> connected_components(const TriMesh& mesh);

}  // namespace qv_mesh
