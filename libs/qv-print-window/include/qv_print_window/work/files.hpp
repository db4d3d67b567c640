#pragma once
// The file-system steps of saving plates and resin values, behind one seam
// so tests can fail a step (a full disk, a refused rename) on purpose.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv_print_window::work {

namespace fs = std::filesystem;

class File {
 public:
  virtual ~File() = default;
  // Writes all of the bytes (an interrupted write is retried).
  virtual std::error_code write(std::span<const uint8_t> bytes) = 0;
  // Forces the contents to the disk.
  virtual std::error_code sync() = 0;
  virtual std::error_code close() = 0;
};

// A file made new for a save, and the name it was made under.
struct NewFile {
  fs::path path;
  std::unique_ptr<File> file;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::error_code create_directories(const fs::path& dir) = 0;
  // A new temporary beside target, "<prefix><target's name>.<16 hex>.tmp",
  // never opened through a link or file already at its name.
  virtual std::expected<NewFile, std::error_code> create_temporary(const fs::path& target,
                                                                   std::string_view prefix) = 0;
  // Replaces `to` in one step.
  virtual std::error_code rename(const fs::path& from, const fs::path& to) = 0;
  virtual std::error_code remove(const fs::path& p) = 0;
  // The names of the regular files directly in `dir` (none when unreadable).
  virtual std::vector<std::string> files_in(const fs::path& dir) = 0;
};

// The operating system's files.
FileSystem& os_files();

}  // namespace qv_print_window::work
