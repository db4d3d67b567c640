/*
 * Connects the toolkit to the desktop: file dialogs through a zenity child process, the colour
 * scheme through the settings portal on D-Bus, and the user's folders through environment
 * variables and user-dirs.dirs. choose() builds the arguments, runs them with run_child() and
 * checks the printed text before it becomes paths. color_scheme() turns a bus error into "no
 * preference" rather than passing it on. folders() fills in defaults first and lets entries from
 * parse_user_dirs() replace two of them.
 */
#include "qv_ui/platform/platform.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "qv_ui/platform/child.hpp"

namespace qv_ui {

std::vector<std::string> ZenityDialogs::arguments(const DialogRequest& r) {
  std::vector<std::string> a{"--file-selection"};
  if (!r.title.empty()) a.push_back("--title=" + r.title);
  switch (r.kind) {
    case DialogRequest::Kind::Open:
      // The separator is spelled out because choose() splits the answer on the same character. The
      // multiple flag has no effect for the other kinds.
      if (r.multiple) a.insert(a.end(), {"--multiple", "--separator=|"});
      break;
    case DialogRequest::Kind::Save: a.insert(a.end(), {"--save", "--confirm-overwrite"}); break;
    case DialogRequest::Kind::Folder: a.push_back("--directory"); break;
  }
  // For Open and Folder a start of "/home/u" is sent as "/home/u/"; for Save it stays as given, so
  // its last part is the proposed name.
  if (r.start) {
    std::string s = r.start->string();
    // zenity opens a folder given with a trailing slash, else proposes the file.
    if (r.kind != DialogRequest::Kind::Save && !s.empty() && s.back() != '/') s += '/';
    a.push_back("--filename=" + s);
  }
  for (const FileFilter& f : r.filters) {
    // "|" separates the name from the patterns in zenity's syntax.
    std::string name = f.name;
    // A bar in the name would end it early. Name "A|B" with patterns "*.a" and "*.b" gives
    // "--file-filter=A/B | *.a *.b".
    for (char& c : name)
      if (c == '|') c = '/';
    std::string v = name + " |";
    for (const auto& p : f.patterns) v += " " + p;
    a.push_back("--file-filter=" + v);
  }
  return a;
}

// An empty list means the user chose nothing; an error means the dialog could not run or its
// answer could not be used.
std::expected<std::vector<std::filesystem::path>, UiError> ZenityDialogs::choose(const DialogRequest& r) {
  auto res = run_child(program_, arguments(r));
  if (!res) return std::unexpected(res.error());
  // 1: cancelled or closed.
  if (res->exit_code == 1) return std::vector<std::filesystem::path>{};
  // This also covers the -1 that run_child() gives for a child ended by a signal.
  if (res->exit_code != 0) return std::unexpected(UiError::dialog("zenity ended with " + std::to_string(res->exit_code)));
  std::string out = res->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing line ends are gone by now, so a newline still present lies inside the answer, which
  // is then refused.
  if (out.empty() || out.find('\n') != std::string::npos)
    return std::unexpected(UiError::dialog("zenity gave no absolute path"));
  // Several files come joined by "|"; a piece that is not absolute or not
  // there (a name holding "|") fails the answer rather than name another
  // file. A whole answer that names a file is that one file.
  const bool several = r.kind == DialogRequest::Kind::Open && r.multiple;
  // symlink_status() looks at the link itself, so a link with a missing target still counts as
  // there. The error code keeps a failed lookup from throwing.
  auto there = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  // This comes before splitting, so a single existing file "/a/x|y" is not cut at its bar.
  if (several && out.front() == '/' && there(out)) return std::vector<std::filesystem::path>{out};
  std::vector<std::filesystem::path> chosen;
  size_t at = 0;
  while (true) {
    // "/a/x|/a/y" has its bar at 4: the first piece is "/a/x" and the next starts at 5. Without
    // several files no bar is searched for, and the whole answer is one path.
    const size_t bar = several ? out.find('|', at) : std::string::npos;
    const std::string one = out.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    if (one.empty() || one.front() != '/')
      return std::unexpected(UiError::dialog("zenity gave a path that is not absolute"));
    // A single answer skips this test, since Save may name a file that does not exist yet.
    if (several && !there(one)) return std::unexpected(UiError::dialog("zenity gave a file that is not there"));
    chosen.emplace_back(one);
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  return chosen;
}

ColorScheme PortalAppearance::from_portal(uint32_t value) {
  switch (value) {
    case 1: return ColorScheme::Dark;
    case 2: return ColorScheme::Light;
    default: return ColorScheme::NoPreference;
  }
}

// Blocks the caller while the portal is asked; the timeout limits the Read call to one second.
// Without a bus address no connection is tried.
ColorScheme PortalAppearance::color_scheme() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return ColorScheme::NoPreference;
  try {
    auto conn = sdbus::createSessionBusConnection();
    auto proxy = sdbus::createProxy(*conn, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
    sdbus::Variant v;
    proxy->callMethod("Read")
        .onInterface("org.freedesktop.portal.Settings")
        .withTimeout(std::chrono::seconds(1))
        .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"))
        .storeResultsTo(v);
    // Read wraps the value in a second variant.
    if (v.containsValueOfType<sdbus::Variant>()) v = v.get<sdbus::Variant>();
    // A value of another type falls through to "no preference".
    if (v.containsValueOfType<uint32_t>()) return from_portal(v.get<uint32_t>());
  } catch (const sdbus::Error&) {
  }
  return ColorScheme::NoPreference;
}

// An empty map selects the process environment, so it cannot stand for "no variables set". The
// test reads the member rather than the moved-from parameter, which requires env_ to be declared
// before own_env_.
XdgFolders::XdgFolders(std::map<std::string, std::string> env) : env_(std::move(env)), own_env_(env_.empty()) {}

// A variable set to an empty string counts as unset, from either source.
std::optional<std::string> XdgFolders::get(const std::string& name) const {
  if (own_env_) {
    const char* v = std::getenv(name.c_str());
    if (v && *v) return std::string(v);
    return std::nullopt;
  }
  auto it = env_.find(name);
  if (it == env_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Lines that do not fit the form are skipped one by one, without failing the rest. If a name
// occurs twice, the later valid line wins.
std::map<std::string, std::filesystem::path> XdgFolders::parse_user_dirs(std::string_view text,
                                                                         const std::filesystem::path& home) {
  std::map<std::string, std::filesystem::path> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view val = line.substr(eq + 1);
    while (!val.empty() && (val.back() == ' ' || val.back() == '\r')) val.remove_suffix(1);
    if (!key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
    if (val.size() < 2 || val.front() != '"' || val.back() != '"') continue;
    val = val.substr(1, val.size() - 2);
    // Only "$HOME/..." and absolute paths are valid; nothing is expanded
    // beyond $HOME, and no path may climb out with "..".
    std::filesystem::path p;
    if (val == "$HOME") {
      continue;  // the home folder itself means "disabled"
    } else if (val.starts_with("$HOME/")) {
      p = home / std::filesystem::path(val.substr(6));
    } else if (val.starts_with("/")) {
      p = std::filesystem::path(val);
    } else {
      continue;
    }
    // The check has to run before lexically_normal(), which would fold the ".." away and hide the
    // climb.
    bool climbs = false;
    for (const auto& part : p)
      if (part == "..") climbs = true;
    if (climbs) continue;
    // Drops "XDG_" and "_DIR", four characters each: "XDG_DOCUMENTS_DIR" has 17, so 9 remain,
    // "DOCUMENTS".
    std::string name(key.substr(4, key.size() - 8));
    out[name] = p.lexically_normal();
  }
  return out;
}

Folders XdgFolders::folders() {
  Folders f;
  f.home = get("HOME").value_or("/");
  auto base = [&](const char* var, const char* rel) {
    auto v = get(var);
    // Relative values are invalid by the XDG rules and are ignored.
    if (v && v->starts_with('/')) return std::filesystem::path(*v);
    return f.home / rel;
  };
  f.config = base("XDG_CONFIG_HOME", ".config");
  f.data = base("XDG_DATA_HOME", ".local/share");
  f.cache = base("XDG_CACHE_HOME", ".cache");
  f.documents = f.home / "Documents";
  f.downloads = f.home / "Downloads";
  // The file is looked up in the config folder, so f.config must be settled first.
  std::ifstream in(f.config / "user-dirs.dirs");
  if (in) {
    std::string text;
    // user-dirs.dirs is a few lines; more than 64 KiB is not one.
    text.resize(64 * 1024);
    in.read(text.data(), std::streamsize(text.size()));
    // Reading a file shorter than the buffer sets the stream's fail state, so the count, not that
    // state, tells how much text is valid.
    text.resize(size_t(in.gcount()));
    auto dirs = parse_user_dirs(text, f.home);
    if (auto it = dirs.find("DOCUMENTS"); it != dirs.end()) f.documents = it->second;
    if (auto it = dirs.find("DOWNLOAD"); it != dirs.end()) f.downloads = it->second;
  }
  return f;
}

}  // namespace qv_ui
