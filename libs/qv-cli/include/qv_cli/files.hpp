#pragma once
// Whole-file reads and writes with the operating system's error texts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qv_cli {

// The file's bytes, or the system's message ("No such file or directory",
// "not a regular file", "file larger than the size limit"). Command files
// are small: the default budget is far above any real one.
std::expected<std::string, std::string> read_file(const std::string& path, uint64_t max_bytes = uint64_t(16) << 20);
// Creates or truncates the file and writes the bytes; the system's message
// on failure.
std::expected<void, std::string> write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace qv_cli
