/*
 * Wraps the tree's queries and hit fields in one-line inline functions, so distance-field code
 * that goes through them does not depend on how the tree names its members.
 */
#pragma once
// The few facts the distance-field code reads of the triangle tree.
#include <optional>

#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::sdf::detail {

using bvh::Bvh;
using bvh::ClosestHit;

inline bool tree_empty(const Bvh& t) { return t.empty(); }
// Reads the first node, so call it only once tree_empty has returned false.
inline qv_mesh::Aabb root_box(const Bvh& t) { return {t.nodes().front().min, t.nodes().front().max}; }
inline std::optional<ClosestHit> closest(const Bvh& t, const qv_mesh::Vec3f& p, float max_dist) {
  return t.closest_point(p, max_dist);
}
inline uint32_t hit_face(const ClosestHit& h) { return h.tri; }
inline const qv_mesh::Vec3f& hit_point(const ClosestHit& h) { return h.point; }
inline float hit_distance(const ClosestHit& h) { return h.distance; }
inline float hit_weight(const ClosestHit& h, int k) { return h.bary[k]; }

}  // namespace qv_geom::sdf::detail
