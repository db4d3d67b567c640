#pragma once
// Runs a program with an argument list and the test's environment (minus
// the given variables, plus extra ones); no shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace qv_diagnostics::testing {

inline pid_t spawn(std::vector<std::string> args, std::vector<std::string> extra_env = {}, bool quiet = true) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || std::string_view(*e).starts_with(x.substr(0, x.find('=') + 1));
    if (!replaced) env.emplace_back(*e);
  }
  for (auto& x : extra_env) env.push_back(x);
  std::vector<char*> envp, argv;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Exit status (or 128 + signal) of a program run to its end.
inline int run(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#ifdef QV_CRASH_CHILD
// The crash child (built with these tests only): installs the crash handler for `logs` and segfaults.
// Returns the signal it died of (0 when it did not die of one).
inline int crash_child(const std::string& logs) {
  const pid_t pid = spawn({QV_CRASH_CHILD, logs}, {"ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1"});
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}
#endif

}  // namespace qv_diagnostics::testing
