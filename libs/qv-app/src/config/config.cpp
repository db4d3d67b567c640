/*
 * Keeps the settings and the recent-project list as JSON files and works out the folders they live
 * in. The json_record functions tie struct members to JSON keys, the text and parse functions
 * convert through them, and Store adds the file work. Loading answers a missing or unparsable file
 * with default values, and saving turns a failure into a logged warning, so callers of either get
 * no error. Saving writes through the store's FileOps, while loading reads the file directly.
 */
#include "qv_app/config/config.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "qv_base/file.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_diagnostics/settings/settings.hpp"

namespace qv_app::config {

constexpr auto json_enum(qv_json::Tag<ThemePref>) {
  return qv_json::enumeration<ThemePref>(
      "ThemePref", {{ThemePref::Dark, "dark"}, {ThemePref::Light, "light"}, {ThemePref::System, "system"}});
}

// Defaults come from a default-constructed Settings, so a key left out of the file reads the same
// as in a fresh object. A new member needs an entry here to be written and read back.
inline auto json_record(qv_json::Tag<Settings>) {
  const Settings d;
  return qv_json::record<Settings>(
      "Settings", qv_json::field_or("theme", &Settings::theme, d.theme),
      qv_json::field_or_empty("language", &Settings::language),
      qv_json::field_or_empty("auth_issuer", &Settings::auth_issuer),
      qv_json::field_or("check_updates", &Settings::check_updates, d.check_updates),
      qv_json::field_or_empty("skipped_update", &Settings::skipped_update),
      qv_json::field_or_empty("diagnostics", &Settings::diagnostics),
      qv_json::field_or_empty("install_id", &Settings::install_id),
      qv_json::field_or_empty("menu_width", &Settings::menu_width),
      qv_json::field_or_empty("inspector_width", &Settings::inspector_width),
      qv_json::field_or_empty("scan_steps_width", &Settings::scan_steps_width),
      qv_json::field_or("advanced", &Settings::advanced, d.advanced));
}

inline auto json_record(qv_json::Tag<RecentProject>) {
  return qv_json::record_objects_only<RecentProject>("RecentProject", qv_json::field("path", &RecentProject::path),
                                                     qv_json::field_or_empty("module", &RecentProject::module),
                                                     qv_json::field("touched", &RecentProject::touched));
}

inline auto json_record(qv_json::Tag<RecentList>) {
  return qv_json::record_objects_only<RecentList>("RecentList", qv_json::field("items", &RecentList::items));
}

namespace {

constexpr std::string_view kTarget = "qv_app::config";

// Unset, empty and relative values all come back as nullopt, so the callers need one fallback for
// the three.
std::optional<fs::path> absolute_dir(const Getenv& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  // The base directory rules ignore relative values.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

void warn(const std::string& text) { qv_diagnostics::layer::log(spdlog::level::warn, kTarget, text); }

// Components of a path as the recent list compares them.
std::vector<std::string_view> components(std::string_view p) {
  // The views point into the caller's text, which must outlive the list. For "/a//./b/" the result
  // is a, b: empty pieces and "." are dropped, while ".." is kept as a piece and not resolved.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// components drops the leading separator, so "/a" and "a" would look alike without this test.
bool rooted(std::string_view p) { return !p.empty() && (p.front() == '/' || p.front() == '\\'); }

}  // namespace

Getenv process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Dirs Dirs::from_env(const Getenv& env, const fs::path& cwd) {
  const fs::path fallback = cwd / "quorvex-data";
  const auto home = absolute_dir(env, "HOME");
  auto config = absolute_dir(env, "XDG_CONFIG_HOME");
  auto data = absolute_dir(env, "XDG_DATA_HOME");
  // With HOME=/home/u and neither XDG variable set, the results are /home/u/.config/quorvex and
  // /home/u/.local/share/quorvex. With only XDG_CONFIG_HOME set and no HOME, data stays empty and
  // both folders go under the fallback.
  if (!config && home) config = *home / ".config";
  if (!data && home) data = *home / ".local" / "share";
  Dirs d;
  // The application folders come as a pair, as the command-line tool finds
  // them; the profile folder stands on its own.
  if (config && data) {
    d.config = *config / "quorvex";
    d.data = *data / "quorvex";
  } else {
    d.config = fallback / "config";
    d.data = fallback / "data";
  }
  d.projects = home ? *home / "Quorvex" / "Projects" : fallback / "Projects";
  return d;
}

Dirs Dirs::standard() {
  std::error_code ec;
  // The error_code overload does not throw; on failure the path is empty and the fallback folder
  // becomes a relative one.
  fs::path cwd = fs::current_path(ec);
  return from_env(process_env(), cwd);
}

Dirs Dirs::under(const fs::path& root) { return Dirs{root / "config", root / "data", root / "Projects"}; }

// The two roots fall back separately: a missing profile moves projects only, a missing roaming
// folder moves config and data.
Dirs windows_dirs(const std::optional<fs::path>& roaming_app_data, const std::optional<fs::path>& profile,
                  const fs::path& cwd) {
  const fs::path fallback = cwd / "quorvex-data";
  Dirs d;
  if (roaming_app_data) {
    d.config = *roaming_app_data / "Quorvex" / "quorvex" / "config";
    d.data = *roaming_app_data / "Quorvex" / "quorvex" / "data";
  } else {
    d.config = fallback / "config";
    d.data = fallback / "data";
  }
  d.projects = profile ? *profile / "Quorvex" / "Projects" : fallback / "Projects";
  return d;
}

qv_i18n::Lang Settings::lang() const {
  // A stored code that from_code does not know falls through to the system language, as an unset
  // one does.
  if (language)
    if (auto l = qv_i18n::Lang::from_code(*language)) return *l;
  return qv_i18n::Lang::from_system();
}

std::string Settings::issuer() const { return qv_diagnostics::settings::resolve_issuer(auth_issuer); }

std::pair<std::optional<std::string>, std::optional<bool>> Settings::consent() const {
  return {install_id, diagnostics};
}

qv_json::Value Settings::to_json() const {
  auto v = qv_json::to_value(*this);
  return v ? *v : qv_json::Value::object();
}

// Rounds to the nearest whole number: 240.4 gives 240, 240.5 gives 241, -3 gives 0.
uint32_t stored_width(float w) {
  if (!(w > 0.0f)) return 0;  // negatives and NaN
  const double r = std::round(static_cast<double>(w));
  // The limit is tested before the cast, since converting a double outside the range of uint32_t
  // is undefined.
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

std::string RecentProject::name() const {
  // A path ending in a separator, such as "/a/b/", has an empty filename, so the whole path is
  // shown instead.
  const fs::path f = path.filename();
  if (f.empty()) return qv_json::utf8_lossy(path.native());
  return qv_json::utf8_lossy(f.native());
}

uint64_t now_unix() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value.
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// Compares spelling only and does not touch the disk: "/a/b" equals "/a/./b/", but links and ".."
// are not followed and case counts.
bool same_project_path(const fs::path& a, const fs::path& b) {
  const std::string& sa = a.native();
  const std::string& sb = b.native();
  return rooted(sa) == rooted(sb) && components(sa) == components(sb);
}

void RecentList::touch(const fs::path& path, std::string_view module, uint64_t now) {
  // Removing first keeps one entry per project, so a reopened one moves to the front with its new
  // module and time. The cut below then drops entries from the far end.
  remove(path);
  items.insert(items.begin(), RecentProject{path, std::string(module), now});
  if (items.size() > kMaxRecent) items.resize(kMaxRecent);
}

void RecentList::remove(const fs::path& path) {
  std::erase_if(items, [&](const RecentProject& p) { return same_project_path(p.path, path); });
}

FileOps FileOps::real() {
  FileOps ops;
  ops.create_dirs = [](const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return ec;
  };
  ops.replace = [](const fs::path& p, std::string_view bytes) -> std::error_code {
    auto w = qv_base::replace_file(p, bytes, 0644);
    return w ? std::error_code{} : w.error();
  };
  return ops;
}

std::expected<std::string, std::string> settings_text(const Settings& s) {
  auto t = qv_json::to_text(s, qv_json::Style::Pretty);
  if (!t) return std::unexpected(t.error().message());
  return *t;
}

std::expected<std::string, std::string> recent_text(const RecentList& r) {
  auto t = qv_json::to_text(r, qv_json::Style::Pretty);
  if (!t) return std::unexpected(t.error().message());
  return *t;
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto r = qv_json::from_text<Settings>(text);
  if (!r) return std::unexpected(r.error().message());
  return *r;
}

std::expected<RecentList, std::string> parse_recent(std::string_view text) {
  auto r = qv_json::from_text<RecentList>(text);
  if (!r) return std::unexpected(r.error().message());
  return *r;
}

namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

std::optional<std::string> save(const FileOps& ops, const fs::path& path,
                                const std::expected<std::string, std::string>& text) {
  if (auto ec = ops.create_dirs(path.parent_path())) return ec.message();
  // Testing the text before replace leaves the file on disk as it was when the conversion to JSON
  // failed.
  if (!text) return text.error();
  if (auto ec = ops.replace(path, *text)) return ec.message();
  return std::nullopt;
}

template <class T>
T load(const fs::path& path, std::expected<T, std::string> (*parse)(std::string_view)) {
  auto text = read_file(path);
  // No file is the normal state before the first save, so it gives defaults without a warning.
  if (!text) return T{};
  auto r = parse(*text);
  if (!r) {
    // The bad file is only skipped here and stays on disk until the next save replaces it.
    warn(fmt::format("ignoring unreadable {}: {}", path.string(), r.error()));
    return T{};
  }
  return std::move(*r);
}

}  // namespace

Settings Store::load_settings() const { return load<Settings>(settings_path(), parse_settings); }
RecentList Store::load_recent() const { return load<RecentList>(recent_path(), parse_recent); }

void Store::save_settings(const Settings& s) const {
  if (auto err = save(ops_, settings_path(), settings_text(s))) warn("cannot save settings: " + *err);
}

void Store::save_recent(const RecentList& r) const {
  if (auto err = save(ops_, recent_path(), recent_text(r))) warn("cannot save recent projects: " + *err);
}

}  // namespace qv_app::config
