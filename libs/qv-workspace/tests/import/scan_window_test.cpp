// The workspace's scan window: its target, the Scan button beside Run, and
// a whole scan of the simulated typodont driven as the control bridge
// drives it, landing in the case as an import.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../core/support.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/import/scan_window.hpp"
#include "qv_workspace/inspector/inspector.hpp"
#include "qv_workspace/shell.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace std::chrono_literals;
using qv_case::ScanRole;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;
using qv_workspace::import::PopupScanWindow;
using qv_workspace::workspace::Workspace;

// Drives the workspace's scan window without a display, mostly over the real aligners module.
// Commands go in through start_scan_command(), which gives a ticket, and scan_result() is asked
// with that ticket until the answer is there. The scanner side works on a thread of its own, so
// the waits use real time and have a deadline. The later tests draw whole frames in the headless
// toolkit and look up widgets, rectangles and painted text in them.
std::unique_ptr<Workspace> aligner_workspace() {
  qv_workspace::workspace::Options o;
  o.log = [](const qv_workspace::LogEvent&) {};
  auto made = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(), std::nullopt, std::nullopt,
                                         std::move(o));
  EXPECT_TRUE(made);
  return made ? std::move(*made) : nullptr;
}

// The workspace holds the window through an interface; the cast reaches the real popup, whose
// state the tests read.
PopupScanWindow& popup_of(Workspace& ws) {
  auto* p = dynamic_cast<PopupScanWindow*>(ws.scan_window.get());
  EXPECT_TRUE(p) << "a workspace made without a scan window gets the real one";
  return *p;
}

// A command through the workspace as the bridge runs it: started, then its
// result polled for once a frame until it comes (a hung command fails).
std::expected<qv_json::Value, std::string> run(Workspace& ws, std::string_view id, qv_json::Value params = nullptr) {
  auto ticket = ws.start_scan_command(id, std::move(params));
  // The prefix tells a command that was turned down at the start from one that ran and failed.
  if (!ticket) return std::unexpected("refused: " + ticket.error());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    // An empty answer means "not yet". A present one holds either the value or the error text, and
    // both are passed on as they are. The loop calls nothing else on the workspace, so asking for
    // the result also has to move the work along.
    if (auto r = ws.scan_result(*ticket)) return *r;
    std::this_thread::sleep_for(1ms);
  }
  return std::unexpected(std::string(id) + " did not end");
}

TEST(ScanGlue, TheTargetIsTheRolesOfTheModulesImportCommand) {
  auto ws = aligner_workspace();
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->scan_target().roles, (std::vector<ScanRole>{ScanRole::Upper, ScanRole::Lower, ScanRole::Bite}));
  EXPECT_FALSE(ws->scan_target().context);
  EXPECT_FALSE(ws->scan_target().words);
  // The fake module's import leaf lists no roles.
  wstest::Built fake = wstest::headless();
  EXPECT_TRUE(fake->scan_target().roles.empty());

  ws->open_scan();
  EXPECT_TRUE(ws->scan_window->is_open());
  // Opening the window hands it the target, so the popup must show the roles the workspace
  // reports.
  EXPECT_EQ(popup_of(*ws).popup().ui.target.roles, ws->scan_target().roles);
  // The device searches it queued run on the window's own thread.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (popup_of(*ws).popup().busy() && std::chrono::steady_clock::now() < until) {
    // Without a poll in each turn, what the window's thread has found would not be taken over into
    // the popup.
    ws->poll();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(popup_of(*ws).popup().ui.devices.empty());
}

TEST(ScanGlue, TheWindowsEmptyViewScansThroughTheWorkspace) {
  // A window's workspace without a GPU: the view's Scan hook opens the
  // workspace's own scan window on the case.
  auto o = qv_workspace::shell::desktop_options(nullptr, nullptr);
  o.log = [](const qv_workspace::LogEvent&) {};
  auto made = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(), std::nullopt, std::nullopt,
                                         std::move(o));
  ASSERT_TRUE(made);
  // The hook belongs to the concrete view, so the link is cast back to it. Calling it takes the
  // path of the Scan button without drawing a frame.
  auto* centre = dynamic_cast<qv_workspace::view::CentreView*>((*made)->view_link.get());
  ASSERT_TRUE(centre && centre->hooks.scan);
  centre->hooks.scan(**made);
  EXPECT_TRUE((*made)->scan_window->is_open());
  EXPECT_EQ(popup_of(**made).popup().ui.target.roles.size(), 3u);
}

TEST(ScanGlue, RefusalsAndQuietCommandsLeaveTheWindowClosed) {
  auto ws = aligner_workspace();
  ASSERT_TRUE(ws);
  auto& popup = popup_of(*ws).popup();
  // The window is first aimed somewhere else on purpose. With a default target, the check below
  // that the context is gone would pass even if the command had not aimed the window again.
  popup.set_target(qv_scan_window::ScanTarget{}.with_context("elsewhere"));
  // An unknown id is refused at once, so there is no ticket to wait for.
  EXPECT_EQ(ws->start_scan_command("scan.nope", nullptr).error(), "unknown scan command scan.nope");
  // A closed window is aimed at the case first; a status asks quietly.
  auto status = run(*ws, "scan.status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(ws->scan_window->is_open());
  EXPECT_FALSE(popup.ui.target.context);
  EXPECT_EQ(popup.ui.target.roles.size(), 3u);
  // A failure comes back as "code: detail"; a taken result is gone.
  auto ticket = ws->start_scan_command("scan.start", nullptr);
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(ws->scan_window->is_open()) << "a command that acts shows the window";
  std::optional<std::expected<qv_json::Value, std::string>> failed;
  for (auto until = std::chrono::steady_clock::now() + 30s; !failed && std::chrono::steady_clock::now() < until;) {
    failed = ws->scan_result(*ticket);
    std::this_thread::sleep_for(1ms);
  }
  // The outer value says that an answer came before the deadline, the inner one that this answer
  // is an error.
  ASSERT_TRUE(failed && !*failed) << "starting without a scanner fails";
  EXPECT_NE(failed->error().find(": "), std::string::npos) << failed->error();
  EXPECT_FALSE(ws->scan_result(*ticket));
}

TEST(ScanGlue, TheSimulatedTypodontScannedThroughTheWorkspaceLandsInTheCase) {
  auto ws = aligner_workspace();
  ASSERT_TRUE(ws);
  // Small frames and no real-time pace let the simulated scanner deliver its points quickly.
  const auto connect = qv_json::Value::parse(
      R"({"backend": "sim", "device": "sim-typodont-upper", "options": {"realtime": false, "width": 160, "height": 120}})");
  ASSERT_TRUE(run(*ws, "scan.connect", connect));
  ASSERT_TRUE(run(*ws, "scan.start"));
  uint64_t points = 0;
  // Scanning goes on in the background while the status is read. If the deadline passes first, the
  // loop ends and the check on the point count below fails.
  for (auto until = std::chrono::steady_clock::now() + 30s; points < 5000 && std::chrono::steady_clock::now() < until;) {
    auto s = run(*ws, "scan.status");
    ASSERT_TRUE(s) << s.error();
    // A status that has no point count yet reads as zero and the loop goes on.
    points = s->value("points", uint64_t{0});
  }
  ASSERT_GE(points, 5000u);
  // The steps build on each other: the scan is stopped before its points are made into a mesh, and
  // the mesh is there before it is imported.
  ASSERT_TRUE(run(*ws, "scan.stop"));
  auto built = run(*ws, "scan.mesh-build", qv_json::Value{{"resolution_mm", 0.6}});
  ASSERT_TRUE(built) << built.error();

  // The hand-over answers once the workspace's import has landed.
  auto imported = run(*ws, "scan.import", qv_json::Value{{"role", "upper"}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->at("imported").size(), 1u) << imported->dump();
  const auto& c = ws->current()->case_;
  ASSERT_EQ(c.scans.size(), 1u);
  EXPECT_EQ(c.scans[0].role, ScanRole::Upper);
  // The scan entry holds only an id; the mesh itself is looked up among the state's blobs.
  const auto mesh = ws->current()->blobs.get(c.scans[0].mesh);
  ASSERT_TRUE(mesh);
  std::printf("typodont through the workspace: %llu points, imported scan of %zu vertices and %zu faces\n",
              static_cast<unsigned long long>(points), mesh->vertices.size(), mesh->faces.size());
  EXPECT_GT(mesh->faces.size(), 1000u);
  // The whole import is one step: the starting case and the imported one make two versions, so the
  // single undo below removes the scan again.
  EXPECT_EQ(ws->undo_stack.versions().size(), 2u);
  EXPECT_TRUE(ws->is_done("aligners.case.import-scans"));
  const auto keys = ws->toast_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "ws-toast-imported"), keys.end());
  // Nothing of the hand-over may stay behind once it has been answered, or it would still look
  // pending.
  EXPECT_FALSE(ws->scan_import);
  EXPECT_TRUE(ws->undo());
  EXPECT_TRUE(ws->current()->case_.scans.empty());
}

TEST(ScanGlue, TheScanButtonStandsBesideRunAndOpensTheWindow) {
  // Beside Run while the Run text with its padding fits, else below it.
  struct Row {
    float text, available, scan;
    bool beside;
  };
  // Besides the two widths, 40 points are needed: 100 + 160 + 40 = 300 fits and 299.9 does not,
  // and with both widths zero exactly 40 is enough. A NaN width fails the comparison, so the
  // button goes below.
  for (const Row& r : {Row{100, 300, 160, true}, Row{100, 299.9f, 160, false}, Row{0, 40, 0, true},
                       Row{100, std::nanf(""), 160, false}})
    EXPECT_EQ(qv_workspace::inspector::scan_beside_run(r.text, r.available, r.scan), r.beside) << r.available;

  auto ws = aligner_workspace();
  ASSERT_TRUE(ws);
  ws->parts = qv_workspace::shell::standard_parts();
  Headless h;
  qv_ui::fonts::install(h.context());
  // Selecting the import item makes the inspector show its Run button, which here is labelled for
  // choosing scans.
  ws->select_item("aligners.case.import-scans");
  auto frames = h.run(Script({1400, 900}).idle(2), [&](qv_ui::Ui& ui) { ws->show(ui); });
  // Both buttons are found by their accessible labels, and the two labels come from different text
  // catalogues.
  const auto* run = frames.back().access.find(qv_workspace::t("ws-btn-choose-scans"));
  const auto* scan = frames.back().access.find(qv_scan_window::t("scan-button"));
  ASSERT_TRUE(run && scan);
  EXPECT_NEAR(run->rect.center().y, scan->rect.center().y, 1.0f) << "one row in a 360-point inspector";
  EXPECT_LT(run->rect.max.x, scan->rect.min.x);
  EXPECT_GT(run->rect.width(), 100.0f);
  // The position comes from the frames drawn above, so the click script has to use the same window
  // size.
  const qv_ui::Vec2 at = scan->rect.center();
  h.run(Script({1400, 900}).click(at).idle(1), [&](qv_ui::Ui& ui) { ws->show(ui); });
  EXPECT_TRUE(ws->scan_window->is_open());
  EXPECT_EQ(popup_of(*ws).popup().ui.target.roles.size(), 3u);
  // While the window is open the workspace takes no keys.
  h.run(Script({1400, 900}).key(qv_ui::Key::F1).idle(1), [&](qv_ui::Ui& ui) { ws->show(ui); });
  // F1 is pressed with the scan window still open from the click, so the help must stay shut.
  EXPECT_FALSE(ws->help_open);
}

TEST(ScanGlue, TheFrameRecordsWhereTheViewIsDrawn) {
  wstest::Built b = wstest::headless();
  Headless h;
  qv_ui::fonts::install(h.context());
  h.run(Script({1400, 900}).idle(1), [&](qv_ui::Ui& ui) { b->show(ui); });
  // Without a 3D view the centre between the panels, above the timeline.
  EXPECT_EQ(b->view_rect.min.x, b->menu_rect.max.x);
  EXPECT_EQ(b->view_rect.max.x, b->inspector_rect.min.x);
  EXPECT_GT(b->view_rect.height(), 300.0f);
  EXPECT_TRUE(std::isfinite(b->view_rect.min.y) && std::isfinite(b->view_rect.max.y));
}

TEST(StatusLine, FrameRate) {
  struct Row {
    double interval;
    std::string want;
  };
  // The rate is one over the interval, rounded: 1 / 0.0166 is 60.2 and gives 60. It tops out at
  // 1000, so 0.0004 does not give 2500, and zero, negative and NaN intervals end there too. An
  // infinite interval gives 0.
  for (const Row& r : {Row{1.0 / 60, "60 fps"}, Row{0.0166, "60 fps"}, Row{0.5, "2 fps"}, Row{0.0, "1000 fps"},
                       Row{0.0004, "1000 fps"}, Row{-1, "1000 fps"}, Row{std::nan(""), "1000 fps"},
                       Row{INFINITY, "0 fps"}})
    EXPECT_EQ(qv_workspace::ui::fps_text(r.interval), r.want) << r.interval;

  // Shown with the advanced options only, from the toolkit's interval.
  wstest::Built b = wstest::headless();
  b->parts = qv_workspace::shell::standard_parts();
  Headless h;
  qv_ui::fonts::install(h.context());
  auto shows_rate = [&] {
    // Several frames are drawn and only the last is searched. The exact text "60 fps" relies on
    // the harness stepping one sixtieth of a second per frame.
    const auto frames = h.run(Script({1400, 900}).idle(3), [&](qv_ui::Ui& ui) { b->show(ui); });
    const auto& paint = frames.back().paint;
    return std::any_of(paint.begin(), paint.end(), [](const auto& op) { return op.text == "60 fps"; });
  };
  EXPECT_FALSE(shows_rate());
  // The flag lives in the toolkit context that shows_rate() draws with, so the check without it
  // has to come first.
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);
  EXPECT_TRUE(shows_rate());
}

}  // namespace
