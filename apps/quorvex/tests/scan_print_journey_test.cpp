// The scan window in the real window, driven by xdotool only: a new empty
// case, the Scan button of the empty workspace, the scan window with the
// simulated scanner and turntable (listed when no real ones are), a pass,
// its surface and the scan imported into the case.
#include <gtest/gtest.h>

#include "journey_driver.hpp"

namespace {

using namespace quorvex_journey;

TEST(ScanJourney, AnEmptyCaseIsScannedOnTheSimulatedDevicesAndGetsItsScan) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "scripted clicks race the sanitised program's slow frames: the scan window's logic runs headless "
                  "there and this journey in the optimised tree";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("scan-journey");
  box.quiet_settings();
  Journey j;
  j.root = box.root;
  j.access = box.root / "access.txt";
  write_zenity(box.root / "bin", box.root / "zenity-answer", box.root / "zenity-args");

  quorvex_test::WindowOptions o;
  o.width = kWindowW + 100;
  o.height = kWindowH + 80;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  const auto started = Clock::now();
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  j.step_done("Home shown", started);

  auto t = Clock::now();
  ASSERT_TRUE(j.click("Button", "New project"));
  ASSERT_TRUE(j.type_into("Case ID", "SC-0001"));
  ASSERT_TRUE(j.type_into("Patient alias (pseudonymised)", "PAT-11"));
  ASSERT_TRUE(j.click("Button", "Create project"));
  ASSERT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown", 60s)) << j.w->log_text();
  ASSERT_TRUE(j.await_node("Button", "Scan"));
  j.step_done("Empty case, workspace", t);

  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Scan"));
  // The simulated scanner is listed once the window has looked for scanners.
  ASSERT_TRUE(j.await_node("Button", "Simulated typodont (upper)"));
  ASSERT_TRUE(j.await_node("Button", "Connect"));
  ASSERT_TRUE(j.await_node("Button", "Simulated dual-axis turntable"));
  j.shot("scan-window");
  j.step_done("Scan window, simulated scanner listed", t);

  // The window's own buttons take the clicks over the workspace's 3D view.
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Connect"));
  ASSERT_TRUE(j.await_node("Button", "Disconnect"));
  j.step_done("Scanner connected", t);

  // A short hand-held pass, the surface, and the scan into the case.
  t = Clock::now();
  const auto start = j.await_node("Button", "Start");
  ASSERT_TRUE(start);
  ASSERT_TRUE(j.click("Button", "Start"));
  ASSERT_TRUE(j.await_node("Label", "Scanning"));
  // The acquisition's Stop is the one on Start's row (the turntable has one too).
  std::optional<Node> stop;
  for (const auto& n : j.nodes())
    if (n.role == "Button" && n.label == q("Stop") && std::abs(n.cy() - start->cy()) < 4) stop = n;
  ASSERT_TRUE(stop) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.move_to(stop->cx(), stop->cy()) && j.xdo({"click", "1"}));
  ASSERT_TRUE(j.click("Button", "Build the surface"));
  ASSERT_TRUE(j.await_node("Button", "Import into the case", 60s));
  ASSERT_TRUE(j.click("Button", "Import into the case"));
  ASSERT_TRUE(j.await_node("Label", "In the case", 30s));
  EXPECT_TRUE(j.await_node("Label", "Scans imported\n1 scan added to the case."));
  j.step_done("Scanned and imported", t);

  // The scan is in the case: the window closes without a question.
  ASSERT_TRUE(j.click("Button", "Close the scan window"));
  EXPECT_TRUE(j.await([&] { return !j.find("Window", "qv-scan-popup"); }, 10s)) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.w->close());
  auto ended = j.w->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
