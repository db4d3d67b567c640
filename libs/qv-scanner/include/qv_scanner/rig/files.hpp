#pragma once
// Whole-file reads and writes that report the system's errno, so callers
// can tell a missing file from an unreadable one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv_scanner::rig::files {

std::expected<std::string, int> read_all(const std::filesystem::path& path);
// Creates or truncates; 0 on success, else the errno.
int write_all(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qv_scanner::rig::files
