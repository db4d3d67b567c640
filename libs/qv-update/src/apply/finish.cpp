/*
 * Puts a prepared update in place, or throws it away, and clears up after earlier ones. Folders
 * and macOS bundles are swapped by renames that move the old files into a fresh "previous" folder;
 * an AppImage is replaced by one rename. For a Windows installer a hidden PowerShell helper is
 * started, which waits for this process to end, checks the file again and runs it. The old files
 * stay until cleanup removes them, and the downloads and work folder go only when no one else
 * holds the work lock.
 */
#include "qv_update/apply/finish.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "../log.hpp"
#include "common.hpp"
#include "qv_update/manifest/minisign.hpp"

namespace qv_update::apply {
namespace fs = std::filesystem;

namespace {

using detail::kTarget;

// The default RenameFn. An error code converts to true on failure, so "if (auto e = rename(...))"
// is the failure branch throughout.
std::error_code fs_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

bool exists_nofollow(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present and gets
  // moved aside.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

using detail::remove_all_quiet;

// A PowerShell single-quoted literal.
std::string ps_quote(std::string_view s) {
  // Inside single quotes PowerShell expands nothing, and a quote is written twice: it's becomes
  // 'it''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

// Returns a folder that this call created, hence empty, so no old file can collide with one moved
// in. With "previous" and "previous-1" present the result is "previous-2".
std::expected<fs::path, std::string> new_dir(const fs::path& update_dir) {
  std::error_code ec;
  fs::create_directories(update_dir, ec);
  if (ec) return std::unexpected(ec.message());
  for (int i = 0; i < 1000; ++i) {
    const fs::path p = update_dir / (i == 0 ? std::string("previous") : "previous-" + std::to_string(i));
    // True only if the folder was made now; false without an error means that it was there
    // already.
    if (fs::create_directory(p, ec)) return p;
    if (!ec) continue;  // the name exists
    return std::unexpected(ec.message());
  }
  return std::unexpected(update_dir.string() + ": too many previous folders");
}

void clear_previous(const fs::path& update_dir) {
  std::error_code ec;
  fs::directory_iterator it(update_dir, ec);
  if (ec) return;
  // Names are collected first, so that nothing is deleted from the folder while it is being
  // listed.
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with("previous")) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) remove_all_quiet(p);
  // Removed only when empty: other contents, such as a staged update, keep the folder.
  if (fs::is_empty(update_dir, ec) && !ec) fs::remove(update_dir, ec);
}

// Replaces the top-level entries of `dir` by those of `staged`, a folder being moved as a whole;
// entries that `staged` lacks stay untouched. A failure undoes the finished swaps and returns the
// first error. The three folders should share a file system, as a rename does not cross one.
std::expected<void, std::string> swap_into(const fs::path& staged, const fs::path& dir, const fs::path& previous,
                                           const RenameFn& rename) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(staged, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return std::unexpected(ec.message());
  // Listing order is unspecified; sorting makes the order of the renames repeatable.
  std::sort(names.begin(), names.end());
  struct Moved {
    std::string name;
    bool had_old;
  };
  // Holds finished swaps only, in order, as the list to undo.
  std::vector<Moved> moved;
  std::string failure;
  for (const auto& name : names) {
    const fs::path cur = dir / name;
    const bool had_old = exists_nofollow(cur);
    if (had_old) {
      if (auto e = rename(cur, previous / name)) {
        failure = e.message();
        break;
      }
    }
    if (auto e = rename(staged / name, cur)) {
      // This name is not in `moved` yet, so its old entry is put back here and not by the loop
      // below.
      if (had_old) rename(previous / name, cur);
      failure = e.message();
      break;
    }
    moved.push_back({name, had_old});
  }
  if (failure.empty()) return {};
  // Backwards, new entry out before old entry in: if "c" fails after "a" and "b", then "b" and "a"
  // return to `staged`, each followed by its old version from `previous`.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    rename(dir / it->name, staged / it->name);
    if (it->had_old) rename(previous / it->name, dir / it->name);
  }
  return std::unexpected(failure);
}

std::expected<void, UpdateError> launch(const fs::path& exe, Spawner& spawner) {
  SpawnRequest r;
  r.program = exe;
  r.cwd = exe.has_parent_path() ? exe.parent_path() : fs::path(".");
  auto pid = spawner.spawn(r);
  if (!pid) return std::unexpected(UpdateError::install(exe.string() + ": " + pid.error()));
  log::info(kTarget, "started " + exe.string() + " (process " + std::to_string(*pid) + ")");
  return {};
}

// installer_script compares this with the SHA-256 of the certificate that signed the installer.
std::string_view signer_sha256() { return QV_UPDATE_SIGNER_SHA256; }

// Builds one line of statements: wait for process `pid`, check the file, install, and on request
// start the program again. A failed check ends the script with exit code 1 before anything is
// installed.
std::string installer_script(const InstallerScript& s) {
  // PowerShell's -ne ignores case, so the hex digits may be in either. BitConverter writes
  // "AB-CD", hence the removal of the dashes before the comparison.
  const std::string check = "$f = " + ps_quote(s.file) +
                            "; if ((Get-FileHash -Algorithm SHA256 -LiteralPath $f).Hash -ne " + ps_quote(s.sha256) +
                            ") { exit 1 }; $c = (Get-AuthenticodeSignature -LiteralPath $f).SignerCertificate; "
                            "if ($null -eq $c) { exit 1 }; $h = [BitConverter]::ToString([Security.Cryptography."
                            "SHA256]::Create().ComputeHash($c.RawData)) -replace '-', ''; if ($h -ne " +
                            ps_quote(s.signer_sha256) + ") { exit 1 }";
  std::string install;
  // Start-Process joins its arguments with blanks, so the MSI path carries its own double quotes.
  // The other installer gets "/D=" last and unquoted, the form NSIS installers expect.
  if (s.msi)
    install = "$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', " + ps_quote("\"" + s.file + "\"") +
              ", '/passive', '/norestart') -Wait -PassThru";
  else
    install = "$p = Start-Process -FilePath $f -ArgumentList @('/S', " + ps_quote("/D=" + s.dir) + ") -Wait -PassThru";
  // The wait comes first so that the program's files are no longer in use; a process that has
  // already ended is no error.
  std::string out = "Wait-Process -Id " + std::to_string(s.pid) + " -ErrorAction SilentlyContinue; " + check + "; " + install;
  // Exit code 3010 is Windows Installer's success with a reboot pending, so it starts the program
  // too. Trailing slashes are cut because a backslash is added before the file name.
  if (s.restart) {
    std::string folder = s.dir;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    out += "; if ($p.ExitCode -eq 0 -or $p.ExitCode -eq 3010) { Start-Process -FilePath " +
           ps_quote(folder + "\\quorvex.exe") + " }";
  }
  return out;
}

// PowerShell's -EncodedCommand takes base64 over UTF-16LE text.
std::string encoded_command(std::string_view script) {
  // UTF-8 to UTF-16LE; ill-formed bytes become U+FFFD.
  std::string utf16;
  auto put = [&](uint32_t u) {
    utf16.push_back(static_cast<char>(u & 0xff));
    utf16.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < script.size();) {
    const auto b = static_cast<unsigned char>(script[i]);
    // The fallback for whatever no branch accepts: one byte consumed, and decoding resumes at the
    // next.
    uint32_t cp = 0xfffd;
    size_t len = 1;
    // Checks the bounds as well, so a sequence cut off by the end of the script is not read past
    // it.
    auto cont = [&](size_t k) { return i + k < script.size() && (static_cast<unsigned char>(script[i + k]) & 0xc0) == 0x80; };
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xe0) == 0xc0 && b >= 0xc2 && cont(1)) {
      // "é" is C3 A9: 3 shifted by 6, or 0x29, gives 0xE9. Lead bytes below 0xC2 could only start
      // overlong forms.
      cp = ((b & 0x1fu) << 6) | (static_cast<unsigned char>(script[i + 1]) & 0x3fu);
      len = 2;
    } else if ((b & 0xf0) == 0xe0 && cont(1) && cont(2)) {
      cp = ((b & 0x0fu) << 12) | ((static_cast<unsigned char>(script[i + 1]) & 0x3fu) << 6) |
           (static_cast<unsigned char>(script[i + 2]) & 0x3fu);
      len = 3;
      // Overlong forms and surrogates are ill-formed. Only the lead byte is consumed, so the two
      // bytes after it become U+FFFD as well.
      if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd, len = 1;
    } else if ((b & 0xf8) == 0xf0 && cont(1) && cont(2) && cont(3)) {
      cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(script[i + 1]) & 0x3fu) << 12) |
           ((static_cast<unsigned char>(script[i + 2]) & 0x3fu) << 6) | (static_cast<unsigned char>(script[i + 3]) & 0x3fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10ffff) cp = 0xfffd, len = 1;
    }
    // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
    i += len;
  }
  return manifest::minisign::base64_encode(utf16);
}

// A full path, so the helper does not depend on a search through PATH. An absent or empty root
// means C:\Windows.
std::string powershell_path(std::optional<std::string_view> system_root) {
  const std::string root = system_root && !system_root->empty() ? std::string(*system_root) : std::string("C:\\Windows");
  std::string out = root;
  if (!out.ends_with('\\') && !out.ends_with('/')) out += '\\';
  return out + "System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// The script travels as base64, so none of its quotes or blanks need escaping on the command line.
SpawnRequest installer_request(std::string_view script, std::optional<std::string_view> system_root) {
  SpawnRequest r;
  r.program = powershell_path(system_root);
  r.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
            "-EncodedCommand", encoded_command(script)};
  r.creation_flags = kDetachedNoWindow;
  return r;
}

// Consumes the object: the step and the lock move into `self` and are let go when the function
// returns. The spawner and the rename function can be replaced through `deps`.
std::expected<void, UpdateError> Prepared::finish(bool restart, const FinishDeps& deps) && {
  Spawner& spawner = deps.spawner ? *deps.spawner : system_spawner();
  const RenameFn rename = deps.rename ? deps.rename : RenameFn(fs_rename);
  Prepared self = std::move(*this);
  if (auto* f = std::get_if<step::Folder>(&self.step_)) {
    auto previous = new_dir(f->dir / ".update");
    if (!previous) return std::unexpected(UpdateError::install(f->dir.string() + ": " + previous.error()));
    if (auto s = swap_into(f->staged, f->dir, *previous, rename); !s)
      return std::unexpected(UpdateError::install(f->dir.string() + ": " + s.error()));
    std::error_code ec;
    // swap_into has emptied the staged folder; fs::remove would not delete one with contents.
    fs::remove(f->staged, ec);
    log::info(kTarget, "updated " + f->dir.string() + " to " + self.version_);
    // The swap is complete by now, so an error from launch does not undo the update.
    if (restart) return launch(f->dir / std::string(install::kExecutable), spawner);
    return {};
  }
  if (auto* b = std::get_if<step::Bundle>(&self.step_)) {
    // A path ending in a slash has no file name, and then no place inside the "previous" folder
    // could be formed.
    if (!b->bundle.has_filename())
      return std::unexpected(UpdateError::install(b->bundle.string() + ": the bundle has no name"));
    if (!exists_nofollow(b->bundle)) {
      if (auto e = rename(b->app, b->bundle)) return std::unexpected(UpdateError::install(b->bundle.string() + ": " + e.message()));
    } else {
      auto previous = new_dir(b->update_dir);
      if (!previous) return std::unexpected(UpdateError::install(b->bundle.string() + ": " + previous.error()));
      const fs::path old = *previous / b->bundle.filename();
      // The old bundle has to move away first, because a rename cannot replace a folder that has
      // contents.
      if (auto e = rename(b->bundle, old)) {
        remove_all_quiet(*previous);
        return std::unexpected(UpdateError::install(b->bundle.string() + ": " + e.message()));
      }
      if (auto e = rename(b->app, b->bundle)) {
        rename(old, b->bundle);
        remove_all_quiet(*previous);
        return std::unexpected(UpdateError::install(b->bundle.string() + ": " + e.message()));
      }
    }
    std::error_code ec;
    fs::remove(b->update_dir / "staged", ec);
    log::info(kTarget, "updated " + b->bundle.string() + " to " + self.version_);
    if (restart) {
      // Opening a bundle is the macOS program "open"; it is waited for.
      SpawnRequest r{"/usr/bin/open", {"-n", b->bundle.string()}, std::nullopt, 0, std::nullopt, true};
      auto pid = spawner.spawn(r);
      if (!pid) return std::unexpected(UpdateError::install("open " + b->bundle.string() + ": " + pid.error()));
      log::info(kTarget, "opened " + b->bundle.string());
    }
    return {};
  }
  if (auto* a = std::get_if<step::AppImage>(&self.step_)) {
    // Checked again right before use, as time may have passed since the update was prepared.
    if (auto u = unchanged(a->new_file, a->sha256); !u) return u;
    // On POSIX one rename replaces the target in a single step, so its path never lacks a file. No
    // old copy is kept.
    if (auto e = rename(a->new_file, a->target))
      return std::unexpected(UpdateError::install(a->target.string() + ": " + e.message()));
    log::info(kTarget, "updated " + a->target.string() + " to " + self.version_);
    if (restart) return launch(a->target, spawner);
    return {};
  }
  auto& in = std::get<step::Installer>(self.step_);
  if (auto u = unchanged(in.file, in.sha256); !u) return u;
  // The pid is our own: the helper installs after this process ends, so the caller has to exit for
  // the update to proceed.
  InstallerScript s{static_cast<uint32_t>(::getpid()), in.file.string(), in.sha256, in.dir.string(), in.msi, restart,
                    std::string(signer_sha256())};
  const char* root = std::getenv("SystemRoot");
  SpawnRequest r = installer_request(installer_script(s), root ? std::optional<std::string_view>(root) : std::nullopt);
  // The helper keeps the work lock until it has installed.
  if (self.lock_) r.inherit_fd = self.lock_->fd();
  // Success means that the helper has started, not that the installer has run.
  auto pid = spawner.spawn(r);
  if (!pid) return std::unexpected(UpdateError::install("powershell.exe: " + pid.error()));
  log::info(kTarget, "installer helper started (process " + std::to_string(*pid) + ")");
  log::info(kTarget, in.file.string() + " runs once Quorvex has closed");
  return {};
}

// Consumes the object as finish does. Removal is best effort: errors are ignored.
void Prepared::discard() && {
  Prepared self = std::move(*this);
  std::error_code ec;
  if (auto* f = std::get_if<step::Folder>(&self.step_)) fs::remove_all(f->staged, ec);
  if (auto* b = std::get_if<step::Bundle>(&self.step_)) fs::remove_all(b->update_dir / "staged", ec);
  if (auto* a = std::get_if<step::AppImage>(&self.step_)) fs::remove(a->new_file, ec);
  if (auto* i = std::get_if<step::Installer>(&self.step_)) fs::remove(i->file, ec);
}

// Old versions are cleared without the lock, but everything below it must wait until no download,
// prepared update or helper is active.
void cleanup(const install::Installation& inst, const fs::path& work) {
  if (inst.kind == install::InstallKind::MacosApp) {
    if (auto b = inst.bundle())
      if (auto u = bundle_update_dir(*b)) clear_previous(*u);
  } else if (inst.kind == install::InstallKind::Standalone) {
    clear_previous(inst.dir / ".update");
  }
  // Downloads, prepared updates and installer helpers hold the lock shared.
  auto lock = WorkLock::try_exclusive(work);
  // Someone still uses the work folder; it is left for a later cleanup.
  if (!lock) return;
  std::error_code ec;
  if (inst.appimage) {
    const fs::path fresh = appimage_download(*inst.appimage);
    // Both the unfinished ".part" file and a complete download that was never put in place.
    fs::remove(download::part_path(fresh), ec);
    fs::remove(fresh, ec);
  }
  fs::remove_all(work, ec);
}

}  // namespace qv_update::apply
