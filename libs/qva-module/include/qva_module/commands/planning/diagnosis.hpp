#pragma once
// The diagnosis group of the aligner module: the four measurement commands
// (one run, four names) that store the case analysis, and the command that
// corrects four of its values by hand.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/diagnosis/diagnosis.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::diagnosis {

using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;
using qva_algo::teeth::Which;
using qva_model::AlignersState;

struct EditParams {
  std::optional<Arch> arch;
  std::map<std::string, std::optional<double>> values;
  bool operator==(const EditParams&) const = default;
};
inline auto json_record(qv_json::Tag<EditParams>) {
  using namespace qv_json;
  using S = EditParams;
  return record<S>("EditParams", field_or_empty("arch", &S::arch), field_or_empty("values", &S::values));
}

std::vector<CommandSpec> specs();
qv_json::Value edit_schema();

CommandResult<RunOutput> run_diagnosis(const qv_case::CaseState& state, Which which, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_edit(const qv_case::CaseState& state, const qv_json::Value& params,
                                  const qv_jobs::JobCtx& ctx);

// A copy of the case's aligner state; the default without one, Invalid when
// the stored state is of another type.
CommandResult<AlignersState> data_of(const qv_case::CaseState& state);
CommandError failed(const qv_json::JsonError& e);

// One arch as the diagnosis sees it: its measured teeth in the arch frame
// and, for a selected arch, its crown points there.
struct ArchData {
  qva_algo::diagnosis::Measures measures;
  std::optional<qva_algo::diagnosis::Crowns> crowns;
};
// None when the arch has no tooth colours, no scan or no measured teeth.
CommandResult<std::optional<ArchData>> arch_data(const qv_case::CaseState& state, const AlignersState& s, Arch arch,
                                                 bool selected);

// Of upper and lower, the arches that have a case analysis.
std::vector<Arch> edited_arch(const AlignersState& s);
// Keys of the values written by hand, in byte order.
std::vector<std::string> by_hand_keys(const qva_model::ArchEdits& edits);

}  // namespace qva_module::commands::diagnosis
