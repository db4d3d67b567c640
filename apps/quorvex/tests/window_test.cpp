// quorvex in a real window under an Xvfb of its own: it starts, shows the
// Home frame (screenshot checked with pngcheck and against the golden
// image), and exits 0 when the window is closed as a window manager closes
// it (WM_DELETE_WINDOW).
#include <gtest/gtest.h>

#include "journey_driver.hpp"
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

// The smallest window, 1280 x 800: New project's form scrolls above its
// footer, nothing of the form lies over Create project, Cancel and Change
// location, and the wheel brings the form's end into view.
TEST(Window, NewProjectFitsTheSmallestWindow) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("smallest");
  box.quiet_settings();
  quorvex_journey::Journey j = quorvex_journey::journey_in(box);
  quorvex_test::WindowOptions o;
  o.width = 1380;
  o.height = 880;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  ASSERT_TRUE(j.xdo({"windowsize", std::to_string(j.w->window), "1280", "800"}));
  ASSERT_TRUE(j.await([&] {
    auto s = j.find("Group", "qv-home-scroll");
    return s && s->x1 <= 1280 && s->y1 <= 800;
  }, 20s)) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.click("Button", "New project"));
  auto create = j.await_node("Button", "Create project");
  ASSERT_TRUE(create);
  auto form = j.find("Group", "qv-np-scroll");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->y1, 800 - 84) << "the form ends where the footer begins";
  for (const char* b : {"Create project", "Cancel"}) {
    auto n = j.find("Button", b);
    ASSERT_TRUE(n) << b;
    EXPECT_GE(n->y0, form->y1) << b;
    EXPECT_LE(n->y1, 800) << b;
  }
  auto change = j.find("Link", "Change location");
  ASSERT_TRUE(change);
  EXPECT_GE(change->y0, form->y1);
  j.park();
  quorvex_test::expect_golden(*j.w, "new-project-1280");
  // The wheel over the form's margin scrolls it: the first column's note
  // moves up, the footer stays.
  auto note = j.find("Label", "Modules you have not installed stay visible so you know what is coming. They cannot be picked yet.");
  ASSERT_TRUE(note);
  ASSERT_TRUE(j.move_to(20, 400));
  ASSERT_TRUE(j.xdo({"click", "5"}) && j.xdo({"click", "5"}) && j.xdo({"click", "5"}));
  EXPECT_TRUE(j.await([&] {
    auto n = j.find("Label", "Modules you have not installed stay visible so you know what is coming. They cannot be picked yet.");
    return n && n->y0 < note->y0;
  }, 10s)) << quorvex_test::read_file(j.access);
  auto after = j.find("Button", "Create project");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->y0, create->y0);
  ASSERT_TRUE(j.w->close());
  EXPECT_EQ(j.w->end().status, 0);
}

}  // namespace
