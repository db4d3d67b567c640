/*
 * Serves the loopback address a browser is sent back to at the end of a sign-in, and turns that
 * request into an authorization code or an error. The wait runs on the calling thread and takes
 * connections one at a time: the head is read, checked for host, method, path and state, and then
 * the whole query is judged. A request that fails one of those first checks does not end the wait;
 * one with the right state does, whether it brings a code or an error. Cancellation, the deadline
 * and a broken listener end it as well.
 */
#include "qv_auth_client/callback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "qv_auth_client/pkce.hpp"
#include "qv_auth_client/url.hpp"
#include "text.hpp"
#include "qv_base/text.hpp"

namespace qv_auth_client {

namespace {

// Checked before each chunk is added: a buffer of exactly 8192 bytes still passes, one byte more
// drops the connection.
constexpr size_t kMaxHead = 8192;
constexpr auto kPoll = std::chrono::milliseconds(40);

AuthError sys_error(AuthErrorCode code) { return {code, std::strerror(errno)}; }

// Closes the accepted connection on each way out of a round of the accept loop; a copy would close
// the same descriptor twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string page(Lang lang, std::string_view message) {
  std::string out = "<!doctype html><html lang=\"";
  out += lang.code();
  out +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Quorvex</title><style>body{font:16px system-ui,sans-serif;display:grid;place-items:center;"
      "min-height:100vh;margin:0;background:#f4f5f7;color:#1c1f24}main{max-width:28rem;padding:2rem;"
      "text-align:center}h1{font-size:1.25rem}@media(prefers-color-scheme:dark){body{background:#16181c;"
      "color:#e6e8eb}}</style></head><body><main><h1>Quorvex</h1><p>";
  out += message;
  out += "</p></main></body></html>";
  return out;
}

using detail::strip_slashes;

// Reads the request head; nothing when the peer is silent, too long, closes
// early or sends bytes that are not UTF-8.
std::optional<std::string> read_head(int fd) {
  std::string buf;
  char chunk[512];
  // The whole buffer is searched again after each read because the blank line can arrive split,
  // with its first half at the end of one chunk.
  while (buf.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (buf.size() + static_cast<size_t>(n) > kMaxHead) return std::nullopt;
    buf.append(chunk, static_cast<size_t>(n));
  }
  if (!qv_base::valid_utf8(buf)) return std::nullopt;
  return buf;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

enum class Outcome { GoOn, Done };

// Serves one connection; Done with the result when the wait ends here.
Outcome handle(int fd, uint16_t port, Lang lang, std::string_view state, std::string_view issuer,
               std::expected<CallbackParams, AuthError>& result) {
  // Blocking mode is needed for the two timeouts below to take effect; otherwise recv would fail
  // at once when the head has not arrived yet.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return Outcome::GoOn;
  timeval tv{3, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Outcome::GoOn;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return Outcome::GoOn;
  auto head = read_head(fd);
  if (!head) return Outcome::GoOn;

  std::vector<std::string_view> lines;
  std::string_view text = *head;
  // Cuts the head at each line end: a request line, one Host line and the blank line give four
  // items, the last two empty. One item is pushed in any case, so lines[0] exists. The views point
  // into head.
  for (size_t b = 0;;) {
    const size_t e = text.find("\r\n", b);
    lines.push_back(text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 2;
  }
  const std::string_view request = lines[0];
  const size_t sp = request.find(' ');
  const std::string_view method = request.substr(0, sp);
  std::string_view target;
  if (sp != std::string_view::npos) {
    target = request.substr(sp + 1);
    target = target.substr(0, target.find(' '));
  }
  std::optional<std::string> host;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(lines[i].substr(0, colon)) != "host") continue;
    host = ascii_lower(qv_base::trim_ascii(lines[i].substr(colon + 1)));
    break;
  }
  const std::string origin = "127.0.0.1:" + std::to_string(port);
  if (!host || *host != origin) {
    respond(fd, 403, "Forbidden", "");
    return Outcome::GoOn;
  }
  if (method != "GET") {
    respond(fd, 405, "Method Not Allowed", "");
    return Outcome::GoOn;
  }
  auto url = parse_url("http://" + origin + std::string(target));
  if (!url) {
    respond(fd, 400, "Bad Request", "");
    return Outcome::GoOn;
  }
  if (url->path != "/callback") {
    respond(fd, 404, "Not Found", "");
    return Outcome::GoOn;
  }
  // A repeated parameter keeps its last value.
  QueryMap query;
  if (url->query)
    for (auto& [k, v] : form_decode(*url->query)) query[k] = std::move(v);
  // Tested here although validate_callback tests it again: a stray request with a wrong or absent
  // state must not end the wait for the real one.
  auto st = query.find("state");
  if (st == query.end() || !ct_eq(st->second, state)) {
    respond(fd, 400, "Bad Request", failure_page(lang));
    return Outcome::GoOn;
  }
  result = validate_callback(query, state, issuer);
  if (result)
    respond(fd, 200, "OK", success_page(lang));
  else
    respond(fd, 400, "Bad Request", failure_page(lang));
  return Outcome::Done;
}

}  // namespace

std::expected<Listener, AuthError> Listener::open_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sys_error(AuthErrorCode::ListenerFailed));
  Listener l(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
    return std::unexpected(sys_error(AuthErrorCode::ListenerFailed));
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::unexpected(sys_error(AuthErrorCode::ListenerFailed));
  l.port_ = ntohs(a.sin_port);
  return l;
}

// Closes the socket it held before taking the other's, and leaves -1 behind so that only one of
// the two closes it. A self-move without the check would close the descriptor it keeps.
Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<CallbackParams, AuthError> wait_for_callback(const Listener& listener, Lang lang,
                                                           std::string_view expected_state,
                                                           std::string_view expected_issuer,
                                                           const std::atomic<bool>& cancel, Instant deadline,
                                                           const Clock& clock) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::unexpected(sys_error(AuthErrorCode::ListenerFailed));
  const uint16_t port = ntohs(a.sin_port);
  // The listener must not block in accept4, or the loop could not look at cancel and the deadline.
  const int flags = fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) < 0)
    return std::unexpected(sys_error(AuthErrorCode::ListenerFailed));
  if (cancel.load()) return std::unexpected(AuthError(AuthErrorCode::Cancelled));
  for (;;) {
    if (clock.mono() >= deadline) return std::unexpected(AuthError(AuthErrorCode::Timeout));
    const int c = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // None of these is a fault of the listener: nobody is waiting, a signal came in, or a client
      // left before it was accepted.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        std::this_thread::sleep_for(kPoll);
      } else {
        return std::unexpected(sys_error(AuthErrorCode::ListenerFailed));
      }
    } else {
      Fd conn(c);
      // Placeholder that handle replaces before it returns Done. A finished callback is returned
      // before cancel is looked at again, so it wins over a cancel set meanwhile.
      std::expected<CallbackParams, AuthError> result = std::unexpected(AuthError());
      if (handle(conn.get(), port, lang, expected_state, expected_issuer, result) == Outcome::Done) return result;
    }
    if (cancel.load()) return std::unexpected(AuthError(AuthErrorCode::Cancelled));
  }
}

// The order matters: an error parameter is believed only after state and iss match, and it wins
// over a code sent along with it. Only the received iss goes through strip_slashes, so
// expected_issuer must already be in that form.
std::expected<CallbackParams, AuthError> validate_callback(const QueryMap& q, std::string_view expected_state,
                                                           std::string_view expected_issuer) {
  auto st = q.find("state");
  if (st == q.end() || !ct_eq(st->second, expected_state))
    return std::unexpected(AuthError(AuthErrorCode::CallbackInvalid, "state mismatch"));
  auto iss = q.find("iss");
  if (iss == q.end() || strip_slashes(iss->second) != expected_issuer)
    return std::unexpected(AuthError(AuthErrorCode::CallbackInvalid, "iss mismatch"));
  if (auto err = q.find("error"); err != q.end()) {
    const AuthErrorCode code = err->second == "access_denied" ? AuthErrorCode::AccessDenied : AuthErrorCode::ServerRejected;
    return std::unexpected(AuthError(code, "authorization error: " + escape_for_log(err->second)));
  }
  auto code = q.find("code");
  if (code == q.end() || code->second.empty())
    return std::unexpected(AuthError(AuthErrorCode::CallbackInvalid, "no code"));
  return CallbackParams{code->second};
}

void respond(int fd, uint16_t status, std::string_view reason, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  size_t sent = 0;
  while (sent < out.size()) {
    // send may take only part of the data, so the loop goes on from the sent offset; MSG_NOSIGNAL
    // turns a closed connection into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string success_page(Lang lang) {
  return page(lang, lang == Lang::It ? "Puoi chiudere questa finestra e tornare a Quorvex."
                                     : "You can close this window and return to Quorvex.");
}

std::string failure_page(Lang lang) {
  return page(lang, lang == Lang::It
                        ? "Impossibile completare l'accesso. Puoi chiudere questa finestra e riprovare in Quorvex."
                        : "Sign-in could not be completed. You can close this window and try again in Quorvex.");
}

// Keeps foreign text on one line of printable ASCII: a newline byte becomes \x0a. A backslash is
// doubled so that it cannot be mistaken for such an escape. The loop variable is unsigned because
// a negative char would index outside kHex.
std::string escape_for_log(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace qv_auth_client
