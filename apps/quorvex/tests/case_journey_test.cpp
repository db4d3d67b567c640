// A clinician's whole case in the real window, driven by xdotool only: Home,
// New project with the sample pair, the workspace, every workflow step from
// the menu run with its defaults, staging playback over the timeline, the
// export to a folder, save, back to Home and the project reopened from the
// recent list; then, with the advanced options on, a tooth picked in the
// view, slowed, its region shown and the exact aligner of the stage
// started. File dialogs are answered by a stand-in zenity on PATH.
// Where to click is read from the widget rectangles the program writes to
// QV_ACCESS_FILE; every wait is on that file or the log, never a fixed
// sleep. Screenshots are compared with golden images.
//
// QV_JOURNEY_DISPLAY=:N runs the same steps on a display of the user's
// (scripts/watch-journey.sh), keeping the screenshots without comparing
// them, with QV_JOURNEY_PAUSE_MS between steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "qv_base/text.hpp"
#include "qva_testkit/export_tools.hpp"
#include "window_support.hpp"

#include "journey_driver.hpp"

namespace {

using namespace quorvex_journey;

TEST(CaseJourney, AClinicianTakesACaseFromScansToExportAndReopensIt) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "the journey runs the real commands on the sample pair, which take minutes under the sanitisers: "
                  "it runs in the optimised tree";
#endif
  const char* user_display = std::getenv("QV_JOURNEY_DISPLAY");
  if (!user_display && !qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  ASSERT_TRUE(qv_ui::harness::find_program("b3sum") && qv_ui::harness::find_program("admesh"))
      << "b3sum and admesh come with scripts/setup.sh";

  quorvex_test::Sandbox box("case-journey");
  box.quiet_settings();
  Journey j = journey_in(box);
  const fs::path answers = box.root / "zenity-answer";
  auto answer = [&](const fs::path& p) { std::ofstream(answers, std::ios::trunc) << p.string() << "\n"; };

  quorvex_test::WindowOptions o;
  // Larger than the window, so that the pointer can leave it.
  o.width = kWindowW + 100;
  o.height = kWindowH + 80;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  if (user_display) {
    o.display = user_display;
    j.watching = true;
    if (const char* p = std::getenv("QV_JOURNEY_PAUSE_MS")) j.pause = std::chrono::milliseconds(std::atoi(p));
  }
  const auto started = Clock::now();
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  if (!j.watching) {
    auto g = j.w->xdotool({"getwindowgeometry", std::to_string(j.w->window)});
    ASSERT_TRUE(g && g->out.find("Position: 0,0") != std::string::npos && g->out.find("Geometry: 1600x960") != std::string::npos)
        << (g ? g->out : "");
  }

  // Home.
  ASSERT_TRUE(j.await_node("Button", "New project"));
  j.shot("case-home", {{40, 80, 1000, 180}});  // the date and the greeting
  j.step_done("Home shown", started);

  // New project: case, alias and the two sample scans through the dialog.
  auto t = Clock::now();
  ASSERT_TRUE(j.click("Button", "New project"));
  ASSERT_TRUE(j.type_into("Case ID", "AL-0001"));
  ASSERT_TRUE(j.type_into("Patient alias (pseudonymised)", "PAT-07"));
  const fs::path samples = QV_SAMPLES_DIR;
  for (const char* name : {"arch-upper.stl", "arch-lower.stl"}) {
    answer(samples / name);
    ASSERT_TRUE(j.click("Button", "Browse files…"));
    ASSERT_TRUE(j.await_node("Label", name));
    // Its probe line (size, triangles, units) is shown once it was read.
    const long want = std::string(name) == "arch-upper.stl" ? 1 : 2;
    ASSERT_TRUE(j.await([&] {
      const auto all = j.nodes();
      return std::count_if(all.begin(), all.end(), [](const Node& n) { return n.label.find("triangles · mm") != std::string::npos; }) == want;
    }, stretched(30s))) << name << "'s probe line\n" << quorvex_test::read_file(j.access);
  }
  ASSERT_TRUE(j.await_node("Label", "~/Quorvex/Projects/AL-0001_PAT-07.qvprj"));
  j.shot("case-new-project");
  j.step_done("New project filled in", t);

  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Create project"));
  EXPECT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown", stretched(60s))) << j.w->log_text();
  ASSERT_TRUE(j.await_node("Button", "Import scans"));
  j.shot("case-workspace");
  j.step_done("Project created, workspace", t);
  const fs::path project = box.home() / "Quorvex/Projects/AL-0001_PAT-07.qvprj";
  EXPECT_TRUE(fs::exists(project));

  // Every workflow step from the menu, its panel run with its defaults.
  // The groups opened one at a time: each opening moves the rows below it.
  for (const auto& [group, first] : {std::pair{"Teeth", "Find the teeth"}, std::pair{"Diagnosis", "Case analysis"},
                                     std::pair{"Plan", "Bite"}, std::pair{"Production", "Export for printing"}}) {
    if (j.find("Button", first)) continue;
    ASSERT_TRUE(j.click("Button", group));
    ASSERT_TRUE(j.await_node("Button", first));
  }
  auto job_running = [&] { return j.find("Button", "Cancel the background job").has_value(); };
  struct Step {
    const char* item;
    const char* golden;
  };
  for (const Step s : {Step{"Find the teeth", "case-find-teeth"}, Step{"Separate teeth and gum", "case-segmentation"},
                       Step{"3D teeth", "case-crowns-and-gum"}, Step{"Case analysis", "case-analysis"},
                       Step{"Bite", "case-bite"}, Step{"Final position", "case-setup"}, Step{"Aligners", "case-staging"}}) {
    SCOPED_TRACE(s.item);
    t = Clock::now();
    ASSERT_TRUE(j.click("Button", s.item));
    ASSERT_TRUE(j.await([&] { auto b = j.find("Button", s.item); return b && b->selected; }, 10s));
    ASSERT_TRUE(j.await([&] { return j.find("Button", "Run") || j.find("Button", "Run again"); }, 10s));
    // A step an earlier one ran already is run again: each panel runs.
    const bool again = !j.find("Button", "Run");
    ASSERT_TRUE(j.click("Button", again ? "Run again" : "Run"));
    // A first run ends with its "Done" badge and "Run again"; a second run
    // shows its job or its toast first.
    if (again) j.await([&] { return job_running() || j.find("Button", "Close").has_value(); }, 5s);
    EXPECT_TRUE(j.await_job([&] { return j.find("Button", "Run again") && j.find("Label", "Done") && !job_running(); },
                            std::string(s.item) + ": Done and Run again", 120s, 600s));
    j.shot(s.golden);
    j.step_done(std::string(s.item) + (again ? " (run again)" : ""), t);
  }

  // Staging playback over the timeline, to the last stage.
  t = Clock::now();
  std::string last;
  for (const auto& n : j.nodes()) {
    std::smatch m;
    if (n.role == "Label" && std::regex_search(n.label, m, std::regex("^\"of ([0-9]+), week 0\"$"))) last = m[1];
  }
  ASSERT_FALSE(last.empty()) << "the timeline shows its stages\n" << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.click("Button", "Play or pause"));
  EXPECT_TRUE(j.await([&] { return j.has_label_matching(std::regex("^\"of " + last + ", week [1-9]")); }, 10s));
  EXPECT_TRUE(j.await([&] { return j.find("Label", last).has_value(); }, stretched(90s)))
      << "the playback's last stage " << last << "\n" << quorvex_test::read_file(j.access);
  j.shot("case-playback-end");
  j.step_done("Playback to the last stage", t);

  // The export to a folder, at draft quality: every stage's model and
  // trimmed aligner of both arches (minutes of CPU on the sample pair).
  t = Clock::now();
  const fs::path exported = box.home() / "export";
  fs::create_directories(exported);
  ASSERT_TRUE(j.click("Button", "Export for printing"));
  ASSERT_TRUE(j.click("Label", "Draft (quick look, 0.25 mm detail)"));
  ASSERT_TRUE(j.await_node("Button", "Choose the folder and export…"));
  j.shot("case-export-panel");
  j.step_done("Export panel, draft chosen", t);
  t = Clock::now();
  answer(exported);
  ASSERT_TRUE(j.click("Button", "Choose the folder and export…"));
  // The stand-in dialog answers and the job starts: slow on a loaded machine.
  ASSERT_TRUE(j.await(job_running, stretched(90s))) << "the export job never started\n" << j.evidence();
  // Minutes of CPU: waited for while its share or step moves on.
  EXPECT_TRUE(j.await_job([&] { return !job_running(); }, "the export's end", 180s, 1500s));
  j.step_done("Export for printing (draft)", t);
  EXPECT_EQ(qva_testkit::export_tools::b3sum_manifest(exported, j.root), "");
  int stls = 0;
  for (const auto& e : fs::recursive_directory_iterator(exported))
    if (e.path().extension() == ".stl") {
      ++stls;
      EXPECT_EQ(qva_testkit::export_tools::admesh_open(e.path()), "");
    }
  EXPECT_GT(stls, 0);
  std::printf("journey: the export has %d closed printable meshes\n", stls);

  // Save, back to Home, reopen from the recent list.
  std::string workflow;
  for (const auto& n : j.nodes())
    if (n.role == "Label" && n.label.starts_with("\"Treatment workflow ")) workflow = n.label.substr(1, n.label.size() - 2);
  ASSERT_FALSE(workflow.empty());
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Save"));
  ASSERT_TRUE(j.await_node("Label", "Saved", 30s));
  j.step_done("Saved", t);
  // The saved project as the command-line tool reads it.
  auto info = qv_ui::run_child(QV_CLI_BINARY, {"info", "--in", project.string()}, 64 << 20);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->exit_code, 0) << info->out.substr(0, 2000);
  EXPECT_NE(info->out.find("PAT-07"), std::string::npos) << info->out.substr(0, 2000);
  std::printf("journey: quorvex-cli info read the saved project (%zu bytes of summary)\n", info->out.size());

  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Home"));
  ASSERT_TRUE(j.await_node("Label", "Recent projects"));
  j.shot("case-home-recent", {{40, 80, 1000, 180}});
  j.step_done("Closed to Home", t);
  t = Clock::now();
  auto recent = j.await([&] { return j.has_label_matching(std::regex("AL-0001")); }, 10s);
  ASSERT_TRUE(recent) << quorvex_test::read_file(j.access);
  std::optional<Node> card;
  for (const auto& n : j.nodes())
    if (n.role == "Button" && n.label.find("AL-0001") != std::string::npos) card = n;
  ASSERT_TRUE(card) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.move_to(card->cx(), card->cy()) && j.xdo({"click", "1"}));
  EXPECT_TRUE(j.w->wait_log("INFO qv_app::app: opening " + project.string()));
  ASSERT_TRUE(j.await_node("Label", workflow, 60s));
  j.shot("case-reopened");
  j.step_done("Reopened from the recent list", t);

  // With the advanced options on (the settings' switch), a tooth picked in
  // the view is slowed in the Aligners card, its region is shown from the
  // 3D teeth card and the exact aligner of the stage is started.
  t = Clock::now();
  ASSERT_TRUE(j.close_toasts());
  ASSERT_TRUE(j.click("Button", "Settings"));
  // The dialog moves while it opens: its switch is clicked once it has kept
  // its place for half a second, again if the press landed before that.
  const auto advanced = [&] { return j.find("Switch", "Advanced options and parameters"); };
  for (int i = 0; i < 3 && !(advanced() && advanced()->selected); ++i) {
    std::optional<Node> sw;
    auto since = Clock::now();
    ASSERT_TRUE(j.await([&] {
      const auto a = advanced();
      if (!a || !sw || a->x0 != sw->x0 || a->y0 != sw->y0) since = Clock::now();
      sw = a;
      return a && Clock::now() - since > 500ms;
    }, 10s)) << quorvex_test::read_file(j.access);
    ASSERT_TRUE(j.move_to(sw->x0 + 18, sw->cy()) && j.xdo({"click", "1"}));
    j.await([&] { auto s = advanced(); return s && s->selected; }, 3s);
  }
  ASSERT_TRUE(advanced() && advanced()->selected) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.click("Button", "Close"));
  ASSERT_TRUE(j.await([&] { return !advanced(); }, 10s));
  // The reopened project shows its menu groups closed: a group is opened
  // for its item.
  auto menu_item = [&](const char* group, const char* item) {
    if (!j.find("Button", item) && !j.click("Button", group)) return false;
    return j.await_node("Button", item).has_value() && j.click("Button", item);
  };
  ASSERT_TRUE(menu_item("Plan", "Aligners"));
  ASSERT_TRUE(j.await_node("Label", "Slow a tooth"));
  ASSERT_TRUE(j.click("Tab", "Front"));
  ASSERT_TRUE(j.await([&] { auto f = j.find("Tab", "Front"); return f && f->selected; }, 10s));
  // The front teeth face the camera around the middle of the view, between
  // the toolbar and the timeline.
  const auto occlusal = j.find("Tab", "Occlusal"), cube = j.find("Button", "View cube"), play = j.find("Button", "Play or pause");
  ASSERT_TRUE(occlusal && cube && play) << quorvex_test::read_file(j.access);
  const int cx = (occlusal->x0 + cube->x1) / 2, cy = (occlusal->y0 + play->y0) / 2;
  const std::regex tooth_card("^\"Tooth ([1-4][1-8])\"$");
  auto selected_tooth = [&]() -> std::string {
    for (const auto& n : j.nodes()) {
      std::smatch m;
      if (n.role == "Label" && std::regex_search(n.label, m, tooth_card)) return m[1];
    }
    return {};
  };
  std::string tooth;
  for (const auto [dx, dy] : {std::pair{15, -40}, std::pair{-15, -40}, std::pair{15, 40}, std::pair{-15, 40},
                              std::pair{45, -70}, std::pair{-45, -70}, std::pair{45, 70}, std::pair{-45, 70}}) {
    ASSERT_TRUE(j.move_to(cx + dx, cy + dy) && j.xdo({"click", "1"}));
    if (j.await([&] { return !(tooth = selected_tooth()).empty(); }, 2s)) break;
  }
  ASSERT_FALSE(tooth.empty()) << "no tooth picked around " << cx << "," << cy << "\n" << quorvex_test::read_file(j.access);
  j.step_done("Tooth " + tooth + " picked in the view", t);

  // The inspector scrolls: the wheel over it brings a control into view.
  constexpr std::string_view kInspector = "qv-workspace-inspector-scroll";
  t = Clock::now();
  ASSERT_TRUE(j.reveal_click(kInspector, "Button", "Slow the tooth"));
  EXPECT_TRUE(j.await_job([&] { return j.has_label_matching(std::regex("^\"Slowed: speed 0[.,]5")) && !job_running(); },
                          "the tooth slowed", 120s, 600s));
  EXPECT_TRUE(j.has_label_matching(std::regex("^\"Teeth slowed in the case: .*" + tooth))) << quorvex_test::read_file(j.access);
  j.step_done("Tooth " + tooth + " slowed", t);

  t = Clock::now();
  ASSERT_TRUE(menu_item("Teeth", "3D teeth"));
  ASSERT_TRUE(j.reveal_click(kInspector, "Button", "Show the region"));
  EXPECT_TRUE(j.await([&] { return j.has_label_matching(std::regex("^\"Region of tooth " + tooth + "\\b")); }, 10s));
  // What the query found: the margin line's length, or why there is none.
  EXPECT_TRUE(j.await([&] { return j.has_label_matching(std::regex("^\"(Margin line: |No margin line|Tooth [0-9]+ has no region)")); }, stretched(60s)))
      << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.click("Button", "End"));
  ASSERT_TRUE(j.await([&] { return !j.has_label_matching(std::regex("^\"Region of tooth ")); }, 10s));
  j.step_done("Region of tooth " + tooth + " shown", t);

  t = Clock::now();
  ASSERT_TRUE(menu_item("Plan", "Aligners"));
  ASSERT_TRUE(j.reveal_click(kInspector, "Button", "Exact aligner of this stage"));
  // The build is minutes of CPU on the sample pair: its start is what the
  // control does, then it is cancelled from the status bar.
  ASSERT_TRUE(j.await(job_running, stretched(30s))) << "the exact aligner's job never started\n" << quorvex_test::read_file(j.access);
  if (auto cancel = j.find("Button", "Cancel the background job")) {
    ASSERT_TRUE(j.move_to(cancel->cx(), cancel->cy()) && j.xdo({"click", "1"}));
  }
  EXPECT_TRUE(j.await([&] { return !job_running(); }, stretched(60s))) << "the cancelled job never ended\n"
                                                                       << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.await_node("Label", "Saved", 30s));
  j.step_done("Exact aligner started", t);

  // Close as a window manager does.
  ASSERT_TRUE(j.w->close());
  auto ended = j.w->end();
  EXPECT_EQ(ended.status, 0) << ended.err;

  double total = 0;
  std::ofstream table(fs::current_path() / "quorvex-case-journey.txt");
  for (const auto& [name, s] : j.times) {
    table << name << "\t" << s << "\n";
    total += s;
  }
  std::printf("journey: %-34s %6.1f s\n", "all steps", total);
}

}  // namespace
