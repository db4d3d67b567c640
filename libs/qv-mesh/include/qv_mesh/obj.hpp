#pragma once
// Wavefront OBJ: vertices (with optional colours), polygon faces and object
// sections are read; every other statement is skipped.
#include <cstdint>
#include <span>
#include <utility>

#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"

namespace qv_mesh::io::obj {

// The mesh and the number of object sections ("o" lines split sections; the
// part before the first one counts) that hold at least one face.
// Errors are MeshError::Format with format "OBJ".
MeshResult<std::pair<TriMesh, uint64_t>> read_counted(std::span<const uint8_t> bytes);
MeshResult<TriMesh> read(std::span<const uint8_t> bytes);

// Positions, colours without alpha, triangles; numbers in shortest plain form.
// Expects a mesh that passed TriMesh::check.
MeshResult<void> write(ByteSink& sink, const TriMesh& mesh);

}  // namespace qv_mesh::io::obj
