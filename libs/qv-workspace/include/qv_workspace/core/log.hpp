#pragma once
// The workspace's structured log events. They go to a sink the workspace
// holds, the diagnostics log by default, so tests can read what was logged.
#include <functional>
#include <optional>
#include <string>

namespace qv_workspace {

struct LogEvent {
  enum class Level { Warning, Error };
  Level level = Level::Error;
  std::string message;
  std::string code;    // "command-failed", "history-record", ...
  std::string source;  // "command", "import", "job", "project", ...
  std::optional<std::string> command;
  std::optional<std::string> module;
  bool diag = false;
};

using LogSink = std::function<void(const LogEvent&)>;

// Writes through the diagnostics log under the target "qv_workspace".
void log_to_diagnostics(const LogEvent& e);

}  // namespace qv_workspace
