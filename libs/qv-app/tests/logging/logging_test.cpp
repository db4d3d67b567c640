// The log subscriber (filter, line layout, colours, the daily UTC files
// and the bounded queue) and the crash files of faults in named threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qv_app/logging/logging.hpp"
#include "qv_base/version.hpp"
#include "qv_diagnostics/crash/crash.hpp"
#include "qv_diagnostics/layer/layer.hpp"

namespace qv_app::logging {
namespace {

using namespace std::chrono;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same folder in the test and in the death tests' children, which run
// the test body again in a process of their own.
fs::path fresh_dir(const std::string& name) {
  // The first process puts its own pid in the variable and the children inherit it, so they build
  // the same path. A child that runs the body again also wipes the folder, which is why the parent
  // looks for log or crash files only after the child has ended.
  if (!std::getenv("QV_APP_TEST_RUN")) setenv("QV_APP_TEST_RUN", std::to_string(::getpid()).c_str(), 1);
  const fs::path d = fs::temp_directory_path() / ("qv-app-log-" + name + "-" + std::getenv("QV_APP_TEST_RUN"));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

config::Getenv env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// 2026-11-28T23:59:59Z
constexpr sys_seconds kBeforeMidnight{seconds(1795910399)};

TEST(LogFilter, DirectivesTable) {
  const Filter std_filter = Filter::standard();
  EXPECT_TRUE(std_filter.enabled(Level::info, "quorvex"));
  EXPECT_FALSE(std_filter.enabled(Level::debug, "qv_app::pacing"));
  EXPECT_FALSE(std_filter.enabled(Level::info, "qv_ui::gl"));
  EXPECT_TRUE(std_filter.enabled(Level::warn, "qv_ui::gl::shader"));
  EXPECT_EQ(std_filter.lowest(), Level::info);

  auto f = Filter::parse("warn, qv_app=debug, qv_app::pacing=trace, qv_update=off");
  ASSERT_TRUE(f);
  struct Case {
    Level level;
    const char* target;
    bool on;
  };
  // The longest matching target decides: trace passes for qv_app::pacing but not for
  // qv_app::config, which falls under qv_app=debug. A match ends at a :: boundary, so qv_apple
  // gets the bare warn, and off silences even errors.
  const Case cases[] = {
      {Level::info, "quorvex", false},          {Level::warn, "quorvex", true},
      {Level::debug, "qv_app", true},           {Level::debug, "qv_app::config", true},
      {Level::trace, "qv_app::config", false},  {Level::trace, "qv_app::pacing", true},
      {Level::info, "qv_apple", false},         {Level::err, "qv_update::apply", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f->enabled(c.level, c.target), c.on) << c.target;
  EXPECT_EQ(f->lowest(), Level::trace);

  for (const char* bad : {"", "qv app", "qv_app=loud", "=info", "a b=info"}) EXPECT_FALSE(Filter::parse(bad)) << bad;
  // A bad variable gives the default filter.
  EXPECT_TRUE(Filter::from_env(env_of({{"QV_LOG", "qv_app=nonsense"}})).enabled(Level::info, "x"));
  EXPECT_TRUE(Filter::from_env(env_of({{"QV_LOG", "debug"}})).enabled(Level::debug, "x"));
}

TEST(LogLines, LayoutColoursAndNoColor) {
  Event e;
  e.time = kBeforeMidnight + microseconds(123456);
  e.level = Level::warn;
  e.target = "qv_app::app";
  e.message = "project-open failed";
  // The last member tells whether the value is quoted. Quoted values have quotes and newlines
  // escaped, which keeps an event on one line, while diag=true is written bare.
  e.fields = {{"code", "project-open-failed", true}, {"source", "say \"hi\"\n", true}, {"diag", "true", false}};
  EXPECT_EQ(format_line(e, false),
            "2026-11-28T23:59:59.123456Z  WARN qv_app::app: project-open failed code=\"project-open-failed\" "
            "source=\"say \\\"hi\\\"\\n\" diag=true");
  const std::string coloured = format_line(e, true);
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos);

  const std::pair<std::optional<std::string>, bool> cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
  for (const auto& [value, colour] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["NO_COLOR"] = *value;
    EXPECT_EQ(colour_from_env(env_of(vars)), colour);
  }
  // Escape sequences reach a terminal only, and never with NO_COLOR.
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  EXPECT_FALSE(colour_for(env_of({}), pipe_fd[1]));
  ::close(pipe_fd[0]);
  ::close(pipe_fd[1]);
  // A pseudo-terminal gives a real terminal descriptor even when the tests run without one, and
  // O_NOCTTY keeps it from becoming the controlling terminal. Where none can be set up, these
  // checks are skipped.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
    const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    EXPECT_TRUE(colour_for(env_of({}), tty));
    EXPECT_FALSE(colour_for(env_of({{"NO_COLOR", "1"}}), tty));
    ::close(tty);
  }
  if (master >= 0) ::close(master);
  EXPECT_EQ(file_name(kBeforeMidnight), "quorvex.log.2026-11-28");
  EXPECT_EQ(file_name(kBeforeMidnight + seconds(1)), "quorvex.log.2026-11-29");
}

// A sink over a writer in `dir`, with its clock and standard error in the
// test's hands.
struct Rig {
  std::shared_ptr<FileWriter> file;
  std::shared_ptr<Sink> sink;
  std::shared_ptr<spdlog::logger> logger;
  std::vector<std::string> err;
  sys_time<microseconds> now = kBeforeMidnight + milliseconds(500);

  // The sink's clock and error callbacks hold a pointer to this object, so it must stay at one
  // address and outlive any logging through the sink. With start false the writer is left idle and
  // lines stay in its queue.
  Rig(const fs::path& dir, bool colour, size_t capacity = kQueueLines, bool start = true)
      : file(std::make_shared<FileWriter>(dir, capacity)) {
    if (start) file->start();
    SinkOptions o;
    o.filter = *Filter::parse("info,qv_app::noisy=error");
    o.colour = colour;
    o.wall = [this] { return system_clock::time_point(now); };
    o.err_out = [this](std::string_view l) { err.emplace_back(l); };
    o.file = file;
    sink = std::make_shared<Sink>(std::move(o));
    logger = std::make_shared<spdlog::logger>("qv_app::test", sink);
    // A new spdlog logger stops at info by default; trace lets everything through, so that the
    // sink's own filter makes the choice.
    logger->set_level(Level::trace);
  }
};

TEST(LogFiles, AMidnightUtcStartsTheNextDaysFile) {
  const fs::path dir = fresh_dir("midnight");
  Rig rig(dir, false);
  rig.logger->info("last line of the day");
  rig.logger->debug("filtered out");
  // Moves the fake clock to 00:00:00.2 of the 29th. The sink reads it through the callback, so the
  // next line gets the new time and goes to the new file.
  rig.now = kBeforeMidnight + seconds(1) + milliseconds(200);
  rig.logger->warn("first line of the next");
  // Named fields from the facade, through the default logger.
  auto saved = spdlog::default_logger();
  // The facade logs through the default logger, so the rig's sink is put behind it for two calls.
  // The old logger must come back afterwards, or later tests would log into a sink whose rig is
  // gone.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quorvex", rig.sink));
  qv_diagnostics::layer::log(Level::err, "qv_app::app", "open failed", {{"code", "project-open-failed"}, {"diag", true}});
  // Info is below the error level set for qv_app::noisy. The filter thus goes by the target passed
  // here, not by the logger's name quorvex.
  qv_diagnostics::layer::log(Level::info, "qv_app::noisy", "not this one");
  spdlog::set_default_logger(saved);
  ASSERT_TRUE(rig.file->flush());

  EXPECT_EQ(read(dir / "quorvex.log.2026-11-28"), "2026-11-28T23:59:59.500000Z  INFO qv_app::test: last line of the day\n");
  EXPECT_EQ(read(dir / "quorvex.log.2026-11-29"),
            "2026-11-29T00:00:00.200000Z  WARN qv_app::test: first line of the next\n"
            "2026-11-29T00:00:00.200000Z ERROR qv_app::app: open failed code=\"project-open-failed\" diag=true\n");
  ASSERT_EQ(rig.err.size(), 3u);
  // NO_COLOR: no escape sequence on standard error.
  for (const auto& l : rig.err) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  fs::remove_all(dir);
}

TEST(LogFiles, AFullQueueDropsFileLinesOnly) {
  const fs::path dir = fresh_dir("full");
  {
    // The writer is not started yet: the queue fills up.
    Rig rig(dir, true, 3, false);
    // Three slots and five lines: 0, 1 and 2 are queued, 3 and 4 are counted as dropped. Logging
    // does not wait for room, which would hang here with no writer running.
    for (int i = 0; i < 5; ++i) rig.logger->info("line {}", i);
    EXPECT_EQ(rig.file->dropped(), 2u);
    // Standard error still got every line, coloured.
    ASSERT_EQ(rig.err.size(), 5u);
    EXPECT_NE(rig.err[4].find("\x1b[32m INFO\x1b[0m"), std::string::npos);
    ASSERT_TRUE(rig.file->start());
    ASSERT_TRUE(rig.file->flush());
    rig.logger->info("after the drain");
    ASSERT_TRUE(rig.file->flush());
  }
  const std::string text = read(dir / "quorvex.log.2026-11-28");
  // Three queued lines and the one logged after the drain make 4, so the drops leave no line of
  // their own in the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_NE(text.find("line 2\n"), std::string::npos);
  EXPECT_EQ(text.find("line 3"), std::string::npos);
  EXPECT_NE(text.find("after the drain"), std::string::npos);
  fs::remove_all(dir);
}

// init in a child of its own: it installs the process's subscriber.
int init_in_fresh_process(const fs::path& logs) {
  // Both variables are fixed so that the environment of the test run cannot change the outcome:
  // plain text on standard error and the standard filter. Each failing check returns its own
  // number, which names the step in the child's exit code.
  setenv("NO_COLOR", "1", 1);
  unsetenv("QV_LOG");
  auto guard = init(logs, std::nullopt);
  if (!guard) return 10;
  if (init(logs, std::nullopt)) return 11;  // already installed
  if (!enabled(Level::info, "quorvex") || enabled(Level::debug, "qv_app::pacing")) return 12;
  qv_diagnostics::layer::log(Level::info, "quorvex", "Quorvex 0.1.0 starting");
  // The guard is released before the file is read, so that the line has been written out.
  guard.reset();
  const std::string text = read(logs / file_name(system_clock::now()));
  if (text.find(" INFO quorvex: Quorvex 0.1.0 starting\n") == std::string::npos) return 13;
  return 0;
}

TEST(LogInit, CreatesTheFolderAndWritesTodaysFile) {
  // The threadsafe style starts the test binary afresh for the child, so the subscriber installed
  // there does not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fresh_dir("init");
  EXPECT_EXIT(std::_Exit(init_in_fresh_process(dir / "a" / "logs")), testing::ExitedWithCode(0), "Quorvex 0.1.0 starting");
  // A file where the folder should be: standard error says so, no file output.
  { std::ofstream(dir / "blocked") << "x"; }
  // A folder cannot be made below a regular file, so init must come back empty, which the child
  // turns into exit code 0.
  EXPECT_EXIT(std::_Exit(init(dir / "blocked" / "logs", std::nullopt) ? 1 : 0), testing::ExitedWithCode(0),
              "quorvex: cannot create .*blocked/logs: ");
  fs::remove_all(dir);
}

std::vector<fs::path> crash_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("crash-")) out.push_back(e.path());
  return out;
}

// Faults in a thread named "qv-crash-test".
void fault_in_named_thread(const fs::path& logs, bool segv,
                           std::optional<qv_diagnostics::service::Diagnostics> diag = std::nullopt) {
  // The hook has to be in place before the thread starts. It acts on the whole process, so this
  // function is called only inside death tests.
  install_panic_hook(logs, diag);
  std::thread t([segv] {
    pthread_setname_np(pthread_self(), "qv-crash-test");
    if (segv) {
      // raise sends the signal to the calling thread, so the report must carry this thread's name.
      std::raise(SIGSEGV);
    } else {
      // An exception that leaves a thread's function ends in std::terminate, which is the path
      // under test.
      throw std::runtime_error("boom in the worker");
    }
  });
  t.join();
  // Reached only when the fault did not end the process; the exit code 0 then fails the expected
  // signal.
  std::_Exit(0);
}

TEST(CrashFiles, SegfaultInANamedThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fresh_dir("segv");
  EXPECT_EXIT(fault_in_named_thread(dir, true), testing::KilledBySignal(SIGSEGV),
              "quorvex: crash report written to .*/crash-[0-9]+\\.log");
  const auto files = crash_files(dir);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = read(files[0]);
  auto crash = qv_diagnostics::crash::Crash::parse(text);
  ASSERT_TRUE(crash) << text;
  EXPECT_EQ(crash->thread, "qv-crash-test");
  EXPECT_EQ(crash->version, qv_base::kVersion);
  EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
  fs::remove_all(dir);
}

TEST(CrashFiles, UncaughtExceptionInANamedThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fresh_dir("throw");
  // Our line, then the earlier handler's report.
  EXPECT_EXIT(fault_in_named_thread(dir, false), testing::KilledBySignal(SIGABRT),
              "crash report written to .*/crash-[0-9]+\\.log\n(.|\n)*terminate called after throwing");
  const auto files = crash_files(dir);
  ASSERT_EQ(files.size(), 1u) << "the abort must not add a second report";
  const std::string text = read(files[0]);
  EXPECT_TRUE(text.starts_with("Quorvex " + std::string(qv_base::kVersion) + " crashed\nthread: qv-crash-test\n"))
      << text;
  EXPECT_NE(text.find("uncaught exception of type std::runtime_error: boom in the worker\n\nbacktrace:\n"),
            std::string::npos)
      << text;
  auto crash = qv_diagnostics::crash::Crash::parse(text);
  ASSERT_TRUE(crash);
  EXPECT_FALSE(crash->backtrace.empty());
  fs::remove_all(dir);
}

TEST(CrashFiles, ARecordedCrashTakesTheReportedName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fresh_dir("reported");
  auto run = [&] {
    auto config = qv_diagnostics::service::Config::standard(
        qv_diagnostics::settings::Paths{dir / "config", dir / "data"}, "https://127.0.0.1:9");
    auto diag = qv_diagnostics::service::Diagnostics::make(
        config, qv_diagnostics::settings::Consent{true, "5b0a3c1e-8f7d-4a2b-9c3e-1d2f3a4b5c6d"});
    // The test does not create logs itself, and listing it below throws if it is missing, so the
    // folder has to come out of this call.
    fault_in_named_thread(dir / "logs", false, diag);
  };
  EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT), "crash-[0-9]+\\.reported\\.log");
  const auto files = crash_files(dir / "logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().ends_with(".reported.log"));
  fs::remove_all(dir);
}

TEST(CrashFiles, ReportTextAndNames) {
  EXPECT_EQ(crash_report("1.2", "", "at a.cpp:3:4\nbad", "0: f\n"),
            "Quorvex 1.2 crashed\nthread: ?\nat a.cpp:3:4\nbad\n\nbacktrace:\n0: f\n");
  // The number goes in without padding, and the flag puts .reported before the extension.
  EXPECT_EQ(crash_file_name(0, false), "crash-0.log");
  EXPECT_EQ(crash_file_name(1795996799, true), "crash-1795996799.reported.log");
}

}  // namespace
}  // namespace qv_app::logging
