#pragma once
// Crash files of the logs folder: "crash-{unix seconds}.log" written by the
// crash handler, renamed "crash-{}.reported.log" once their event is queued.
//
//   Quorvex {version} crashed
//   thread: {name}
//   {description, one or more lines}
//
//   backtrace:
//   {frames}
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_diagnostics/event/event.hpp"

namespace qv_diagnostics::crash {

struct Crash {
  std::string version;
  std::string thread;
  std::string message;
  std::string backtrace;

  static std::optional<Crash> parse(std::string_view text);
  // The diagnostic event; `picked_up` is true for a file of an earlier run.
  event::NewEvent event(bool picked_up) const;
};

// The event source of a panic location ("crates/qv-x/src/..." -> qv_x).
event::Source source_of(std::string_view location);
// Unreported crash files with a time of at least `since`, oldest first.
std::vector<std::filesystem::path> unreported(const std::filesystem::path& logs, uint64_t since);
// "crash-5.log" -> "crash-5.reported.log" in the same folder.
std::filesystem::path reported_name(const std::filesystem::path& path);

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that
// write "crash-{}.log" into `logs` with async-signal-safe calls only and
// then let the signal take its default course. The report itself is left
// to the next start (the service's pick_up_crashes). Call once, early.
void install_handler(const std::filesystem::path& logs);

}  // namespace qv_diagnostics::crash
