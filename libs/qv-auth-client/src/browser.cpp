#include "qv_auth_client/browser.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <thread>

#include "qv_auth_client/url.hpp"

extern char** environ;

namespace qv_auth_client {

bool openable_address(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return false;
  return u->scheme == "http" || u->scheme == "https" || u->scheme == "mailto" || u->scheme == "file";
}

bool open_address(std::string_view url, const std::string& program) {
  // A leading "-" could never pass the URL check, so the argument cannot be
  // taken for an option.
  if (!openable_address(url)) return false;
  const std::string arg(url);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the opener without making the caller wait for it.
  try {
    std::thread([pid] {
      pthread_setname_np(pthread_self(), "qv-auth-opener");
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
  return true;
}

}  // namespace qv_auth_client
