#pragma once
// An arch scan as the analysing commands see it: without the flat base the
// module may have added under it (at import or by the base command). The
// closed mesh keeps the scan's own points and faces first, so the open
// scan is a prefix of it; a scan never closed is handed on uncopied.
#include <cstdint>
#include <span>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qva_model/state.hpp"

namespace qva_module::open_scan {

using qv_case::BlobRef;
using qv_case::MeshPtr;
using qv_command::CommandError;
using qv_command::CommandResult;
using qva_model::AlignersState;

// The open part of the scan mesh stored under `mesh`; a missing blob is the
// store's error as CommandError::Case.
CommandResult<MeshPtr> open_scan(const qv_case::CaseState& state, const AlignersState& s, const BlobRef& mesh);
// The same mesh without a base record; a new mesh of the recorded prefix
// with one; Failed when the record does not fit the mesh.
CommandResult<MeshPtr> open_part(const AlignersState& s, const BlobRef& ref, const MeshPtr& mesh);
// The leading points that belong to the scan itself; never fails.
std::span<const qv_mesh::Vec3f> open_points(const AlignersState& s, const BlobRef& ref,
                                            std::span<const qv_mesh::Vec3f> points);
// Per-vertex labels cut to the open mesh's point count.
std::span<const uint16_t> open_labels(std::span<const uint16_t> labels, const qv_mesh::TriMesh& open);

}  // namespace qva_module::open_scan
