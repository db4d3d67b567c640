#pragma once
// The desktop program's per-user files without a window: the folders, the
// settings file as a plain JSON object (only our keys change, every other
// key is written back as it was), the consent record and the sign-in
// server address, and the commands app.settings.get / app.settings.set.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qv_diagnostics::settings {

using qv_json::Value;

struct Paths {
  std::filesystem::path config;
  std::filesystem::path data;

  // $XDG_CONFIG_HOME/quorvex and $XDG_DATA_HOME/quorvex (defaults below
  // $HOME), else quorvex-data/{config,data} below the working directory.
  static Paths standard();
  std::filesystem::path settings() const { return config / "settings.json"; }
  std::filesystem::path logs() const { return data / "logs"; }
  std::filesystem::path diagnostics() const { return data / "diagnostics"; }
};

struct Consent {
  std::optional<bool> diagnostics;  // none: never asked
  std::optional<std::string> install_id;
};

// The built-in sign-in server of this build.
inline constexpr std::string_view kDefaultIssuer = "https://account.quorvex.com";

std::vector<qv_module_api::CommandSpec> specs();
bool is_settings_command(std::string_view id);
Value get_params();
Value set_params();
// The run function of the app commands: they are run by the host itself.
qv_command::CommandResult<qv_module_api::RunOutput> handled_by_host(const qv_case::CaseState&, const Value&,
                                                                    const qv_jobs::JobCtx&);

std::expected<Value, std::string> run_headless(const std::filesystem::path& file, std::string_view id,
                                               const Value& params);
std::expected<bool, std::string> change_param(const Value& params);
Value summary(const Value& settings);

// The stored object; the empty object when the file is missing or holds
// anything else (for reading only).
Value read_object(const std::filesystem::path& file);
// The stored object for a change: the empty object when the file is
// missing; an error when it exists but cannot be read as an object, so
// that a change never replaces what is there.
std::expected<Value, std::string> read_object_for_change(const std::filesystem::path& file);
std::expected<void, std::string> write_object(const std::filesystem::path& file, const Value& object);
std::expected<void, std::string> write_change(const std::filesystem::path& file, std::optional<bool> advanced);
Consent read_consent(const std::filesystem::path& file);
std::expected<void, std::string> write_consent(const std::filesystem::path& file, const Consent& consent);
std::optional<std::string> read_saved_issuer(const std::filesystem::path& file);
std::string resolve_issuer(const std::optional<std::string>& saved);

}  // namespace qv_diagnostics::settings

namespace qv_diagnostics::commands {
// Null or {}; otherwise "parameters: expected an object" or
// "unknown parameter `x`" with the first key.
std::expected<void, std::string> no_params_given(const qv_json::Value& params);
}  // namespace qv_diagnostics::commands
