#pragma once
// Conforming longest-edge bisection of marked triangles, carrying vertex
// normals and per-vertex labels (the refinement under a label).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qva_algo::stamp::refine {

using Vec3 = std::array<double, 3>;

struct Edge {
  std::array<uint32_t, 2> faces{UINT32_MAX, UINT32_MAX};
  // Triangles registered on the edge; wide enough that no mesh wraps it.
  uint32_t count = 0;
};

// Open-addressing map from edge key to Edge (linear probing, erase by
// backward shift): the refiner only finds, adds and removes edges, never
// walks the map, so its layout changes no result. Pointers into it stay
// valid until the next insertion or erase.
class EdgeMap {
 public:
  void reserve(size_t n);
  Edge* find(uint64_t key);
  const Edge* find(uint64_t key) const;
  Edge& operator[](uint64_t key);  // a default Edge when absent
  void erase(uint64_t key);
  size_t size() const { return size_; }
  // Starts the fetch of the slot a key hashes to: a table of a whole arch
  // does not fit the caches, and filling it waits on memory at every key.
  void prefetch(uint64_t key) const;

 private:
  // The empty slot's key; an edge of two vertices numbered UINT32_MAX has
  // it too and is kept aside.
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  size_t slot(uint64_t key) const;
  void rehash(size_t cap);
  std::vector<uint64_t> keys_;
  std::vector<Edge> vals_;
  size_t size_ = 0;
  std::optional<Edge> top_;
};

class Refiner {
 public:
  // Splits stop starting once this many edges have been split.
  static constexpr uint64_t kSplitBudget = 4'000'000;
  static constexpr size_t kMaxPath = 4096;

  explicit Refiner(const qv_mesh::TriMesh& mesh);

  void activate(uint32_t t);
  // Refines the marked triangles until none has an edge longer than
  // `max_edge` or a limit stops it; `keep` sees a triangle's corners.
  void refine(double max_edge, const std::function<bool(const Vec3&, const Vec3&, const Vec3&)>& keep);
  // Edge number (0: corners 0-1, 1: 1-2, 2: 2-0) and squared length.
  std::pair<int, double> longest(uint32_t t) const;
  void split(uint32_t a, uint32_t b);
  void edge_add(uint32_t a, uint32_t b, uint32_t t);
  qv_mesh::TriMesh into_mesh() &&;

  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;
  std::vector<std::array<uint32_t, 3>> triangles;
  std::vector<bool> active;
  std::vector<uint32_t> work;
  std::optional<std::vector<uint16_t>> labels;
  EdgeMap edges;
  uint64_t splits = 0;

  static uint64_t key(uint32_t a, uint32_t b) {
    return (uint64_t(std::min(a, b)) << 32) | uint64_t(std::max(a, b));
  }

 private:
  uint64_t longest_key(uint32_t t) const;
};

}  // namespace qva_algo::stamp::refine
