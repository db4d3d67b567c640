#pragma once
// STL files: ASCII and binary read (welded into an indexed mesh), binary written.
#include <cstdint>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"

namespace qv_mesh::io::stl {

// Reads ASCII or binary STL and welds the soup with the relative tolerance
// (see weld::weld_soup). Errors are MeshError::Format with format "STL".
MeshResult<TriMesh> read(std::span<const uint8_t> bytes, float weld_tolerance);

// The binary parser alone: three corners per triangle, in file order.
MeshResult<std::vector<Vec3f>> read_binary(std::span<const uint8_t> bytes);

// Binary STL: 80-byte header, count, one 50-byte facet per face with the face
// normal. Expects a mesh that passed TriMesh::check.
MeshResult<void> write_binary(ByteSink& sink, const TriMesh& mesh);

}  // namespace qv_mesh::io::stl
