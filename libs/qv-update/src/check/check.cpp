/*
 * Decides whether a newer version exists and how this installation can get it. Source fetches the
 * manifest and its signature and has them verified; Check::make then compares versions and lets
 * plan() choose an action from the installation kind and platform. to_json() reports the outcome.
 * The folders for application data and downloads are worked out here too.
 */
#include "qv_update/check/check.hpp"

#include <cstdlib>

#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qv_update/manifest/version.hpp"

namespace qv_update {

std::string download_page(std::string_view lang) {
  return std::string(QV_UPDATE_WEB_HOST) + (lang == "it" ? "/it/download/" : "/en/download/");
}

std::optional<std::filesystem::path> data_dir() {
  // The XDG convention: $XDG_DATA_HOME when it is absolute, else
  // ~/.local/share; the application's folder inside it.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute())
    return std::filesystem::path(x) / "quorvex";
  if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::path(home).is_absolute())
    return std::filesystem::path(home) / ".local" / "share" / "quorvex";
  return std::nullopt;
}

std::filesystem::path work_dir() {
  // Without a usable home the downloads go to the system's temporary folder, or to /tmp if that
  // lookup fails. The folder is only named here, not created.
  if (auto d = data_dir()) return *d / "updates";
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "quorvex-updates";
}

}  // namespace qv_update

namespace qv_update::check {

using install::InstallKind;
using install::Platform;

Source Source::standard_with(std::optional<std::string_view> env_url) {
  Source s;
  // An address that is blank or not valid UTF-8 is passed over for the built-in one: "  " acts as
  // if the variable were unset.
  if (env_url && qv_base::valid_utf8(*env_url) && !qv_base::trim_ascii(*env_url).empty())
    s.manifest_url = std::string(*env_url);
  else
    s.manifest_url = std::string(QV_UPDATE_WEB_HOST) + "/update/stable.json";
  // The built-in key is used for either address, so pointing to another server does not change
  // what the signature is checked against.
  s.public_key = QV_UPDATE_PUBLIC_KEY;
  return s;
}

Source Source::standard() {
  const char* env = std::getenv("QV_UPDATE_URL");
  return standard_with(env ? std::optional<std::string_view>(env) : std::nullopt);
}

std::expected<manifest::Manifest, UpdateError> Source::fetch(const download::Transport& transport) const {
  // The manifest stays raw bytes until it is checked together with its signature. A failure of
  // either request ends the fetch, so no unsigned manifest is returned.
  auto body = transport.get_small(manifest_url);
  if (!body) return std::unexpected(std::move(body.error()));
  auto sig = transport.get_small(signature_url());
  if (!sig) return std::unexpected(std::move(sig.error()));
  const std::string sig_text =
      qv_base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size()));
  return manifest::Manifest::verified(*body, sig_text, public_key);
}

std::string_view action_name(const Action& a) {
  static constexpr std::string_view names[] = {"none", "install", "package-manager", "manual"};
  // The variant's index picks the name, so this array must keep the order of Action's
  // alternatives. Reordering one alone would report wrong names.
  return names[a.index()];
}

// Kinds tied to one platform fall back to Manual on any other, and so does a kind whose asset the
// manifest lacks. For example, Msi on Windows gives Install if the manifest lists that asset, and
// Manual if not. Deb, Rpm and Flatpak give a command to run, whatever the platform or assets.
Action plan(InstallKind kind, Platform platform, const manifest::Manifest& m) {
  auto asset = [&](std::string_view name) -> Action {
    if (auto a = m.asset(name)) return action::Install{*a, std::string(name)};
    return action::Manual{};
  };
  switch (kind) {
    case InstallKind::Standalone:
      if (platform == Platform::Linux) return asset(manifest::kLinuxStandalone);
      if (platform == Platform::Windows) return asset(manifest::kWindowsStandalone);
      return action::Manual{};
    case InstallKind::AppImage:
      return platform == Platform::Linux ? asset(manifest::kAppImage) : Action(action::Manual{});
    case InstallKind::Deb: return action::PackageManager{"sudo apt update && sudo apt upgrade quorvex"};
    case InstallKind::Rpm: return action::PackageManager{"sudo dnf upgrade quorvex"};
    case InstallKind::Flatpak: return action::PackageManager{"flatpak update " + std::string(QV_UPDATE_FLATPAK_ID)};
    case InstallKind::Exe:
      return platform == Platform::Windows ? asset(manifest::kWindowsExe) : Action(action::Manual{});
    case InstallKind::Msi:
      return platform == Platform::Windows ? asset(manifest::kWindowsMsi) : Action(action::Manual{});
    case InstallKind::MacosApp:
      return platform == Platform::Macos ? asset(manifest::kMacosUniversal) : Action(action::Manual{});
    case InstallKind::Unknown: return action::Manual{};
  }
  return action::Manual{};
}

Check Check::make(std::string_view current, manifest::Manifest m, install::Installation inst, Platform platform) {
  Check c;
  c.current = std::string(current);
  // plan() reads m, so this must come before m is moved into the result. When m is not newer, the
  // action is None whatever the kind.
  c.action = manifest::is_newer(current, m.version) ? plan(inst.kind, platform, m) : Action(action::None{});
  c.manifest = std::move(m);
  c.installation = std::move(inst);
  return c;
}

qv_json::Value Check::to_json() const {
  const std::string english_page = download_page("en");
  qv_json::Value v = qv_json::Value::object();
  v["current"] = current;
  v["latest"] = manifest.version;
  v["update_available"] = update_available();
  v["kind"] = std::string(install::name(installation.kind));
  v["action"] = std::string(action_name(action));
  v["notes_url"] = manifest.notes_url.empty() ? english_page : manifest.notes_url;
  // "command", "download" and "download_page" depend on the action; with None, none of them
  // appears.
  if (const auto* p = std::get_if<action::PackageManager>(&action)) v["command"] = p->command;
  if (const auto* i = std::get_if<action::Install>(&action))
    v["download"] = qv_json::Value{{"size", i->asset.size}, {"url", i->asset.url}};
  if (std::holds_alternative<action::Manual>(action)) v["download_page"] = english_page;
  return v;
}

std::expected<Check, UpdateError> check(const Source& source, install::Installation inst,
                                        const download::Transport& transport) {
  auto m = source.fetch(transport);
  if (!m) return std::unexpected(std::move(m.error()));
  // Takes the running build's version as the current one and leaves the platform to the default
  // argument of make().
  return Check::make(qv_base::kVersion, std::move(*m), std::move(inst));
}

}  // namespace qv_update::check
