// The print window in a real GLFW window under Xvfb on Mesa, driven by
// xdotool: Prepare on the real aligners, scroll the results, Save the print
// files into the export folder, then Escape. Skipped without an X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/parts.hpp"
#include "qv_print_window/resin/resin.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace harness = qv_ui::harness;

std::string slurp_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for a state report that holds `want`; gives the last report.
std::string wait_state(const fs::path& dir, const std::string& want, std::chrono::seconds limit) {
  std::string s;
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    s = slurp_text(dir / "state");
    if (s.find(want) != std::string::npos) return s;
    std::this_thread::sleep_for(20ms);
  }
  return s;
}

// The centre of an enabled button in the state report.
std::optional<std::pair<int, int>> button(const std::string& state, const std::string& label) {
  std::istringstream in(state);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("button on ") && line.ends_with(label)) {
      int x = 0, y = 0;
      std::istringstream(line.substr(10)) >> x >> y;
      return std::pair{x, y};
    }
  return std::nullopt;
}

bool xdo(const fs::path& xdotool, const std::vector<std::string>& args) {
  auto r = qv_ui::run_child(xdotool, args);
  return r && r->exit_code == 0;
}

bool click(const fs::path& xdotool, std::pair<int, int> at) {
  return xdo(xdotool, {"mousemove", std::to_string(at.first), std::to_string(at.second)}) &&
         xdo(xdotool, {"click", "1"});
}

TEST(PrintWindowUnderXvfb, PrepareScrollSaveAndClose) {
  auto server = harness::XServer::start(1280, 800);
  if (!server) GTEST_SKIP() << "no X server: " << server.error().message();
  const auto xdotool = harness::find_program("xdotool");
  ASSERT_TRUE(xdotool) << "xdotool is missing (scripts/setup.sh installs it)";
  const auto& e = parts::real_export();
  const fs::path dir = fs::temp_directory_path() / ("qv-print-window-app-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The export folder of the request is where Save writes without a dialog.
  auto output = e.output;
  output["export_dir"] = (dir / "usb").string();
  std::ofstream(dir / "print.json") << output.dump();
  const qv_print_window::resin::Resin r{"Clear aligner", 50, 2.5f, 30.0f, 4, 1.0f, 1.1f};
  ASSERT_TRUE(qv_print_window::resin::ResinStore(dir / "print-resin.json").save(r));
  auto app = harness::Process::spawn({QV_PRINT_WINDOW_APP, (dir / "print.json").string(),
                                      (dir / "print-resin.json").string(), dir.string()},
                                     {"DISPLAY=" + (*server)->display(), "LIBGL_ALWAYS_SOFTWARE=1", "LANGUAGE=en"});
  ASSERT_TRUE(app.has_value()) << app.error().message();
  ASSERT_TRUE(harness::wait_for_file(dir / "ready", 30s)) << "the window showed no frames";
  setenv("DISPLAY", (*server)->display().c_str(), 1);
  std::string s = wait_state(dir, "button on", 10s);
  const auto prepare = button(s, "Prepare the print");
  ASSERT_TRUE(prepare) << s;
  ASSERT_TRUE(click(*xdotool, *prepare));
  s = wait_state(dir, "phase ready", 120s);
  ASSERT_NE(s.find("phase ready"), std::string::npos) << s;
  // The save button lies below the estimates: scroll the results to it.
  std::optional<std::pair<int, int>> save;
  for (int i = 0; i < 20 && !save; ++i) {
    ASSERT_TRUE(xdo(*xdotool, {"mousemove", "900", "700"}));
    ASSERT_TRUE(xdo(*xdotool, {"click", "5"}));
    std::this_thread::sleep_for(100ms);
    s = slurp_text(dir / "state");
    if (auto b = button(s, "Save print files…"); b && b->second < 760) save = b;
  }
  ASSERT_TRUE(save) << s;
  // A busy window reads the turns over many frames: click where the button
  // rests once the last turn is drawn, not where a turn in between left it.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(500ms);
    s = slurp_text(dir / "state");
    const auto b = button(s, "Save print files…");
    ASSERT_TRUE(b) << s;
    if (*b == *save) break;
    save = b;
  }
  ASSERT_TRUE(click(*xdotool, *save));
  s = wait_state(dir, "message 2", 60s);
  ASSERT_NE(s.find("message 2"), std::string::npos) << s;  // Saved
  EXPECT_TRUE(fs::exists(dir / "usb" / "plate_01.goo"));
  ASSERT_TRUE(xdo(*xdotool, {"key", "Escape"}));
  ASSERT_TRUE(harness::wait_for_file(dir / "event", 20s)) << "the window did not close with its event";
  EXPECT_EQ(slurp_text(dir / "event"), "3\n");
  fs::remove_all(dir);
}

}  // namespace
