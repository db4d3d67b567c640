#pragma once
// Facts read from the machine for reports: the tail of the newest log file,
// the memory size and the operating system's name. Nothing here fails: what
// cannot be read is absent.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv_diagnostics::logs {

// The most recently modified "quorvex.log*" file of the folder.
std::optional<std::filesystem::path> newest_log(const std::filesystem::path& logs);
// At most the last n lines of that file, oldest first (invalid UTF-8 as U+FFFD).
std::vector<std::string> last_lines(const std::filesystem::path& logs, size_t n);

}  // namespace qv_diagnostics::logs

namespace qv_diagnostics::system {

// (total, available) in GiB from /proc/meminfo.
std::optional<std::pair<double, double>> memory_gib();
// PRETTY_NAME of /etc/os-release, else "linux".
std::string os_name();

// The same from given file contents (the readers above use them).
std::optional<std::pair<double, double>> memory_from_meminfo(std::string_view text);
std::optional<std::string> pretty_name(std::string_view os_release);

}  // namespace qv_diagnostics::system
