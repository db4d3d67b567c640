#pragma once
// Whole-file reads and writes with the operating system's error texts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qv_cli {

// The file's bytes, or the system's message ("No such file or directory").
std::expected<std::string, std::string> read_file(const std::string& path);
// Creates or truncates the file and writes the bytes; the system's message
// on failure.
std::expected<void, std::string> write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace qv_cli
