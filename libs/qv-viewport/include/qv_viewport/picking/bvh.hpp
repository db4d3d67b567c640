#pragma once
// The viewport's picking hierarchy: one per displayed mesh, binned
// surface-area split (median by selection where no bin boundary divides),
// large runs built in parallel on the calling thread's pool, walked eight
// children wide, each leaf's triangles tested eight or four at a time; ray query
// only. Separate from
// the geometry kernel's tree: it is built for a nearest-hit query per
// pointer move and nothing else.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "qv_base/big_array.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/wide_tree.hpp"
#include "qv_viewport/camera/camera.hpp"
#include "qv_viewport/math.hpp"

namespace qv_viewport {

struct BvhHit {
  uint32_t tri = 0;
  float t = 0;
  Vec3 bary{};
  bool operator==(const BvhHit&) const = default;
};

class Bvh {
 public:
  struct Node {
    Vec3 min{};
    Vec3 max{};
    uint32_t first = 0;  // leaf: position in `order`; inner: index of the second child
    uint32_t count = 0;  // leaf: triangle count (at least 1); 0: inner node
  };

  // Faces naming a vertex out of range get NaN corners and are left out of
  // the tree, so they can never be hit.
  static Bvh build(const qv_mesh::TriMesh& mesh);

  // The nearest hit with t_min < t < t_max; both sides of a triangle count.
  // Of faces hit at the same t the lowest-numbered is given, as a scan of
  // every face in order keeps the first.
  std::optional<BvhHit> ray_cast(Vec3 o, Vec3 d, float t_min, float t_max) const;

  // Trees of more bytes (nodes and leaf groups) than this take QNode8s
  // where the processor has FMA; tests lower it to hold both node forms
  // against each other. Read when a tree is built.
  static std::atomic<size_t>& quantize_from();
  // Whether the FMA walk reads QNode8s.
  bool quantized() const { return quant_; }

  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<uint32_t>& order() const { return order_; }
  const std::vector<std::array<Vec3, 3>>& tris() const { return tris_; }

  // Four triangles of one leaf side by side, with what every ray test
  // recomputes: corner a, edges e1 and e2 by axis and lane (NaN e1 in lanes
  // not in use, which no determinant passes). The determinant floor is
  // recomputed from the edges: fewer cache lines per leaf.
  struct alignas(16) Tri4 {
    float a[3][4], e1[3][4], e2[3][4];
    uint32_t face[4];
  };
  static_assert(sizeof(Tri4) == 160);
  // Eight triangles of a leaf in the room of two groups, where more than
  // four are left from there: rows of eight lanes, one 256-bit load each
  // instead of two halves joined. The last four or fewer take a Tri4.
  struct alignas(16) Tri8 {
    float a[3][8], e1[3][8], e2[3][8];
    uint32_t face[8];
  };
  static_assert(sizeof(Tri8) == 2 * sizeof(Tri4));

  // The FMA walk's node: the shared eight-wide node with each child's box
  // in 8-bit steps from the node's own lower corner, rounded outward (every
  // box holds its exact one with a little room, base + q * step taken
  // exactly), on two cache lines instead of four. The leaf test is exact, so
  // a looser box costs visits, never answers.
  struct alignas(64) QNode8 {
    uint8_t q[6][8];  // lower x, y, z then upper x, y, z rows, by child
    float base[3], step[3];
    uint8_t count[8];  // leaf: triangle count; 0: inner node
    uint32_t used;     // the lanes in use
    uint32_t spare[3];
    uint32_t ref[8];
  };
  static_assert(sizeof(QNode8) == 128);

 private:
  std::optional<BvhHit> ray_cast_wide(Vec3 o, Vec3 d, float t_min, float t_max) const;
  std::optional<BvhHit> ray_cast_binary(Vec3 o, Vec3 d, float t_min, float t_max) const;
  std::vector<Node> nodes_;
  std::vector<uint32_t> order_;
  std::vector<std::array<Vec3, 3>> tris_;
  qv_base::BigArray<qv_mesh::wide::Node8> wide_;
  struct alignas(64) Line {
    unsigned char bytes[64];
  };
  // Each leaf from a group of its own (Tri8s while more than four are left,
  // then a Tri4), from the first line; then, for the FMA walk, wide_ again
  // with every child named by its offset from the first line in 32-byte
  // units, node or leaf alike, so a child's address is one shift and add.
  // Its nodes are QNode8s for trees above quantize_from(), unless a leaf
  // holds more than 255 triangles or a box lies beyond the wide test's
  // reach; Node8s otherwise.
  qv_base::BigArray<Line> arena_;
  const Tri4* groups() const { return reinterpret_cast<const Tri4*>(arena_.data()); }
  uint32_t root_ = 0;  // the FMA walk's root, in those units
  bool quant_ = false;
  float reach_ = 0.0f;
  // A tree the FMA walk can take (nonempty, within the wide test's reach,
  // the processor with FMA): decided once here, not per ray.
  bool fma_walk_ = false;
};

// Möller–Trumbore, no culling: t with t_min < t < t_max and the weights of
// corners 0, 1, 2. Degenerate or edge-on triangles never hit, nor does a t
// that rounding puts off the ray's stretch through the triangle's box
// (beyond a relative 5e-6; rays gliding along a face or from far away), a
// hit the tree's walk could miss.
std::optional<BvhHit> ray_triangle(const std::array<Vec3, 3>& tri, Vec3 o, Vec3 d, float t_min, float t_max);

// A tree filled once, on first use (at most once even under racing calls).
class BvhCell {
 public:
  const Bvh& get(const qv_mesh::TriMesh& mesh) const {
    std::call_once(once_, [&] {
      bvh_ = Bvh::build(mesh);
      filled_.store(true, std::memory_order_release);
    });
    return bvh_;
  }
  bool filled() const { return filled_.load(std::memory_order_acquire); }

 private:
  mutable std::once_flag once_;
  mutable std::atomic<bool> filled_{false};
  mutable Bvh bvh_;
};

struct Pick {
  uint64_t entry = 0;
  uint32_t face = 0;
  Vec3 point{};
  Vec3 normal{};
  Vec3 bary{};
  float t = 0;
  bool operator==(const Pick&) const = default;
};

struct PickCandidate {
  uint64_t id = 0;
  const qv_mesh::TriMesh* mesh = nullptr;
  const BvhCell* bvh = nullptr;
  Mat4 model{};
};

// The nearest hit over the candidates, in their order; at equal distance
// the earlier one wins.
std::optional<Pick> pick(const Ray& ray, std::span<const PickCandidate> candidates);

}  // namespace qv_viewport
