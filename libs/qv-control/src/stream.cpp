/*
 * Opens a TCP connection within a time limit, sends bytes in full and cuts incoming bytes into
 * lines. connect_tcp and LineReader leave their waiting to a Waiter given by the caller;
 * system_waiter hands out the one built on poll, where false means that the time ran out. A
 * connection is non-blocking during the timed connect and blocking once returned, which write_all
 * relies on. System failures come back as values that carry the errno code.
 */
#include "qv_control/stream.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace qv_control {

namespace {

// Must run before any other call that could change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

class PollWaiter final : public Waiter {
 public:
  std::expected<bool, std::error_code> wait(int fd, short events, Timeout timeout) override {
    pollfd p{fd, events, 0};
    // No timeout becomes -1, which makes poll wait without limit. A count of -5 becomes 0, a check
    // that returns at once, and 5000000000 is cut to 2147483647, since poll takes an int.
    const int ms = timeout ? static_cast<int>(std::clamp<int64_t>(timeout->count(), 0, std::numeric_limits<int>::max()))
                           : -1;
    while (true) {
      const int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::unexpected(last_error());
      // Error and hang-up events count as ready too; the socket call after the wait then reports
      // them.
      return r > 0;
    }
  }
};

}  // namespace

std::shared_ptr<Waiter> system_waiter() {
  static const std::shared_ptr<Waiter> w = std::make_shared<PollWaiter>();
  return w;
}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed first, or it would leak. The self check above keeps an
    // object from closing its own.
    close();
    fd_ = o.release();
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close a no-op; 0 is a valid descriptor, so -1 marks none.
  fd_ = -1;
}

std::expected<Socket, std::error_code> connect_tcp(const sockaddr_storage& addr, socklen_t len, Timeout timeout,
                                                   Waiter& waiter) {
  Socket s(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!s) return std::unexpected(last_error());
  // EINPROGRESS is the normal answer of a non-blocking connect that is still under way.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 && errno != EINPROGRESS)
    return std::unexpected(last_error());
  // Also after an immediate success, so that every connection passes the
  // same wait and its error check.
  auto ready = waiter.wait(s.fd(), POLLOUT, timeout);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
  // A failed connect also makes the socket writable, so only SO_ERROR tells the outcome.
  int err = 0;
  socklen_t el = sizeof err;
  if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &el) != 0) return std::unexpected(last_error());
  if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
  // Back to blocking, so that a full send buffer makes write_all wait instead of failing with
  // EAGAIN.
  const int flags = ::fcntl(s.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  const int one = 1;
  if (::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return std::unexpected(last_error());
  return s;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // EPIPE error instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

LineReader::LineReader(int fd, std::shared_ptr<Waiter> waiter)
    : fd_(fd), waiter_(std::move(waiter)), buf_(kBufferSize) {}

// With "ab\ncd" in the buffer, the first call returns "ab" and leaves start_ at 3. The next takes
// "cd", waits for more and, on a timeout, parks it in partial_, where the following call picks it
// up.
std::expected<std::string, ReadError> LineReader::read_line(std::size_t max, Timeout timeout) {
  using K = ReadError::Kind;
  std::string line = std::exchange(partial_, {});
  while (true) {
    const char* b = buf_.data() + start_;
    const char* e = buf_.data() + end_;
    const char* nl = std::find(b, e, '\n');
    const size_t take = static_cast<size_t>(nl - b);
    // The newline does not count: a line of exactly max bytes still passes.
    if (line.size() + take > max) return std::unexpected(ReadError{K::TooLong, {}});
    line.append(b, take);
    if (nl != e) {
      start_ += take + 1;
      return line;
    }
    // The whole buffer has moved into line by now, so recv may overwrite it from the front.
    start_ = end_ = 0;
    auto ready = waiter_->wait(fd_, POLLIN, timeout);
    if (!ready) return std::unexpected(ReadError{K::Io, ready.error()});
    if (!*ready) {
      partial_ = std::move(line);
      return std::unexpected(ReadError{K::TimedOut, {}});
    }
    ssize_t n;
    do n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(ReadError{K::Io, last_error()});
    if (n == 0) return std::unexpected(ReadError{K::Closed, {}});
    end_ = static_cast<size_t>(n);
  }
}

std::string error_text(const std::error_code& e) { return e.message(); }

}  // namespace qv_control
