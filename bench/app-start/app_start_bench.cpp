// From spawning the quorvex process to its first frame: the program logs
// "first frame after {} ms" at debug level on standard error once the
// first frame is presented; the benchmark reads standard error until that
// line, then ends the child. Each run starts with fresh per-user folders
// (a first start) or with the ones the previous run left (a later start).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_ui/harness/xserver.hpp"

namespace {

namespace fs = std::filesystem;

const std::string& display() {
  static auto server = qv_ui::harness::XServer::start(1600, 960);
  static const std::string d = server ? (*server)->display() : std::string();
  return d;
}

// The program's own figure, or -1 when the line did not come.
double start_once(const fs::path& root) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> env_s = {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                    "PATH=/usr/bin:/bin", "LANG=C", "NO_COLOR=1", "DISPLAY=" + display(),
                                    "LIBGL_ALWAYS_SOFTWARE=1", "QV_LOG=info,qv_app::app=debug"};
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = QUORVEX_BINARY;
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, QUORVEX_BINARY, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    return -1;
  }
  std::string text;
  const std::string mark = "first frame after ";
  char buf[4096];
  double own = -1;
  for (;;) {
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (auto at = text.find(mark); at != std::string::npos && text.find(" ms", at) != std::string::npos) {
      own = std::atof(text.c_str() + at + mark.size());
      break;
    }
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(err[0]);
  return own;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  if (display().empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const bool first_start = state.range(0) == 1;
  const fs::path root = fs::temp_directory_path() / ("quorvex-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  double own_total = 0;
  for (auto _ : state) {
    if (first_start) {
      state.PauseTiming();
      fs::remove_all(root);
      state.ResumeTiming();
    }
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    const double own = start_once(root);
    if (own < 0) {
      state.SkipWithError("quorvex showed no first frame");
      break;
    }
    own_total += own;
  }
  state.counters["in_program_ms"] = benchmark::Counter(own_total / static_cast<double>(state.iterations()));
  fs::remove_all(root);
}
BENCHMARK(BM_StartToFirstFrame)->ArgName("first_start")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
