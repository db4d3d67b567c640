#include "qv_control/token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::filesystem::path> token_folder(const Getenv& env) {
  auto dir = env("XDG_RUNTIME_DIR");
  if (!dir || dir->empty()) return std::nullopt;
  std::filesystem::path p(*dir);
  if (!p.is_absolute()) return std::nullopt;
  return p / "quorvex";
}

std::string token_file_name(uint16_t port) { return "control-" + std::to_string(port) + ".token"; }

std::optional<std::filesystem::path> token_path(uint16_t port, const Getenv& env) {
  if (auto file = env(kTokenFileEnv); file && !file->empty()) return std::filesystem::path(*file);
  auto dir = token_folder(env);
  if (!dir) return std::nullopt;
  return *dir / token_file_name(port);
}

std::optional<Token> parse_token(std::string_view text) { return parse_hex32(qv_base::trim_ascii(text)); }

std::expected<Token, TokenError> read_token(const std::filesystem::path& path) {
  using K = TokenError::Kind;
  // Non-blocking so that a FIFO in its place cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(TokenError{K::Unreadable, sys(errno)});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(TokenError{K::Unreadable, sys(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(TokenError{K::Unreadable, "not a regular file"});
  if (st.st_uid != ::geteuid()) return std::unexpected(TokenError{K::Unreadable, "the file belongs to another user"});
  if ((st.st_mode & 077) != 0)
    return std::unexpected(TokenError{K::Unreadable, "other users may read or change the file (it must be mode 600)"});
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
  wipe(buf);
  if (!token) return std::unexpected(TokenError{K::NotToken, {}});
  return *token;
}

}  // namespace qv_control
