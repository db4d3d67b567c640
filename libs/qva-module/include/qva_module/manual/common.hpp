#pragma once
// What the commands that edit a case by hand share: reading the aligner
// state, choosing the arch, checking tooth numbers and points, storing new
// tooth colours, forgetting what was built for a tooth, chaining another
// command, and writing the result back into the case.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/pose.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state.hpp"

namespace qva_module::manual::common {

using qv_case::BlobRef;
using qv_case::Fdi;
using qv_command::CommandError;
using qv_command::CommandResult;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
using Dropped = std::vector<BlobRef>;

// What forget_tooth removed.
struct Forgotten {
  bool frame = false;     // a tooth frame or tooth measures
  bool solid = false;     // a closed tooth
  bool movement = false;  // a final pose, a lock, an interproximal reduction or a stage pose
  // {"frame": b, "solid": b, "movement": b}
  qv_json::Value json() const;
  bool operator==(const Forgotten&) const = default;
};

// The tooth colours of one arch as the manual tools work on them: one label
// per vertex of the open part (the scan without the module's base), whose
// vertices are the first of the stored scan.
struct ArchLabels {
  std::vector<uint16_t> labels;
  qv_case::MeshPtr mesh;  // the open part
  qv_case::MeshPtr scan;  // the stored scan, with its base when one was added
  bool had_labels = false;
  // The open part's positions widened to f64.
  std::vector<qva_algo::Vec3> vertices() const;
};

CommandError invalid(std::string text);

// "upper" / "lower" (English, for the plain texts).
std::string_view english(Arch a);
// Upper for quadrants 1, 2, 5, 6.
Arch arch_of_tooth(uint8_t n);
qv_case::ScanRole role_of(Arch a);

// The arch's scan, its open part and its colours (all 0 without stored
// colours); a stored colour count other than the stored scan's vertex count
// is refused.
CommandResult<ArchLabels> arch_labels(const qv_case::CaseState& state, const AlignersState& s, Arch arch);
// Arch frame to case coordinates (columns x, y, n, origin) from the marks
// and the open part's points; Failed "{arch} arch: {reason}".
CommandResult<qv_case::Mat4> arch_to_case(const AlignersState& s, Arch arch, std::span<const qva_algo::Vec3> points);

// Runs the registered command with this id on the same state and job;
// Failed "the command {id} is not available" when none is registered.
CommandResult<std::pair<qv_case::CaseState, qv_json::Value>> run_command(std::string_view id,
                                                                          const qv_case::CaseState& state,
                                                                          qv_json::Value params,
                                                                          const qv_jobs::JobCtx& ctx);

// A copy of the case's aligner state, the default without one, Invalid
// when the stored data is of another kind.
CommandResult<AlignersState> data_of(const qv_case::CaseState& state);

// The arch from a given arch and tooth (checked against each other), else
// the one arch the case has a scan of. The tooth is not validated here.
CommandResult<Arch> pick_arch(const qv_case::CaseState& state, std::optional<Arch> arch, std::optional<uint8_t> fdi);

// 11-18 ... 41-48 and 51-55 ... 81-85, then `permanent`.
CommandResult<Fdi> fdi_of(uint8_t n);
// Refuses deciduous teeth.
CommandResult<Fdi> permanent(uint8_t n);
// 0 is the gum; anything else must be a tooth for fdi_of.
CommandResult<uint16_t> label_of(uint8_t n);
CommandResult<std::array<double, 3>> point(double x, double y, double z);

// Stores the colours of an arch on a copy of its stored scan (brought to
// the scan's vertex count: base vertices 0) and records the blob; a
// replaced blob goes to `dropped`.
BlobRef store_labels(qv_case::CaseState& state, AlignersState& s, Dropped& dropped, Arch arch,
                     const qv_mesh::TriMesh& scan, std::vector<uint16_t> labels);
// Puts the state under "aligners", then finish_blobs.
void finish(qv_case::CaseState& state, AlignersState s, const Dropped& dropped);
// Removes the dropped blobs nothing references any more; nothing else.
void finish_blobs(qv_case::CaseState& state, const Dropped& dropped);
// Frames, measures, the closed tooth, final pose, lock, reductions and
// stage poses of the tooth; its dirty mark. Marks, missing teeth and
// colours stay.
Forgotten forget_tooth(AlignersState& s, Dropped& dropped, Fdi tooth);
// The tooth's pose at the stage (or in the final position without one);
// the identity when there is none.
qv_case::Pose pose_in(const AlignersState& s, std::optional<uint32_t> stage, Fdi tooth);

}  // namespace qva_module::manual::common
