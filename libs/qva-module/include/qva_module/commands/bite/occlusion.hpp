#pragma once
// The occlusion group of the aligner module: the virtual bite and the
// contact map, with the operations every bite command stands on (the
// one-arch rule, the arch model of one arch, and the rigid move of a whole
// arch with everything derived from it).
#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/occlusion/occlusion.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::occlusion {

using qv_case::BlobRef;
using qv_case::CaseState;
using qv_case::Mat4;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;
using qva_algo::occlusion::ArchModel;
using qva_model::AlignersState;

// The virtual bite, then the contact map.
std::vector<CommandSpec> specs();

// A copy of the case's aligner state (the default without one); Invalid
// "aligners-err-no-data" when the stored data is of another type.
CommandResult<AlignersState> aligners_data(const CaseState& state);
// With exactly one of the upper and lower scans: the unchanged case and
// {applies: false, reason: "one_arch", arch, message}; otherwise nothing.
std::optional<RunOutput> one_arch(const CaseState& state);
// The occlusion model of the arch from its scan and tooth colours.
CommandResult<ArchModel> arch_model(const CaseState& state, const AlignersState& s, Arch arch);

// A copy moved rigidly: positions in f64, normals turned and made unit
// (a zero or non-finite normal becomes zero); everything else kept.
qv_mesh::TriMesh moved_mesh(const qv_mesh::TriMesh& mesh, const Mat4& move);
// Moves the i-th scan of the role by the i-th move, in place; returns the
// blobs the moved scans had.
std::vector<BlobRef> move_scans(CaseState& next, AlignersState& s, ScanRole role, const std::vector<Mat4>& moves);
// The case with the arch and everything that belongs to it moved, the bite
// scans moved by `bite_moves`, `s` stored and the replaced blobs that
// nothing references dropped. Never fails: missing blobs are skipped.
CaseState move_arch(const CaseState& state, AlignersState s, Arch arch, const Mat4& move,
                    const std::vector<Mat4>& bite_moves);
// {translation_mm: [x, y, z], rotation_deg}; non-finite numbers as null.
qv_json::Value move_json(const Mat4& move);

CommandResult<RunOutput> run_virtual_bite(const CaseState& state, const qv_json::Value& params,
                                          const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_contact_map(const CaseState& state, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx);

struct ContactMapParams {
  bool operator==(const ContactMapParams&) const = default;
};
inline auto json_record(qv_json::Tag<ContactMapParams>) {
  return qv_json::record<ContactMapParams>("ContactMapParams");
}

}  // namespace qva_module::commands::occlusion
