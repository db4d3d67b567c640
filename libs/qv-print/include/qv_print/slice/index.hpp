#pragma once
// The z-index of a plate's triangles by the layers their planes cross, and
// the sweep that lays out one contiguous triangle list per layer of a batch.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_print::slice {

using MeshList = std::span<const std::reference_wrapper<const qv_mesh::TriMesh>>;

// z of layer k's plane: (2k+1)·layer_um / 2000 mm, the product taken exactly.
inline double layer_z(uint32_t k, uint32_t layer_um) {
  const unsigned __int128 p = (unsigned __int128)(2 * uint64_t(k) + 1) * layer_um;
  return double(p) / 2000.0;
}
// The smallest k in [0, n] with layer_z(k) >= v (n when none is).
uint32_t layer_lower_bound(double v, uint32_t layer_um, uint32_t n);

namespace index {

struct TriId {
  uint32_t part = 0;
  uint32_t face = 0;
  bool operator==(const TriId&) const = default;
};

struct Entry {
  TriId tri;
  uint32_t first = 0;
  uint32_t end = 0;
  bool operator==(const Entry&) const = default;
};

struct ZIndex {
  std::vector<Entry> entries;  // by (first, part, face)

  // Face corner indices must be valid.
  static ZIndex build(MeshList meshes, uint32_t layer_um, uint32_t layers);
};

class Sweep {
 public:
  explicit Sweep(std::span<const Entry> entries) : entries_(entries) {}
  // Consecutive ranges from layer 0 upwards.
  void advance(uint32_t start, uint32_t end);
  // The triangles of layer k in [base, end) of the current batch.
  std::span<const TriId> layer(uint32_t k) const;
  size_t active_count() const { return active_.size(); }

 private:
  std::vector<Entry> active_;
  std::vector<size_t> offsets_;
  std::vector<size_t> cursor_;
  std::vector<TriId> tris_;
  std::span<const Entry> entries_;
  size_t next_ = 0;
  uint32_t base_ = 0;
  uint32_t end_ = 0;
};

}  // namespace index
}  // namespace qv_print::slice
