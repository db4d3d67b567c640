/*
 * Lists, hashes and checks the files of an export folder against its manifest.json. walk collects
 * relative names, which scan turns into entries with size and BLAKE3 digest; verify reads the
 * manifest back, compares each entry with the disk and then looks for files that no entry names.
 * Files are opened through open_inside, which resolves links and refuses a path that leaves the
 * folder. The caller of open_inside owns the descriptor and closes it.
 */
#include "qva_algo/export/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "qv_base/blake3.hpp"
#include "qv_base/text.hpp"

namespace qva_algo::export_::manifest {

namespace {

// Has to run right after the failing call, before another one can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Whether `p` lies inside `root` (both made canonical by the caller).
bool within(const fs::path& root, const fs::path& p) {
  // Compares whole components, so /a/bc is not inside /a/b although the text begins alike. The
  // root counts as inside itself.
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

std::error_code outside() { return std::make_error_code(std::errc::permission_denied); }

// Opens a file of the package for reading: its real path must stay inside
// the real root, and it must be a regular file.
std::expected<int, std::error_code> open_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec);
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  if (!within(real_root, real)) return std::unexpected(outside());
  // The path is already resolved, so O_NOFOLLOW makes the open fail if its last component has
  // become a link since.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A second fstat tells a failed call from a file of the wrong type; whatever that type is, the
    // error reads is_a_directory.
    const std::error_code e = ::fstat(fd, &st) != 0 ? last_error() : std::make_error_code(std::errc::is_a_directory);
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

struct Digest {
  uint64_t bytes = 0;
  std::string hex;
};

// Size and digest, read in pieces: no buffer as large as the file.
std::expected<Digest, std::error_code> digest_fd(int fd) {
  qv_base::Blake3 h;
  std::array<uint8_t, 1 << 16> buf;
  Digest d;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    h.update(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    // Counts the bytes really read, which verify later compares with the manifest.
    d.bytes += static_cast<uint64_t>(n);
  }
  d.hex = qv_base::to_hex(h.finalize());
  return d;
}

// A name from the manifest that stays inside the folder: relative, no root,
// no "..", no empty name.
bool relative_inside(std::string_view name) {
  if (name.empty()) return false;
  const fs::path p{std::string(name)};
  if (p.has_root_path() || p.is_absolute()) return false;
  // Refuses ".." anywhere: "sub/a.stl" passes, while "a/../b" fails even though it would end up
  // inside.
  for (const auto& c : p)
    if (c == "..") return false;
  return true;
}

std::expected<void, ManifestError> walk(const fs::path& root, const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(io_err(dir, ec));
  // When increment fails the iterator becomes the end iterator, so the loop stops with ec still
  // set. The test after the loop catches that; without it a partial list would pass as complete.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_err(dir, ec));
    const fs::path p = it->path();
    // Links are never followed: a link to a folder (or a loop) is a name.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return std::unexpected(io_err(dir, ec));
    // The staging folder is skipped only directly under the root; one of the same name deeper down
    // is walked like any other.
    if (fs::is_directory(st)) {
      // What a killed export left is not part of the package.
      if (dir == root && p.filename() == fs::path(kStagingFolder)) continue;
      if (auto r = walk(root, p, out); !r) return r;
      continue;
    }
    const fs::path rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::string name;
    // Joins the components with '/', the form in which names are stored and compared.
    for (const auto& c : rel) {
      if (!name.empty()) name += '/';
      name += qv_base::utf8_lossy(c.native());
    }
    // The whole relative name is compared, so only the top manifest.json is left out and
    // "sub/manifest.json" is listed. The .tmp rule below holds at every depth.
    if (name == "manifest.json") continue;
    if (name.size() >= 4 && name.ends_with(".tmp")) continue;
    out.push_back(std::move(name));
  }
  if (ec) return std::unexpected(io_err(dir, ec));
  return {};
}

}  // namespace

std::string ManifestError::message() const {
  return kind == Kind::Io ? path + ": " + text : "manifest.json: " + text;
}

std::string ManifestError::debug() const {
  return kind == Kind::Io ? "Io { path: " + qv_base::quoted(path) + ", message: " + qv_base::quoted(text) + " }"
                          : "Json(" + qv_base::quoted(text) + ")";
}

ManifestError io_err(const fs::path& path, std::error_code ec) {
  return {ManifestError::Kind::Io, path.string(), ec.message()};
}

std::string hash(std::span<const uint8_t> bytes) { return qv_base::to_hex(qv_base::blake3(bytes)); }

Entry Entry::of(std::string name, std::string kind, std::span<const uint8_t> bytes) {
  Entry e;
  e.name = std::move(name);
  e.kind = std::move(kind);
  e.bytes = bytes.size();
  e.blake3 = hash(bytes);
  return e;
}

// Takes the text after the last dot, case-sensitively: "a/b.stl" gives "stl" and "b.STL" gives
// "file". A name without a dot is compared whole.
std::string kind_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (std::string_view k : {"stl", "csv", "ics", "html", "json"})
    if (last == k) return std::string(k);
  return "file";
}

std::expected<std::vector<std::string>, ManifestError> list_files(const fs::path& root) {
  std::vector<std::string> out;
  if (auto r = walk(root, root, out); !r) return std::unexpected(r.error());
  // Directory order is unspecified, so sorting makes the list the same for the same names.
  std::sort(out.begin(), out.end());
  return out;
}

std::string write_text(const Manifest& m) {
  // Every key is a string and the writer has no failure of its own.
  return qv_json::to_text(m, qv_json::Style::Pretty).value_or(std::string());
}

// Bad syntax and a wrong structure both come back as kind Json, with an empty path.
std::expected<Manifest, ManifestError> read_text(std::string_view text) {
  auto v = qv_json::parse(text);
  if (!v) return std::unexpected(ManifestError{ManifestError::Kind::Json, {}, v.error().text});
  auto m = qv_json::read<Manifest>(*v);
  if (!m) return std::unexpected(ManifestError{ManifestError::Kind::Json, {}, m.error().text});
  return std::move(*m);
}

qv_json::Value entry_value(const Entry& e) { return qv_json::to_value(e).value_or(qv_json::Value()); }
qv_json::Value summary_value(const PrintSummary& s) { return qv_json::to_value(s).value_or(qv_json::Value()); }
qv_json::Value verification_value(const Verification& v) {
  return {{"listed", v.listed},
          {"verified", v.verified},
          {"missing", v.missing},
          {"mismatched", v.mismatched},
          {"unlisted", v.unlisted}};
}

std::expected<Manifest, ManifestError> read(const fs::path& folder) {
  const fs::path path = folder / "manifest.json";
  auto fd = open_inside(folder, path);
  if (!fd) return std::unexpected(io_err(path, fd.error()));
  std::string text;
  std::array<char, 1 << 16> buf;
  std::error_code ec;
  for (;;) {
    const ssize_t n = ::read(*fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept in ec so that the close after the loop cannot overwrite it.
      ec = last_error();
      break;
    }
    if (n == 0) break;
    // Tested before appending, so text never grows beyond the limit, whatever size the file has.
    if (text.size() + static_cast<size_t>(n) > kMaxManifestBytes) {
      ec = std::make_error_code(std::errc::file_too_large);
      break;
    }
    text.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(*fd);
  if (ec) return std::unexpected(io_err(path, ec));
  if (!qv_base::valid_utf8(text)) return std::unexpected(io_err(path, std::make_error_code(std::errc::illegal_byte_sequence)));
  return read_text(text);
}

// One unreadable file fails the whole scan, whereas verify records such a file and goes on.
std::expected<std::vector<Entry>, ManifestError> scan(const fs::path& folder) {
  auto names = list_files(folder);
  if (!names) return std::unexpected(names.error());
  std::vector<Entry> out;
  out.reserve(names->size());
  for (std::string& name : *names) {
    const fs::path path = folder / fs::path(name);
    auto fd = open_inside(folder, path);
    if (!fd) return std::unexpected(io_err(path, fd.error()));
    auto d = digest_fd(*fd);
    ::close(*fd);
    if (!d) return std::unexpected(io_err(path, d.error()));
    Entry e;
    // Has to come before the next line, which moves name away.
    e.kind = kind_of(name);
    e.name = std::move(name);
    e.bytes = d->bytes;
    e.blake3 = std::move(d->hex);
    out.push_back(std::move(e));
  }
  return out;
}

// Each listed entry ends up in exactly one of missing, mismatched or verified: with 5 listed, one
// absent and one of the wrong size, at most 3 are verified. An error is returned only when the
// manifest cannot be read or the folder cannot be listed.
std::expected<Verification, ManifestError> verify(const fs::path& folder) {
  auto m = read(folder);
  if (!m) return std::unexpected(m.error());
  Verification v;
  v.listed = m->files.size();
  for (const Entry& e : m->files) {
    // A name that would lead out of the folder is reported as missing and never opened.
    if (!relative_inside(e.name)) {
      v.missing.push_back(e.name);
      continue;
    }
    auto fd = open_inside(folder, folder / fs::path(e.name));
    if (!fd) {
      v.missing.push_back(e.name);
      continue;
    }
    struct stat st {};
    // If fstat fails the size test is skipped, and the byte count from digest_fd decides instead.
    const bool sized = ::fstat(*fd, &st) == 0;
    if (sized && static_cast<uint64_t>(st.st_size) != e.bytes) {
      ::close(*fd);
      v.mismatched.push_back(e.name);  // no digest for a wrong size
      continue;
    }
    auto d = digest_fd(*fd);
    ::close(*fd);
    if (!d)
      v.missing.push_back(e.name);
    else if (d->bytes != e.bytes || d->hex != e.blake3)
      v.mismatched.push_back(e.name);
    else
      ++v.verified;
  }
  // The views point into the strings of m->files, which must stay unchanged while the set is in
  // use.
  std::set<std::string_view> named;
  for (const Entry& e : m->files) named.insert(e.name);
  auto listed = list_files(folder);
  if (!listed) return std::unexpected(listed.error());
  for (std::string& n : *listed)
    if (!named.contains(n)) v.unlisted.push_back(std::move(n));
  return v;
}

}  // namespace qva_algo::export_::manifest
