/*
 * Checks the layer under the bridge protocol: reading lines with a size cap and a time limit,
 * writing whole buffers, and connecting with a limit. The line tests run over a socket pair, the
 * connect test over a listening socket on a loopback port. Waiting goes through a Waiter that the
 * tests can replace, so the time-out paths run without any real delay and the requested limit can
 * be checked.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qv_control/stream.hpp"

namespace qv_control {
namespace {

// Answers every finite wait with "timed out" at once and remembers what
// was asked; waits without limit go to poll.
struct NoTimeWaiter : Waiter {
  std::vector<Timeout> asked;
  std::expected<bool, std::error_code> wait(int fd, short events, Timeout timeout) override {
    asked.push_back(timeout);
    if (timeout) return false;
    return system_waiter()->wait(fd, events, std::nullopt);
  }
};

// Two connected stream sockets without a port: the tests write into `a` and read from `b`.
struct Pair {
  Socket a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = Socket(fds[0]);
    b = Socket(fds[1]);
  }
};

TEST(ControlLines, SplitsBuffersAndCaps) {
  using K = ReadError::Kind;
  Pair p;
  // Lines across the 8192-byte buffer, an empty line, and one exactly at the cap.
  const std::string big(10000, 'x');
  // Everything is written before the first read on the same thread, so the text must fit into the
  // socket's buffer or the write would block.
  ASSERT_TRUE(write_all(p.a.fd(), "one\n\n" + big + "\n" + std::string(20, 'y') + "\n"));
  LineReader r(p.b.fd(), system_waiter());
  // The cap applies to the line and not to the buffered bytes: the start of the long line may
  // already be buffered, yet a cap of 100 is enough for "one".
  EXPECT_EQ(r.read_line(100, std::nullopt).value(), "one");
  EXPECT_EQ(r.read_line(100, std::nullopt).value(), "");
  EXPECT_EQ(r.read_line(10000, std::nullopt).value(), big);
  // 20 characters pass a cap of 20, so the line end is not counted; the 21 written next are too
  // long.
  EXPECT_EQ(r.read_line(20, std::nullopt).value(), std::string(20, 'y'));

  ASSERT_TRUE(write_all(p.a.fd(), std::string(21, 'z') + "\n"));
  EXPECT_EQ(r.read_line(20, std::nullopt).error().kind, K::TooLong);

  // A line cut off by the end of the stream.
  Pair q;
  LineReader rq(q.b.fd(), system_waiter());
  ASSERT_TRUE(write_all(q.a.fd(), "half"));
  // Closed after "half" without a line end: the reader reports the close and does not pass the
  // fragment off as a line.
  q.a.close();
  auto cut = rq.read_line(100, std::nullopt);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, K::Closed);
}

TEST(ControlLines, TimeOutGoesThroughTheWaiter) {
  Pair p;
  auto w = std::make_shared<NoTimeWaiter>();
  LineReader r(p.b.fd(), w);
  EXPECT_EQ(r.read_line(100, std::chrono::seconds(10)).error().kind, ReadError::Kind::TimedOut);
  // One wait, asked for the full limit, and its "timed out" ends the read without a second try.
  ASSERT_EQ(w->asked.size(), 1u);
  EXPECT_EQ(w->asked[0], std::chrono::milliseconds(10000));
}

TEST(ControlLines, WriteToAClosedPeerIsAnErrorNotASignal) {
  Pair p;
  p.b.close();
  auto w = write_all(p.a.fd(), "x\n");
  ASSERT_FALSE(w);
  // An unhandled SIGPIPE would end the whole test process, so reaching this line already shows
  // that no signal was raised.
  EXPECT_EQ(w.error().value(), EPIPE);
}

sockaddr_storage loopback(uint16_t port) {
  sockaddr_storage s{};
  auto& in = reinterpret_cast<sockaddr_in&>(s);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return s;
}

// A listening socket on a free loopback port.
Socket listener(uint16_t& port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 asks the system for a free port; the number it chose is read back with getsockname and
  // returned through `port`.
  auto addr = loopback(0);
  EXPECT_EQ(::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(sockaddr_in)), 0);
  EXPECT_EQ(::listen(s.fd(), 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
  return s;
}

TEST(ControlConnect, ConnectsRefusesAndTimesOut) {
  uint16_t port = 0;
  Socket l = listener(port);
  auto ok = connect_tcp(loopback(port), sizeof(sockaddr_in), std::chrono::seconds(5), *system_waiter());
  ASSERT_TRUE(ok) << ok.error().message();
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ::getsockopt(ok->fd(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &nodelay, &len);
  EXPECT_NE(nodelay, 0);

  // The listener is still there, so the time-out comes from the waiter's answer alone and must
  // appear as ETIMEDOUT.
  NoTimeWaiter slow;
  auto late = connect_tcp(loopback(port), sizeof(sockaddr_in), std::chrono::seconds(5), slow);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().value(), ETIMEDOUT);
  ASSERT_EQ(slow.asked.size(), 1u);
  EXPECT_EQ(slow.asked[0], std::chrono::milliseconds(5000));

  // Has to come last, since both connects above need the listener.
  l.close();  // nothing listens there any more
  auto refused = connect_tcp(loopback(port), sizeof(sockaddr_in), std::chrono::seconds(5), *system_waiter());
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "Connection refused");
}

}  // namespace
}  // namespace qv_control
