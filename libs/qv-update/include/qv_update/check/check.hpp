#pragma once
// The update check: the signed manifest from the update source, compared
// with the running version, and advice on how this installation gets the
// new one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_json/json.hpp"
#include "qv_update/check/install.hpp"
#include "qv_update/download/download.hpp"
#include "qv_update/error.hpp"
#include "qv_update/manifest/manifest.hpp"

namespace qv_update::check {

struct Source {
  std::string manifest_url;
  std::string public_key;  // minisign public key, base64

  // QV_UPDATE_URL when set to something other than white space, else the
  // maker's endpoint; the release key of this build.
  static Source standard();
  // The same from a given value of QV_UPDATE_URL.
  static Source standard_with(std::optional<std::string_view> env_url);

  std::string signature_url() const { return manifest_url + ".minisig"; }
  // The manifest and its signature, verified with `public_key`.
  std::expected<manifest::Manifest, UpdateError> fetch(const download::Transport& transport = {}) const;
};

namespace action {
struct None {};
struct Install {
  manifest::Asset asset;
  std::string name;  // the asset name it was found under
};
struct PackageManager {
  std::string command;
};
struct Manual {};
}  // namespace action

using Action = std::variant<action::None, action::Install, action::PackageManager, action::Manual>;

// "none", "install", "package-manager", "manual".
std::string_view action_name(const Action& a);

// The advice for an installation kind on a platform.
Action plan(install::InstallKind kind, install::Platform platform, const manifest::Manifest& m);

struct Check {
  std::string current;
  manifest::Manifest manifest;
  install::Installation installation;
  Action action;

  // Plans for this build's platform when the manifest is newer.
  static Check make(std::string_view current, manifest::Manifest m, install::Installation inst,
                    install::Platform platform = install::kBuildPlatform);

  bool update_available() const { return !std::holds_alternative<action::None>(action); }
  // A sorted object: action, current, kind, latest, notes_url,
  // update_available and command, download or download_page.
  qv_json::Value to_json() const;
};

// Fetches and verifies the manifest, then plans for the running version.
std::expected<Check, UpdateError> check(const Source& source, install::Installation inst,
                                        const download::Transport& transport = {});

}  // namespace qv_update::check

namespace qv_update {

// The maker's download page: Italian for "it", English otherwise.
std::string download_page(std::string_view lang);
// "updates" in the per-user data folder, else "quorvex-updates" in the
// temporary folder. Not created here.
std::filesystem::path work_dir();
// The per-user data folder of the program, when the platform has one.
std::optional<std::filesystem::path> data_dir();

}  // namespace qv_update
