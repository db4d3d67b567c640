/*
 * Keeps the control token in one file per port and finds it again. The writing side calls
 * prepare_token_folder before write_token, which neither creates nor checks the folder;
 * remove_stale_tokens clears files whose port refuses connections. The reading side takes the
 * place from token_path and the content from read_token, which checks the opened file before
 * reading a byte. Environment variables come through a Getenv argument, so a caller can supply a
 * map instead of the process environment.
 */
#include "qv_control/token.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "qv_base/text.hpp"
#include "qv_control/protocol.hpp"

namespace qv_control {

namespace {
// A token file is 64 digits and maybe a line end; more is not a token.
constexpr size_t kMaxTokenFile = 4096;

std::string sys(int e) { return std::system_category().message(e); }
}  // namespace

Getenv process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminating null, which a string_view need not have, hence the copy. An empty
    // variable is passed on as an empty string; the callers below treat it as unset.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

namespace {
// A relative value counts as unset, since it would name a different folder for each working
// directory.
std::optional<std::filesystem::path> absolute_var(const Getenv& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  std::filesystem::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

// The first variable with a usable value wins. An empty or relative one falls through to the next,
// and nullopt means that none was left.
std::optional<std::filesystem::path> token_folder(const Getenv& env) {
  if (auto run = absolute_var(env, "XDG_RUNTIME_DIR")) return *run / "quorvex";
  // The data folder as the desktop program finds it.
  if (auto data = absolute_var(env, "XDG_DATA_HOME")) return *data / "quorvex" / "control";
  if (auto home = absolute_var(env, "HOME")) return *home / ".local" / "share" / "quorvex" / "control";
  return std::nullopt;
}

// Creates the folder if needed, then judges what is really there. An existing folder with the
// wrong owner or mode is reported, not repaired.
std::expected<void, std::string> prepare_token_folder(const std::filesystem::path& folder) {
  const std::string shown = folder.string();
  std::error_code ec;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + folder.parent_path().string() + ": " + ec.message());
  }
  // mkdir sets the mode at creation, so the folder is at no moment open to others. EEXIST is no
  // failure: the checks below decide about what exists.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + shown + ": " + sys(errno));
  struct stat st{};
  // lstat looks at a link itself, so a link to a good folder is still refused as not a folder.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("cannot read " + shown + ": " + sys(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(shown + " is not a folder: refusing to keep the control token there");
  if (st.st_uid != ::geteuid())
    return std::unexpected(shown + " belongs to another user: refusing to keep the control token there");
  // 077 covers all group and other bits: mode 0710 leaves 010 and is refused. The shifts print one
  // octal digit each, so 0755 reads "755".
  if ((st.st_mode & 077) != 0)
    return std::unexpected(shown + " is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
                           std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                           "; it must be 700): refusing to keep the control token there");
  return {};
}

// Removes an earlier file, creates a new one and writes the hex digits without a line end. After a
// failed write the partial file is removed, so no reader finds half a token.
std::expected<std::filesystem::path, std::string> write_token(const std::filesystem::path& folder, uint16_t port,
                                                              const Token& token) {
  const std::filesystem::path path = folder / token_file_name(port);
  const std::string shown = path.string();
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a token file of an earlier run is replaced; a link planted in
    // its place would lead the write elsewhere.
    if (!S_ISREG(st.st_mode)) return std::unexpected(shown + " exists and is not a regular file: refusing to replace it");
    // ENOENT means the file went away since the lstat, which is the state wanted here.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected("cannot remove " + shown + ": " + sys(errno));
  } else if (errno != ENOENT) {
    return std::unexpected("cannot read " + shown + ": " + sys(errno));
  }
  // O_EXCL makes the open fail if anything, even a link, has appeared at the path since the
  // unlink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + shown + ": " + sys(errno));
  const std::string digits = hex(token);
  // The umask can take bits from the mode given to open; this sets exactly 0600 before the first
  // digit is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < digits.size()) {
    const ssize_t n = ::write(fd, digits.data() + done, digits.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // Saved here because close and unlink may change errno.
  const int err = ok ? 0 : errno;
  // close can report a late write error. err is 0 in that case, so the message falls back to the
  // text of EIO.
  if (::close(fd) != 0 && ok) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return std::unexpected("cannot write " + shown + ": " + sys(err ? err : EIO));
  }
  return path;
}

std::string token_file_name(uint16_t port) { return "control-" + std::to_string(port) + ".token"; }

namespace {

// Whether something accepts connections on 127.0.0.1:port.
bool listening(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: keep the file
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  // Read before close can change errno. Only a refusal shows that nobody listens; any other
  // failure counts as listening and keeps the file.
  const bool refused = rc != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return !refused;
}

}  // namespace

// Returns the bare names of the files it removed. A folder that cannot be opened gives an empty
// list, and a file that cannot be unlinked is left out of it.
std::vector<std::string> remove_stale_tokens(const std::filesystem::path& folder) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("control-") || !name.ends_with(".token")) continue;
    // "control-" has 8 characters and ".token" 6: "control-7300.token" has 18, so 4 remain from
    // position 8, "7300".
    const std::string digits = name.substr(8, name.size() - 14);
    // Five digits give at most 99999, so stoul below can neither throw nor overflow.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const unsigned long port = std::stoul(digits);
    // Building the name again rejects other spellings: "control-07300.token" gives port 7300,
    // whose file name has no leading zero.
    if (port == 0 || port > 65535 || token_file_name(static_cast<uint16_t>(port)) != name) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (listening(static_cast<uint16_t>(port))) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

// The override is a whole file path, taken as it stands: the port plays no part and it may be
// relative.
std::optional<std::filesystem::path> token_path(uint16_t port, const Getenv& env) {
  if (auto file = env(kTokenFileEnv); file && !file->empty()) return std::filesystem::path(*file);
  auto dir = token_folder(env);
  if (!dir) return std::nullopt;
  return *dir / token_file_name(port);
}

std::optional<Token> parse_token(std::string_view text) { return parse_hex32(qv_base::trim_ascii(text)); }

// All checks use the open descriptor, not the path, so the file that was checked is the file that
// is read, even if the path changes meanwhile.
std::expected<Token, TokenError> read_token(const std::filesystem::path& path) {
  using K = TokenError::Kind;
  // Non-blocking so that a FIFO in its place cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(TokenError{K::Unreadable, sys(errno)});
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(TokenError{K::Unreadable, sys(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(TokenError{K::Unreadable, "not a regular file"});
  if (st.st_uid != ::geteuid()) return std::unexpected(TokenError{K::Unreadable, "the file belongs to another user"});
  // Owner bits are not checked, so mode 0400 passes as well as 0600.
  if ((st.st_mode & 077) != 0)
    return std::unexpected(TokenError{K::Unreadable, "other users may read or change the file (it must be mode 600)"});
  // One byte more than allowed, so that a file that is too long shows as got == 4097 without being
  // read to its end.
  std::array<uint8_t, kMaxTokenFile + 1> buf{};
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      wipe(buf);
      return std::unexpected(TokenError{K::Unreadable, sys(e)});
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  std::optional<Token> token;
  const std::string_view text(reinterpret_cast<const char*>(buf.data()), got);
  if (got <= kMaxTokenFile && qv_base::valid_utf8(text)) token = parse_token(text);
  // Comes before both returns, so the digits do not stay in the buffer whether or not they parsed.
  wipe(buf);
  if (!token) return std::unexpected(TokenError{K::NotToken, {}});
  return *token;
}

}  // namespace qv_control
