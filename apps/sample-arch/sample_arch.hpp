#pragma once
// The sample upper arch that the repository ships as samples/arch-upper.stl:
// the demonstration arch (upper, default severity and seed) as a scan mesh,
// in millimetres.
#include "qv_mesh/mesh.hpp"

namespace sample_arch {

qv_mesh::TriMesh make();

}  // namespace sample_arch
