#pragma once
// The sample upper arch that the repository ships as samples/arch-upper.stl:
// a U-shaped band of gum with fourteen rounded crowns on top, open below
// like an intra-oral scan, in millimetres.
#include "qv_mesh/mesh.hpp"

namespace sample_arch {

qv_mesh::TriMesh make();

}  // namespace sample_arch
