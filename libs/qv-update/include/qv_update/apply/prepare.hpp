#pragma once
// Preparation of an update: the planned download fetched to a place that
// suits the installation, archives unpacked into a staging folder beside it,
// and a `Prepared` value that `finish` puts in place or `discard` throws
// away. Preparation never changes the running installation.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "qv_update/apply/lock.hpp"
#include "qv_update/apply/spawn.hpp"
#include "qv_update/check/check.hpp"
#include "qv_update/download/download.hpp"
#include "qv_update/error.hpp"

namespace qv_update::apply {

namespace step {
// A standalone folder: `staged` (dir/.update/staged) holds the new contents of `dir`.
struct Folder {
  std::filesystem::path dir;
  std::filesystem::path staged;
};
// A macOS bundle: the new bundle `app` inside `update_dir`/staged.
struct Bundle {
  std::filesystem::path bundle;
  std::filesystem::path app;
  std::filesystem::path update_dir;
};
// The new AppImage beside the running one (`target`).
struct AppImage {
  std::filesystem::path new_file;
  std::filesystem::path target;
  std::string sha256;
};
// A Windows setup program or MSI package in the work folder.
struct Installer {
  bool msi = false;
  std::filesystem::path file;
  std::string sha256;
  std::filesystem::path dir;
};
}  // namespace step

using Step = std::variant<step::Folder, step::Bundle, step::AppImage, step::Installer>;

// How `finish` renames; tests inject failures here.
using RenameFn = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

struct FinishDeps {
  Spawner* spawner = nullptr;  // null: the system's
  RenameFn rename;             // empty: the file system's
};

class Prepared {
 public:
  Prepared(std::string version, Step step, std::optional<WorkLock> lock)
      : version_(std::move(version)), step_(std::move(step)), lock_(std::move(lock)) {}
  Prepared(Prepared&&) = default;
  Prepared& operator=(Prepared&&) = default;

  const std::string& version() const { return version_; }
  const Step& step() const { return step_; }

  // Puts the update in place; with `restart` the new version is started
  // (for installers: by the helper once it has installed).
  std::expected<void, UpdateError> finish(bool restart, const FinishDeps& deps = {}) &&;
  // Removes what preparation made; errors ignored.
  void discard() &&;

 private:
  std::string version_;
  Step step_;
  std::optional<WorkLock> lock_;  // keeps the start-up clean-up away from the files
};

// Prepares the check's planned download. Only the download reads `cancel`.
std::expected<Prepared, UpdateError> prepare(const check::Check& c, const std::filesystem::path& work,
                                             const download::Progress& progress, const std::atomic<bool>& cancel,
                                             const download::Transport& transport = {});

// Creates `dir` with its parents and a test file in it; NotWritable naming `shown`.
std::expected<void, UpdateError> writable(const std::filesystem::path& dir, const std::filesystem::path& shown);
std::expected<std::filesystem::path, UpdateError> download_into(const std::filesystem::path& work,
                                                                const manifest::Asset& asset,
                                                                const download::Progress& progress,
                                                                const std::atomic<bool>& cancel,
                                                                const download::Transport& transport = {});
// folder/.NAME.new for folder/NAME.
std::filesystem::path appimage_download(const std::filesystem::path& appimage);
// parent/.X.app.update for parent/X.app; nothing without a file name.
std::optional<std::filesystem::path> bundle_update_dir(const std::filesystem::path& bundle);
// The file's SHA-256 against the expected hex; a changed file is deleted
// (Damaged).
std::expected<void, UpdateError> unchanged(const std::filesystem::path& file, std::string_view sha256);

}  // namespace qv_update::apply
