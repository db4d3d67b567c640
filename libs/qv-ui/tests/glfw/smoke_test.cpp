// A real GLFW window under Xvfb: the test starts its own X server on a
// display it picks itself (-displayfd), clicks the window's button with
// xdotool and checks a screenshot of the screen. Skipped only when Xvfb is
// not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"

namespace qv_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::wait_for_file;

TEST(GlfwWindow, ClickedUnderXvfbWithAScreenshot) {
  if (!harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  auto xdotool = harness::find_program("xdotool");
  auto import = harness::find_program("import");
  ASSERT_TRUE(xdotool) << "xdotool is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(import) << "import is missing (imagemagick, scripts/setup.sh installs it)";

  const fs::path dir = fs::temp_directory_path() / ("qv-ui-smoke-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  auto server = harness::XServer::start(320, 240);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::string display = (*server)->display();
  const std::string display_env = "DISPLAY=" + display;

  auto app = harness::Process::spawn({QV_UI_SMOKE, dir.string()}, {display_env, "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(app.has_value()) << app.error().message();
  ASSERT_TRUE(wait_for_file(dir / "ready", 30s)) << "the window showed no frames";

  // The button spans (40, 44) to (240, 124) in the window at (0, 0).
  setenv("DISPLAY", display.c_str(), 1);
  auto moved = run_child(*xdotool, {"mousemove", "--sync", "150", "80"});
  ASSERT_TRUE(moved && moved->exit_code == 0);
  // One frame with the pointer over the window before the press.
  std::this_thread::sleep_for(100ms);
  auto clicked = run_child(*xdotool, {"click", "1"});
  ASSERT_TRUE(clicked && clicked->exit_code == 0);
  ASSERT_TRUE(wait_for_file(dir / "clicked", 20s)) << "the click did not reach the button";

  // A key ImGui 1.86 has no name for, with a modifier, pressed and
  // released between two frames.
  auto keyed = run_child(*xdotool, {"key", "ctrl+F5"});
  ASSERT_TRUE(keyed && keyed->exit_code == 0);
  EXPECT_TRUE(wait_for_file(dir / "shortcut", 20s)) << "Ctrl+F5 did not reach the shortcut";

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

  int status = app->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window program ended with " << status;
  server->reset();
  fs::remove_all(dir);
}

// The smoke window on its own X server, with the pointer moved over its
// button while the window holds its events: what a test sends next comes
// in one batch, as on a loaded machine.
class HeldWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xdotool_ = harness::find_program("xdotool");
    ASSERT_TRUE(xdotool_) << "xdotool is missing (scripts/setup.sh installs it)";
    dir = fs::temp_directory_path() / ("qv-ui-held-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto server = harness::XServer::start(320, 240);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    const std::string display = server_->display();
    auto app = harness::Process::spawn({QV_UI_SMOKE, dir.string()}, {"DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1"});
    ASSERT_TRUE(app.has_value()) << app.error().message();
    app_ = std::move(*app);
    ASSERT_TRUE(wait_for_file(dir / "ready", 30s)) << "the window showed no frames";
    setenv("DISPLAY", display.c_str(), 1);
    { std::ofstream(dir / "hold") << "1\n"; }
    // The move wakes the window; it draws the button hovered, then holds.
    ASSERT_TRUE(xdo({"mousemove", "--sync", "150", "80"}));
    ASSERT_TRUE(wait_for_file(dir / "held", 20s)) << "the window did not stop reading events";
  }
  void TearDown() override {
    unsetenv("DISPLAY");
    if (app_) {
      int status = app_->stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window program ended with " << status;
    }
    server_.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
  bool xdo(std::vector<std::string> args) {
    auto r = run_child(*xdotool_, std::move(args));
    return r && r->exit_code == 0;
  }
  void release() { fs::remove(dir / "hold"); }

  fs::path dir;

 private:
  std::optional<fs::path> xdotool_;
  std::unique_ptr<harness::XServer> server_;
  std::optional<harness::Process> app_;
};

// A press and its release read in one batch with a move away after them:
// the release is judged where it happened, so the click lands.
TEST_F(HeldWindow, AClickReadTogetherWithAMoveAwayStillLands) {
  ASSERT_TRUE(xdo({"click", "1"}));
  ASSERT_TRUE(xdo({"mousemove", "--sync", "300", "220"}));
  release();
  EXPECT_TRUE(wait_for_file(dir / "clicked", 20s)) << "the release was judged where the pointer went after it";
}

// Wheel turns read in one batch with Shift pressed and released between
// them: each turn is taken with the Shift it was made with, so a
// Shift+wheel still scrolls sideways and the plain turns before and after
// it do not.
TEST_F(HeldWindow, WheelTurnsKeepTheShiftTheyWereMadeWith) {
  // Two plain turns, three with Shift, one plain: all read in one batch.
  ASSERT_TRUE(xdo({"click", "--repeat", "2", "5"}));
  ASSERT_TRUE(xdo({"keydown", "shift"}));
  ASSERT_TRUE(xdo({"click", "--repeat", "3", "5"}));
  ASSERT_TRUE(xdo({"keyup", "shift"}));
  ASSERT_TRUE(xdo({"click", "5"}));
  release();
  float plain = 0, shifted = 0;
  const auto read = [&] {
    plain = shifted = 0;
    std::ifstream in(dir / "wheel");
    std::string kind;
    float x = 0, y = 0;
    while (in >> kind >> x >> y) (kind == "shift" ? shifted : plain) += y;
  };
  for (int i = 0; i < 200 && (read(), plain + shifted > -6); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(plain, -3.0f);
  EXPECT_EQ(shifted, -3.0f);
  // A click keeps frames coming, so the window sees the stop at once.
  ASSERT_TRUE(xdo({"click", "1"}));
  EXPECT_TRUE(wait_for_file(dir / "clicked", 20s));
}

}  // namespace
}  // namespace qv_ui
