/*
 * Reads a whole file up to a size limit and writes one by replacing its contents, with failures
 * returned as error values and not thrown by the code here.
 */
#include "qv_scanner/rig/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qv_base/file.hpp"

namespace qv_scanner::rig::files {

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path, uint64_t max_bytes) {
  return qv_base::read_regular_file(path, max_bytes);
}

int write_all(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is simply repeated from the same offset.
      if (errno == EINTR) continue;
      // The error is saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return e;
    }
    // A write may take fewer bytes than asked, so the loop continues after those already written.
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace qv_scanner::rig::files
