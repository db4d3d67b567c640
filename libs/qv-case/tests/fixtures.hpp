#pragma once
// Small values shared by the case tests.
#include <cmath>

#include "qv_mesh/mesh.hpp"

namespace qv_case_test {

inline const double kNan = std::nan("");

// One triangle at height `z`.
inline qv_mesh::TriMesh tri(float z = 0) { return qv_mesh::TriMesh({{0, 0, z}, {1, 0, z}, {0, 1, z}}, {{0, 1, 2}}); }

}  // namespace qv_case_test
