/*
 * Joins the commands and the settings commands of the diagnostics library into one list and runs
 * one by its id, giving nullopt for an id that neither part claims, so that a caller can tell it
 * from a command that ran and failed.
 */
#include "qv_cli/app_diagnostics.hpp"

#include "qv_diagnostics/commands/commands.hpp"
#include "qv_diagnostics/settings/settings.hpp"

namespace qv_cli::app {

std::vector<qv_module_api::CommandSpec> diagnostics_specs() {
  auto out = qv_diagnostics::commands::specs();
  for (const auto& s : qv_diagnostics::settings::specs()) out.push_back(s);
  return out;
}

std::optional<qv_mcp::HostResult<qv_json::Value>> run_diagnostics(std::string_view id, const qv_json::Value& params) {
  std::expected<qv_json::Value, std::string> r;
  if (qv_diagnostics::commands::is_diagnostics_command(id))
    r = qv_diagnostics::commands::Headless::standard().run(id, params);
  else if (qv_diagnostics::settings::is_settings_command(id))
    r = qv_diagnostics::settings::run_headless(qv_diagnostics::settings::Paths::standard().settings(), id, params);
  else
    return std::nullopt;
  // The id leads the message, as in "id: reason".
  if (!r) return std::unexpected(qv_mcp::HostError{std::string(id) + ": " + r.error()});
  return std::move(*r);
}

}  // namespace qv_cli::app
