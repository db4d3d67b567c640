// The workspace object: construction, leaving, panel widths, undo and the
// busy rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.hpp"

namespace {

using namespace wstest;
using qv_workspace::panels::PanelWidths;
using qv_workspace::workspace::ExitKind;
using qv_workspace::workspace::WorkspaceAction;

// Builds headless workspaces over the fake module, acts on them through public calls and reads
// their public fields back. Tests that need a job to stay running close the fake module's gate
// with Held before starting "fake.block", so their checks don't depend on thread timing. The gate
// has to open again, and a fake save has to be marked done, before settle(); otherwise that wait
// runs to its 30 second limit and fails. Options carry the replaceable pieces: the job pool
// factory, the save hook and the clock.
TEST(Workspace, NewCaseStartsEmptyWithTheModulesCommandSet) {
  Built a = headless();
  Built b = headless();
  const auto& c = a->current()->case_;
  EXPECT_NE(c.id, b->current()->case_.id);
  EXPECT_FALSE(c.id.is_nil());
  EXPECT_TRUE(c.scans.empty());
  EXPECT_EQ(c.jaws, qv_case::Jaws::Both);
  EXPECT_EQ(a->steps.history.rev(), 0u);
  EXPECT_TRUE(a->steps.history.steps().empty());
  EXPECT_FALSE(a->manifest || a->thumbnail || a->read_only || a->native_dialogs);
  EXPECT_TRUE(a->is_clean());
  EXPECT_TRUE(a->toasts.empty());

  // "Shift+" does not parse and is left out of both lists; order is the module's.
  std::vector<std::string> ids;
  for (const auto& [id, combo] : a->shortcuts) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fake.segment", "fake.teeth", "fake.block"}));
  // Index 1 relies on the list order checked just above.
  EXPECT_EQ(a->shortcuts[1].second, (qv_workspace::keys::KeyCombo{qv_ui::Key::T, false, false, true}));
  EXPECT_EQ(a->shortcut_labels.at("fake.teeth"), "Ctrl + T");
  EXPECT_FALSE(a->shortcut_labels.contains("fake.note"));

  ASSERT_TRUE(a->import_spec);
  EXPECT_EQ(a->import_spec->id, "fake.case.import-scans");
  ASSERT_TRUE(a->set_role_spec && a->remove_scan_spec);
  EXPECT_EQ(a->set_role_spec->id, "case.set-role");
  EXPECT_EQ(a->menu_view.expanded, (std::set<std::string, std::less<>>{"fake.prep"}));
  EXPECT_EQ(a->panel_widths, (PanelWidths{288, 360}));
}

// The factory in make_jobs stands in for the real thread pool and notes each size it is asked for.
// Size 0 is tried first and size 1 after it fails, hence {0, 1}. Only when both fail does creation
// return an error, whose message puts the workspace's words before the pool's own.
TEST(Workspace, AJobPoolThatCannotStartIsAnErrorNotAStop) {
  std::vector<size_t> asked;
  Options o;
  o.make_jobs = [&](size_t n) -> std::expected<qv_jobs::JobSystem, qv_jobs::JobError> {
    asked.push_back(n);
    return std::unexpected(qv_jobs::JobError::pool("no threads"));
  };
  auto ws = Workspace::create_headless(std::make_unique<fake::Module>(), std::nullopt, std::nullopt, std::move(o));
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error().message(),
            "cannot start the background job threads: cannot start the job thread pool: no threads");
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1}));

  // One worker when one per processor fails.
  Options one;
  one.make_jobs = [](size_t n) -> std::expected<qv_jobs::JobSystem, qv_jobs::JobError> {
    if (n == 0) return std::unexpected(qv_jobs::JobError::pool("busy"));
    return qv_jobs::JobSystem::create(n);
  };
  Built b = headless(std::move(one));
  EXPECT_EQ(b->jobs.thread_count(), 1u);
}

TEST(Workspace, UnreadableHistoryOpensReadOnlyWithAStickyNotice) {
  qv_project::Project p = qv_project::Project::make({}, "2026-01-01T00:00:00Z", qv_case::CaseState(qv_case::Case::make("P1")));
  // A string where the revision number belongs makes the history unreadable while the case beside
  // it stays good, so the project still opens with its patient code and manifest.
  p.history = qv_json::Value::object({{"rev", "seven"}});
  Built b = headless({}, std::move(p), "/tmp/p.qvprj");
  EXPECT_TRUE(b->read_only);
  ASSERT_TRUE(b->steps.load_error);
  EXPECT_EQ(b->current()->case_.patient_code, "P1");
  EXPECT_TRUE(b->manifest);
  EXPECT_EQ(b->sticky_toast_keys(), (std::vector<std::string>{"ws-toast-history-unreadable"}));
  ASSERT_TRUE(b->toasts[0].toast.detail);
  // Only containment is checked, so the translated words around the load error may change freely.
  EXPECT_NE(b->toasts[0].toast.detail->find(*b->steps.load_error), std::string::npos);
  ASSERT_EQ(b.logged->size(), 1u);
  EXPECT_EQ((*b.logged)[0].level, LogEvent::Level::Warning);
  EXPECT_EQ((*b.logged)[0].module, "fake");

  // No history entry at all (an empty array) is simply a fresh history.
  qv_project::Project q = qv_project::Project::make({}, "2026-01-01T00:00:00Z", qv_case::CaseState(qv_case::Case::make("P2")));
  Built c = headless({}, std::move(q));
  EXPECT_FALSE(c->read_only || c->steps.load_error);
}

TEST(Workspace, PanelWidthsKeepTheirBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float menu, inspector;
    PanelWidths want;
  };
  // The menu stays within 220 to 480 and the inspector within 300 to 720. A value that is not
  // finite gives the default, 288 or 360, and not the nearest bound: inf for the menu gives 288,
  // not 480.
  const Case cases[] = {{nan, 1000, {288, 720}}, {100, 250, {220, 300}}, {500, 400, {480, 400}},
                        {inf, -inf, {288, 360}}, {300, 500, {300, 500}}};
  Built b = headless();
  for (const Case& c : cases) {
    EXPECT_EQ(PanelWidths::clamped(c.menu, c.inspector), c.want) << c.menu << " " << c.inspector;
    // The setter has to clamp the same way as the static function. One workspace serves all rows,
    // so a width left over from the row before would show up here.
    b->set_panel_widths(c.menu, c.inspector);
    EXPECT_EQ(b->panel_widths, c.want);
  }
}

// A dirty version: any landed state.
void make_dirty(Workspace& ws) {
  // Landing a state directly makes the version dirty without starting a command, which keeps the
  // dirty column independent of the two job columns.
  ws.land_state("fake.note", std::make_shared<const qv_case::CaseState>(fake::with_flag(*ws.current(), "x")), "l",
                std::nullopt);
}

TEST(Workspace, RequestQuitByVersionAndJobs) {
  // The answer is what request_quit() returns. The last three columns say where a refused quit is
  // remembered: pending_exit waits for the user's confirmation, exit_after_save for the running
  // save, and saved_with is the exit handed to a newly started save.
  struct Row {
    const char* what;
    bool dirty, file, save_running, command_running;
    std::optional<ExitKind> confirm_before;
    bool answer;
    std::optional<ExitKind> pending, after_save, saved_with;
  };
  const Row rows[] = {
      {"clean, idle", false, false, false, false, {}, true, {}, {}, {}},
      {"clean, a command runs", false, false, false, true, {}, true, {}, {}, {}},
      {"clean, a save runs", false, true, true, false, {}, false, {}, ExitKind::Quit, {}},
      {"dirty, writable file", true, true, false, false, {}, false, {}, {}, ExitKind::Quit},
      {"dirty, no file", true, false, false, false, {}, false, ExitKind::Quit, {}, {}},
      {"confirmation for Home open", true, false, false, false, ExitKind::Home, false, ExitKind::Quit, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::optional<ExitKind> saved_with;
    Options o;
    // This hook replaces the real save, so nothing is written to the path in the row. The captured
    // variable is declared before the workspace and so outlives it.
    o.parts.save_then = [&](Workspace&, std::optional<ExitKind> k) { saved_with = k; };
    Built b = headless(std::move(o), std::nullopt,
                       r.file ? std::optional<std::filesystem::path>("/tmp/case.qvprj") : std::nullopt);
    if (r.dirty) make_dirty(*b);
    auto save_done = std::make_shared<bool>(false);
    if (r.save_running) start_fake_save(*b, save_done);
    // Declared after the workspace, so it is destroyed first and the gate is open by the time the
    // workspace goes away.
    Held held;
    if (r.command_running) b->run_leaf("fake.block");
    b->pending_exit = r.confirm_before;
    EXPECT_EQ(b->request_quit(), r.answer);
    EXPECT_EQ(b->pending_exit, r.pending);
    EXPECT_EQ(b->exit_after_save, r.after_save);
    EXPECT_EQ(saved_with, r.saved_with);
    // Even a granted quit queues nothing: the caller learns it from the return value alone, unlike
    // request_exit() in the next test.
    EXPECT_TRUE(b->actions.empty());
    *save_done = true;
    // Held would open the gate only at the end of the row, which is too late for the settle()
    // below.
    fake::gate().release();
    settle(*b);
  }
}

TEST(Workspace, LeavingACleanCaseQueuesOneAction) {
  Built b = headless();
  EXPECT_FALSE(b->is_leaving());
  b->request_exit(ExitKind::Close);
  // Leaving is tied to the queued action: it turns true when the exit is queued and false again
  // once take_action() has handed it out.
  EXPECT_TRUE(b->is_leaving());
  EXPECT_EQ(b->take_action(), (WorkspaceAction{WorkspaceAction::Kind::CloseProject, {}}));
  EXPECT_EQ(b->take_action(), std::nullopt);
  EXPECT_FALSE(b->is_leaving());
  b->open_settings();
  EXPECT_EQ(b->take_action()->kind, WorkspaceAction::Kind::OpenSettings);
}

TEST(Workspace, BusyRuleRefusesEveryStarterButNotBesideASave) {
  Built b = headless();
  {
    Held held;
    b->run_leaf("fake.block");
    ASSERT_EQ(b->running.size(), 1u);
    EXPECT_TRUE(b->is_busy());
    // The gate guarantees that the job is still running, so a wait of zero has to report false.
    EXPECT_FALSE(b->wait_for_jobs(0ns));

    b->run_leaf("fake.segment");
    b->run_command(std::make_unique<qv_module_api::SpecCommand>(spec(*b, "fake.note"), qv_json::Value::object()));
    b->run_button_command("fake.note", qv_json::Value::object(), "ws-job-command");
    EXPECT_TRUE(b->run_leaf_command("fake.segment", qv_json::Value::object()));
    EXPECT_EQ(b->running.size(), 1u);
    // The bridge's leaf stays pending: it never ran.
    ASSERT_TRUE(b->leaf_outcome);
    EXPECT_FALSE(b->leaf_outcome->outcome);
    EXPECT_FALSE(b->undo());
    // The five refused calls above leave four busy notices, all of them warnings.
    EXPECT_EQ(b->toast_keys(), std::vector<std::string>(4, "ws-toast-busy"));
    for (const auto& t : b->toasts) EXPECT_EQ(t.toast.level, qv_module_api::ToastLevel::Warning);
  }
  settle(*b);
  // The two versions are the starting one and the one "fake.block" landed; the refused commands
  // added none.
  EXPECT_EQ(b->undo_stack.versions().size(), 2u);
  // The end of the other command must not be taken for the result of the refused leaf.
  EXPECT_FALSE(b->leaf_outcome->outcome);

  // Beside a save a command starts, and undo works.
  auto save_done = std::make_shared<bool>(false);
  start_fake_save(*b, save_done);
  EXPECT_FALSE(b->is_busy());
  EXPECT_TRUE(b->undo());
  b->run_leaf("fake.segment");
  EXPECT_EQ(b->running.size(), 2u);
  *save_done = true;
  settle(*b);
  EXPECT_TRUE(b->current()->module("fake"));
}

TEST(Workspace, WaitForJobsWithZeroTimeoutNeverSleeps) {
  auto clock = std::make_shared<qv_base::ManualClock>();
  Options o;
  o.clock = clock;
  Built b = headless(std::move(o));
  EXPECT_TRUE(b->wait_for_jobs(0ns));
  Held held;
  b->run_leaf("fake.block");
  EXPECT_FALSE(b->wait_for_jobs(0ns));
  // The manual clock stands still unless something sleeps on or advances it, so zero elapsed time
  // proves that neither wait slept.
  EXPECT_EQ(clock->elapsed(), 0ns);
  EXPECT_FALSE(b->wait_for_jobs(20ms));
  EXPECT_GE(clock->elapsed(), 20ms);
  fake::gate().release();
  // On the manual clock the 30 seconds of settle() could pass before the worker thread has really
  // finished, so the real clock goes back in first.
  b->clock = qv_base::system_clock();
  settle(*b);
}

TEST(Workspace, ImportCommandIsDoneWhenEveryScanHasAConfirmedRole) {
  qv_case::CaseState s(qv_case::Case::make(""));
  qv_case::Scan scan;
  scan.role_source = qv_case::RoleSource::Provisional;
  s.case_.scans.push_back(scan);
  Built b = headless({}, qv_project::Project::make({}, "t", s));
  EXPECT_FALSE(b->is_done("fake.case.import-scans"));
  // A detected role is enough to count as confirmed; only the provisional one above keeps the
  // command open.
  s.case_.scans[0].role_source = qv_case::RoleSource::Detected;
  Built c = headless({}, qv_project::Project::make({}, "t", s));
  EXPECT_TRUE(c->is_done("fake.case.import-scans"));
}

}  // namespace
