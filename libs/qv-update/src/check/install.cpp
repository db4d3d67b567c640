/*
 * Finds out how the running program was installed. detect() gathers the program's folder and the
 * AppImage and Flatpak signs from the system; detect_with() decides from these values, then from a
 * marker file named "install-kind". The kind names in one table serve both for reading that file
 * and for printing.
 */
#include "qv_update/check/install.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "../log.hpp"
#include "qv_base/text.hpp"

namespace qv_update::install {
namespace {

constexpr std::string_view kTarget = "qv_update::install";

constexpr std::pair<InstallKind, std::string_view> kNames[] = {
    {InstallKind::Standalone, "standalone"}, {InstallKind::AppImage, "appimage"}, {InstallKind::Deb, "deb"},
    {InstallKind::Rpm, "rpm"},               {InstallKind::Flatpak, "flatpak"},   {InstallKind::Exe, "exe"},
    {InstallKind::Msi, "msi"},               {InstallKind::MacosApp, "macos-app"}, {InstallKind::Unknown, "unknown"},
};

// Missing, unreadable and non-UTF-8 files all give nullopt, so the caller simply tries the next
// place.
std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  std::string text = s.str();
  if (!qv_base::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string_view name(InstallKind k) {
  for (const auto& [kind, n] : kNames)
    if (kind == k) return n;
  return "unknown";
}

std::optional<InstallKind> from_name(std::string_view text) {
  text = qv_base::trim_ascii(text);
  // The word "unknown" is not accepted as input: a marker file saying so is logged, and the search
  // goes on.
  for (const auto& [kind, n] : kNames)
    if (kind != InstallKind::Unknown && n == text) return kind;
  return std::nullopt;
}

Installation Installation::detect_with(const std::filesystem::path& dir,
                                       const std::optional<std::filesystem::path>& appimage, bool flatpak) {
  Installation inst;
  inst.dir = dir;
  // The order is the priority: an AppImage path beats Flatpak, and both beat marker files. An
  // empty path counts as none.
  if (appimage && !appimage->empty()) {
    inst.kind = InstallKind::AppImage;
    inst.appimage = *appimage;
    return inst;
  }
  if (flatpak) {
    inst.kind = InstallKind::Flatpak;
    return inst;
  }
  // Covers three layouts: beside the program, under a shared prefix and in a macOS bundle. From
  // "/usr/bin" the second is "/usr/share/quorvex/install-kind"; from "Q.app/Contents/MacOS" the
  // third is in "Q.app/Contents/Resources".
  const std::filesystem::path places[] = {dir / "install-kind", dir / ".." / "share" / "quorvex" / "install-kind",
                                          dir / ".." / "Resources" / "install-kind"};
  for (const auto& p : places) {
    auto text = read_text(p);
    if (!text) continue;
    if (auto k = from_name(*text)) {
      inst.kind = *k;
      return inst;
    }
    log::warn(kTarget, p.string() + ": unknown installation kind " + qv_base::quoted(*text));
  }
  // With no usable marker, kind keeps the value a new Installation starts with.
  return inst;
}

Installation Installation::detect() {
  std::filesystem::path dir;
  std::error_code ec;
  // The link gives the program's real path, whatever name or folder it was started from.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) dir = exe.parent_path();
  std::optional<std::filesystem::path> appimage;
  bool flatpak = false;
  if constexpr (kBuildPlatform == Platform::Linux) {
    if (const char* a = std::getenv("APPIMAGE")) appimage = std::filesystem::path(a);
    // Every Flatpak sandbox has this file at its root.
    flatpak = std::filesystem::exists("/.flatpak-info", ec);
  }
  return detect_with(dir, appimage, flatpak);
}

// Walks up from the program's folder: "/Applications/Q.app/Contents/MacOS" gives
// "/Applications/Q.app". If any level has another name, there is no bundle.
std::optional<std::filesystem::path> Installation::bundle() const {
  if (dir.filename() != "MacOS") return std::nullopt;
  const auto contents = dir.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  const auto app = contents.parent_path();
  if (app.extension() != ".app" || app.stem().empty()) return std::nullopt;
  return app;
}

}  // namespace qv_update::install
