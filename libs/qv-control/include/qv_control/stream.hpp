#pragma once
// The line transport of the bridge: a TCP socket, writes of whole lines,
// a buffered reader of lines with a length cap, and the one place where it
// waits for the socket, a seam that tests replace to run time-outs without
// waiting for them.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv_control {

using Timeout = std::optional<std::chrono::milliseconds>;  // none: wait without limit

// Waits until `fd` is ready for `events` (poll flags): true when ready,
// false when the time-out passed first, or the system error.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual std::expected<bool, std::error_code> wait(int fd, short events, Timeout timeout) = 0;
};
// poll(2); one shared object.
std::shared_ptr<Waiter> system_waiter();

// An owned file descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void close();

 private:
  int fd_ = -1;
};

// A TCP connection to `addr`, with TCP_NODELAY, that waits at most
// `timeout` for the connection through the waiter. The socket is left
// blocking. ETIMEDOUT when the time-out passes.
std::expected<Socket, std::error_code> connect_tcp(const sockaddr_storage& addr, socklen_t len, Timeout timeout,
                                                   Waiter& waiter);

// Writes all bytes; a closed peer is an error (EPIPE), never a signal.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

struct ReadError {
  enum class Kind : uint8_t { Closed, TooLong, TimedOut, Io };
  Kind kind = Kind::Io;
  std::error_code error;  // Io only
};

// Lines of one socket through a buffer of 8192 bytes. The reader does not
// own the socket.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  LineReader(int fd, std::shared_ptr<Waiter> waiter);

  // The next line without its line feed. A line longer than `max` bytes
  // fails with TooLong (the stream is then out of step); the end of the
  // stream before a line feed with Closed, a wait longer than `timeout`
  // with TimedOut (what came of the line is kept for the next call).
  std::expected<std::string, ReadError> read_line(std::size_t max, Timeout timeout);

 private:
  int fd_;
  std::shared_ptr<Waiter> waiter_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0;
  std::string partial_;  // a line begun before a time-out
};

// The text of a system error ("Connection refused").
std::string error_text(const std::error_code& e);

}  // namespace qv_control
