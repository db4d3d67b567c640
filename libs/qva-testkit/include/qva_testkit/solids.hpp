#pragma once
// Closed axis-aligned boxes for tests: corners in bit order (x by bit 0,
// y by bit 1, z by bit 2), twelve faces wound outward.
#include <array>
#include <cstdint>
#include <utility>

#include "qv_mesh/mesh.hpp"

namespace qva_testkit {

using Corner = std::array<double, 3>;

// Appends the box between lo and hi to m; `inward` turns every face.
inline void add_box(qv_mesh::TriMesh& m, const Corner& lo, const Corner& hi, bool inward = false) {
  const auto b = static_cast<uint32_t>(m.vertices.size());
  for (int k = 0; k < 8; ++k)
    m.vertices.push_back({float(k & 1 ? hi[0] : lo[0]), float(k & 2 ? hi[1] : lo[1]), float(k & 4 ? hi[2] : lo[2])});
  constexpr qv_mesh::Face kFaces[12] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (qv_mesh::Face f : kFaces) {
    if (inward) std::swap(f[1], f[2]);
    m.faces.push_back({f[0] + b, f[1] + b, f[2] + b});
  }
}

inline qv_mesh::TriMesh box(const Corner& lo, const Corner& hi) {
  qv_mesh::TriMesh m;
  add_box(m, lo, hi);
  return m;
}

}  // namespace qva_testkit
