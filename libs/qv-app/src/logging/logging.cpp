/*
 * Turns log events into text lines and sends them to stderr, to one file per UTC day and, if
 * given, to a diagnostics sink. init builds a Sink from the environment and makes it spdlog's
 * default logger; Sink::log filters, formats and passes each line on, while FileWriter queues
 * lines for a background thread so that the logging thread does no file work. The Guard from init
 * flushes that queue when it is destroyed. install_panic_hook adds a terminate handler that writes
 * a crash report and uses the shared g_writer to flush pending lines before the process aborts.
 */
#include "qv_app/logging/logging.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qv_diagnostics/crash/crash.hpp"
#include "qv_diagnostics/layer/layer.hpp"

namespace qv_app::logging {
namespace {

using namespace std::chrono;

// ASCII case is ignored, so "WARN" and "Warning" both give warn. An unknown word gives nullopt,
// which lets Filter::parse try a bare word as a target name instead.
std::optional<Level> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (l == "trace") return Level::trace;
  if (l == "debug") return Level::debug;
  if (l == "info") return Level::info;
  if (l == "warn" || l == "warning") return Level::warn;
  if (l == "error") return Level::err;
  if (l == "off") return Level::off;
  return std::nullopt;
}

// An empty target is refused, so an item such as "=debug" makes the whole filter text invalid.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

// "qv_app" covers "qv_app" and "qv_app::pacing", not "qv_apple".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The names are padded to five characters so that the lines align. Anything above warn, critical
// included, prints as ERROR.
const char* level_text(Level l) {
  switch (l) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    default: return "ERROR";
  }
}

const char* level_colour(Level l) {
  switch (l) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

void put_quoted(std::string& out, std::string_view s) { out += qv_base::quoted(s, qv_base::QuotedNul::unicode); }

std::string stamp(system_clock::time_point t) {
  const int64_t us = duration_cast<microseconds>(t.time_since_epoch()).count();
  int64_t secs = us / 1'000'000;
  int64_t frac = us % 1'000'000;
  // Times before 1970 leave a negative remainder, so one second is borrowed: -1 microsecond
  // becomes second -1 with fraction 999999, printed as 1969-12-31T23:59:59.999999Z.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

// The installed subscriber, for `enabled` and the fault handler.
std::mutex g_mu;
std::shared_ptr<Sink> g_sink;
// Guarded by g_mu like g_sink; the Sink and the Guard hold shares of the same writer.
std::shared_ptr<FileWriter> g_writer;
// Set by the first init and not reset, so a later init leaves the installed logger in place.
std::atomic<bool> g_installed{false};

}  // namespace

// --- filter ------------------------------------------------------------------

Filter Filter::standard() {
  Filter f;
  // The entry with the empty target is the default and must stay at index 0, where parse and
  // enabled look for it.
  f.directives_ = {{"", Level::info}, {"qv_ui::gl", Level::warn}, {"qv_ui::egl", Level::warn},
                   {"qv_ui::glsl", Level::warn}};
  return f;
}

// Reads a comma-separated list such as "warn,qv_ui=debug". A bare level replaces the default, a
// bare target is opened at trace, and target=level sets that target. One bad item rejects the
// whole text, and a text of only blanks and commas gives nullopt; from_env then falls back to
// standard().
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  // Targets that no item names stay at error unless a bare level says otherwise: "qv_app=debug"
  // shows debug lines of qv_app and only errors or worse from the rest.
  f.directives_.push_back({"", Level::err});
  bool any = false;
  size_t i = 0;
  // The test includes the end, so an empty text or a trailing comma yields one empty item, which
  // is skipped. After the last item i is size + 1 and the loop ends.
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view d = qv_base::trim_ascii(text.substr(i, j - i));
    i = j + 1;
    if (d.empty()) continue;
    const size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(d)) {
        f.directives_[0].level = *l;
      } else if (valid_target(d)) {
        f.directives_.push_back({std::string(d), Level::trace});
      } else {
        return std::nullopt;
      }
    } else {
      const std::string_view target = qv_base::trim_ascii(d.substr(0, eq));
      auto l = parse_level(qv_base::trim_ascii(d.substr(eq + 1)));
      if (!l || !valid_target(target)) return std::nullopt;
      f.directives_.push_back({std::string(target), *l});
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

Filter Filter::from_env(const config::Getenv& env) {
  if (auto v = env(kFilterEnv))
    if (auto f = parse(*v)) return *f;
  return standard();
}

// The longest covering target wins, whatever the order, and between equal targets the later one.
// With "qv_ui=debug,qv_ui::gl=warn" an info event of "qv_ui::gl" is dropped, while one of
// "qv_ui::egl" passes.
bool Filter::enabled(Level level, std::string_view target) const {
  if (level == Level::off) return false;
  const Directive* best = &directives_[0];
  for (const auto& d : directives_)
    if (!d.target.empty() && covers(d.target, target) && d.target.size() >= best->target.size()) best = &d;
  return best->level != Level::off && level >= best->level;
}

// The most verbose level of any directive. init gives it to the logger as its threshold, so spdlog
// can discard early what no target wants.
Level Filter::lowest() const {
  Level low = Level::off;
  for (const auto& d : directives_) low = std::min(low, d.level);
  return low;
}

// --- lines -------------------------------------------------------------------

std::string format_line(const Event& e, bool colour) {
  std::string out;
  out.reserve(64 + e.message.size());
  if (colour) out += "\x1b[2m";
  out += stamp(e.time);
  if (colour) out += "\x1b[0m";
  out += ' ';
  if (colour) out += level_colour(e.level);
  out += level_text(e.level);
  if (colour) out += "\x1b[0m";
  out += ' ';
  if (colour) out += "\x1b[2m";
  out += e.target;
  out += ':';
  if (colour) out += "\x1b[0m";
  out += ' ';
  out += e.message;
  for (const auto& f : e.fields) {
    out += ' ';
    if (colour) out += "\x1b[3m";
    out += f.name;
    if (colour) out += "\x1b[0m";
    out += '=';
    // Textual values are quoted so that blanks in them cannot be taken for the start of the next
    // field.
    if (f.text)
      put_quoted(out, f.value);
    else
      out += f.value;
  }
  return out;
}

// An empty NO_COLOR counts as unset; any other value turns colour off.
bool colour_from_env(const config::Getenv& env) {
  auto v = env("NO_COLOR");
  return !v || v->empty();
}

bool colour_for(const config::Getenv& env, int fd) { return colour_from_env(env) && ::isatty(fd) == 1; }

// Uses the UTC date, so the day in the name agrees with the stamps of the lines inside.
std::string file_name(system_clock::time_point t) {
  const time_t tt = system_clock::to_time_t(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  return fmt::format("{}.{:04}-{:02}-{:02}", kFilePrefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// --- file writer -------------------------------------------------------------

FileWriter::FileWriter(fs::path dir, size_t capacity) : dir_(std::move(dir)), capacity_(capacity) {}

FileWriter::~FileWriter() {
  {
    // Setting the flag under the lock keeps the worker from missing it between testing its
    // condition and going to sleep.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The worker drains the queue before it ends. After the join it no longer uses queue_ or file_,
  // so the code below works on them without the lock.
  if (thread_.joinable()) thread_.join();
  // Never started: what was queued is written here.
  for (const auto& l : queue_) write(l);
  queue_.clear();
  if (file_) std::fclose(file_);
}

// Calling it again while the thread runs is harmless. If no thread can be created it returns
// false, and init then goes on with stderr alone.
bool FileWriter::start() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] {
      // Linux limits thread names to 15 characters; this one has 13.
      pthread_setname_np(pthread_self(), "qv-log-writer");
      run();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// A full queue drops the line and counts it instead of making the caller wait. The lock is
// released before the notify so that the woken worker does not block on it at once.
bool FileWriter::push(system_clock::time_point t, std::string line) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(Line{t, std::move(line)});
  }
  cv_.notify_one();
  return true;
}

bool FileWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Without a worker nothing would drain the queue, so waiting would only use up the limit.
  if (!thread_.joinable()) return queue_.empty();
  // An empty queue is not enough: run takes the lines out before it writes them, and busy_ covers
  // that time.
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

uint64_t FileWriter::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

// The file is chosen by the line's own time, so a line stamped just before midnight lands in its
// own day's file even if written later. Mode "a" continues an existing file after a restart, and
// "e" closes the descriptor on exec. If opening fails the line is lost and the next one tries
// again.
void FileWriter::write(const Line& l) {
  const std::string name = file_name(l.time);
  if (!file_ || name != open_name_) {
    if (file_) std::fclose(file_);
    file_ = std::fopen((dir_ / name).c_str(), "ae");
    open_name_ = name;
  }
  if (file_) std::fwrite(l.text.data(), 1, l.text.size(), file_);
}

void FileWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Stopping takes effect only on an empty queue, so lines accepted earlier are still written.
    if (queue_.empty() && stop_) break;
    std::deque<Line> batch;
    // Taking all lines in one swap lets callers keep pushing while the batch is written unlocked.
    // capacity_ therefore limits the waiting lines, not those of the batch.
    batch.swap(queue_);
    busy_ = true;
    lock.unlock();
    for (const auto& l : batch) write(l);
    if (file_) std::fflush(file_);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

Guard::~Guard() {
  if (!writer_) return;
  {
    std::lock_guard lock(g_mu);
    // Only the guard's own writer is withdrawn. The flush below runs outside g_mu, so calls to
    // enabled do not wait for the disk.
    if (g_writer == writer_) g_writer.reset();
  }
  writer_->flush();
}

// --- subscriber --------------------------------------------------------------

Sink::Sink(SinkOptions o) : options_(std::move(o)) {
  if (options_.diagnostics) diag_ = std::make_shared<qv_diagnostics::layer::DiagSink>(*options_.diagnostics);
}

void Sink::log(const spdlog::details::log_msg& msg) {
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  if (!options_.filter.enabled(msg.level, target)) return;
  Event e;
  e.time = options_.wall();
  e.level = msg.level;
  e.target = target;
  std::string payload;
  // A structured event from current() supplies message and fields separately, so format_line can
  // colour and quote them; otherwise spdlog's finished payload is the message.
  if (const auto* cur = qv_diagnostics::layer::current()) {
    e.message = cur->message;
    for (const auto& f : cur->fields) {
      const bool text = std::holds_alternative<std::string_view>(f.value) ||
                        std::holds_alternative<const char*>(f.value) ||
                        std::holds_alternative<qv_diagnostics::layer::Debug>(f.value);
      e.fields.push_back({std::string(f.name), qv_diagnostics::layer::value_text(f.name, f.value), text});
    }
  } else {
    payload.assign(msg.payload.data(), msg.payload.size());
    e.message = payload;
  }
  // The file line is formatted apart, without colour codes, but with the same time as the stderr
  // line. A full queue is ignored here, and the line still reaches stderr.
  if (options_.file) options_.file->push(e.time, format_line(e, false) + '\n');
  {
    const std::string line = format_line(e, options_.colour) + '\n';
    // Formatting is done before the lock, which only keeps lines of different threads from mixing.
    std::lock_guard lock(err_mu_);
    if (options_.err_out)
      options_.err_out(line);
    else
      std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (diag_) diag_->log(msg);
}

// Installs the logger once per process. The result is nullopt both when a logger is already
// installed and when there is no file writer; in the second case stderr logging still works. The
// caller must keep the Guard for as long as it logs, since its destruction does the flush.
std::optional<Guard> init(const fs::path& logs, std::optional<qv_diagnostics::service::Diagnostics> diagnostics) {
  const auto env = config::process_env();
  SinkOptions o;
  o.filter = Filter::from_env(env);
  o.colour = colour_for(env, STDERR_FILENO);
  o.diagnostics = std::move(diagnostics);
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) {
    std::fprintf(stderr, "quorvex: cannot create %s: %s\n", logs.c_str(), ec.message().c_str());
  } else {
    auto w = std::make_shared<FileWriter>(logs);
    if (w->start()) o.file = std::move(w);
  }
  // The exchange lets exactly one caller pass. For the others o goes out of scope, which stops and
  // joins the writer just started.
  if (g_installed.exchange(true)) return std::nullopt;
  std::shared_ptr<FileWriter> writer = o.file;
  auto sink = std::make_shared<Sink>(std::move(o));
  auto logger = std::make_shared<spdlog::logger>("quorvex", sink);
  // spdlog loggers start at info, so without this debug and trace events would not reach the
  // filter.
  logger->set_level(sink->filter().lowest());
  spdlog::set_default_logger(logger);
  {
    std::lock_guard lock(g_mu);
    g_sink = sink;
    g_writer = writer;
  }
  if (!writer) return std::nullopt;
  return Guard(std::move(writer));
}

// Before init there is no filter, so the default logger's level decides and the target is ignored.
bool enabled(Level level, std::string_view target) {
  std::lock_guard lock(g_mu);
  if (g_sink) return g_sink->filter().enabled(level, target);
  auto* def = spdlog::default_logger_raw();
  return def && def->should_log(level);
}

// --- crash files -------------------------------------------------------------

std::string crash_report(std::string_view version, std::string_view thread, std::string_view description,
                         std::string_view backtrace) {
  std::string out = fmt::format("Quorvex {} crashed\nthread: {}\n{}\n\nbacktrace:\n", version,
                                thread.empty() ? std::string_view("?") : thread, description);
  out += backtrace;
  if (!backtrace.empty() && backtrace.back() != '\n') out += '\n';
  return out;
}

// The suffix marks a crash that diagnostics has already recorded, as in
// crash-1700000000.reported.log.
std::string crash_file_name(uint64_t secs, bool reported) {
  return fmt::format("crash-{}{}.log", secs, reported ? ".reported" : "");
}

namespace {

// These globals are set before on_terminate is installed, and the handler reads them without a
// lock.
fs::path g_crash_logs;
std::optional<qv_diagnostics::service::Diagnostics> g_crash_diag;
std::terminate_handler g_previous = nullptr;

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  // __cxa_demangle allocates its result with malloc, so it is released with free; null is allowed.
  std::free(d);
  return out;
}

std::string describe_exception() {
  std::exception_ptr ep = std::current_exception();
  // terminate also runs without an exception, for example when a joinable std::thread is
  // destroyed.
  if (!ep) return "terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string type_name = type ? demangle(type->name()) : "unknown";
  try {
    // Rethrowing is the way to reach what(); the type name was taken from the ABI beforehand
    // because catch (...) does not give one.
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return fmt::format("uncaught exception of type {}: {}", type_name, e.what());
  } catch (...) {
  }
  return fmt::format("uncaught exception of type {}", type_name);
}

std::string stack_trace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) out += fmt::format("{:>3}: {}\n", i, names ? names[i] : "?");
  // backtrace_symbols returns a single block that holds the strings too, so one free is enough. It
  // may be null, which the loop shows as "?".
  std::free(names);
  return out;
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  // A second entry, from another thread or from a failure inside this handler, aborts at once.
  if (entered.exchange(true)) std::abort();
  const std::string bt = stack_trace();
  char name[32] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  const std::string description = describe_exception();
  const std::string report = crash_report(qv_base::kVersion, name, description, bt);
  qv_diagnostics::layer::log(Level::err, "qv_app::logging", "panic: " + description, {{"crash", true}});

  bool reported = false;
  if (g_crash_diag)
    if (auto c = qv_diagnostics::crash::Crash::parse(report)) reported = g_crash_diag->record_crash(*c);
  // Recording comes before this line because its outcome is part of the file name.
  const fs::path path = g_crash_logs / crash_file_name(config::now_unix(), reported);
  std::error_code ec;
  fs::create_directories(g_crash_logs, ec);
  if (!ec) {
    if (std::FILE* f = std::fopen(path.c_str(), "we")) {
      const bool ok = std::fwrite(report.data(), 1, report.size(), f) == report.size();
      // Buffered data may fail only at fclose, so its result counts too before the file is
      // announced.
      if (std::fclose(f) == 0 && ok) std::fprintf(stderr, "quorvex: crash report written to %s\n", path.c_str());
    }
  }
  {
    std::shared_ptr<FileWriter> w;
    {
      std::lock_guard lock(g_mu);
      w = g_writer;
    }
    // Flushed outside g_mu and for at most one second, so a stalled disk cannot hold up the dying
    // process.
    if (w) w->flush(std::chrono::seconds(1));
  }
  // The earlier handler aborts; the signal handler must not write a second
  // report of the same fault.
  std::signal(SIGABRT, SIG_DFL);
  if (g_previous) g_previous();
  std::abort();
}

}  // namespace

void install_panic_hook(const fs::path& logs, std::optional<qv_diagnostics::service::Diagnostics> diagnostics) {
  g_crash_logs = logs;
  g_crash_diag = std::move(diagnostics);
  qv_diagnostics::crash::install_handler(logs);
  std::terminate_handler before = std::set_terminate(on_terminate);
  // On a repeated install the handler found is on_terminate itself; storing it would make the
  // handler call itself in place of the real earlier one.
  if (before != on_terminate) g_previous = before;
}

}  // namespace qv_app::logging
