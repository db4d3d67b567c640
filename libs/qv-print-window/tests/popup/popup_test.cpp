// The window's state and workers on the real print command output: the
// request reader, the choice rules, the phase table, cancellation without
// a log line, saving with events, and a window dropped while its workers run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../support/capture.hpp"
#include "../support/parts.hpp"
#include "../support/popup.hpp"
#include "qv_print_window/popup/popup.hpp"

namespace {

using namespace qv_print_window;
namespace fs = std::filesystem;
using qv_json::Value;

using popup_support::kResin;
using popup_support::settle;

template <class P>
bool in(const PrintPopup& w) {
  return std::holds_alternative<P>(w.phase());
}

TEST(PrintRequest, ReadsThePrintCommandOutput) {
  EXPECT_FALSE(PrintRequest::from_output(Value::parse(R"({"parts": []})")));
  EXPECT_FALSE(PrintRequest::from_output(Value::parse(R"({"print_parts": {}})")));
  const auto r = PrintRequest::from_output(Value::parse(R"({"print_parts": [
      {"id": "A", "label": "SUP 01", "path": "/x/a.stl", "status": "queued"},
      {"label": "no id"}, 7,
      {"id": "B", "status": "done"}, {"id": "C", "status": 3}, {"id": "D", "status": "reprint"}],
      "export_dir": "/x"})"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 4u);
  EXPECT_EQ(r->items[0], (PrintItem{"A", "SUP 01", fs::path("/x/a.stl"), PartStatus::Queued}));
  EXPECT_EQ(r->items[1], (PrintItem{"B", "B", std::nullopt, PartStatus::Missing}));
  EXPECT_EQ(r->items[2].status, PartStatus::Missing);
  EXPECT_EQ(r->items[3].status, PartStatus::Reprint);
  EXPECT_EQ(r->export_dir, fs::path("/x"));
  // The module's real output: every aligner with its file, all to print.
  const auto real = PrintRequest::from_output(parts::real_export().output);
  ASSERT_TRUE(real);
  ASSERT_EQ(real->items.size(), parts::kStages);
  for (const auto& i : real->items) EXPECT_TRUE(i.path) << i.id;
  EXPECT_EQ(real->export_dir, parts::real_export().root);
}

TEST(PrintPopup, ChoiceRulesAndWhatPrepareNeeds) {
  PrintPopup w;
  PrintRequest req;
  req.items = {{"M", "M", fs::path("/m.stl"), PartStatus::Missing}, {"Q", "Q", fs::path("/q.stl"), PartStatus::Queued},
               {"F", "F", fs::path("/f.stl"), PartStatus::Failed},  {"P", "P", fs::path("/p.stl"), PartStatus::Printed},
               {"R", "R", fs::path("/r.stl"), PartStatus::Reprint}, {"N", "N", std::nullopt, PartStatus::Missing}};
  w.open(req);
  std::vector<bool> chosen;
  for (const auto& r : w.rows()) chosen.push_back(r.chosen);
  EXPECT_EQ(chosen, (std::vector<bool>{true, false, true, false, true, false}));
  w.set_chosen("N", true);
  EXPECT_FALSE(w.rows()[5].chosen);
  EXPECT_FALSE(w.prepare());  // no resin
  EXPECT_TRUE(in<phase::Idle>(w));
  w.apply({view::act::ChooseAll{true}});
  EXPECT_FALSE(w.rows()[5].chosen);
  EXPECT_TRUE(w.rows()[3].chosen);
  w.apply({view::act::ChooseMissing{}});
  chosen.clear();
  for (const auto& r : w.rows()) chosen.push_back(r.chosen);
  EXPECT_EQ(chosen, (std::vector<bool>{true, false, true, false, true, false}));
  w.apply({view::act::SaveFiles{}});
  ASSERT_TRUE(w.message());
  EXPECT_EQ(std::get<message::Failed>(*w.message()).failure.code, "print-no-folder");
  // A failure notice goes with a change of the choice; an unknown id changes nothing.
  w.set_chosen("nobody", true);
  EXPECT_TRUE(w.message());
  w.set_chosen("M", false);
  EXPECT_FALSE(w.message());
  // An out-of-range resin is refused before any work starts.
  resin::Resin bad = kResin;
  bad.layer_um = 500;
  (void)w.set_resin(bad);
  EXPECT_FALSE(w.prepare());
  EXPECT_EQ(std::get<message::Failed>(*w.message()).failure.code, "print-invalid-settings");
  EXPECT_EQ(std::get<message::Failed>(*w.message()).failure.key(), "print-err-invalid-settings");
}

TEST(PrintPopup, PhaseTableOnRealParts) {
  capture::Log log;
  const fs::path out = fs::temp_directory_path() / ("qv-pw-phases-" + std::to_string(::getpid()));
  fs::remove_all(out);
  PrintPopup w;
  w.open(*PrintRequest::from_output(parts::real_export().output));
  w.set_chosen("INF-02", false);
  w.set_chosen("INF-03", false);
  ASSERT_TRUE(w.set_resin(kResin));
  ASSERT_TRUE(w.can_prepare());
  ASSERT_TRUE(w.prepare());
  EXPECT_TRUE(in<phase::Preparing>(w));
  EXPECT_FALSE(w.prepare());  // busy
  settle(w);
  ASSERT_TRUE(in<phase::Ready>(w)) << (w.message() && std::holds_alternative<message::Failed>(*w.message())
                                           ? std::get<message::Failed>(*w.message()).failure.detail
                                           : "");
  EXPECT_FALSE(w.message());
  // Ready -> Saving -> Ready, with one event for the print files.
  ASSERT_TRUE(w.start_save(false, out));
  EXPECT_TRUE(in<phase::Saving>(w));
  settle(w);
  ASSERT_TRUE(in<phase::Ready>(w));
  const auto& saved = std::get<message::Saved>(*w.message());
  EXPECT_EQ(saved.files, std::vector<fs::path>{out / "plate_01.goo"});
  auto events = w.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ids, std::vector<std::string>{"INF-01"});
  EXPECT_TRUE(w.take_events().empty());
  // STL plates: no event, the Saved notice survives a change of the choice.
  ASSERT_TRUE(w.start_save(true, out));
  settle(w);
  EXPECT_TRUE(fs::exists(out / "plate_01.stl"));
  EXPECT_TRUE(w.take_events().empty());
  w.apply({view::act::SettingsChanged{}});
  EXPECT_TRUE(in<phase::Idle>(w));
  EXPECT_TRUE(w.resin_changed());
  EXPECT_TRUE(std::holds_alternative<message::Saved>(*w.message()));
  EXPECT_FALSE(w.start_save(false, out));  // only when Ready
  // Cancel while preparing: Idle, "Stopped", nothing logged.
  ASSERT_TRUE(w.prepare());
  EXPECT_FALSE(w.resin_changed());
  w.cancel();
  settle(w);
  EXPECT_TRUE(in<phase::Idle>(w));
  EXPECT_TRUE(std::holds_alternative<message::Cancelled>(*w.message()));
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  // open and close go back to Idle.
  ASSERT_TRUE(w.prepare());
  w.close();
  EXPECT_TRUE(in<phase::Idle>(w));
  EXPECT_FALSE(w.is_open());
  fs::remove_all(out);
}

// The operating system's files behind a gate: the first temporary of a save
// waits until the test opens the gate (at most 5 minutes, so a window that
// waits for its save fails the test instead of hanging it; a few seconds were
// too short for the preparation a test runs meanwhile on a loaded machine).
struct GatedFiles final : work::FileSystem {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  work::FileSystem& os = work::os_files();
  std::error_code create_directories(const fs::path& d) override { return os.create_directories(d); }
  std::expected<work::NewFile, std::error_code> create_temporary(const fs::path& t, std::string_view prefix) override {
    {
      std::unique_lock l(m);
      entered = true;
      cv.notify_all();
      cv.wait_for(l, std::chrono::minutes(5), [&] { return open; });
    }
    return os.create_temporary(t, prefix);
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override { return os.rename(a, b); }
  std::error_code remove(const fs::path& p) override { return os.remove(p); }
  std::vector<std::string> files_in(const fs::path& d) override { return os.files_in(d); }
};

TEST(PrintPopup, DroppedWhilePreparingAndSavingReturnsAtOnce) {
  const fs::path out = fs::path(::testing::TempDir()) / ("qv_print_drop_" + std::to_string(::getpid()));
  fs::remove_all(out);
  auto files = std::make_shared<GatedFiles>();
  std::weak_ptr<GatedFiles> seam = files;
  auto w = std::make_unique<PrintPopup>(resin::ResinStore{}, PopupEnv{nullptr, files});
  const auto request = *PrintRequest::from_output(parts::real_export().output);
  w->open(request);
  ASSERT_TRUE(w->set_resin(kResin));
  ASSERT_TRUE(w->prepare());
  settle(*w);
  ASSERT_TRUE(in<phase::Ready>(*w));
  // A save held in its first file, let go by reopening, and a new
  // preparation caught in mid-slice: two threads running at the drop.
  ASSERT_TRUE(w->start_save(false, out));
  {
    std::unique_lock l(files->m);
    ASSERT_TRUE(files->cv.wait_for(l, std::chrono::minutes(2), [&] { return files->entered; }));
  }
  w->open(request);
  ASSERT_TRUE(w->prepare());
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    auto* p = std::get_if<phase::Preparing>(&w->phase());
    if (!p || p->worker.progress().step.kind == work::StepKind::Layers) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(in<phase::Preparing>(*w)) << "the preparation ended before its layers were seen";
  auto* gate = files.get();
  files.reset();  // the save thread's share is the last one
  ASSERT_FALSE(seam.expired()) << "the save ended before the drop";
  const auto t0 = std::chrono::steady_clock::now();
  w.reset();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("dropped while preparing and saving: returned in %.3f s\n", s);
  EXPECT_LT(s, 0.5) << "the window waited for its workers";
  // The threads end on their own, let go of the seam and leave no
  // temporary behind. Notified under the lock: the seam may go as soon as
  // the save thread gets it.
  {
    std::lock_guard l(gate->m);
    gate->open = true;
    gate->cv.notify_all();
  }
  EXPECT_TRUE(work::wait_for_workers(std::chrono::minutes(1)));
  EXPECT_TRUE(seam.expired());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec))
    EXPECT_FALSE(e.path().filename().string().starts_with(".quorvex-")) << e.path();
  fs::remove_all(out);
}

TEST(PrintPopup, FolderDialogAnswersThroughPoll) {
  auto dialogs = std::make_shared<qv_ui::FakeFileDialogs>();
  dialogs->answers.push_back(std::vector<fs::path>{fs::path("/nowhere")});
  PrintPopup w({}, PopupEnv{dialogs, nullptr});
  w.folder_dialogs = true;
  w.apply({view::act::SaveFiles{}});
  EXPECT_TRUE(w.dialog_pending());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.dialog_pending() && std::chrono::steady_clock::now() < until) {
    w.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The answer came while nothing was prepared: nothing saved, nothing shown.
  EXPECT_FALSE(w.dialog_pending());
  EXPECT_TRUE(in<phase::Idle>(w));
  EXPECT_FALSE(w.message());
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].kind, qv_ui::DialogRequest::Kind::Folder);
  EXPECT_EQ(dialogs->asked[0].title, "Choose where to save the print files");
}

// A folder dialog the user has not answered yet: it blocks until the test
// answers for the user, then says it has returned.
struct HeldDialog final : qv_ui::FileDialogs {
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, answered = false, returned = false;
  std::expected<std::vector<fs::path>, qv_ui::UiError> choose(const qv_ui::DialogRequest&) override {
    std::unique_lock l(m);
    asked = true;
    cv.notify_all();
    cv.wait(l, [&] { return answered; });
    returned = true;
    cv.notify_all();
    return std::vector<fs::path>{fs::path("/nowhere")};
  }
  template <class F>
  bool wait_for(F f) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), f);
  }
};

TEST(PrintPopup, DroppedWithItsDialogOpenReturnsAtOnce) {
  auto dialog = std::make_shared<HeldDialog>();
  auto w = std::make_unique<PrintPopup>(resin::ResinStore{}, PopupEnv{dialog, nullptr});
  w->folder_dialogs = true;
  w->apply({view::act::SaveFiles{}});
  ASSERT_TRUE(w->dialog_pending());
  ASSERT_TRUE(dialog->wait_for([&] { return dialog->asked; }));
  const auto t0 = std::chrono::steady_clock::now();
  w.reset();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 0.5) << "the window waited for the dialog";
  // The dialog still finishes on its own; its answer goes nowhere.
  {
    std::lock_guard l(dialog->m);
    dialog->answered = true;
  }
  dialog->cv.notify_all();
  EXPECT_TRUE(dialog->wait_for([&] { return dialog->returned; }));
}

TEST(PrintPopup, AFailedFolderDialogIsShown) {
  auto dialogs = std::make_shared<qv_ui::FakeFileDialogs>();
  dialogs->answers.push_back(std::unexpected(qv_ui::UiError::spawn("zenity")));
  PrintPopup w({}, PopupEnv{dialogs, nullptr});
  w.folder_dialogs = true;
  w.apply({view::act::SaveFiles{}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.dialog_pending() && std::chrono::steady_clock::now() < until) {
    w.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(w.message());
  const auto* f = std::get_if<message::Failed>(&*w.message());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->failure.code, "print-internal");
  EXPECT_EQ(f->failure.detail, "cannot open the folder dialog: cannot start a program: zenity");
}

}  // namespace
