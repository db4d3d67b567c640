#pragma once
// The command host of quorvex-cli without a window: one headless session
// with the registered modules, its commands listed and described, and the
// current case rendered to PNG on the CPU rasteriser.
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mcp/host.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_mcp/session_host.hpp"
#include "qv_scene/scene.hpp"
#include "qv_session/session.hpp"

namespace qv_cli::host {

using qv_json::Value;
using qv_mcp::HostResult;

class CliHost {
 public:
  // A new session with an empty case and the modules registered; the
  // registration error's text otherwise.
  static std::expected<CliHost, std::string> make();

  // The session's commands, then the app commands.
  std::vector<qv_session::CommandInfo> list_commands() const;
  std::expected<qv_session::CommandDescription, std::string> describe_command(std::string_view id) const;
  // {"id", "name", "version"} per registered module, in registry order.
  Value module_rows() const;
  // Null or an object of render parameters layered over the session's
  // stored view parameters.
  std::expected<std::vector<uint8_t>, std::string> render_png(const Value& params) const;

  qv_session::Session& session() { return session_; }
  const qv_session::Session& session() const { return session_; }

  // Host operations.
  HostResult<Value> list() { return qv_session::to_json(list_commands()); }
  HostResult<Value> describe(std::string_view id);
  // App commands first, then the session's; a session command's progress
  // goes to the stream given to `show_progress`, when one is.
  HostResult<Value> execute(std::string_view id, Value params);
  void show_progress(std::ostream* err) { progress_ = err; }
  // Without an app command the session's own batch; otherwise step by step,
  // app commands routed as in execute, stopping at the first failure.
  HostResult<Value> batch(std::vector<qv_mcp::BatchStep> steps);
  HostResult<Value> inspect(const std::optional<std::string>& path) {
    return qv_mcp::session_host::inspect(session_, path);
  }
  HostResult<Value> open(const std::string& path) { return qv_mcp::session_host::open(session_, path); }
  HostResult<Value> save(const std::optional<std::string>& path) { return qv_mcp::session_host::save(session_, path); }
  HostResult<Value> undo() { return qv_mcp::session_host::undo(session_); }
  HostResult<Value> redo() { return qv_mcp::session_host::redo(session_); }
  HostResult<std::optional<qv_mcp::Png>> render(const Value& params);

 private:
  CliHost() = default;
  qv_session::Session session_;
  std::ostream* progress_ = nullptr;
};

static_assert(qv_mcp::Host<CliHost>);

// The commands the host runs itself (source "app"), in listing order.
std::vector<qv_module_api::CommandSpec> app_specs();

// The renderer's standard view names, in order.
Value view_names();

// True for an entry showing one of the aligner view's cached bases.
bool is_view_aligner(const qv_case::CaseState& state, const qv_scene::SceneEntry& entry);

// With model "scan": the entries that stand in for a scan are dropped (view
// aligners kept), so that the case scans of those arches show instead.
std::vector<qv_scene::SceneEntry> scan_entries(const qv_case::CaseState& state,
                                               std::vector<qv_scene::SceneEntry> entries);

}  // namespace qv_cli::host
