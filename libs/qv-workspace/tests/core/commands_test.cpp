// Command jobs and their landing: versions, failures, toasts and the step
// history that follows undo and redo.
#include <gtest/gtest.h>

#include <fstream>

#include "support.hpp"

namespace {

using namespace wstest;
using qv_module_api::ToastLevel;
using qv_workspace::workspace::SpecJob;

// Counts the initial version too: a fresh workspace has one, and the first command that lands
// makes it two.
size_t versions(Workspace& ws) { return ws.undo_stack.versions().size(); }

TEST(Commands, SameCaseDropsARepeatedStepButNotAFunction) {
  Built b = headless();
  b->run_leaf("fake.segment");
  settle(*b);
  EXPECT_EQ(versions(*b), 2u);
  EXPECT_TRUE(b->is_done("fake.segment"));
  // The step again gives an equal case: no version.
  b->run_leaf("fake.segment");
  settle(*b);
  EXPECT_EQ(versions(*b), 2u);
  // A command that is no workflow step lands even when nothing changed.
  b->run_leaf("fake.note");
  settle(*b);
  EXPECT_EQ(versions(*b), 3u);
  // The last two versions are equal in content and still both kept, so the user can undo the
  // function as a separate entry.
  EXPECT_TRUE(qv_workspace::workspace::same_case(*b->undo_stack.versions()[2].state, *b->undo_stack.versions()[1].state));
  EXPECT_TRUE(b->toasts.empty());
}

// Equality goes by content, not by address: a copy and a separately built case with the same flag
// are equal, while a changed record, an extra blob or another module state is not.
TEST(Commands, SameCaseComparesRecordsBlobsAndModuleStates) {
  const qv_case::CaseState base(qv_case::Case::make("P"));
  qv_case::CaseState other_code = base;
  other_code.case_.patient_code = "Q";
  qv_case::CaseState with_blob = base;
  with_blob.blobs.insert(qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  const qv_case::CaseState flagged = fake::with_flag(base, "a");
  // Same flag name, other value: the comparison must look into the module state and not just at
  // its presence.
  const qv_case::CaseState flagged_other = fake::with_flag(base, "a", false);
  using qv_workspace::workspace::same_case;
  EXPECT_TRUE(same_case(base, qv_case::CaseState(base)));
  EXPECT_TRUE(same_case(flagged, fake::with_flag(base, "a")));
  EXPECT_FALSE(same_case(base, other_code));
  EXPECT_FALSE(same_case(base, with_blob));
  // Checked in both directions, because a comparison that walks only the left side's blobs would
  // miss those that exist only on the right.
  EXPECT_FALSE(same_case(with_blob, base));
  EXPECT_FALSE(same_case(base, flagged));
  EXPECT_FALSE(same_case(flagged, flagged_other));
}

// Runs a command error, a cancel, a panic and a lost result one after the other. Each has its own
// toast, log entry or outcome, and none may touch the case or the undo stack.
TEST(Commands, FailuresGiveTheirToastAndLoseNothing) {
  Built b = headless();
  b->run_leaf("fake.segment");
  settle(*b);
  // Kept as a shared pointer and compared at the end by address, so even an equal copy landing in
  // between would be noticed.
  const auto before = b->current();

  b->run_leaf("fake.fail");
  settle(*b);
  ASSERT_EQ(b->toasts.size(), 1u);
  EXPECT_EQ(b->toasts[0].toast.text, "ws-toast-command-failed");
  EXPECT_EQ(b->toasts[0].toast.level, ToastLevel::Error);
  EXPECT_EQ(b->toasts[0].toast.detail, "the teeth could not be found");
  // Marks the toast as belonging to a failed step, which is what a later success clears.
  EXPECT_TRUE(b->toasts[0].step_error);
  ASSERT_EQ(b.logged->size(), 1u);
  EXPECT_EQ((*b.logged)[0].code, "command-failed");
  EXPECT_EQ((*b.logged)[0].command, "fake.fail");
  EXPECT_EQ((*b.logged)[0].module, "fake");

  b->run_leaf("fake.cancel");
  settle(*b);
  b->run_leaf("fake.panic");
  settle(*b);
  EXPECT_EQ(b->toast_keys(),
            (std::vector<std::string>{"ws-toast-command-failed", "job-cancelled", "ws-toast-job-failed"}));
  EXPECT_EQ(b->toasts[1].toast.level, ToastLevel::Info);
  EXPECT_EQ(b->toasts[2].toast.detail, "job panicked: out of cheese");
  EXPECT_EQ(b.logged->back().code, "job-panicked");
  // One entry for the failed command and one for the panic.
  EXPECT_EQ(b.logged->size(), 2u);  // a cancel is not logged

  // A job whose result went missing: nothing lands, nothing is shown, and
  // the bridge hears that the command did not end.
  fake::gate().close();
  // The gate is closed first, so the job is still in the running list when its handle is fetched
  // below.
  ASSERT_TRUE(b->run_leaf_command("fake.block", qv_json::Value::object()));
  fake::gate().release();
  // Waiting on the handle here takes the result out before the workspace can collect it. The
  // workspace then finds a finished job with nothing to land.
  auto& job = std::get<SpecJob>(b->running[0].job);
  (void)job.handle.wait();
  settle(*b);
  EXPECT_EQ(b->toasts.size(), 3u);
  // The bridge still gets an answer, so a caller waiting for this command is not left hanging.
  ASSERT_TRUE(b->leaf_outcome && b->leaf_outcome->outcome);
  EXPECT_EQ(b->leaf_outcome->outcome->error(), "the command did not end");

  EXPECT_EQ(b->current(), before);
  EXPECT_EQ(versions(*b), 2u);
  // A later success clears the failure toast, keeps the others.
  b->run_leaf("fake.teeth");
  settle(*b);
  // Only the failed step's toast goes; the cancel and the panic were not marked as step errors.
  EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"job-cancelled", "ws-toast-job-failed"}));
}

TEST(Commands, BridgeLeafOutcomeHoldsTheOutput) {
  Built b = headless();
  EXPECT_FALSE(b->run_leaf_command("fake.unknown", qv_json::Value::object()));
  // An unknown command is refused before an outcome is set up, so there is nothing to wait for.
  EXPECT_FALSE(b->leaf_outcome);
  ASSERT_TRUE(b->run_leaf_command("fake.segment", qv_json::Value::object()));
  settle(*b);
  ASSERT_TRUE(b->leaf_outcome->outcome);
  // One star opens the optional, which says that the command has ended, the other the expected
  // value with its output.
  EXPECT_EQ(**b->leaf_outcome->outcome, qv_json::Value::object());
}

// A toast's time runs from its first showing and not from its creation, so toasts that had to wait
// for room still get their full six seconds.
TEST(Commands, ToastsExpireSixSecondsAfterTheyWereFirstShownFourAtATime) {
  Built b = headless();
  for (int i = 0; i < 6; ++i) b->toast({ToastLevel::Info, "info-" + std::to_string(i), std::nullopt});
  // Of six toasts the newest four are shown, indices 2 to 5. The two older ones wait and have no
  // start time yet.
  EXPECT_EQ(b->present_toasts(10.0), (std::vector<size_t>{2, 3, 4, 5}));
  EXPECT_FALSE(b->toasts[0].shown_at);
  EXPECT_EQ(b->present_toasts(15.9).size(), 4u);
  // The four shown at 10.0 go at 16.0; the two that waited start now.
  EXPECT_EQ(b->present_toasts(16.0), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"info-0", "info-1"}));
  EXPECT_EQ(b->toasts[0].shown_at, 16.0);
  // The two that started at 16.0 reach their six seconds at 22.0.
  b->present_toasts(22.0);
  EXPECT_TRUE(b->toasts.empty());

  // Sticky and error toasts stay and are always visible; they take room
  // from the others.
  b->toast({ToastLevel::Error, "e1", std::nullopt});
  b->toast({ToastLevel::Info, "i1", std::nullopt});
  b->toast({ToastLevel::Warning, "s1", std::nullopt}, true);
  b->toast({ToastLevel::Info, "i2", std::nullopt});
  b->toast({ToastLevel::Info, "i3", std::nullopt});
  // The error and the sticky toast take two of the four places. The two left go to the newest
  // others, so `i1` at index 1 waits.
  EXPECT_EQ(b->visible_toasts(), (std::vector<size_t>{0, 2, 3, 4}));
  b->present_toasts(30.0);
  b->present_toasts(100.0);
  // By 100.0 `i2` and `i3` have run out since 30.0. `i1` is still there because it gets room, and
  // its start time, only in this call.
  EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"e1", "i1", "s1"}));
  for (int i = 0; i < 3; ++i) b->toast({ToastLevel::Warning, "s", std::nullopt}, true);
  // Five toasts that must stay exceed the usual four. All are shown regardless, and `i1` gets no
  // place.
  EXPECT_EQ(b->visible_toasts(), (std::vector<size_t>{0, 2, 3, 4, 5}));
}

// The step history is stored beside the versions and found again when undo or redo switches to
// one. It must hold the cases only weakly, or versions dropped from the stack would stay in
// memory.
TEST(Commands, UndoAndRedoBringBackEachVersionsHistoryThroughWeakReferences) {
  Built b = headless();
  b->run_leaf("fake.segment");
  settle(*b);
  b->run_leaf("fake.note");
  settle(*b);
  const auto segmented = b->undo_stack.versions()[1].state;
  auto noted = b->current();
  EXPECT_TRUE(b->is_done("fake.note"));
  // A copy, so that the history after redo can be compared with the one before undo.
  const auto with_note = b->steps.history;
  ASSERT_TRUE(with_note.record("fake.note"));
  ASSERT_TRUE(with_note.record("fake.segment"));

  ASSERT_TRUE(b->undo());
  EXPECT_FALSE(b->is_done("fake.note"));
  EXPECT_FALSE(b->steps.history.record("fake.note"));
  ASSERT_TRUE(b->redo());
  EXPECT_TRUE(b->is_done("fake.note"));
  EXPECT_EQ(b->steps.history.to_json(), with_note.to_json());

  // Holders: the undo stack and this test; the step history adds none.
  EXPECT_EQ(noted.use_count(), 2);
  EXPECT_EQ(segmented.use_count(), 2);

  // A new branch drops the redo version, and nothing else keeps it: its
  // history entry is let go at the next landing.
  ASSERT_TRUE(b->undo());
  std::weak_ptr<const qv_case::CaseState> dropped = noted;
  // Gives up the test's own reference, which leaves the redo version as the only holder until the
  // new branch drops it.
  noted.reset();
  b->run_leaf("fake.teeth");
  settle(*b);
  EXPECT_TRUE(dropped.expired());
  b->run_leaf("fake.note");
  settle(*b);
  for (const auto& [w, h] : b->steps.per_version) EXPECT_FALSE(w.expired());
  // One history for each version: the entry of the dropped case was cleared away by the last
  // landing.
  EXPECT_EQ(b->steps.per_version.size(), b->undo_stack.versions().size());
}

TEST(Commands, RunningAnEarlierStepForgetsWhatCameAfterIt) {
  using qv_workspace::history::StepChange;
  Built b = headless();
  b->run_leaf("fake.teeth");  // not done without the segmentation: no record
  settle(*b);
  EXPECT_FALSE(b->steps.history.record("fake.teeth"));
  // Returns to the starting case, so that the two steps can now run in their proper order.
  ASSERT_TRUE(b->undo());
  b->run_leaf("fake.segment");
  settle(*b);
  b->run_leaf("fake.teeth");
  settle(*b);
  ASSERT_TRUE(b->steps.history.record("fake.teeth"));
  EXPECT_EQ(b->change_by("fake.segment", false), (StepChange{StepChange::Kind::Step, "fake.segment"}));
  EXPECT_EQ(b->change_by("fake.note", false), (StepChange{StepChange::Kind::Function, "fake.note"}));
  // With the second argument set, the change is credited to the import step, whatever command ran.
  EXPECT_EQ(b->change_by("fake.note", true), (StepChange{StepChange::Kind::Step, "fake.case.import-scans"}));
  EXPECT_EQ(b->change_by("aligners.view.aligner", false), (StepChange{StepChange::Kind::View, ""}));
  // A command that is neither a known step, function nor view gives no change at all.
  EXPECT_EQ(b->change_by("other", false), std::nullopt);

  // The segmentation again: the teeth stay done, yet their record goes.
  const auto again = std::make_shared<const qv_case::CaseState>(fake::with_flag(*b->current(), "again"));
  b->land_state("fake.segment", again, "l", StepChange{StepChange::Kind::Step, "fake.segment"});
  EXPECT_TRUE(b->steps.history.record("fake.segment"));
  EXPECT_FALSE(b->steps.history.record("fake.teeth"));
  // Whether a step is done is read from the case, while the record comes from the history, so the
  // two can differ.
  EXPECT_TRUE(b->is_done("fake.teeth"));
}

// A scan window whose outputs the test hands in.
struct FakeScanWindow final : qv_workspace::workspace::ScanWindow {
  std::vector<qv_workspace::workspace::ScanOutput> outputs;
  std::vector<std::pair<uint64_t, std::expected<qv_json::Value, qv_workspace::workspace::ScanFailure>>> done;
  // The exchange leaves the list empty, so a second poll does not deliver the same scan again.
  std::vector<qv_workspace::workspace::ScanOutput> take_outputs() override { return std::exchange(outputs, {}); }
  void output_done(uint64_t id, std::expected<qv_json::Value, qv_workspace::workspace::ScanFailure> r) override {
    done.emplace_back(id, std::move(r));
  }
};

// A scan that arrives while a command runs must be neither lost nor imported at once, since the
// command's result would then land on another case. It waits in a queue, together with its folder,
// until the command is done.
TEST(Commands, AScanFinishedDuringACommandIsImportedOnceTheCommandLands) {
  auto window = std::make_unique<FakeScanWindow>();
  FakeScanWindow* scans = window.get();
  Options o;
  o.scan_window = std::move(window);
  Built b = headless(std::move(o));

  const auto folder = std::filesystem::temp_directory_path() / "qv-workspace-scan-test";
  std::filesystem::create_directories(folder);
  // Not a real mesh: the fake import only notes the path it was given.
  std::ofstream(folder / "upper.ply") << "ply";
  {
    Held held;
    b->run_leaf("fake.block");
    scans->outputs.push_back({folder / "upper.ply", std::make_shared<qv_workspace::workspace::TempFolder>(folder), 7,
                              qv_case::ScanRole::Upper});
    // The output is taken from the window during the command, but only queued: no result is
    // reported and the blocked command is still the only job.
    b->poll();
    EXPECT_TRUE(scans->done.empty());
    EXPECT_EQ(b->queued_scans.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder));
    EXPECT_EQ(b->running.size(), 1u);
    EXPECT_TRUE(std::find(b->toast_keys().begin(), b->toast_keys().end(), "ws-toast-busy") == b->toast_keys().end());
  }
  settle(*b);
  ASSERT_EQ(scans->done.size(), 1u);
  // The id handed in with the output comes back with its result, so the window can tell its scans
  // apart.
  EXPECT_EQ(scans->done[0].first, 7u);
  ASSERT_TRUE(scans->done[0].second.has_value());
  EXPECT_EQ(scans->done[0].second->at("imported"), 1);
  const auto f = fake::flags(*b->current());
  // The command's flag is still set after the import, so the import worked on the case that the
  // command had landed.
  EXPECT_TRUE(f.value("blocked", false));
  EXPECT_EQ(f.at("imported"), qv_json::Value::array({(folder / "upper.ply").string()}));
  // The initial version, the blocked command and the import.
  EXPECT_EQ(versions(*b), 3u);
  EXPECT_FALSE(b->scan_import);
  EXPECT_FALSE(std::filesystem::exists(folder));  // the import is done with its folder
}

}  // namespace

namespace {

TEST(Commands, RemovingTheSelectedScanClearsTheSelectionAndSaysHowToUndo) {
  qv_case::CaseState s(qv_case::Case::make(""));
  qv_case::Scan scan;
  scan.id = qv_json::Uuid::new_v4();
  scan.source_name = "upper-arch.stl";
  scan.mesh = s.blobs.insert(qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  s.case_.scans.push_back(scan);
  Built b = headless({}, qv_project::Project::make({}, "t", s));
  b->selection.selected = qv_workspace::select::Component::of_scan(scan.id);
  // Copied out of the workspace, so the run below does not depend on the member it came from.
  const auto spec = *b->remove_scan_spec;
  b->run_spec(spec, {{"scan_id", scan.id.to_string()}}, qv_workspace::workspace::SpecPurpose::remove_scan(),
              "ws-job-command");
  settle(*b);
  EXPECT_TRUE(b->current()->case_.scans.empty());
  // The selected scan no longer exists after the landing, so the selection must not keep its id.
  EXPECT_FALSE(b->selection.selected);
  ASSERT_EQ(b->toast_keys(), std::vector<std::string>{"ws-toast-scan-removed"});
  EXPECT_NE(b->toasts[0].toast.detail->find("upper-arch.stl"), std::string::npos);
  EXPECT_TRUE(b->undo());
  EXPECT_EQ(b->current()->case_.scans.size(), 1u);
}

qv_command::CommandResult<qv_module_api::RunOutput> arch_moved(const qv_case::CaseState& s, const qv_json::Value&,
                                                               const qv_jobs::JobCtx&) {
  // The output lists what the module cleared, and this list is what the role toast reports on.
  return qv_module_api::RunOutput{fake::with_flag(s, "moved"),
                                 qv_json::Value{{"renumbered", true}, {"module_cleared", qv_json::Value::array({"teeth", "setup"})}}};
}
qv_command::CommandResult<qv_module_api::RunOutput> models(const qv_case::CaseState& s, const qv_json::Value&,
                                                          const qv_jobs::JobCtx&) {
  // The output is empty, so the follow-up for study models cannot depend on it and has to go by
  // the command's id.
  return qv_module_api::RunOutput{fake::with_flag(s, "models"), qv_json::Value::object()};
}

TEST(Commands, FollowUpsOfTheArchMoveAndTheStudyModels) {
  Built b = headless();
  // Registered under the aligner module's ids on the fake workspace, because the follow-ups are
  // tied to those ids. The functions behind them only set a flag, so that a changed case lands.
  b->specs.push_back({"aligners.case.set-arch", "x", "", fake::no_schema, arch_moved});
  b->specs.push_back({"aligners.output.study-models", "x", "", fake::no_schema, models});
  // Moving a scan to the other arch says which results it cleared.
  b->run_button_command("aligners.case.set-arch", qv_json::Value::object(), "ws-job-command");
  settle(*b);
  const auto keys = b->toast_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "ws-toast-role-changed"), keys.end()) << ::testing::PrintToString(keys);
  // The study models are of the initial position: the timeline goes there
  // and stops playing.
  b->timeline.stage = 4;
  b->timeline.playing = true;
  b->run_button_command("aligners.output.study-models", qv_json::Value::object(), "ws-job-command");
  settle(*b);
  // The layer is switched on as well, so the new models are visible right after they are made.
  EXPECT_TRUE(b->view.study_on);
  EXPECT_EQ(b->timeline.stage, 0u);
  EXPECT_FALSE(b->timeline.playing);
}

}  // namespace
