#pragma once
// Saving projects: the archive writer and the atomic replace with one
// backup. Every file-system step goes through FileSystem, so that tests can
// make any single step fail.
#include <array>
#include <cstdint>
#include <expected>
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_project/lib.hpp"

namespace qv_project::write {

// A file open for writing.
class File {
 public:
  virtual ~File() = default;
  // Appends all the bytes.
  virtual std::error_code write(std::span<const uint8_t> bytes) = 0;
  // Overwrites bytes already written, at the offset.
  virtual std::error_code write_at(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  virtual std::error_code set_permissions(uint32_t mode) = 0;
  // Forces the file's data to the disk.
  virtual std::error_code sync() = 0;
  virtual std::error_code close() = 0;
};

struct FileStatus {
  uint32_t permissions = 0;  // the mode bits 07777
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates a new file; fails with errc::file_exists when the name is taken.
  virtual std::expected<std::unique_ptr<File>, std::error_code> create_new(const std::filesystem::path& p) = 0;
  virtual std::expected<FileStatus, std::error_code> status(const std::filesystem::path& p) = 0;
  // Fails with errc::no_such_file_or_directory when there is no such file.
  virtual std::error_code remove(const std::filesystem::path& p) = 0;
  // `link` becomes a second name of `target`.
  virtual std::error_code hard_link(const std::filesystem::path& target, const std::filesystem::path& link) = 0;
  virtual std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Replaces `to` in one step.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Forces the folder's entries to the disk.
  virtual std::error_code sync_folder(const std::filesystem::path& dir) = 0;
  // After a successful save: removes the temporaries that earlier, killed
  // saves of `target` left beside it and that no process holds open, and
  // save temporaries of other names in that folder (is_save_temporary) that
  // are also older than this process. Nothing else is removed.
  virtual void remove_leftover_temporaries(const std::filesystem::path& /*target*/) {}
};

// The operating system's file system.
FileSystem& os_file_system();

// Whether `entry` is the name of a save's temporary file for a target named
// `target_name` ("<name>.<32 hex digits>.tmp").
bool is_temporary_of(std::string_view target_name, std::string_view entry);

// Whether `entry` is the name of any save's temporary file, of the project
// or of its backup ("<name>.<32 hex digits>.tmp", "<name>.<32 hex
// digits>.bak.tmp").
bool is_save_temporary(std::string_view entry);
// When this process started (as far as saving is concerned).
std::chrono::system_clock::time_point process_start();

// The path in the same folder whose file name is p's with the suffix added
// (the suffix alone when p has no file name). Touches no file.
std::filesystem::path sibling(const std::filesystem::path& p, std::string_view suffix);

// Compact JSON text, object members in ascending byte order of their keys;
// a NaN or an infinity fails rather than turn into null.
qv_json::Result<std::string> json_bytes(const qv_json::Value& v);

enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8 };

// A streaming zip writer: entries go to the file through an 8 KiB buffer
// as they are added; each local header is completed in place once its
// entry's compressed size is known. Every entry carries the time
// 1980-01-01 00:00:00 and the permissions -rw-r--r--; only entries started
// as `large` get zip64 headers, and the central directory and end record
// switch to zip64 only where their values need it.
class ZipWriter {
 public:
  explicit ZipWriter(File& file);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  std::expected<void, QvprjError> add(std::string_view name, std::span<const uint8_t> data, ZipMethod method,
                                      int level = 6, bool large = false);
  // Central directory and end record, then the buffer is flushed.
  std::expected<void, QvprjError> finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    ZipMethod method = ZipMethod::Stored;
    bool large = false;
  };
  std::error_code put(std::span<const uint8_t> bytes);
  std::error_code flush();
  std::expected<uint64_t, QvprjError> deflate_into(std::span<const uint8_t> data, int level);

  File& file_;
  std::array<uint8_t, 8192> buf_{};
  size_t used_ = 0;
  uint64_t pos_ = 0;  // bytes written, buffered ones included
  std::vector<Entry> entries_;
};

// Writes the whole archive of the project into the open file, flushes it
// and forces it to disk.
std::expected<void, QvprjError> write_tmp(File& file, const Project& project);

// Saves atomically: the target is at every moment the complete old file or
// the complete new one; the replaced version stays as "<name>.bak"; a
// failure leaves the old file and its backup as they were and no temporary
// file behind. The new file keeps the old file's permission bits.
std::expected<std::vector<SaveWarning>, QvprjError> save(const std::filesystem::path& path, const Project& project,
                                                         FileSystem& fs);

}  // namespace qv_project::write

namespace qv_project {

inline std::expected<std::vector<SaveWarning>, QvprjError> save(const std::filesystem::path& path,
                                                                const Project& project) {
  return write::save(path, project, write::os_file_system());
}

}  // namespace qv_project
