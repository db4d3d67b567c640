/*
 * Runs a command spec with its stored parameters on a case state, and recognises import commands
 * by the last dotted part of their id.
 */
#include "qv_module_api/command_spec.hpp"

namespace qv_module_api {

CommandResult<qv_case::CaseState> SpecCommand::apply(const qv_case::CaseState& state,
                                                     const qv_jobs::JobCtx& ctx) const {
  auto out = spec_.execute(state, params_, ctx);
  if (!out) return std::unexpected(std::move(out.error()));
  // The pair's second half, the command's report, is dropped.
  return std::move(out->first);
}

bool is_import_scans_command(std::string_view id) {
  const size_t dot = id.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
  return last == "import-scans";
}

}  // namespace qv_module_api
