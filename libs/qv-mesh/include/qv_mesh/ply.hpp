#pragma once
// PLY files: ASCII and binary (either byte order) read into a mesh or point
// cloud; binary little-endian written. Vertex positions, normals, colours and
// polygon faces are understood; every other element and property is read past.
#include <cstdint>
#include <span>

#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"

namespace qv_mesh::io::ply {

// Face indices are not compared with the vertex count here (TriMesh::check
// does that). Errors are MeshError::Format with format "PLY".
MeshResult<TriMesh> read(std::span<const uint8_t> bytes);

// The vertices of `read` as a cloud: normals as read, colours without alpha.
MeshResult<PointCloud> read_cloud(std::span<const uint8_t> bytes);

// Positions, then normals and RGBA colours when present, then triangles.
// Expects a mesh that passed TriMesh::check.
MeshResult<void> write(ByteSink& sink, const TriMesh& mesh);

}  // namespace qv_mesh::io::ply
