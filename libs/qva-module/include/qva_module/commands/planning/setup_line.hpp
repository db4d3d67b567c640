#pragma once
// The arch line drawn by the clinician: kept per arch with the case and
// followed by every later final position of that arch.
#include <array>
#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::setup_line {

using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;

struct LineParams {
  std::optional<Arch> arch;
  std::vector<std::array<double, 3>> points;
  bool recompute = true;
  bool operator==(const LineParams&) const = default;
};

inline auto json_record(qv_json::Tag<LineParams>) {
  using namespace qv_json;
  using S = LineParams;
  return record<S>("LineParams", field_or_empty("arch", &S::arch), field_or_empty("points", &S::points),
                   field_or("recompute", &S::recompute, true));
}

std::vector<CommandSpec> specs();
qv_json::Value params_schema();
// The given arch, else the only arch with tooth colours.
CommandResult<Arch> line_arch(const qva_model::AlignersState& s, std::optional<Arch> given);
CommandResult<RunOutput> run_line(const qv_case::CaseState& state, const qv_json::Value& params,
                                  const qv_jobs::JobCtx& ctx);

}  // namespace qva_module::commands::setup_line
