#include "qv_cli/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv_base/file.hpp"

namespace qv_cli {

std::expected<std::string, std::string> read_file(const std::string& path, uint64_t max_bytes) {
  auto text = qv_base::read_regular_file(path, max_bytes);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

namespace {

std::expected<void, std::string> write_direct(const std::string& path, std::span<const uint8_t> bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file(const std::string& path, std::span<const uint8_t> bytes) {
  // A regular file is replaced whole through a sibling, so that a failed
  // write never leaves half an image; devices and pipes are written as
  // they are.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return write_direct(path, bytes, O_TRUNC);
  // The temporary is created new under a random name, never through a
  // link planted beside the target.
  auto w = qv_base::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0666);
  if (!w) return std::unexpected(w.error().message());
  return {};
}

}  // namespace qv_cli
