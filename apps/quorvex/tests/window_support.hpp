#pragma once
// What the window tests share: a fresh folder of the test's own, the
// program started in an Xvfb of its own up to its first frame, mouse and
// keys through xdotool, screenshots compared with golden images, reading
// the program's log as it grows and closing the window as a window
// manager does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv_app/logging/logging.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"
#include "run_quorvex.hpp"

// Last: Xlib defines macros (None, Status) that other headers use as names.
#include <X11/Xlib.h>
// Batched with other test files: drop the macros that their headers use as
// names (this file uses none of them).
#undef None
#undef Success
#undef Above
#undef Below

namespace quorvex_test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls the file every 20 ms until it holds `text`.
inline bool wait_for_text(const std::filesystem::path& p, std::string_view text, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (read_file(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends WM_DELETE_WINDOW to the window.
inline bool send_wm_delete(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const auto s = XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return s != 0;
}

// A fresh folder for one test: home/ (the program's HOME, XDG folders
// below it), run/ (XDG_RUNTIME_DIR, 0700) and bin/ (first on PATH, for
// stand-in programs); removed when the object goes.
struct Sandbox {
  std::filesystem::path root;

  explicit Sandbox(std::string_view name)
      : root(std::filesystem::temp_directory_path() / ("quorvex-" + std::string(name) + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root);
    for (const char* d : {"home/.config/quorvex", "home/Documents", "run", "bin"})
      std::filesystem::create_directories(root / d);
    ::chmod((root / "run").c_str(), 0700);
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path config() const { return root / "home/.config/quorvex"; }
  // Settings that ask nothing at start (no update check, no consent dialog).
  void quiet_settings(std::string_view theme = "dark") const {
    std::ofstream(config() / "settings.json") << R"({"check_updates": false, "diagnostics": false, "theme": ")"
                                              << theme << R"(", "language": "en"})";
  }
  // An executable shell script in bin/.
  void stand_in(std::string_view name, std::string_view script) const {
    const auto p = root / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
};

struct WindowOptions {
  uint32_t width = 1600, height = 960;
  // A display of the user's to show the window on instead of an Xvfb of
  // the test's own ("" for the latter).
  std::string display;
  std::vector<std::string> args;
  std::vector<std::string> env;  // added to the program's own
  // The program's PATH in place of bin/ and the system's folders.
  std::optional<std::string> path;
  // Waits for the debug line of the first frame and the window; off for a
  // test that waits on something else (then `window` stays 0).
  bool wait_first_frame = true;
};

// How many times slower than on an idle machine the program may answer now:
// the load average per core, from 1 to 16. The waits for the program's
// reactions are stretched by it, so that a loaded machine, which gives the
// program a share of a core, still passes, while a reaction that never
// comes still fails.
inline double load_factor() {
  double avg = 0;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(&avg, 1) != 1 || cores <= 0) return 1.0;
  return std::clamp(avg / double(cores), 1.0, 16.0);
}
inline std::chrono::milliseconds stretched(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<long long>(double(limit.count()) * load_factor()));
}

// The program in a window under an Xvfb of its own.
class RunningWindow {
 public:
  ~RunningWindow() {
    if (child_.pid > 0) (void)quorvex_test::finish(child_, std::chrono::seconds(1));
  }
  RunningWindow(const RunningWindow&) = delete;
  RunningWindow& operator=(const RunningWindow&) = delete;

  static std::expected<std::unique_ptr<RunningWindow>, std::string> start(const Sandbox& box, WindowOptions o = {}) {
    auto xdotool = qv_ui::harness::find_program("xdotool");
    auto import = qv_ui::harness::find_program("import");
    auto env_prog = qv_ui::harness::find_program("env");
    if (!xdotool || !import || !env_prog) return std::unexpected("xdotool and imagemagick come with scripts/setup.sh");
    std::unique_ptr<RunningWindow> w(new RunningWindow());
    if (o.display.empty()) {
      auto server = qv_ui::harness::XServer::start(o.width, o.height);
      if (!server) return std::unexpected(server.error().message());
      w->server_ = std::move(*server);
      w->display_ = w->server_->display();
    } else {
      w->display_ = o.display;
    }
    w->xdotool_ = *xdotool;
    w->import_ = *import;
    w->env_prog_ = *env_prog;
    w->log_ = box.home() / ".local/share/quorvex/logs" / qv_app::logging::file_name(std::chrono::system_clock::now());
    auto env = base_env(box.root);
    for (auto& e : env)
      if (e.starts_with("PATH=")) e = "PATH=" + o.path.value_or((box.root / "bin").string() + ":/usr/bin:/bin");
    env.push_back("DISPLAY=" + w->display_);
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    env.push_back("QV_LOG=info,qv_app::app=debug");
    // No session bus: the token store falls back to its file at once.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    // The program's widget record tells when a frame has seen the pointer.
    for (const auto& e : o.env)
      if (e.starts_with("QV_ACCESS_FILE=")) w->access_ = e.substr(15);
    if (w->access_.empty()) {
      w->access_ = box.root / "window-access.txt";
      env.push_back("QV_ACCESS_FILE=" + w->access_.string());
    }
    // The test's own entries win over the defaults above.
    for (const auto& e : o.env) {
      const auto name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& have) { return have.starts_with(name); });
      env.push_back(e);
    }
    w->env_ = env;
    w->child_ = quorvex_test::start(o.args, env);
    if (w->child_.pid <= 0) return std::unexpected("the program did not start");
    if (!o.wait_first_frame) return w;
    if (!wait_for_text(w->log_, "DEBUG qv_app::app: first frame after", std::chrono::seconds(30)))
      return std::unexpected("no first frame\n" + w->end(std::chrono::seconds(1)).err);
    if (!w->find_window()) return std::unexpected("no window named Quorvex");
    // Xvfb starts with the pointer in the middle of the screen, where it
    // would hover whatever is there: it rests on the status bar instead.
    if (!w->move(static_cast<int>(o.width / 2), static_cast<int>(o.height - 8)))
      return std::unexpected("xdotool cannot move the pointer");
    return w;
  }

  // Looks the program's window up (and focuses it) into `window`.
  bool find_window() {
    auto found = xdotool({"search", "--sync", "--name", "^Quorvex$"});
    if (!found || found->exit_code != 0) return false;
    window = std::stoul(found->out);
    (void)xdotool({"windowfocus", "--sync", id()});
    return true;
  }

  const std::string& display() const { return display_; }
  const std::filesystem::path& log() const { return log_; }
  Child& child() { return child_; }
  // The program's whole environment.
  const std::vector<std::string>& env() const { return env_; }
  std::string log_text() const { return read_file(log_); }
  bool wait_log(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_for_text(log_, text, limit);
  }

  // xdotool on this display.
  std::expected<qv_ui::ChildResult, qv_ui::UiError> xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> full = {"DISPLAY=" + display_, xdotool_.string()};
    full.insert(full.end(), args.begin(), args.end());
    return qv_ui::run_child(env_prog_, full);
  }
  // Keys in xdotool's names ("ctrl+o", "Escape", "Tab Return").
  bool key(std::string_view keys) const { return ok(xdotool(with_keys({"key", "--window", id()}, keys))); }
  bool type(std::string_view text) const { return ok(xdotool({"type", "--window", id(), "--delay", "20", std::string(text)})); }
  // Moves the pointer to window coordinates.
  bool move(int x, int y) const {
    return ok(xdotool({"mousemove", "--window", id(), "--sync", std::to_string(x), std::to_string(y)}));
  }
  // Clicks the left button there once a frame has seen the pointer there
  // (a press that comes before that frame finds no hovered widget).
  bool click(int x, int y) const {
    if (!move(x, y)) return false;
    const std::string want = "pointer " + std::to_string(x) + " " + std::to_string(y) + "\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read_file(access_).starts_with(want) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ok(xdotool({"click", "1"}));
  }
  bool close() const { return send_wm_delete(display_, window); }

  // The window as it is now (RGBA, as the harness reads it).
  std::expected<qv_ui::harness::Image, std::string> screenshot(const std::filesystem::path& file) const {
    // import waits for ever on a window that is gone.
    auto taken = qv_ui::run_child(env_prog_, {"timeout", "20", import_.string(), "-display", display_, "-window", id(), file.string()});
    if (!taken || taken->exit_code != 0) return std::unexpected("import failed");
    auto img = qv_ui::harness::read_png(file);
    if (!img) return std::unexpected(img.error().message());
    return std::move(*img);
  }

  // Ends the program, waiting up to `limit` (by default 20 s stretched by
  // the load: a program asked to close may save first) before killing it.
  Ended end(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    Ended e = quorvex_test::finish(child_, limit.value_or(stretched(std::chrono::seconds(20))));
    child_ = {};
    return e;
  }

  unsigned long window = 0;

 private:
  RunningWindow() = default;
  std::string id() const { return std::to_string(window); }
  static bool ok(const std::expected<qv_ui::ChildResult, qv_ui::UiError>& r) { return r && r->exit_code == 0; }
  static std::vector<std::string> with_keys(std::vector<std::string> args, std::string_view keys) {
    std::istringstream in{std::string(keys)};
    for (std::string k; in >> k;) args.push_back(k);
    return args;
  }

  std::unique_ptr<qv_ui::harness::XServer> server_;
  std::string display_;
  std::filesystem::path xdotool_, import_, env_prog_, log_, access_;
  std::vector<std::string> env_;
  Child child_;
};

// Pixels a golden comparison leaves out (parts that follow the wall clock).
using Mask = std::function<void(qv_ui::harness::Image&)>;

// Blanks the rectangle [x0, x1) x [y0, y1).
inline void blank(qv_ui::harness::Image& im, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t y = y0; y < std::min(y1, im.height); ++y)
    for (uint32_t x = x0; x < std::min(x1, im.width); ++x) std::fill_n(&im.rgba[(size_t(y) * im.width + x) * 4], 4, uint8_t{0});
}


// Takes screenshots of the window until one matches the golden image
// `name` of this renderer (0.25 s apart for 10 s, stretched by the load: at
// a load of 200 a 1280 x 800 frame of the software renderer takes seconds);
// with QV_UPDATE_GOLDENS=1 writes the first one as the golden. A mismatch leaves the last screenshot as
// <name>.png in the working folder and fails the test.
inline void expect_golden(const RunningWindow& w, const std::string& name, const Mask& mask = {}) {
  auto gl = qv_ui::harness::Offscreen::create({16, 16});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  const std::string key = (*gl)->golden_key();
  gl->reset();
  const std::filesystem::path golden = std::filesystem::path(QV_TEST_DATA_DIR) / "golden" / key / (name + ".png");
  const char* u = std::getenv("QV_UPDATE_GOLDENS");
  const bool update = u && std::string(u) == "1";
  std::optional<qv_ui::harness::Image> want;
  if (!update) {
    ASSERT_FALSE(key.empty() || !std::filesystem::exists(golden))
        << "no golden image " << name << " for " << (key.empty() ? "this renderer" : key);
    auto g = qv_ui::harness::read_png(golden);
    ASSERT_TRUE(g.has_value()) << g.error().message();
    want = std::move(*g);
    if (mask) mask(*want);
  }
  const std::filesystem::path shot = std::filesystem::temp_directory_path() /
                                     ("quorvex-shot-" + std::to_string(::getpid()) + "-" + name + ".png");
  const qv_ui::harness::Tolerance tol{4, 0.002};
  // Without a golden to wait for, the frames are given time to settle.
  if (update) std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto until = std::chrono::steady_clock::now() + stretched(std::chrono::seconds(10));
  for (int attempt = 0;; ++attempt) {
    auto img = w.screenshot(shot);
    ASSERT_TRUE(img.has_value()) << img.error();
    if (update) {
      std::filesystem::create_directories(golden.parent_path());
      EXPECT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
      break;
    }
    auto seen = *img;
    if (mask) mask(seen);
    const auto d = qv_ui::harness::compare(seen, *want, tol);
    if (d.within(tol)) break;
    if (attempt >= 40 && std::chrono::steady_clock::now() > until) {
      (void)qv_ui::harness::write_png(*img, std::filesystem::current_path() / (name + ".png"));
      ADD_FAILURE() << name << ": " << d.beyond << " pixels beyond the tolerance (see " << name << ".png)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::error_code ec;
  std::filesystem::remove(shot, ec);
}

}  // namespace quorvex_test
