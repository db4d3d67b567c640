// Whole workspace frames with the shell's parts in place, under the
// headless harness: what the bars, inspector and timeline show, and the
// leave confirmation and shortcut list driven by mouse and keys.
#include <gtest/gtest.h>

#include <atomic>

#include "../core/support.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/shell.hpp"
#include <thread>

#include "../save/fixture.hpp"
#include "qv_mesh/io.hpp"
#include "qv_module_api/ui.hpp"
#include "qva_model/state.hpp"

namespace {

using qv_ui::harness::FrameResult;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;
using qv_workspace::t;
using qv_workspace::t_args;

// Compares the whole text of a single paint operation. Text that was wrapped into several lines is
// therefore not found by its full string.
bool painted(const FrameResult& f, std::string_view text) {
  return std::any_of(f.paint.begin(), f.paint.end(), [&](const auto& op) { return op.text == text; });
}

// A workspace together with the headless window that draws it. Both live across calls to `run`, so
// a test can click in one script and look at the result in the next. Fonts and shell parts are put
// in place before the first frame.
struct Screen {
  Headless h;
  wstest::Built b;
  explicit Screen(std::optional<qv_project::Project> p = std::nullopt) : Screen(wstest::headless({}, std::move(p))) {}
  explicit Screen(wstest::Built built) : b(std::move(built)) {
    qv_ui::fonts::install(h.context());
    b->parts = qv_workspace::shell::standard_parts();
  }
  // Gathers the actions of all runs and is not cleared between them, so a test can check that an
  // exit was reported exactly once.
  std::vector<qv_workspace::workspace::WorkspaceAction> actions;
  std::vector<FrameResult> run(const Script& s) {
    return h.run(s, [&](qv_ui::Ui& ui) {
      if (auto a = b->show(ui)) actions.push_back(*a);
    });
  }
};

TEST(ShellFrame, BarsInspectorAndTimelineOfANewCase) {
  Screen s;
  const auto frames = s.run(Script({1400, 900}).idle(2));
  const FrameResult& f = frames.back();
  EXPECT_TRUE(painted(f, t("ws-untitled")));
  EXPECT_TRUE(painted(f, ".qvprj"));
  // The project name sits on the bar inside the window, after the module badge.
  for (const std::string& text : {t("ws-untitled"), std::string(".qvprj")}) {
    const auto* n = f.access.find(text);
    ASSERT_TRUE(n) << text;
    // The left half of the 1400-wide window, and below it the top 48 units that hold the bar.
    EXPECT_LT(n->rect.max.x, 700) << text;
    EXPECT_LE(n->rect.max.y, 48) << text;
  }
  // The inspector's hint is broken into lines that keep the panel's margin.
  const qv_ui::Rect insp = s.b->inspector_rect;
  std::string hint;
  for (const auto& n : f.access.nodes()) {
    // Leaves only labels that start at or right of the inspector's edge and below the top bar.
    if (n.role != qv_ui::Role::Label || n.rect.min.x < insp.min.x || n.rect.min.y < 48) continue;
    EXPECT_GE(n.rect.min.x, insp.min.x + 12) << n.label;
    EXPECT_LE(n.rect.max.x, insp.max.x - 12) << n.label;
    // Wrapped lines are recognised as fragments of the hint and joined with spaces. The result
    // must equal the full text, so a word lost or split by the wrapping fails the test.
    if (t("ws-inspector-select").find(n.label) != std::string::npos) hint += (hint.empty() ? "" : " ") + n.label;
  }
  EXPECT_EQ(hint, t("ws-inspector-select"));
  EXPECT_TRUE(painted(f, t("ws-tl-empty")));
  EXPECT_TRUE(painted(f, t("ws-hint-default")));
  EXPECT_FALSE(painted(f, t("ws-unsaved")));  // nothing changed yet
  const auto* undo = f.access.find(t("undo"));
  ASSERT_TRUE(undo);
  // The button is drawn but disabled, as a new case has nothing to undo.
  EXPECT_FALSE(undo->enabled);
  // The first timeline button is there and off without stages.
  const auto* first = f.access.find(t("ws-tl-first"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->enabled);
}

TEST(ShellFrame, TheTimelineAtWeekSixAndTheLeaveConfirmation) {
  qv_case::CaseState c(qv_case::Case::make("P7"));
  qva_model::AlignersState a;
  // Twenty-one stages with indices 0 to 20, so the last stage is 20 and not 21.
  for (uint32_t i = 0; i <= 20; ++i) a.stages.push_back({i, {}, {}});
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(a));
  Screen s(qv_project::Project::make({}, "2026-01-01T00:00:00Z", c));
  s.b->timeline.stage = 3;
  auto frames = s.run(Script({1400, 900}).idle(2));
  EXPECT_TRUE(painted(frames.back(), "03"));
  // Stage 3 reads as week 6, that is two weeks for each stage.
  EXPECT_TRUE(painted(frames.back(), t_args("ws-tl-of-week", {{"last", "20"}, {"week", "6"}})));
  EXPECT_TRUE(painted(frames.back(), "P7"));
  // Stages that disappear clamp the stage on the next frame.
  s.b->timeline.stage = 99;
  frames = s.run(Script({1400, 900}).idle(1));
  EXPECT_EQ(s.b->timeline.stage, 20u);

  // A change, then the home tile: no file, so the confirmation asks.
  s.b->run_leaf("fake.segment");
  wstest::settle(*s.b);
  frames = s.run(Script({1400, 900}).idle(1));
  const auto* found = frames.back().access.find(t("ws-home"));
  ASSERT_TRUE(found);
  // The centre is copied because `found` points into `frames`, which the next run replaces. The
  // same point serves for the second click further down.
  const qv_ui::Vec2 home = found->rect.center();
  frames = s.run(Script({1400, 900}).click(home).idle(1));
  // With unsaved changes the click only records the wish to leave; no action is reported until the
  // confirmation is answered.
  EXPECT_EQ(s.b->pending_exit, qv_workspace::workspace::ExitKind::Home);
  EXPECT_TRUE(painted(frames.back(), t("ws-confirm-title")));
  EXPECT_TRUE(painted(frames.back(), t_args("ws-confirm-body", {{"name", "P7"}})));
  // Escape keeps the project open.
  frames = s.run(Script({1400, 900}).key(qv_ui::Key::Escape).idle(1));
  EXPECT_FALSE(s.b->pending_exit);
  // Escape withdraws the pending exit without reporting anything to the caller.
  EXPECT_TRUE(s.actions.empty());

  // Again, and Don't save leaves at once.
  frames = s.run(Script({1400, 900}).click(home).idle(1));
  const auto* discard = frames.back().access.find(t("ws-confirm-discard"));
  ASSERT_TRUE(discard);
  const qv_ui::Vec2 at = discard->rect.center();
  s.run(Script({1400, 900}).click(at).idle(1));
  // Exactly one action over the whole test: neither the first click nor Escape may have added one.
  EXPECT_EQ(s.actions, (std::vector<qv_workspace::workspace::WorkspaceAction>{
                           qv_workspace::workspace::WorkspaceAction::of_exit(qv_workspace::workspace::ExitKind::Home)}));
}

TEST(ShellFrame, F1OpensTheShortcutListAndAClickOutsideClosesIt) {
  Screen s;
  auto frames = s.run(Script({1400, 900}).key(qv_ui::Key::F1).idle(1));
  EXPECT_TRUE(s.b->help_open);
  EXPECT_TRUE(painted(frames.back(), t("ws-help-title")));
  EXPECT_TRUE(painted(frames.back(), "Ctrl Shift Z"));
  EXPECT_TRUE(painted(frames.back(), t("ws-key-stage")));
  // A point near the lower left corner of the 1400 by 900 window, clear of the list.
  s.run(Script({1400, 900}).click({20, 880}).idle(1));
  EXPECT_FALSE(s.b->help_open);
}

}  // namespace

namespace {

// A role marked provisional must be confirmed by the user. The confirmation changes the source of
// the role to explicit and keeps the role and the scan themselves.
TEST(ShellFrame, TheImportCardConfirmsAGuessedRole) {
  qv_case::CaseState c(qv_case::Case::make("P8"));
  qv_case::Scan sc;
  sc.id = qv_json::Uuid::new_v4();
  sc.role = qv_case::ScanRole::Upper;
  sc.role_source = qv_case::RoleSource::Provisional;
  sc.source_name = "scan-a.stl";
  // A single triangle is enough, as the card only needs a scan with a mesh to list.
  sc.mesh = c.blobs.insert(qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  c.case_.scans.push_back(sc);
  Screen s(qv_project::Project::make({}, "2026-01-01T00:00:00Z", c));
  s.b->select_item("fake.case.import-scans");
  auto frames = s.run(Script({1400, 900}).idle(2));
  EXPECT_TRUE(painted(frames.back(), t("ws-import-role-title")));
  EXPECT_TRUE(painted(frames.back(), "scan-a.stl"));
  EXPECT_TRUE(painted(frames.back(), t("ws-import-provisional-hint")));
  EXPECT_TRUE(painted(frames.back(), t("ws-btn-choose-scans")));
  const auto* confirm = frames.back().access.find(t("ws-import-confirm-role"));
  ASSERT_TRUE(confirm);
  const qv_ui::Vec2 at = confirm->rect.center();
  s.run(Script({1400, 900}).click(at).idle(1));
  // The click starts work that lands later, so the case is read only after the workspace has
  // settled.
  wstest::settle(*s.b);
  // Still one scan: the confirmation edits the existing record instead of adding another.
  ASSERT_EQ(s.b->current()->case_.scans.size(), 1u);
  EXPECT_EQ(s.b->current()->case_.scans[0].role_source, qv_case::RoleSource::Explicit);
  EXPECT_EQ(s.b->current()->case_.scans[0].role, qv_case::ScanRole::Upper);
  frames = s.run(Script({1400, 900}).idle(1));
  EXPECT_FALSE(painted(frames.back(), t("ws-import-provisional-hint")));
}

}  // namespace

namespace {

// The check for an open arch runs beside the frames, so its result shows up some frames after the
// scan list is opened. The test uses a sample arch from disk, because the status depends on real
// geometry.
TEST(ShellFrame, AdvancedScanListOffersABaseForAnOpenArch) {
  qv_case::CaseState c(qv_case::Case::make("P9"));
  qv_case::Scan sc;
  sc.id = qv_json::Uuid::new_v4();
  sc.role = qv_case::ScanRole::Lower;
  sc.source_name = "arch-lower.stl";
  auto mesh = qv_mesh::io::read_with(savetest::sample("arch-lower.stl"), qv_mesh::io::MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(mesh);
  sc.mesh = c.blobs.insert(std::move(*mesh));
  c.case_.scans.push_back(sc);
  Screen s(savetest::aligners(qv_project::Project::make({}, "2026-01-01T00:00:00Z", c)));
  // The advanced mode is read from the UI context, so it is switched on there before the first
  // frame is drawn.
  s.h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);
  s.b->select_item("aligners.case.import-scans");
  std::vector<FrameResult> frames;
  // Draws frames until the status appears, with a pause of 1 ms after each miss. The limit of 3000
  // rounds turns a check that does not finish into a failed expectation instead of a hang.
  for (int i = 0; i < 3000 && !(frames.size() && painted(frames.back(), t("ws-base-status-open"))); ++i) {
    frames = s.run(Script({1400, 900}).idle(1));
    if (!painted(frames.back(), t("ws-base-status-open"))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(painted(frames.back(), t("ws-import-base-title")));
  EXPECT_TRUE(painted(frames.back(), t("ws-base-status-open")));
  EXPECT_TRUE(painted(frames.back(), t("ws-import-base") + " \u00B7 " + t("ws-role-lower")));
  EXPECT_TRUE(painted(frames.back(), t("ws-import-flip")));
  EXPECT_EQ(s.b->open_scans.tests_started(), 1u);  // once, however many frames
}

// A follow-up job with the same name in the same list slot starts its bar
// afresh: it never shows the share its predecessor reached.
TEST(ShellFrame, TheStatusBarStartsAfreshForTheNextJob) {
  using qv_workspace::workspace::CommandJob;
  using qv_workspace::workspace::CommandRunResult;
  Screen s;
  // Holds both jobs at their reported share until the frames have been checked. The jobs read it
  // by reference, so they must end before the test returns.
  std::atomic<bool> go{false};
  auto start = [&](float share) {
    auto handle = s.b->jobs.spawn("test", [&go, share](const qv_jobs::JobCtx& ctx) -> CommandRunResult {
      // The share is reported before the job starts waiting; the helper in turn waits for it to
      // arrive, so the next frame is sure to see it.
      ctx.set_progress(share, std::nullopt);
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::unexpected(qv_command::CommandError{});
    });
    s.b->running.push_back(
        {CommandJob{"test", std::move(handle), "test.job", s.b->current(), std::nullopt}, "ws-job-command"});
    while (s.b->running.back().progress().fraction < share) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  start(0.9f);
  EXPECT_TRUE(painted(s.run(Script({1400, 900}).idle(1)).back(), "90 %"));
  const auto* slot = &s.b->running.front();
  // The first job is moved out rather than dropped, so that it stays alive and can be waited for
  // at the end. Clearing a vector keeps its storage, which lets the second job take the same
  // address.
  qv_workspace::workspace::Running first = std::move(s.b->running.front());
  s.b->running.clear();
  start(0.1f);
  ASSERT_EQ(&s.b->running.front(), slot);  // the very case that carried the old share over
  const auto frame = s.run(Script({1400, 900}).idle(1)).back();
  EXPECT_TRUE(painted(frame, "10 %"));
  EXPECT_FALSE(painted(frame, "90 %"));
  go = true;
  // Both jobs have to be finished here, as `go` is destroyed at the end of the test while they
  // would still be reading it.
  while (!first.is_finished() || !s.b->running.front().is_finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.b->running.clear();
}

}  // namespace
