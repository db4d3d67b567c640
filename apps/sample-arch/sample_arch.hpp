#pragma once
// The sample arches that the repository ships as samples/arch-upper.stl and
// samples/arch-lower.stl: the test kit's scan-like pair (seed 7, moderate
// malposition, about 48,000 faces per arch) as bare scan meshes, in
// millimetres, in the frame of a real scan with both arches in occlusion:
// one open surface per arch, crowns fused to the gum, the upper with its
// palate.
#include <cstdint>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"

namespace sample_arch {

inline constexpr uint64_t kSeed = 7;
inline constexpr uint64_t kFaces = 48'000;

qv_mesh::TriMesh make(qva_algo::anatomy::Arch arch = qva_algo::anatomy::Arch::Upper);

}  // namespace sample_arch
