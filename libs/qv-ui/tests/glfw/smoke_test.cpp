// A real GLFW window under Xvfb: the test starts its own X server on a
// display it picks itself (-displayfd), clicks the window's button with
// xdotool and checks a screenshot of the screen. Skipped only when Xvfb is
// not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "qv_ui/harness/image.hpp"
#include "qv_ui/platform/child.hpp"

extern char** environ;

namespace qv_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path cand = fs::path(p.substr(start, end - start)) / name;
    if (!cand.empty() && ::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

// A child we started; ended with SIGTERM (then SIGKILL) when it goes.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  int stop() {
    if (pid <= 0) return 0;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

bool spawn(Child& c, const std::vector<std::string>& argv_in, const std::vector<std::string>& extra_env,
           int keep_fd = -1) {
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, 3);
  int rc = posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) c.pid = -1;
  return rc == 0;
}

bool wait_for(const fs::path& p, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(GlfwWindow, ClickedUnderXvfbWithAScreenshot) {
  auto xvfb = in_path("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  auto xdotool = in_path("xdotool");
  auto import = in_path("import");
  ASSERT_TRUE(xdotool) << "xdotool is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(import) << "import is missing (imagemagick, scripts/setup.sh installs it)";

  const fs::path dir = fs::temp_directory_path() / ("qv-ui-smoke-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // Xvfb writes the display it chose to descriptor 3, then serves it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Child server;
  ASSERT_TRUE(spawn(server, {xvfb->string(), "-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp",
                             "-noreset"},
                    {}, fds[1]));
  ::close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
    if (::poll(&pfd, 1, 100) > 0) {
      char buf[32];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
  }
  ::close(fds[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report a display";
  const std::string display = ":" + number.substr(0, number.find('\n'));
  const std::string display_env = "DISPLAY=" + display;

  Child app;
  ASSERT_TRUE(spawn(app, {QV_UI_SMOKE, dir.string()}, {display_env, "LIBGL_ALWAYS_SOFTWARE=1"}));
  ASSERT_TRUE(wait_for(dir / "ready", 30s)) << "the window showed no frames";

  // The button spans (40, 44) to (240, 124) in the window at (0, 0).
  setenv("DISPLAY", display.c_str(), 1);
  auto moved = run_child(*xdotool, {"mousemove", "--sync", "150", "80"});
  ASSERT_TRUE(moved && moved->exit_code == 0);
  // One frame with the pointer over the window before the press.
  std::this_thread::sleep_for(100ms);
  auto clicked = run_child(*xdotool, {"click", "1"});
  ASSERT_TRUE(clicked && clicked->exit_code == 0);
  ASSERT_TRUE(wait_for(dir / "clicked", 20s)) << "the click did not reach the button";

  // A key ImGui 1.86 has no name for, with a modifier, pressed and
  // released between two frames.
  auto keyed = run_child(*xdotool, {"key", "ctrl+F5"});
  ASSERT_TRUE(keyed && keyed->exit_code == 0);
  EXPECT_TRUE(wait_for(dir / "shortcut", 20s)) << "Ctrl+F5 did not reach the shortcut";

  const fs::path shot = dir / "screen.png";
  auto taken = run_child(*import, {"-display", display, "-window", "root", shot.string()});
  unsetenv("DISPLAY");
  ASSERT_TRUE(taken && taken->exit_code == 0);
  auto img = harness::read_png(shot);
  ASSERT_TRUE(img.has_value()) << img.error().message();
  fs::copy_file(shot, fs::current_path() / "glfw-smoke.png", fs::copy_options::overwrite_existing);
  ASSERT_EQ(img->width, 320u);
  ASSERT_EQ(img->height, 240u);
  auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
  };
  const uint8_t* button = img->at(90, 50);
  const uint8_t* ground = img->at(10, 200);
  EXPECT_TRUE(near(button, 40, 200, 60)) << "button " << int(button[0]) << "," << int(button[1]) << "," << int(button[2]);
  EXPECT_TRUE(near(ground, 20, 20, 26)) << "ground " << int(ground[0]) << "," << int(ground[1]) << "," << int(ground[2]);

  int status = app.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window program ended with " << status;
  server.stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv_ui
