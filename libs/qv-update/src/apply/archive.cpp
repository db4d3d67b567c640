/*
 * Unpacks zip and gzip-compressed tar archives into a destination folder, refusing rooted paths,
 * ".." parts and links. Each extractor walks the entries in stored order, checks the name, asks a
 * mapping for the place below the destination and hands file data to one Writer, which sets
 * permissions and counts the bytes of the whole archive against the limit. One zip mapping strips
 * a single top folder, as the tar extractor does too; the other keeps a macOS bundle folder and
 * reports its name. The first error ends the extraction, and what was unpacked by then stays in
 * the destination.
 */
#include "qv_update/apply/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "qv_base/text.hpp"

namespace qv_update::apply {
namespace fs = std::filesystem;

namespace {

// Serves both as zlib's buffer size and as the scratch space for skipped tar data.
constexpr size_t kBuffer = 8192;
// Permission bits kept: no setuid, setgid, sticky or world-write.
constexpr mode_t kModeMask = 0775;

UpdateError unexpected_path(std::string_view shown) {
  return UpdateError::install("unexpected path in the archive: " + std::string(shown));
}

std::string sys_message(int err) { return std::strerror(err); }

// Splits at '/' (and at '\\' when asked), dropping empty and "." parts.
std::vector<std::string_view> components(std::string_view p, bool backslash) {
  // The loop runs one step past the last character so that the final part is flushed too:
  // "a//./b/" gives "a" and "b". A ".." is kept as a part, for plain_name to refuse.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || (backslash && p[i] == '\\')) {
      std::string_view c = p.substr(start, i - start);
      if (!c.empty() && c != ".") out.push_back(c);
      start = i + 1;
    }
  }
  return out;
}

// Expects one part of a path, not a whole one. A NUL is refused because C file functions would cut
// the name there, and a backslash because callers may have split at '/' alone.
bool plain_name(std::string_view c) {
  if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos) return false;
  // A drive prefix ("C:") is no plain name either.
  if (c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'))) return false;
  return c.find('/') == std::string_view::npos && c.find('\\') == std::string_view::npos;
}

// Has to look at the raw name: components drops the empty part before a leading slash, so "/etc/x"
// would come out like the relative "etc/x".
bool rooted(std::string_view p) { return p.starts_with('/') || p.starts_with('\\'); }

// Writes `n` bytes from `read` into a new file at `target`.
struct Writer {
  // Running total over all files of one extraction, so max_bytes bounds the unpacked size of the
  // whole archive, not of one file.
  uint64_t written = 0;
  const ExtractLimits& limits;
  const fs::path& archive;

  // `read` fills the buffer and returns the number of bytes, 0 at the end of the data, or an error
  // that is passed on unchanged. Without `mtime` the file keeps the time of writing.
  template <class Read>
  std::expected<void, UpdateError> write_file(const fs::path& target, mode_t mode, Read&& read,
                                              std::optional<int64_t> mtime = std::nullopt) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(UpdateError::install(archive.string() + ": " + ec.message()));
    // O_NOFOLLOW makes the open fail if the target itself is a symbolic link; O_TRUNC empties a
    // file already there. A newly created file stays private to its owner (0600) until its
    // contents are complete and fchmod sets the final bits.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(UpdateError::install(archive.string() + ": " + target.string() + ": " + sys_message(errno)));
    std::array<char, 65536> buf;
    auto fail = [&](UpdateError e) {
      ::close(fd);
      return std::unexpected(std::move(e));
    };
    while (true) {
      auto n = read(buf.data(), buf.size());
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
      // Counted before writing, so the block that crosses the limit does not reach the disk: with
      // max_bytes 100 and 90 written, a block of 20 makes 110 and fails.
      written += *n;
      if (written > limits.max_bytes)
        return fail(UpdateError::install(archive.string() + ": more than " + std::to_string(limits.max_bytes) +
                                         " bytes to unpack"));
      // write may take fewer bytes than offered; the loop goes on from where it stopped and
      // repeats a call interrupted by a signal.
      for (size_t done = 0; done < *n;) {
        const ssize_t w = ::write(fd, buf.data() + done, *n - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(UpdateError::install(archive.string() + ": " + sys_message(errno)));
        }
        done += static_cast<size_t>(w);
      }
    }
    // fchmod is not subject to the umask, unlike the mode given to open. Under the mask 04777
    // becomes 0775 and 0666 becomes 0664.
    if (::fchmod(fd, mode & kModeMask) != 0) return fail(UpdateError::install(archive.string() + ": " + sys_message(errno)));
    if (mtime) {
      // Must follow the last write, which would set the modification time anew. The first element
      // is the access time, left as it is.
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*mtime), 0}};
      ::futimens(fd, times);  // a time the file system refuses is no reason to fail
    }
    // Some file systems report a failed write only on close, so this result counts as well.
    if (::close(fd) != 0) return std::unexpected(UpdateError::install(archive.string() + ": " + sys_message(errno)));
    return {};
  }
};

std::expected<void, UpdateError> make_dirs(const fs::path& archive, const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(UpdateError::install(archive.string() + ": " + ec.message()));
  return {};
}

// --- tar ---------------------------------------------------------------------

struct TarHeader {
  char type = 0;
  std::string path;  // as stored: prefix "/" name, or a long name
  uint64_t size = 0;
  mode_t mode = 0644;
  std::optional<int64_t> mtime;
};

// Reads both ways of storing numbers: octal digits ended by blanks or NULs ("0000644" gives 420)
// and base-256. Nothing when the text is malformed or the number too large.
std::optional<uint64_t> tar_number(const char* f, size_t n) {
  if (n > 0 && (static_cast<unsigned char>(f[0]) & 0x80)) {
    // GNU base-256: big-endian, the top bit of the first byte set.
    uint64_t v = static_cast<unsigned char>(f[0]) & 0x7f;
    for (size_t i = 1; i < n; ++i) {
      // Tested before the shift by 8, which would push set bits out of the top.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(f[i]);
    }
    return v;
  }
  uint64_t v = 0;
  size_t i = 0;
  while (i < n && f[i] == ' ') ++i;
  bool any = false;
  for (; i < n && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(f[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  // A blank field counts as 0, not as damage.
  if (!any) return 0;
  return v;
}

// A field filled to its full width has no closing NUL, hence strnlen.
std::string field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

std::string type_name(char t) {
  switch (t) {
    case '1': return "Link";
    case '2': return "Symlink";
    case '3': return "Char";
    case '4': return "Block";
    case '6': return "Fifo";
    case 'K': return "GNULongLink";
    case 'S': return "GNUSparse";
    default: return "__Nonexhaustive(" + std::to_string(static_cast<unsigned char>(t)) + ")";
  }
}

// The value of "path" in pax extended header records ("len key=value\n").
std::optional<std::string> pax_path(std::string_view rec) {
  // The length counts the whole record, its own digits and the newline included: "14 path=a.txt"
  // with its newline is 14 bytes, so kv takes 11 bytes from offset 3 and yields "a.txt". A
  // malformed record ends the scan with what was found so far; of several paths the last wins.
  std::optional<std::string> path;
  while (!rec.empty()) {
    const size_t sp = rec.find(' ');
    if (sp == std::string_view::npos) return path;
    uint64_t len = 0;
    for (size_t i = 0; i < sp; ++i) {
      // Comparing with rec.size() before the multiplication keeps len from overflowing on a long
      // run of digits.
      if (rec[i] < '0' || rec[i] > '9' || len > rec.size()) return path;
      len = len * 10 + static_cast<uint64_t>(rec[i] - '0');
    }
    // Keeps the subtraction below from wrapping and makes each round remove something, so the loop
    // ends.
    if (len <= sp + 1 || len > rec.size()) return path;
    std::string_view kv = rec.substr(sp + 1, len - sp - 1);
    if (kv.ends_with('\n')) kv.remove_suffix(1);
    if (kv.starts_with("path=")) path = std::string(kv.substr(5));
    rec.remove_prefix(len);
  }
  return path;
}

// Owns the gzFile; gzclose also closes the descriptor under it.
class GzReader {
 public:
  explicit GzReader(gzFile f) : f_(f) {}
  ~GzReader() {
    if (f_) gzclose(f_);
  }
  // Reads exactly n bytes unless the data ends; false on error or short read.
  std::expected<size_t, std::string> read(char* dst, size_t n) {
    // A count below n means that the data ended, so the caller can tell a clean end (0) from a
    // block cut short.
    size_t got = 0;
    while (got < n) {
      // gzread takes an unsigned length but reports an int, so one request is kept to 1 GiB.
      const size_t chunk = std::min<size_t>(n - got, 1u << 30);
      const int r = gzread(f_, dst + got, static_cast<unsigned>(chunk));
      if (r < 0) {
        int err = 0;
        const char* m = gzerror(f_, &err);
        return std::unexpected(std::string(m ? m : "gzip read error"));
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  gzFile f_;
};

constexpr uint64_t kMaxMetaBytes = 1 << 20;  // long names and pax records

}  // namespace

// `top` belongs to the caller, starts empty and must live for the whole archive: the first entry
// sets it and later ones must match. "app-2.0/bin/x" sets "app-2.0" and gives "bin/x"; a following
// "other/y" is an error. The top folder itself gives an empty optional, which the extractors take
// as "skip".
std::expected<std::optional<fs::path>, UpdateError> inside_top(std::string_view entry, std::string& top) {
  if (rooted(entry)) return std::unexpected(unexpected_path(entry));
  const auto parts = components(entry, false);
  if (parts.empty()) return std::optional<fs::path>();
  if (!plain_name(parts[0])) return std::unexpected(unexpected_path(entry));
  if (top.empty())
    top = std::string(parts[0]);
  else if (parts[0] != top)
    return std::unexpected(unexpected_path(entry));
  fs::path out;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!plain_name(parts[i])) return std::unexpected(unexpected_path(entry));
    // Prepared::finish keeps replaced files in ".update" of the program folder, so a release may
    // not bring its own entry of that name there.
    if (i == 1 && parts[i] == ".update") return std::unexpected(unexpected_path(entry));
    out /= std::string(parts[i]);
  }
  if (out.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move(out));
}

std::expected<void, UpdateError> extract_zip_with(const fs::path& archive, const fs::path& dest, const EntryMap& map,
                                                  const ExtractLimits& limits) {
  int err = 0;
  // zip_discard closes without writing anything back, which suits an archive opened for reading.
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY, &err), &zip_discard);
  if (!za) {
    // Without an open archive there is only the code, which needs a temporary zip_error_t to
    // become text; the text is copied before zip_error_fini releases it.
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(UpdateError::install(archive.string() + ": " + msg));
  }
  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  if (n < 0 || static_cast<uint64_t>(n) > limits.max_entries)
    return std::unexpected(UpdateError::install(archive.string() + ": too many entries"));
  Writer writer{0, limits, archive};
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return std::unexpected(UpdateError::install(archive.string() + ": " + zip_strerror(za.get())));
    const std::string stored = raw;
    // The safe name: relative, without "..", in '/' form.
    const auto parts = components(stored, true);
    bool safe = !rooted(stored) && !parts.empty();
    for (auto c : parts) safe = safe && plain_name(c);
    if (!safe) return std::unexpected(unexpected_path(qv_base::quoted(stored)));
    std::string safe_name;
    for (auto c : parts) {
      if (!safe_name.empty()) safe_name += '/';
      safe_name += c;
    }
    // The mapping gets the name in '/' form, so "top\bin\x" arrives as "top/bin/x".
    auto mapped = map(safe_name);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (!*mapped) continue;
    const fs::path target = dest / **mapped;
    // Decided on the stored name, as the rebuilt one has lost its trailing slash.
    if (stored.ends_with('/') || stored.ends_with('\\')) {
      if (auto d = make_dirs(archive, target); !d) return d;
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    mode_t mode = 0644;
    // For entries made on Unix the upper 16 bits hold st_mode: 0x81ED0000 gives 0100755, a regular
    // file with 0755. Entries from other systems, or without permission bits, keep 0644.
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const mode_t m = static_cast<mode_t>(attr >> 16);
      if (S_ISLNK(m)) return std::unexpected(UpdateError::install((*mapped)->string() + ": unexpected link in the archive"));
      if (m & 0777) mode = m & 0777;
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), i, 0), &zip_fclose);
    if (!zf) return std::unexpected(UpdateError::install(archive.string() + ": " + zip_strerror(za.get())));
    // zip_fread returns 0 at the end of the entry, which is also the sign write_file stops on.
    auto w = writer.write_file(target, mode, [&](char* buf, size_t cap) -> std::expected<size_t, UpdateError> {
      const zip_int64_t r = zip_fread(zf.get(), buf, cap);
      if (r < 0) return std::unexpected(UpdateError::install(archive.string() + ": " + zip_file_strerror(zf.get())));
      return static_cast<size_t>(r);
    });
    if (!w) return w;
  }
  return {};
}

std::expected<void, UpdateError> extract_zip(const fs::path& archive, const fs::path& dest, const ExtractLimits& limits) {
  // Shared by all calls of the mapping, so every entry is held to the same top folder.
  std::string top;
  return extract_zip_with(archive, dest, [&](std::string_view p) { return inside_top(p, top); }, limits);
}

std::expected<void, UpdateError> extract_tar_gz(const fs::path& archive, const fs::path& dest,
                                                const ExtractLimits& limits) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(UpdateError::install(archive.string() + ": " + sys_message(errno)));
  // On success gz takes over fd and GzReader closes both; on failure fd must still be closed here.
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) {
    ::close(fd);
    return std::unexpected(UpdateError::install(archive.string() + ": cannot read gzip data"));
  }
  // Has to come before the first read, after which zlib no longer accepts a new size.
  gzbuffer(gz, kBuffer);
  GzReader in(gz);
  auto io_error = [&](const std::string& m) { return std::unexpected(UpdateError::install(archive.string() + ": " + m)); };
  auto read_exact = [&](char* dst, size_t n) -> std::expected<void, UpdateError> {
    auto r = in.read(dst, n);
    if (!r) return io_error(r.error());
    if (*r != n) return io_error("unexpected end of the archive");
    return {};
  };
  // Goes through read_exact, so an archive that ends inside skipped data is an error too.
  auto skip = [&](uint64_t n) -> std::expected<void, UpdateError> {
    std::array<char, kBuffer> buf;
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
      if (auto r = read_exact(buf.data(), k); !r) return r;
      n -= k;
    }
    return {};
  };
  // Tar data fills whole 512-byte blocks: a size of 700 needs 324 more bytes, 1024 needs none.
  auto padding = [](uint64_t size) { return (512 - size % 512) % 512; };

  Writer writer{0, limits, archive};
  std::string top;
  // A path from a long-name or pax header; it outlives that header's round of the loop and applies
  // to the next ordinary entry.
  std::optional<std::string> long_name;
  uint64_t entries = 0;
  std::array<char, 512> h;
  while (true) {
    auto r = in.read(h.data(), h.size());
    if (!r) return io_error(r.error());
    if (*r == 0) break;  // the end without the two zero blocks
    if (*r != h.size()) return io_error("unexpected end of the archive");
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) break;
    // Header checksum: the bytes summed with the checksum field as blanks.
    uint64_t sum = 0;
    for (size_t i = 0; i < h.size(); ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    auto stored_sum = tar_number(&h[148], 8);
    if (!stored_sum || *stored_sum != sum) return io_error("damaged tar header");
    // Long-name, pax and global headers count as entries too.
    if (++entries > limits.max_entries) return io_error("too many entries");
    TarHeader e;
    e.type = h[156];
    auto size = tar_number(&h[124], 12);
    if (!size) return io_error("damaged tar header");
    e.size = *size;
    if (auto m = tar_number(&h[100], 8)) e.mode = static_cast<mode_t>(*m & 07777);
    // A time that is unreadable, or 2^40 seconds and more, is dropped rather than treated as
    // damage.
    if (auto t = tar_number(&h[136], 12); t && *t < (uint64_t{1} << 40)) e.mtime = static_cast<int64_t>(*t);
    std::string name = field(&h[0], 100);
    // ustar headers split long paths: prefix "top/lib" and name "x.so" make "top/lib/x.so".
    if (std::memcmp(&h[257], "ustar", 5) == 0) {
      std::string prefix = field(&h[345], 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    e.path = long_name ? *long_name : name;

    if (e.type == 'L' || e.type == 'x' || e.type == 'g') {
      if (e.type == 'g') {
        if (auto s = skip(e.size + padding(e.size)); !s) return s;
        continue;
      }
      // Checked before the allocation below, since the size comes from the archive.
      if (e.size > kMaxMetaBytes) return io_error("extended header too large");
      std::string data(static_cast<size_t>(e.size), '\0');
      if (auto s = read_exact(data.data(), data.size()); !s) return s;
      if (auto s = skip(padding(e.size)); !s) return s;
      if (e.type == 'L') {
        long_name = std::string(data.c_str());
      } else if (auto p = pax_path(data)) {
        long_name = *p;
      }
      continue;
    }
    // Already copied into e.path; the entry after this one must not inherit it.
    long_name.reset();

    // Old archives mark a regular file with a NUL, and '7' (contiguous) is unpacked like one.
    const bool file = e.type == '0' || e.type == '\0' || e.type == '7';
    const bool dir = e.type == '5';
    if (!file && !dir)
      return std::unexpected(
          UpdateError::install(e.path + ": unexpected " + type_name(e.type) + " entry in the archive"));
    auto mapped = inside_top(e.path, top);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (!*mapped) {
      // An ignored entry's data must still be passed over, or the next header would be read from
      // the middle of it.
      if (auto s = skip(e.size + padding(e.size)); !s) return s;
      continue;
    }
    const fs::path target = dest / **mapped;
    if (dir) {
      if (auto d = make_dirs(archive, target); !d) return d;
      if (auto s = skip(e.size + padding(e.size)); !s) return s;
      continue;
    }
    // Ends the file at its stated size; the padding after it is skipped once the file is written.
    uint64_t left = e.size;
    auto w = writer.write_file(target, e.mode, [&](char* buf, size_t cap) -> std::expected<size_t, UpdateError> {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(left, cap));
      if (k == 0) return size_t{0};
      if (auto s = read_exact(buf, k); !s) return std::unexpected(std::move(s.error()));
      left -= k;
      return k;
    }, e.mtime);
    if (!w) return w;
    if (auto s = skip(padding(e.size)); !s) return s;
  }
  return {};
}

// Unlike inside_top, the mapping keeps the first folder, so "Demo.app/Contents/x" lands in
// dest/Demo.app/Contents/x and "Demo.app" is returned.
std::expected<std::string, UpdateError> extract_app_zip(const fs::path& archive, const fs::path& dest,
                                                        const ExtractLimits& limits) {
  std::string bundle_name;
  auto map = [&](std::string_view p) -> std::expected<std::optional<fs::path>, UpdateError> {
    const auto parts = components(p, false);
    if (parts.empty() || !plain_name(parts[0])) return std::unexpected(unexpected_path(p));
    // Metadata that macOS archivers add beside the bundle; skipped before it could be taken for
    // the bundle's name.
    if (parts[0] == "__MACOSX") return std::optional<fs::path>();
    const fs::path first{std::string(parts[0])};
    if (bundle_name.empty()) {
      if (first.extension() != ".app" || first.stem().empty()) return std::unexpected(unexpected_path(p));
      bundle_name = std::string(parts[0]);
    } else if (parts[0] != bundle_name) {
      return std::unexpected(unexpected_path(p));
    }
    fs::path out = first;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (!plain_name(parts[i])) return std::unexpected(unexpected_path(p));
      out /= std::string(parts[i]);
    }
    // "._" files carry macOS metadata. They are dropped after the loop, so their paths have been
    // checked like the others.
    if (parts.back().starts_with("._")) return std::optional<fs::path>();
    return std::optional<fs::path>(std::move(out));
  };
  if (auto r = extract_zip_with(archive, dest, map, limits); !r) return std::unexpected(std::move(r.error()));
  // Reached by an archive that is empty or holds nothing but "__MACOSX".
  if (bundle_name.empty()) return std::unexpected(UpdateError::install(archive.string() + " has no .app folder"));
  return bundle_name;
}

}  // namespace qv_update::apply
