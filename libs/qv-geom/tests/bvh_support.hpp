#pragma once
// What the tree query tests share.
#include <utility>

#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"

namespace bvh_test {

inline qv_geom::bvh::Bvh built(const qv_mesh::TriMesh& m) { return std::move(*qv_geom::bvh::Bvh::build(m)); }
inline qv_geom::bvh::Vec3d wide(const qv_mesh::Vec3f& v) { return {v[0], v[1], v[2]}; }

}  // namespace bvh_test
