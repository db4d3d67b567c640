/*
 * Starts child processes, among them a virtual X server, and stops them again. XServer::start
 * looks up Xvfb on the search path, spawns it with a pipe as descriptor 3 and waits for the
 * display number to arrive there. A Process owns one child, and a pid_ of -1 marks that it has
 * none, so a child is waited for once.
 */
#include "qv_ui/harness/xserver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace qv_ui::harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  const std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    // Empty entries, as in "/a::/b", are skipped by the test below, so the current directory is
    // not searched through them.
    const fs::path cand = fs::path(p.substr(start, end - start)) / name;
    if (end > start && ::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<Process, UiError> Process::spawn(const std::vector<std::string>& argv_in,
                                               const std::vector<std::string>& extra_env, int fd3) {
  if (argv_in.empty()) return std::unexpected(UiError::spawn("no program"));
  // The exec interface takes mutable char pointers, so they point into this copy, which has to
  // stay unchanged and alive until posix_spawn returns. The same holds for env_store.
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The caller's entries win: an inherited DISPLAY must not send the child
  // to another X server than the one the test drives.
  const auto name_of = [](std::string_view e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const std::string_view inherited(*e);
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(inherited);
    if (!replaced) env_store.emplace_back(inherited);
  }
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate at 3 stays open in the child even when the original descriptor is marked
  // close-on-exec.
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  pid_t pid = -1;
  // Unlike posix_spawnp this does not search PATH, so the first argument must be a path, such as
  // find_program returns. The error comes back as the result, not in errno.
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(UiError::spawn(argv_in[0] + ": " + std::strerror(rc)));
  return Process(pid);
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The child already held is stopped and reaped before its pid is overwritten, so an assignment
    // can block for as long as stop does.
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

// Asks the child to end, polls for its exit and kills it after 6000 waits of 10 ms. The result is
// the raw wait status, to be read with WIFEXITED and its kin, or 0 when there is no child.
// Clearing pid_ makes a second call harmless and keeps a reused pid from being signalled.
int Process::stop() {
  if (pid_ <= 0) return 0;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // A sanitised program on a loaded machine takes seconds to exit (the leak
  // check, the renderer's teardown): a short grace killed it and failed tests
  // that check its exit status. Only a hung child waits the whole minute.
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

std::expected<std::unique_ptr<XServer>, UiError> XServer::start(uint32_t w, uint32_t h,
                                                                std::chrono::milliseconds limit) {
  const auto xvfb = find_program("Xvfb");
  if (!xvfb) return std::unexpected(UiError::spawn("Xvfb is not installed (package xvfb)"));
  // Xvfb writes the display it chose to descriptor 3, then serves it.
  int fds[2];
  // Close-on-exec keeps both original ends out of the server, which gets only its duplicate at 3.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(UiError::spawn("pipe: " + std::string(std::strerror(errno))));
  const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
  auto server = Process::spawn({xvfb->string(), "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                               {}, fds[1]);
  ::close(fds[1]);
  if (!server) {
    ::close(fds[0]);
    return std::unexpected(server.error());
  }
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + limit;
  // The number may arrive in pieces, so it counts as complete only at the newline: "7\n" becomes
  // display ":7". Each poll waits at most 100 ms so that the deadline is checked regularly.
  while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
    if (::poll(&pfd, 1, 100) > 0) {
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return std::unexpected(UiError::spawn("Xvfb reported no display"));
  return std::unique_ptr<XServer>(new XServer(std::move(*server), ":" + number.substr(0, number.find('\n'))));
}

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look catches a file that appeared during the final sleep, and gives a limit of zero a
  // single check.
  return fs::exists(p);
}

}  // namespace qv_ui::harness
