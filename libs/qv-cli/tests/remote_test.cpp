/*
 * Runs the remote host client against a fake bridge on a loopback port and checks the connection,
 * the handshake, the JSON each operation sends and the rules for reading answers. A Fixture makes
 * a token file and an Env that points the client at it; the bridge is given the same token, so
 * both sides can prove themselves. The handshake uses request ids 1 and 2, so scripted answers to
 * operations count from 3. Waits sits between the client and poll, so timeouts are tested without
 * waiting for them. The last tests put the MCP server loop on top, fed and read through stream
 * buffers.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "qv_cli/remote.hpp"
#include "qv_control/protocol.hpp"
#include "qv_mcp/server.hpp"
#include "qv_mcp/tools.hpp"
#include "support/fake_bridge.hpp"

namespace qv_cli::remote {
namespace {

namespace fs = std::filesystem;
using qv_cli::test::Fault;
using qv_cli::test::FakeBridge;
using qv_cli::test::result_line;
using qv_control::Token;
using qv_control::Timeout;

// Read waits with a limit time out at once; everything else goes to poll.
// Remembers every limit asked for.
struct Waits : qv_control::Waiter {
  // Both flags are read without the mutex, so a test sets them before it connects.
  bool reads_time_out = false;
  bool connect_times_out = false;
  // Guards asked; a test that reads the list takes it too.
  std::mutex mu;
  std::vector<std::pair<short, Timeout>> asked;
  std::expected<bool, std::error_code> wait(int fd, short events, Timeout timeout) override {
    {
      // The lock ends before the wait, so a poll that blocks does not hold it. The limit is noted
      // first, so waits that are made to time out are in the list as well.
      std::lock_guard lock(mu);
      asked.emplace_back(events, timeout);
    }
    // False means the limit ran out. A wait without a limit goes to the system waiter whatever the
    // flags say, and so does one for more than a single event, since the events are compared
    // whole.
    if (timeout && ((events == POLLIN && reads_time_out) || (events == POLLOUT && connect_times_out))) return false;
    return qv_control::system_waiter()->wait(fd, events, timeout);
  }
};

// Gives a test its own token and token file in a new folder, which goes away with the fixture.
struct Fixture {
  fs::path dir;
  Token token = *qv_control::random_nonce();
  fs::path token_file;
  // Shared with each Env made here, so a test can set the flags and read the limits while the host
  // is in use.
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();

  Fixture() {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer of its own that
    // it may change.
    std::string tmpl = (fs::temp_directory_path() / "qv-remote-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    token_file = dir / "control.token";
    test::write_token_file(token_file, token);
  }
  ~Fixture() {
    // The overload with an error code does not throw for file system errors, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Env env(std::map<std::string, std::string> vars = {}) const {
    // emplace leaves an existing key alone, so a token file named by the test wins over the
    // fixture's.
    vars.emplace("QV_CONTROL_TOKEN_FILE", token_file.string());
    Env e;
    // The lookup owns a copy of the map and so outlives this call. A name outside the map is
    // unset, whatever the real environment of the test run holds.
    e.getenv = [vars](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.waiter = waits;
    return e;
  }
};

// Answers every request with {"echo": request}.
std::optional<std::string> echo(const Value& r) { return result_line(r["id"], Value{{"echo", r}}); }

TEST(RemoteAddress, DigitsMeanLoopback) {
  EXPECT_EQ(address("7300"), "127.0.0.1:7300");
  EXPECT_EQ(address(""), "127.0.0.1:");
  EXPECT_EQ(address("localhost:7300"), "localhost:7300");
  EXPECT_EQ(address("[::1]:7300"), "[::1]:7300");
}

// Pins the wire format: two handshake requests, then the operation, one line each, with the limit
// asked for at every wait.
TEST(RemoteConnect, HandshakeThenFirstOperationIsRequestThree) {
  Fixture f;
  FakeBridge bridge(f.token, echo);
  auto host = RemoteHost::connect(std::to_string(bridge.port()), f.env());
  ASSERT_TRUE(host) << host.error();
  EXPECT_TRUE(bridge.client_proved());
  EXPECT_EQ(host->next_id(), 3u);
  auto listed = host->list();
  ASSERT_TRUE(listed) << listed.error().message();
  // The echo holds the whole request, so this is the id that went over the wire, not the host's
  // own count.
  EXPECT_EQ((*listed)["echo"]["id"], 3);

  const auto lines = bridge.lines();
  ASSERT_EQ(lines.size(), 3u);
  const Value hello = *qv_json::parse(lines[0]);
  EXPECT_EQ(hello["id"], 1);
  EXPECT_EQ(hello["method"], "auth.hello");
  EXPECT_EQ(hello["params"]["protocol"], "quorvex-control/1");
  const std::string nonce = hello["params"]["nonce"];
  // 64 hexadecimal digits are 32 bytes.
  EXPECT_EQ(nonce.size(), 64u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*qv_json::parse(lines[1]))["id"], 2);
  // Compared as text: keys in alphabetical order, no spaces, and an empty object for an operation
  // without parameters.
  EXPECT_EQ(lines[2], R"({"id":3,"jsonrpc":"2.0","method":"list","params":{}})");

  // 5 s to connect, 10 s for each handshake answer, then the request limit.
  using std::chrono::milliseconds;
  // The whole list must match, so each answer may cost one wait only, and sending a request asks
  // for none.
  const std::vector<std::pair<short, Timeout>> want = {{POLLOUT, milliseconds(5000)},
                                                       {POLLIN, milliseconds(10000)},
                                                       {POLLIN, milliseconds(10000)},
                                                       {POLLIN, kRequestTimeout}};
  std::lock_guard lock(f.waits->mu);
  EXPECT_EQ(f.waits->asked, want);
}

// Each of these must fail with its own text, before any program has answered on the port.
TEST(RemoteConnect, FailuresBeforeTheHandshake) {
  Fixture f;
  // A port nothing listens on.
  uint16_t closed = 0;
  {
    // The bridge picks a port and gives it up at the end of the block, which leaves a number that
    // refuses connections.
    FakeBridge gone(f.token, echo);
    closed = gone.port();
  }
  fs::path other = f.dir / "other.token";
  test::write_token_file(other, f.token);
  // This replaces the mode, so the file holds the right token but the group can read it, and the
  // mode alone must get it refused.
  std::filesystem::permissions(other, fs::perms::owner_read | fs::perms::group_read);
  const std::string digits = qv_control::hex(f.token);
  test::write_token_file(f.dir / "short.token", f.token);
  {
    // Writing into the existing file keeps the mode write_token_file gave it, so only the missing
    // first digit can be the cause of the failure.
    std::ofstream(f.dir / "short.token", std::ios::trunc) << digits.substr(1);
  }
  Env no_folder = f.env();
  // With every name unset there is neither a token file nor a folder to look for one in.
  no_folder.getenv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

  struct Case {
    std::string target;
    Env env;
    std::string want;
  };
  const std::string missing = (f.dir / "missing.token").string();
  // The cases on port 7300 expect token errors, so the token is read before the connection is
  // tried. The two closed port cases have a good token and get as far as the connection.
  const std::vector<Case> cases = {
      {"", f.env(), "invalid port value"},
      {"99999", f.env(), "invalid port value"},
      {"10.20.30.40:7300", f.env(),
       "10.20.30.40:7300 is not a loopback address: the app's control bridge listens on this machine only"},
      {"7300", no_folder, "no folder for the control token; set QV_CONTROL_TOKEN_FILE"},
      {"7300", f.env({{"QV_CONTROL_TOKEN_FILE", missing}}),
       "cannot read the control token " + missing +
           ": No such file or directory (is Quorvex running with --control 7300? QV_CONTROL_TOKEN_FILE names "
           "another file)"},
      {"7300", f.env({{"QV_CONTROL_TOKEN_FILE", other.string()}}),
       "cannot read the control token " + other.string() +
           ": other users may read or change the file (it must be mode 600) (is Quorvex running with --control "
           "7300? QV_CONTROL_TOKEN_FILE names another file)"},
      {"7300", f.env({{"QV_CONTROL_TOKEN_FILE", (f.dir / "short.token").string()}}),
       (f.dir / "short.token").string() + ": not a control token"},
      {std::to_string(closed), f.env(), "Connection refused"},
      {"localhost:" + std::to_string(closed), f.env(), "Connection refused"},
  };
  for (const Case& c : cases) {
    auto r = RemoteHost::connect(c.target, c.env);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.want) << c.target;
    // The full token must not show up in a message, whatever the failure.
    EXPECT_EQ(r.error().find(digits), std::string::npos);
  }

  // The token file of the port in the token folder.
  fs::create_directories(f.dir / "run" / "quorvex");
  // The name is built from the port, so each port has its own token file in the folder.
  test::write_token_file(f.dir / "run" / "quorvex" / ("control-" + std::to_string(closed) + ".token"), f.token);
  Env folder = f.env({{"XDG_RUNTIME_DIR", (f.dir / "run").string()}, {"QV_CONTROL_TOKEN_FILE", ""}});
  // A refused connection is the good outcome here: the token was found in the folder and accepted,
  // or the error would have been about the token.
  EXPECT_EQ(RemoteHost::connect(std::to_string(closed), folder).error(), "Connection refused");
}

TEST(RemoteConnect, ConnectTimeOut) {
  Fixture f;
  FakeBridge bridge(f.token, echo);
  // The wait for the connection reports a timeout at once, so the test does not spend the 5 s
  // limit although a bridge is listening.
  f.waits->connect_times_out = true;
  EXPECT_EQ(RemoteHost::connect(std::to_string(bridge.port()), f.env()).error(), "Connection timed out");
}

// Covers three outcomes: the other side cannot prove that it knows the token, it does not answer,
// or it proves itself and then turns the client away.
TEST(RemoteConnect, HandshakeFaults) {
  struct Case {
    Fault fault;
    bool reads_time_out;
    // Whether the client gets as far as sending its own proof, which it does only after the other
    // side's proof was right.
    bool proof_sent;
  };
  for (const Case& c : {Case{Fault::WrongToken, false, false}, Case{Fault::BadProof, false, false},
                        Case{Fault::NoNonce, false, false}, Case{Fault::ErrorHello, false, false},
                        Case{Fault::Silent, true, false}, Case{Fault::RefuseProof, false, true}}) {
    Fixture f;
    // For the silent bridge the 10 s read limit is reported as over at once.
    f.waits->reads_time_out = c.reads_time_out;
    FakeBridge bridge(f.token, echo, c.fault);
    const std::string port = std::to_string(bridge.port());
    auto r = RemoteHost::connect(port, f.env());
    ASSERT_FALSE(r) << int(c.fault);
    // Here the bridge has proved itself and closes after the client's proof, so the message blames
    // the token file and not the program on the port.
    if (c.proof_sent) {
      EXPECT_EQ(r.error(),
                "bridge handshake: the app refused this token (bridge connection closed by the app): the token file "
                "is of another run");
    } else if (c.reads_time_out) {
      EXPECT_EQ(r.error(), "bridge handshake: the program on port " + port +
                               " did not answer within 10 s (a timeout): it is not the Quorvex app, or the app is not "
                               "responding");
    } else {
      EXPECT_EQ(r.error(), "bridge handshake: the program on port " + port +
                               " does not know the control token: it is not the Quorvex app of this token file")
          << int(c.fault);
    }
    // Waits for the bridge to finish before its record is read; otherwise the last request might
    // not be in it yet.
    bridge.join();
    // The client's proof goes only to a program that proved itself.
    EXPECT_EQ(bridge.requests().size(), c.proof_sent ? 2u : 1u) << int(c.fault);
    // True for RefuseProof as well: the proof was right, and the bridge refused it all the same.
    EXPECT_EQ(bridge.client_proved(), c.proof_sent);
  }
}

// A program on the port that is not the app: it answers anything.
TEST(RemoteConnect, AnotherProgramOnThePort) {
  Fixture f;
  qv_control::Socket l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(l.fd(), reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(l.fd(), 1), 0);
  ::getsockname(l.fd(), reinterpret_cast<sockaddr*>(&a), &len);
  // Takes one connection and answers without reading the request. The first line is already no
  // JSON answer, and a long line follows it.
  std::thread t([&] {
    qv_control::Socket c(::accept(l.fd(), nullptr, nullptr));
    (void)qv_control::write_all(c.fd(), "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(5000, 'x') + "\n");
  });
  auto r = RemoteHost::connect(std::to_string(ntohs(a.sin_port)), f.env());
  // Joined before the first check, since ASSERT returns from the test and destroying a thread that
  // is still joinable ends the program.
  t.join();
  ASSERT_FALSE(r);
  // Only the start is compared; the port number and the reason follow it.
  EXPECT_TRUE(r.error().starts_with("bridge handshake: the program on port ")) << r.error();
}

// Each host operation: its method, its parameters and how the answer
// comes back.
TEST(RemoteHostOps, MethodsAndParameters) {
  Fixture f;
  // The answer gives back the method and the parameters, so a call's result shows what was sent.
  FakeBridge bridge(f.token, [](const Value& r) -> std::optional<std::string> {
    return result_line(r["id"], Value{{"method", r["method"]}, {"params", r["params"]}});
  });
  auto host = RemoteHost::connect(std::to_string(bridge.port()), f.env());
  ASSERT_TRUE(host) << host.error();
  // A failed call turns into its message, so the comparison fails and prints the reason.
  auto sent = [](const qv_mcp::HostResult<Value>& r) { return r ? (*r)["params"] : Value(r.error().message()); };
  EXPECT_EQ(sent(host->list()), Value::object());
  EXPECT_EQ(sent(host->describe("case.import")), (Value{{"id", "case.import"}}));
  EXPECT_EQ(sent(host->execute("view.set", Value{{"view", "iso"}})),
            (Value{{"id", "view.set"}, {"params", Value{{"view", "iso"}}}}));
  // Null parameters must be sent as a null "params" and not left out, so the key is checked before
  // its value; reading the value alone could not tell the two apart.
  const Value null_params = sent(host->execute("edit.undo", Value()));
  ASSERT_TRUE(null_params.contains("params"));
  EXPECT_TRUE(null_params["params"].is_null());
  // An empty batch is still an array, and not null.
  EXPECT_EQ(sent(host->batch({})), (Value{{"commands", Value::array()}}));
  EXPECT_EQ(sent(host->batch({{"a", Value()}, {"b", Value{{"x", 1}}}})),
            (Value{{"commands", Value::array({Value{{"id", "a"}, {"params", nullptr}},
                                              Value{{"id", "b"}, {"params", Value{{"x", 1}}}}})}}));
  // A path that is not given is sent as null, so the key is there in both forms.
  EXPECT_EQ(sent(host->inspect(std::nullopt)), (Value{{"path", nullptr}}));
  EXPECT_EQ(sent(host->inspect("case.scans")), (Value{{"path", "case.scans"}}));
  EXPECT_EQ(sent(host->open("/x/a.qvprj")), (Value{{"path", "/x/a.qvprj"}}));
  EXPECT_EQ(sent(host->save(std::nullopt)), (Value{{"path", nullptr}}));
  EXPECT_EQ(sent(host->save("/x/b")), (Value{{"path", "/x/b"}}));
  EXPECT_EQ(sent(host->undo()), Value::object());
  EXPECT_EQ(sent(host->redo()), Value::object());
  // render turns the answer into an image, so its parameters cannot come back through sent; they
  // are read from the bridge's record below. This answer has no "png", which counts as success
  // without an image.
  EXPECT_TRUE(host->render(Value{{"width", 8}}));

  std::vector<std::string> methods;
  for (const Value& r : bridge.requests()) methods.push_back(r["method"]);
  // The record starts with the two handshake requests, so the operations begin at the third entry.
  const std::vector<std::string> want = {"auth.hello", "auth.proof", "list", "describe", "execute", "execute",
                                         "batch",      "batch",      "inspect", "inspect", "open", "save",
                                         "save",       "undo",       "redo",    "render"};
  EXPECT_EQ(methods, want);
  EXPECT_EQ(bridge.requests().back()["params"], (Value{{"width", 8}}));
}

TEST(RemoteHostOps, RenderAnswers) {
  const qv_mcp::Png png = {0x89, 'P', 'N', 'G', 0, 255};
  struct Case {
    Value answer;
    std::optional<qv_mcp::Png> image;
    std::string error;
  };
  // No "png", or one that is not a string, means no image and is no error; a string that does not
  // decode is an error. In "iVBO*w==" the star is the fifth character, so offset 4. In "iVF=" the
  // F stands for 000101, whose last two bits fall outside the two decoded bytes and must be zero,
  // hence offset 2.
  const std::vector<Case> cases = {
      {Value{{"png", qv_mcp::base64_encode(png)}, {"width", 1}, {"height", 1}}, png, ""},
      {Value{{"png", ""}}, qv_mcp::Png{}, ""},
      {Value::object(), std::nullopt, ""},
      {Value{{"png", 42}}, std::nullopt, ""},
      {Value(), std::nullopt, ""},
      {Value{{"png", "iVBO*w=="}}, std::nullopt, "bridge: invalid PNG data: invalid character at offset 4"},
      {Value{{"png", "iVB"}}, std::nullopt, "bridge: invalid PNG data: the length is not a multiple of 4"},
      {Value{{"png", "iVF="}}, std::nullopt, "bridge: invalid PNG data: trailing bits at offset 2"},
  };
  for (const Case& c : cases) {
    auto r = render_answer(c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.answer.dump();
      // Both sides are optional, so no image and an image of zero bytes are different results.
      EXPECT_EQ(*r, c.image) << c.answer.dump();
    } else {
      ASSERT_FALSE(r) << c.answer.dump();
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// The id must be the integer of the request: "3", 3.0, -3 and null are all answers to another
// request. An error wins over a result next to it, and one without a message is shown as its JSON.
// A missing result reads as null.
TEST(RemoteCall, AnswerRules) {
  struct Case {
    std::string line;
    std::string want;  // the result as JSON, or "!" and the failure text
  };
  const std::vector<Case> cases = {
      {R"({"id":3,"jsonrpc":"2.0","result":{"a":1}})", R"({"a":1})"},
      {R"({"id":3,"jsonrpc":"2.0"})", "null"},
      {R"({"id":3,"error":{"code":-32601,"message":"method not found: x"}})", "!method not found: x"},
      {R"({"id":3,"error":{"code":-32000}})", R"(!{"code":-32000})"},
      {R"({"id":3,"error":"boom","result":1})", R"(!"boom")"},
      {R"({"id":4,"result":1})", R"(!bridge: answer to another request: {"id":4,"result":1})"},
      {R"({"id":null,"result":1})", R"(!bridge: answer to another request: {"id":null,"result":1})"},
      {R"({"id":"3","result":1})", R"(!bridge: answer to another request: {"id":"3","result":1})"},
      {R"({"id":3.0,"result":1})", R"(!bridge: answer to another request: {"id":3.0,"result":1})"},
      {R"({"id":-3,"result":1})", R"(!bridge: answer to another request: {"id":-3,"result":1})"},
      {R"([3])", R"(!bridge: answer to another request: [3])"},
  };
  for (const Case& c : cases) {
    auto r = read_answer(c.line, 3);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.line;
      // Drops the "!" that marks a failure in the table.
      EXPECT_EQ(r.error().message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(r) << c.line << " " << r.error().message();
      EXPECT_EQ(r->dump(), c.want);
    }
  }
  auto bad = read_answer("{not json", 3);
  ASSERT_FALSE(bad);
  // What follows is the JSON reader's own text, so only the start is compared.
  EXPECT_TRUE(bad.error().message().starts_with("bridge: invalid answer: ")) << bad.error().message();
}

// Answers scripted line by line; the connection stays or breaks as it should.
TEST(RemoteCall, MismatchesOversizeAndClosing) {
  // Tells failures that cost one call from those that end the connection. A wrong id or bad UTF-8
  // leaves it usable, because the line was read to its end; an answer over the cap closes it.
  Fixture f;
  std::vector<std::string> script = {
      R"({"id":99,"result":"stale"})",        // 3: another id
      R"({"id":4,"result":"mine"})",          // 4: its own answer, the stale one not kept
      "\xff\xfe",                             // 5: not UTF-8
      R"({"id":6,"result":")" + std::string(200, 'x') + "\"}",  // 6: longer than the cap
  };
  // Moves on by one for each operation, so the order of the script must match the order of the
  // calls below.
  size_t next = 0;
  FakeBridge bridge(f.token, [&](const Value&) -> std::optional<std::string> {
    if (next < script.size()) return script[next++];
    return std::nullopt;
  });
  Env env = f.env();
  // The last scripted answer is 220 bytes long, well over this cap, while the others and the
  // handshake fit in it.
  env.max_answer = 128;
  auto host = RemoteHost::connect(std::to_string(bridge.port()), env);
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->undo().error().message(), R"(bridge: answer to another request: {"id":99,"result":"stale"})");
  // Succeeds on the same connection, right after the mismatch.
  EXPECT_EQ(host->undo().value(), "mine");
  EXPECT_EQ(host->undo().error().message(), "bridge connection: stream did not contain valid UTF-8");
  EXPECT_EQ(host->undo().error().message(), "bridge connection: an answer is longer than 128 bytes");
  // The client closed the connection itself after the long answer, and the text says so instead of
  // blaming the app.
  EXPECT_EQ(host->undo().error().message(), "bridge connection: closed after an earlier failure");

  Fixture g;
  // An answer of nullopt makes the fake bridge close the connection.
  FakeBridge closing(g.token, [](const Value&) -> std::optional<std::string> { return std::nullopt; });
  auto h2 = RemoteHost::connect(std::to_string(closing.port()), g.env());
  ASSERT_TRUE(h2) << h2.error();
  EXPECT_EQ(h2->list().error().message(), "bridge connection closed by the app");
}

// A bridge that stalls after the handshake: a request times out, and the
// end of the client's input ends the wait sooner, so that the MCP loop
// answers with an error and ends instead of hanging.
TEST(RemoteCall, StallingBridgeTimesOutAndTheInputEndStopsTheWait) {
  // Makes a bridge answer that blocks until the promise is set. The future is shared because the
  // lambda holds a copy of it and waits through a const call.
  auto stalled = [](std::shared_future<void> released) {
    return [released](const Value&) -> std::optional<std::string> {
      released.wait();
      return std::nullopt;
    };
  };
  // Declared after its bridge: the stalled answer ends before the bridge goes.
  struct Release {
    std::promise<void>& p;
    // Runs on every way out, a failed ASSERT included, so the bridge is never left blocked in its
    // answer.
    ~Release() { p.set_value(); }
  };
  // A loose bound: the waits should end after about 200 ms or at once, and a slow machine gets
  // room.
  const auto limit = std::chrono::seconds(5);
  {
    Fixture f;
    std::promise<void> p;
    FakeBridge bridge(f.token, stalled(p.get_future().share()));
    Release release{p};
    Env env = f.env();
    env.request_timeout = std::chrono::milliseconds(200);
    auto host = RemoteHost::connect(std::to_string(bridge.port()), env);
    ASSERT_TRUE(host) << host.error();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(host->list().error().message(), "bridge connection: the app did not answer in time");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit);
    // The timeout closed the connection, so the next call fails with this text instead of waiting
    // for its own limit.
    EXPECT_EQ(host->list().error().message(), "bridge connection: closed after an earlier failure");
  }
  Fixture f;
  std::promise<void> p;
  FakeBridge bridge(f.token, stalled(p.get_future().share()));
  Release release{p};
  Env env = f.env();
  // Reports the end of the input from the start, and with no time allowed after it the first wait
  // for an answer is given up. The handshake still goes through.
  env.input_ended = [] { return true; };
  env.after_input_end = std::chrono::milliseconds(0);
  auto host = RemoteHost::connect(std::to_string(bridge.port()), env);
  ASSERT_TRUE(host) << host.error();
  // One call and then the end of the stream, as when an agent quits while its call is open.
  std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_commands"}})" "\n");
  std::ostringstream out;
  const auto t0 = std::chrono::steady_clock::now();
  // The server takes the host over, so host is not used after this. A failed tool call is no
  // stream error, so the loop itself still ends well.
  ASSERT_TRUE(qv_mcp::serve_stdio(std::move(*host), in, out));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, limit);
  // Parsing the whole output also shows that there is just one reply.
  const Value reply = *qv_json::parse(out.str());
  // The failure comes as a tool result marked as an error, not as a JSON-RPC error.
  EXPECT_EQ(reply["result"]["isError"], true) << out.str();
  EXPECT_EQ(reply["result"]["content"][0]["text"], "bridge connection: the input ended while waiting for the app");
}

// Input the test writes while the server reads it.
class Feed final : public std::streambuf {
 public:
  void write(const std::string& text) {
    std::lock_guard l(m_);
    data_ += text;
    cv_.notify_all();
  }
  // Text that is already written can still be read; the end shows only after it.
  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  // Called when the current chunk is used up. It blocks until there is new text or the feed is
  // closed.
  int_type underflow() override {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return data_.size() > taken_ || closed_; });
    // The wait is over and nothing is new, so the feed must be closed.
    if (data_.size() == taken_) return traits_type::eof();
    // The reader goes through this copy without the lock, while write() may move the text of data_
    // as it grows.
    chunk_ = data_.substr(taken_);
    taken_ = data_.size();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    // The conversion keeps a byte of 0xFF from looking like the end of the input.
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // data_ keeps all that was written and taken_ marks how much was handed out; the read pointers
  // point into chunk_, which changes only in underflow.
  std::string data_, chunk_;
  size_t taken_ = 0;
  bool closed_ = false;
};

// Output lines the test waits for.
class Lines final : public std::streambuf {
 public:
  // Takes one line off the front, without its newline, or gives nullopt when none is complete in
  // time. With "a\nb\n" waiting it returns "a" and leaves "b\n".
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, limit, [&] { return text_.find('\n') != std::string::npos; })) return std::nullopt;
    const size_t nl = text_.find('\n');
    std::string line = text_.substr(0, nl);
    text_.erase(0, nl + 1);
    return line;
  }

 protected:
  // No write area is set, so output arrives straight here or in overflow, and a waiting test sees
  // it without a flush.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard l(m_);
    text_.append(s, static_cast<size_t>(n));
    cv_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character; not_eof reports success, as returning it
    // unchanged would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
};

// An agent cancels a call that waits on the window: the call is answered as
// cancelled at once while the app runs the command on; its late answer is
// skipped, so the next call gets its own.
TEST(RemoteCall, ACancelledCallIsAnsweredAtOnce) {
  Fixture f;
  std::promise<void> p;
  std::shared_future<void> released = p.get_future().share();
  FakeBridge bridge(f.token, [released](const Value& r) -> std::optional<std::string> {
    // Only execute blocks. The list request of the second call is answered right away, after the
    // late answer.
    if (r["method"] == "execute") {
      released.wait();
      return result_line(r["id"], Value{{"late", true}});
    }
    return result_line(r["id"], Value::array({Value{{"id", "case.import"}}}));
  });
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void operator()() {
      // Called by hand and again by the destructor; a second set_value would throw, so the flag
      // lets only the first through.
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { (*this)(); }
  } release{p};
  auto host = RemoteHost::connect(std::to_string(bridge.port()), f.env());
  ASSERT_TRUE(host) << host.error();
  Feed feed;
  Lines lines;
  std::istream in(&feed);
  std::ostream out(&lines);
  // Declared after the host and the streams, so it goes first: it ends the input and waits for the
  // server before anything the server uses is destroyed.
  struct Closing {
    Feed& feed;
    std::future<std::expected<void, qv_mcp::IoError>> served;
    ~Closing() {
      feed.close();
      // get() below takes the result and leaves the future invalid, and waiting on it then is not
      // allowed.
      if (served.valid()) served.wait();
    }
  } closing{feed, std::async(std::launch::async, [&] { return qv_mcp::serve_stdio(std::move(*host), in, out); })};

  feed.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute","arguments":{"id":"slow.command"}}})" "\n");
  // The cancellation must arrive while the app is at work on the command, so the test first waits
  // until the bridge has received it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto asked = [&] {
    for (const auto& r : bridge.requests())
      if (r.is_object() && r["method"] == "execute") return true;
    return false;
  };
  while (!asked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(asked());
  const auto t0 = std::chrono::steady_clock::now();
  feed.write(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n");
  // The bridge is still blocked at this point, so an answer in time cannot have come from the app.
  const auto answer = lines.next(std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(answer);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(*answer, R"({"error":{"code":-32800,"message":"request cancelled"},"id":1,"jsonrpc":"2.0"})");

  // Now the bridge sends its late answer under the old id, ahead of the answer to the next call.
  release();
  feed.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_commands"}})" "\n");
  const auto listed = lines.next(std::chrono::seconds(10));
  ASSERT_TRUE(listed);
  const Value reply = *qv_json::parse(*listed);
  EXPECT_EQ(reply["id"], 2);
  // Unlike a wrong id in a plain exchange, the answer to a cancelled request must not turn the
  // next call into an error.
  EXPECT_FALSE(reply["result"].contains("isError")) << *listed;
  EXPECT_NE(listed->find("case.import"), std::string::npos) << *listed;
  // Ends the input, so that the loop returns and get() has a result to give.
  feed.close();
  auto served = closing.served.get();
  EXPECT_TRUE(served) << served.error().message();
}

}  // namespace
}  // namespace qv_cli::remote
