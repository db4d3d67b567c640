/*
 * Guards a work folder with an advisory flock on a file beside it. Preparing an update takes the
 * lock shared and waits for it, while try_exclusive gives up at once. The lock belongs to the open
 * descriptor, which WorkLock owns: closing it in the destructor ends the hold.
 */
#include "qv_update/apply/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qv_update::apply {

std::filesystem::path lock_path(const std::filesystem::path& work) {
  // A trailing slash leaves filename() empty, so the name comes one level up: "/a/updates" and
  // "/a/updates/" both give "/a/updates.lock".
  const auto name = work.filename().empty() ? work.parent_path().filename() : work.filename();
  const auto parent = work.filename().empty() ? work.parent_path().parent_path() : work.parent_path();
  return parent / (name.string() + ".lock");
}

namespace {

int open_lock(const std::filesystem::path& work) {
  const auto p = lock_path(work);
  std::error_code ec;
  if (!p.parent_path().empty()) std::filesystem::create_directories(p.parent_path(), ec);
  return ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

WorkLock& WorkLock::operator=(WorkLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    // The source must forget the descriptor, or its destructor would close the one moved here.
    o.fd_ = -1;
  }
  return *this;
}

WorkLock::~WorkLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<WorkLock, UpdateError> WorkLock::shared(const std::filesystem::path& work) {
  const int fd = open_lock(work);
  if (fd < 0) return std::unexpected(UpdateError::not_writable(work));
  // A signal can interrupt the blocking wait; only EINTR is tried again.
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return std::unexpected(UpdateError::not_writable(work));
  }
  return WorkLock(fd);
}

std::optional<WorkLock> WorkLock::try_exclusive(const std::filesystem::path& work) {
  const int fd = open_lock(work);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return WorkLock(fd);
}

}  // namespace qv_update::apply
