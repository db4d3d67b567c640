/*
 * Writes a mesh in the format its path implies, passing on an error for an unrecognised path and
 * refusing OBJ before anything is written.
 */
#include "qva_testkit/write.hpp"

#include "qv_mesh/io.hpp"

namespace qva_testkit {

qv_mesh::MeshResult<void> write_scan(const qv_mesh::TriMesh& mesh, const std::filesystem::path& path) {
  auto format = qv_mesh::io::MeshFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  if (*format == qv_mesh::io::MeshFormat::Obj)
    return std::unexpected(qv_mesh::MeshError::unsupported_format(path.string()));
  return qv_mesh::io::write(path, mesh, *format);
}

}  // namespace qva_testkit
