#pragma once
// The desktop program's per-user folders and its two small JSON files in
// the configuration folder: settings.json (the preferences) and
// recent-projects.json (the projects used last, newest first). Loads never
// fail (a missing or unreadable file gives the defaults); saves write a
// temporary sibling and move it over the file, and only log a failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_i18n/i18n.hpp"
#include "qv_json/json.hpp"

namespace qv_app::config {

namespace fs = std::filesystem;

// Looks up an environment variable; tests pass their own.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;
Getenv process_env();

struct Dirs {
  fs::path config;    // settings.json, recent-projects.json, auth-tokens.json
  fs::path data;      // holds the logs folder
  fs::path projects;  // where new project files go by default

  // The signed-on user's folders (XDG base directories on Linux).
  static Dirs standard();
  // The same from the given environment and working folder.
  static Dirs from_env(const Getenv& env, const fs::path& cwd);
  // root/config, root/data, root/Projects.
  static Dirs under(const fs::path& root);

  fs::path logs() const { return data / "logs"; }
  fs::path auth_tokens() const { return config / "auth-tokens.json"; }
  bool operator==(const Dirs&) const = default;
};

// The Windows layout: the roaming application-data and profile known
// folders (either may be missing) and the working folder.
Dirs windows_dirs(const std::optional<fs::path>& roaming_app_data, const std::optional<fs::path>& profile,
                  const fs::path& cwd);

enum class ThemePref : uint8_t { Dark, Light, System };

struct Settings {
  ThemePref theme = ThemePref::Dark;
  std::optional<std::string> language;
  std::optional<std::string> auth_issuer;
  bool check_updates = true;
  std::optional<std::string> skipped_update;
  std::optional<bool> diagnostics;
  std::optional<std::string> install_id;
  std::optional<uint32_t> menu_width;
  std::optional<uint32_t> inspector_width;
  std::optional<uint32_t> scan_steps_width;
  bool advanced = false;

  // The saved language when the program has it, else the system's.
  qv_i18n::Lang lang() const;
  // QV_AUTH_ISSUER when set and not blank, else the saved server, else the
  // built-in one.
  std::string issuer() const;
  // (install id, diagnostics choice).
  std::pair<std::optional<std::string>, std::optional<bool>> consent() const;
  qv_json::Value to_json() const;
  bool operator==(const Settings&) const = default;
};

// A dragged width as stored: rounded, negatives 0, at most 2^32 - 1.
uint32_t stored_width(float w);

struct RecentProject {
  fs::path path;
  std::string module;  // empty when the file had none
  uint64_t touched = 0;

  // The file name, or the whole path when it has none (a root).
  std::string name() const;
  bool operator==(const RecentProject&) const = default;
};

inline constexpr size_t kMaxRecent = 24;

// Seconds since 1970 (0 before it).
uint64_t now_unix();
// Paths equal component by component, with '/' and '\' alike and empty and
// "." components ignored; names compared exactly.
bool same_project_path(const fs::path& a, const fs::path& b);

struct RecentList {
  std::vector<RecentProject> items;

  // Puts the project first (stamped `now`), dropping an equal path and
  // everything after the 24th entry.
  void touch(const fs::path& path, std::string_view module, uint64_t now = now_unix());
  void remove(const fs::path& path);
  bool operator==(const RecentList&) const = default;
};

// Where the two files go and how they are written; the file steps are a
// seam so that tests can make a save fail at each step.
struct FileOps {
  std::function<std::error_code(const fs::path&)> create_dirs;
  // Replaces the whole file (the real one: qv_base::replace_file, a new
  // temporary under a fresh name, synced and renamed over the file).
  std::function<std::error_code(const fs::path&, std::string_view)> replace;
  static FileOps real();
};

class Store {
 public:
  explicit Store(Dirs dirs, FileOps ops = FileOps::real()) : dirs_(std::move(dirs)), ops_(std::move(ops)) {}
  const Dirs& dirs() const { return dirs_; }
  fs::path settings_path() const { return dirs_.config / "settings.json"; }
  fs::path recent_path() const { return dirs_.config / "recent-projects.json"; }

  Settings load_settings() const;
  void save_settings(const Settings& s) const;
  RecentList load_recent() const;
  void save_recent(const RecentList& r) const;

 private:
  Dirs dirs_;
  FileOps ops_;
};

// The file texts (pretty, two-space indentation, no final line break), or
// the serialiser's error.
std::expected<std::string, std::string> settings_text(const Settings& s);
std::expected<std::string, std::string> recent_text(const RecentList& r);
// The parsers behind the loads: the record or the parser's error text.
std::expected<Settings, std::string> parse_settings(std::string_view text);
std::expected<RecentList, std::string> parse_recent(std::string_view text);

}  // namespace qv_app::config
