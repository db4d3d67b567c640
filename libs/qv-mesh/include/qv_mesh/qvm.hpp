#pragma once
// QVM1: the compact little-endian binary form of a TriMesh. Blob references
// hash these bytes, so encoding is a pure function of geometry and
// attributes (vertex colours are not stored).
#include <cstdint>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh::qvm {

enum class Attr : uint32_t { Normals = 1, VertexLabels = 2, FaceLabels = 3 };

// Fails with a "QVM1" format error when the vertex or face count does not
// fit the 32-bit header fields.
MeshResult<std::vector<uint8_t>> try_encode(const TriMesh& mesh);

// For meshes whose counts fit in 32 bits, as every mesh read or decoded
// does; aborts on larger counts rather than write a blob with wrapped counts.
std::vector<uint8_t> encode(const TriMesh& mesh);

// A checked mesh without vertex colours, or a "QVM1" format error (or the
// mesh check's error). Never allocates more than the blob can hold.
MeshResult<TriMesh> decode(std::span<const uint8_t> bytes);

}  // namespace qv_mesh::qvm
