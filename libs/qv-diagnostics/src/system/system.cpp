/*
 * Collects facts about the machine for diagnostics: the tail of the newest log, the memory sizes
 * and the system name. The parsers work on text passed in, and small wrappers feed them the Linux
 * files. Failures give an empty result or a fallback name and not an error, so a caller can go on
 * without the fact.
 */
#include "qv_diagnostics/system/system.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "qv_json/json.hpp"

namespace qv_diagnostics {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

namespace logs {

// The prefix test also takes names such as quorvex.log.1. On equal times the entry listed later
// wins, and a listing that breaks off still returns the best so far.
std::optional<std::filesystem::path> newest_log(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> best;
  std::filesystem::file_time_type best_time{};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = qv_json::utf8_lossy(it->path().filename().string());
    if (!name.starts_with("quorvex.log")) continue;
    // A separate error code lets a file that vanishes during the scan be skipped without ending
    // the loop.
    std::error_code tec;
    const auto t = it->last_write_time(tec);
    if (tec) continue;
    if (!best || t >= best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

std::vector<std::string> last_lines(const std::filesystem::path& dir, size_t n) {
  auto path = newest_log(dir);
  if (!path) return {};
  auto bytes = read_file(*path);
  if (!bytes) return {};
  const std::string text = qv_json::utf8_lossy(*bytes);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    // A carriage return is dropped only before a newline: "a\r\nb\r" gives "a" and "b\r".
    if (!line.empty() && line.back() == '\r' && nl < text.size()) line.pop_back();
    lines.push_back(std::move(line));
    // Stepping past the newline means that a final one adds no empty line, while blank lines
    // inside stay: "a\n\nb\n" gives "a", "" and "b".
    at = nl + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

}  // namespace logs

namespace system {

// Returns total and available memory in GiB, or nothing unless both are found. "MemTotal: 16777216
// kB" splits into the key and the number, and 16777216 / 1024 / 1024 is 16.
std::optional<std::pair<double, double>> memory_from_meminfo(std::string_view text) {
  auto value = [&](std::string_view key) -> std::optional<double> {
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(at, nl - at);
      at = nl + 1;
      if (!line.starts_with(key)) continue;
      std::istringstream ss{std::string(line)};
      std::string first, second;
      ss >> first >> second;
      uint64_t kib = 0;
      auto r = std::from_chars(second.data(), second.data() + second.size(), kib);
      // The whole second word must be a number that fits 64 bits; "12x" is refused, not read as
      // 12.
      if (second.empty() || r.ec != std::errc() || r.ptr != second.data() + second.size()) return std::nullopt;
      return static_cast<double>(kib) / 1024.0 / 1024.0;
    }
    return std::nullopt;
  };
  auto total = value("MemTotal:");
  auto avail = value("MemAvailable:");
  if (!total || !avail) return std::nullopt;
  return std::pair{*total, *avail};
}

std::optional<std::string> pretty_name(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // Drops the 12 characters of PRETTY_NAME= and then the double quotes at both ends, so
    // PRETTY_NAME="Some Linux 1" gives Some Linux 1.
    line.remove_prefix(12);
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    while (!line.empty() && line.back() == '"') line.remove_suffix(1);
    return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> memory_gib() {
  auto text = read_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return memory_from_meminfo(*text);
}

std::string os_name() {
  if (auto text = read_file("/etc/os-release"))
    if (auto name = pretty_name(*text)) return qv_json::utf8_lossy(*name);
  return "linux";
}

}  // namespace system
}  // namespace qv_diagnostics
