#pragma once
// The body of `aligners.teeth.build`: every separated tooth closed into a
// 3D tooth with its axes, the gum that follows the teeth and the case
// analysis, all as one change, by running the other commands as steps on
// a private copy of the case.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::teeth_build {

using qv_case::Fdi;
using qva_algo::anatomy::Arch;

struct TeethParams {
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  std::optional<std::vector<uint8_t>> teeth;
  bool operator==(const TeethParams&) const = default;
};
qv_json::Result<TeethParams> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

// All the teeth of an arch, or some (ascending).
struct Mode {
  bool all = true;
  std::set<Fdi> teeth;
  bool operator==(const Mode&) const = default;
};

struct Steps {
  std::vector<qv_json::Value> records;
  size_t planned = 0;
};

// Runs one registered command as the next step inside its share of the
// progress; the working state becomes the step's result; its output is returned.
qv_command::CommandResult<qv_json::Value> step(qv_case::CaseState& working, Steps& steps, std::string_view id,
                                               const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
qv_command::CommandResult<std::set<Fdi>> asked_teeth(const std::vector<uint8_t>& teeth, const std::vector<Arch>& arches);
// None without a labelled scan of the arch.
qv_command::CommandResult<std::optional<std::set<Fdi>>> labelled_teeth(const qv_case::CaseState& state,
                                                                       const qva_model::AlignersState& s, Arch arch);
std::set<Fdi> changed_teeth(const qva_model::AlignersState& s, Arch arch, const std::set<Fdi>& labelled);
struct Cleared {
  bool setup = false;
  bool stages = false;
};
Cleared clear_plan(qva_model::AlignersState& s, Arch arch, const Mode& mode);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_teeth(const qv_case::CaseState& state,
                                                                 const TeethParams& params,
                                                                 const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::teeth_build
