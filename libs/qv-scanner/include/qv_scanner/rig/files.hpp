#pragma once
// Whole-file reads and writes that report the system's error, so callers
// can tell a missing file from an unreadable one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qv_scanner::rig::files {

// Regular files only and at most max_bytes (refusals carry qv_base's file
// codes); never blocks on a pipe.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path,
                                                     uint64_t max_bytes = uint64_t(64) << 20);
// Creates or truncates; 0 on success, else the errno.
int write_all(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qv_scanner::rig::files
