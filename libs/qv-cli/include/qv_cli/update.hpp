#pragma once
// The update side of quorvex-cli: the `update` subcommand and the commands
// app.update.check and app.update.apply as the host runs them (the session
// refuses them). Both go straight to the update library.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qv_cli/cli.hpp"
#include "qv_mcp/host.hpp"
#include "qv_session/session.hpp"
#include "qv_update/check/check.hpp"
#include "qv_update/commands/commands.hpp"

namespace qv_cli::update {

// Where the updater looks and what it reaches; tests replace the parts.
struct Env {
  qv_update::check::Source source;
  std::filesystem::path work;
  qv_update::commands::Deps deps;

  // Source::standard, qv_update::work_dir, the system's transport and spawner.
  static Env standard();
};

// Prints "download: {}% of {} MB" on its first call and whenever the
// percentage reaches another multiple of five.
class ProgressReporter {
 public:
  explicit ProgressReporter(std::ostream& err) : err_(err) {}
  void operator()(uint64_t received, uint64_t total);

 private:
  std::ostream& err_;
  std::optional<uint64_t> step_;
};

// `update` and `update --check`: the JSON on `out`, progress on `err`.
std::expected<void, std::string> cmd_update(const UpdateArgs& a, std::ostream& out, std::ostream& err, const Env& env);

// Runs an update command; nothing for any other id.
std::optional<qv_mcp::HostResult<qv_json::Value>> execute_app(std::string_view id, const qv_json::Value& params,
                                                              const Env& env);

}  // namespace qv_cli::update
