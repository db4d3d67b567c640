#pragma once
// Mesh repairs: non-manifold vertex splitting and spike repair (steps of
// cleaning), and the stand-alone edits Taubin smoothing and small-component
// removal with their face-subset compaction.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_geom::repair {

using qv_mesh::TriMesh;

// Gives every fan at a vertex but the one holding its lowest face a copy of
// the vertex, appended at the end. Faces must have distinct indices and
// index the vertices. Returns the number of vertices appended.
size_t split_nonmanifold_vertices(TriMesh& mesh);

// Moves interior vertices that stand more than 1.5 mean ring radii out of
// their ring onto the ring's centroid. Returns the number moved.
size_t fix_spikes(TriMesh& mesh);

// Alternating lambda / mu passes; border vertices move along the border only.
TriMesh taubin_smooth(const TriMesh& mesh, uint32_t iterations, float lambda, float mu);
// The same, asking `cancel` before every iteration (a count from outside may
// be huge); none once it answered true.
std::optional<TriMesh> taubin_smooth(const TriMesh& mesh, uint32_t iterations, float lambda, float mu,
                                     const std::function<bool()>& cancel);

// Drops the components smaller than min_fraction of the largest one; returns
// the mesh and the number of components removed.
std::pair<TriMesh, size_t> remove_small_components(const TriMesh& mesh, float min_fraction);

// The faces whose flag is set, with only the vertices they use.
TriMesh keep_faces(const TriMesh& mesh, const std::vector<bool>& keep);

}  // namespace qv_geom::repair
