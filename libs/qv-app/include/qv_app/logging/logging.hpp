#pragma once
// The desktop program's logging: one process-wide subscriber (the default
// spdlog logger, whose logger names are the targets) that filters by
// target, writes each line to standard error (coloured unless NO_COLOR is
// set) and through a bounded queue to one file per UTC day, and hands
// warnings and errors to the diagnostics layer. And the fault handler that
// leaves crash files in the logs folder.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "qv_app/config/config.hpp"
#include "qv_diagnostics/service/service.hpp"

namespace qv_app::logging {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The variable whose directives replace the default filter.
inline constexpr std::string_view kFilterEnv = "QV_LOG";
inline constexpr size_t kQueueLines = 128'000;
inline constexpr std::string_view kFilePrefix = "quorvex.log";

// Lowest level passed per target: "info,qv_app::pacing=debug". A directive
// names a target and everything below it ("qv_app" covers
// "qv_app::pacing"); the longest match wins; a bare level is the default.
class Filter {
 public:
  // info for every target, warnings only from the GL layer.
  static Filter standard();
  // Levels: trace, debug, info, warn (or warning), error, off; none when a
  // directive does not parse.
  static std::optional<Filter> parse(std::string_view directives);
  // The variable's directives when set and valid, else the default.
  static Filter from_env(const config::Getenv& env);
  bool enabled(Level level, std::string_view target) const;
  // The lowest level any target passes.
  Level lowest() const;

 private:
  struct Directive {
    std::string target;  // empty: the default
    Level level;
  };
  std::vector<Directive> directives_;
};

// One log event as the line formatter sees it.
struct Field {
  std::string name;
  std::string value;
  bool text = false;  // written in double quotes
};
struct Event {
  std::chrono::system_clock::time_point time;
  Level level = Level::info;
  std::string_view target;
  std::string_view message;
  std::vector<Field> fields;
};

// "2026-11-28T13:16:41.123456Z  INFO target: message name=\"value\"", with
// terminal colours when `colour`.
std::string format_line(const Event& e, bool colour);
// NO_COLOR set to a non-empty value turns colour off.
bool colour_from_env(const config::Getenv& env);
// Colour on descriptor `fd` (standard error): only a terminal gets the
// escape sequences, and never with NO_COLOR; a file or pipe gets plain lines.
bool colour_for(const config::Getenv& env, int fd);
// "quorvex.log.2026-11-28": the file of the UTC day of `t`.
std::string file_name(std::chrono::system_clock::time_point t);

// The background writer of the daily files: lines wait in a queue of at
// most `capacity` lines (further lines are dropped, never waited for) and
// a thread appends them to the file of their UTC day, opening the next
// day's file with the first line after midnight.
class FileWriter {
 public:
  explicit FileWriter(fs::path dir, size_t capacity = kQueueLines);
  ~FileWriter();  // writes what is queued, then ends the thread
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Starts the writer thread ("qv-log-writer"); false when it cannot.
  bool start();
  // False when the queue is full and the line was dropped.
  bool push(std::chrono::system_clock::time_point t, std::string line);
  // Waits until every queued line is written, for at most `limit`.
  bool flush(std::chrono::milliseconds limit = std::chrono::seconds(5));
  uint64_t dropped() const;
  const fs::path& dir() const { return dir_; }

 private:
  struct Line {
    std::chrono::system_clock::time_point time;
    std::string text;
  };
  void run();
  void write(const Line& l);
  fs::path dir_;
  size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_, idle_;
  std::deque<Line> queue_;
  bool stop_ = false;
  bool busy_ = false;
  uint64_t dropped_ = 0;
  std::thread thread_;
  std::string open_name_;
  std::FILE* file_ = nullptr;
};

// Keeps the file output alive; dropping it writes the queue out.
class Guard {
 public:
  explicit Guard(std::shared_ptr<FileWriter> w) : writer_(std::move(w)) {}
  Guard(Guard&&) noexcept = default;
  Guard& operator=(Guard&&) noexcept = default;
  ~Guard();
  FileWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<FileWriter> writer_;
};

// The subscriber as one spdlog sink: the filter, the file, standard error
// and the diagnostics layer. Everything but the filter may be left out.
struct SinkOptions {
  Filter filter = Filter::standard();
  bool colour = true;
  WallClock wall = [] { return std::chrono::system_clock::now(); };
  std::function<void(std::string_view)> err_out;  // null: standard error
  std::shared_ptr<FileWriter> file;
  std::optional<qv_diagnostics::service::Diagnostics> diagnostics;
};

class Sink final : public spdlog::sinks::sink {
 public:
  explicit Sink(SinkOptions o);
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
  const Filter& filter() const { return options_.filter; }

 private:
  SinkOptions options_;
  std::shared_ptr<spdlog::sinks::sink> diag_;
  std::mutex err_mu_;
};

// Installs the process-wide subscriber: the filter from QV_LOG or the
// default, the daily file in `logs` (created first; "quorvex: cannot
// create {}: {}" on standard error when it cannot be), standard error and
// the diagnostics layer. The guard while the file output exists; none
// without it, or when a subscriber is already installed.
std::optional<Guard> init(const fs::path& logs, std::optional<qv_diagnostics::service::Diagnostics> diagnostics);
// Whether the installed subscriber passes `level` for `target`.
bool enabled(Level level, std::string_view target);

// The crash report text the diagnostics service's reader parses.
std::string crash_report(std::string_view version, std::string_view thread, std::string_view description,
                         std::string_view backtrace);
// "crash-{secs}.log" or "crash-{secs}.reported.log".
std::string crash_file_name(uint64_t secs, bool reported);

// The fault handler of the whole process. Fatal signals write the plain
// crash file with async-signal-safe calls only (its report waits for the
// next start); an uncaught exception runs the whole handler outside any
// signal context: the log line "panic: {}", the report to diagnostics, the
// crash file and its line on standard error, then the handler installed
// before.
void install_panic_hook(const fs::path& logs, std::optional<qv_diagnostics::service::Diagnostics> diagnostics);

}  // namespace qv_app::logging
