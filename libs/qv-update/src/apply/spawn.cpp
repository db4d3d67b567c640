/*
 * Starts programs through posix_spawn, with the caller's environment, standard input from
 * /dev/null and a process group of their own. A request can also set the working folder, hand down
 * one descriptor and ask to wait for the end. Failure to start, a non-zero exit and death by
 * signal all come back as text.
 */
#include "qv_update/apply/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <cstring>

extern char** environ;

namespace qv_update::apply {
namespace {

class PosixSpawner final : public Spawner {
 public:
  std::expected<uint32_t, std::string> spawn(const SpawnRequest& r) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (r.cwd) posix_spawn_file_actions_addchdir_np(&actions, r.cwd->c_str());
    // dup2 onto itself clears close-on-exec: the child keeps that descriptor.
    if (r.inherit_fd) posix_spawn_file_actions_adddup2(&actions, *r.inherit_fd, *r.inherit_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a terminal's Ctrl-C for the caller does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> argv_s{r.program.string()};
    argv_s.insert(argv_s.end(), r.args.begin(), r.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_s is complete: growing it later could move the strings and
    // leave them dangling.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, r.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    if (r.wait) {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
      if (WIFEXITED(st) && WEXITSTATUS(st) != 0) return std::unexpected("exit status: " + std::to_string(WEXITSTATUS(st)));
      if (WIFSIGNALED(st)) return std::unexpected("signal: " + std::to_string(WTERMSIG(st)));
    }
    // After a wait the child is already reaped, so this pid no longer refers to it.
    return static_cast<uint32_t>(pid);
  }
};

}  // namespace

Spawner& system_spawner() {
  static PosixSpawner s;
  return s;
}

}  // namespace qv_update::apply
