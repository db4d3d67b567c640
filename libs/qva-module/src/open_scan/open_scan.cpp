/*
 * Recovers the open scan from a mesh that was closed by adding a base. A stored record per blob
 * tells how the closed mesh relates to its open part, and a blob without a record counts as open
 * already and passes through unchanged. The point and label helpers rely on the open scan's
 * vertices coming first in the closed mesh, so cutting a list to a prefix is enough.
 */
#include "qva_module/open_scan/open_scan.hpp"

#include <algorithm>
#include <memory>

#include "qva_algo/scan_base/scan_base.hpp"

namespace qva_module::open_scan {

CommandResult<MeshPtr> open_scan(const qv_case::CaseState& state, const AlignersState& s, const BlobRef& mesh) {
  auto m = state.blobs.require(mesh);
  if (!m) return std::unexpected(CommandError::from(std::move(m.error())));
  return open_part(s, mesh, *m);
}

CommandResult<MeshPtr> open_part(const AlignersState& s, const BlobRef& ref, const MeshPtr& mesh) {
  const auto record = qva_model::scan_base(s.scan_bases, ref);
  if (!record) return mesh;
  // This fails when the mesh does not match its record; the error then names the blob instead of
  // handing on a wrong part.
  auto open = qva_algo::scan_base::open_part(*mesh, *record);
  if (!open)
    return std::unexpected(
        CommandError::failed("the scan " + ref.to_hex() + " does not hold the scan it was closed from"));
  return std::make_shared<const qv_mesh::TriMesh>(std::move(*open));
}

std::span<const qv_mesh::Vec3f> open_points(const AlignersState& s, const BlobRef& ref,
                                            std::span<const qv_mesh::Vec3f> points) {
  const auto record = qva_model::scan_base(s.scan_bases, ref);
  if (!record) return points;
  // With a record of 100 vertices, 120 points are cut to the first 100, while 80 points stay 80.
  // The clamp matters because first() with a larger count is undefined. The result is a view, so
  // the caller's points must outlive it.
  return points.first(std::min<size_t>(points.size(), record->vertices));
}

std::span<const uint16_t> open_labels(std::span<const uint16_t> labels, const qv_mesh::TriMesh& open) {
  return labels.first(std::min(labels.size(), open.vertices.size()));
}

}  // namespace qva_module::open_scan
