// One stage for the agent and the clinician: quorvex --control 0 in a window
// under an Xvfb of its own, an agent speaking MCP to quorvex-cli mcp
// --connect over its standard streams, and the user's keys on the same
// timeline.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "qv_json/json.hpp"
#include "qv_project/write.hpp"
#include "qva_testkit/print_case.hpp"

// Last: it brings Xlib's macros.
#include "journey_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_json::Value;

// quorvex-cli mcp --connect PORT with its two streams piped: one JSON-RPC
// message a line.
class Agent {
 public:
  // Starts the program with its input and output on two pipes and leaves its error stream shared
  // with the test. If a pipe or the start fails, pid_ stays or becomes -1 and started() says so.
  Agent(const std::string& port, const std::vector<std::string>& env) {
    int in[2], out[2];
    // Close-on-exec keeps the original ends out of the child, which is left with the duplicates on
    // 0 and 1. If it inherited the writing end of its own input, closing to_ here would never give
    // it an end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args = {QV_CLI_BINARY, "mcp", "--connect", port};
    // These arrays hold pointers into the strings of args and e, so both vectors must stay alive
    // and unchanged until posix_spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& x : e) envp.push_back(x.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, QV_CLI_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closing the pipes first gives the child the end of its input, its cue to finish, before the
  // wait begins.
  ~Agent() {
    ::close(to_);
    ::close(from_);
    if (pid_ > 0) {
      int st = 0;
      // Up to 100 looks 20 ms apart, so about 2 seconds. A look that collects the child ends the
      // loop.
      for (int i = 0; i < 100 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      // Once the child has been collected this call returns -1 and not 0, so the kill is aimed
      // only at a child that is still running.
      if (::waitpid(pid_, &st, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
      }
    }
  }
  // A copy would close the same descriptors and wait for the same process a second time.
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool started() const { return pid_ > 0; }

  // The reply to one request (null on a timeout or a closed stream).
  Value call(const std::string& method, Value params, std::chrono::milliseconds limit = 60s) {
    // Ids start at 1 and are not reused, so a late reply to a call that timed out cannot pass for
    // the answer to a later one.
    const int64_t id = ++next_;
    std::string line = Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    // One deadline for the whole call: unrelated messages arriving meanwhile do not extend it.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Complete lines already in the buffer are used up before waiting, since one read may bring
      // several. An unfinished line stays there for the next read, or for the next call.
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        const std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Parses without exceptions; a line that is not JSON comes out as a non-object and is
        // skipped.
        auto v = Value::parse(got, nullptr, false);
        // A message without an id, such as a notification, reads as -1 and matches no request.
        // Whatever is not the awaited reply is dropped.
        if (v.is_object() && v.value("id", int64_t{-1}) == id) return v;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      // A timeout or an interrupted wait goes back to the top, where the deadline decides whether
      // to give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Carries no id, so no reply is due and none is awaited.
  void notify(const std::string& method) {
    const std::string line = Value{{"jsonrpc", "2.0"}, {"method", method}}.dump() + "\n";
    (void)!::write(to_, line.data(), line.size());
  }
  // A tool's result; the text of a failure in `error`.
  Value tool(const std::string& name, Value arguments, std::string& error) {
    Value r = call("tools/call", Value{{"name", name}, {"arguments", std::move(arguments)}});
    error.clear();
    // Covers a null from call() as well as a protocol error, which has `error` in place of
    // `result`.
    if (!r.is_object() || !r.contains("result")) {
      error = "no result: " + r.dump();
      return nullptr;
    }
    Value& res = r["result"];
    // A tool that fails still answers with a result, flagged by isError. That result is returned
    // too, so callers must look at `error` and not at the value.
    if (res.value("isError", false)) error = res["content"][0].value("text", std::string("error"));
    return res;
  }
  // Runs one command through the `execute` tool. The structured result is preferred; without it
  // the first text item is parsed as JSON. On failure it gives null with `error` set.
  Value execute(const std::string& id, Value params, std::string& error) {
    Value r = tool("execute", Value{{"id", id}, {"params", std::move(params)}}, error);
    if (!error.empty()) return nullptr;
    if (r.contains("structuredContent")) return r["structuredContent"];
    return Value::parse(r["content"][0].value("text", std::string("null")), nullptr, false);
  }
  // Returns the image data as the encoded text it arrived in, which is enough to compare two
  // renders for equality.
  std::string render(Value arguments, std::string& error) {
    Value r = tool("render", std::move(arguments), error);
    if (!error.empty()) return {};
    return r["content"][0].value("data", std::string());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int64_t next_ = 0;
  // Bytes read but not yet used up; they carry over from one call to the next.
  std::string buffer_;
};

// The port from the program's first lines on standard output.
std::string control_port(int fd, std::chrono::milliseconds limit) {
  std::string got;
  std::smatch m;
  // The newline is part of the pattern, so a port that arrives in pieces is not cut short: "73"
  // followed later by "00" and a newline gives 7300, not 73.
  const std::regex re("control: listening on 127\\.0\\.0\\.1:([0-9]+)\n");
  const auto until = std::chrono::steady_clock::now() + limit;
  // The match points into `got`, which is appended to only after a search has failed, so the
  // pieces in `m` still hold at the return.
  while (!std::regex_search(got, m, re)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    got.append(buf, static_cast<size_t>(n));
  }
  return m[1];
}

TEST(Bridge, AgentAndWindowShowOneStage) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("bridge-stage");
  box.quiet_settings();
  auto j = quorvex_journey::journey_in(box);
  // A staged lower arch: seven aligners after the initial position.
  const fs::path project = box.home() / "Documents/ST-0001.qvprj";
  // The closing 7 is the number of the last stage, which the view reports below as last_stage.
  const auto state = qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower}, 6'000, 3, 7});
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", state)));

  quorvex_test::WindowOptions o;
  o.width = quorvex_journey::kWindowW + 100;
  o.height = quorvex_journey::kWindowH + 80;
  // Port 0 lets the system pick a free port, so the real number has to be read from the program's
  // output.
  o.args = {"--control", "0"};
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  // The port line is read first; the first frame is awaited separately below.
  o.wait_first_frame = false;
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  const std::string port = control_port((*w)->child().out, 30s);
  ASSERT_FALSE(port.empty()) << (*w)->end(1s).err;
  ASSERT_TRUE((*w)->wait_log("DEBUG qv_app::app: first frame after", 30s));
  ASSERT_TRUE((*w)->find_window());

  // The agent runs in the window's environment, so that settings read from there are the same for
  // both programs.
  Agent agent(port, (*w)->env());
  ASSERT_TRUE(agent.started());
  // MCP wants this exchange first: initialize, its reply, then the initialized notification, and
  // only then tool calls.
  ASSERT_TRUE(agent.call("initialize", Value{{"protocolVersion", "2025-06-18"},
                                             {"capabilities", Value::object()},
                                             {"clientInfo", {{"name", "stage-test"}, {"version", "1"}}}})
                  .contains("result"));
  agent.notify("notifications/initialized");
  std::string error;
  // The returned value is not needed; an empty `error` is the sign of success.
  agent.execute("project.open", Value{{"path", project.string()}}, error);
  ASSERT_EQ(error, "");

  // The window draws what the timeline shows: the stage the agent set is
  // the one the user reaches with the keys.
  const auto shown = [&](std::string_view label) {
    // Polls for a label with this text for up to 20 seconds, since the window follows a command or
    // a key with some delay. Stages are shown with two digits, so stage 5 is "05".
    return j.await([&] { return j.find("Label", label).has_value(); }, 20s);
  };
  const fs::path shot = box.root / "shot.png";
  auto view = agent.execute("app.window.view", Value{{"stage", 5}, {"model", "teeth"}}, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(view.value("stage", 0u), 5u) << view.dump();
  EXPECT_EQ(view.value("last_stage", 0u), 7u) << view.dump();
  ASSERT_TRUE(shown("05")) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.park());
  // The wait above goes by the label, not by the pixels; the pause gives the picture time to
  // settle before it is taken.
  std::this_thread::sleep_for(500ms);
  auto by_agent = (*w)->screenshot(shot);
  ASSERT_TRUE(by_agent.has_value()) << by_agent.error();
  ASSERT_TRUE((*w)->key("Home"));
  ASSERT_TRUE(shown("00"));
  std::this_thread::sleep_for(500ms);
  auto at_zero = (*w)->screenshot(shot);
  ASSERT_TRUE(at_zero.has_value());
  // The counter-check for the match below: with the same tolerance, two different stages must be
  // told apart, or a later match would prove nothing.
  EXPECT_FALSE(qv_ui::harness::compare(*at_zero, *by_agent, {4, 0.002}).within({4, 0.002}))
      << "stage 0 and stage 5 look the same";
  // Five steps forward from stage 0 lead to stage 5, the one the agent had set, this time reached
  // by keys alone.
  ASSERT_TRUE((*w)->key("period period period period period"));
  ASSERT_TRUE(shown("05"));
  std::this_thread::sleep_for(500ms);
  auto by_keys = (*w)->screenshot(shot);
  ASSERT_TRUE(by_keys.has_value());
  EXPECT_TRUE(qv_ui::harness::compare(*by_keys, *by_agent, {4, 0.002}).within({4, 0.002}))
      << "the window does not show the stage the agent set";

  // The user's End is the bridge's stage, and a render without a stage draws it.
  ASSERT_TRUE((*w)->key("End"));
  ASSERT_TRUE(shown("07"));
  // Called with no members, the command changes nothing here and reports the stage the user's key
  // has just chosen.
  view = agent.execute("app.window.view", Value::object(), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(view.value("stage", 0u), 7u) << view.dump();
  // Rendered without a stage while the window stands at 7, then once each with 7 and 0 named for
  // comparison.
  const std::string shown_render = agent.render(Value{{"width", 320}, {"height", 240}}, error);
  ASSERT_EQ(error, "");
  const std::string last = agent.render(Value{{"width", 320}, {"height", 240}, {"stage", 7}}, error);
  ASSERT_EQ(error, "");
  const std::string first = agent.render(Value{{"width", 320}, {"height", 240}, {"stage", 0}}, error);
  ASSERT_EQ(error, "");
  // Compared as exact text, with no tolerance: the render without a stage must be identical to
  // that of stage 7.
  EXPECT_EQ(shown_render, last);
  // Rules out a render that ignores the stage, which would pass the equality above just as well.
  EXPECT_NE(shown_render, first);

  ASSERT_TRUE((*w)->close());
  auto ended = (*w)->end();
  // Closing the window has to end the program in the normal way, with the control connection of
  // the agent still open.
  EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
