/*
 * Runs wait_for_callback on a real loopback listener and plays the browser with plain sockets. The
 * Receiver fixture holds the listener, cancel flag and clock that the waiting thread shares with
 * the test, and start() launches that thread. Tests send requests and check both the HTTP answer
 * and whether the wait goes on or ends. A test has to end its wait by a deciding request, cancel
 * or the deadline, because the future blocks on destruction until the thread is done.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "qv_auth_client/callback.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
using namespace std::chrono_literals;

const std::string kIssuer = "https://id.example.com";
const std::string kState = "STATE-abc";

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes and reads the whole answer (empty when closed without one).
std::string send_raw(uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  // A text instead of an empty string, so a failed connection cannot pass for "closed without an
  // answer".
  if (fd < 0) return "connect failed";
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string get(uint16_t port, const std::string& target, const std::string& host = "", const std::string& method = "GET") {
  const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  return send_raw(port, method + " " + target + " HTTP/1.1\r\nHost: " + h + "\r\nUser-Agent: t\r\n\r\n");
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = Listener::open_loopback();
    ASSERT_TRUE(l);
    listener = std::make_unique<Listener>(std::move(*l));
    port = listener->port();
  }
  // A default Instant means 30 s from now on the shifted clock, enough for the requests while
  // still bounding a wait that hangs.
  std::future<std::expected<CallbackParams, AuthError>> start(Lang lang = Lang::En, Instant deadline = {}) {
    if (deadline == Instant{}) deadline = clock.mono() + 30s;
    // launch::async forces a real thread; a deferred call would not run until get(), and the
    // requests sent before it would go unanswered.
    return std::async(std::launch::async, [this, lang, deadline] {
      return wait_for_callback(*listener, lang, kState, kIssuer, cancel, deadline, clock);
    });
  }
  std::string callback(const std::string& query) { return "/callback?" + query; }

  // One listener serves several waits in turn, so a test can call start() again after the previous
  // wait has ended.
  std::unique_ptr<Listener> listener;
  uint16_t port = 0;
  // Atomic because the test sets it while the waiting thread reads it.
  std::atomic<bool> cancel{false};
  qv_auth_test::ShiftedClock clock;
};

// Requests that leave the wait running, then the one that ends it.
TEST_F(Receiver, AnswerTable) {
  auto wait = start(Lang::It);
  const std::string iss = "iss=https%3A%2F%2Fid.example.com";
  struct Row {
    std::string target, host, method, status;
  };
  // Each row breaks one thing: Host by name or without its port, the method or its case, the
  // target, and the state. The state with an extra "x" shows that a prefix match is not enough.
  const Row rows[] = {
      {callback("code=c&state=" + kState + "&" + iss), "localhost:" + std::to_string(port), "GET", "HTTP/1.1 403 Forbidden"},
      {callback("code=c&state=" + kState + "&" + iss), "127.0.0.1", "GET", "HTTP/1.1 403 Forbidden"},
      {callback("code=c&state=" + kState + "&" + iss), "", "POST", "HTTP/1.1 405 Method Not Allowed"},
      {callback("code=c&state=" + kState + "&" + iss), "", "get", "HTTP/1.1 405 Method Not Allowed"},
      {"*", "", "GET", "HTTP/1.1 400 Bad Request"},
      {"/favicon.ico", "", "GET", "HTTP/1.1 404 Not Found"},
      {"/callback/x?state=" + kState, "", "GET", "HTTP/1.1 404 Not Found"},
      {callback("code=c&" + iss), "", "GET", "HTTP/1.1 400 Bad Request"},
      {callback("code=c&state=other&" + iss), "", "GET", "HTTP/1.1 400 Bad Request"},
      {callback("code=c&state=" + kState + "x&" + iss), "", "GET", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& r : rows) {
    const std::string reply = get(port, r.target, r.host, r.method);
    EXPECT_EQ(status_line(reply), r.status) << r.method << " " << r.target << " Host " << r.host;
    // Only a wrong or missing state gets the failure page; the rest have no body.
    const bool page = reply.find("<!doctype html>") != std::string::npos;
    // "*" also gets a 400 but no page, hence the check on the target as well as the status.
    EXPECT_EQ(page, r.target.starts_with("/callback?") && r.status.find("400") != std::string::npos) << r.target;
    // A zero timeout only asks whether the thread has finished, so a row that ended the wait is
    // named here.
    EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout) << "the wait ended on " << r.target;
  }
  // A repeated state counts with its last value; "+" arrives as a space.
  const std::string ok = get(port, callback("state=x&code=a+b%2Fc&state=" + kState + "&" + iss + "%2F"),
                             "127.0.0.1:" + std::to_string(port));
  // The issuer was sent with a trailing slash that kIssuer lacks, and still matches.
  EXPECT_EQ(status_line(ok), "HTTP/1.1 200 OK");
  EXPECT_NE(ok.find(success_page(Lang::It)), std::string::npos);
  auto r = wait.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "a b/c");
}

TEST_F(Receiver, RightStateButInvalidAnswerEndsTheAttempt) {
  const std::string iss = "&iss=https%3A%2F%2Fid.example.com";
  struct Row {
    std::string query;
    AuthError error;
  };
  // The state is right in each row, so the request decides the attempt. The table also fixes
  // precedence: an error wins over a code sent with it, and an empty code counts as none. Control
  // characters from the peer must come out escaped in the error text, so they cannot forge a log
  // line.
  const Row rows[] = {
      {"code=c", {AuthErrorCode::CallbackInvalid, "iss mismatch"}},
      {"code=c&iss=https%3A%2F%2Fother.example", {AuthErrorCode::CallbackInvalid, "iss mismatch"}},
      {"error=access_denied" + iss, {AuthErrorCode::AccessDenied, "authorization error: access_denied"}},
      {"error=server_error&code=c" + iss, {AuthErrorCode::ServerRejected, "authorization error: server_error"}},
      {"error=x%0D%0Afake+log+line%1B%5B31m" + iss,
       {AuthErrorCode::ServerRejected, "authorization error: x\\x0d\\x0afake log line\\x1b[31m"}},
      {"code=" + iss, {AuthErrorCode::CallbackInvalid, "no code"}},
      {iss.substr(1), {AuthErrorCode::CallbackInvalid, "no code"}},
  };
  for (const auto& row : rows) {
    // Each row ends its wait, so the next one needs a fresh start on the same listener.
    auto wait = start();
    const std::string reply = get(port, "/callback?state=" + kState + "&" + row.query);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request") << row.query;
    EXPECT_NE(reply.find(failure_page(Lang::En)), std::string::npos);
    auto r = wait.get();
    ASSERT_FALSE(r) << row.query;
    EXPECT_EQ(r.error(), row.error) << row.query;
  }
}

TEST_F(Receiver, ExactHeadersAndPages) {
  auto wait = start();
  const std::string reply = get(port, "/nothing");
  const std::string head =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n";
  // Comparing the whole reply also proves that nothing follows the headers.
  EXPECT_EQ(reply, head);
  const std::string bad = get(port, "/callback?state=zzz");
  const std::string page = failure_page(Lang::En);
  EXPECT_NE(bad.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
  // The 4 skips the blank line, "\r\n\r\n", that ends the headers.
  EXPECT_EQ(bad.substr(bad.find("\r\n\r\n") + 4), page);
  // The page must not echo what the request sent.
  EXPECT_EQ(page.find("zzz"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(failure_page(Lang::It).find("Impossibile completare l'accesso."), std::string::npos);
  EXPECT_NE(success_page(Lang::En).find("<p>You can close this window and return to Quorvex.</p>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // Neither request above ends the wait, so it has to be cancelled before the test can return.
  cancel = true;
  EXPECT_EQ(wait.get().error(), AuthError(AuthErrorCode::Cancelled));
}

TEST_F(Receiver, BadConnectionsAreDroppedWithoutAnswer) {
  auto wait = start();
  // A head over 8192 bytes, bytes that are not UTF-8, a peer that closes early.
  EXPECT_EQ(send_raw(port, "GET /callback HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"), "");
  EXPECT_EQ(send_raw(port, "GET /callback?\xff HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"), "");
  {
    const int fd = connect_to(port);
    (void)send(fd, "GET /", 5, MSG_NOSIGNAL);
    // Closing only the write side gives the server an end of input while this side can still read
    // its reaction.
    shutdown(fd, SHUT_WR);
    char c;
    // 0 means the peer closed the connection without sending a byte.
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
  }
  // A silent peer is dropped after its 3 s read limit; the wait goes on.
  const auto t0 = std::chrono::steady_clock::now();
  {
    const int fd = connect_to(port);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
  }
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The bound sits 100 ms below the limit to allow for timer differences; the upper one leaves
  // room for a slow machine.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 6s);
  // Shows that the dropped connections did not stop the listener from answering.
  EXPECT_EQ(status_line(get(port, "/x")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout);
  cancel = true;
  EXPECT_EQ(wait.get().error().code, AuthErrorCode::Cancelled);
}

TEST_F(Receiver, CancelAndDeadline) {
  cancel = true;
  EXPECT_EQ(start().get().error(), AuthError(AuthErrorCode::Cancelled));  // set before the first accept
  cancel = false;
  auto wait = start();
  // Lets the thread get into its accept loop, so the flag is raised during the wait and not before
  // it.
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  cancel = true;
  EXPECT_EQ(wait.get().error(), AuthError(AuthErrorCode::Cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // one 40 ms sleep, with room for a loaded machine
  cancel = false;
  // The deadline lies on the shifted clock, so the test can reach it without waiting 300 real
  // seconds.
  auto late = start(Lang::En, clock.mono() + 300s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  // One second past the 300 s deadline, so the wait must now end with Timeout.
  clock.advance(301);
  EXPECT_EQ(late.get().error(), AuthError(AuthErrorCode::Timeout));
}

}  // namespace
