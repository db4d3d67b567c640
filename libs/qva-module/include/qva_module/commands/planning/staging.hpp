#pragma once
// The staging group of the aligner module: the automatic staging command,
// the staging settings and the tooth speed, with the staging inputs of an
// arch that the other planning commands share (the labelled scan, the
// mesio-distal sign of a tooth and the complexity summary of a case).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/staging/staging.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::staging {

using qv_case::Fdi;
using qv_case::Pose;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;
using qva_algo::teeth::Which;
using qva_model::AlignersState;

// --- staging inputs of an arch ------------------------------------------------

// The scan of one arch with its tooth colours; the first `open_vertices`
// labels belong to the scan as it was before a base closed it.
struct LabelledScan {
  std::vector<uint16_t> labels;
  qv_case::MeshPtr mesh;
  size_t open_vertices = 0;
};

// The stored scan and one label per vertex of it; none without tooth
// colours or without a scan of the arch.
CommandResult<std::optional<LabelledScan>> labelled_scan(const qv_case::CaseState& state, const AlignersState& s,
                                                         Arch arch);
// The same cut to the open part of the scan (the form the staging uses).
CommandResult<std::optional<LabelledScan>> open_labelled_scan(const qv_case::CaseState& state,
                                                              const AlignersState& s, Arch arch);

// The tooth geometry the setup works from: the first `labels.size()`
// vertices of the open scan in arch coordinates and the faces among them.
std::expected<qva_algo::teeth::Output, qva_algo::teeth::TeethError> setup_geometry(
    std::span<const qva_algo::Vec3> arch_points, const qv_mesh::TriMesh& open, std::span<const uint16_t> labels,
    Arch arch);

// The crowns the setup measures its final contacts on, per tooth of
// `geometry`, in arch coordinates: staged on them, a plan ends with the
// setup's own overlaps.
std::map<Fdi, std::vector<qva_algo::Vec3>> setup_crowns(std::span<const qva_algo::Vec3> arch_points,
                                                        std::span<const uint16_t> labels,
                                                        const qva_algo::teeth::Output& geometry);

// +1 when the tooth's own x axis points mesially, -1 distally: the measured
// sign when the tooth is measured, else from its rest pose and the rest
// pose of a neighbour in `sequence` (which `rest` must hold).
int8_t md_sign(const AlignersState& s, const std::vector<Fdi>& sequence, const std::map<Fdi, Pose>& rest, Fdi tooth);

// The complexity the staging pattern is chosen from.
qva_algo::staging::Complexity complexity_of(const AlignersState& s, Arch arch,
                                            const std::vector<qva_algo::staging::ToothMove>& moves);

// --- automatic staging ------------------------------------------------------------

// Overrides of the case's staging settings for one run; absent or null keeps
// the stored value.
struct Params {
  Which arch = Which::All;
  std::optional<qva_model::StagingPattern> pattern;
  std::optional<qva_model::PerioStage> perio;
  std::optional<bool> collision;
  std::optional<double> collision_tol_mm;
  std::optional<bool> overcorrection;
  std::optional<double> step_linear_mm;
  std::optional<double> step_vertical_mm;
  std::optional<double> step_rotation_deg;
  std::optional<double> step_rotation_round_deg;
  std::optional<double> step_angular_deg;
  std::optional<double> max_crown_step_mm;
  bool operator==(const Params&) const = default;
};

// The part of the caller's progress scale a run fills, and where its
// fractions go (the job's progress unless a test listens).
struct ProgressSpan {
  double from = 0.0;
  double to = 1.0;
  std::function<void(double)> sink;
};

std::vector<CommandSpec> specs();

qv_json::Value params_schema();
CommandResult<Params> read_params(const qv_json::Value& v);

CommandResult<RunOutput> run_automatic(const qv_case::CaseState& state, const Params& params,
                                       const qv_jobs::JobCtx& ctx, const ProgressSpan& span = {});

// The case's aligner state: the default without one, Invalid when the stored
// module state is of another type.
CommandResult<AlignersState> aligners_data(const qv_case::CaseState& state);
// Invalid "aligners-err-staging-settings-range" for the first number out of
// its range (1e-9 tolerance).
CommandResult<void> check_staging_settings(const qva_model::StagingSettings& s);
CommandError staging_error(const qva_algo::staging::StagingError& e);

// The stages 1..N of a plan; an IPR step takes its amount from the first
// plan of the same pair (either order), 0 without one; of several events on
// one contact only the earliest stored one takes it, so that the amounts
// of a contact add up to its plan.
std::vector<qva_model::Stage> stages_of_plan(const qva_algo::staging::Plan& plan,
                                             const std::vector<qva_algo::staging::IprPlan>& ipr);
// Puts the new stages of `arch` into the stored list; the other arch keeps
// its own poses and IPR steps. Empty stages are dropped from the end only,
// never leaving a gap in the numbering.
void merge_arch(std::vector<qva_model::Stage>& stored, Arch arch, const std::vector<qva_model::Stage>& fresh,
                const std::vector<Fdi>& sequence);

// --- settings and tooth speed ------------------------------------------------------

struct SettingsPatch {
  std::optional<qva_model::PerioStage> perio;
  std::optional<qva_model::StagingPattern> pattern;
  std::optional<double> step_linear_mm;
  std::optional<double> step_vertical_mm;
  std::optional<double> step_rotation_deg;
  std::optional<double> step_rotation_round_deg;
  std::optional<double> step_angular_deg;
  std::optional<double> max_crown_step_mm;
  std::optional<bool> collision_check;
  std::optional<double> collision_tol_mm;
  std::optional<bool> overcorrection;
  std::optional<qva_model::IntervalPolicy> interval_policy;
  std::optional<uint32_t> interval_days;
  std::optional<std::string> start_date;
  bool operator==(const SettingsPatch&) const = default;
};

struct ToothSpeedParams {
  uint8_t fdi = 0;
  std::optional<double> speed;
  bool operator==(const ToothSpeedParams&) const = default;
};

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using S = Params;
  return record<S>("Params", field_or("arch", &S::arch, Which::All), field_or_empty("pattern", &S::pattern),
                   field_or_empty("perio", &S::perio), field_or_empty("collision", &S::collision),
                   field_or_empty("collision_tol_mm", &S::collision_tol_mm),
                   field_or_empty("overcorrection", &S::overcorrection),
                   field_or_empty("step_linear_mm", &S::step_linear_mm),
                   field_or_empty("step_vertical_mm", &S::step_vertical_mm),
                   field_or_empty("step_rotation_deg", &S::step_rotation_deg),
                   field_or_empty("step_rotation_round_deg", &S::step_rotation_round_deg),
                   field_or_empty("step_angular_deg", &S::step_angular_deg),
                   field_or_empty("max_crown_step_mm", &S::max_crown_step_mm));
}
inline auto json_record(qv_json::Tag<SettingsPatch>) {
  using namespace qv_json;
  using S = SettingsPatch;
  return record<S>("SettingsPatch", field_or_empty("perio", &S::perio), field_or_empty("pattern", &S::pattern),
                   field_or_empty("step_linear_mm", &S::step_linear_mm),
                   field_or_empty("step_vertical_mm", &S::step_vertical_mm),
                   field_or_empty("step_rotation_deg", &S::step_rotation_deg),
                   field_or_empty("step_rotation_round_deg", &S::step_rotation_round_deg),
                   field_or_empty("step_angular_deg", &S::step_angular_deg),
                   field_or_empty("max_crown_step_mm", &S::max_crown_step_mm),
                   field_or_empty("collision_check", &S::collision_check),
                   field_or_empty("collision_tol_mm", &S::collision_tol_mm),
                   field_or_empty("overcorrection", &S::overcorrection),
                   field_or_empty("interval_policy", &S::interval_policy),
                   field_or_empty("interval_days", &S::interval_days), field_or_empty("start_date", &S::start_date));
}
inline auto json_record(qv_json::Tag<ToothSpeedParams>) {
  using namespace qv_json;
  using S = ToothSpeedParams;
  return record<S>("ToothSpeedParams", field("fdi", &S::fdi), field_or_empty("speed", &S::speed));
}

qv_json::Value settings_schema();
qv_json::Value tooth_speed_schema();

CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_tooth_speed(const qv_case::CaseState& state, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx);
// 5 to 21 days, else the range message.
CommandResult<uint32_t> check_interval_days(uint32_t days);

}  // namespace qva_module::commands::staging
