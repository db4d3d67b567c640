/*
 * Describes the update check and apply commands and does the work behind them. The registered
 * handler refuses each call, since its signature has no room for an update source, a work folder
 * or a progress callback. A host calls run_check, or run_apply, which makes a check and passes it
 * to apply_now; a host that already holds a check can call apply_now directly. Failures come back
 * as UpdateError, and success is the check's JSON, which the apply path extends with its outcome.
 */
#include "qv_update/commands/commands.hpp"

#include "qv_module_api/schema.hpp"
#include "qv_update/apply/finish.hpp"
#include "qv_update/loader.hpp"

namespace qv_update::commands {

using qv_module_api::schema::Schema;

qv_command::CommandResult<qv_module_api::RunOutput> handled_by_host(const qv_case::CaseState&, const qv_json::Value&,
                                                                    const qv_jobs::JobCtx&) {
  return std::unexpected(qv_command::CommandError::invalid("app command: the CLI or the app runs it"));
}

qv_json::Value no_params() { return Schema::object().title("NoParams").additional_properties(false).root(); }

qv_json::Value apply_params() {
  return Schema::object()
      .title("ApplyParams")
      .property("restart", Schema::boolean()
                               .description("App only: once the update is ready, save the project, close and open the "
                                            "new version now (default false: it is installed when the app closes).")
                               .default_value(false))
      .additional_properties(false)
      .root();
}

std::vector<qv_module_api::CommandSpec> specs() {
  // The specs carry message keys rather than text, so the message domain is registered before they
  // are handed out.
  loader();
  return {
      {kCheck, "app-cmd-update-check", "app-cmd-update-check-doc", &no_params, &handled_by_host},
      {kApply, "app-cmd-update-apply", "app-cmd-update-apply-doc", &apply_params, &handled_by_host},
  };
}

bool is_update_command(std::string_view id) { return id == kCheck || id == kApply; }

// Null parameters, an empty object and a null `restart` all give false. An unknown name is an
// error, so a misspelt option is not silently taken for the default, and {"restart": 1} is refused
// because numbers are not converted.
std::expected<bool, std::string> restart_param(const qv_json::Value& params) {
  if (params.is_null()) return false;
  if (!params.is_object()) return std::unexpected(std::string("parameters: expected an object"));
  // Object keys come in byte order.
  for (const auto& [name, value] : params.items())
    if (name != "restart") return std::unexpected("unknown parameter `" + name + "`");
  auto it = params.find("restart");
  if (it == params.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(std::string("`restart` must be true or false"));
  return it->get<bool>();
}

namespace {
const download::Transport& transport_of(const Deps& deps) {
  // Static because the function returns a reference: a local default would be gone before the
  // caller used it.
  static const download::Transport standard;
  return deps.transport ? *deps.transport : standard;
}
install::Installation installation_of(const Deps& deps) {
  return deps.installation ? *deps.installation : install::Installation::detect();
}
}  // namespace

std::expected<qv_json::Value, UpdateError> run_check(const check::Source& source, const Deps& deps) {
  auto c = check::check(source, installation_of(deps), transport_of(deps));
  if (!c) return std::unexpected(std::move(c.error()));
  return c->to_json();
}

std::expected<qv_json::Value, UpdateError> run_apply(const check::Source& source, const std::filesystem::path& work,
                                                     const download::Progress& progress, const Deps& deps) {
  // The check is made once and handed on, so what gets installed is what this check found.
  auto c = check::check(source, installation_of(deps), transport_of(deps));
  if (!c) return std::unexpected(std::move(c.error()));
  return apply_now(*c, work, progress, deps);
}

std::expected<qv_json::Value, UpdateError> apply_now(const check::Check& c, const std::filesystem::path& work,
                                                     const download::Progress& progress, const Deps& deps) {
  qv_json::Value out = c.to_json();
  // Any other action is a normal outcome, not an error: the caller gets the check result with
  // "updated" false, and no "installed" entry.
  if (!std::holds_alternative<check::action::Install>(c.action)) {
    out["updated"] = false;
    return out;
  }
  // This path offers no way to cancel, but prepare needs a flag to read, so it gets one that stays
  // false.
  const std::atomic<bool> never(false);
  auto prepared = apply::prepare(c, work, progress, never, transport_of(deps));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Has to be read before finish, which is called on the moved object; its step cannot be relied
  // on afterwards.
  const bool installer = std::holds_alternative<apply::step::Installer>(prepared->step());
  if (auto f = std::move(*prepared).finish(false, deps.finish); !f) return std::unexpected(std::move(f.error()));
  out["updated"] = true;
  out["installed"] = installer ? "when this program ends" : "now";
  return out;
}

}  // namespace qv_update::commands
