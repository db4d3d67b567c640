#pragma once
// Block-wise field operations: Boolean combination, shells, level shifts,
// redistancing and the per-block outcomes they deliver.
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_geom/sdf/store.hpp"

namespace qv_geom::sdf::ops {

// Outcome of one block of a block-wise operation.
struct Combined {
  enum Kind { Block, Inside, Outside };
  Kind kind = Outside;
  std::vector<float> values;  // 512 values for Block, empty otherwise
};

using Outcome = std::pair<IVec3, Combined>;

// Scalar combination of two field values.
float csg_value(const CsgOp& op, float a, float b);

// Classifies 512 values after clamping each to [-band, band].
Combined classify_block(std::vector<float> values, float band);

// Store of the Block outcomes; Inside outcomes join the given tiles.
Store store_from(std::vector<Outcome> outcomes, std::vector<IVec3> tiles);

void shift_to(SdfGrid& grid, float s, float band);

// Recomputes true distances within `band` from the grid's own zero level.
// With a restriction only the stored blocks whose key it holds are sampled
// again; other stored blocks near the surface are copied.
GeomResult<void> redistance_in(SdfGrid& grid, float band, const KeySet* restriction);
// The same from the tree of the whole zero set: what the restricted pass,
// which indexes only the triangles its samples can reach, matches bit for bit.
GeomResult<void> redistance_in_whole(SdfGrid& grid, float band, const KeySet* restriction);

// The voxels a later step reads of a redistanced field only by side:
// `side_only(voxel, inside, bound)` true, for a voxel whose value is at
// least `bound` deep on its side (the band at most), lets it keep the band
// there without a closest-point query.
using SideOnly = std::function<bool(const IVec3& voxel, bool inside, float bound)>;

// Redistancing over the grid's band, and the opening by r, whose result is
// read only as `side_only` allows: wherever it is read, the values of the
// full operation. Not marked exact.
GeomResult<void> redistance_read(SdfGrid& grid, const SideOnly& side_only);
GeomResult<void> open_read(SdfGrid& grid, float r, const SideOnly& side_only);

// Every stored voxel with its coordinate and value, blocks in store order.
void for_each_voxel(const Store& store, const std::function<void(const IVec3&, float)>& visitor);

// Stored values with magnitude strictly below the band.
size_t band_voxels(const SdfGrid& grid);

}  // namespace qv_geom::sdf::ops
