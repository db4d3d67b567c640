#pragma once
// What the desktop program asks of the system, each behind an interface
// with a fake: file dialogs, the system appearance and the user's folders.
// Clocks are qv_base::Clock; repaint scheduling is platform/repaint.hpp.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_ui/core/error.hpp"

namespace qv_ui {

struct FileFilter {
  std::string name;                     // "STL meshes"
  std::vector<std::string> patterns;    // "*.stl"
  bool operator==(const FileFilter&) const = default;
};

struct DialogRequest {
  enum class Kind { Open, Save, Folder };
  Kind kind = Kind::Open;
  std::string title;
  std::optional<std::filesystem::path> start;  // folder, or the proposed file for Save
  std::vector<FileFilter> filters;
  bool multiple = false;  // Open only: any number of existing files
  bool operator==(const DialogRequest&) const = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen paths in the dialog's order (one unless `multiple`); empty
  // when the user cancelled. Blocks until the dialog closes (callers run it
  // off the UI thread).
  virtual std::expected<std::vector<std::filesystem::path>, UiError> choose(const DialogRequest& r) = 0;
};

// The zenity program as a child process, arguments passed as a list (no
// shell), the answer read from its output: one absolute path, or several
// separated by "|" (`--multiple`), each checked.
class ZenityDialogs final : public FileDialogs {
 public:
  explicit ZenityDialogs(std::filesystem::path program = "zenity") : program_(std::move(program)) {}
  std::expected<std::vector<std::filesystem::path>, UiError> choose(const DialogRequest& r) override;
  // The argument list for a request, without the program.
  static std::vector<std::string> arguments(const DialogRequest& r);

 private:
  std::filesystem::path program_;
};

class FakeFileDialogs final : public FileDialogs {
 public:
  std::vector<DialogRequest> asked;
  std::vector<std::expected<std::vector<std::filesystem::path>, UiError>> answers;  // used in order
  std::expected<std::vector<std::filesystem::path>, UiError> choose(const DialogRequest& r) override {
    asked.push_back(r);
    if (answers.empty()) return std::vector<std::filesystem::path>{};
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

enum class ColorScheme { NoPreference, Dark, Light };

class Appearance {
 public:
  virtual ~Appearance() = default;
  virtual ColorScheme color_scheme() = 0;
};

// org.freedesktop.appearance "color-scheme" from xdg-desktop-portal's
// Settings on the session bus; no bus or no portal: NoPreference.
class PortalAppearance final : public Appearance {
 public:
  ColorScheme color_scheme() override;
  // The portal's value: 1 dark, 2 light, anything else no preference.
  static ColorScheme from_portal(uint32_t value);
};

class FakeAppearance final : public Appearance {
 public:
  ColorScheme scheme = ColorScheme::NoPreference;
  ColorScheme color_scheme() override { return scheme; }
};

struct Folders {
  std::filesystem::path home, config, data, cache, documents, downloads;
  bool operator==(const Folders&) const = default;
};

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual Folders folders() = 0;
};

// The XDG base directories and user-dirs.dirs, from an environment.
class XdgFolders final : public UserFolders {
 public:
  // Reads the process environment when `env` is empty.
  explicit XdgFolders(std::map<std::string, std::string> env = {});
  Folders folders() override;
  // One user-dirs.dirs text: XDG_<NAME>_DIR="$HOME/..." or "/abs" lines.
  static std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text,
                                                                      const std::filesystem::path& home);

 private:
  std::optional<std::string> get(const std::string& name) const;
  std::map<std::string, std::string> env_;
  bool own_env_ = false;
};

class FakeUserFolders final : public UserFolders {
 public:
  Folders value;
  Folders folders() override { return value; }
};

}  // namespace qv_ui
