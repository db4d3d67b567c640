#pragma once
// Putting a prepared update in place (see Prepared::finish) and the clean-up
// of what earlier updates left, plus the Windows installer helper's script.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_update/apply/prepare.hpp"
#include "qv_update/check/install.hpp"

namespace qv_update::apply {

// Moves every entry of `staged` into `dir` in byte order of the names, the
// replaced ones into `previous`; on a failed rename everything moved goes
// back. The error's text is the system's message.
std::expected<void, std::string> swap_into(const std::filesystem::path& staged, const std::filesystem::path& dir,
                                           const std::filesystem::path& previous, const RenameFn& rename);

// A new empty "previous" (or "previous-1" ... "previous-999") in `update_dir`.
std::expected<std::filesystem::path, std::string> new_dir(const std::filesystem::path& update_dir);
// Removes every "previous*" entry, then the folder when empty. Errors ignored.
void clear_previous(const std::filesystem::path& update_dir);
// Start-up clean-up of earlier updates; the work folder and an AppImage
// download only when no download or installer holds the work lock.
void cleanup(const install::Installation& inst, const std::filesystem::path& work);

// Starts an executable from its own folder, without waiting.
std::expected<void, UpdateError> launch(const std::filesystem::path& exe, Spawner& spawner);

struct InstallerScript {
  uint32_t pid = 0;              // the program that waits to end
  std::string file;              // the installer, as displayed
  std::string sha256;
  std::string dir;               // the installation folder, as displayed
  bool msi = false;
  bool restart = false;
  std::string signer_sha256;     // pinned code-signing certificate hash
};

// The installer helper: one line of PowerShell.
std::string installer_script(const InstallerScript& s);
// The script as UTF-16LE bytes in padded Base64 (-EncodedCommand).
std::string encoded_command(std::string_view script);
// SystemRoot (else C:\Windows) joined with the PowerShell path.
std::string powershell_path(std::optional<std::string_view> system_root);
// The PowerShell command line that runs the script, hidden and detached.
SpawnRequest installer_request(std::string_view script, std::optional<std::string_view> system_root);
// The pinned signer hash of this build.
std::string_view signer_sha256();

}  // namespace qv_update::apply
