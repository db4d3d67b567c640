#pragma once
// Vector helpers of the hole filler beyond the mesh library's own.
#include <cmath>

#include "qv_mesh/mesh.hpp"

namespace qv_geom::holefill::detail {

inline float length(const qv_mesh::Vec3f& v) { return std::sqrt(qv_mesh::dot(v, v)); }

}  // namespace qv_geom::holefill::detail
