// quorvex in a real window under an Xvfb of its own: it starts, shows the
// Home frame (screenshot checked with pngcheck and against the golden
// image), and exits 0 when the window is closed as a window manager closes
// it (WM_DELETE_WINDOW).
#include <gtest/gtest.h>

#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Window, StartsShowsHomeAndClosesWithStatusZero) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  auto pngcheck = qv_ui::harness::find_program("pngcheck");
  ASSERT_TRUE(pngcheck) << "pngcheck comes with scripts/setup.sh";
  // No settings: the first start, which asks for consent to diagnostics.
  quorvex_test::Sandbox box("window");
  auto w = quorvex_test::RunningWindow::start(box);
  ASSERT_TRUE(w.has_value()) << w.error();
  auto geometry = (*w)->xdotool({"getwindowgeometry", std::to_string((*w)->window)});
  ASSERT_TRUE(geometry && geometry->exit_code == 0);
  EXPECT_NE(geometry->out.find("Geometry: 1600x960"), std::string::npos) << geometry->out;

  // The date line and the greeting follow the wall clock: left out of the
  // comparison. The first-start dialog opens on the frame after the first.
  quorvex_test::expect_golden(**w, "home-frame", [](auto& im) { quorvex_test::blank(im, 40, 80, 1000, 180); });
  const fs::path shot = fs::current_path() / "quorvex-home.png";
  auto img = (*w)->screenshot(shot);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->width, 1600u);
  EXPECT_EQ(img->height, 960u);
  auto checked = qv_ui::run_child(*pngcheck, {shot.string()});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->out;

  ASSERT_TRUE((*w)->close());
  auto ended = (*w)->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE((*w)->wait_log(" INFO quorvex: Quorvex ended: the window closed\n", 5s)) << (*w)->log_text();
}

}  // namespace
