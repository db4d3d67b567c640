#pragma once
// The lock on the update work folder. Downloads and prepared updates hold it
// shared (an installer helper inherits it and keeps it until it ends); the
// start-up clean-up takes it exclusively and leaves everything that a
// holder may use alone when it cannot. The lock file lies beside the work
// folder ("updates.lock"), so that removing the folder never removes it.
#include <expected>
#include <filesystem>
#include <optional>

#include "qv_update/error.hpp"

namespace qv_update::apply {

class WorkLock {
 public:
  WorkLock(WorkLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  WorkLock& operator=(WorkLock&& o) noexcept;
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  ~WorkLock();

  // Waits for a shared lock; NotWritable naming `work` when the lock file
  // cannot be made.
  static std::expected<WorkLock, UpdateError> shared(const std::filesystem::path& work);
  // An exclusive lock when no one else holds one.
  static std::optional<WorkLock> try_exclusive(const std::filesystem::path& work);

  int fd() const { return fd_; }

 private:
  explicit WorkLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

std::filesystem::path lock_path(const std::filesystem::path& work);

}  // namespace qv_update::apply
