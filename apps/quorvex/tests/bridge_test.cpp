// quorvex --control 0 in a window under an Xvfb of its own, driven by the
// MCP TypeScript SDK through quorvex-cli mcp --connect (bridge-mcp/); then
// closed as a window manager closes it, after which its token file is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"
#include "run_quorvex.hpp"
#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the child's standard output until both bridge lines are there.
std::string bridge_lines(int fd, std::chrono::milliseconds limit) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (got.find("control: token file ") == std::string::npos || got.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(Bridge, McpAgentDrivesTheWindow) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  auto xdotool = qv_ui::harness::find_program("xdotool");
  ASSERT_TRUE(xdotool && qv_ui::harness::find_program("pngcheck")) << "xdotool and pngcheck come with scripts/setup.sh";

  const fs::path root = fs::temp_directory_path() / ("quorvex-bridge-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  fs::create_directories(root / "work");
  auto server = qv_ui::harness::XServer::start(1920, 1200);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::string display = (*server)->display();

  auto env = quorvex_test::base_env(root);
  env.push_back("DISPLAY=" + display);
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  auto child = quorvex_test::start({"--control", "0"}, env);
  ASSERT_GT(child.pid, 0);
  const std::string lines = bridge_lines(child.out, 30s);
  std::smatch m;
  const std::regex re("control: listening on 127\\.0\\.0\\.1:([0-9]+)\ncontrol: token file (.*)\n");
  if (!std::regex_search(lines, m, re)) {
    auto e = quorvex_test::finish(child, 1s);
    FAIL() << "no bridge lines: " << lines << "\n" << e.err;
  }
  const std::string port = m[1];
  const fs::path token_file = m[2].str();
  EXPECT_EQ(token_file, root / "run" / "quorvex" / ("control-" + port + ".token"));
  struct stat st{};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(token_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The agent: node with the SDK, in the app's own environment.
  std::vector<std::string> args = {QV_BRIDGE_MCP_RUN, QV_BRIDGE_MCP_BUILD, QV_CLI_BINARY, port, QV_SAMPLES_DIR,
                                   (root / "work").string()};
  // aligners.auto on the samples takes about 20 s in the window: opt-in.
  if (const char* e = std::getenv("QV_BRIDGE_AUTO"); e && std::string(e) == "1") args.push_back("--auto");
  auto sh = qv_ui::harness::find_program("sh");
  ASSERT_TRUE(sh);
  std::vector<std::string> full = {"-c", "exec env -i \"$@\"", "sh"};
  for (const auto& e : env) full.push_back(e);
  full.push_back("sh");
  for (const auto& a : args) full.push_back(a);
  auto agent = qv_ui::run_child(*sh, full);
  ASSERT_TRUE(agent);
  std::cout << agent->out;
  if (agent->exit_code == 77) {
    quorvex_test::send_wm_delete(display, 0);
    quorvex_test::finish(child, 1s);
    GTEST_SKIP() << agent->out;
  }
  EXPECT_EQ(agent->exit_code, 0);
  // The window's own screenshot at the end, kept for a look.
  std::error_code ec;
  fs::copy_file(root / "work" / "staged.png", fs::current_path() / "quorvex-bridge-window.png",
                fs::copy_options::overwrite_existing, ec);

  setenv("DISPLAY", display.c_str(), 1);
  auto found = qv_ui::run_child(*xdotool, {"search", "--sync", "--name", "^Quorvex$"});
  unsetenv("DISPLAY");
  ASSERT_TRUE(found && found->exit_code == 0);
  ASSERT_TRUE(quorvex_test::send_wm_delete(display, std::stoul(found->out)));
  auto ended = quorvex_test::finish(child, 20s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_FALSE(fs::exists(token_file));
  server->reset();
  fs::remove_all(root);
}

}  // namespace
