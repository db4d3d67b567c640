#pragma once
// Connectivity of a triangle mesh: shared edges, the open boundary, its
// loops, and connected components. Inputs must pass TriMesh::check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// Directed edge (from, to).
using HalfEdge = std::pair<uint32_t, uint32_t>;

// (a, b), (b, c), (c, a): along the face's winding.
inline std::array<HalfEdge, 3> half_edges(const Face& f) {
  return {HalfEdge{f[0], f[1]}, HalfEdge{f[1], f[2]}, HalfEdge{f[2], f[0]}};
}

// Map from undirected edge to its face list. Built by bucketing the
// half-edges by their smaller vertex (a counting sort, which keeps the
// vertex locality of scanned meshes that a hash table would destroy); face
// lists share one array. Callers must not rely on the iteration order.
class EdgeFaceMap {
 public:
  using Entry = std::pair<EdgeKey, std::span<const uint32_t>>;

  class iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const EdgeFaceMap* m, size_t i) : m_(m), i_(i) {}
    Entry operator*() const { return {m_->keys_[i_], m_->faces_at(i_)}; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++i_;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const EdgeFaceMap* m_ = nullptr;
    size_t i_ = 0;
  };

  // Number of distinct edges.
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, keys_.size()}; }
  // Empty when the edge is not in the map.
  std::span<const uint32_t> find(EdgeKey key) const;

 private:
  friend struct EdgeAdjacency;
  std::span<const uint32_t> faces_at(size_t edge) const {
    return {faces_.data() + offsets_[edge], size_t(offsets_[edge + 1] - offsets_[edge])};
  }

  std::vector<EdgeKey> keys_;
  std::vector<uint64_t> offsets_;  // into faces_, keys_.size() + 1 entries
  std::vector<uint32_t> faces_;
  // Edges are numbered in (lo, hi) order; first_edge_[v] is the first edge
  // whose smaller vertex is v (one entry per vertex, plus one).
  std::vector<uint64_t> first_edge_;
};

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
