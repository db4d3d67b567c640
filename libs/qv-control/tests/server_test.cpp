// The bridge server over a real loopback socket: the token file it leaves,
// the handshake and its refusals, the line limits, the request loop, the
// connection cap and the hand-over of requests to the frame loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "qv_control/server.hpp"
#include "support/client.hpp"
#include "support/temp_dir.hpp"

namespace qv_control {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using namespace std::chrono_literals;

using testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Answers {"method", "params"}; "slow" takes `slow_polls` polls.
struct Echo final : Dispatcher {
  // Filled when a request is handed over, not when it is polled, so a slow request appears once
  // however many frames it takes.
  std::vector<std::string> seen;
  int slow_polls = 0;
  Outcome handle(std::string_view method, const Value& params) override {
    seen.emplace_back(method);
    if (method == "fail") return RpcError::host("it failed");
    if (method == "slow") {
      // The count is copied when the request is handled, so `slow_polls` must be set before the
      // pump that takes the request. With 3, three polls return nothing and the fourth gives the
      // answer.
      auto left = std::make_shared<int>(slow_polls);
      return later([left]() -> std::optional<Result> {
        if ((*left)-- > 0) return std::nullopt;
        return Result(Value("slow done"));
      });
    }
    return Value{{"method", std::string(method)}, {"params", params}};
  }
};

// A server with a frame loop on its own thread.
struct Fixture {
  // Declared first and so destroyed last: the folder is still there when the server goes and
  // removes its token file.
  TempDir dir;
  std::unique_ptr<ControlServer> server;
  Echo echo;
  Token token{};
  std::atomic<bool> stop{false};
  std::thread loop;
  explicit Fixture(ServerOptions o = {}, bool pumping = true) {
    o.version = "9.9.9-test";
    // Port 0 lets the system choose a free port, so fixtures do not collide with each other or
    // with a running program.
    auto s = ControlServer::bind_in(0, dir.path / "quorvex", o);
    EXPECT_TRUE(s.has_value()) << s.error();
    server = std::move(*s);
    // Read from the file the server left, the way a real client gets it, so each test also depends
    // on that file being readable.
    token = *read_token(server->token_file());
    if (pumping) start();
  }
  // From here on the loop thread uses `server` and `echo`. A test that wants to pump by itself or
  // look into `echo.seen` passes pumping = false.
  void start() {
    loop = std::thread([this] {
      while (!stop) {
        server->pump(echo);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Fixture() {
    // The loop must have ended before the members are destroyed, as it uses the server and the
    // echo. The joinable check covers a loop that was never started and one a test has already
    // joined.
    stop = true;
    if (loop.joinable()) loop.join();
  }
  // Needs no running frame loop: the handshake is answered by the server itself, and tests call
  // this before the first pump.
  Client authed() {
    Client c = Client::connect(server->port());
    EXPECT_TRUE(c.authenticate(token));
    return c;
  }
};

TEST(ControlServer, TokenFileAndAddressCarryTheChosenPort) {
  Fixture f;
  const uint16_t port = f.server->port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(f.server->address(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(f.server->token_file(), f.dir.path / "quorvex" / ("control-" + std::to_string(port) + ".token"));
  struct stat st{};
  ASSERT_EQ(::stat(f.server->token_file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may read and
  // write the file, and enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((f.dir.path / "quorvex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string text = slurp(f.server->token_file());
  // 32 bytes written as two hex digits each.
  EXPECT_EQ(text.size(), 64u);  // no line end
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The port is taken now: refused before any file is written.
  TempDir other;
  auto again = ControlServer::bind_in(port, other.path / "quorvex");
  ASSERT_FALSE(again.has_value());
  // 98 is the Linux number of EADDRINUSE, so the text holds on that platform.
  EXPECT_EQ(again.error(), "Address already in use (os error 98)");
  EXPECT_FALSE(fs::exists(other.path / "quorvex"));

  const fs::path file = f.server->token_file();
  // The loop calls through `server`, so it has to be stopped and joined before the reset. The
  // fixture's destructor then finds nothing left to join.
  f.stop = true;
  f.loop.join();
  f.server.reset();
  EXPECT_FALSE(fs::exists(file));
}

TEST(ControlServer, HandshakeProvesBothSides) {
  Fixture f;
  Client c = Client::connect(f.server->port());
  const Nonce mine = *random_nonce();
  // Upper-case digits are accepted; the id, null here, is copied.
  Value hello = Client::hello_request(mine);
  std::string upper = hex(mine);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  hello["params"]["nonce"] = upper;
  hello["id"] = nullptr;
  ASSERT_TRUE(c.send_value(hello));
  auto line = c.line();
  ASSERT_TRUE(line);
  auto h = *qv_json::parse(*line);
  // The first 28 characters run up to the quote that opens the third key. They show that the null
  // id was copied and that the keys come in sorted order.
  EXPECT_EQ(line->substr(0, 28), R"({"id":null,"jsonrpc":"2.0",")");
  EXPECT_EQ(h["result"]["protocol"], "quorvex-control/1");
  const auto server = *parse_hex32(h["result"]["nonce"].get<std::string>());
  // The proof covers the role word, the port and both nonces. The client can therefore compute it
  // from the token and what was exchanged, and see that the other side holds the same token.
  EXPECT_TRUE(Client::proof_matches(h["result"]["proof"], proof(f.token, kAppRole, f.server->port(), mine, server)));
  c.send_value(Value{{"id", "p"},
               {"jsonrpc", "2.0"},
               {"method", "auth.proof"},
               {"params", {{"proof", hex(proof(f.token, kClientRole, f.server->port(), mine, server))}}}});
  EXPECT_EQ(c.line(), R"({"id":"p","jsonrpc":"2.0","result":{"app":"Quorvex","protocol":"quorvex-control/1","version":"9.9.9-test"}})");
  // Authenticated: a handshake method is now an unknown method of the app.
  EXPECT_EQ(c.call("hello")["result"]["method"], "hello");
}

// Each fault of the handshake closes the connection without a word.
TEST(ControlServer, HandshakeFaultsCloseSilently) {
  Fixture f;
  const Nonce n = *random_nonce();
  // Builds a valid hello and lets the caller spoil one thing in it, so a closed connection can be
  // put down to that one change.
  auto hello = [&](auto change) {
    Value v = Client::hello_request(n);
    change(v);
    return v.dump();
  };
  const std::string ok = hello([](Value&) {});
  std::string padded = ok;
  // The spaces go in before the closing brace, where JSON allows them, so the length changes and
  // the meaning does not.
  padded.insert(padded.size() - 1, std::string(1024 - ok.size(), ' '));  // 1,024 bytes
  ASSERT_EQ(padded.size(), 1024u);
  {
    // The counterpart to the faults below: a hello of exactly the limit gets an answer, so the
    // limit itself is still allowed.
    Client c = Client::connect(f.server->port());
    c.send(padded);
    EXPECT_TRUE(c.line()) << "a 1,024-byte hello is read";
  }
  struct Case {
    const char* what;
    std::string line;
  };
  // The first case puts one more space after the opening brace of the padded hello. It is still
  // valid JSON, so its length of 1,025 bytes is the only fault.
  const std::vector<Case> cases = {
      {"1,025 bytes", std::string(padded).insert(1, " ")},
      {"not JSON", "{"},
      {"wrong protocol", hello([](Value& v) { v["params"]["protocol"] = "quorvex-control/2"; })},
      {"63 digits", hello([&](Value& v) { v["params"]["nonce"] = hex(n).substr(1); })},
      {"65 digits", hello([&](Value& v) { v["params"]["nonce"] = hex(n) + "0"; })},
      {"no id", hello([](Value& v) { v.erase("id"); })},
      {"params not an object", hello([](Value& v) { v["params"] = Value::array(); })},
      {"wrong jsonrpc", hello([](Value& v) { v["jsonrpc"] = "1.0"; })},
      {"proof first", hello([](Value& v) { v["method"] = "auth.proof"; })},
  };
  for (const Case& c : cases) {
    Client cl = Client::connect(f.server->port());
    cl.send(c.line);
    // True only if the stream ends before any line arrives, so an error answer ahead of the close
    // would fail here.
    EXPECT_TRUE(cl.closed_by_app()) << c.what;
  }
  // A proof made with the server's role word.
  Client cl = Client::connect(f.server->port());
  cl.send_value(Client::hello_request(n));
  auto h = *cl.answer();
  const auto server = *parse_hex32(h["result"]["nonce"].get<std::string>());
  // Role, port and nonces are those of the app's own proof, so this sends back the very value the
  // app has just given. The role word is what makes it useless as a client proof.
  cl.send_value(Value{{"id", 2},
                {"jsonrpc", "2.0"},
                {"method", "auth.proof"},
                {"params", {{"proof", hex(proof(f.token, kAppRole, f.server->port(), n, server))}}}});
  EXPECT_TRUE(cl.closed_by_app());
}

TEST(ControlServer, HandshakeDeadline) {
  // QV_CONTROL_REAL_DEADLINE=1 runs it with the app's own 5 s.
  const char* real = std::getenv("QV_CONTROL_REAL_DEADLINE");
  // The pointer is null when the variable is not set, so it is tested before the string is made
  // from it.
  const bool full = real && std::string(real) == "1";
  const std::chrono::milliseconds deadline = full ? kServerHandshakeDeadline : 400ms;
  ServerOptions o;
  o.handshake = deadline;
  Fixture f(o);
  {
    // Nothing sent: closed at the deadline.
    Client c = Client::connect(f.server->port());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closed_by_app());
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The clock here starts after the connect returned, when the server's may already be running,
    // so a wait slightly under the deadline is accepted. The 4 s above it leave room for a busy
    // machine.
    EXPECT_GE(waited, deadline - 50ms);
    EXPECT_LT(waited, deadline + 4s);
    std::cout << "closed " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
              << " ms after the accept\n";
  }
  // The hello in time, the proof after the deadline: closed after the
  // hello answer.
  Client c = Client::connect(f.server->port());
  const Nonce n = *random_nonce();
  c.send_value(Client::hello_request(n));
  auto h = c.answer();
  ASSERT_TRUE(h && h->contains("result"));
  // One deadline covers the whole handshake, and a hello in time does not restart it. With the
  // short setting the proof goes out about 500 ms after the hello answer, past the 400 ms.
  std::this_thread::sleep_for(deadline + 100ms);
  const auto server = *parse_hex32((*h)["result"]["nonce"].get<std::string>());
  // The result of the send is not checked, since the server may have closed the connection by now
  // and the write may fail.
  c.send_value(Value{{"id", 2},
               {"jsonrpc", "2.0"},
               {"method", "auth.proof"},
               {"params", {{"proof", hex(proof(f.token, kClientRole, f.server->port(), n, server))}}}});
  EXPECT_TRUE(c.closed_by_app());
}

TEST(ControlServer, RequestLoop) {
  Fixture f;
  Client c = f.authed();
  // Answers in key order; no id gives id null; blank lines get nothing.
  c.send("   ");
  c.send(R"({"jsonrpc":"2.0","method":"ping"})");
  // This is the first line to come back, so the blank line before the ping got no answer.
  EXPECT_EQ(c.line(), R"({"id":null,"jsonrpc":"2.0","result":{"method":"ping","params":null}})");
  // The carriage return before the line end does not disturb the parsing, and the id, here an
  // array, is copied as it is.
  c.send(R"({"jsonrpc":"2.0","method":"fail","id":[1]})" "\r");
  EXPECT_EQ(c.line(), R"({"error":{"code":-32000,"message":"it failed"},"id":[1],"jsonrpc":"2.0"})");
  // Answers in request order, one per request.
  for (int i = 0; i < 20; ++i) c.send_value(Value{{"id", i}, {"jsonrpc", "2.0"}, {"method", "m" + std::to_string(i)}});
  // All twenty requests are sent before the first answer is read, so the ids would show any change
  // of order.
  for (int i = 0; i < 20; ++i) {
    auto a = c.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["id"], i);
    EXPECT_EQ((*a)["result"]["method"], "m" + std::to_string(i));
  }
  // A request line of exactly 16 MiB is read; one byte more closes.
  std::string big = R"({"id":1,"jsonrpc":"2.0","method":"big","params":")";
  const std::string tail = "\"}";
  // Fills the string so that start, filling and tail add up to the limit. The line end that the
  // client adds is not counted.
  big += std::string(kRequestLineMax - big.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(big.size(), kRequestLineMax);
  c.send(big);
  auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["result"]["method"], "big");
  // Inserted before the closing quote and brace, so the request is still valid JSON and only its
  // length is at fault.
  big.insert(big.size() - 2, "x");
  c.send(big);
  EXPECT_TRUE(c.closed_by_app());

  struct Fatal {
    std::string line;
    std::string answer;
  };
  for (const Fatal& t : {Fatal{"[1,", R"({"error":{"code":-32700,"message":"parse error: )"},
                         Fatal{R"([{"id":1,"jsonrpc":"2.0","method":"hello"}])",
                               R"({"error":{"code":-32600,"message":"expected a JSON-RPC 2.0 request with a method"},"id":null,"jsonrpc":"2.0"})"},
                         Fatal{R"({"id":4,"jsonrpc":"2.0","method":5})",
                               R"({"error":{"code":-32600,"message":"expected a JSON-RPC 2.0 request with a method"},"id":4,"jsonrpc":"2.0"})"}}) {
    // A new connection for each case, because the server answers a fatal line once and then
    // closes.
    Client d = f.authed();
    d.send(t.line);
    auto l = d.line();
    ASSERT_TRUE(l) << t.line;
    // Compared only as far as the expected text goes, because the parser's own words follow "parse
    // error: " in the first case.
    EXPECT_EQ(l->substr(0, t.answer.size()), t.answer);
    EXPECT_TRUE(d.closed_by_app()) << t.line;
  }
}

TEST(ControlServer, AtMostFourConnections) {
  Fixture f;
  std::vector<Client> held;
  for (int i = 0; i < 4; ++i) held.push_back(f.authed());
  Client fifth = Client::connect(f.server->port());
  // The fifth is closed without a line, and the four before it are still served.
  EXPECT_TRUE(fifth.closed_by_app());
  for (auto& h : held) EXPECT_EQ(h.call("still")["result"]["method"], "still");
  held.pop_back();  // closes one
  // The server notices the closed connection in its own time. Without this wait, up to about 20 s,
  // the next client could still be counted as a fifth and be refused.
  for (int i = 0; i < 10000 && f.server->live_connections() > 3; ++i) std::this_thread::sleep_for(2ms);
  Client again = f.authed();
  EXPECT_EQ(again.call("served")["result"]["method"], "served");
}

TEST(ControlServer, RequestsWaitForTheFrameLoopAndAPendingOperation) {
  // No loop thread here: the test calls pump itself, so it decides when a frame happens and may
  // read `echo.seen` without a race.
  Fixture f({}, /*pumping=*/false);
  std::atomic<int> wakes{0};
  Client a = f.authed();
  Client b = f.authed();
  // Before the first frame nothing runs.
  a.send(R"({"id":1,"jsonrpc":"2.0","method":"slow"})");
  // The request is with the server, but nothing answers it without a pump. The short wait ends
  // without a line and the client stays usable for the later answer.
  EXPECT_FALSE(a.line(100ms));
  // Set only after the slow request had its time to arrive, so the count of 1 below belongs to the
  // quick one. The counter is atomic because the waker need not run on the test's thread.
  f.server->set_waker([&] { ++wakes; });
  b.send(R"({"id":2,"jsonrpc":"2.0","method":"quick"})");
  for (int i = 0; i < 20000 && wakes == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wakes, 1);
  // The slow one pends for three frames and holds the quick one back.
  f.echo.slow_polls = 3;
  // pump returns true while an operation is still pending. The first call takes the request and
  // polls it in the same frame, so three calls use up the three empty polls.
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(f.server->pump(f.echo)) << frame;
  EXPECT_EQ(f.echo.seen, std::vector<std::string>{"slow"});
  EXPECT_FALSE(b.line(50ms));
  // The fourth poll ends the slow request, and the quick one is handled in the same call. Nothing
  // is pending after that, hence false.
  EXPECT_FALSE(f.server->pump(f.echo));
  EXPECT_EQ(a.answer().value()["result"], "slow done");
  EXPECT_EQ(b.answer().value()["result"]["method"], "quick");
  EXPECT_EQ(f.echo.seen, (std::vector<std::string>{"slow", "quick"}));

  // Dropping the server with a request pending closes that connection
  // without an answer and removes the token file.
  f.echo.slow_polls = 1000;
  a.send(R"({"id":3,"jsonrpc":"2.0","method":"slow"})");
  // Waits for the second wake, the sign that the new request is queued. A pump before that would
  // find nothing to leave pending.
  for (int i = 0; i < 20000 && wakes < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(f.server->pump(f.echo));
  // Copied now, as the server cannot be asked for the path once it is gone.
  const fs::path file = f.server->token_file();
  f.server.reset();
  EXPECT_TRUE(a.closed_by_app());
  EXPECT_TRUE(b.closed_by_app());
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace qv_control
