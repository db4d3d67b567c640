/*
 * Starts the binary named by QUORVEX_BINARY with its output on two pipes, then gathers what it
 * wrote and how it ended. The read ends and the pid travel from the spawning step to the
 * collecting step in a small struct passed by value. Collecting closes those descriptors and reaps
 * the process, so it is done once per child.
 */
#pragma once
// Runs the quorvex binary as a child with an environment of the test's
// own (a home and runtime folder of its own, no display unless given).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex_test {

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

inline std::vector<std::string> base_env(const std::filesystem::path& root) {
  return {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
          "PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C", "NO_COLOR=1"};
}

inline Child start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  // The copies made on 1 and 2 lose the close-on-exec flag, so the child keeps those while the
  // original pipe ends close at exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> argv_s = {QUORVEX_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_s, which must be complete by now: growing it later could move the
  // strings.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, QUORVEX_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  // The parent's write ends are closed next; while they stayed open, reading would never meet the
  // end of the stream.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

struct Ended {
  int status = -1;  // exit status, or 128 + the signal
  std::string out, err;
};

// Reads both streams to their end and reaps the child; kills it after
// `limit`.
inline Ended finish(Child c, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  Ended e;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool open_out = true, open_err = true;
  while (open_out || open_err) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(c.pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor, so a finished stream no longer wakes the loop.
    pollfd fds[2] = {{open_out ? c.out : -1, POLLIN, 0}, {open_err ? c.err : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts too: the read then returns 0 and ends that stream.
      if (!fds[i].revents) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? open_out : open_err) = false;
      } else {
        (i == 0 ? e.out : e.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int st = 0;
  ::waitpid(c.pid, &st, 0);
  // A child killed at the limit gives 128 + 9 = 137.
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  ::close(c.out);
  ::close(c.err);
  return e;
}

inline Ended run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return finish(start(args, env));
}

}  // namespace quorvex_test
