/*
 * Runs the update check and the update itself for two callers: cmd_update prints the result as
 * JSON, and execute_app returns it as a value to a host. Both take the source, work folder and
 * dependencies from Env, so they share the same underlying commands. Only cmd_update reports
 * download progress.
 */
#include "qv_cli/update.hpp"

#include <cstdio>

#include "qv_cli/commands.hpp"

namespace qv_cli::update {

namespace cmds = qv_update::commands;

Env Env::standard() { return Env{qv_update::check::Source::standard(), qv_update::work_dir(), {}}; }

// Prints once per 5% step: 3 of 40 million bytes is 7%, step 1, and the next line comes at 10%. A
// total of zero is divided as one.
void ProgressReporter::operator()(uint64_t received, uint64_t total) {
  const uint64_t percent = received * 100 / (total == 0 ? 1 : total);
  const uint64_t step = percent / 5;
  if (step_ && *step_ == step) return;
  step_ = step;
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(total) / 1e6);
  const std::string line = "download: " + std::to_string(percent) + "% of " + mb + " MB\n";
  err_.write(line.data(), static_cast<std::streamsize>(line.size()));
  err_.flush();
  // A failed progress write must not leave the stream in an error state for later messages.
  err_.clear();
}

std::expected<void, std::string> cmd_update(const UpdateArgs& a, std::ostream& out, std::ostream& err, const Env& env) {
  if (a.check) {
    auto j = cmds::run_check(env.source, env.deps);
    if (!j) return std::unexpected(j.error().text());
    return print_json(out, *j);
  }
  ProgressReporter progress(err);
  // std::ref passes this one object, so its remembered step is not split between copies.
  auto j = cmds::run_apply(env.source, env.work, std::ref(progress), env.deps);
  if (!j) return std::unexpected(j.error().text());
  return print_json(out, *j);
}

// An empty optional means the id is not an update command; failures carry the id in front.
std::optional<qv_mcp::HostResult<qv_json::Value>> execute_app(std::string_view id, const qv_json::Value& params,
                                                              const Env& env) {
  if (!cmds::is_update_command(id)) return std::nullopt;
  auto fail = [&](const std::string& text) {
    return std::unexpected(qv_mcp::HostError{std::string(id) + ": " + text});
  };
  // The check takes no parameters (anything but a non-empty object runs it); apply only `restart`, which matters to
  // the app alone: here the update is installed at once.
  if (id == cmds::kCheck) {
    if (params.is_object() && !params.empty()) return fail("takes no parameters");
    auto j = cmds::run_check(env.source, env.deps);
    if (!j) return fail(j.error().text());
    return std::move(*j);
  }
  if (auto r = cmds::restart_param(params); !r) return fail(r.error());
  auto j = cmds::run_apply(env.source, env.work, {}, env.deps);
  if (!j) return fail(j.error().text());
  return std::move(*j);
}

}  // namespace qv_cli::update
