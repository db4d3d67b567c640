/*
 * Gathers facts about the program and the machine and presents them as table rows, as plain text
 * and as part of a diagnostics zip. GpuInfo is built from the OpenGL strings and handed to
 * SystemInfo::collect, which fills in the rest; without it the GPU rows read "-". The table is the
 * common source: to_text formats what rows returns, and export_zip packs that text with the last
 * log lines, each cleaned by the sanitizer first.
 */
#include "qv_app/screens/system_info.hpp"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>

#include "qv_base/version.hpp"
#include "qv_diagnostics/system/system.hpp"

namespace qv_app::screens {
namespace {

namespace san = qv_diagnostics::sanitize;

constexpr std::string_view kReadme =
    "Quorvex diagnostics bundle. Contains the application version, operating system, GPU and the last log lines. "
    "Patient aliases and scan geometry are never included.\n";
constexpr size_t kTailLines = 500;

std::string arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// An unset HOME and an empty one both count as no home folder.
std::optional<std::filesystem::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

}  // namespace

GpuInfo GpuInfo::from_gl(std::string_view renderer, std::string_view vendor, std::string_view version) {
  GpuInfo g;
  g.backend = std::string(kGpuBackend);
  g.name = std::string(renderer);
  // Blank parts are skipped, so no stray space appears: " V " and "4.6" give "V 4.6", while an
  // empty vendor gives "4.6".
  for (std::string_view part : {vendor, version}) {
    const std::string_view t = san::trim(part);
    if (t.empty()) continue;
    if (!g.driver.empty()) g.driver += ' ';
    g.driver += t;
  }
  return g;
}

qv_diagnostics::event::Gpu GpuInfo::to_report() const { return {backend, name, driver}; }

std::string GpuInfo::short_name() const { return std::string(kGpuLayer) + " " + backend + ", " + name; }

SystemInfo SystemInfo::collect(std::optional<GpuInfo> gpu, std::filesystem::path logs) {
  SystemInfo s;
  s.version = std::string(qv_base::kVersion);
  s.build = "dev";
  s.os = qv_diagnostics::system::os_name() + ", " + arch();
  s.memory = qv_diagnostics::system::memory_gib();
  s.logs = std::move(logs);
  s.gpu = std::move(gpu);
  return s;
}

std::vector<std::pair<std::string, std::string>> SystemInfo::rows() const {
  std::vector<std::pair<std::string, std::string>> r;
  r.emplace_back("support-sys-version", fmt::format("{} [{}]", version, build));
  r.emplace_back("support-sys-system", os);
  r.emplace_back("support-sys-renderer", gpu ? std::string(kGpuLayer) + ", " + gpu->backend : "-");
  r.emplace_back("support-sys-gpu", !gpu ? "-" : gpu->driver.empty() ? gpu->name : gpu->name + ", " + gpu->driver);
  // std::format rounds to nearest, ties to even, as printf does.
  r.emplace_back("support-sys-memory",
                 memory ? fmt::format("{:.0f} GB, {:.1f} GB free", memory->first, memory->second) : "-");
  r.emplace_back("support-sys-logs", tilde(logs));
  return r;
}

std::string SystemInfo::to_text() const {
  std::string out;
  for (const auto& [key, value] : rows()) {
    std::string_view word = key;
    // Relies on each key from rows starting with this prefix: "support-sys-version" becomes
    // "version", padded to 10 characters.
    word.remove_prefix(std::string_view("support-sys-").size());
    out += fmt::format("{:<10} {}\n", word, value);
  }
  return out;
}

std::string tilde(const std::filesystem::path& path) { return tilde(path, home_folder()); }

// Compares whole path components, not characters. With the home /home/u, /home/u/logs becomes
// "~/logs" but /home/u2 stays as it is, and the home itself becomes "~/".
std::string tilde(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
  if (home && !home->empty()) {
    auto h = home->begin(), p = path.begin();
    for (; h != home->end() && p != path.end(); ++h, ++p) {
      if (h->empty() && std::next(h) == home->end()) break;  // a trailing "/" of the home
      if (*h != *p) break;
    }
    const bool inside = h == home->end() || (h->empty() && std::next(h) == home->end());
    if (inside) {
      std::filesystem::path rest;
      for (; p != path.end(); ++p) rest /= *p;
      return "~/" + rest.string();
    }
  }
  return path.string();
}

std::expected<void, std::string> export_zip(const std::filesystem::path& path, const SystemInfo& info,
                                            const san::Sanitizer& sanitizer) {
  // The file first, so that a bad folder fails before anything else.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  // Closed again before libzip opens the same path; ZIP_TRUNCATE then discards what the file held.
  file.reset();

  std::string tail;
  for (const auto& line : qv_diagnostics::logs::last_lines(info.logs, kTailLines)) {
    tail += sanitizer.clean(line);
    tail += '\n';
  }
  const std::string system = info.to_text();
  const std::string readme(kReadme);

  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_TRUNCATE | ZIP_CREATE, &err);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return std::unexpected(text);
  }
  // Taking the message as a std::string copies libzip's text before zip_discard frees the archive
  // that owns it.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    zip_discard(z);
    return std::unexpected(std::move(text));
  };
  // 1980-01-01 00:00:00 in DOS form.
  constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1, kDosTime = 0;
  for (const auto& [name, data] : {std::pair{"system.txt", &system}, {"log-tail.txt", &tail}, {"README.txt", &readme}}) {
    // The final 0 means that libzip neither copies nor frees the data. It is read at zip_close, so
    // system, tail and readme must live until then.
    zip_source_t* src = zip_source_buffer(z, data->data(), data->size(), 0);
    if (!src) return fail(zip_strerror(z));
    const zip_int64_t i = zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) {
      // The archive takes over the source only when the add succeeds, so it is freed here on
      // failure.
      zip_source_free(src);
      return fail(zip_strerror(z));
    }
    // Fixed time and attributes keep the entries' metadata independent of when the export ran.
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(z, static_cast<zip_uint64_t>(i), kDosTime, kDosDate, 0) < 0 ||
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0) < 0)
      return fail(zip_strerror(z));
  }
  // A failed zip_close leaves the archive open, so fail still has to discard it.
  if (zip_close(z) < 0) return fail(zip_strerror(z));
  return {};
}

}  // namespace qv_app::screens
