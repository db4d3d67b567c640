// A clinician's journey in a real window under an Xvfb of its own: Ctrl+O
// asks the file dialog (a stand-in zenity on PATH answers with a saved
// project), the project opens in the workspace (screenshot against its
// golden image), and closing the window ends the program with status 0.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "qv_app/app/create_job.hpp"
#include "qv_app/logging/logging.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"
#include "run_quorvex.hpp"
#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compares a screenshot with its golden image (or writes it with
// QV_UPDATE_GOLDENS=1). With `last` false a mismatch is only returned, so
// that the caller can take the picture again once more frames are drawn.
bool golden(const qv_ui::harness::Image& img, const std::string& name, bool last = true) {
  auto gl = qv_ui::harness::Offscreen::create({16, 16});
  EXPECT_TRUE(gl.has_value());
  if (!gl) return true;
  const std::string key = (*gl)->golden_key();
  gl->reset();
  const fs::path g = fs::path(QV_TEST_DATA_DIR) / "golden" / key / (name + ".png");
  if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    fs::create_directories(g.parent_path());
    EXPECT_TRUE(qv_ui::harness::write_png(img, g).has_value());
    return true;
  }
  if (key.empty() || !fs::exists(g)) {
    ADD_FAILURE() << "no golden image for " << (key.empty() ? "this renderer" : key);
    return true;
  }
  auto want = qv_ui::harness::read_png(g);
  EXPECT_TRUE(want.has_value());
  if (!want) return true;
  const qv_ui::harness::Tolerance tol{4, 0.002};
  const auto d = qv_ui::harness::compare(img, *want, tol);
  if (d.within(tol)) return true;
  if (!last) return false;
  (void)qv_ui::harness::write_png(img, fs::current_path() / (name + ".png"));
  ADD_FAILURE() << name << ": " << d.beyond << " pixels beyond the tolerance";
  return true;
}

TEST(Journey, OpenAProjectFromTheFileDialogAndClose) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  auto xdotool = qv_ui::harness::find_program("xdotool");
  auto import = qv_ui::harness::find_program("import");
  ASSERT_TRUE(xdotool && import) << "xdotool and imagemagick come with scripts/setup.sh";

  const fs::path root = fs::temp_directory_path() / ("quorvex-journey-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"home/.config/quorvex", "run", "bin", "home/Documents"}) fs::create_directories(root / d);
  // A saved project of one case, and settings that ask nothing at start.
  const fs::path project = root / "home/Documents/AL-0001_PAT-07.qvprj";
  qv_app::create_job::NewProjectRequest req;
  req.module = "aligners";
  req.case_id = "AL-0001";
  req.alias = "PAT-07";
  req.path = project;
  auto made = qv_app::create_job::run(req, qv_jobs::JobCtx::detached(), [](qv_app::create_job::JobMsg) {});
  ASSERT_TRUE(std::holds_alternative<qv_app::create_job::Created>(made));
  std::ofstream(root / "home/.config/quorvex/settings.json")
      << R"({"check_updates": false, "diagnostics": false, "theme": "dark", "language": "en"})";
  // The stand-in dialog: records its arguments, answers with the project.
  const fs::path zenity = root / "bin/zenity";
  std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root / "zenity-args").string() << "'\necho '"
                        << project.string() << "'\n";
  fs::permissions(zenity, fs::perms::owner_all);

  auto server = qv_ui::harness::XServer::start(1600, 960);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::string display = (*server)->display();
  auto env = quorvex_test::base_env(root);
  for (auto& e : env)
    if (e.starts_with("PATH=")) e = "PATH=" + (root / "bin").string() + ":/usr/bin:/bin";
  env.push_back("DISPLAY=" + display);
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  env.push_back("QV_LOG=info,qv_app::app=debug");
  auto child = quorvex_test::start({}, env);
  ASSERT_GT(child.pid, 0);
  const fs::path log = root / "home/.local/share/quorvex/logs" /
                       qv_app::logging::file_name(std::chrono::system_clock::now());
  if (!quorvex_test::wait_for_text(log, "DEBUG qv_app::app: first frame after", 30s)) {
    auto e = quorvex_test::finish(child, 1s);
    FAIL() << "no first frame\n" << e.err;
  }
  setenv("DISPLAY", display.c_str(), 1);
  auto found = qv_ui::run_child(*xdotool, {"search", "--sync", "--name", "^Quorvex$"});
  ASSERT_TRUE(found && found->exit_code == 0);
  const std::string window = std::to_string(std::stoul(found->out));
  (void)qv_ui::run_child(*xdotool, {"windowfocus", "--sync", window});
  auto keyed = qv_ui::run_child(*xdotool, {"key", "--window", window, "ctrl+o"});
  ASSERT_TRUE(keyed && keyed->exit_code == 0);
  EXPECT_TRUE(quorvex_test::wait_for_text(log, "INFO qv_app::app: opening " + project.string(), 20s)) << quorvex_test::read_file(log);
  EXPECT_TRUE(quorvex_test::wait_for_text(log, "DEBUG qv_app::app: workspace of aligners shown", 20s)) << quorvex_test::read_file(log);
  const std::string args = quorvex_test::read_file(root / "zenity-args");
  EXPECT_NE(args.find("--file-selection"), std::string::npos) << args;
  EXPECT_NE(args.find("*.qvprj"), std::string::npos) << args;
  // The workspace's first frames follow the log line: the picture is taken
  // again until it shows them (or the attempts run out).
  const fs::path shot = root / "workspace.png";
  for (int attempt = 0;; ++attempt) {
    auto taken = qv_ui::run_child(*import, {"-display", display, "-window", window, shot.string()});
    ASSERT_TRUE(taken && taken->exit_code == 0);
    auto img = qv_ui::harness::read_png(shot);
    ASSERT_TRUE(img.has_value());
    if (golden(*img, "journey-workspace", attempt == 40)) break;
    std::this_thread::sleep_for(250ms);
  }
  // The recent list has the project.
  EXPECT_NE(quorvex_test::read_file(root / "home/.config/quorvex/recent-projects.json").find("AL-0001_PAT-07.qvprj"), std::string::npos);
  // Close as a window manager does: an unchanged project closes at once.
  unsetenv("DISPLAY");
  ASSERT_TRUE(quorvex_test::send_wm_delete(display, std::stoul(window)));
  auto ended = quorvex_test::finish(child, 20s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(quorvex_test::wait_for_text(log, "the window was asked to close: closing", 5s)) << quorvex_test::read_file(log);
  server->reset();
  fs::remove_all(root);
}

}  // namespace
