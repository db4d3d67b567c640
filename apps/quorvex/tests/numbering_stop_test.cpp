// The automatic run stopping on doubtful tooth numbers, in the real window:
// a coarse upper scan whose numbering the checks doubt is opened, Run
// everything automatically is clicked, and the run ends with the stop and
// each doubt shown, the marks kept as one undoable step and Find the teeth
// opened. Driven by xdotool on the widget record, as the other journeys.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

// The testkit first: the X11 headers of the window support define None.
#include "qva_testkit/arch.hpp"
#include "qva_testkit/resample.hpp"
#include "qva_testkit/write.hpp"

#include "journey_driver.hpp"
#include "window_support.hpp"

namespace {

using namespace quorvex_journey;

TEST(NumberingStop, TheStopShowsItsDoubtsAndOpensFindTheTeeth) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "the numbering runs for real, which takes minutes under the sanitisers: it runs in the optimised tree";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("numbering-stop");
  box.quiet_settings();
  Journey j = journey_in(box);

  // An upper arch decimated coarse, as a scanner's export can be: its
  // numbering is doubted (the numbers of its sides do not fit).
  auto fine = qva_testkit::make_arch({.arch = qva_algo::anatomy::Arch::Upper, .target_faces = 50'000});
  ASSERT_TRUE(fine) << fine.error().message();
  auto coarse = qva_testkit::decimated(*fine, 10'000);
  ASSERT_TRUE(coarse) << coarse.error().message();
  qv_mesh::TriMesh bare = coarse->mesh;
  bare.vertex_labels.reset();
  bare.face_labels.reset();
  const fs::path scan = box.root / "upper.stl", project = box.home() / "Documents/AL-0001_PAT-07.qvprj";
  fs::create_directories(project.parent_path());
  ASSERT_TRUE(qva_testkit::write_scan(bare, scan));
  auto made = qv_ui::run_child(QV_CLI_BINARY, {"run", "--in", scan.string(), "--save", project.string()}, 64 << 20);
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->out : "quorvex-cli did not run");
  std::ofstream(box.root / "zenity-answer") << project.string() << "\n";

  quorvex_test::WindowOptions o;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  ASSERT_TRUE(j.w->key("ctrl+o"));
  ASSERT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown")) << j.w->log_text();

  ASSERT_TRUE(j.await_node("Button", "Run everything automatically"));
  ASSERT_TRUE(j.click("Button", "Run everything automatically"));
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "Run everything automatically"); return b && b->selected; }, 10s));
  ASSERT_TRUE(j.await_node("Button", "Run"));
  ASSERT_TRUE(j.click("Button", "Run"));
  // The stop and each doubt as its own toast, naming the teeth to check.
  const std::string stop_title = "\"Stopped for a check of the tooth numbers\\n";
  std::string stop;
  ASSERT_TRUE(j.await_job([&] {
    for (const Node& n : j.nodes())
      if (n.label.starts_with(stop_title)) stop = n.label;
    return !stop.empty();
  }, "the automatic run's stop", 90s, 900s));
  EXPECT_NE(stop.find("Stopped before the setup: check the tooth numbers of the upper arch"), std::string::npos) << stop;
  std::vector<std::string> doubts;
  for (const Node& n : j.nodes())
    if (n.label.starts_with("\"To check\\n")) doubts.push_back(n.label.substr(std::string("\"To check\\n").size()));
  ASSERT_FALSE(doubts.empty()) << quorvex_test::read_file(j.access);
  for (std::string d : doubts) {
    d.pop_back();  // the closing quote
    EXPECT_NE(stop.find(d), std::string::npos) << d << " is not in the stop: " << stop;
    EXPECT_TRUE(std::regex_search(d, std::regex("\\b1[1-8]\\b|\\b2[1-8]\\b"))) << d << " names no tooth";
  }
  // Find the teeth is opened with the marks kept; the run is one undoable
  // step, whose undo leaves nothing to undo.
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "Find the teeth"); return b && b->selected; }, 10s));
  EXPECT_TRUE(j.find("Button", "Run again") && j.find("Label", "Done"));
  ASSERT_TRUE(j.await_node("Button", "Undo"));
  ASSERT_TRUE(j.click("Button", "Undo"));
  EXPECT_TRUE(j.await([&] { auto u = j.find("Button", "Undo"); return u && !u->enabled; }, 20s))
      << quorvex_test::read_file(j.access);
}

}  // namespace
