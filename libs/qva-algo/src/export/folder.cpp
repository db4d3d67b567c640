/*
 * Guards a target folder with an exclusive lock and swaps a set of finished files into it. install
 * first moves the files it will replace into a side folder, then moves the new ones in from
 * staging, and on a reported failure undoes the moves made so far. The side folder is deleted only
 * at the end, or after a complete restore.
 */
#include "qva_algo/export/folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qva_algo::export_ {

namespace fs = std::filesystem;

std::expected<FolderLock, ExportError> FolderLock::take(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_err(dir, std::error_code(errno, std::generic_category())));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; an interrupted
  // call is retried.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    if (e == EINTR) continue;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(ExportError::io(dir.string(), "another export is writing into this folder"));
    return std::unexpected(io_err(dir, std::error_code(e, std::generic_category())));
  }
  return FolderLock(fd);
}

// Closing the descriptor releases the lock; a negative fd_ owns nothing.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, ExportError> install(const fs::path& staging, const fs::path& dir,
                                         const std::vector<std::string>& names, qv_project::write::FileSystem& fs) {
  // A folder left by an earlier export holds what it could not put back:
  // ours goes beside it under a fresh name.
  fs::path aside = dir / kReplacedFolder;
  // Tries the plain name, then "-2" up to "-100". lstat makes a dangling link count as taken, and
  // only ENOENT means free.
  for (int n = 2;; ++n) {
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0 && errno == ENOENT) break;
    if (n > 100) return std::unexpected(ExportError::io(aside.string(), "too many folders of replaced files"));
    aside = dir / (std::string(kReplacedFolder) + "-" + std::to_string(n));
  }
  std::vector<std::string> kept;   // moved into aside
  std::vector<std::string> moved;  // moved into dir
  std::vector<fs::path> made;      // folders made for new files, outermost first
  auto undo = [&] {
    bool restored = true;
    // New files go first, then the folders made for them, innermost first because rmdir needs them
    // empty; only then can the old files return to their names.
    for (auto n = moved.rbegin(); n != moved.rend(); ++n) (void)::unlink((dir / fs::path(*n)).c_str());
    for (auto d = made.rbegin(); d != made.rend(); ++d) (void)::rmdir(d->c_str());
    // The rename stands left of &&, so every file is tried even after one fails.
    for (auto n = kept.rbegin(); n != kept.rend(); ++n)
      restored = ::rename((aside / fs::path(*n)).c_str(), (dir / fs::path(*n)).c_str()) == 0 && restored;
    // What could not be put back stays aside for the user.
    if (restored) {
      std::error_code ignore;
      fs::remove_all(aside, ignore);
    }
  };
  auto make_parents = [&](const fs::path& to, bool track) -> std::error_code {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Climbs to the nearest existing ancestor, so missing lists the innermost folder first and is
    // created in reverse.
    for (fs::path p = to.parent_path(); !p.empty() && p != dir && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
      missing.push_back(p);
    for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
      if (!fs::create_directory(*p, ec) && ec) return ec;
      if (track) made.push_back(*p);
    }
    return {};
  };
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    const fs::path from = dir / fs::path(*n);
    struct stat st {};
    // Nothing stands under this name, so there is nothing to set aside.
    if (::lstat(from.c_str(), &st) != 0) continue;
    const fs::path to = aside / fs::path(*n);
    if (auto ec = make_parents(to, false)) {
      undo();
      return std::unexpected(io_err(to.parent_path(), ec));
    }
    // fs.rename is the parameter, while fs:: still finds the namespace, since lookup before ::
    // ignores variables.
    if (const std::error_code mv = fs.rename(from, to); mv) {
      undo();
      return std::unexpected(io_err(from, mv));
    }
    kept.push_back(*n);
  }
  for (const std::string& n : names) {
    const fs::path to = dir / fs::path(n);
    if (auto ec = make_parents(to, true)) {
      undo();
      return std::unexpected(io_err(to.parent_path(), ec));
    }
    if (const std::error_code mv = fs.rename(staging / fs::path(n), to); mv) {
      undo();
      return std::unexpected(io_err(to, mv));
    }
    moved.push_back(n);
  }
  // All new files are in place by now, so a failed clean-up does not fail the install.
  std::error_code ignore;
  fs::remove_all(aside, ignore);
  return {};
}

}  // namespace qva_algo::export_
