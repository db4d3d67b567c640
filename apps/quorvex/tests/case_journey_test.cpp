// A clinician's whole case in the real window, driven by xdotool only: Home,
// New project with the sample pair, the workspace, every workflow step from
// the menu run with its defaults, staging playback over the timeline, the
// export to a folder, save, back to Home and the project reopened from the
// recent list. File dialogs are answered by a stand-in zenity on PATH.
// Where to click is read from the widget rectangles the program writes to
// QV_ACCESS_FILE; every wait is on that file or the log, never a fixed
// sleep. Screenshots are compared with golden images.
//
// QV_JOURNEY_DISPLAY=:N runs the same steps on a display of the user's
// (scripts/watch-journey.sh), keeping the screenshots without comparing
// them, with QV_JOURNEY_PAUSE_MS between steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "qv_app/logging/logging.hpp"
#include "qv_base/text.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"
#include "qva_testkit/export_tools.hpp"
#include "run_quorvex.hpp"
#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWindowW = 1600, kWindowH = 960;

struct Node {
  std::string role, label;  // the label in its quoted form
  bool enabled = true;
  bool selected = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int cx() const { return int((x0 + x1) / 2); }
  int cy() const { return int((y0 + y1) / 2); }
};

std::string q(std::string_view label) { return qv_base::quoted(label, qv_base::QuotedNul::unicode); }

struct Mask {
  int x0, y0, x1, y1;
};

class Journey {
 public:
  fs::path root, access, log;
  std::string display;
  std::string window;
  bool watching = false;
  std::chrono::milliseconds pause{0};
  fs::path xdotool, import;
  std::vector<std::pair<std::string, double>> times;

  // The last record the program wrote: the pointer line, then the widgets.
  std::string pointer;
  std::vector<Node> nodes() {
    std::vector<Node> out;
    std::istringstream in(quorvex_test::read_file(access));
    std::string line;
    pointer.clear();
    while (std::getline(in, line)) {
      if (line.starts_with("pointer ")) {
        pointer = line;
        continue;
      }
      std::vector<std::string> f;
      size_t at = 0;
      for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
      f.push_back(line.substr(at));
      if (f.size() != 4) continue;
      Node n;
      n.role = f[0];
      n.label = f[1];
      n.enabled = f[2].starts_with("enabled");
      n.selected = f[2].find("selected") != std::string::npos;
      std::istringstream r(f[3]);
      r >> n.x0 >> n.y0 >> n.x1 >> n.y1;
      out.push_back(n);
    }
    return out;
  }
  std::optional<Node> find(std::string_view role, std::string_view label, int nth = 0) {
    const std::string want = q(label);
    for (const auto& n : nodes())
      if (n.role == role && n.label == want && nth-- == 0) return n;
    return std::nullopt;
  }
  bool has_label_matching(const std::regex& re) {
    for (const auto& n : nodes())
      if (std::regex_search(n.label, re)) return true;
    return false;
  }
  // Polls the record every 20 ms until `ok`.
  bool await(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (ok()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return ok();
  }
  std::optional<Node> await_node(std::string_view role, std::string_view label, std::chrono::milliseconds limit = 20s,
                                 bool enabled = true) {
    std::optional<Node> n;
    await([&] { return (n = find(role, label)) && (!enabled || n->enabled); }, limit);
    if (!n || (enabled && !n->enabled))
      ADD_FAILURE() << role << " " << q(label) << (n ? " stayed disabled" : " never shown") << "\n" << quorvex_test::read_file(access);
    return n && (!enabled || n->enabled) ? n : std::nullopt;
  }

  bool xdo(std::vector<std::string> args) {
    setenv("DISPLAY", display.c_str(), 1);
    auto r = qv_ui::run_child(xdotool, args);
    unsetenv("DISPLAY");
    return r && r->exit_code == 0;
  }
  // Moves the pointer and waits for a frame that has seen it there, so the
  // press lands on a widget that knows it is hovered.
  bool move_to(int x, int y) {
    if (!xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y)})) return false;
    const std::string want = "pointer " + std::to_string(x) + " " + std::to_string(y);
    return await([&] { return nodes(), pointer == want; }, 10s);
  }
  // The pointer off the window (the screen is larger): no hover, no tooltip.
  bool park() {
    if (!xdo({"mousemove", std::to_string(kWindowW + 40), std::to_string(kWindowH + 30)})) return false;
    return await([&] { return nodes(), pointer == "pointer none"; }, 10s);
  }
  bool click(std::string_view role, std::string_view label, int nth = 0) {
    std::optional<Node> n;
    if (!await([&] { return (n = find(role, label, nth)) && n->enabled; }, 20s)) {
      ADD_FAILURE() << "no enabled " << role << " " << q(label) << " to click\n" << quorvex_test::read_file(access);
      return false;
    }
    return move_to(n->cx(), n->cy()) && xdo({"click", "1"});
  }
  bool type(std::string_view text) { return xdo({"type", "--delay", "20", std::string(text)}); }

  void step_done(std::string name, Clock::time_point since) {
    times.emplace_back(std::move(name), std::chrono::duration<double>(Clock::now() - since).count());
    std::printf("journey: %-34s %6.1f s\n", times.back().first.c_str(), times.back().second);
    std::fflush(stdout);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }

  // Closes every toast (they expire on the wall clock) and waits until none
  // is shown.
  bool close_toasts() {
    for (int i = 0; i < 10; ++i) {
      auto c = find("Button", "Close");
      if (!c) return true;
      if (!move_to(c->cx(), c->cy()) || !xdo({"click", "1"})) return false;
      const float y = c->y0;
      await([&] {
        auto d = find("Button", "Close");
        return !d || d->y0 != y;
      }, 5s);
    }
    return !find("Button", "Close");
  }

  // The window's picture against its golden image, taken again until it
  // matches (the frames after a change come a little later) or the
  // attempts run out. Rows that follow the wall clock or a job's progress
  // are masked in both.
  void shot(const std::string& name, std::vector<Mask> masks = {}) {
    close_toasts();
    park();
    // The status bar: hints, job progress and save state.
    masks.push_back({0, kWindowH - 28, kWindowW, kWindowH});
    // Dates of the calendar and the like follow today's date.
    static const std::regex date(R"(\d\d/\d\d/\d{4}|\d{4}-\d\d-\d\d)");
    for (const auto& n : nodes())
      if (std::regex_search(n.label, date)) masks.push_back({int(n.x0), int(n.y0), int(n.x1) + 1, int(n.y1) + 1});
    auto mask = [&](qv_ui::harness::Image& im) {
      for (const auto& m : masks)
        for (int y = std::max(0, m.y0); y < std::min<int>(m.y1, int(im.height)); ++y)
          for (int x = std::max(0, m.x0); x < std::min<int>(m.x1, int(im.width)); ++x)
            std::fill_n(&im.rgba[(size_t(y) * im.width + size_t(x)) * 4], 4, uint8_t{0});
    };
    const fs::path file = root / (name + ".png");
    std::optional<qv_ui::harness::Image> want;
    fs::path golden;
    bool update = false;
    if (!watching) {
      auto gl = qv_ui::harness::Offscreen::create({16, 16});
      ASSERT_TRUE(gl.has_value()) << gl.error().message();
      const std::string key = (*gl)->golden_key();
      gl->reset();
      golden = fs::path(QV_TEST_DATA_DIR) / "golden" / key / (name + ".png");
      const char* u = std::getenv("QV_UPDATE_GOLDENS");
      update = u && std::string(u) == "1";
      if (!update) {
        if (key.empty() || !fs::exists(golden)) {
          ADD_FAILURE() << "no golden image " << name << " for " << (key.empty() ? "this renderer" : key);
        } else if (auto w = qv_ui::harness::read_png(golden)) {
          want = std::move(*w);
          mask(*want);
        }
      }
    }
    for (int attempt = 0;; ++attempt) {
      setenv("DISPLAY", display.c_str(), 1);
      auto taken = qv_ui::run_child(import, {"-display", display, "-window", window, file.string()});
      unsetenv("DISPLAY");
      ASSERT_TRUE(taken && taken->exit_code == 0);
      auto img = qv_ui::harness::read_png(file);
      ASSERT_TRUE(img.has_value()) << img.error().message();
      std::error_code ec;
      fs::copy_file(file, fs::current_path() / ("quorvex-" + name + ".png"), fs::copy_options::overwrite_existing, ec);
      if (watching) return;
      mask(*img);
      if (update) {
        fs::create_directories(golden.parent_path());
        ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
        return;
      }
      if (!want) return;
      const qv_ui::harness::Tolerance tol{4, 0.002};
      const auto d = qv_ui::harness::compare(*img, *want, tol);
      if (d.within(tol)) return;
      if (attempt == 40) {
        ADD_FAILURE() << name << ": " << d.beyond << " pixels beyond the tolerance (see quorvex-" << name << ".png)";
        return;
      }
      std::this_thread::sleep_for(250ms);
    }
  }
};

// The stand-in zenity: each call takes the first line of `answers` (a file
// selection, a folder or a save path) and logs its arguments.
void write_zenity(const fs::path& bin, const fs::path& answers, const fs::path& args) {
  std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" >> '" << args.string() << "'\n"
                                   "echo ---- >> '" << args.string() << "'\n"
                                   "line=$(head -n 1 '" << answers.string() << "')\n"
                                   "tail -n +2 '" << answers.string() << "' > '" << answers.string() << ".rest'\n"
                                   "mv '" << answers.string() << ".rest' '" << answers.string() << "'\n"
                                   "[ -n \"$line\" ] || exit 1\n"
                                   "echo \"$line\"\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
}

TEST(CaseJourney, AClinicianTakesACaseFromScansToExportAndReopensIt) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "the journey runs the real commands on the sample pair, which take minutes under the sanitisers: "
                  "it runs in the optimised tree";
#endif
  auto xdotool = qv_ui::harness::find_program("xdotool");
  auto import = qv_ui::harness::find_program("import");
  const char* user_display = std::getenv("QV_JOURNEY_DISPLAY");
  if (!user_display && !qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  ASSERT_TRUE(xdotool && import && qv_ui::harness::find_program("b3sum") && qv_ui::harness::find_program("admesh"))
      << "xdotool, imagemagick, b3sum and admesh come with scripts/setup.sh";

  Journey j;
  j.xdotool = *xdotool;
  j.import = *import;
  j.root = fs::temp_directory_path() / ("quorvex-case-journey-" + std::to_string(::getpid()));
  fs::remove_all(j.root);
  for (const char* d : {"home/.config/quorvex", "run", "bin", "home/Documents", "home/export"}) fs::create_directories(j.root / d);
  ::chmod((j.root / "run").c_str(), 0700);
  std::ofstream(j.root / "home/.config/quorvex/settings.json")
      << R"({"check_updates": false, "diagnostics": false, "theme": "dark", "language": "en"})";
  const fs::path answers = j.root / "zenity-answers";
  write_zenity(j.root / "bin", answers, j.root / "zenity-args");
  auto answer = [&](const fs::path& p) { std::ofstream(answers, std::ios::app) << p.string() << "\n"; };

  std::unique_ptr<qv_ui::harness::XServer> server;
  if (user_display) {
    j.display = user_display;
    j.watching = true;
    if (const char* p = std::getenv("QV_JOURNEY_PAUSE_MS")) j.pause = std::chrono::milliseconds(std::atoi(p));
  } else {
    // Larger than the window, so that the pointer can leave it.
    auto s = qv_ui::harness::XServer::start(kWindowW + 100, kWindowH + 80);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    j.display = server->display();
  }
  j.access = j.root / "access.txt";
  auto env = quorvex_test::base_env(j.root);
  for (auto& e : env)
    if (e.starts_with("PATH=")) e = "PATH=" + (j.root / "bin").string() + ":/usr/bin:/bin";
  env.push_back("DISPLAY=" + j.display);
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  env.push_back("QV_LOG=info,qv_app::app=debug");
  env.push_back("QV_ACCESS_FILE=" + j.access.string());
  auto started = Clock::now();
  auto child = quorvex_test::start({}, env);
  ASSERT_GT(child.pid, 0);
  j.log = j.root / "home/.local/share/quorvex/logs" / qv_app::logging::file_name(std::chrono::system_clock::now());
  if (!quorvex_test::wait_for_text(j.log, "DEBUG qv_app::app: first frame after", 30s)) {
    auto e = quorvex_test::finish(child, 1s);
    FAIL() << "no first frame\n" << e.err;
  }
  setenv("DISPLAY", j.display.c_str(), 1);
  auto found = qv_ui::run_child(*xdotool, {"search", "--sync", "--name", "^Quorvex$"});
  unsetenv("DISPLAY");
  ASSERT_TRUE(found && found->exit_code == 0);
  j.window = std::to_string(std::stoul(found->out));
  if (!j.watching) {
    setenv("DISPLAY", j.display.c_str(), 1);
    auto g = qv_ui::run_child(*xdotool, {"getwindowgeometry", j.window});
    unsetenv("DISPLAY");
    ASSERT_TRUE(g && g->out.find("Position: 0,0") != std::string::npos && g->out.find("Geometry: 1600x960") != std::string::npos)
        << (g ? g->out : "");
  }

  // Home.
  ASSERT_TRUE(j.await_node("Button", "New project"));
  j.shot("case-home", {{40, 80, 1000, 180}});  // the date and the greeting
  j.step_done("Home shown", started);

  // New project: case, alias and the two sample scans through the dialog.
  auto t = Clock::now();
  ASSERT_TRUE(j.click("Button", "New project"));
  ASSERT_TRUE(j.click("TextField", "Case ID"));
  ASSERT_TRUE(j.type("AL-0001"));
  ASSERT_TRUE(j.click("TextField", "Patient alias (pseudonymised)"));
  ASSERT_TRUE(j.type("PAT-07"));
  const fs::path samples = QV_SAMPLES_DIR;
  for (const char* name : {"arch-upper.stl", "arch-lower.stl"}) {
    answer(samples / name);
    ASSERT_TRUE(j.click("Button", "Browse files…"));
    ASSERT_TRUE(j.await_node("Label", name));
    ASSERT_TRUE(j.await([&] { return j.has_label_matching(std::regex("triangles · mm")) &&
                                     j.nodes().size() > 0 &&
                                     std::count_if(j.nodes().begin(), j.nodes().end(), [](const Node& n) {
                                       return n.label.find("triangles · mm") != std::string::npos;
                                     }) == (std::string(name) == "arch-upper.stl" ? 1 : 2); },
                        30s));
  }
  ASSERT_TRUE(j.await_node("Label", "~/Quorvex/Projects/AL-0001_PAT-07.qvprj"));
  j.shot("case-new-project");
  j.step_done("New project filled in", t);

  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Create project"));
  EXPECT_TRUE(quorvex_test::wait_for_text(j.log, "DEBUG qv_app::app: workspace of aligners shown", 60s)) << quorvex_test::read_file(j.log);
  ASSERT_TRUE(j.await_node("Button", "Import scans"));
  j.shot("case-workspace");
  j.step_done("Project created, workspace", t);
  const fs::path project = j.root / "home/Quorvex/Projects/AL-0001_PAT-07.qvprj";
  EXPECT_TRUE(fs::exists(project));

  // Every workflow step from the menu, its panel run with its defaults.
  for (const char* group : {"Teeth", "Diagnosis", "Plan", "Production"}) ASSERT_TRUE(j.click("Button", group));
  ASSERT_TRUE(j.await_node("Button", "Study models"));
  auto job_running = [&] { return j.find("Button", "Cancel the background job").has_value(); };
  struct Step {
    const char* item;
    const char* golden;
  };
  for (const Step s : {Step{"Find the teeth", "case-find-teeth"}, Step{"Separate teeth and gum", "case-segmentation"},
                       Step{"3D teeth", "case-crowns-and-gum"}, Step{"Case analysis", "case-analysis"},
                       Step{"Bite", "case-bite"}, Step{"Final position", "case-setup"}, Step{"Aligners", "case-staging"}}) {
    SCOPED_TRACE(s.item);
    t = Clock::now();
    ASSERT_TRUE(j.click("Button", s.item));
    ASSERT_TRUE(j.await([&] { auto b = j.find("Button", s.item); return b && b->selected; }, 10s));
    ASSERT_TRUE(j.await([&] { return j.find("Button", "Run") || j.find("Button", "Run again"); }, 10s));
    // A step an earlier one ran already is run again: each panel runs.
    const bool again = !j.find("Button", "Run");
    ASSERT_TRUE(j.click("Button", again ? "Run again" : "Run"));
    // Each run ends with its toast, its "Done" badge and no job left.
    EXPECT_TRUE(j.await([&] { return j.find("Button", "Close") && j.find("Button", "Run again") && j.find("Label", "Done") &&
                                     !job_running(); },
                        120s))
        << quorvex_test::read_file(j.access);
    j.shot(s.golden);
    j.step_done(std::string(s.item) + (again ? " (run again)" : ""), t);
  }

  // Staging playback over the timeline, to the last stage.
  t = Clock::now();
  std::string last;
  for (const auto& n : j.nodes()) {
    std::smatch m;
    if (n.role == "Label" && std::regex_search(n.label, m, std::regex("^\"of ([0-9]+), week 0\"$"))) last = m[1];
  }
  ASSERT_FALSE(last.empty()) << "the timeline shows its stages\n" << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.click("Button", "Play or pause"));
  EXPECT_TRUE(j.await([&] { return j.has_label_matching(std::regex("^\"of " + last + ", week [1-9]")); }, 10s));
  EXPECT_TRUE(j.await([&] { return j.find("Label", last).has_value(); }, 90s)) << quorvex_test::read_file(j.access);
  j.shot("case-playback-end");
  j.step_done("Playback to the last stage", t);

  // The export to a folder.
  t = Clock::now();
  const fs::path exported = j.root / "home/export";
  ASSERT_TRUE(j.click("Button", "Export for printing"));
  ASSERT_TRUE(j.click("Label", "Draft (quick look, 0.25 mm detail)"));
  answer(exported);
  ASSERT_TRUE(j.click("Button", "Choose the folder and export…"));
  ASSERT_TRUE(j.await(job_running, 20s));
  EXPECT_TRUE(j.await([&] { return !job_running(); }, 600s));
  j.shot("case-exported");
  j.step_done("Export for printing (draft)", t);
  EXPECT_EQ(qva_testkit::export_tools::b3sum_manifest(exported, j.root), "");
  int stls = 0;
  for (const auto& e : fs::recursive_directory_iterator(exported))
    if (e.path().extension() == ".stl") {
      ++stls;
      EXPECT_EQ(qva_testkit::export_tools::admesh_open(e.path()), "");
    }
  EXPECT_GT(stls, 0);
  std::printf("journey: export has %d closed printable meshes\n", stls);

  // Save, back to Home, reopen from the recent list.
  std::string workflow;
  for (const auto& n : j.nodes())
    if (n.role == "Label" && n.label.starts_with("\"Treatment workflow ")) workflow = n.label.substr(1, n.label.size() - 2);
  ASSERT_FALSE(workflow.empty());
  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Save"));
  ASSERT_TRUE(j.await_node("Label", "Saved", 30s));
  j.step_done("Saved", t);
  auto info = qv_ui::run_child(QV_CLI_BINARY, {"info", project.string()});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exit_code, 0) << info->out;
  EXPECT_NE(info->out.find("PAT-07"), std::string::npos) << info->out;
  std::cout << info->out;

  t = Clock::now();
  ASSERT_TRUE(j.click("Button", "Home"));
  ASSERT_TRUE(j.await_node("Label", "Recent projects"));
  j.shot("case-home-recent", {{40, 80, 1000, 180}});
  j.step_done("Closed to Home", t);
  t = Clock::now();
  auto recent = j.await([&] { return j.has_label_matching(std::regex("AL-0001")); }, 10s);
  ASSERT_TRUE(recent) << quorvex_test::read_file(j.access);
  std::optional<Node> card;
  for (const auto& n : j.nodes())
    if (n.role == "Button" && n.label.find("AL-0001") != std::string::npos) card = n;
  ASSERT_TRUE(card) << quorvex_test::read_file(j.access);
  ASSERT_TRUE(j.move_to(card->cx(), card->cy()) && j.xdo({"click", "1"}));
  EXPECT_TRUE(quorvex_test::wait_for_text(j.log, "INFO qv_app::app: opening " + project.string(), 20s));
  ASSERT_TRUE(j.await_node("Label", workflow, 60s));
  j.shot("case-reopened");
  j.step_done("Reopened from the recent list", t);

  // Close as a window manager does.
  ASSERT_TRUE(quorvex_test::send_wm_delete(j.display, std::stoul(j.window)));
  auto ended = quorvex_test::finish(child, 20s);
  EXPECT_EQ(ended.status, 0) << ended.err;

  double total = 0;
  std::ofstream table(fs::current_path() / "quorvex-case-journey.txt");
  for (const auto& [name, s] : j.times) {
    table << name << "\t" << s << "\n";
    total += s;
  }
  std::printf("journey: %-34s %6.1f s\n", "all steps", total);
  server.reset();
  if (!::testing::Test::HasFailure()) fs::remove_all(j.root);
}

}  // namespace
