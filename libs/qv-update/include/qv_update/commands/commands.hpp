#pragma once
// The commands app.update.check and app.update.apply: their descriptions for
// the command catalogue (a case session refuses to run them: the CLI and the
// app run them themselves) and the functions with which a host runs them.
#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_update/apply/prepare.hpp"
#include "qv_update/check/check.hpp"
#include "qv_update/download/download.hpp"
#include "qv_update/error.hpp"

namespace qv_update::commands {

inline constexpr std::string_view kCheck = "app.update.check";
inline constexpr std::string_view kApply = "app.update.apply";

// The two descriptions, in that order; registers the "qv-update" domain.
std::vector<qv_module_api::CommandSpec> specs();
bool is_update_command(std::string_view id);

// Fails with "app command: the CLI or the app runs it".
qv_command::CommandResult<qv_module_api::RunOutput> handled_by_host(const qv_case::CaseState& state,
                                                                    const qv_json::Value& params,
                                                                    const qv_jobs::JobCtx& ctx);
qv_json::Value no_params();
qv_json::Value apply_params();

// The `restart` flag of app.update.apply's parameters, or the message.
std::expected<bool, std::string> restart_param(const qv_json::Value& params);

// What the commands reach beyond the source; tests replace the parts.
struct Deps {
  const download::Transport* transport = nullptr;  // null: the standard transport
  const install::Installation* installation = nullptr;  // null: Installation::detect
  apply::FinishDeps finish;
};

std::expected<qv_json::Value, UpdateError> run_check(const check::Source& source, const Deps& deps = {});
std::expected<qv_json::Value, UpdateError> run_apply(const check::Source& source, const std::filesystem::path& work,
                                                     const download::Progress& progress, const Deps& deps = {});
// The check's JSON plus "updated" and, when true, "installed".
std::expected<qv_json::Value, UpdateError> apply_now(const check::Check& c, const std::filesystem::path& work,
                                                     const download::Progress& progress, const Deps& deps = {});

}  // namespace qv_update::commands
