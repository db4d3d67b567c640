#pragma once
// Surface extraction: a level set of a block store as a closed triangle mesh.
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "qv_geom/sdf/store.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::sdf::mesher {

using qv_mesh::Face;
using qv_mesh::Vec3f;

// 9 x 9 x 9 samples minus the level, position x + 9 y + 81 z.
using Cube = std::array<float, 729>;

// The sample cube of a block, or nothing when all samples lie on one side.
std::optional<Cube> gather(const Store& store, float band, float level, const IVec3& block);

std::pair<std::vector<Vec3f>, std::vector<Face>> extract(const Store& store, float band,
                                                         const Vec3f& origin, float voxel_size,
                                                         float level);

// The same mesh with the block whose cells made each triangle: `blocks` in
// ascending key order, the triangles of blocks[n] at [first[n], first[n + 1]),
// each within its cell, so within [8 b, 8 b + 8] voxels of its block b.
struct Extraction {
  std::vector<Vec3f> vertices;
  std::vector<Face> triangles;
  std::vector<IVec3> blocks;
  std::vector<size_t> first;
};
Extraction extract_by_block(const Store& store, float band, const Vec3f& origin, float voxel_size,
                            float level);

}  // namespace qv_geom::sdf::mesher
