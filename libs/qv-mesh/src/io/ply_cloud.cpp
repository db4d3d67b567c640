// Point clouds as PLY: read from the vertices of any PLY file, written as
// binary little-endian vertices without faces.
#include <fmt/format.h>

#include "detail.hpp"
#include "ply_detail.hpp"
#include "qv_mesh/io.hpp"
#include "qv_mesh/ply.hpp"

namespace qv_mesh::io {

// Parses the file as a mesh and keeps only the vertex data. Faces are read in full before they are
// dropped, so a malformed face element makes the cloud fail too.
MeshResult<PointCloud> ply::read_cloud(std::span<const uint8_t> bytes) {
  auto mesh = ply::read(bytes);
  if (!mesh) return std::unexpected(mesh.error());
  PointCloud cloud;
  cloud.points = std::move(mesh->vertices);
  cloud.normals = std::move(mesh->normals);
  if (mesh->vertex_colors) {
    std::vector<Rgb> rgb;
    rgb.reserve(mesh->vertex_colors->size());
    // A cloud stores RGB, so alpha is lost here.
    for (const Rgba& c : *mesh->vertex_colors) rgb.push_back(Rgb{c[0], c[1], c[2]});
    cloud.colors = std::move(rgb);
  }
  return cloud;
}

MeshResult<PointCloud> read_ply_bytes(std::span<const uint8_t> bytes) { return ply::read_cloud(bytes); }

// Writes the header, then one packed record per point, and commits only after all writes have
// succeeded.
MeshResult<void> write_ply(const PointCloud& cloud, const std::filesystem::path& path) {
  const uint64_t n = cloud.points.size();
  // Checked before the file exists, so a bad cloud leaves nothing behind.
  if (cloud.normals && cloud.normals->size() != n)
    return std::unexpected(MeshError::attribute_length("normals", n, cloud.normals->size()));
  if (cloud.colors && cloud.colors->size() != n)
    return std::unexpected(MeshError::attribute_length("colors", n, cloud.colors->size()));
  auto file = detail::TempFileSink::create(path);
  if (!file) return std::unexpected(file.error());
  detail::TempFileSink& sink = **file;
  const bool normals = cloud.normals.has_value(), colors = cloud.colors.has_value();
  std::string header = ply::vertex_header_lines(n, normals);
  if (colors) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  header += "end_header\n";
  std::error_code ec = sink.write(detail::bytes_of(header));
  // Room for the largest record: 12 bytes of position, 12 of normal and 3 of colour. Only the
  // first len bytes are written.
  uint8_t rec[27];
  const size_t len = 12 + (normals ? 12 : 0) + (colors ? 3 : 0);
  // The loop ends at the first failed write and leaves its code in ec for the check below.
  for (size_t i = 0; i < n && !ec; ++i) {
    uint8_t* p = rec;
    for (int k = 0; k < 3; ++k) detail::store_le<float>(p + 4 * k, cloud.points[i][k]);
    p += 12;
    if (normals) {
      for (int k = 0; k < 3; ++k) detail::store_le<float>(p + 4 * k, (*cloud.normals)[i][k]);
      p += 12;
    }
    if (colors) std::memcpy(p, (*cloud.colors)[i].data(), 3);
    ec = sink.write(std::span<const uint8_t>(rec, len));
  }
  // Has to come before commit(), so that an incomplete file is not committed.
  if (ec) return std::unexpected(MeshError::io_error(ec));
  return sink.commit();
}

}  // namespace qv_mesh::io
