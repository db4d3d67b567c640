#pragma once
// `aligners.preparation.segmentation.check`: the plausibility of the
// separated teeth of each arch, with optional corrections of the tooth
// marks and new separations, and the sentences that word its findings.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv_module_api/command_spec.hpp"
#include "qva_algo/autoseed/renumber.hpp"
#include "qva_algo/autoseed/seed_check.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_module::commands::seed_check {

using qva_algo::anatomy::Arch;

struct CheckParams {
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  bool correct = false;
  bool third_molars = false;
  std::vector<uint8_t> missing;
  bool operator==(const CheckParams&) const = default;
};
qv_json::Result<CheckParams> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

// The weak boundaries between two teeth with spans that are not one crown.
std::vector<std::pair<uint16_t, uint16_t>> kept_apart(const qva_algo::seed_check::Report& report, Arch arch);
std::string describe_issue(const qva_algo::seed_check::Issue& issue, const qva_algo::seed_check::Report& report,
                           Arch arch);
std::string describe_action(const qva_algo::seed_check::Action& action);
std::string describe_note(const qva_algo::seed_check::NumberNote& note);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_check(const qv_case::CaseState& state,
                                                                 const qv_json::Value& params,
                                                                 const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::seed_check
