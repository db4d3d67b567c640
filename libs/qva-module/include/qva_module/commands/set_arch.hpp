#pragma once
// The arch choice (`aligners.case.set-arch`) and the base command
// (`aligners.case.make-base`), registered together.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::set_arch {

using qv_case::CaseState;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;

struct SetArchParams {
  std::optional<Arch> scan;
  std::optional<Arch> arch;
  bool flip_occlusal = false;
  bool operator==(const SetArchParams&) const = default;
};

struct MakeBaseParams {
  std::optional<Arch> arch;
  double height_mm = 3.0;
  bool operator==(const MakeBaseParams&) const = default;
};

// Object (keys that are not fields refused) or array in field order.
qv_json::Result<SetArchParams> read_set_arch_params(const qv_json::Value& v);
qv_json::Result<MakeBaseParams> read_make_base_params(const qv_json::Value& v);
qv_json::Value set_arch_params_schema();
qv_json::Value make_base_params_schema();

// Invalid "The base height must be between 0.5 and 20 mm (got …)."
CommandError height_error(double height);

CommandResult<RunOutput> run_make_base(const CaseState& state, double height_mm, std::optional<Arch> arch,
                                       const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_set_arch(const CaseState& state, const SetArchParams& p, const qv_jobs::JobCtx& ctx);

// The module data the arches hold now (the state is not changed).
std::set<std::string> held(const qva_model::AlignersState& s, const std::set<ScanRole>& arches);
// A copy of the mesh with its tooth labels in the other arch, stored as a
// new blob; the old reference goes to `candidates`.
CommandResult<qv_case::BlobRef> relabelled(CaseState& state, const qv_case::BlobRef& mesh,
                                           std::vector<qv_case::BlobRef>& candidates);

// set-arch, then make-base.
std::vector<CommandSpec> specs();

}  // namespace qva_module::commands::set_arch

namespace qva_module::commands::set_arch {
inline auto json_record(qv_json::Tag<SetArchParams>) {
  using P = SetArchParams;
  return qv_json::record<P>("SetArchParams", qv_json::field_or_empty("scan", &P::scan),
                            qv_json::field_or_empty("arch", &P::arch),
                            qv_json::field_or("flip_occlusal", &P::flip_occlusal, false));
}
inline auto json_record(qv_json::Tag<MakeBaseParams>) {
  using P = MakeBaseParams;
  return qv_json::record<P>("MakeBaseParams", qv_json::field_or_empty("arch", &P::arch),
                            qv_json::field_or("height_mm", &P::height_mm, 3.0));
}
}  // namespace qva_module::commands::set_arch
