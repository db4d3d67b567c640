// A clinician's journey in a real window under an Xvfb of its own: Ctrl+O
// asks the file dialog (a stand-in zenity on PATH answers with a saved
// project), the project opens in the workspace (screenshot against its
// golden image), and closing the window ends the program with status 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "qv_app/app/create_job.hpp"
#include "qv_json/json.hpp"
#include "journey_driver.hpp"
#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A saved project of one case without scans.
bool save_project(const fs::path& path) {
  qv_app::create_job::NewProjectRequest req;
  req.module = "aligners";
  req.case_id = "AL-0001";
  req.alias = "PAT-07";
  req.path = path;
  auto made = qv_app::create_job::run(req, qv_jobs::JobCtx::detached(), [](qv_app::create_job::JobMsg) {});
  return std::holds_alternative<qv_app::create_job::Created>(made);
}

// The stand-in file dialog: records its arguments (zenity-args, the last
// call), answers a save dialog with `save`, an open dialog of projects
// with `project` and any other with `scan`.
void open_dialog_answers(const quorvex_test::Sandbox& box, const fs::path& project, const fs::path& scan = {},
                         const fs::path& save = {}) {
  box.stand_in("zenity", "printf '%s\\n' \"$@\" > '" + (box.root / "zenity-args").string() +
                             "'\ncase \"$*\" in\n"
                             "  *--save*) echo '" + save.string() + "' ;;\n"
                             "  *qvprj*) echo '" + project.string() + "' ;;\n"
                             "  *) echo '" + scan.string() + "' ;;\n"
                             "esac\n");
}

// Ctrl+O, the dialog's answer, and the workspace shown.
void open_with_ctrl_o(const quorvex_test::RunningWindow& w, const fs::path& project) {
  ASSERT_TRUE(w.key("ctrl+o"));
  EXPECT_TRUE(w.wait_log("INFO qv_app::app: opening " + project.string())) << w.log_text();
  ASSERT_TRUE(w.wait_log("DEBUG qv_app::app: workspace of aligners shown")) << w.log_text();
}

TEST(Journey, OpenAProjectFromTheFileDialogAndClose) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("journey");
  const fs::path project = box.home() / "Documents/AL-0001_PAT-07.qvprj";
  ASSERT_TRUE(save_project(project));
  box.quiet_settings();
  open_dialog_answers(box, project);
  auto w = quorvex_test::RunningWindow::start(box);
  ASSERT_TRUE(w.has_value()) << w.error();
  ASSERT_NO_FATAL_FAILURE(open_with_ctrl_o(**w, project));
  const std::string args = quorvex_test::read_file(box.root / "zenity-args");
  EXPECT_NE(args.find("--file-selection"), std::string::npos) << args;
  EXPECT_NE(args.find("*.qvprj"), std::string::npos) << args;
  quorvex_test::expect_golden(**w, "journey-workspace");
  // The recent list has the project.
  EXPECT_NE(quorvex_test::read_file(box.config() / "recent-projects.json").find("AL-0001_PAT-07.qvprj"), std::string::npos);
  // Close as a window manager does: an unchanged project closes at once.
  ASSERT_TRUE((*w)->close());
  auto ended = (*w)->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE((*w)->wait_log("the window was asked to close: closing", 5s)) << (*w)->log_text();
}

// A dialog the workspace opens (here Import scans) answers from its own
// thread: the window takes the answer then, not at the pointer's next move.
// The stand-in answers after the click's own frames are drawn, and the
// pointer rests where it clicked.
TEST(Journey, AWorkspaceDialogsLateAnswerIsTakenWithoutFurtherInput) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "the answer must come after the click's last frame, which the sanitised program's slow frames "
                  "outlast: the journey runs in the optimised tree, the wake's order is tested headless";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("late-answer");
  const fs::path project = box.home() / "Documents/AL-0001_PAT-07.qvprj";
  ASSERT_TRUE(save_project(project));
  box.quiet_settings();
  quorvex_journey::Journey j = quorvex_journey::journey_in(box);
  const fs::path scan = fs::path(QV_SAMPLES_DIR) / "arch-upper.stl";
  box.stand_in("zenity", "printf '%s\\n' \"$@\" >> '" + (box.root / "zenity-args").string() +
                             "'\ncase \"$*\" in\n"
                             "  *qvprj*) echo '" + project.string() + "' ;;\n"
                             "  *) sleep 3; echo '" + scan.string() + "' ;;\n"
                             "esac\n");
  quorvex_test::WindowOptions o;
  o.env = {"QV_ACCESS_FILE=" + j.access.string()};
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  ASSERT_NO_FATAL_FAILURE(open_with_ctrl_o(**w, project));
  // The empty view's Import button (the menu's item of that name comes
  // first).
  ASSERT_TRUE(j.await_node("Button", "Scan"));
  ASSERT_TRUE(j.close_toasts());
  ASSERT_TRUE(j.click("Button", "Import scans", 1));
  EXPECT_TRUE(j.await([&] { return j.find("Label", "arch-upper.stl").has_value(); }, quorvex_test::stretched(30s)))
      << "the dialog's answer was not taken\n" << j.evidence();
}

// A file another program added to the project: it opens read-only, so
// that closing with unsaved work asks (a writable project is saved first).
void add_unlisted_entry(const fs::path& project) {
  const std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'a') as z: z.writestr('notes.txt', 'x')\n";
  auto r = qv_ui::run_child("python3", {"-c", script, project.string()});
  ASSERT_TRUE(r && r->exit_code == 0);
}

// The scans of a saved project as quorvex-cli reads them.
std::string scans_of(const fs::path& project) {
  auto r = qv_ui::run_child(QV_CLI_BINARY, {"info", "--in", project.string()});
  if (!r || r->exit_code != 0) return "quorvex-cli info failed";
  auto v = qv_json::parse(r->out);
  if (!v || !v->contains("scans")) return "not a summary";
  std::string out;
  for (const auto& s : (*v)["scans"])
    out += (out.empty() ? "" : "; ") + s.value("role", "") + " " + std::to_string(s.value("faces", 0)) + " faces";
  return out;
}

// The confirmation's buttons (a card 420 wide in the middle of the window).
constexpr std::pair<int, int> kCancel{807, 400}, kSave{958, 400};

// The toasts over the view and the panels keep their own time: left out of
// the comparisons.
void no_toasts(qv_ui::harness::Image& im) {
  quorvex_test::blank(im, 880, 690, 1230, 770);
  quorvex_test::blank(im, 1160, 840, 1600, 920);
}

// The clinician imports a scan into a project that opened read-only and
// closes the window: the question comes; Cancel keeps the window and the
// work; closing again and Save asks where, saves there and ends with 0.
TEST(Journey, CloseWithUnsavedWorkAsksThenSaves) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "scripted clicks race the sanitised program's slow frames: the closing sequence runs headless "
                  "there (qv-app's tests) and this journey in the optimised tree";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  quorvex_test::Sandbox box("closing");
  const fs::path project = box.home() / "Documents/AL-0001_PAT-07.qvprj";
  const fs::path saved = box.home() / "Documents/AL-0001_PAT-07-saved.qvprj";
  ASSERT_TRUE(save_project(project));
  ASSERT_NO_FATAL_FAILURE(add_unlisted_entry(project));
  const std::string before = quorvex_test::read_file(project);
  box.quiet_settings();
  open_dialog_answers(box, project, fs::path(QV_SAMPLES_DIR) / "arch-upper.stl", saved);
  auto w = quorvex_test::RunningWindow::start(box);
  ASSERT_TRUE(w.has_value()) << w.error();
  ASSERT_NO_FATAL_FAILURE(open_with_ctrl_o(**w, project));
  ASSERT_TRUE((*w)->wait_log("entry notes.txt is not listed in the manifest")) << (*w)->log_text();

  // The empty view's Import button, left of Scan (once it is drawn), the dialog, the
  // scan shown.
  quorvex_test::expect_golden(**w, "closing-workspace", no_toasts);
  ASSERT_TRUE((*w)->click(695, 469));
  // Off the view: a scan under the pointer is drawn highlighted.
  ASSERT_TRUE((*w)->move(800, 952));
  quorvex_test::expect_golden(**w, "closing-imported", no_toasts);
  EXPECT_NE(quorvex_test::read_file(box.root / "zenity-args").find("--title=Import scans"), std::string::npos);

  ASSERT_TRUE((*w)->close());
  ASSERT_TRUE((*w)->wait_log("the window was asked to close: the open project is saved first")) << (*w)->log_text();
  quorvex_test::expect_golden(**w, "closing-confirm", no_toasts);
  ASSERT_TRUE((*w)->click(kCancel.first, kCancel.second));
  ASSERT_TRUE((*w)->move(800, 952));
  quorvex_test::expect_golden(**w, "closing-imported", no_toasts);
  EXPECT_EQ(::waitpid((*w)->child().pid, nullptr, WNOHANG), 0) << "the program ended on Cancel";

  ASSERT_TRUE((*w)->close());
  quorvex_test::expect_golden(**w, "closing-confirm", no_toasts);
  ASSERT_TRUE((*w)->click(kSave.first, kSave.second));
  auto ended = (*w)->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
  const std::string log = (*w)->log_text();
  EXPECT_NE(log.find("the window was asked to close: closing"), std::string::npos) << log;
  EXPECT_NE(quorvex_test::read_file(box.root / "zenity-args").find("--save"), std::string::npos);
  EXPECT_EQ(scans_of(saved), "upper 49372 faces");
  EXPECT_EQ(quorvex_test::read_file(project), before) << "the damaged original was written";
}

}  // namespace
