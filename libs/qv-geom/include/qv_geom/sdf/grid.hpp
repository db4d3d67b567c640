#pragma once
// Sparse narrow-band signed distance field: negative inside, positive outside.
#include <cstddef>
#include <string>

#include "qv_geom/error.hpp"
#include "qv_geom/sdf/store.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::sdf {

using qv_mesh::Vec3f;

// Boolean operation; the smooth variants blend with `radius`.
struct CsgOp {
  enum Kind { Union, Intersect, Subtract, SmoothUnion, SmoothIntersect, SmoothSubtract };
  Kind kind = Union;
  float radius = 0.0f;  // read only by the smooth variants

  static CsgOp union_op() { return {Union, 0.0f}; }
  static CsgOp intersect_op() { return {Intersect, 0.0f}; }
  static CsgOp subtract_op() { return {Subtract, 0.0f}; }
  static CsgOp smooth_union(float r) { return {SmoothUnion, r}; }
  static CsgOp smooth_intersect(float r) { return {SmoothIntersect, r}; }
  static CsgOp smooth_subtract(float r) { return {SmoothSubtract, r}; }
  bool smooth() const { return kind >= SmoothUnion; }
  float blend_radius() const { return smooth() ? radius : 0.0f; }
};

struct SdfGrid {
  float voxel_size = 1.0f;
  Vec3f origin{0.0f, 0.0f, 0.0f};
  float band = 1.5f;
  Store store;
  bool exact = true;

  static GeomResult<SdfGrid> empty(float voxel_size, float band);
  // Narrow-band field of a closed, outward-oriented mesh.
  static GeomResult<SdfGrid> from_mesh(const qv_mesh::TriMesh& mesh, float voxel_size, float band);
  // Field of a mesh that may be open: closed by `radius` before the sign is decided.
  static GeomResult<SdfGrid> from_mesh_closed(const qv_mesh::TriMesh& mesh, float voxel_size,
                                              float band, float radius);

  // Point queries.
  float voxel(const IVec3& v) const { return store.value(v, band); }
  float sample(const Vec3f& p) const;
  Vec3f gradient(const Vec3f& p) const;
  // Central differences of the six face neighbours of a voxel of the key
  // range, read by index: at a voxel point, `gradient`'s lookups land a
  // rounding off the lattice and take farther corners in with tiny weights.
  Vec3f lattice_gradient(const IVec3& v) const;
  bool contains(const Vec3f& p) const { return sample(p) < 0.0f; }
  size_t band_voxel_count() const;

  // Editing operations; on failure the grid is left as it was.
  GeomResult<void> redistance();
  GeomResult<void> fill_interior();
  GeomResult<void> sweep_down(float floor);
  GeomResult<void> offset(float distance);
  GeomResult<void> open(float radius);
  GeomResult<void> close(float radius);
  GeomResult<void> csg(const SdfGrid& other, CsgOp op);
  // `union` is a keyword.
  GeomResult<void> union_(const SdfGrid& other) { return csg(other, CsgOp::union_op()); }
  GeomResult<void> subtract(const SdfGrid& other) { return csg(other, CsgOp::subtract_op()); }
  GeomResult<void> intersect(const SdfGrid& other) { return csg(other, CsgOp::intersect_op()); }
  GeomResult<SdfGrid> shell(float lo, float hi) const;
  GeomResult<void> shift(float distance);

  // Surface meshes, wound counter-clockwise seen from outside.
  qv_mesh::TriMesh to_mesh() const;
  GeomResult<qv_mesh::TriMesh> to_mesh_at(float level) const;

  std::string debug() const;
};

namespace build {
// The effective band max(band, 1.5 x voxel size), or the error for a voxel
// size that is not positive and finite or a band that is negative or not finite.
GeomResult<float> check_params(float voxel_size, float band);
}  // namespace build

}  // namespace qv_geom::sdf
