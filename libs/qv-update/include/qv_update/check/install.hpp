#pragma once
// How this copy of the program is installed: an AppImage, a Flatpak, or the
// kind named by the "install-kind" marker file shipped beside it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace qv_update::install {

enum class InstallKind { Standalone, AppImage, Deb, Rpm, Flatpak, Exe, Msi, MacosApp, Unknown };

// "standalone", "appimage", "deb", "rpm", "flatpak", "exe", "msi",
// "macos-app", "unknown".
std::string_view name(InstallKind k);
// Trimmed, exact; "unknown" and every other text give nothing.
std::optional<InstallKind> from_name(std::string_view text);

// The platform a build is made for.
enum class Platform { Linux, Windows, Macos };
#if defined(_WIN32)
inline constexpr Platform kBuildPlatform = Platform::Windows;
#elif defined(__APPLE__)
inline constexpr Platform kBuildPlatform = Platform::Macos;
#else
inline constexpr Platform kBuildPlatform = Platform::Linux;
#endif

// The program's executable file name on this platform.
#if defined(_WIN32)
inline constexpr std::string_view kExecutable = "quorvex.exe";
#else
inline constexpr std::string_view kExecutable = "quorvex";
#endif

struct Installation {
  std::filesystem::path dir;                     // folder of the running executable
  std::optional<std::filesystem::path> appimage;  // exactly for InstallKind::AppImage
  InstallKind kind = InstallKind::Unknown;

  // The running program's installation. Never fails.
  static Installation detect();
  // From the executable's folder, an AppImage path (an empty one counts as
  // absent) and whether the program runs in a Flatpak sandbox.
  static Installation detect_with(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& appimage,
                                  bool flatpak);
  // The X.app bundle when `dir` is X.app/Contents/MacOS.
  std::optional<std::filesystem::path> bundle() const;

  bool operator==(const Installation&) const = default;
};

}  // namespace qv_update::install
