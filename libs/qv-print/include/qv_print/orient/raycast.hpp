#pragma once
// Ray-cast index over all or some faces of one part mesh: nearest ray hit,
// blocked segment and nearest face within a radius, all in single precision.
//
// Own index rather than qv_geom's: leaves of at most four faces in face
// order, a median split with a total order (so the same faces give the same
// tree in any order, repeats kept), a subset of faces, the ray test's own
// tolerances with both sides counting, and queries that allocate nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_mesh/wide_tree.hpp"

namespace qv_print::orient::raycast {

using Vec3f = qv_mesh::Vec3f;

struct Tri {
  Vec3f a{};
  Vec3f ab{};
  Vec3f ac{};
  uint32_t face = 0;
  bool operator==(const Tri&) const = default;
};

struct Node {
  Vec3f min{};
  Vec3f max{};
  uint32_t start = 0;  // leaf: first triangle; inner: right child
  uint32_t count = 0;  // leaf: 1 to 4; inner: 0
  bool operator==(const Node&) const = default;
};

struct Hit {
  float t = 0.0f;
  uint32_t face = 0;
  bool operator==(const Hit&) const = default;
};

struct Near {
  float distance = 0.0f;
  uint32_t face = 0;
  bool operator==(const Near&) const = default;
};

struct RayTri {
  bool hit = false;
  float t = 0.0f;
};

// Moeller-Trumbore; both sides count.
RayTri ray_tri(const Vec3f& origin, const Vec3f& dir, const Tri& tri, float t_max);

// Closest point of triangle (a, a + ab, a + ac) to p.
Vec3f closest_point(const Tri& tri, const Vec3f& p);

struct BuildItem {
  Vec3f centroid{};
  Tri tri;
};

// Recursive build over a run whose first item sits at `first` of the
// triangle list; appends nodes and returns the run's node.
uint32_t build(std::span<BuildItem> items, uint32_t first, std::vector<Node>& nodes);

class Bvh {
 public:
  Bvh() = default;
  static Bvh build_all(const qv_mesh::TriMesh& mesh);
  static Bvh with_faces(const qv_mesh::TriMesh& mesh, std::span<const uint32_t> faces);
  template <class Range>
  static Bvh with_range(const qv_mesh::TriMesh& mesh, const Range& faces) {
    std::vector<uint32_t> f(std::begin(faces), std::end(faces));
    return with_faces(mesh, f);
  }

  // Nearest hit through the eight-wide form of the tree, whose widened box
  // test meets every box the binary walk meets; rays whose numbers it does
  // not take walk the binary tree.
  std::optional<Hit> cast(const Vec3f& origin, const Vec3f& dir, float t_max) const;
  bool occluded(const Vec3f& origin, const Vec3f& dir, float t_max) const;
  std::optional<Near> nearest(const Vec3f& point, float max_dist) const;

  // visitor(const Tri&, float& bound) -> bool (true ends the walk).
  template <class V>
  void walk(const Vec3f& origin, const Vec3f& dir, float t_max, V&& visitor) const;

  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<Tri>& tris() const { return tris_; }
  bool empty() const { return nodes_.empty(); }

 private:
  std::optional<Hit> cast_binary(const Vec3f& origin, const Vec3f& dir, float t_max) const;
  void collapse();

  std::vector<Node> nodes_;
  std::vector<Tri> tris_;
  std::vector<qv_mesh::wide::Node8> wide_;
  float wide_reach_ = 0.0f;
};

template <class V>
void Bvh::walk(const Vec3f& origin, const Vec3f& dir, float t_max, V&& visitor) const {
  if (nodes_.empty()) return;
  const Vec3f inv{1.0f / dir[0], 1.0f / dir[1], 1.0f / dir[2]};
  float bound = t_max;
  struct Entry {
    uint32_t node;
    float entry;
  };
  std::array<Entry, 96> stack;
  size_t top = 0;
  stack[top++] = {0, 0.0f};
  auto slab = [&](const Node& n, float& enter) {
    float lo = 0.0f, hi = bound;
    for (int k = 0; k < 3; ++k) {
      const float t1 = (n.min[k] - origin[k]) * inv[k];
      const float t2 = (n.max[k] - origin[k]) * inv[k];
      lo = std::max(lo, std::min(t1, t2));
      hi = std::min(hi, std::max(t1, t2));
    }
    enter = lo;
    return lo <= hi;
  };
  while (top > 0) {
    const Entry e = stack[--top];
    if (e.entry > bound) continue;
    const Node& n = nodes_[e.node];
    if (n.count > 0) {
      for (uint32_t i = n.start; i < n.start + n.count; ++i)
        if (visitor(tris_[i], bound)) return;
      continue;
    }
    const uint32_t left = e.node + 1, right = n.start;
    float el = 0.0f, er = 0.0f;
    const bool hl = slab(nodes_[left], el);
    const bool hr = slab(nodes_[right], er);
    if (hl && hr) {
      if (er < el) {
        stack[top++] = {left, el};
        stack[top++] = {right, er};
      } else {
        stack[top++] = {right, er};
        stack[top++] = {left, el};
      }
    } else if (hl) {
      stack[top++] = {left, el};
    } else if (hr) {
      stack[top++] = {right, er};
    }
  }
}

}  // namespace qv_print::orient::raycast
