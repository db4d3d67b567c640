#pragma once
// The driver the journeys share: where to click is read from the widget
// rectangles the program writes to QV_ACCESS_FILE, every wait is on that
// file or the log, screenshots go through the golden comparison with the
// rows that follow the wall clock masked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "qv_base/text.hpp"
#include "window_support.hpp"

namespace quorvex_journey {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvex_test::load_factor;
using quorvex_test::stretched;

inline constexpr int kWindowW = 1600, kWindowH = 960;

struct Node {
  std::string role, label;  // the label in its quoted form
  bool enabled = true;
  bool selected = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int cx() const { return int((x0 + x1) / 2); }
  int cy() const { return int((y0 + y1) / 2); }
};

inline std::string q(std::string_view label) { return qv_base::quoted(label, qv_base::QuotedNul::unicode); }

struct Mask {
  int x0, y0, x1, y1;
};

// Whether n lies inside the area (half a point of rounding allowed).
inline bool inside(const Node& n, const Node& area) {
  return n.y0 >= area.y0 - 0.5f && n.y1 <= area.y1 + 0.5f && n.x0 >= area.x0 - 0.5f && n.x1 <= area.x1 + 0.5f;
}

class Journey {
 public:
  quorvex_test::RunningWindow* w = nullptr;
  fs::path root, access;
  bool watching = false;
  std::chrono::milliseconds pause{0};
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
  // `limit` on an idle machine, stretched by the load.
  std::optional<Node> await_node(std::string_view role, std::string_view label, std::chrono::milliseconds limit = 20s,
                                 bool enabled = true) {
    std::optional<Node> n;
    const auto waited = stretched(limit);
    await([&] { return (n = find(role, label)) && (!enabled || n->enabled); }, waited);
    if (!n || (enabled && !n->enabled))
      ADD_FAILURE() << role << " " << q(label) << (n ? " stayed disabled" : " never shown") << " within "
                    << waited.count() / 1000 << " s\n" << quorvex_test::read_file(access);
    return n && (!enabled || n->enabled) ? n : std::nullopt;
  }

  // The status bar's row while a job runs: its share and its text, the time
  // left cut off (it changes while the job stands still); empty without a
  // job.
  std::string job_state() {
    static const std::regex share(R"(^"[0-9]+ %"$)");
    static const std::regex left(" \u00B7 (about [0-9]+ (min|s) left|a few seconds left)\"$");
    const auto all = nodes();
    const Node* bar = nullptr;
    for (const auto& n : all)
      if (n.role == "Label" && std::regex_search(n.label, share) && (!bar || n.y0 > bar->y0)) bar = &n;
    if (!bar) return {};
    std::string out;
    for (const auto& n : all)
      if (n.role == "Label" && n.y0 >= bar->y0 - 4 && n.y1 <= bar->y1 + 4) out += std::regex_replace(n.label, left, "\"") + "\n";
    return out;
  }
  // Polls until `ok` as long as the job moves on: fails once the status
  // bar's job row has stood still for `stall` (stretched by the load), or
  // after `limit` in all, saying what it waited for and where the job stood.
  bool await_job(const std::function<bool()>& ok, std::string_view what, std::chrono::milliseconds stall,
                 std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const auto still = stretched(stall);
    auto moved = start;
    std::string seen = job_state();
    while (!ok()) {
      const auto now = Clock::now();
      if (std::string s = job_state(); s != seen) {
        seen = std::move(s);
        moved = now;
      }
      if (now - moved > still || now - start > limit) {
        if (ok()) return true;
        const auto secs = [](auto d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
        ADD_FAILURE() << what << ": "
                      << (now - start > limit ? "not done within " + std::to_string(secs(limit)) + " s"
                                              : "the job stood still for " + std::to_string(secs(still)) + " s")
                      << ", the job's row: " << (seen.empty() ? std::string("none") : seen) << "\n"
                      << quorvex_test::read_file(access);
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  bool xdo(const std::vector<std::string>& args) {
    auto r = w->xdotool(args);
    return r && r->exit_code == 0;
  }
  // Moves the pointer and waits for a frame that has seen it there, so the
  // press lands on a widget that knows it is hovered.
  bool move_to(int x, int y) {
    if (!xdo({"mousemove", "--window", std::to_string(w->window), std::to_string(x), std::to_string(y)})) return false;
    const std::string want = "pointer " + std::to_string(x) + " " + std::to_string(y);
    return await([&] { return nodes(), pointer == want; }, stretched(10s));
  }
  // The pointer off the window (the screen is larger): no hover, no tooltip.
  bool park() {
    if (!xdo({"mousemove", std::to_string(kWindowW + 40), std::to_string(kWindowH + 30)})) return false;
    return await([&] { return nodes(), pointer == "pointer none"; }, stretched(10s));
  }
  bool click(std::string_view role, std::string_view label, int nth = 0) {
    std::optional<Node> n;
    if (!await([&] { return (n = find(role, label, nth)) && n->enabled; }, stretched(20s))) {
      ADD_FAILURE() << "no enabled " << role << " " << q(label) << " to click\n" << quorvex_test::read_file(access);
      return false;
    }
    return move_to(n->cx(), n->cy()) && xdo({"click", "1"});
  }

  // Turns the wheel over the scroll area `area`, two clicks near its top a
  // turn (down while the node lies below, up while above), until the nth
  // node of role and label lies between its top and bottom. Each turn waits until the record
  // has taken it and settled, so that the next turn reads where the last one
  // left the node. The node where it came to rest.
  std::optional<Node> reveal(std::string_view area, std::string_view role, std::string_view label, int nth = 0) {
    std::optional<Node> a, n;
    if (!await([&] { return (a = find("Group", area)) && (n = find(role, label, nth)); }, stretched(20s))) {
      ADD_FAILURE() << role << " " << q(label) << " or the area " << area << " never shown\n" << quorvex_test::read_file(access);
      return std::nullopt;
    }
    // The wheel scrolls up and down: a control wider than the area is in view
    // once its rows are.
    const auto in_view = [&] { return n->y0 >= a->y0 - 0.5f && n->y1 <= a->y1 + 0.5f; };
    for (int turn = 0; turn < 40; ++turn) {
      if (in_view()) return n;
      if (!move_to(int(a->cx()), int(a->y0) + 12)) break;
      std::string seen = quorvex_test::read_file(access);
      const std::string button = n->y0 > a->y0 ? "5" : "4";
      if (!xdo({"click", button}) || !xdo({"click", button})) break;
      // Changed, then unchanged for a quarter of a second (at most two in
      // all), both stretched by the load: a busy window reads the two
      // clicks in frames hundreds of ms apart.
      const auto quiet = stretched(250ms);
      const auto until = Clock::now() + stretched(2s);
      auto since = Clock::now();
      bool changed = false;
      while (Clock::now() < until && !(changed && Clock::now() - since > quiet)) {
        std::this_thread::sleep_for(20ms);
        std::string now = quorvex_test::read_file(access);
        if (now != seen) {
          seen = std::move(now);
          changed = true;
          since = Clock::now();
        }
      }
      if (!await([&] { return (a = find("Group", area)) && (n = find(role, label, nth)); }, 2s)) break;
    }
    ADD_FAILURE() << role << " " << q(label) << " never scrolled into " << area << "\n" << quorvex_test::read_file(access);
    return std::nullopt;
  }
  // The node brought into the scroll area, then clicked where it rests.
  bool reveal_click(std::string_view area, std::string_view role, std::string_view label, int nth = 0) {
    return reveal(area, role, label, nth) && click(role, label, nth);
  }

  // Types into a field once it holds the keyboard (the record marks it
  // selected then).
  bool type_into(std::string_view field, std::string_view text) {
    if (!click("TextField", field)) return false;
    if (!await([&] { auto n = find("TextField", field); return n && n->selected; }, stretched(10s))) {
      ADD_FAILURE() << q(field) << " never took the keyboard";
      return false;
    }
    return xdo({"type", "--delay", "20", std::string(text)});
  }

  // What a failed wait prints: the stand-in dialog's calls and answers,
  // the program's log and its last record (toasts expire before it is read,
  // the log and the dialog's calls stay).
  std::string evidence() {
    std::string out = "the stand-in dialog's calls:\n" + quorvex_test::read_file(root / "zenity-args");
    if (w) out += "the program's log:\n" + w->log_text();
    return out + "the last record:\n" + quorvex_test::read_file(access);
  }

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

  // The window's picture against its golden image (the shared comparison,
  // taken again until it matches). Rows that follow the wall clock or a
  // job's progress are masked in both.
  void shot(const std::string& name, std::vector<Mask> masks = {}) {
    close_toasts();
    park();
    // The status bar: hints, job progress, frame rate and save state.
    masks.push_back({0, kWindowH - 28, kWindowW, kWindowH});
    // Dates of the calendar, ages of recent projects and the like follow
    // the wall clock.
    static const std::regex date(R"(\d\d/\d\d/\d{4}|\d{4}-\d\d-\d\d| ago"$|^"Just now"$)", std::regex::icase);
    for (const auto& n : nodes())
      if (std::regex_search(n.label, date)) masks.push_back({int(n.x0), int(n.y0), int(n.x1) + 1, int(n.y1) + 1});
    if (watching) {
      (void)w->screenshot(fs::current_path() / ("quorvex-" + name + ".png"));
      return;
    }
    quorvex_test::expect_golden(*w, name, [masks](qv_ui::harness::Image& im) {
      for (const auto& m : masks)
        quorvex_test::blank(im, uint32_t(std::max(0, m.x0)), uint32_t(std::max(0, m.y0)), uint32_t(m.x1), uint32_t(m.y1));
    });
  }
};

// The stand-in zenity: answers every dialog with the file's one line (the
// test writes it before each click that opens one) and logs its
// arguments and answer.
inline void write_zenity(const fs::path& bin, const fs::path& answer, const fs::path& args) {
  std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" >> '" << args.string() << "'\n"
                                   "line=$(cat '" << answer.string() << "')\n"
                                   "echo \"answer: $line\" >> '" << args.string() << "'\n"
                                   "[ -n \"$line\" ] || exit 1\n"
                                   "echo \"$line\"\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
}

// A journey in its sandbox: the widget record there and the stand-in zenity
// (first on PATH) answering from "zenity-answer".
inline Journey journey_in(const quorvex_test::Sandbox& box) {
  Journey j;
  j.root = box.root;
  j.access = box.root / "access.txt";
  write_zenity(box.root / "bin", box.root / "zenity-answer", box.root / "zenity-args");
  return j;
}

}  // namespace quorvex_journey
