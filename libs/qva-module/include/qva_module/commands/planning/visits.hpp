#pragma once
// The follow-up group of the aligner module: the control visit, which
// compares a progress scan with the plan and stores the result as a visit,
// and the re-plan, which starts a new series of aligners of one arch from a
// stored visit or a delivered stage. The operations on a visit scan that
// both use live here too. The visit scan is read from the path the caller
// gives, read-only; "today" comes from an injected clock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/import.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_algo/visits/summary.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::visits {

using qv_case::Fdi;
using qv_case::Pose;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::Vec3;
using qva_algo::anatomy::Arch;
using qva_algo::schedule::Clock;
using qva_model::AlignersState;

struct Params {
  std::string scan;
  std::optional<Arch> arch;
  std::optional<std::string> date;
  std::optional<uint32_t> stage;
  std::optional<double> linear_mm;
  std::optional<double> angular_deg;
  std::optional<double> lag_speed;
  std::optional<bool> segment;
  bool operator==(const Params&) const = default;
};

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using S = Params;
  return record<S>("Params", field_or_empty("scan", &S::scan), field_or_empty("arch", &S::arch),
                   field_or_empty("date", &S::date), field_or_empty("stage", &S::stage),
                   field_or_empty("linear_mm", &S::linear_mm), field_or_empty("angular_deg", &S::angular_deg),
                   field_or_empty("lag_speed", &S::lag_speed), field_or_empty("segment", &S::segment));
}

struct ReplanParams {
  std::optional<Arch> arch = std::nullopt;
  std::optional<uint32_t> visit = std::nullopt;
  std::optional<uint32_t> stage = std::nullopt;
  std::optional<qva_model::StagingPattern> pattern = std::nullopt;
  bool operator==(const ReplanParams&) const = default;
};

inline auto json_record(qv_json::Tag<ReplanParams>) {
  using namespace qv_json;
  using S = ReplanParams;
  return record<S>("ReplanParams", field_or_empty("arch", &S::arch), field_or_empty("visit", &S::visit),
                   field_or_empty("stage", &S::stage), field_or_empty("pattern", &S::pattern));
}

std::vector<CommandSpec> specs();
qv_json::Value params_schema();
qv_json::Value replan_schema();

CommandResult<RunOutput> run_visit(const qv_case::CaseState& state, const Params& params, const qv_jobs::JobCtx& ctx,
                                   const Clock& clock = qva_algo::schedule::system_seconds);
CommandResult<RunOutput> run_replan(const qv_case::CaseState& state, const ReplanParams& params,
                                    const qv_jobs::JobCtx& ctx);

CommandError map_err(const qva_algo::visits::VisitError& e);

// --- operations on a visit scan ------------------------------------------------

struct VisitScan {
  qv_case::MeshPtr mesh;
  std::vector<qv_case::import::ImportWarning> warnings;
};

// The file as its numbers say: the unit is detected and a suspicious size
// warned about, never rescaled.
CommandResult<VisitScan> read_visit_scan(const std::filesystem::path& path, const qv_jobs::JobCtx& ctx);
// The given arch, else the only arch whose teeth have frames.
CommandResult<Arch> pick_arch(std::optional<Arch> arch, const AlignersState& s);

// Per tooth of `rest`: crown points and normals in the tooth's own frame.
using CrownSamples = std::map<Fdi, std::pair<std::vector<Vec3>, std::vector<Vec3>>>;
// The reconstructed crown where the case has one, else the tooth's labelled
// vertices of the scan. Labels shorter than the vertices read as gum beyond
// their end; a face index beyond the vertices is refused.
CommandResult<CrownSamples> crowns(const qv_case::CaseState& state, const std::map<Fdi, qv_case::BlobRef>& crown_blobs,
                                   const std::vector<Vec3>& vertices, const std::vector<qva_algo::visits::Tri>& faces,
                                   const std::vector<uint16_t>& labels, const std::map<Fdi, Pose>& rest);
// Per-vertex labels of the registered scan from seeds on the achieved
// crowns; none when no tooth could be seeded.
CommandResult<std::optional<std::vector<uint16_t>>> segment_visit(
    Arch arch, const std::vector<Vec3>& vertices, const std::vector<qva_algo::visits::Tri>& faces,
    const AlignersState& s, const std::vector<qva_algo::visits::ToothInput>& inputs,
    const std::map<Fdi, qva_model::ToothTracking>& tracking);
qv_json::Value tooth_json(const qva_model::ToothTracking& t);

// --- re-plan -------------------------------------------------------------------

// Writes the arch's part of `fresh` (stages 1..m) into the stored list; the
// other arch keeps its poses and IPR. Stages beyond the new list hold the
// arch at its last new poses. Empty stages go from the end only, so the
// numbering never has a gap.
void merge_arch(std::vector<qva_model::Stage>& stored, Arch arch, const std::vector<qva_model::Stage>& fresh,
                const std::vector<Fdi>& teeth);

}  // namespace qva_module::commands::visits
