/*
 * Reads whole regular files under a byte limit and replaces files by writing a temporary beside
 * the target and renaming it. Both read functions share one template that checks type and size on
 * the open descriptor and then reads to end of file. A replacement runs in a fixed order: unique
 * name, exclusive create, write, fsync, close, rename. Failures come back as error codes, holding
 * either an errno value or a FileErrc.
 */
#include "qv_base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

namespace qv_base {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "qv-file"; }
  std::string message(int c) const override {
    switch (static_cast<FileErrc>(c)) {
      case FileErrc::NotRegular: return "not a regular file";
      case FileErrc::TooLarge: return "file larger than the size limit";
    }
    return "file error";
  }
};

// An error_code of value 0 would read as success, so a missing errno is reported as EIO.
std::error_code sys(int e) { return {e ? e : EIO, std::generic_category()}; }

template <class Out>
std::expected<Out, std::error_code> read_into(const std::filesystem::path& path, uint64_t max_bytes) {
  // O_NONBLOCK so that opening a FIFO without a writer returns at once; the
  // type check below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(sys(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Asks the descriptor, not the path, so the checks hold for the very file that is read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(sys(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(make_error_code(FileErrc::NotRegular));
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(make_error_code(FileErrc::TooLarge));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Out out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t used = 0;
  // The size from fstat is only a first guess. A 10-byte file with a large limit fills its buffer,
  // the buffer grows to 65536, the next read returns 0 and the result is cut back to 10. A file
  // that shrank ends early the same way.
  for (;;) {
    if (used == out.size()) {
      // Grown since fstat: read on in steps, within the budget.
      if (out.size() >= max_bytes) {
        // The buffer is full at the limit, so one spare byte tells a file of exactly `max_bytes`
        // from a longer one.
        char probe;
        ssize_t n;
        do n = ::read(fd, &probe, 1);
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(sys(errno));
        if (n == 0) break;
        return std::unexpected(make_error_code(FileErrc::TooLarge));
      }
      const uint64_t grown = std::min<uint64_t>(max_bytes, std::max<uint64_t>(out.size() * 2, 1u << 16));
      out.resize(static_cast<size_t>(grown));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

std::string random_hex16() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }();
  // The multiplier is odd and the mixing steps below are reversible, so different counter values
  // give different names within one process.
  uint64_t x = seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  // splitmix64 finaliser: successive names share no visible pattern.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, x >>= 4) out[static_cast<size_t>(i)] = kHex[x & 15];
  return out;
}

}  // namespace

std::filesystem::path temp_sibling(const std::filesystem::path& target, std::string_view prefix) {
  // A file name holds at most 255 bytes: the target's name is cut short
  // (never inside a UTF-8 sequence) so that any valid target has a temporary.
  constexpr size_t kNameMax = 255;
  // The suffix is 21 bytes: a dot, 16 hex digits and ".tmp". A one-byte prefix thus leaves 233
  // bytes for the target's name.
  const std::string suffix = "." + random_hex16() + ".tmp";
  std::string base = target.filename().string();
  const size_t room = kNameMax > prefix.size() + suffix.size() ? kNameMax - prefix.size() - suffix.size() : 0;
  if (base.size() > room) {
    // base[cut] is the first byte dropped; while it is a continuation byte, the cut moves back to
    // the start of that character.
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return target.parent_path() / (std::string(prefix) + base + suffix);
}

std::expected<int, std::error_code> create_new(const std::filesystem::path& path, unsigned mode) {
  for (;;) {
    // O_EXCL makes the open fail if the name exists at all, even as a symlink, so an existing file
    // is never opened or truncated here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(sys(errno));
  }
}

std::expected<Temporary, std::error_code> create_temporary(const std::filesystem::path& target, unsigned mode,
                                                           std::string_view prefix) {
  // Only a name clash is retried, with a fresh name each time and at most nine tries in all.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path tmp = temp_sibling(target, prefix);
    auto made = create_new(tmp, mode);
    if (made) return Temporary{std::move(tmp), *made};
    if (made.error() != std::errc::file_exists || attempt == 8) return std::unexpected(made.error());
  }
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                  unsigned mode, std::string_view prefix) {
  auto made = create_temporary(target, mode, prefix);
  if (!made) return std::unexpected(made.error());
  const std::filesystem::path tmp = std::move(made->path);
  int fd = made->fd;
  // Takes the error by value, so close and unlink cannot overwrite it. A negative `fd` means the
  // descriptor is already closed.
  auto fail = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(sys(e));
  };
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress and would loop for ever, so it counts as EIO.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // The data must reach storage before the rename; otherwise a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  const int rc = ::close(fd);
  // Cleared even when close failed, so that `fail` does not close the same number twice.
  fd = -1;
  if (rc != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

const std::error_category& file_category() {
  static const FileCategory c;
  return c;
}

std::error_code make_error_code(FileErrc e) { return {static_cast<int>(e), file_category()}; }

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              uint64_t max_bytes) {
  return read_into<std::string>(path, max_bytes);
}

std::expected<std::vector<uint8_t>, std::error_code> read_regular_bytes(const std::filesystem::path& path,
                                                                        uint64_t max_bytes) {
  return read_into<std::vector<uint8_t>>(path, max_bytes);
}

}  // namespace qv_base
