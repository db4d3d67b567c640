#pragma once
// Printable solids of the supports: octagonal pins and the chamfered raft of
// pads joined by bars along a minimum spanning tree of the feet.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_print/part/part.hpp"

namespace qv_print::support::solid {

using Pt2f = std::array<float, 2>;

struct OutlinePair {
  Pt2f point{};
  Pt2f dir{};
};

// 24 vertices, 44 triangles.
qv_mesh::TriMesh strut_mesh(const part::Strut& strut);
qv_mesh::TriMesh raft_mesh(const std::vector<Pt2f>& feet, float thickness_mm, float pad_r_mm, float bar_r_mm);
void push_chamfered(qv_mesh::TriMesh& mesh, const std::vector<OutlinePair>& outline, float offset_mm, float height_mm);
std::vector<std::pair<uint32_t, uint32_t>> spanning_tree(const std::vector<Pt2f>& points);

}  // namespace qv_print::support::solid
