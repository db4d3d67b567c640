#pragma once
// What every export does to its target folder: holds it against a second
// export for as long as it writes, and moves the finished files in so that
// a failure leaves the folder as it was before the export started.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_project/write.hpp"
#include "qva_algo/export/error.hpp"

namespace qva_algo::export_ {

// The folder where the files an install replaces wait until all new ones are
// in place; only a restore that failed leaves it behind, and a later install
// then uses the first free "<name>-N" (N from 2) so the leftover stays.
inline constexpr std::string_view kReplacedFolder = ".quorvex-replaced";

// An exclusive lock on the folder itself (flock on the folder, so no file is
// left behind and a killed export holds nothing): a second export into the
// same folder, in this process or another, is refused while it is held.
class FolderLock {
 public:
  // The folder must exist. Refused: Io with the folder and "another export
  // is writing into this folder".
  static std::expected<FolderLock, ExportError> take(const std::filesystem::path& dir);
  FolderLock(FolderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Moves the named files (relative names, the same in both folders) from
// staging into dir, in list order. The files they replace are moved aside
// first, last name first, and removed once every new file is in place; on a
// failure the new files are taken out again, the old ones put back and the
// folders made for the new ones removed, so dir is as it was.
std::expected<void, ExportError> install(const std::filesystem::path& staging, const std::filesystem::path& dir,
                                         const std::vector<std::string>& names, qv_project::write::FileSystem& fs);

}  // namespace qva_algo::export_
