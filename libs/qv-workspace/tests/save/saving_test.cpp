// Saving into a real folder: the file the writer leaves, what the workspace
// does with failures, the merge and queue of saves, the read-only rules,
// the autosave clock and the save dialog.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixture.hpp"
#include "qv_base/version.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/import/report.hpp"
#include "qv_workspace/save/project.hpp"
#include "qv_workspace/shell.hpp"

namespace {

using namespace savetest;
using qv_workspace::workspace::ExitKind;
using qv_workspace::workspace::WorkspaceAction;
namespace save = qv_workspace::save;
namespace project = qv_workspace::project;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void add_scan(Workspace& ws, std::string name) {
  qv_workspace::import::import_files(ws, std::vector<fs::path>{fs::path("/scans") / name});
  settle(ws);
}

size_t count(const std::vector<std::string>& keys, std::string_view key) {
  return static_cast<size_t>(std::count(keys.begin(), keys.end(), key));
}

TEST(Saving, SampleArchesSavedReloadAsTheSameCaseAndHistory) {
  TempDir dir;
  auto b = aligners();
  b->import_spec = builtin("case.import");
  qv_workspace::import::import_files(*b, std::vector<fs::path>{sample("arch-upper.stl"), sample("arch-lower.stl")});
  settle(*b);
  ASSERT_EQ(b->current()->case_.scans.size(), 2u);

  save::save_to(*b, dir.path / "case-12");
  EXPECT_TRUE(save::is_saving(*b));
  EXPECT_EQ(save::status(*b).text_key, "ws-saving");
  settle(*b);
  const fs::path file = dir.path / "case-12.qvprj";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(b->file, file);
  EXPECT_FALSE(save::is_dirty(*b));
  EXPECT_EQ(save::status(*b), (save::Status{"ws-saved", "status_success", "ws-autosave-on"}));
  EXPECT_EQ(count(b->toast_keys(), "ws-toast-saved"), 1u);
  EXPECT_EQ(qv_workspace::import::display_name(*b), "case-12");
  EXPECT_EQ(b->take_action(), (WorkspaceAction{WorkspaceAction::Kind::Saved, file}));
  EXPECT_EQ(std::system(("unzip -tq '" + file.string() + "' > /dev/null").c_str()), 0);

  auto loaded = qv_project::load(file, project::project_codecs(*b->module));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->issues.empty());
  EXPECT_TRUE(qv_workspace::workspace::same_case(loaded->project.state, *b->current()));
  EXPECT_EQ(loaded->project.history, b->steps.history.to_json());
  // The writer is named by this build, not by a fixed text.
  EXPECT_EQ(loaded->project.manifest.app.version, qv_base::kVersion);
  EXPECT_EQ(loaded->project.manifest.app.commit, project::build_commit());
  EXPECT_NE(loaded->project.manifest.app.commit, "dev");

  // The command-line program opens it as the same case (when it is built).
  if (const fs::path cli = QV_WORKSPACE_CLI; !cli.empty() && fs::exists(cli)) {
    const fs::path out = dir.path / "info.json";
    ASSERT_EQ(std::system(("'" + cli.string() + "' info --in '" + file.string() + "' > '" + out.string() + "' 2>&1").c_str()), 0)
        << bytes_of(out);
    const auto info = qv_json::Value::parse(bytes_of(out));
    std::cout << "  quorvex-cli info: " << info.dump().substr(0, 400) << "\n";
    EXPECT_NE(info.dump().find("arch-upper.stl"), std::string::npos);
  }

  // Saved again, the project keeps its id and creation time.
  const auto first = loaded->project.manifest;
  b->manifest = first;
  save::save_to(*b, file);
  settle(*b);
  auto again = qv_project::load(file, project::project_codecs(*b->module));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->project.manifest.project_id, first.project_id);
  EXPECT_EQ(again->project.manifest.created, first.created);
}

TEST(Saving, AFailedWriteKeepsThePreviousFileAndIsNotRetriedUntilTheNextChange) {
  TempDir dir;
  FillingFs fsys;
  const fs::path file = dir.path / "p.qvprj";
  wstest::Built b = wstest::headless({}, std::nullopt, file);
  b->save_seams.fs = &fsys;
  add_scan(*b, "a.stl");
  save::save(*b);
  settle(*b);
  const std::string before = bytes_of(file);
  ASSERT_FALSE(before.empty());

  add_scan(*b, "b.stl");
  fsys.full = true;
  EXPECT_EQ(save::tick(*b, 10.0), 2.0);  // the clock starts with the new version
  EXPECT_EQ(save::tick(*b, 11.5), 0.5);
  EXPECT_EQ(save::tick(*b, 12.0), std::nullopt);
  ASSERT_TRUE(save::is_saving(*b));
  settle(*b);
  EXPECT_EQ(count(b->toast_keys(), "ws-toast-autosave-failed"), 1u);
  EXPECT_EQ(bytes_of(file), before);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.qvprj"}));  // no temporary left
  EXPECT_EQ(save::status(*b).text_key, "ws-not-saved");
  EXPECT_EQ(save::status(*b).dot_token, "status_danger");
  ASSERT_FALSE(b.logged->empty());
  EXPECT_EQ(b.logged->back().code, "autosave-failed");

  // The same version is not tried again, however long it waits.
  EXPECT_EQ(save::tick(*b, 100.0), std::nullopt);
  EXPECT_FALSE(save::is_saving(*b));

  // The next change restarts the clock and saves 2.0 s later.
  fsys.full = false;
  add_scan(*b, "c.stl");
  EXPECT_EQ(save::status(*b).text_key, "ws-unsaved");
  EXPECT_EQ(save::tick(*b, 200.0), 2.0);
  EXPECT_EQ(save::tick(*b, 202.0), std::nullopt);
  settle(*b);
  EXPECT_FALSE(save::is_dirty(*b));
  EXPECT_NE(bytes_of(file), before);
  EXPECT_EQ(count(b->toast_keys(), "ws-toast-saved"), 1u);  // an autosave says nothing
}

TEST(Saving, NoAutosaveWithoutAWritableFileOrWhileSomethingIsOpen) {
  wstest::Built fresh = wstest::headless();
  EXPECT_EQ(save::status(*fresh).text_key, "");  // a new project: nothing to show
  add_scan(*fresh, "a.stl");
  EXPECT_EQ(save::status(*fresh), (save::Status{"ws-unsaved", "accent_amber", "ws-autosave-off"}));
  EXPECT_EQ(save::tick(*fresh, 0), std::nullopt);
  EXPECT_EQ(save::tick(*fresh, 50), std::nullopt);

  TempDir dir;
  wstest::Built b = wstest::headless({}, std::nullopt, dir.path / "p.qvprj");
  add_scan(*b, "a.stl");
  b->help_open = true;
  EXPECT_EQ(save::tick(*b, 0), std::nullopt);
  EXPECT_EQ(save::tick(*b, 5), std::nullopt);
  b->help_open = false;
  EXPECT_EQ(save::tick(*b, 5), std::nullopt);  // idle long enough: saves now
  settle(*b);
  EXPECT_TRUE(fs::exists(dir.path / "p.qvprj"));
}

TEST(Saving, RequestsDuringASaveMergeOrQueueAndExitsWaitForTheirSave) {
  TempDir dir;
  FillingFs fsys;
  const fs::path a = dir.path / "a.qvprj", other = dir.path / "other.qvprj";
  wstest::Built b = wstest::headless({}, std::nullopt, a);
  b->save_seams.fs = &fsys;
  add_scan(*b, "a.stl");

  // An autosave runs; Save twice merges into it and makes it explicit.
  fsys.hold();
  EXPECT_EQ(save::tick(*b, 0), 2.0);
  EXPECT_EQ(save::tick(*b, 2), std::nullopt);
  save::save(*b);
  save::save(*b);
  EXPECT_EQ(b->running.size(), 1u);
  EXPECT_FALSE(b->queued_save);
  // A save to another path waits; a later one replaces it, keeping its exit.
  save::save_to_then(*b, dir.path / "x", ExitKind::Home, false);
  save::save_to_then(*b, other, std::nullopt, true);
  ASSERT_TRUE(b->queued_save);
  EXPECT_EQ(b->queued_save->path, other);
  EXPECT_TRUE(b->queued_save->explicit_);
  EXPECT_EQ(b->queued_save->exit, ExitKind::Home);
  fsys.release();
  settle(*b);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(dir.path / "x.qvprj"));
  EXPECT_EQ(count(b->toast_keys(), "ws-toast-saved"), 2u);
  std::vector<WorkspaceAction> acts;
  while (auto x = b->take_action()) acts.push_back(*x);
  EXPECT_EQ(acts, (std::vector<WorkspaceAction>{{WorkspaceAction::Kind::Saved, a},
                                                {WorkspaceAction::Kind::Saved, other},
                                                {WorkspaceAction::Kind::GoHome, {}}}));
  EXPECT_EQ(b->file, other);

  // Leaving while the case changes during the save saves again first.
  add_scan(*b, "b.stl");
  fsys.hold();
  save::save_then(*b, ExitKind::Quit);
  // A change lands while the save still runs.
  qv_workspace::import::import_files(*b, std::vector<fs::path>{"/scans/c.stl"});
  for (int i = 0; i < 30000 && b->running.size() > 1; ++i) {
    b->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(b->running.size(), 1u);
  ASSERT_TRUE(b->running[0].is_save());
  fsys.release();
  settle(*b);
  acts.clear();
  while (auto x = b->take_action()) acts.push_back(*x);
  EXPECT_EQ(acts, (std::vector<WorkspaceAction>{{WorkspaceAction::Kind::Saved, other},
                                                {WorkspaceAction::Kind::Saved, other},
                                                {WorkspaceAction::Kind::Quit, {}}}));
  EXPECT_FALSE(save::is_dirty(*b));

  // A failed save with an exit asks again instead of leaving.
  add_scan(*b, "d.stl");
  fsys.full = true;
  save::save_then(*b, ExitKind::Close);
  settle(*b);
  EXPECT_EQ(b->pending_exit, ExitKind::Close);
  acts.clear();
  while (auto x = b->take_action()) acts.push_back(*x);
  EXPECT_TRUE(acts.empty());
}

TEST(Saving, AFileOpenedReadOnlyIsNeverWrittenOver) {
  TempDir dir;
  const fs::path file = dir.path / "p.qvprj";
  {
    wstest::Built w = wstest::headless({}, std::nullopt, file);
    add_scan(*w, "a.stl");
    save::save(*w);
    settle(*w);
  }
  const std::string before = bytes_of(file);
  fs::create_symlink(file, dir.path / "link.qvprj");
  wstest::Built b = wstest::headless({}, std::nullopt, file);
  b->read_only = true;
  add_scan(*b, "b.stl");

  for (const fs::path& p : {file, dir.path / "." / "p.qvprj", dir.path / "link.qvprj", dir.path / "p"}) {
    SCOPED_TRACE(p.string());
    EXPECT_TRUE(save::writes_over_read_only(*b, qv_workspace::project::with_extension(p)));
    b->toasts.clear();
    save::save_to_then(*b, p, ExitKind::Home, true);
    EXPECT_TRUE(b->running.empty());
    EXPECT_EQ(b->toast_details(), (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                      {"ws-toast-save-failed", qv_workspace::t("ws-save-read-only")}}));
    EXPECT_EQ(b->pending_exit, ExitKind::Home);
    b->pending_exit.reset();
  }
  // Save as onto the same file is refused with its own text.
  b->toasts.clear();
  save::save_answer(*b, {file, ExitKind::Quit});
  EXPECT_EQ(b->toast_details()[0].second, qv_workspace::t("ws-save-as-read-only"));
  EXPECT_EQ(b->pending_exit, ExitKind::Quit);
  EXPECT_TRUE(b->running.empty());
  EXPECT_EQ(save::tick(*b, 0), std::nullopt);
  EXPECT_EQ(save::tick(*b, 10), std::nullopt);
  EXPECT_EQ(bytes_of(file), before);

  // Another file takes the save and the project is writable from then on.
  save::save_answer(*b, {dir.path / "copy", std::nullopt});
  settle(*b);
  EXPECT_TRUE(fs::exists(dir.path / "copy.qvprj"));
  EXPECT_FALSE(b->read_only);
  EXPECT_EQ(bytes_of(file), before);
}

TEST(Saving, UnreadableHistoryOpensReadOnlyAndSavesElsewhereAfresh) {
  TempDir dir;
  qv_project::Project p = qv_project::Project::make({"0.1.0", "x"}, "2026-01-01T00:00:00Z",
                                                    qv_case::CaseState(qv_case::Case::make("P1")));
  p.history = qv_json::Value::object({{"rev", "seven"}});
  wstest::Built b = wstest::headless({}, std::move(p), dir.path / "p.qvprj");
  ASSERT_TRUE(b->read_only);
  EXPECT_EQ(b->sticky_toast_keys(), (std::vector<std::string>{"ws-toast-history-unreadable"}));
  EXPECT_EQ(save::status(*b).hover_key, "ws-autosave-off");
  save::save_to(*b, dir.path / "p.qvprj");
  EXPECT_TRUE(b->running.empty());
  save::save_to(*b, dir.path / "q.qvprj");
  settle(*b);
  EXPECT_FALSE(b->steps.load_error);  // a successful save forgets it
  EXPECT_FALSE(b->read_only);
  auto loaded = qv_project::load(dir.path / "q.qvprj", qv_workspace::project::project_codecs(*b->module));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->read_only);
}

// Answers the dialog with a fixed path and notes the thread it ran on.
class NamingDialogs final : public qv_ui::FileDialogs {
 public:
  std::vector<fs::path> answer;
  std::optional<qv_ui::UiError> failure;
  std::mutex m;
  std::string thread;
  std::vector<qv_ui::DialogRequest> asked;
  std::expected<std::vector<fs::path>, qv_ui::UiError> choose(const qv_ui::DialogRequest& r) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard l(m);
    thread = name;
    asked.push_back(r);
    if (failure) return std::unexpected(*failure);
    return answer;
  }
};

void await_answer(Workspace& ws) {
  for (int i = 0; i < 30000 && ws.dialog; ++i) {
    ws.poll();
    if (ws.dialog) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ws.dialog) << "the dialog did not answer";
}

TEST(Saving, TheSaveDialogRunsOnItsOwnThreadAndProposesACleanName) {
  TempDir dir;
  auto dialogs = std::make_shared<NamingDialogs>();
  dialogs->answer = {dir.path / "chosen"};
  qv_project::Project p = qv_project::Project::make(qv_workspace::project::app_info(), "2026-01-01T00:00:00Z",
                                                    qv_case::CaseState(qv_case::Case::make("../../etc/pass\nwd\x7f")));
  wstest::Built b = wstest::headless({}, std::move(p));
  b->native_dialogs = true;
  b->save_seams.dialogs = dialogs;
  b->parts = qv_workspace::shell::standard_parts();
  add_scan(*b, "a.stl");
  save::save_then(*b, ExitKind::Home);  // no file yet: asks for one
  ASSERT_TRUE(b->dialog);
  save::request_import_dialog(*b, std::nullopt);  // one dialog at a time
  await_answer(*b);
  settle(*b);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->thread, "qv-dialog");
  const auto& r = dialogs->asked[0];
  EXPECT_EQ(r.kind, qv_ui::DialogRequest::Kind::Save);
  EXPECT_EQ(r.start, fs::path("etcpasswd.qvprj"));
  EXPECT_EQ(r.filters, (std::vector<qv_ui::FileFilter>{{"Quorvex", {"*.qvprj"}}}));
  EXPECT_TRUE(fs::exists(dir.path / "chosen.qvprj"));
  std::vector<WorkspaceAction> acts;
  while (auto x = b->take_action()) acts.push_back(*x);
  ASSERT_FALSE(acts.empty());
  EXPECT_EQ(acts.back(), (WorkspaceAction{WorkspaceAction::Kind::GoHome, {}}));

  // A cancelled dialog answers too and changes nothing.
  dialogs->answer.clear();
  add_scan(*b, "b.stl");
  save::request_save_dialog(*b, std::nullopt);
  await_answer(*b);
  EXPECT_TRUE(b->running.empty());
  EXPECT_TRUE(save::is_dirty(*b));
}

// The import dialog takes several files and hands them all on; a dialog
// that cannot be shown is told, and a leave that waited on it asks again.
TEST(Saving, SeveralScansFromOneDialogAndDialogFailures) {
  auto dialogs = std::make_shared<NamingDialogs>();
  dialogs->answer = {"/s/upper.stl", "/s/lower.stl"};
  wstest::Built b = wstest::headless();
  b->native_dialogs = true;
  b->save_seams.dialogs = dialogs;
  std::vector<fs::path> imported;
  b->parts.import_files = [&](Workspace&, const qv_workspace::workspace::DialogAnswer::Import& a) { imported = a.files; };
  save::request_import_dialog(*b, std::nullopt);
  await_answer(*b);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_TRUE(dialogs->asked[0].multiple);
  EXPECT_EQ(imported, (std::vector<fs::path>{"/s/upper.stl", "/s/lower.stl"}));
  EXPECT_TRUE(b->toasts.empty());

  dialogs->failure = qv_ui::UiError::spawn("zenity: No such file or directory");
  imported.clear();
  save::request_import_dialog(*b, std::nullopt);
  await_answer(*b);
  EXPECT_TRUE(imported.empty());
  ASSERT_EQ(b->toasts.size(), 1u);
  EXPECT_EQ(b->toasts[0].toast.text, "ws-toast-dialog-failed");
  EXPECT_EQ(b->toasts[0].toast.detail, "cannot start a program: zenity: No such file or directory");

  b->toasts.clear();
  save::request_save_dialog(*b, ExitKind::Close);
  await_answer(*b);
  ASSERT_EQ(b->toasts.size(), 1u);
  EXPECT_EQ(b->pending_exit, ExitKind::Close) << "the leave confirmation comes back";
}

// An idle window draws only on input or a wake: the dialog's thread wakes
// it once the answer can be taken, so the one frame the wake brings takes
// it (the wake lingers, so that a wake sent before the answer would let
// that frame find nothing).
TEST(Saving, TheDialogWakesTheWindowOnceItsAnswerCanBeTaken) {
  auto dialogs = std::make_shared<NamingDialogs>();
  dialogs->answer = {"/s/upper.stl"};
  wstest::Built b = wstest::headless();
  b->native_dialogs = true;
  b->save_seams.dialogs = dialogs;
  // Shared with the thread; the test ends once the thread has left the
  // wake.
  struct Woken {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false, left = false;
  };
  auto w = std::make_shared<Woken>();
  b->save_seams.wake = [w] {
    {
      std::lock_guard l(w->m);
      w->woken = true;
    }
    w->cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard l(w->m);
    w->left = true;
    w->cv.notify_all();
  };
  std::vector<fs::path> imported;
  b->parts.import_files = [&](Workspace&, const qv_workspace::workspace::DialogAnswer::Import& a) { imported = a.files; };
  save::request_import_dialog(*b, std::nullopt);
  {
    std::unique_lock l(w->m);
    ASSERT_TRUE(w->cv.wait_for(l, std::chrono::seconds(30), [&] { return w->woken; })) << "the dialog never woke the window";
  }
  b->poll();
  EXPECT_FALSE(b->dialog);
  EXPECT_EQ(imported, (std::vector<fs::path>{"/s/upper.stl"}));
  std::unique_lock l(w->m);
  w->cv.wait_for(l, std::chrono::seconds(30), [&] { return w->left; });
}

}  // namespace
