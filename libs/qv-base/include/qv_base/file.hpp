#pragma once
// Whole-file reads of outside input with bounds: only regular files are
// read (a device, a pipe or a folder would never end or block forever), and
// never more than the caller's budget, checked before anything is allocated
// and again while reading (the file may grow under us).
//
// Whole-file replacement through a temporary that is always created new
// (O_EXCL|O_NOFOLLOW under a fresh random name), so that a link or file
// planted at the temporary's name is never written through.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv_base {

enum class FileErrc { NotRegular = 1, TooLarge };

// The category of FileErrc: "not a regular file", "file larger than the
// size limit".
const std::error_category& file_category();
std::error_code make_error_code(FileErrc e);

// Opening never blocks (a FIFO is refused, not waited on). Errors are the
// system's error codes (a folder: EISDIR) or FileErrc.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              uint64_t max_bytes);
std::expected<std::vector<uint8_t>, std::error_code> read_regular_bytes(const std::filesystem::path& path,
                                                                        uint64_t max_bytes);

// A fresh temporary name beside target: "<prefix><file name>.<16 hex>.tmp",
// the file name cut short so that the whole stays within 255 bytes.
std::filesystem::path temp_sibling(const std::filesystem::path& target, std::string_view prefix = "");
// Creates a new file for writing (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC); the
// descriptor, or the system's error (EEXIST for anything already there).
std::expected<int, std::error_code> create_new(const std::filesystem::path& path, unsigned mode = 0644);
// A new temporary beside target, created by create_new under a
// temp_sibling name (another fresh name when one is taken): its path and
// the open descriptor, which the caller closes.
struct Temporary {
  std::filesystem::path path;
  int fd = -1;
};
std::expected<Temporary, std::error_code> create_temporary(const std::filesystem::path& target, unsigned mode = 0644,
                                                           std::string_view prefix = "");
// Writes bytes to a new temporary beside target (create_temporary), forces
// it to the disk, closes it and renames it over target. On any failure the
// temporary is removed and target is as it was. Every whole-file save of the
// programs goes through this or create_temporary.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                  unsigned mode = 0644, std::string_view prefix = "");

}  // namespace qv_base

template <>
struct std::is_error_code_enum<qv_base::FileErrc> : std::true_type {};
