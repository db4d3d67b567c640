#pragma once
// The bite with the aligners worn and the bite ramps, with the stage bite
// context both stand on: each arch prepared once for occlusion (model,
// crowns, aligner end), then placed at any stage in its own arch frame in
// the form the occlusal shaping and the ramp proposal read.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/aligner_bite/occlusal/bite.hpp"
#include "qva_algo/occlusion/occlusion.hpp"
#include "qva_algo/ramps/ramps.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::ramps {

using qv_case::CaseState;
using qv_case::Fdi;
using qv_case::Mat4;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::Vec3;
using qva_algo::anatomy::Arch;
using qva_algo::aligner_bite::Label;
using qva_model::AlignersState;

// The bite with aligners, then the bite ramps.
std::vector<CommandSpec> specs();

struct ArchCase {
  qva_algo::occlusion::ArchModel model;
  Mat4 inverse{};                          // case coordinates to the arch frame
  std::map<Fdi, qv_mesh::TriMesh> crowns;  // case coordinates, teeth at rest
  qva_model::AlignerEnd end;
  Arch arch = Arch::Lower;
};

// One arch placed at a stage; everything in its arch frame.
struct Placed {
  std::vector<Vec3> crown_cells;
  std::vector<Label> cell_labels;
  std::vector<Vec3> model_points;
  std::vector<Label> model_labels;
  std::vector<Label> covered;
  std::vector<Vec3> ramp_points;
  std::vector<Label> ramp_labels;
  std::map<Label, std::vector<Vec3>> cells_by_tooth;
  std::map<Fdi, Mat4> crown_matrices;  // case coordinates at rest to the arch frame at the stage

  // The first seven lists, as the occlusal bite reads them.
  qva_algo::aligner_bite::occlusal::ArchSamples samples() const;
};

struct Pair {
  AlignersState state;
  ArchCase lower;
  ArchCase upper;
};

CommandResult<ArchCase> arch_case(const CaseState& state, const AlignersState& s, Arch arch);
// Per tooth of the arch with a frame, its move at the stage (the last pose
// up to the stage), in case coordinates.
std::map<Fdi, Mat4> stage_deltas(const AlignersState& s, Arch arch, uint32_t stage);
Placed place(const ArchCase& a, const std::map<Fdi, Mat4>& deltas, const std::vector<qva_model::Ramp>& ramps,
             bool with_ramps);
CommandResult<Pair> pair(const CaseState& state);
// The greatest stage index, 0 without stages.
uint32_t n_stages(const AlignersState& s);
// The covered test of a tooth against the end of its side.
bool covered(Fdi t, const qva_model::AlignerEnd& end);

// Built once per case state, then read-only: one context may serve several
// threads at once.
class StageBite {
 public:
  // Fails only when the aligner state cannot be read; an arch that cannot
  // be prepared is absent.
  static CommandResult<StageBite> create(const CaseState& state);

  std::optional<qva_algo::aligner_bite::occlusal::Bite> bite(uint32_t lower_stage, uint32_t upper_stage) const;
  std::vector<qva_algo::ramps::RampSolid> ramps(Arch arch, uint32_t stage) const;
  std::vector<Label> covered(Arch arch) const;

  const std::optional<ArchCase>& lower() const { return lower_; }
  const std::optional<ArchCase>& upper() const { return upper_; }
  const std::optional<Mat4>& relation() const { return relation_; }
  const qva_algo::aligner_bite::occlusal::ShapingParams& shaping() const { return shaping_; }

 private:
  const std::optional<ArchCase>& of(Arch arch) const { return arch == Arch::Upper ? upper_ : lower_; }
  std::optional<Mat4> relation_;
  AlignersState state_;
  std::optional<ArchCase> lower_;
  std::optional<ArchCase> upper_;
  qva_algo::aligner_bite::occlusal::ShapingParams shaping_;
};

// The shaping parameters of the case with these occlusal settings.
qva_algo::aligner_bite::occlusal::ShapingParams shaping_of(const AlignersState& s,
                                                           const qva_model::OcclusalSettings& occlusal);

// --- bite with aligners -------------------------------------------------------

enum class ThicknessMode : uint8_t { Auto, Manual, Same };
enum class Closing : uint8_t { Hinge, Vertical };

struct BiteParams {
  uint32_t stage = 0;
  std::optional<ThicknessMode> mode;
  std::optional<double> thickness_mm;
  std::optional<double> min_thickness_mm;
  std::optional<double> opening_target_mm;
  std::optional<Closing> closing;
  std::optional<double> hinge_posterior_mm;
  std::optional<double> hinge_height_mm;
  std::optional<bool> equilibrate;
  std::optional<uint32_t> equilibrate_teeth_per_side;
  std::optional<double> equilibrate_max_mm;
  std::optional<bool> save;

  // The stored settings with the given values, range-checked in a fixed order.
  CommandResult<qva_model::OcclusalSettings> settings(const qva_model::OcclusalSettings& stored) const;
  bool operator==(const BiteParams&) const = default;
};

// --- ramps ----------------------------------------------------------------------

enum class RampAction : uint8_t { Propose, Add, Remove, Set };

struct RampParams {
  RampAction action = RampAction::Propose;
  uint32_t stage = 0;
  std::optional<bool> enabled;
  std::optional<uint8_t> tooth;
  std::optional<std::array<double, 3>> point;
  std::optional<std::array<double, 3>> normal;
  std::optional<double> width_mm;
  std::optional<double> depth_mm;
  std::optional<double> height_mm;
  std::optional<double> overbite_min_mm;
  bool operator==(const RampParams&) const = default;
};

constexpr auto json_enum(qv_json::Tag<ThicknessMode>) {
  return qv_json::enumeration<ThicknessMode>(
      "ThicknessMode", {{ThicknessMode::Auto, "auto"}, {ThicknessMode::Manual, "manual"}, {ThicknessMode::Same, "same"}});
}
constexpr auto json_enum(qv_json::Tag<Closing>) {
  return qv_json::enumeration<Closing>("Closing", {{Closing::Hinge, "hinge"}, {Closing::Vertical, "vertical"}});
}
constexpr auto json_enum(qv_json::Tag<RampAction>) {
  return qv_json::enumeration<RampAction>("RampAction", {{RampAction::Propose, "propose"},
                                                         {RampAction::Add, "add"},
                                                         {RampAction::Remove, "remove"},
                                                         {RampAction::Set, "set"}});
}

inline auto json_record(qv_json::Tag<BiteParams>) {
  using namespace qv_json;
  using S = BiteParams;
  return record<S>("BiteParams", field_or("stage", &S::stage, uint32_t{0}), field_or_empty("mode", &S::mode),
                   field_or_empty("thickness_mm", &S::thickness_mm),
                   field_or_empty("min_thickness_mm", &S::min_thickness_mm),
                   field_or_empty("opening_target_mm", &S::opening_target_mm), field_or_empty("closing", &S::closing),
                   field_or_empty("hinge_posterior_mm", &S::hinge_posterior_mm),
                   field_or_empty("hinge_height_mm", &S::hinge_height_mm),
                   field_or_empty("equilibrate", &S::equilibrate),
                   field_or_empty("equilibrate_teeth_per_side", &S::equilibrate_teeth_per_side),
                   field_or_empty("equilibrate_max_mm", &S::equilibrate_max_mm), field_or_empty("save", &S::save));
}
inline auto json_record(qv_json::Tag<RampParams>) {
  using namespace qv_json;
  using S = RampParams;
  return record<S>("RampParams", field_or("action", &S::action, RampAction::Propose),
                   field_or("stage", &S::stage, uint32_t{0}), field_or_empty("enabled", &S::enabled),
                   field_or_empty("tooth", &S::tooth), field_or_empty("point", &S::point),
                   field_or_empty("normal", &S::normal), field_or_empty("width_mm", &S::width_mm),
                   field_or_empty("depth_mm", &S::depth_mm), field_or_empty("height_mm", &S::height_mm),
                   field_or_empty("overbite_min_mm", &S::overbite_min_mm));
}

// {tooth, kind, position, size_mm}
qv_json::Value ramp_json(const qva_model::Ramp& r);

CommandResult<RunOutput> run_bite(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_ramps(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);

}  // namespace qva_module::commands::ramps
