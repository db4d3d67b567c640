#pragma once
// Fixtures written as scan files, for the tests that import them.
#include <filesystem>

#include "qv_mesh/mesh.hpp"

namespace qva_testkit {

// Binary STL or binary PLY after the path's extension (".stl", ".ply"),
// through the mesh file layer: the file is whole or not there.
qv_mesh::MeshResult<void> write_scan(const qv_mesh::TriMesh& mesh, const std::filesystem::path& path);

}  // namespace qva_testkit
