// quorvex --control 0 in a window under an Xvfb of its own, driven by the
// MCP TypeScript SDK through quorvex-cli mcp --connect (bridge-mcp/); then
// closed as a window manager closes it, after which its token file is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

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
  ASSERT_TRUE(qv_ui::harness::find_program("pngcheck")) << "pngcheck comes with scripts/setup.sh";

  quorvex_test::Sandbox box("bridge");
  const fs::path root = box.root;
  fs::create_directories(root / "work");
  quorvex_test::WindowOptions options;
  options.width = 1920;
  options.height = 1200;
  options.args = {"--control", "0"};
  options.wait_first_frame = false;
  auto w = quorvex_test::RunningWindow::start(box, options);
  ASSERT_TRUE(w.has_value()) << w.error();
  auto& child = (*w)->child();
  const std::string lines = bridge_lines(child.out, 30s);
  std::smatch m;
  const std::regex re("control: listening on 127\\.0\\.0\\.1:([0-9]+)\ncontrol: token file (.*)\n");
  if (!std::regex_search(lines, m, re)) {
    auto e = (*w)->end(1s);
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
  for (const auto& e : (*w)->env()) full.push_back(e);
  full.push_back("sh");
  for (const auto& a : args) full.push_back(a);
  auto agent = qv_ui::run_child(*sh, full);
  ASSERT_TRUE(agent);
  std::cout << agent->out;
  if (agent->exit_code == 77) {
    (void)(*w)->end(1s);
    GTEST_SKIP() << agent->out;
  }
  EXPECT_EQ(agent->exit_code, 0);
  // The bridge's save is in the recent list on disk at once, before the
  // program ends (a kill now would keep it).
  {
    std::ifstream in(root / "home" / ".config" / "quorvex" / "recent-projects.json");
    const std::string recent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(recent.find("\"" + (root / "work" / "case.qvprj").string() + "\""), std::string::npos) << recent;
  }
  // The window's own screenshot at the end, kept for a look.
  std::error_code ec;
  fs::copy_file(root / "work" / "staged.png", fs::current_path() / "quorvex-bridge-window.png",
                fs::copy_options::overwrite_existing, ec);

  ASSERT_TRUE((*w)->find_window());
  ASSERT_TRUE((*w)->close());
  auto ended = (*w)->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_FALSE(fs::exists(token_file));
}

}  // namespace
