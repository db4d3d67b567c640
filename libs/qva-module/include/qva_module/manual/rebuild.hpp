#pragma once
// Rebuilding one tooth by hand: its region (the current colour, a
// selection, or the crown fill from its mark) is checked, stored as its
// colour, then the arch is measured again and the tooth closed again.
#include <cstdint>
#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qva_module::manual::rebuild {

using qv_command::CommandResult;
using qv_module_api::RunOutput;

struct RebuildParams {
  uint8_t fdi = 0;
  std::optional<std::vector<uint32_t>> vertices;
  bool resegment = false;
  std::optional<double> neck_depth_mm;
  std::optional<double> apex_mm;
  std::optional<double> neck_scale;
  bool operator==(const RebuildParams&) const = default;
};
inline auto json_record(qv_json::Tag<RebuildParams>) {
  using namespace qv_json;
  using S = RebuildParams;
  return record<S>("RebuildParams", field_or("fdi", &S::fdi, uint8_t{0}), optional_field("vertices", &S::vertices),
                   field_or("resegment", &S::resegment, false), optional_field("neck_depth_mm", &S::neck_depth_mm),
                   optional_field("apex_mm", &S::apex_mm), optional_field("neck_scale", &S::neck_scale));
}

qv_json::Value rebuild_schema();
CommandResult<RunOutput> run_rebuild(const qv_case::CaseState& state, const RebuildParams& p, const qv_jobs::JobCtx& ctx);

}  // namespace qva_module::manual::rebuild
