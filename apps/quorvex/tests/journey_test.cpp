// A clinician's journey in a real window under an Xvfb of its own: Ctrl+O
// asks the file dialog (a stand-in zenity on PATH answers with a saved
// project), the project opens in the workspace (screenshot against its
// golden image), and closing the window ends the program with status 0.
#include <gtest/gtest.h>

#include "qv_app/app/create_job.hpp"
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

// The stand-in file dialog: records its arguments, answers with `answer`.
void open_dialog_answers(const quorvex_test::Sandbox& box, const fs::path& answer) {
  box.stand_in("zenity", "printf '%s\\n' \"$@\" > '" + (box.root / "zenity-args").string() + "'\necho '" +
                             answer.string() + "'\n");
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

}  // namespace
