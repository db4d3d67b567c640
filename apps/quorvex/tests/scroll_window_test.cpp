// Every surface that outgrows the window, reached the way a user reaches
// it, in one program start: Home with eight recent projects at 1600 x 960
// and at the smallest window (1280 x 800), Support scrolled to Send with a
// ticket sent to a stand-in service on loopback, About's notices scrolled
// down and sideways, New project (Support and New project left by the
// product mark), then the last recent card opened and, in
// the workspace, the workflow menu fully expanded and scrolled to its last
// leaf, the longest step panel scrolled to its Run button and run, and the
// review list of 40 records scrolled. On the way the pointer rests on the
// language switch, a role badge and a manual-tool button (goldens with
// their hover texts).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "qv_project/write.hpp"
#include "qva_model/review.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/print_case.hpp"

// Last: Xlib's macros.
#include "journey_driver.hpp"

namespace {

using namespace quorvex_journey;

// The ticket service on 127.0.0.1: every request is kept whole and answered
// 201 {"id": "T-7"}.
class TicketStandIn {
 public:
  TicketStandIn() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TicketStandIn() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string requests() {
    std::lock_guard l(m_);
    return seen_;
  }
  int port = 0;

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // The head, then as much body as it announces (at most 64 KiB).
      for (;;) {
        const auto head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t want = 0;
          if (auto at = got.find("Content-Length: "); at != std::string::npos) want = std::stoul(got.substr(at + 16));
          if (got.size() >= head_end + 4 + std::min<size_t>(want, 65536)) break;
        }
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard l(m_);
        seen_ += got + "\n";
      }
      const std::string body = R"({"id": "T-7"})";
      const std::string reply = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::string seen_;
};

// A staged lower arch whose clinical review holds 40 records, one per
// tooth and kind.
qv_case::CaseState reviewed_case() {
  auto state = qva_testkit::print_case::print_case({{qva_testkit::Arch::Lower}, 6'000, 3, 7});
  auto& s = *state.module_data_mut<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  s.review.clear();
  const uint8_t teeth[] = {31, 32, 33, 34, 35, 36, 37, 41, 42, 43, 44, 45, 46, 47};
  struct Kind {
    qva_model::ReviewKind kind;
    const char *computed, *proposed;
  };
  for (const Kind k : {Kind{qva_model::ReviewKind::Attachment, "none", "optimized"},
                       Kind{qva_model::ReviewKind::MovementRisk, "low", "high"},
                       Kind{qva_model::ReviewKind::Segmentation, "plausible", "check"}})
    for (uint8_t t : teeth) {
      if (s.review.size() == 40) break;
      qva_model::ReviewRecord r;
      r.arch = qv_case::ScanRole::Lower;
      r.kind = k.kind;
      r.fdi = *qv_case::Fdi::try_from(t);
      r.computed = k.computed;
      r.proposed = k.proposed;
      r.options = {k.computed, k.proposed};
      s.review.push_back(std::move(r));
    }
  return state;
}

struct ScrollWindow : testing::Test {
  void SetUp() override {
    if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  }
};

TEST_F(ScrollWindow, EverySurfaceThatOutgrowsTheWindowIsReached) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "scripted wheel turns race the sanitised program's slow frames";
#endif
  TicketStandIn service;
  ASSERT_GT(service.port, 0);
  quorvex_test::Sandbox box("scroll-window");
  // Quiet, with the advanced settings shown (the step panels at their
  // longest).
  std::ofstream(box.config() / "settings.json")
      << R"({"check_updates": false, "diagnostics": false, "theme": "dark", "language": "en", "advanced": true})";
  Journey j = journey_in(box);
  // Eight recent projects, the oldest (shown last) the one opened.
  const auto state = reviewed_case();
  const fs::path last = box.home() / "Documents/RV-0008.qvprj";
  ASSERT_TRUE(qv_project::save(last, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", state)));
  std::string items;
  for (int i = 1; i <= 8; ++i) {
    const fs::path p = box.home() / ("Documents/RV-000" + std::to_string(i) + ".qvprj");
    if (p != last) fs::copy_file(last, p);
    items += std::string(i > 1 ? ", " : "") + R"({"path": ")" + p.string() + R"(", "module": "aligners", "touched": )" +
             std::to_string(1000 - i) + "}";
  }
  std::ofstream(box.config() / "recent-projects.json") << R"({"items": [)" << items << "]}";

  quorvex_test::WindowOptions o;
  o.width = kWindowW + 100;
  o.height = kWindowH + 80;
  o.env = {"QV_ACCESS_FILE=" + j.access.string(), "QV_AUTH_ISSUER=http://127.0.0.1:" + std::to_string(service.port),
           "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost"};
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  j.w = w->get();
  auto access = [&] { return quorvex_test::read_file(j.access); };
  // Turns the wheel `clicks` times (4 down, 5 up... as X numbers the
  // buttons: 4 up, 5 down) over (x, y).
  auto wheel = [&](int x, int y, int button, int clicks) {
    if (!j.move_to(x, y)) return false;
    for (int i = 0; i < clicks; ++i)
      if (!j.xdo({"click", std::to_string(button)})) return false;
    return true;
  };
  // True once `probe` reads the same a stretched second apart: a busy window
  // reads the wheel's turns over frames hundreds of ms apart.
  auto settled = [&](auto probe) {
    return j.await([&] {
      const auto before = probe();
      std::this_thread::sleep_for(quorvex_test::stretched(1s));
      return before && before == probe();
    }, quorvex_test::stretched(20s));
  };
  auto last_card_top = [&] {
    const auto c = j.find("Button", "RV-0008.qvprj");
    return c ? std::optional<float>(c->y0) : std::nullopt;
  };
  // The window at 1280 x 800 against its golden image, the status bar and
  // the texts that follow the wall clock left out; the pointer stays where
  // it is (a hover text shows).
  auto golden = [&](const std::string& name) {
    static const std::regex clock(R"(\d\d/\d\d/\d{4}|\d{4}-\d\d-\d\d| ago"$|^"Just now"$|day \d+ \w+"$|^"Good )");
    std::vector<quorvex_journey::Mask> masks{{0, 800 - 28, 1280, 800}};
    for (const auto& n : j.nodes())
      if (std::regex_search(n.label, clock)) masks.push_back({int(n.x0), int(n.y0), int(n.x1) + 1, int(n.y1) + 1});
    quorvex_test::expect_golden(*j.w, name, [masks](qv_ui::harness::Image& im) {
      for (const auto& m : masks)
        quorvex_test::blank(im, uint32_t(std::max(0, m.x0)), uint32_t(std::max(0, m.y0)), uint32_t(std::max(0, m.x1)),
                            uint32_t(std::max(0, m.y1)));
    });
  };

  // Home at 1600 x 960: "Show all" lists the eight; the last card lies
  // below the window until the wheel brings it up.
  ASSERT_TRUE(j.click("Button", "Show all 8"));
  auto card = j.await_node("Button", "RV-0008.qvprj");
  ASSERT_TRUE(card);
  auto home = j.find("Group", "qv-home-scroll");
  ASSERT_TRUE(home);
  EXPECT_GT(card->y1, home->y1) << "the last card is out of view at first";
  ASSERT_TRUE(wheel(home->cx(), home->cy(), 5, 15));
  ASSERT_TRUE(j.await([&] { auto c = j.find("Button", "RV-0008.qvprj"); return c && inside(*c, *home); }, 10s)) << access();
  // Every turn read before the window shrinks (the card in the same place a
  // second apart): a busy window read the last turns after the resize, where
  // the page scrolls further, and every later image was off by them.
  ASSERT_TRUE(settled(last_card_top)) << access();

  // The smallest window from here on.
  ASSERT_TRUE(j.xdo({"windowsize", std::to_string(j.w->window), "1280", "800"}));
  ASSERT_TRUE(j.await([&] {
    home = j.find("Group", "qv-home-scroll");
    return home && home->x1 <= 1280 && home->y1 <= 800;
  }, 20s)) << access();

  // The language switch's hover text.
  auto en = j.await_node("RadioButton", "EN");
  ASSERT_TRUE(en);
  ASSERT_TRUE(j.move_to(en->cx(), en->cy()));
  golden("hover-language-switch");

  // About's notices (over Home, whose texts do not change with the
  // machine): the wheel moves them down, Shift with the wheel sideways
  // whether or not their longest lines are in view.
  ASSERT_TRUE(j.click("Button", "Account and settings"));
  ASSERT_TRUE(j.click("Button", "\uE604  Licence and notices"));
  ASSERT_TRUE(j.click("Button", "Third-party licences"));
  // Laid out once the area lies inside the dialog, at most 560 points high
  // (its first frames lay it out before the dialog's size is known).
  std::optional<Node> notices;
  ASSERT_TRUE(j.await([&] {
    notices = j.find("Group", "qv-about-notices");
    auto d = j.find("Window", "qv-about");
    return notices && d && inside(*notices, *d) && notices->y1 - notices->y0 <= 560;
  }, 10s)) << access();
  // The lines in view (the dialog's own, not those of the screen behind
  // it): the first one's text, the left edge and the widest one's right edge.
  struct Lines {
    std::string first;
    float left = 1e9f, right = 0;
  };
  auto lines = [&] {
    Lines seen;
    bool in_dialog = false;
    for (const auto& n : j.nodes())
      if (n.role == "Window" && n.label == q("qv-about")) {
        in_dialog = true;
      } else if (in_dialog && n.role == "Label" && n.y0 >= notices->y0 - 0.5f && n.y1 <= notices->y1 + 0.5f &&
                 n.label != "\"\"") {
        if (seen.first.empty()) seen.first = n.label;
        seen.left = std::min(seen.left, n.x0);
        seen.right = std::max(seen.right, n.x1);
      }
    return seen;
  };
  const auto top = lines();
  ASSERT_FALSE(top.first.empty()) << access();
  ASSERT_TRUE(wheel(notices->cx(), notices->cy(), 5, 10));
  ASSERT_TRUE(j.await([&] { return lines().first != top.first; }, 10s)) << access();
  // Once the last turn has been drawn (the same first line a second apart:
  // a busy window reads the turns over frames hundreds of ms apart).
  ASSERT_TRUE(settled([&] { return std::optional<std::string>(lines().first); })) << access();
  // Sideways from here, though its lines wider than the dialog are some
  // 3,000 lines further down (of 25,782).
  const auto down = lines();
  ASSERT_LE(down.right, notices->x1) << access();
  ASSERT_TRUE(j.xdo({"keydown", "shift"}) && wheel(notices->cx(), notices->cy(), 5, 6) && j.xdo({"keyup", "shift"}));
  ASSERT_TRUE(j.await([&] { return lines().left < down.left - 20; }, 10s)) << access();
  EXPECT_EQ(lines().first, down.first) << "sideways only";
  golden("about-notices-scrolled");
  ASSERT_TRUE(j.click("Button", "Close"));

  // Support with the diagnostics preview open: Send lies below the
  // smallest window; the wheel brings it up and the ticket reaches the
  // service.
  ASSERT_TRUE(j.click("Button", "Support"));
  ASSERT_TRUE(j.type_into("Subject", "Scroll check"));
  ASSERT_TRUE(j.type_into("Description", "The ticket sent after scrolling."));
  ASSERT_TRUE(j.click("Link", "Preview what is sent"));
  auto support = j.await_node("Group", "qv-support-scroll");
  ASSERT_TRUE(support) << access();
  EXPECT_TRUE(j.await([&] { auto b = j.find("Button", "Send ticket"); return !b || !inside(*b, *support); }, 10s))
      << "Send is out of view at first\n" << access();
  ASSERT_TRUE(wheel(support->cx(), support->y0 + 40, 5, 15));
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "Send ticket"); return b && inside(*b, *support); }, 10s)) << access();
  ASSERT_TRUE(j.click("Button", "Send ticket"));
  ASSERT_TRUE(j.await_node("Label", "Ticket sent", 30s));
  const std::string sent = service.requests();
  EXPECT_NE(sent.find("POST /api/v1/support/tickets"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"subject\":\"Scroll check\""), std::string::npos) << sent;

  // Home again by the product mark.
  ASSERT_TRUE(j.click("Link", "Back to Home"));
  ASSERT_TRUE(j.await_node("Button", "Show fewer"));
  // Home kept its place: back up to its New project.
  ASSERT_TRUE(wheel(home->cx(), home->cy(), 4, 20));
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "New project"); return b && inside(*b, *home); }, 10s)) << access();

  // New project: the role badge of a scan says what it does on hover.
  ASSERT_TRUE(j.click("Button", "New project"));
  std::ofstream(j.root / "zenity-answer", std::ios::trunc) << (fs::path(QV_SAMPLES_DIR) / "arch-upper.stl").string() << "\n";
  ASSERT_TRUE(j.click("Button", "Browse files…"));
  auto badge = j.await_node("Button", "Upper jaw");
  ASSERT_TRUE(badge);
  ASSERT_TRUE(j.move_to(badge->cx(), badge->cy()));
  golden("hover-role-badge");

  // Back by the product mark, then Home at the smallest window: the last
  // card scrolled into view and opened from there.
  ASSERT_TRUE(j.click("Link", "Back to Home"));
  ASSERT_TRUE(j.await_node("Button", "Show fewer"));
  ASSERT_TRUE(wheel(home->cx(), home->cy(), 5, 20));
  ASSERT_TRUE(j.await([&] { auto c = j.find("Button", "RV-0008.qvprj"); return c && inside(*c, *home); }, 10s)) << access();
  // Every turn read before the window shrinks (the card in the same place a
  // second apart): a busy window read the last turns after the resize, where
  // the page scrolls further, and every later image was off by them.
  ASSERT_TRUE(settled(last_card_top)) << access();
  golden("home-last-card-1280");
  ASSERT_TRUE(j.click("Button", "RV-0008.qvprj"));
  ASSERT_TRUE(j.w->wait_log("INFO qv_app::app: opening " + last.string())) << j.w->log_text();
  ASSERT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown", 60s)) << j.w->log_text();

  // The workflow menu with every group open runs past the window; its
  // last leaf is reached by the wheel and chosen with the mouse.
  constexpr std::string_view kMenu = "qv-workspace-menu-scroll";
  ASSERT_TRUE(j.await_node("Group", kMenu));
  for (const auto& [group, first] : {std::pair{"Teeth", "Find the teeth"}, std::pair{"Diagnosis", "Case analysis"},
                                     std::pair{"Plan", "Bite"}, std::pair{"Production", "Export for printing"},
                                     std::pair{"Follow-up", "Control visit"}}) {
    if (j.find("Button", first)) continue;
    ASSERT_TRUE(j.reveal_click(kMenu, "Button", group));
    ASSERT_TRUE(j.await_node("Button", first)) << group;
  }
  auto menu = j.find("Group", kMenu);
  ASSERT_TRUE(menu);
  auto replan = j.find("Button", "Re-plan");
  ASSERT_TRUE(replan);
  EXPECT_FALSE(inside(*replan, *menu)) << "the open menu is longer than the window";
  replan = j.reveal(kMenu, "Button", "Re-plan");
  ASSERT_TRUE(replan);
  golden("menu-open-last-leaf");
  ASSERT_TRUE(j.move_to(replan->cx(), replan->cy()) && j.xdo({"click", "1"}));
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "Re-plan"); return b && b->selected; }, 10s)) << access();

  // The longest step panel: its Run button lies below the inspector until
  // the wheel brings it up; it runs from there.
  constexpr std::string_view kInspector = "qv-workspace-inspector-scroll";
  ASSERT_TRUE(j.reveal_click(kMenu, "Button", "Aligners"));
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "Aligners"); return b && b->selected; }, 10s));
  // Staged already: its Run reads "Run again".
  const std::string run = "Run again";
  auto inspector = j.await_node("Group", kInspector);
  ASSERT_TRUE(inspector);
  auto run_button = j.await_node("Button", run);
  ASSERT_TRUE(run_button);
  EXPECT_FALSE(inside(*run_button, *inspector)) << "Run lies below the inspector at first\n" << access();
  run_button = j.reveal(kInspector, "Button", run);
  ASSERT_TRUE(run_button);
  golden("inspector-run-in-view");
  ASSERT_TRUE(j.move_to(run_button->cx(), run_button->cy()) && j.xdo({"click", "1"}));
  // The run shows its job, then its toast.
  auto job = [&] { return j.find("Button", "Cancel the background job").has_value(); };
  EXPECT_TRUE(j.await([&] { return job() || j.find("Button", "Close").has_value(); }, 20s)) << access();
  EXPECT_TRUE(j.await_job([&] { return !job() && j.find("Label", "Done"); }, "the staging run's Done", 60s, 600s));
  ASSERT_TRUE(j.close_toasts());

  // A manual-tool button of the final position says what its tool does.
  ASSERT_TRUE(j.reveal_click(kMenu, "Button", "Final position"));
  ASSERT_TRUE(j.await([&] { auto b = j.find("Button", "Final position"); return b && b->selected; }, 10s));
  std::optional<Node> tool;
  ASSERT_TRUE(j.await([&] {
    for (const auto& n : j.nodes())
      if (n.role == "Button" && n.label == q("Arch line") && n.x0 >= inspector->x0) tool = n;
    return tool && inside(*tool, *inspector);
  }, 10s)) << access();
  ASSERT_TRUE(j.move_to(tool->cx(), tool->cy()));
  golden("hover-manual-tool");

  // The clinical review's 40 records scroll inside a list of 240 points.
  ASSERT_TRUE(j.reveal_click(kMenu, "Button", "Clinical review"));
  std::optional<Node> list;
  EXPECT_TRUE(j.await([&] { return (list = j.find("Group", "ws-rev-list")) && list->y1 - list->y0 == 240; }, 10s))
      << access();
  ASSERT_TRUE(list);
  // The rows: the buttons laid out in the list's column from its top down.
  auto rows = [&] {
    std::vector<Node> out;
    for (const auto& n : j.nodes()) {
      if (n.role == "Group" && n.label == q("ws-rev-list")) break;
      if (n.role == "Button" && n.x0 >= list->x0 && n.x1 <= list->x1 + 0.5f && n.y0 >= list->y0 - 0.5f) out.push_back(n);
    }
    return out;
  };
  const auto all = rows();
  ASSERT_EQ(all.size(), 40u) << access();
  EXPECT_FALSE(inside(all.back(), *list));
  const std::string last_row = all.back().label.substr(1, all.back().label.size() - 2);
  auto row = j.reveal("ws-rev-list", "Button", last_row);
  ASSERT_TRUE(row);
  golden("review-list-scrolled");
  ASSERT_TRUE(j.move_to(row->cx(), row->cy()) && j.xdo({"click", "1"}));
  EXPECT_TRUE(j.await([&] { auto b = j.find("Button", last_row); return b && b->selected; }, 10s)) << access();

  ASSERT_TRUE(j.w->close());
  EXPECT_EQ(j.w->end().status, 0);
}

}  // namespace
