#pragma once
// Shared by the PLY mesh and point cloud writers (not installed).
#include <cstdint>
#include <string>

namespace qv_mesh::io::ply {

// Header lines from "ply" through the vertex positions and, when asked, the
// normals; the caller adds colour, face and end lines.
std::string vertex_header_lines(uint64_t count, bool normals);

}  // namespace qv_mesh::io::ply
