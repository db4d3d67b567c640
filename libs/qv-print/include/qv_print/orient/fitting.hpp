#pragma once
// Fitting surface of a closed shell from its shape alone: the more enclosed
// side of each thin wall, smoothed over edge neighbours.
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_print::orient::fitting {

std::vector<bool> detect(const qv_mesh::TriMesh& mesh);
// For each face the ascending faces that share an edge with it.
std::vector<std::vector<uint32_t>> edge_neighbours(const qv_mesh::TriMesh& mesh);

}  // namespace qv_print::orient::fitting

namespace qv_print::orient {
inline std::vector<bool> fitting_faces(const qv_mesh::TriMesh& mesh) { return fitting::detect(mesh); }
}  // namespace qv_print::orient
