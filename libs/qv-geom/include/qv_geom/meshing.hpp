#pragma once
// Meshing a point cloud through signed distances to the tangent planes of
// its nearest oriented points, sampled on a band of 8x8x8 blocks.
#include <cstdint>
#include <functional>

#include "qv_geom/error.hpp"
#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::meshing {

struct CloudMeshParams {
  uint32_t k;       // nearest points per sample; 0 acts as 1
  float voxel_mm;   // finite, > 0
  float band_mm;    // half-width of the band; not positive finite: 3 voxels
};

// `cancel` is asked between stages and chunks of blocks; true ends the call
// with Cancelled.
GeomResult<qv_mesh::TriMesh> mesh_from_cloud(const qv_mesh::PointCloud& cloud, const CloudMeshParams& params,
                                             const std::function<bool()>& cancel);

}  // namespace qv_geom::meshing
