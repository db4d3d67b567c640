/*
 * Turns a planned update into files ready to apply, by installation kind. prepare() picks one
 * helper, which takes the shared work lock, downloads the asset and, for archives, unpacks it into
 * a "staged" folder. The result is a Prepared holding the version, the step to carry out and the
 * lock itself. Where the installation's own folder takes new files, write access to it is tested
 * before the transfer. unchanged() is the separate check that a downloaded file still has its
 * expected SHA-256.
 */
#include "qv_update/apply/prepare.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "../log.hpp"
#include "common.hpp"
#include "qv_update/apply/archive.hpp"

namespace qv_update::apply {
namespace fs = std::filesystem;
using install::InstallKind;

namespace {

using detail::kTarget;

using detail::remove_all_quiet;

void remove_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// symlink_status does not follow links, so a symbolic link does not count as a file here, even
// when it points to one.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

std::expected<fs::path, UpdateError> fresh_dir(const fs::path& staged) {
  // Leftovers of an earlier attempt go first, otherwise old files could mix with the newly
  // extracted ones.
  remove_all_quiet(staged);
  std::error_code ec;
  fs::create_directories(staged, ec);
  if (ec) return std::unexpected(UpdateError::install(staged.string() + ": " + ec.message()));
  return staged;
}

std::expected<Prepared, UpdateError> prepare_standalone(const check::Check& c, const check::action::Install& plan,
                                                        const fs::path& work, const download::Progress& progress,
                                                        const std::atomic<bool>& cancel,
                                                        const download::Transport& transport) {
  const fs::path& dir = c.installation.dir;
  const fs::path upd = dir / ".update";
  // Tested before the lock and the download, so a folder without write access costs no transfer.
  // The error shows the installation folder, not the ".update" folder inside it.
  if (auto w = writable(upd, dir); !w) return std::unexpected(std::move(w.error()));
  const bool zip = plan.name == manifest::kWindowsStandalone;
  if (!zip && plan.name != manifest::kLinuxStandalone) return std::unexpected(UpdateError::no_download());
  auto lock = WorkLock::shared(work);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto file = download_into(work, plan.asset, progress, cancel, transport);
  if (!file) return std::unexpected(std::move(file.error()));
  const fs::path staged = upd / "staged";
  // A default-constructed expected<void> means success. Each step below runs only while that still
  // holds, so the first error is the one reported.
  std::expected<void, UpdateError> done;
  if (auto f = fresh_dir(staged); !f) done = std::unexpected(std::move(f.error()));
  if (done) done = zip ? extract_zip(*file, staged) : extract_tar_gz(*file, staged);
  // An archive can unpack without error and still lack the program; this stops it from becoming a
  // Prepared.
  if (done && !is_file(staged / std::string(install::kExecutable)))
    done = std::unexpected(UpdateError::install(plan.asset.file_name() + " has no " + std::string(install::kExecutable)));
  // The archive is removed on success and on failure alike, since only the staged files matter
  // from here. The staged folder goes only on failure.
  remove_quiet(*file);
  if (!done) {
    remove_all_quiet(staged);
    return std::unexpected(std::move(done.error()));
  }
  // Moving the lock into the result keeps it held after this function returns, for as long as the
  // result owns it.
  return Prepared(c.manifest.version, step::Folder{dir, staged}, std::move(*lock));
}

std::expected<Prepared, UpdateError> prepare_appimage(const check::Check& c, const check::action::Install& plan,
                                                      const fs::path& work, const download::Progress& progress,
                                                      const std::atomic<bool>& cancel,
                                                      const download::Transport& transport) {
  if (!c.installation.appimage) return std::unexpected(UpdateError::no_download());
  const fs::path& image = *c.installation.appimage;
  // A bare file name has no parent path; "." stands for the current folder, since an empty path
  // cannot be created or probed.
  const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
  if (auto w = writable(folder, folder); !w) return std::unexpected(std::move(w.error()));
  auto lock = WorkLock::shared(work);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // The work folder only names the lock here: the download goes next to the image, in the folder
  // just tested for writing.
  const fs::path new_file = appimage_download(image);
  if (auto d = transport.download(plan.asset, new_file, progress, cancel); !d) return std::unexpected(std::move(d.error()));
  // An AppImage runs only with its execute bits.
  std::error_code ec;
  // perm_options::add keeps the mode bits the download already has and only adds the three execute
  // bits.
  fs::permissions(new_file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) {
    remove_quiet(new_file);
    return std::unexpected(UpdateError::install(new_file.string() + ": " + ec.message()));
  }
  return Prepared(c.manifest.version, step::AppImage{new_file, image, plan.asset.sha256}, std::move(*lock));
}

// Serves both Exe and Msi: the download is left packed in the work folder, and the step's first
// field is true for Msi. The checksum travels with it, in the form that unchanged() takes.
std::expected<Prepared, UpdateError> prepare_installer(const check::Check& c, const check::action::Install& plan,
                                                       const fs::path& work, const download::Progress& progress,
                                                       const std::atomic<bool>& cancel,
                                                       const download::Transport& transport) {
  auto lock = WorkLock::shared(work);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto file = download_into(work, plan.asset, progress, cancel, transport);
  if (!file) return std::unexpected(std::move(file.error()));
  return Prepared(c.manifest.version,
                  step::Installer{c.installation.kind == InstallKind::Msi, *file, plan.asset.sha256, c.installation.dir},
                  std::move(*lock));
}

std::expected<Prepared, UpdateError> prepare_bundle(const check::Check& c, const check::action::Install& plan,
                                                    const fs::path& work, const download::Progress& progress,
                                                    const std::atomic<bool>& cancel,
                                                    const download::Transport& transport) {
  const auto bundle = c.installation.bundle();
  if (!bundle) return std::unexpected(UpdateError::no_download());
  const auto update_dir = bundle_update_dir(*bundle);
  // Without a parent path there would be no folder to name in a write error, so such a bundle gets
  // no download.
  if (!update_dir || !bundle->has_parent_path()) return std::unexpected(UpdateError::no_download());
  if (auto w = writable(*update_dir, bundle->parent_path()); !w) return std::unexpected(std::move(w.error()));
  auto lock = WorkLock::shared(work);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto file = download_into(work, plan.asset, progress, cancel, transport);
  if (!file) return std::unexpected(std::move(file.error()));
  const fs::path staged = *update_dir / "staged";
  // This starts out as a success holding an empty name; both branches below replace it before it
  // is read.
  std::expected<std::string, UpdateError> name;
  if (auto f = fresh_dir(staged); !f)
    name = std::unexpected(std::move(f.error()));
  else
    name = extract_app_zip(*file, staged);
  remove_quiet(*file);
  if (!name) {
    remove_all_quiet(staged);
    return std::unexpected(std::move(name.error()));
  }
  // The bundle's name comes from the archive, so the staged one may be called something other than
  // the installed one.
  const fs::path app = staged / *name;
  // Looks for the program where a macOS bundle keeps it. If it is absent, the whole staged folder
  // is dropped, so no partial bundle stays behind.
  if (!is_file(app / "Contents" / "MacOS" / std::string(install::kExecutable))) {
    remove_all_quiet(staged);
    return std::unexpected(UpdateError::install(plan.asset.file_name() + " has no " + std::string(install::kExecutable)));
  }
  return Prepared(c.manifest.version, step::Bundle{*bundle, app, *update_dir}, std::move(*lock));
}

}  // namespace

// Finds out by creating and deleting a real file, because permission bits say nothing of, for
// example, a read-only mount. A missing dir is created and stays. The log names dir with the
// system's reason, while the returned error names shown, which callers may set to a more familiar
// folder.
std::expected<void, UpdateError> writable(const fs::path& dir, const fs::path& shown) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string why;
  if (ec) {
    why = ec.message();
  } else {
    // The process id keeps two processes probing the same folder from using the same file.
    const fs::path probe = dir / (".write-test-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      why = std::strerror(errno);
    } else {
      ::close(fd);
      remove_quiet(probe);
    }
  }
  if (!why.empty()) {
    log::warn(kTarget, "cannot write to " + dir.string() + ": " + why);
    return std::unexpected(UpdateError::not_writable(shown));
  }
  return {};
}

std::expected<fs::path, UpdateError> download_into(const fs::path& work, const manifest::Asset& asset,
                                                   const download::Progress& progress, const std::atomic<bool>& cancel,
                                                   const download::Transport& transport) {
  const std::string name = asset.file_name();
  // These names do not denote a file inside work: "." is the folder itself and ".." its parent.
  if (name.empty() || name == "." || name == "..") return std::unexpected(UpdateError::server("no file name in " + asset.url));
  if (auto w = writable(work, work); !w) return std::unexpected(std::move(w.error()));
  const fs::path dest = work / name;
  if (auto d = transport.download(asset, dest, progress, cancel); !d) return std::unexpected(std::move(d.error()));
  return dest;
}

fs::path appimage_download(const fs::path& appimage) {
  // The leading dot hides the file: "/opt/Q.AppImage" gives "/opt/.Q.AppImage.new".
  return appimage.parent_path() / ("." + appimage.filename().string() + ".new");
}

std::optional<fs::path> bundle_update_dir(const fs::path& bundle) {
  // A path ending in a slash has no file name and gives nullopt. Otherwise "/Applications/Q.app"
  // becomes "/Applications/.Q.app.update", a hidden sibling of the bundle.
  if (!bundle.has_filename()) return std::nullopt;
  return bundle.parent_path() / ("." + bundle.filename().string() + ".update");
}

// Hashes the file again and compares the result with the expected hex text. On a mismatch the file
// is deleted and damaged() returned; a file that cannot be opened or read gives an install error
// and stays in place.
std::expected<void, UpdateError> unchanged(const fs::path& file, std::string_view sha256) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(UpdateError::install(file.string() + ": " + std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  // Reading in blocks of 64 KiB keeps memory use the same for a file of any size.
  std::array<char, 65536> buf;
  while (true) {
    const ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close(), which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(UpdateError::install(file.string() + ": " + why));
    }
    if (r == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(r));
  }
  ::close(fd);
  std::array<uint8_t, 32> digest{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &n);
  const std::string got = download::hex(digest);
  // A different length settles the result before the loop, so sha256[i] stays in range.
  bool same = got.size() == sha256.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    char a = sha256[i];
    // Only the expected text is folded, "AB" to "ab", so the comparison relies on download::hex
    // giving lower case.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    same = a == got[i];
  }
  if (same) return {};
  log::warn(kTarget, file.string() + " changed after its download: not installed");
  remove_quiet(file);
  return std::unexpected(UpdateError::damaged());
}

std::expected<Prepared, UpdateError> prepare(const check::Check& c, const fs::path& work,
                                             const download::Progress& progress, const std::atomic<bool>& cancel,
                                             const download::Transport& transport) {
  // Any other action, such as a package manager command or a manual download, has no asset to
  // fetch and ends as no_download().
  const auto* plan = std::get_if<check::action::Install>(&c.action);
  if (!plan) return std::unexpected(UpdateError::no_download());
  switch (c.installation.kind) {
    case InstallKind::Standalone: return prepare_standalone(c, *plan, work, progress, cancel, transport);
    case InstallKind::AppImage: return prepare_appimage(c, *plan, work, progress, cancel, transport);
    case InstallKind::Exe:
    case InstallKind::Msi: return prepare_installer(c, *plan, work, progress, cancel, transport);
    case InstallKind::MacosApp: return prepare_bundle(c, *plan, work, progress, cancel, transport);
    default: return std::unexpected(UpdateError::no_download());
  }
}

}  // namespace qv_update::apply
