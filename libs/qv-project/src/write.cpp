/*
 * Writes a project to disk as one zip archive and puts it in place with a rename, so a save that
 * fails before that rename leaves the old file as it was. save checks the numbers, has write_tmp
 * fill a uniquely named temporary beside the target, prepares a backup, renames both into place
 * and then clears leftovers of killed saves. Disk access goes through the FileSystem and File
 * interfaces, which OsFileSystem and OsFile implement with POSIX calls. The naming helpers and the
 * file lock tie the two ends together: a leftover is recognised by its name and spared while its
 * lock is held.
 */
#include "qv_project/write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>

#include "qv_case/finite.hpp"
#include "qv_mesh/qvm.hpp"

namespace qv_project::write {
namespace fs = std::filesystem;

namespace {

// Must be called right after the failed call, before anything else can change errno. The generic
// category lets callers compare the result with std::errc values, as save does for file_exists.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Owns the descriptor, and with it the lock that create_new took on it; closing gives up both.
class OsFile final : public File {
 public:
  explicit OsFile(int fd) : fd_(fd) {}
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::error_code write(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      // A write may take only part of the bytes, so the loop drops what was accepted and goes on
      // with the rest. An interrupted call (EINTR) is simply repeated.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
  }
  std::error_code write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      // pwrite does not move the file position, so a patch to an earlier header leaves later
      // sequential writes going to the end.
      ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes = bytes.subspan(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }
  std::error_code set_permissions(uint32_t mode) override {
    // Only the permission, set-id and sticky bits are passed on. Unlike the mode given to open,
    // fchmod is not reduced by the umask, so the bits arrive exactly as asked.
    return ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0 ? std::error_code{} : last_error();
  }
  std::error_code sync() override { return ::fsync(fd_) == 0 ? std::error_code{} : last_error(); }
  std::error_code close() override {
    int fd = fd_;
    // Cleared before closing, so that neither the destructor nor a second close touches a number
    // the system may have given to another file. Closing twice reports success.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

class OsFileSystem final : public FileSystem {
 public:
  std::expected<std::unique_ptr<File>, std::error_code> create_new(const fs::path& p) override {
    // O_EXCL makes an existing name fail with EEXIST, which save answers with a new random name.
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and the lock
    // with it.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    // Held until the file is closed (or the process dies), so that a later
    // save can tell a leftover of a killed save from one in progress.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return std::make_unique<OsFile>(fd);
  }
  std::expected<FileStatus, std::error_code> status(const fs::path& p) override {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(last_error());
    return FileStatus{static_cast<uint32_t>(st.st_mode & 07777)};
  }
  std::error_code remove(const fs::path& p) override {
    return ::unlink(p.c_str()) == 0 ? std::error_code{} : last_error();
  }
  std::error_code hard_link(const fs::path& target, const fs::path& link) override {
    return ::link(target.c_str(), link.c_str()) == 0 ? std::error_code{} : last_error();
  }
  std::error_code copy(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    // With no options set, copy_file reports an error if the destination exists instead of
    // overwriting it.
    fs::copy_file(from, to, fs::copy_options::none, ec);
    return ec;
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  }
  void remove_leftover_temporaries(const fs::path& target) override {
    const std::string name = target.filename().native();
    // Without a real file name there is no pattern to match entries against, so nothing is
    // removed.
    if (name.empty() || name == "." || name == "..") return;
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    // Temporaries of this target; of other names (and backup temporaries)
    // only those older than this process, which no save of ours can be
    // writing and a killed one left.
    std::vector<std::pair<std::string, bool>> found;  // name, must be old
    while (const dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      // The order matters: is_save_temporary also accepts this target's own temporaries, and
      // testing it first would put the age condition on them too.
      if (is_temporary_of(name, entry)) found.push_back({entry, false});
      else if (is_save_temporary(entry)) found.push_back({entry, true});
    }
    ::closedir(d);
    const auto started = std::chrono::system_clock::to_time_t(process_start());
    for (const auto& [entry, must_be_old] : found) {
      const fs::path p = dir / entry;
      // O_NOFOLLOW makes a symbolic link fail to open, so links are left alone. O_NONBLOCK keeps a
      // FIFO with a matching name from blocking the save.
      int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held {}, named {};
      // Locked: a save in progress, in this or another process, still owns it.
      const bool ours = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                        ::lstat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      // Compares whole seconds, and strictly: a file whose time equals the start second counts as
      // new and stays.
      const bool old = !must_be_old || held.st_mtime < started;
      if (ours && old) (void)::unlink(p.c_str());
      ::close(fd);
    }
  }
  std::error_code sync_folder(const fs::path& dir) override {
    // Syncing the folder makes the renames in it durable; syncing a file covers its contents, not
    // its name.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code ec;
    // The error is fetched before the close below, which could overwrite errno.
    if (::fsync(fd) != 0) ec = last_error();
    ::close(fd);
    return ec;
  }
};

// A view, not a copy: the text must outlive the span.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// 32 lower-case hex digits of a fresh random UUID.
std::string random_hex() {
  // The text form has 36 characters, 4 of them hyphens, which leaves the 32 digits that the two
  // name tests below expect.
  std::string s = Uuid::new_v4().to_string();
  std::erase(s, '-');
  return s;
}

// Entries larger than this are started as zip64 entries.
constexpr uint64_t kLargeEntry = 4294967294u;

}  // namespace

namespace {
// Its initialiser calls process_start during static initialisation. Without it the time would
// first be taken at the first cleanup, and files made by this process before that could pass for
// old ones.
[[maybe_unused]] const auto kStartTaken = process_start();
}  // namespace

FileSystem& os_file_system() {
  static OsFileSystem os;
  return os;
}

bool is_temporary_of(std::string_view target_name, std::string_view entry) {
  // "<name>.<32 hex digits>.tmp", the name a save writes into.
  constexpr size_t kHex = 32;
  // The exact length rules out extra parts such as ".bak". For "a.qvprj" it is 7 + 1 + 32 + 4 = 44
  // characters, leaving a rest of 37: the dot, the digits and ".tmp".
  if (entry.size() != target_name.size() + 1 + kHex + 4 || !entry.starts_with(target_name)) return false;
  std::string_view rest = entry.substr(target_name.size());
  if (rest.front() != '.' || !rest.ends_with(".tmp")) return false;
  return std::ranges::all_of(rest.substr(1, kHex), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_save_temporary(std::string_view entry) {
  // "<name>.<32 hex digits>.tmp" or "<name>.<32 hex digits>.bak.tmp".
  constexpr size_t kHex = 32;
  if (!entry.ends_with(".tmp")) return false;
  entry.remove_suffix(4);
  if (entry.ends_with(".bak")) entry.remove_suffix(4);
  // Asks for at least one name character, the dot and the digits, 34 in all, so ".<32 digits>.tmp"
  // is refused. For "x.<32 digits>" the dot is looked for at index 34 - 32 - 1 = 1.
  if (entry.size() < kHex + 2 || entry[entry.size() - kHex - 1] != '.') return false;
  return std::ranges::all_of(entry.substr(entry.size() - kHex),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::chrono::system_clock::time_point process_start() {
  // Taken when the library is loaded, before any save of this process.
  static const auto start = std::chrono::system_clock::now();
  return start;
}

// Appends to the whole file name instead of replacing the extension: "d/a.qvprj" with ".bak" gives
// "d/a.qvprj.bak". The result stays in the same folder, which rename and hard links need. A path
// without a file name gets the suffix as a name inside it.
fs::path sibling(const fs::path& p, std::string_view suffix) {
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return p / fs::path(std::string(suffix));
  return p.parent_path() / fs::path(name.native() + std::string(suffix));
}

qv_json::Result<std::string> json_bytes(const qv_json::Value& v) {
  // The text writer would turn NaN and infinities into null and so change
  // the document without a word.
  if (auto found = qv_json::check_finite(v); found && found->kind == qv_json::Found::Kind::NonFinite)
    return std::unexpected(qv_json::JsonError{"cannot write a non-finite number at " + found->path_text()});
  return qv_json::to_text(v);
}

// Works in two stages: everything the manifest must list is serialised, hashed and measured first,
// and only then is the archive written from front to back. An error in the first stage therefore
// leaves the file untouched, while one in the second leaves a partial archive that the caller has
// to discard.
std::expected<void, QvprjError> write_tmp(File& file, const Project& project) {
  const qv_case::CaseState& st = project.state;

  // JSON entries, held until they are written.
  std::vector<std::pair<std::string, std::string>> items;
  auto case_text = qv_json::to_text(st.case_);
  if (!case_text) return std::unexpected(QvprjError::from_json(case_text.error()));
  items.emplace_back("case.json", std::move(*case_text));
  std::vector<ModuleEntry> modules;
  for (const auto& [id, state] : st.modules) {
    // The id becomes part of an entry path, so an invalid one ends the save before it is used as
    // such.
    if (!valid_module_id(id)) return std::unexpected(QvprjError::invalid_module_id(id));
    // The app version is only the starting value. A module the manifest already lists keeps the
    // version recorded there, while the schema version comes from the current state.
    ModuleEntry me{id, project.manifest.app.version, state.data().schema_version()};
    auto listed = std::ranges::find(project.manifest.modules, id, &ModuleEntry::id);
    if (listed != project.manifest.modules.end()) me.version = listed->version;
    modules.push_back(std::move(me));
    auto value = state.to_json();
    if (!value) return std::unexpected(QvprjError::from_json(value.error()));
    auto text = json_bytes(*value);
    if (!text) return std::unexpected(QvprjError::from_json(text.error()));
    items.emplace_back(module_state_path(id), std::move(*text));
  }
  auto history = json_bytes(project.history);
  if (!history) return std::unexpected(QvprjError::from_json(history.error()));
  items.emplace_back("history/steps.json", std::move(*history));

  std::map<std::string, EntryInfo> entries;
  // The digest and length are those of the uncompressed bytes. The manifest and the mimetype entry
  // are not listed.
  for (const auto& [name, bytes] : items) entries[name] = EntryInfo{BlobRef::of_bytes(as_bytes(bytes)), bytes.size()};
  if (project.thumbnail)
    entries["thumbnail.png"] = EntryInfo{BlobRef::of_bytes(*project.thumbnail), project.thumbnail->size()};

  // Pass 1: digest and length of every referenced mesh, one encoding at a
  // time.
  const qv_case::BlobSet refs = st.referenced_blobs();
  std::vector<std::pair<BlobRef, const qv_case::MeshPtr*>> meshes;
  // Meshes in the store that the state no longer refers to are dropped from the archive here.
  for (const auto& [ref, mesh] : st.blobs.iter())
    if (refs.contains(ref)) meshes.emplace_back(ref, &mesh);
  // Sorting by digest makes the entry order independent of the order in which the store iterates.
  std::ranges::stable_sort(meshes, {}, &std::pair<BlobRef, const qv_case::MeshPtr*>::first);
  // A referenced mesh without data does not stop the save: it is logged and gets no manifest
  // entry.
  if (meshes.size() < refs.size()) {
    std::vector<BlobRef> absent;
    for (const BlobRef& r : refs)
      if (!st.blobs.contains(r)) absent.push_back(r);
    std::ranges::sort(absent);
    for (const BlobRef& r : absent)
      spdlog::warn("project save: mesh {} is referenced but not in the blob store; it is left out", r.to_hex());
  }
  std::vector<std::pair<BlobRef, uint64_t>> lengths;
  lengths.reserve(meshes.size());
  for (const auto& [ref, mesh] : meshes) {
    const std::vector<uint8_t> bytes = qv_mesh::qvm::encode(**mesh);
    // The encoding must reproduce the digest the mesh is stored under; otherwise the archive would
    // hold a blob that does not match its own name.
    if (BlobRef::of_bytes(bytes) != ref) return std::unexpected(QvprjError::hash_mismatch(blob_path(ref)));
    entries[blob_path(ref)] = EntryInfo{ref, bytes.size()};
    lengths.emplace_back(ref, bytes.size());
  }

  // Format, module list and entry list are replaced in a copy, so the caller's project is
  // unchanged and entries from an earlier save do not linger.
  Manifest manifest = project.manifest;
  manifest.format = std::string(kFormat);
  manifest.format_version = kFormatVersion;
  manifest.modules = std::move(modules);
  manifest.entries = std::move(entries);
  auto manifest_text = qv_json::to_text(manifest, qv_json::Style::Pretty);
  if (!manifest_text) return std::unexpected(QvprjError::from_json(manifest_text.error()));

  ZipWriter zip(file);
  // Being first, stored and without an extra field, its content sits at a fixed place: 30 header
  // bytes plus the 8 of the name put it at byte 38.
  if (auto r = zip.add("mimetype", as_bytes(kMimeType), ZipMethod::Stored); !r) return r;
  if (auto r = zip.add("manifest.json", as_bytes(*manifest_text), ZipMethod::Deflate, 6); !r) return r;
  for (const auto& [name, bytes] : items)
    if (auto r = zip.add(name, as_bytes(bytes), ZipMethod::Deflate, 6); !r) return r;
  // Pass 2: encode again and write.
  for (const auto& [ref, length] : lengths) {
    const std::vector<uint8_t> bytes = qv_mesh::qvm::encode(*st.blobs.get(ref));
    if (auto r = zip.add(blob_path(ref), bytes, ZipMethod::Deflate, 3, length > kLargeEntry); !r) return r;
  }
  if (project.thumbnail)
    if (auto r = zip.add("thumbnail.png", *project.thumbnail, ZipMethod::Stored, 6,
                         project.thumbnail->size() > kLargeEntry);
        !r)
      return r;
  if (auto r = zip.finish(); !r) return r;
  // Must follow finish, which hands over the last buffered bytes, and comes before save's rename,
  // so that the target name is not moved onto data that may still be lost.
  if (auto ec = file.sync()) return std::unexpected(QvprjError::from_io(ec));
  return {};
}

std::expected<std::vector<SaveWarning>, QvprjError> save(const fs::path& path, const Project& project,
                                                         FileSystem& fsys) {
  const qv_case::CaseState& st = project.state;
  // These checks come before any file is created, so bad numbers cost no disk work. The error
  // names the entry and the place within it.
  if (auto where = qv_case::find_non_finite(st.case_)) return std::unexpected(QvprjError::non_finite("case.json", *where));
  for (const auto& [id, state] : st.modules)
    if (auto where = state.data().find_non_finite())
      return std::unexpected(QvprjError::non_finite(module_state_path(id), *where));

  fs::path tmp;
  std::unique_ptr<File> file;
  // Each round draws a new random name. Only a name clash is retried, and the ninth clash is
  // returned as an error; other errors end the loop at once.
  for (int attempt = 1;; ++attempt) {
    tmp = sibling(path, "." + random_hex() + ".tmp");
    auto f = fsys.create_new(tmp);
    if (f) {
      file = std::move(*f);
      break;
    }
    if (f.error() == std::errc::file_exists && attempt < 9) continue;
    return std::unexpected(QvprjError::from_io(f.error()));
  }
  // For failures before the backup step: closes the file if it is still held, removes the
  // temporary and passes the error on.
  auto fail = [&](QvprjError e) -> std::unexpected<QvprjError> {
    if (file) (void)file->close();
    (void)fsys.remove(tmp);
    return std::unexpected(std::move(e));
  };

  // The new file gets the old one's permission bits.
  if (auto old = fsys.status(path))
    if (auto ec = file->set_permissions(old->permissions)) return fail(QvprjError::from_io(ec));
  if (auto r = write_tmp(*file, project); !r) return fail(r.error());
  // A failing close can be the first report of a lost write, so it fails the save while the old
  // file is still in place.
  if (auto ec = file->close()) {
    file.reset();
    return fail(QvprjError::from_io(ec));
  }
  file.reset();

  // The backup is first made under a temporary name and moved onto the
  // ".bak" name only once the new file is in place, so that a save that
  // fails leaves the previous backup as it was.
  std::vector<SaveWarning> warnings;
  const fs::path bak = sibling(path, ".bak");
  fs::path bak_tmp;
  if (fsys.status(path)) {
    bak_tmp = sibling(path, "." + random_hex() + ".bak.tmp");
    // A non-empty error code means the link failed, for instance on a file system without hard
    // links; only then is the file copied.
    if (fsys.hard_link(path, bak_tmp)) {
      if (auto ec = fsys.copy(path, bak_tmp)) {
        (void)fsys.remove(bak_tmp);
        // An empty name tells the steps below that there is no backup to move or remove. A failed
        // backup is only a warning.
        bak_tmp.clear();
        warnings.push_back(SaveWarning::backup(bak.string(), ec.message()));
      }
    }
  }

  // Replaces the target in one step, so a reader sees either the old file or the new one. If it
  // fails, both temporaries go and the old file and backup remain.
  if (auto ec = fsys.rename(tmp, path)) {
    (void)fsys.remove(tmp);
    if (!bak_tmp.empty()) (void)fsys.remove(bak_tmp);
    return std::unexpected(QvprjError::from_io(ec));
  }
  if (!bak_tmp.empty()) {
    if (auto ec = fsys.rename(bak_tmp, bak)) {
      (void)fsys.remove(bak_tmp);
      warnings.push_back(SaveWarning::backup(bak.string(), ec.message()));
    } else {
      // A rename onto another name of the same file succeeds and does nothing.
      (void)fsys.remove(bak_tmp);
    }
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The new file is already in place by now, so from here on trouble is reported as a warning and
  // not as a failed save.
  if (auto ec = fsys.sync_folder(dir)) warnings.push_back(SaveWarning::folder_sync(ec.message()));
  fsys.remove_leftover_temporaries(path);
  return warnings;
}

}  // namespace qv_project::write
