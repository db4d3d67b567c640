// Creating projects from scans on the worker, and opening them through
// the native dialog seam: outcomes, stages, the refusal of a computed path
// that exists, cancelled dialogs and read-only projects.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "qv_app/app/overlays.hpp"
#include "qv_app/loader.hpp"
#include "qv_json/json.hpp"
#include "qv_project/write.hpp"
#include "support/app_fixture.hpp"

namespace qv_app::test {
namespace {

using create_job::CreateError;
using create_job::Stage;
using K = Stage::Kind;

// Runs the command-line tool through the shell, with its error output folded in so that it shows
// up in a failure message. Arguments go in single quotes: spaces pass, but an argument must not
// hold a single quote itself. The exit status is not handed on and a failed popen gives an empty
// string, so the caller judges by the text alone.
std::string run_cli(const std::vector<std::string>& args) {
  std::string cmd = QV_CLI;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

create_job::NewProjectRequest request(const fs::path& path, std::vector<fs::path> scans) {
  create_job::NewProjectRequest r;
  r.module = "aligners";
  r.case_id = "AL-2026-0001";
  r.alias = "PAT-07";
  // The outer spaces are trimmed on the way into the case, where the first project test finds
  // "first visit".
  r.notes = "  first visit ";
  for (auto& s : scans) r.scans.push_back({std::move(s), std::nullopt});
  r.path = path;
  return r;
}

TEST(CreateStage, StagesAndFractions) {
  // The stage texts at the end come from the language bundles, and this test has no app fixture to
  // register them.
  register_bundles();
  struct Row {
    bool saving;
    float f;
    // With f at 0 this alone tells Reading from Starting; without scans it changes nothing.
    bool label;
    size_t n;
    Stage stage;
    std::optional<float> bar;
  };
  // The scan index is f times n, rounded and held to n - 1: with 3 scans, 1/3 gives 1, while 1
  // gives 3 and is held to 2. The bar is 0.9 times f while reading, so 0.5 gives 0.45, and it is
  // 0.95 while saving whatever f is.
  const Row rows[] = {
      {false, 0, false, 3, {K::Starting, 0, 3}, std::nullopt},
      {false, 0, true, 3, {K::Reading, 0, 3}, 0.0f},
      {false, 1.0f / 3, false, 3, {K::Reading, 1, 3}, 0.3f},
      {false, 0.5f, false, 3, {K::Reading, 2, 3}, 0.45f},  // 1.5 rounds up
      {false, 1, false, 3, {K::Reading, 2, 3}, 0.9f},
      {true, 1, false, 3, {K::Saving, 0, 3}, 0.95f},
      {false, 0.5f, true, 0, {K::Starting, 0, 0}, std::nullopt},  // no scans: indeterminate until saving
      {true, 0, false, 0, {K::Saving, 0, 0}, 0.95f},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(create_job::stage_of(r.saving, r.f, r.label, r.n), r.stage) << r.f << " " << r.n;
    const auto bar = create_job::fraction_of(r.saving, r.f, r.label, r.n);
    // Presence is settled first, since the expected value may be read only when there is one.
    ASSERT_EQ(bar.has_value(), r.bar.has_value()) << r.f;
    if (bar) {
      EXPECT_NEAR(*bar, *r.bar, 1e-6f) << r.f;
    }
  }
  // The stage counts scans from 0 and the text from 1.
  EXPECT_EQ(overlays::stage_text({K::Reading, 0, 3}), "Reading scans (1 of 3)…");
  EXPECT_EQ(overlays::stage_text({K::Starting, 0, 0}), "Starting…");
  EXPECT_EQ(overlays::opening_name("/some/folder/AL-0001.qvprj"), "AL-0001.qvprj");
}

TEST(CreateReport, BaseStateReportDropsOnlyTheReplacements) {
  using qv_json::Value;
  Value obj{{"replaced", 1}, {"replaced_roles", 2}, {"module_cleared", 3}, {"imported", 4}};
  EXPECT_EQ(create_job::base_state_report(obj), (Value{{"imported", 4}}));
  // A report that is not an object comes back unchanged.
  EXPECT_EQ(create_job::base_state_report(Value::array({1, 2})), Value::array({1, 2}));
  EXPECT_EQ(create_job::base_state_report(Value(7)), Value(7));
}

class Projects : public AppTest {
 protected:
  // Starts with "solid" like a text STL but holds no facets, so its import fails. Each call writes
  // the same file again and returns the same path, so it can also be called just for the name.
  fs::path broken() {
    const fs::path p = root_.path / "broken.stl";
    std::ofstream(p) << "solid nothing\nthis is not an stl\n";
    return p;
  }
};

// One good and one bad file in a single request: the project is still made from the good one, and
// the bad one is told in the log and in the workspace. The command-line tool then reads the saved
// file on its own, apart from the state the app holds in memory.
TEST_F(Projects, CreatedFromASampleAndABrokenFileOpensInTheCli) {
  QuorvexApp& a = make(app::AppSeams{.start_thread = run_now});
  idle();
  const fs::path out = root_.path / "Projects" / "new" / "AL-2026-0001_PAT-07.qvprj";
  a.start_create(request(out, {fs::path(QV_SAMPLES_DIR) / "arch-upper.stl", broken()}));
  ASSERT_TRUE(a.create_job);
  // The job object is dropped by the frame that takes its outcome, so an empty create_job marks
  // the end, for success and failure alike.
  EXPECT_TRUE(frames_until([&] { return !a.create_job; }));
  ASSERT_EQ(a.screen, app::Screen::Workspace) << (a.new_project.create_error ? *a.new_project.create_error : "");
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(log_->count("not imported: "), 1u);
  EXPECT_TRUE(log_->has("imported arch-upper.stl: "));
  EXPECT_EQ(a.recent.items.at(0).path, out);
  EXPECT_EQ(a.workspace->current()->case_.scans.size(), 1u);
  EXPECT_EQ(a.workspace->current()->case_.notes, "first visit");
  // The broken file is told in the new workspace, and stays until dismissed.
  const auto failed = std::find_if(a.workspace->toasts.begin(), a.workspace->toasts.end(), [](const auto& t) {
    return t.toast.text == "ws-toast-import-file-failed";
  });
  // Must hold before the iterator is used below.
  ASSERT_NE(failed, a.workspace->toasts.end());
  EXPECT_TRUE(failed->stays());
  EXPECT_NE(failed->toast.detail.value_or("").find(broken().filename().string()), std::string::npos)
      << failed->toast.detail.value_or("");
  const std::string info = run_cli({"info", "--in", out.string()});
  // With the last argument false, text that is not JSON gives a discarded value instead of an
  // exception, and the next line can show what the tool printed.
  auto j = qv_json::Value::parse(info, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << info;
  ASSERT_TRUE(j.contains("scans") && j["scans"].is_array()) << info;
  EXPECT_EQ(j["scans"].size(), 1u);
  // The request's alias is stored as the patient code.
  EXPECT_EQ(j["case"]["patient_code"], "PAT-07");
  EXPECT_EQ(j["case"]["case_id"], "AL-2026-0001");
  EXPECT_TRUE(j["modules"].contains("aligners"));
}

// When scans were given and none could be read, no project is saved. The reasons go into the
// form's failure list, one per file, and create_error stays empty, as that is for failures of the
// creation as a whole.
TEST_F(Projects, NothingImportedKeepsTheFormAndSaysWhy) {
  QuorvexApp& a = make(app::AppSeams{.start_thread = run_now});
  idle();
  const fs::path out = root_.path / "none.qvprj";
  // Differs from the case id in the request, so the check below shows that the form was neither
  // cleared nor filled from the request.
  a.new_project.case_id = "keep me";
  a.start_create(request(out, {broken(), root_.path / "missing.stl"}));
  EXPECT_TRUE(frames_until([&] { return !a.create_job; }));
  EXPECT_EQ(a.screen, app::Screen::Home);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(a.new_project.failures.size(), 2u);
  EXPECT_FALSE(a.new_project.create_error);
  EXPECT_EQ(a.new_project.case_id, "keep me");
  EXPECT_TRUE(log_->has("no scan could be imported: [\""));
  EXPECT_TRUE(log_->has("code=import-nothing source=import diag=true"));
}

TEST_F(Projects, AComputedNameNeverReplacesAProjectButAChosenOneMay) {
  QuorvexApp& a = make(app::AppSeams{.start_thread = run_now});
  idle();
  const fs::path out = root_.path / "AL-2026-0001_PAT-07.qvprj";
  // The content need not be a real project: the refusal depends only on something being at that
  // path.
  std::ofstream(out) << "an older project";
  // The form has no location, so the path counts as computed. Without scans there is no import to
  // fail, which leaves the existing file as the one reason for an error.
  a.start_create(request(out, {}));
  EXPECT_TRUE(frames_until([&] { return !a.create_job; }));
  ASSERT_TRUE(a.new_project.create_error);
  EXPECT_NE(a.new_project.create_error->find("already exists"), std::string::npos);
  {
    std::ifstream in(out);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(s, "an older project");
  }
  EXPECT_FALSE(fs::exists(fs::path(out.string() + ".bak")));
  // Chosen in the save dialog (which asked before replacing): replaced.
  a.new_project.location = out;
  // The same request as before; only the form's location now names the path, and that is what
  // permits the replacement.
  a.start_create(request(out, {}));
  EXPECT_TRUE(frames_until([&] { return !a.create_job; }));
  EXPECT_EQ(a.screen, app::Screen::Workspace);
  // A request without scans is valid and gives an empty case, unlike one whose scans all fail.
  EXPECT_TRUE(a.workspace->current()->case_.scans.empty());
  EXPECT_TRUE(a.workspace->current()->module("aligners")) << "the module's first state without scans";
}

TEST_F(Projects, CancellingBeforeSavingWritesNothing) {
  // The worker waits until the test cancels, then runs.
  std::function<void()> body;
  // The seam reports a started thread but only keeps the work in body. The job stays at Starting
  // until the test calls body itself, which fixes the order of cancelling and working.
  QuorvexApp& a = make(app::AppSeams{.start_thread = [&](const char*, std::function<void()> b) {
    body = std::move(b);
    return Started{};
  }});
  idle();
  const fs::path out = root_.path / "cancelled.qvprj";
  a.start_create(request(out, {fs::path(QV_SAMPLES_DIR) / "arch-upper.stl"}));
  auto r = idle();
  EXPECT_NE(r.access.find("qv-create-job"), nullptr);
  EXPECT_NE(r.access.find("Starting…"), nullptr) << r.access.dump();
  click("Cancel");
  ASSERT_TRUE(a.create_job) << "the modal stays until the outcome is taken";
  EXPECT_TRUE(a.create_job->ctx().is_cancelled());
  // The work runs here on the test's own thread with the cancel flag already set, and has to
  // notice it before it saves.
  body();
  body = nullptr;
  // This frame takes the outcome and ends the job.
  idle();
  EXPECT_FALSE(a.create_job);
  EXPECT_FALSE(fs::exists(out));
  // Cancelling is not a failure: the form gets neither an error nor a list of failed files.
  EXPECT_FALSE(a.new_project.create_error);
  EXPECT_TRUE(a.new_project.failures.empty());
}

TEST_F(Projects, OpenedFromTheDialogAndACancelledDialogChangesNothing) {
  // A saved project to open.
  const fs::path file = root_.path / "Projects" / "AL-0001.qvprj";
  fs::create_directories(file.parent_path());
  {
    QuorvexApp& a = make(app::AppSeams{.start_thread = run_now});
    // Makes the path a chosen one.
    a.new_project.location = file;
    a.start_create(request(file, {}));
    idle();
    ASSERT_TRUE(fs::exists(file));
    // The first app must be gone before its list of recent projects is deleted, so that it cannot
    // write the list again. Creating the project had entered it there, and the second app would
    // otherwise start with it and fail the check for an empty list.
    app_.reset();
    fs::remove(root_.path / "config" / "recent-projects.json");
  }
  // The fake gives its answers in the order they were queued, one per dialog: an empty list stands
  // for a cancelled dialog, the second answer is the saved project.
  auto fake = std::make_shared<qv_ui::FakeFileDialogs>();
  fake->answers.push_back(std::vector<fs::path>{});  // cancelled
  fake->answers.push_back(std::vector<fs::path>{file});
  // The last argument turns native dialogs on; without it no dialog would be asked for.
  QuorvexApp& a = make(app::AppSeams{.file_dialogs = fake, .start_thread = run_now}, true);
  idle();
  run(script().key(qv_ui::Key::O, qv_ui::Modifiers{.ctrl = true}));
  idle();
  ASSERT_EQ(fake->asked.size(), 1u);
  EXPECT_EQ(fake->asked[0].title, "Open project");
  ASSERT_EQ(fake->asked[0].filters.size(), 1u);
  EXPECT_EQ(fake->asked[0].filters[0].patterns, std::vector<std::string>{"*.qvprj"});
  EXPECT_EQ(a.screen, app::Screen::Home);
  // Neither a pending dialog nor an opening job may be left over, or the next attempt would not
  // start from a clean state.
  EXPECT_FALSE(a.dialog || a.open_job);
  EXPECT_TRUE(a.recent.items.empty());
  EXPECT_TRUE(a.toasts.empty());
  a.pick_project_to_open();
  idle();
  EXPECT_EQ(a.screen, app::Screen::Workspace);
  EXPECT_EQ(a.workspace->file, file);
  EXPECT_FALSE(a.workspace->read_only);
  EXPECT_EQ(a.recent.items.at(0).path, file);
  EXPECT_TRUE(log_->has("opening " + file.string()));
}

TEST_F(Projects, DialogAnswersCrossFromTheirThread) {
  auto fake = std::make_shared<qv_ui::FakeFileDialogs>();
  fake->answers.push_back(std::vector<fs::path>{"/p/chosen"});
  // No thread seam is given here, so the answer comes from a real thread. That is why the test
  // waits over several frames and reads the repaint counter with an atomic load.
  QuorvexApp& a = make(app::AppSeams{.file_dialogs = fake}, true);
  idle();
  ASSERT_TRUE(a.open_dialog(dialogs::DialogPurpose::ProjectLocation, {}));
  EXPECT_TRUE(frames_until([&] { return !a.dialog; }));
  EXPECT_EQ(a.new_project.location, fs::path("/p/chosen.qvprj"));
  EXPECT_GE(window_->repaints.load(), 1) << "the dialog thread wakes the window";
}

TEST_F(Projects, WithoutNativeDialogsNothingIsAsked) {
  auto fake = std::make_shared<qv_ui::FakeFileDialogs>();
  QuorvexApp& a = make(app::AppSeams{.file_dialogs = fake, .start_thread = run_now}, false);
  idle();
  a.pick_project_to_open();
  // The refusal is seen in the return value, and the fake confirms that no request reached it.
  EXPECT_FALSE(a.open_dialog(dialogs::DialogPurpose::AddScans, {}));
  idle();
  EXPECT_TRUE(fake->asked.empty());
}

TEST_F(Projects, DamagedAndReadOnlyProjects) {
  QuorvexApp& a = make(app::AppSeams{.start_thread = run_now});
  idle();
  const fs::path junk = root_.path / "junk.qvprj";
  std::ofstream(junk) << "not a zip";
  a.open_project(junk);
  idle();
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].level, 4);
  EXPECT_TRUE(a.toasts[0].text.starts_with(junk.string() + " could not be opened: ")) << a.toasts[0].text;
  EXPECT_EQ(a.screen, app::Screen::Home);
  EXPECT_TRUE(log_->has("code=project-open-failed source=project"));

  // A project whose case entry does not match its recorded digest opens
  // read-only, with the warning toast.
  const fs::path file = root_.path / "ro.qvprj";
  {
    qv_case::CaseState st(qv_case::Case::make("P"));
    // Built and saved directly through the project library, so the only thing wrong with the file
    // later is the edit made to it.
    auto project = qv_project::Project::make(create_job::app_info(), "2026-01-01T00:00:00Z", std::move(st));
    ASSERT_TRUE(qv_project::save(file, project));
  }
  // Damage one stored entry's digest in the manifest.
  const std::string edit = std::string("cd '") + root_.path.string() +
                           "' && mkdir x && cd x && unzip -q ../ro.qvprj && sed -i 's/\"blake3\": *\"\\([0-9a-f]\\)/\"blake3\":\"0/' manifest.json"
                           " && zip -q -X -0 ../ro2.qvprj mimetype && zip -q -X -r ../ro2.qvprj . -x mimetype";
  // Unpacks the project, overwrites the first digit of a digest in the manifest with 0 and packs
  // it again, with mimetype first and stored uncompressed. The manifest stays readable, so only
  // the comparison of digests can object. Needs unzip, sed and zip on the machine; the directory
  // changes stay inside the shell.
  ASSERT_EQ(std::system(edit.c_str()), 0);
  // Removes the junk file's toast, so that the first entry belongs to the next opening.
  a.toasts.clear();
  a.open_project(root_.path / "ro2.qvprj");
  idle();
  ASSERT_EQ(a.toasts.size(), 1u) << (a.toasts.empty() ? "" : a.toasts[0].text);
  // A warning, not the error of level 4 above: this project still opens.
  EXPECT_EQ(a.toasts[0].level, 3) << a.toasts[0].text;
  EXPECT_TRUE(a.toasts[0].text.starts_with(
      "This project was written by a newer Quorvex or is damaged: it opens read-only."))
      << a.toasts[0].text;
  ASSERT_EQ(a.screen, app::Screen::Workspace);
  EXPECT_TRUE(a.workspace->read_only);
  EXPECT_TRUE(log_->has("code=project-open-issue source=project"));
}

TEST_F(Projects, TheOtherDialogPurposes) {
  auto fake = std::make_shared<qv_ui::FakeFileDialogs>();
  QuorvexApp& a = make(app::AppSeams{.file_dialogs = fake, .start_thread = run_now}, true);
  idle();
  // A location is given the project extension: replaced, never added.
  for (const auto& [chosen, want] : std::vector<std::pair<std::string, std::string>>{
           {"/p/a.QVPRJ", "/p/a.QVPRJ"}, {"/p/a", "/p/a.qvprj"}, {"/p/a.zip", "/p/a.qvprj"}}) {
    // Hands over an answer directly, with no dialog open. The extension is compared without regard
    // to case: a.QVPRJ stays as chosen, while a.zip becomes a.qvprj and not a.zip.qvprj.
    a.dialog_done(dialogs::DialogPurpose::ProjectLocation, {chosen});
    EXPECT_EQ(a.new_project.location, fs::path(want)) << chosen;
  }
  a.dialog_done(dialogs::DialogPurpose::TicketAttachments, {"/a", "/b"});
  EXPECT_EQ(a.support.attachments, (std::vector<fs::path>{"/a", "/b"}));
  // The bundle's log tail loses the names of the cases opened or created,
  // even without a diagnostics service.
  a.system_info.logs = root_.path / "logs";
  fs::create_directories(a.system_info.logs);
  // The log line joins both names with an underscore, as a default file name does, while they are
  // registered one by one below. Redaction therefore has to find a name inside a longer word.
  std::ofstream(a.system_info.logs / "quorvex.log") << "default name AL-2026-0001_PAT-07 taken\n";
  // Names must be registered before the export that leaves them out.
  a.redact_name("PAT-07");
  a.redact_name("AL-2026-0001");
  const fs::path zip = root_.path / "diag.zip";
  a.dialog_done(dialogs::DialogPurpose::ExportDiagnostics, {zip});
  EXPECT_TRUE(fs::exists(zip));
  std::string tail;
  if (FILE* f = ::popen(("unzip -p '" + zip.string() + "' log-tail.txt").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) tail.append(buf, n);
    ::pclose(f);
  }
  // Proves that the tail was really read: an empty one would pass the two checks for absent names.
  EXPECT_NE(tail.find("default name"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("PAT-07"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("AL-2026-0001"), std::string::npos) << tail;
  ASSERT_FALSE(a.toasts.empty());
  EXPECT_EQ(a.toasts.back().level, 2);
  // A second dialog is refused while one is pending.
  fake->answers.push_back(std::vector<fs::path>{"/x.stl"});
  std::function<void()> held;
  // The seam is replaced on the running app and holds the dialog's work back, so the first dialog
  // is surely still pending when the second is asked for.
  a.seams.start_thread = [&](const char*, std::function<void()> b) {
    held = std::move(b);
    return Started{};
  };
  EXPECT_TRUE(a.open_dialog(dialogs::DialogPurpose::AddScans, {}));
  EXPECT_FALSE(a.open_dialog(dialogs::DialogPurpose::AddScans, {}));
  // Lets the first dialog finish; the next frame takes its answer and frees the place.
  held();
  held = nullptr;
  idle();
  EXPECT_FALSE(a.dialog);
}

// Several files chosen at once all arrive; a dialog that cannot be shown,
// or whose thread cannot start, is told in a toast and chooses nothing.
TEST_F(Projects, SeveralFilesAndDialogFailures) {
  auto fake = std::make_shared<qv_ui::FakeFileDialogs>();
  fake->answers.push_back(std::vector<fs::path>{"/s/upper.stl", "/s/lower.stl"});
  fake->answers.push_back(std::unexpected(qv_ui::UiError::spawn("zenity")));
  QuorvexApp& a = make(app::AppSeams{.file_dialogs = fake, .start_thread = run_now}, true);
  idle();
  // The last field asks for several files and reaches the dialog as multiple.
  dialogs::Request several{"Browse", std::nullopt, std::nullopt, std::nullopt, false, true};
  ASSERT_TRUE(a.open_dialog(dialogs::DialogPurpose::TicketAttachments, several));
  idle();
  ASSERT_EQ(fake->asked.size(), 1u);
  EXPECT_TRUE(fake->asked[0].multiple);
  EXPECT_EQ(a.support.attachments, (std::vector<fs::path>{"/s/upper.stl", "/s/lower.stl"}));
  EXPECT_TRUE(a.toasts.empty());

  // Opening still returns true: the failure comes back like an answer and is told by the next
  // frame.
  ASSERT_TRUE(a.open_dialog(dialogs::DialogPurpose::TicketAttachments, several));
  idle();
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].level, 4);
  EXPECT_EQ(a.toasts[0].text, "The file dialog could not be opened: " + qv_ui::UiError::spawn("zenity").message());
  // The files from the first dialog stay; the failed one adds none.
  EXPECT_EQ(a.support.attachments.size(), 2u);
  EXPECT_FALSE(a.dialog);

  a.toasts.clear();
  a.seams.start_thread = refuse_thread;
  // A refused thread takes the same path as a dialog that fails: accepted here, then told in a
  // toast one frame later, with the pending dialog cleared.
  ASSERT_TRUE(a.open_dialog(dialogs::DialogPurpose::AddScans, several));
  idle();
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, "The file dialog could not be opened: the system refused a new thread");
  EXPECT_FALSE(a.dialog);
}

}  // namespace
}  // namespace qv_app::test
