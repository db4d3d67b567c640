// The Home and Support screens in a real window, driven as a user does:
// Ctrl+K on Support, the shortcuts window (movable, and no click goes
// through it) and a recent project's context menu.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "journey_driver.hpp"

namespace {

using namespace quorvex_journey;

struct Screens : testing::Test {
  void SetUp() override {
    if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  }
  // A sandbox of the test's own, which outlives the window.
  quorvex_test::Sandbox& sandbox(std::string_view name) { return box.emplace(name); }
  // The program on Home with quiet settings, the widget record in `j`.
  void start() {
    box->quiet_settings();
    j = journey_in(*box);
    quorvex_test::WindowOptions o;
    o.width = kWindowW + 100;
    o.height = kWindowH + 80;
    o.env = {"QV_ACCESS_FILE=" + j.access.string()};
    auto w = quorvex_test::RunningWindow::start(*box, o);
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    j.w = window.get();
    ASSERT_TRUE(j.await_node("Button", "Open project…"));
  }
  void TearDown() override {
    if (!window) return;
    ASSERT_TRUE(window->close());
    auto ended = window->end();
    EXPECT_EQ(ended.status, 0) << ended.err;
    window.reset();
  }
  bool window_shown(std::string_view id) { return j.find("Window", id).has_value(); }

  std::optional<quorvex_test::Sandbox> box;
  Journey j;
  std::unique_ptr<quorvex_test::RunningWindow> window;
};

TEST_F(Screens, CtrlKPutsTheKeyboardInSupportsSearch) {
  sandbox("ctrl-k");
  start();
  ASSERT_TRUE(j.click("Button", "Support"));
  ASSERT_TRUE(j.await_node("TextField", ""));
  EXPECT_FALSE(j.find("TextField", "")->selected);
  ASSERT_TRUE(j.park());
  ASSERT_TRUE(window->key("ctrl+k"));
  ASSERT_TRUE(j.await([&] { auto f = j.find("TextField", ""); return f && f->selected; }, 10s))
      << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.xdo({"type", "--delay", "20", "zzqqx"}));
  EXPECT_TRUE(j.await_node("Label", "Nothing in the manual matches this search."));
}

TEST_F(Screens, ShortcutsWindowMovesAndTakesItsOwnClicks) {
  sandbox("shortcuts");
  start();
  ASSERT_TRUE(j.park());
  ASSERT_TRUE(window->key("F1"));
  ASSERT_TRUE(j.await([&] { return window_shown("qv-shortcuts"); }, 10s));
  const Node win = *j.find("Window", "qv-shortcuts");
  // A click inside the window over a button of Home's (Sign in lies under
  // it at the top right) reaches nothing below.
  std::optional<std::pair<int, int>> under;
  for (const auto& n : j.nodes())
    if (n.role == "Button" && n.label == q("Sign in") && n.x1 > win.x0 && n.x0 < win.x1 && n.y1 > win.y0 && n.y0 < win.y1)
      under = {int((std::max(n.x0, win.x0) + std::min(n.x1, win.x1)) / 2),
               int((std::max(n.y0, win.y0) + std::min(n.y1, win.y1)) / 2)};
  const auto [cx, cy] = under.value_or(std::pair{win.cx(), win.cy()});
  ASSERT_TRUE(j.move_to(cx, cy) && j.xdo({"click", "1"}));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(j.find("Button", "Open project…")) << "the click went through to Home";
  EXPECT_FALSE(j.find("Label", "Sign in to Quorvex")) << "the click went through to Sign in";
  EXPECT_TRUE(window_shown("qv-shortcuts"));

  // Its title row drags it.
  ASSERT_TRUE(j.move_to(int(win.x0) + 60, int(win.y0) + 24));
  ASSERT_TRUE(j.xdo({"mousedown", "1"}));
  for (int step = 1; step < 10; ++step)
    ASSERT_TRUE(j.xdo({"mousemove", "--window", std::to_string(window->window), std::to_string(int(win.x0) + 60 - 40 * step),
                       std::to_string(int(win.y0) + 24 + 30 * step)}));
  ASSERT_TRUE(j.move_to(int(win.x0) + 60 - 400, int(win.y0) + 24 + 300));
  ASSERT_TRUE(j.xdo({"mouseup", "1"}));
  // The window catches up with the pointer over a few frames: wait for where
  // the release left it, not for the first frame past the way there.
  const auto near_release = [&] {
    auto m = j.find("Window", "qv-shortcuts");
    return m && std::abs(m->x0 - (win.x0 - 400)) <= 8 && std::abs(m->y0 - (win.y0 + 300)) <= 8;
  };
  EXPECT_TRUE(j.await(near_release, 10s)) << quorvex_test::read_file(j.access);
  const Node moved = *j.find("Window", "qv-shortcuts");
  EXPECT_NEAR(moved.x0, win.x0 - 400, 8);
  EXPECT_NEAR(moved.y0, win.y0 + 300, 8);
  // Its close button closes it.
  std::optional<Node> close;
  for (const auto& n : j.nodes())
    if (n.role == "Button" && n.label == q("Close") && n.x0 >= moved.x0 && n.x1 <= moved.x1 && n.y0 >= moved.y0 &&
        n.y1 <= moved.y1)
      close = n;
  ASSERT_TRUE(close) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.move_to(close->cx(), close->cy()) && j.xdo({"click", "1"}));
  EXPECT_TRUE(j.await([&] { return !window_shown("qv-shortcuts"); }, 10s));
}

TEST_F(Screens, RecentProjectIsRemovedThroughItsContextMenu) {
  auto& b = sandbox("recent-menu");
  const fs::path project = b.home() / "Documents/RC-0001.qvprj";
  std::ofstream(project) << "not opened in this test";
  std::ofstream(b.config() / "recent-projects.json")
      << R"({"items": [{"path": ")" << project.string() << R"(", "module": "aligners", "touched": 100}]})";
  start();
  const auto card = j.await_node("Button", "RC-0001.qvprj");
  ASSERT_TRUE(card);
  const std::string menu_item = "Remove from recent projects";
  // A secondary click opens the menu and changes nothing yet; Escape
  // closes it without effect.
  ASSERT_TRUE(j.move_to(card->cx(), card->cy()) && j.xdo({"click", "3"}));
  ASSERT_TRUE(j.await_node("Button", menu_item));
  EXPECT_TRUE(j.find("Button", "RC-0001.qvprj"));
  ASSERT_TRUE(window->key("Escape"));
  ASSERT_TRUE(j.await([&] { return !j.find("Button", menu_item); }, 10s));
  EXPECT_TRUE(j.find("Button", "RC-0001.qvprj"));
  EXPECT_NE(quorvex_test::read_file(b.config() / "recent-projects.json").find("RC-0001"), std::string::npos);
  // Its one item removes the entry, from the screen and from the file.
  ASSERT_TRUE(j.move_to(card->cx(), card->cy()) && j.xdo({"click", "3"}));
  ASSERT_TRUE(j.click("Button", menu_item));
  EXPECT_TRUE(j.await([&] { return !j.find("Button", "RC-0001.qvprj") && !j.find("Button", menu_item); }, 10s));
  EXPECT_EQ(quorvex_test::read_file(b.config() / "recent-projects.json").find("RC-0001"), std::string::npos);
}

TEST_F(Screens, ProductMarkLeadsHomeFromSupportAndNewProject) {
  sandbox("product-mark");
  start();
  for (const char* screen : {"Support", "New project"}) {
    ASSERT_TRUE(j.click("Button", screen));
    ASSERT_TRUE(j.await([&] { return !j.find("Button", "Open project…"); }, 10s)) << screen;
    ASSERT_TRUE(j.click("Link", "Back to Home"));
    EXPECT_TRUE(j.await_node("Button", "Open project…")) << screen << "\n" << window->log_text();
  }
}

}  // namespace
