#pragma once
// Moving one tooth by hand in the final position or at one aligner stage:
// clinical components on the tooth's axes about its centre of resistance
// and/or a pose delta, with the contacts to its neighbours before and after.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/pose.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_model/state.hpp"

namespace qva_module::manual::adjust {

using qv_case::Fdi;
using qv_case::Pose;
using qv_command::CommandResult;
using qv_module_api::RunOutput;

struct PoseDelta {
  std::array<double, 3> t{0.0, 0.0, 0.0};
  std::array<double, 4> q{0.0, 0.0, 0.0, 1.0};
  // Finite, |q| >= 1e-9; q normalised. Invalid "delta is not a valid pose".
  CommandResult<Pose> pose() const;
  bool operator==(const PoseDelta&) const = default;
};
inline auto json_record(qv_json::Tag<PoseDelta>) {
  using namespace qv_json;
  return record<PoseDelta>("PoseDelta", field_or("t", &PoseDelta::t, std::array<double, 3>{0.0, 0.0, 0.0}),
                           field_or("q", &PoseDelta::q, std::array<double, 4>{0.0, 0.0, 0.0, 1.0}));
}

struct AdjustParams {
  uint8_t fdi = 0;
  std::optional<uint32_t> stage;
  double mesial_mm = 0.0;
  double buccal_mm = 0.0;
  double extrusion_mm = 0.0;
  double torque_deg = 0.0;
  double tip_deg = 0.0;
  double rotation_deg = 0.0;
  std::optional<PoseDelta> delta;
  bool absolute = false;
  bool exact = false;
  bool reset = false;
  std::optional<bool> lock;
  bool refuse_on_collision = false;
  // The pose whose staging vector is the six values (exact mode).
  CommandResult<Pose> exact_pose(int8_t md_sign) const;
  std::array<double, 6> values() const {
    return {mesial_mm, buccal_mm, extrusion_mm, torque_deg, tip_deg, rotation_deg};
  }
  bool operator==(const AdjustParams&) const = default;
};
inline auto json_record(qv_json::Tag<AdjustParams>) {
  using namespace qv_json;
  using S = AdjustParams;
  return record<S>("AdjustParams", field_or("fdi", &S::fdi, uint8_t{0}), optional_field("stage", &S::stage),
                   field_or("mesial_mm", &S::mesial_mm, 0.0), field_or("buccal_mm", &S::buccal_mm, 0.0),
                   field_or("extrusion_mm", &S::extrusion_mm, 0.0), field_or("torque_deg", &S::torque_deg, 0.0),
                   field_or("tip_deg", &S::tip_deg, 0.0), field_or("rotation_deg", &S::rotation_deg, 0.0),
                   optional_field("delta", &S::delta), field_or("absolute", &S::absolute, false),
                   field_or("exact", &S::exact, false), field_or("reset", &S::reset, false),
                   optional_field("lock", &S::lock), field_or("refuse_on_collision", &S::refuse_on_collision, false));
}

struct Contact {
  Fdi with;
  double penetration_mm = 0.0;
  double tolerance_mm = 0.0;
  bool collides() const { return penetration_mm > tolerance_mm; }
  qv_json::Value json() const;
};

// The readout of a pose in the six clinical components (mesial, buccal,
// extrusion in mm; torque, tip, rotation in degrees): the staging vector
// with the mesial and the tip and rotation signs of the tooth's side and
// torque positive buccally. Exact mode reads its values the same way.
std::array<double, 6> clinical_of(const Pose& p, int8_t md_sign);

qv_json::Value adjust_schema();
qv_json::Value pose_delta_schema();

CommandResult<RunOutput> run_adjust(const qv_case::CaseState& state, const AdjustParams& p, const qv_jobs::JobCtx& ctx);

// The tooth at `pose` against its neighbours along the arch (teeth with a
// frame), at the stage or in the final position.
CommandResult<std::vector<Contact>> contacts(const qv_case::CaseState& state, const qva_model::AlignersState& s,
                                             std::optional<uint32_t> stage, Fdi tooth, const Pose& pose);
// Reduction planned between two teeth: the setup's, or that of the stages
// up to `stage`.
double ipr_between(const qva_model::AlignersState& s, std::optional<uint32_t> stage, Fdi a, Fdi b);
qv_json::Value contacts_json(const CommandResult<std::vector<Contact>>& c);
qv_json::Value pose_json(const Pose& p, int8_t md_sign);

}  // namespace qva_module::manual::adjust
