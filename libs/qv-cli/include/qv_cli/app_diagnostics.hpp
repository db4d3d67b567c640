#pragma once
// The diagnostics and settings app commands of the command-line host:
// app.diagnostics.* run on a headless diagnostics service, app.settings.*
// on the desktop program's settings file, each without a window.
#include <optional>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mcp/host.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qv_cli::app {

// app.diagnostics.* then app.settings.*, in their libraries' order.
std::vector<qv_module_api::CommandSpec> diagnostics_specs();
// The answer for one of those ids ("{id}: {error}" on failure); none for
// any other id.
std::optional<qv_mcp::HostResult<qv_json::Value>> run_diagnostics(std::string_view id, const qv_json::Value& params);

}  // namespace qv_cli::app
