#pragma once
// The three face rules of the shell algorithms: corners of a face, a face
// rewritten through an index table, and a face renumbered into a compact
// sub-mesh (vertices in order of first use).
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"

namespace qva_algo::shell {

using qv_mesh::Face;
using qv_mesh::Vec3f;

template <class P>
std::array<P, 3> face_corners(const Face& f, std::span<const P> points) {
  return {points[f[0]], points[f[1]], points[f[2]]};
}

inline Face remap_face(const Face& f, std::span<const uint32_t> table) { return {table[f[0]], table[f[1]], table[f[2]]}; }

// Dense table: one entry per source vertex, all bits set while unseen.
struct DenseCompaction {
  explicit DenseCompaction(size_t source_vertices) : map(source_vertices, UINT32_MAX) {}
  std::vector<uint32_t> map;
  std::vector<Vec3f> out;
  const qv_case::Mat4* transform = nullptr;  // positions moved when set
};

// Hash map of the vertices seen so far: memory grows with the selection only.
struct HashCompaction {
  std::unordered_map<uint32_t, uint32_t> map;
  std::vector<Vec3f> out;
};

inline Vec3f map_point_f(const qv_case::Mat4& m, const Vec3f& p) {
  const double x = p[0], y = p[1], z = p[2];
  Vec3f r{};
  for (int k = 0; k < 3; ++k) r[k] = static_cast<float>(((x * m[k] + y * m[4 + k]) + z * m[8 + k]) + m[12 + k]);
  return r;
}

inline Face compact_face(const Face& f, std::span<const Vec3f> src, DenseCompaction& st) {
  Face r{};
  for (int k = 0; k < 3; ++k) {
    uint32_t& slot = st.map[f[k]];
    if (slot == UINT32_MAX) {
      slot = static_cast<uint32_t>(st.out.size());
      st.out.push_back(st.transform ? map_point_f(*st.transform, src[f[k]]) : src[f[k]]);
    }
    r[k] = slot;
  }
  return r;
}

inline Face compact_face(const Face& f, std::span<const Vec3f> src, HashCompaction& st) {
  Face r{};
  for (int k = 0; k < 3; ++k) {
    auto [it, fresh] = st.map.try_emplace(f[k], static_cast<uint32_t>(st.out.size()));
    if (fresh) st.out.push_back(src[f[k]]);
    r[k] = it->second;
  }
  return r;
}

}  // namespace qva_algo::shell
