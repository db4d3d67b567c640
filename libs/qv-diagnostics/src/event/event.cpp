#include "qv_diagnostics/event/event.hpp"

#include <sched.h>

#include <cmath>
#include <limits>

#include "qv_base/version.hpp"
#include "qv_diagnostics/system/system.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_diagnostics::event {

Source source_from_target(std::string_view target) {
  std::string seg(target.substr(0, target.find("::")));
  for (char& c : seg)
    if (c == '-') c = '_';
  struct Row {
    std::string_view name;
    Source source;
  };
  // The graphics stack (wgpu and its layers, the GPU painter, the window
  // frame) counts as render with the rasteriser.
  static constexpr Row kRows[] = {
      {"qv_app", Source::App},           {"quorvex", Source::App},
      {"qv_ui", Source::Workspace},      {"qv_viewport", Source::Workspace},
      {"qv_workspace", Source::Workspace}, {"qv_mcp", Source::Command},
      {"qv_command", Source::Command},   {"qv_session", Source::Command},
      {"qv_module_api", Source::Command}, {"qv_jobs", Source::Job},
      {"qv_project", Source::Project},   {"qv_scan_ui", Source::Scan},
      {"qv_scanner", Source::Scan},      {"qv_update", Source::Update},
      {"qv_auth_client", Source::Auth},  {"qv_raster", Source::Render},
      {"wgpu", Source::Render},          {"naga", Source::Render},
      {"wgpu_hal", Source::Render},      {"wgpu_core", Source::Render},
      {"egui_wgpu", Source::Render},     {"winit", Source::Render},
  };
  for (const auto& r : kRows)
    if (seg == r.name) return r.source;
  if (seg.size() >= 4 && seg.starts_with("qva_")) return Source::Command;
  return Source::Other;
}

std::optional<Source> source_from_name(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || (name.front() >= '\t' && name.front() <= '\r'))) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || (name.back() >= '\t' && name.back() <= '\r'))) name.remove_suffix(1);
  auto s = qv_json::enum_from_text<Source>(name);
  if (!s) return std::nullopt;
  return *s;
}

std::string install_kind_name(std::optional<std::string_view> installation) {
  if (!installation) return "dev";
  for (std::string_view k : {"standalone", "appimage", "deb", "rpm", "flatpak", "msi", "macos-app"})
    if (*installation == k) return std::string(k);
  if (*installation == "exe") return "setup";
  return "dev";
}

AppInfo AppInfo::current(std::optional<std::string_view> installation) {
  return AppInfo{std::string(qv_base::kVersion), std::nullopt, install_kind_name(installation)};
}

std::string current_locale() { return qv_i18n::current() == qv_i18n::Lang::It ? "it" : "en"; }

uint64_t memory_mb_of(double total_gib) {
  const double mb = total_gib * 1024.0;
  if (!(mb > 0.0)) return 0;
  if (mb >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(mb);
}

Platform Platform::current(std::optional<Gpu> gpu) {
  Platform p;
  p.os = system::os_name();
#if defined(__x86_64__)
  p.arch = "x86_64";
#elif defined(__aarch64__)
  p.arch = "aarch64";
#else
  p.arch = "unknown";
#endif
  p.locale = current_locale();
  p.gpu = std::move(gpu);
  if (auto m = system::memory_gib()) p.memory_mb = memory_mb_of(m->first);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    p.cpus = static_cast<uint32_t>(CPU_COUNT(&set));
  return p;
}

std::string to_json(const Event& e) { return qv_json::to_text(e).value_or("{}"); }
std::string to_json(const ReportBody& b) { return qv_json::to_text(b).value_or("{}"); }

std::expected<Event, std::string> event_from_json(std::string_view bytes) {
  auto e = qv_json::from_text<Event>(bytes);
  if (!e) return std::unexpected(e.error().message());
  return std::move(*e);
}

}  // namespace qv_diagnostics::event
