/*
 * Feeds lines of JSON-RPC text to serve_stdio through string streams and checks the replies, the
 * calls logged by the host and how the loop ends. Most tests go through `serve`, which runs one
 * server over the whole input with a new FakeHost. Those that need a broken output, a small line
 * cap or a host that waits call serve_stdio themselves. Many replies are compared as whole text,
 * so the order of members and the spacing count as well as the values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_host.hpp"
#include "qv_mcp/server.hpp"

namespace qv_mcp {
namespace {

using testing::Call;
using testing::FakeHost;

// Serves `input` and gives the output lines.
struct Served {
  std::vector<std::string> lines;
  bool ok = false;
  std::string error;
};

// Returns once the server has stopped, so `calls` is complete by then. `error` stays empty unless
// `ok` is false.
Served serve(std::vector<Call>& calls, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  auto r = serve_stdio(FakeHost{&calls}, in, out);
  Served s;
  s.ok = r.has_value();
  if (!r) s.error = r.error().message();
  std::istringstream text(out.str());
  for (std::string l; std::getline(text, l);) s.lines.push_back(l);
  // getline gives the same last line with or without its line feed, so the closing line feed needs
  // a check on the raw text.
  EXPECT_TRUE(out.str().empty() || out.str().back() == '\n');
  return s;
}

// The reply to valid JSON that is not an object, so a plain 42 gets it as well as an array. The id
// is null even when a request inside the array has one.
constexpr const char* kBatchError =
    R"j({"error":{"code":-32600,"message":"expected a JSON-RPC request object (batches are not supported)"},"id":null,"jsonrpc":"2.0"})j";

// Each row gets its own server and log. An id is echoed as it was sent, even one of a refused type
// such as true or [1]. A null id still counts as an id, so that ping is answered, while a
// well-formed message without one is a notification and gets no reply. A malformed message without
// an id, such as a method of 5, is answered with a null id. Objects that carry `result` or `error`
// instead of a method are taken as responses and dropped.
TEST(Server, ReplyTable) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: no reply
  };
  const Case cases[] = {
      {"", nullptr},
      {" \t ", nullptr},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})", R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-1,"method":"ping","params":[1]})", R"({"id":-1,"jsonrpc":"2.0","result":{}})"},
      {"[]", kBatchError},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kBatchError},
      {"42", kBatchError},
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", R"({"error":{"code":-32600,"message":"invalid JSON-RPC 2.0 request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"ping"})", R"({"error":{"code":-32600,"message":"invalid JSON-RPC 2.0 request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", R"({"error":{"code":-32600,"message":"invalid JSON-RPC 2.0 request"},"id":true,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", R"({"error":{"code":-32600,"message":"invalid JSON-RPC 2.0 request"},"id":[1],"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":5})", R"({"error":{"code":-32600,"message":"invalid JSON-RPC 2.0 request"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":5})", R"({"error":{"code":-32600,"message":"invalid JSON-RPC 2.0 request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", nullptr},
      {R"({"id":1,"error":{}})", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"undo"}})", nullptr},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"Ping"})", R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})", R"({"error":{"code":-32602,"message":"missing tool name"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":1}})", R"({"error":{"code":-32602,"message":"missing tool name"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"undo","arguments":[]}})", R"({"error":{"code":-32602,"message":"arguments must be an object"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"rm -rf"}})", R"({"error":{"code":-32602,"message":"unknown tool: rm -rf"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"undo","arguments":null}})",
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"arg\": null,\n  \"id\": \"\",\n  \"op\": \"undo\"\n}","type":"text"}],"structuredContent":{"arg":null,"id":"","op":"undo"}}})"},
  };
  for (const auto& c : cases) {
    std::vector<Call> calls;
    Served s = serve(calls, std::string(c.in) + "\n");
    EXPECT_TRUE(s.ok) << c.in;
    if (!c.out) {
      EXPECT_TRUE(s.lines.empty()) << c.in;
      // Silence is not enough here: a tool call sent as a notification must not run either, so the
      // undo may not show up in the host's log.
      if (std::string_view(c.in).find("tools/call") != std::string_view::npos) {
        EXPECT_TRUE(calls.empty());
      }
    } else {
      // Stops the test when the count is wrong, as the next line reads the first element.
      ASSERT_EQ(s.lines.size(), 1u) << c.in;
      EXPECT_EQ(s.lines[0], c.out) << c.in;
    }
  }
}

TEST(Server, ParseErrorsKeepServing) {
  std::vector<Call> calls;
  // The first four lines are broken in different ways: an object cut short, two values on one
  // line, a repeated member name and an incomplete literal. The two pings after them end in a
  // carriage return with line feed and in no line end at all, and both must still be read.
  Served s = serve(calls,
                   "{\"jsonrpc\":\"2.0\",\"id\":1\n"
                   "{} {}\n"
                   "{\"a\":1,\"a\":2}\n"
                   "nul\n"
                   "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\r\n"
                   "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}");
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.lines.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    Value v = Value::parse(s.lines[i]);
    EXPECT_EQ(v["error"]["code"], -32700) << s.lines[i];
    // Null even for the first line, where an id can be seen in the text: nothing is taken from a
    // line that does not parse.
    EXPECT_TRUE(v["id"].is_null());
    EXPECT_TRUE(v["error"]["message"].get<std::string>().starts_with("parse error: ")) << s.lines[i];
  }
  EXPECT_EQ(s.lines[4], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(s.lines[5], R"({"id":3,"jsonrpc":"2.0","result":{}})");
}

// A tool that throws fails its own request with an internal error; the
// server keeps its host and answers the next request.
TEST(Server, AThrowingToolFailsOnlyItsRequest) {
  std::vector<Call> calls;
  Served s = serve(calls,
                   R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute","arguments":{"id":"throws.bad-alloc"}}})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute","arguments":{"id":"x.y"}}})");
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_EQ(s.lines.size(), 2u);
  // The host throws std::bad_alloc for this id. The reply is a JSON-RPC error that names the tool,
  // not a tool result with `isError`.
  EXPECT_EQ(s.lines[0],
            R"({"error":{"code":-32603,"message":"out of memory in tool execute"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_FALSE(Value::parse(s.lines[1])["result"].contains("isError")) << s.lines[1];
  // The host logs a call before it throws, so the failed request counts along with the good one.
  EXPECT_EQ(calls.size(), 2u);
}

TEST(Server, DeepNestingIsAParseError) {
  std::vector<Call> calls;
  // The brackets match, so the line is well-formed JSON and only its depth of 100000 can be
  // refused. The parser has to stop at a limit of its own, since recursion that deep could exhaust
  // the stack and end the process.
  std::string deep = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
  Served s = serve(calls, deep);
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(Value::parse(s.lines[0])["error"]["code"], -32700);
  EXPECT_EQ(s.lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST(Server, HugeNumbers) {
  std::vector<Call> calls;
  // Numbers that fit neither a 64-bit integer nor, for 1e400 and 1e999999, a double, whose largest
  // value is about 1.8e308. They stand both as request ids and inside tool arguments.
  Served s = serve(calls,
                   R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"execute","arguments":{"id":"x","params":{"n":1e999999}}}})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":10,"method":"ping"})"
                   "\n");
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.lines.size(), 4u);
  // How such a number is echoed is left open; the reply only has to be valid JSON, which rules out
  // a bare `inf`, for example.
  for (const auto& l : s.lines) EXPECT_TRUE(qv_json::parse(l).has_value()) << l;
  EXPECT_EQ(s.lines[3], R"({"id":10,"jsonrpc":"2.0","result":{}})");
}

TEST(Server, InitializeAndList) {
  std::vector<Call> calls;
  Served s = serve(calls,
                   R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})"
                   "\n");
  ASSERT_EQ(s.lines.size(), 2u);
  Value init = Value::parse(s.lines[0])["result"];
  // The client asked for 2024-11-05; the server names the version it speaks instead of echoing the
  // request.
  EXPECT_EQ(init["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["capabilities"], Value::parse(R"({"tools":{"listChanged":false}})"));
  EXPECT_EQ(init["serverInfo"], Value::parse(R"({"name":"quorvex","title":"Quorvex","version":"0.3.0-alpha.10"})"));
  EXPECT_TRUE(init["instructions"].get<std::string>().starts_with("Quorvex is a digital dentistry application"));
  Value list = Value::parse(s.lines[1])["result"];
  // `tools` is the sole member, so there is no cursor for a next page: the whole list comes at
  // once and the cursor in the request changes nothing.
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list["tools"], tool_definitions());
}

TEST(Server, InvalidUtf8EndsTheLoopWithAnError) {
  std::vector<Call> calls;
  // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it, which 0x28 is not.
  // Unlike a parse error this ends the loop, so the first ping is answered and the one behind the
  // bad line is not.
  Served s = serve(calls, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\"\xC3\x28\"\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, "stream did not contain valid UTF-8");
  EXPECT_EQ(s.lines.size(), 1u);
}

TEST(Server, WriteFailureEndsTheLoop) {
  std::vector<Call> calls;
  std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  std::ostringstream out;
  // With badbit set the stream drops whatever is written to it without throwing, so the server has
  // to look at the stream state to notice.
  out.setstate(std::ios::badbit);
  auto r = serve_stdio(FakeHost{&calls}, in, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot write the output");
}

TEST(Server, OverlongLineAnsweredAndSkipped) {
  std::vector<Call> calls;
  // This text has 40 bytes, so 24 spaces bring it to the cap of 64. The line feed is not counted.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The cap is exact: a line of exactly the cap is read, one byte more is not.
  const std::string at_cap = ping + std::string(64 - ping.size(), ' ');
  // The 1000-byte line must give one error, not one for each 64 bytes of it. The last ping shows
  // that skipping stops at the next line feed and normal reading resumes there.
  std::istringstream in(at_cap + "\n" + std::string(65, 'x') + "\n" + std::string(1000, '{') + "\n" + ping);
  std::ostringstream out;
  ASSERT_TRUE(serve_stdio(FakeHost{&calls}, in, out, 64).has_value());
  const std::string too_long =
      R"({"error":{"code":-32600,"message":"input line longer than 64 bytes"},"id":null,"jsonrpc":"2.0"})";
  EXPECT_EQ(out.str(), R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n" + too_long + "\n" + too_long + "\n" +
                           R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
}

// The fake host with waits that the server can interrupt: executing "slow"
// waits (at most 5 s) for the client's cancellation.
struct SlowHost : FakeHost {
  using FakeHost::FakeHost;
  // Shared with whoever signals the cancellation; the host only reads the flag.
  std::shared_ptr<const Interrupts> interrupts;
  // Has to be called before "slow" is executed, because the wait uses the pointer without a null
  // check.
  void attach(std::shared_ptr<const Interrupts> i) { interrupts = std::move(i); }
  HostResult<Value> execute(std::string_view id, Value params) {
    if (id == "slow") {
      // The limit keeps the test from hanging if the flag is never set; the test's one-second
      // check then fails instead.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!interrupts->cancelled.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A cancelled wait still ends in a normal, logged answer, so the "request cancelled" reply has
    // to come from the server.
    return FakeHost::execute(id, std::move(params));
  }
};
static_assert(InterruptibleHost<SlowHost>);

// A cancellation read while its request runs ends the host's wait; one of a
// request still waiting keeps the host from running it; both are answered
// as cancelled, and other requests as usual.
TEST(Server, CancelledRequestsAnsweredAsCancelled) {
  std::vector<Call> calls;
  const auto call = [](int id, const char* command) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"execute","arguments":{"id":")" + command + "\"}}}\n";
  };
  const auto cancel = [](int id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
           R"(,"reason":"user"}})" "\n";
  };
  // The cancellations stand behind all three calls, so the server must go on reading while "slow"
  // holds the host. Request 2 is cancelled before request 1, which means it is still queued when
  // its cancellation arrives. Id 9 belongs to no request and must cause neither a reply nor a
  // failure.
  std::istringstream in(call(1, "slow") + call(2, "queued") + call(3, "other") + cancel(2) + cancel(1) + cancel(9));
  std::ostringstream out;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(serve_stdio(SlowHost{&calls}, in, out).has_value());
  // Far below the host's limit of 5 s, so the wait was ended by the cancellation and did not run
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  std::istringstream text(out.str());
  std::vector<std::string> lines;
  for (std::string l; std::getline(text, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << out.str();
  // Replies come in the order of the requests, although 2 was cancelled before 1.
  EXPECT_EQ(lines[0], R"({"error":{"code":-32800,"message":"request cancelled"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines[1], R"({"error":{"code":-32800,"message":"request cancelled"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_TRUE(Value::parse(lines[2])["result"].is_object()) << lines[2];
  for (const auto& c : calls) EXPECT_NE(c.id, "queued");
  ASSERT_FALSE(calls.empty());
  // The last call in the log shows that the host still works after an interrupted request.
  EXPECT_EQ(calls.back().id, "other");
}

TEST(Server, ErrorResponseText) {
  // A null id is written out as `"id":null` rather than left out, and the text has no line feed of
  // its own.
  EXPECT_EQ(error_response(nullptr, {-32700, "parse error: x"}),
            R"({"error":{"code":-32700,"message":"parse error: x"},"id":null,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace qv_mcp
