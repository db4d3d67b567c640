/*
 * Implements File and FileSystem on POSIX calls for the code that saves plates. A file from
 * create_temporary is written, synced, closed and then renamed by the caller, with failed system
 * calls returned as error codes at each step.
 */
#include "qv_print_window/work/files.hpp"

#include <unistd.h>

#include <cerrno>

#include "qv_base/file.hpp"

namespace qv_print_window::work {

namespace {

// Call it straight after the failing call, before another one overwrites errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class OsFile final : public File {
 public:
  explicit OsFile(int fd) : fd_(fd) {}
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::error_code write(std::span<const uint8_t> bytes) override {
    size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from done. A result of 0
    // counts as an error, as the loop might otherwise never end.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return std::make_error_code(std::errc::io_error);
      done += size_t(n);
    }
    return {};
  }
  std::error_code sync() override { return ::fsync(fd_) == 0 ? std::error_code{} : last_error(); }
  std::error_code close() override {
    const int fd = fd_;
    // Cleared first, so that the destructor does not close the same number again when another file
    // may already have it.
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

class OsFiles final : public FileSystem {
 public:
  std::error_code create_directories(const fs::path& dir) override {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return ec;
  }
  std::expected<NewFile, std::error_code> create_temporary(const fs::path& target, std::string_view prefix) override {
    auto made = qv_base::create_temporary(target, 0644, prefix);
    if (!made) return std::unexpected(made.error());
    return NewFile{std::move(made->path), std::make_unique<OsFile>(made->fd)};
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  }
  std::error_code remove(const fs::path& p) override {
    return ::unlink(p.c_str()) == 0 ? std::error_code{} : last_error();
  }
  std::vector<std::string> files_in(const fs::path& dir) override {
    std::vector<std::string> out;
    std::error_code ec;
    // An error just ends the listing, so an unreadable folder gives an empty list.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2) && !e2) out.push_back(it->path().filename().string());
    }
    return out;
  }
};

}  // namespace

FileSystem& os_files() {
  // Never destroyed: a save thread may still hold it while the program exits.
  static OsFiles* f = new OsFiles();
  return *f;
}

}  // namespace qv_print_window::work
