#pragma once
// Renumbering a tooth (two teeth swap when the new number is taken) and
// marking a tooth missing or present again.
#include <cstdint>
#include <span>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qva_module::manual::numbering {

using qv_command::CommandResult;
using qv_module_api::RunOutput;

struct RenumberParams {
  uint8_t src = 0;
  uint8_t dst = 0;
  bool operator==(const RenumberParams&) const = default;
};
inline auto json_record(qv_json::Tag<RenumberParams>) {
  using namespace qv_json;
  return record<RenumberParams>("RenumberParams", field_or("src", &RenumberParams::src, uint8_t{0}),
                                field_or("dst", &RenumberParams::dst, uint8_t{0}));
}

struct MissingParams {
  uint8_t fdi = 0;
  bool missing = true;
  bool operator==(const MissingParams&) const = default;
};
inline auto json_record(qv_json::Tag<MissingParams>) {
  using namespace qv_json;
  return record<MissingParams>("MissingParams", field_or("fdi", &MissingParams::fdi, uint8_t{0}),
                               field_or("missing", &MissingParams::missing, true));
}

qv_json::Value renumber_schema();
qv_json::Value missing_schema();

// Data keyed by tooth number that describes the physical tooth (the tooth
// speeds) follows it: it moves with the number, or swaps with it.
CommandResult<RunOutput> run_renumber(const qv_case::CaseState& state, uint8_t src, uint8_t dst,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_missing(const qv_case::CaseState& state, bool missing, uint8_t fdi,
                                     const qv_jobs::JobCtx& ctx);

bool has_label(std::span<const uint16_t> labels, uint16_t fdi);

}  // namespace qva_module::manual::numbering
