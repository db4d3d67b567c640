#pragma once
// app.diagnostics.status / set / preview / send: their descriptions,
// parameter checks and answers, and `Headless`, which runs them without a
// window on a service built from the desktop program's per-user files.
// Consent is given only in the desktop program: `set` can only switch off.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_diagnostics/service/service.hpp"
#include "qv_diagnostics/settings/settings.hpp"

namespace qv_diagnostics::commands {

using qv_json::Value;

inline constexpr std::string_view kConsentOnlyInApp =
    "consent-only-in-app: diagnostic data is sent only after the user ticks the box in the app (the first-start "
    "question or Settings); the CLI, MCP and the app bridge can only turn it off (`enabled: false`)";

std::vector<qv_module_api::CommandSpec> specs();
bool is_diagnostics_command(std::string_view id);
Value no_params();
Value set_params();
std::expected<bool, std::string> enabled_param(const Value& params);
std::expected<void, std::string> off_param(const Value& params);
Value status_json(const service::Diagnostics& d, std::optional<bool> stored);
std::expected<Value, std::string> send_result(const std::expected<service::Flush, std::string>& outcome);

class Headless {
 public:
  // `client` replaces the HTTPS client of the service (tests pass one that
  // trusts their own authority).
  explicit Headless(settings::Paths paths, std::shared_ptr<const send::Client> client = nullptr);
  static Headless standard() { return Headless(settings::Paths::standard()); }

  std::expected<Value, std::string> run(std::string_view id, const Value& params);
  service::Diagnostics& service() { return service_; }

 private:
  settings::Paths paths_;
  service::Diagnostics service_;
};

}  // namespace qv_diagnostics::commands
