#pragma once
// The numbering of the teeth in order along an arch, one tooth mark per
// step, and the clearing of the marks.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"

namespace qva_module::manual::sequence {

using qv_command::CommandResult;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;

// One step of a numbering pass: a mark on the next tooth, or no mark for it.
struct PointStep {
  std::array<double, 3> position{};
  std::optional<uint8_t> fdi;
  bool operator==(const PointStep&) const = default;
};
struct SkipStep {
  std::optional<uint8_t> fdi;
  bool operator==(const SkipStep&) const = default;
};
using Step = std::variant<PointStep, SkipStep>;

struct SequenceParams {
  std::optional<Arch> arch;
  bool third_molars = false;
  std::vector<Step> steps;
  bool snap_to_scan = false;
  bool operator==(const SequenceParams&) const = default;
};

struct ClearParams {
  std::optional<Arch> arch;
  bool keep_missing = true;
  bool operator==(const ClearParams&) const = default;
};
inline auto json_record(qv_json::Tag<ClearParams>) {
  using namespace qv_json;
  return record<ClearParams>("ClearParams", optional_field("arch", &ClearParams::arch),
                             field_or("keep_missing", &ClearParams::keep_missing, true));
}

// Null gives the defaults; unknown keys, a step without a known kind and
// surplus array elements are refused.
CommandResult<SequenceParams> read_sequence(const qv_json::Value& v);
qv_json::Value sequence_schema();
qv_json::Value clear_schema();

CommandResult<RunOutput> run_sequence(const qv_case::CaseState& state, const SequenceParams& p,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_clear(const qv_case::CaseState& state, bool keep_missing, std::optional<Arch> arch,
                                   const qv_jobs::JobCtx& ctx);

}  // namespace qva_module::manual::sequence
