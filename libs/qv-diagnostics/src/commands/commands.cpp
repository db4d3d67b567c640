/*
 * Describes the app.diagnostics.* commands for the command list and answers them without a window.
 * A Headless builds one diagnostics service from the settings file and keeps it for later calls; a
 * command first has its parameters checked, then asks that service and turns the outcome into JSON
 * or an error text. Consent lives in two places, the running service and the settings file, so
 * switching it off has to reach both. No command here switches it on.
 */
#include "qv_diagnostics/commands/commands.hpp"

#include "qv_diagnostics/loader.hpp"

namespace qv_diagnostics::commands {

Value no_params() { return settings::get_params(); }

// The schema mirrors enabled_param: one required boolean and no other key. It admits true, which
// off_param then refuses with its own error.
Value set_params() {
  return Value{
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"additionalProperties", false},
      {"properties",
       Value{{"enabled",
              Value{{"description",
                     "Must be false: stop sending anonymous diagnostic data, and delete the reports not sent yet and "
                     "the installation number. true is refused (error consent-only-in-app): only the user gives "
                     "consent, with the checkbox of the app (the first-start question or Settings)."},
                    {"type", "boolean"}}}}},
      {"required", Value::array({"enabled"})},
      {"title", "SetDiagnosticsParams"},
      {"type", "object"}};
}

std::vector<qv_module_api::CommandSpec> specs() {
  // Registers the text domain first, so that the app-cmd-* keys below have texts to resolve to.
  loader();
  using settings::handled_by_host;
  return {
      {"app.diagnostics.status", "app-cmd-diagnostics-status", "app-cmd-diagnostics-status-doc", no_params,
       handled_by_host},
      {"app.diagnostics.set", "app-cmd-diagnostics-set", "app-cmd-diagnostics-set-doc", set_params, handled_by_host},
      {"app.diagnostics.preview", "app-cmd-diagnostics-preview", "app-cmd-diagnostics-preview-doc", no_params,
       handled_by_host},
      {"app.diagnostics.send", "app-cmd-diagnostics-send", "app-cmd-diagnostics-send-doc", no_params, handled_by_host},
  };
}

// The ids stand here, in specs() and in Headless::run; a new command has to be added in all three.
bool is_diagnostics_command(std::string_view id) {
  return id == "app.diagnostics.status" || id == "app.diagnostics.set" || id == "app.diagnostics.preview" ||
         id == "app.diagnostics.send";
}

std::expected<bool, std::string> enabled_param(const Value& params) {
  if (!params.is_object()) return std::unexpected(std::string("parameters: expected an object with `enabled`"));
  // Foreign keys are looked for before `enabled` itself, so {"on": false} is reported as unknown
  // parameter `on` and not as a missing `enabled`.
  for (auto it = params.begin(); it != params.end(); ++it)
    if (it.key() != "enabled") return std::unexpected("unknown parameter `" + it.key() + "`");
  auto it = params.find("enabled");
  // An explicit null counts as missing.
  if (it == params.end() || it->is_null()) return std::unexpected(std::string("`enabled` is required"));
  if (!it->is_boolean()) return std::unexpected(std::string("`enabled` must be true or false"));
  return it->get<bool>();
}

// Narrows enabled_param to false: {"enabled": true} is well formed but gives kConsentOnlyInApp,
// while malformed parameters keep the error text of enabled_param.
std::expected<void, std::string> off_param(const Value& params) {
  auto on = enabled_param(params);
  if (!on) return std::unexpected(on.error());
  if (*on) return std::unexpected(std::string(kConsentOnlyInApp));
  return {};
}

// `stored` is the answer in the settings file, not the state of the service. Null in the reply
// means the user was never asked, which a plain false would hide.
Value status_json(const service::Diagnostics& d, std::optional<bool> stored) {
  const auto id = d.install_id();
  return Value{{"enabled", stored ? Value(*stored) : Value(nullptr)},
               {"endpoint", d.endpoint()},
               {"install_id", id ? Value(*id) : Value(nullptr)},
               {"pending", d.pending()}};
}

// Tells two failures apart: an outer error means the flush was refused and did not run; an error
// inside the Flush means it ran and failed, and then only the error and the number of waiting
// events are passed on.
std::expected<Value, std::string> send_result(const std::expected<service::Flush, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->error)
    return std::unexpected("the diagnostics were not sent (" + *outcome->error + "); " +
                           std::to_string(outcome->remaining) + " events wait and are sent later");
  return outcome->to_json();
}

namespace {

service::Diagnostics build(const settings::Paths& paths, std::shared_ptr<const send::Client> client) {
  const auto file = paths.settings();
  const settings::Consent consent = settings::read_consent(file);
  const std::string issuer = settings::resolve_issuer(settings::read_saved_issuer(file));
  service::Config config = service::Config::standard(paths, issuer);
  // A null client keeps the one the config already holds.
  if (client) config.client = std::move(client);
  return service::Diagnostics::make(std::move(config), consent);
}

}  // namespace

// paths_ has to be declared before service_: members are initialised in declaration order, and
// build reads the member because the parameter has been moved from.
Headless::Headless(settings::Paths paths, std::shared_ptr<const send::Client> client)
    : paths_(std::move(paths)), service_(build(paths_, std::move(client))) {}

std::expected<Value, std::string> Headless::run(std::string_view id, const Value& params) {
  const auto file = paths_.settings();
  if (id == "app.diagnostics.status") {
    if (auto ok = no_params_given(params); !ok) return std::unexpected(ok.error());
    return status_json(service_, settings::read_consent(file).diagnostics);
  }
  if (id == "app.diagnostics.set") {
    auto off = off_param(params);
    if (!off) return std::unexpected(off.error());
    // The service goes off before the file is written, so a failed write gives an error although
    // this run has already stopped. The record is saved without an install id.
    service_.set_enabled(false);
    if (auto w = settings::write_consent(file, settings::Consent{false, std::nullopt}); !w)
      return std::unexpected("cannot save the setting: " + w.error());
    return status_json(service_, false);
  }
  if (id == "app.diagnostics.preview") {
    if (auto ok = no_params_given(params); !ok) return std::unexpected(ok.error());
    return service_.preview();
  }
  if (id == "app.diagnostics.send") {
    if (auto ok = no_params_given(params); !ok) return std::unexpected(ok.error());
    return send_result(service_.flush());
  }
  return std::unexpected("unknown command " + std::string(id));
}

}  // namespace qv_diagnostics::commands
