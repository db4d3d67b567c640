#pragma once
// An exact field put together from blocks sampled apart: each block's 512
// values in the order found, the blocks wholly inside as tiles.
#include <utility>
#include <vector>

#include "qv_geom/sdf/grid.hpp"
#include "qv_geom/sdf/store.hpp"

namespace qva_algo::detail {

// `found` holds items with `at` (the block), `tile` and `values`.
template <class Found>
qv_geom::sdf::SdfGrid grid_of_blocks(const Found& found, float voxel, const qv_mesh::Vec3f& origin, float band) {
  std::vector<qv_geom::sdf::IVec3> blocks, tiles;
  qv_geom::sdf::Values values;
  for (const auto& b : found) {
    if (b.tile) {
      tiles.push_back(b.at);
      continue;
    }
    blocks.push_back(b.at);
    values.insert(values.end(), b.values.begin(), b.values.end());
  }
  qv_geom::sdf::SdfGrid g;
  g.voxel_size = voxel;
  g.origin = origin;
  g.band = band;
  g.exact = true;
  g.store = qv_geom::sdf::Store(std::move(blocks), std::move(values), tiles);
  return g;
}

}  // namespace qva_algo::detail
