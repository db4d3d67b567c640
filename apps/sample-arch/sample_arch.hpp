#pragma once
// The sample arches that the repository ships as samples/arch-upper.stl and
// samples/arch-lower.stl: the demonstration arch (default severity and seed)
// of each arch as a bare scan mesh, in millimetres.
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"

namespace sample_arch {

qv_mesh::TriMesh make(qva_algo::anatomy::Arch arch = qva_algo::anatomy::Arch::Upper);

}  // namespace sample_arch
