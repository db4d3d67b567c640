/*
 * Runs a program with empty standard input, collects what it writes to standard output and waits
 * for it to end. The steps depend on their order: spawn, close the parent's write end, read to end
 * of file, then reap the child. A non-zero exit is a normal result; errors are kept for a failed
 * pipe, a failed spawn and too much output.
 */
#include "qv_ui/platform/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qv_ui {

std::expected<ChildResult, UiError> run_child(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, size_t max_out) {
  int pipe_fd[2];
  if (pipe2(pipe_fd, O_CLOEXEC) != 0) return std::unexpected(UiError::spawn(std::strerror(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 loses close-on-exec, while both pipe descriptors keep it.
  posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], 1);
  std::string prog = program.string();
  std::vector<char*> argv;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool search = prog.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ)
                  : posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent holds this end open, read() below could never report end of file.
  close(pipe_fd[1]);
  if (rc != 0) {
    close(pipe_fd[0]);
    return std::unexpected(UiError::spawn(prog + ": " + std::strerror(rc)));
  }
  ChildResult r;
  char buf[4096];
  bool too_long = false;
  for (;;) {
    ssize_t n = read(pipe_fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the loop still reads and discards, so the child cannot block on a full pipe
    // and waitpid() gets its turn.
    if (r.out.size() + size_t(n) > max_out) too_long = true;
    if (!too_long) r.out.append(buf, size_t(n));
  }
  close(pipe_fd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and reports -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (too_long) return std::unexpected(UiError::spawn(prog + ": output beyond " + std::to_string(max_out) + " bytes"));
  return r;
}

}  // namespace qv_ui
