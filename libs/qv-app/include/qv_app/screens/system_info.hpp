#pragma once
// Facts about this workstation for support: rows for the Support screen, a
// plain text to copy or attach, the GPU record of diagnostic reports and
// the diagnostics bundle (a zip the user saves and sends as they like).
// Nothing here holds patient or project data; the log tail of the bundle
// goes through the diagnostics sanitiser.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_diagnostics/event/event.hpp"
#include "qv_diagnostics/sanitize/sanitize.hpp"

namespace qv_app::screens {

// The GPU layer that draws the window (its OpenGL renderer) by one name
// wherever the renderer is named: status bar, Support and the log.
inline constexpr std::string_view kGpuLayer = "qv-ui";
inline constexpr std::string_view kGpuBackend = "OpenGL";

struct GpuInfo {
  std::string backend;
  std::string name;
  std::string driver;

  // From the OpenGL strings of the window's context: renderer, vendor and
  // version (driver = vendor and version, trimmed, blanks dropped).
  static GpuInfo from_gl(std::string_view renderer, std::string_view vendor, std::string_view version);
  qv_diagnostics::event::Gpu to_report() const;
  // "qv-ui OpenGL, llvmpipe (LLVM 15.0.6, 256 bits)": layer, backend, adapter.
  std::string short_name() const;
  bool operator==(const GpuInfo&) const = default;
};

struct SystemInfo {
  std::string version;
  std::string build;
  std::string os;
  std::optional<std::pair<double, double>> memory;  // total, available (GiB)
  std::filesystem::path logs;
  std::optional<GpuInfo> gpu;

  static SystemInfo collect(std::optional<GpuInfo> gpu, std::filesystem::path logs);
  // Six (message key, value) rows.
  std::vector<std::pair<std::string, std::string>> rows() const;
  std::string to_text() const;
};

// The path with the user's home folder written "~/".
std::string tilde(const std::filesystem::path& path);
std::string tilde(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

// Writes "system.txt", "log-tail.txt" (the last 500 log lines, cleaned by
// `sanitizer`) and "README.txt". The error text of the first failing step.
std::expected<void, std::string> export_zip(const std::filesystem::path& path, const SystemInfo& info,
                                            const qv_diagnostics::sanitize::Sanitizer& sanitizer);

}  // namespace qv_app::screens
