// Files into the real window as a user brings them: several scans chosen
// in one file dialog (a stand-in zenity answers with two paths), scans
// dragged from a file manager and dropped on the window (an XDND drop sent
// by a small X client of the test's own), a file dialog that cannot start
// (no zenity on PATH) and a creation whose second scan is broken.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "journey_driver.hpp"
#include "window_support.hpp"

// Last: Xlib's macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace quorvex_journey;

// Drops `files` on `target` at the window point (x, y) as a file manager
// does over XDND (version 5): enter, position, wait for the status, drop,
// hand the file list over when the window asks for it, wait for finished.
// The error's text when a step does not happen.
std::string xdnd_drop(const std::string& display, unsigned long target, int x, int y,
                      const std::vector<fs::path>& files) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return "no display " + display;
  const Window root = DefaultRootWindow(d);
  const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  const Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list"), copy = atom("XdndActionCopy");
  XSetSelectionOwner(d, selection, source, CurrentTime);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = atom(type);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(source);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &ev);
    XFlush(d);
  };
  std::string uris;
  for (const auto& f : files) uris += "file://" + f.string() + "\r\n";
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, target, root, x, y, &rx, &ry, &child);
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
  send("XdndPosition", 0, (long(rx) << 16) | long(ry), CurrentTime, static_cast<long>(copy));
  // Answers the window until `done` holds or 10 s have passed.
  auto pump = [&](Atom until) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionRequest) {
          const XSelectionRequestEvent& r = ev.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = r.requestor;
          reply.xselection.selection = r.selection;
          reply.xselection.target = r.target;
          reply.xselection.time = r.time;
          reply.xselection.property = 0;
          if (r.target == uri_list) {
            XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
            reply.xselection.property = r.property;
          }
          XSendEvent(d, r.requestor, False, NoEventMask, &reply);
          XFlush(d);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == until) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  std::string error;
  if (!pump(atom("XdndStatus"))) {
    error = "the window sent no XdndStatus";
  } else {
    send("XdndDrop", 0, CurrentTime, 0, 0);
    if (!pump(atom("XdndFinished"))) error = "the window never finished the drop";
  }
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  return error;
}

constexpr int kCentreX = kWindowW / 2, kCentreY = kWindowH / 2;

// The program on Home in a sandbox of the test's own with quiet settings,
// its window driven by `j`.
struct FilesWindow {
  quorvex_test::Sandbox box;
  Journey j;
  std::unique_ptr<quorvex_test::RunningWindow> w;

  explicit FilesWindow(std::string_view name) : box(name) {
    box.quiet_settings();
    j = journey_in(box);
  }
  // Starts the window (`path` in place of the program's PATH): empty once
  // it is up, else why not.
  std::string start(std::optional<std::string> path = std::nullopt) {
    quorvex_test::WindowOptions o;
    // Larger than the window, so that the pointer can leave it.
    o.width = kWindowW + 100;
    o.height = kWindowH + 80;
    o.env = {"QV_ACCESS_FILE=" + j.access.string()};
    o.path = std::move(path);
    auto started = quorvex_test::RunningWindow::start(box, o);
    if (!started) return started.error();
    w = std::move(*started);
    j.w = w.get();
    return "";
  }
};

void answer(const Journey& j, const std::string& line) {
  std::ofstream(j.root / "zenity-answer", std::ios::trunc) << line << "\n";
}

// Rows of the scans column: one label per scan name.
bool await_scans(Journey& j, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (!j.await_node("Label", n)) return false;
  return true;
}

TEST(FilesIn, SeveralScansFromOneDialogAndFromADropOnNewProject) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  FilesWindow f("files-new-project");
  ASSERT_EQ(f.start(), "");
  auto& box = f.box;
  auto& j = f.j;
  const fs::path samples = QV_SAMPLES_DIR;

  ASSERT_TRUE(j.click("Button", "New project"));
  answer(j, (samples / "arch-upper.stl").string() + "|" + (samples / "arch-lower.stl").string());
  ASSERT_TRUE(j.click("Button", "Browse files…"));
  ASSERT_TRUE(await_scans(j, {"arch-upper.stl", "arch-lower.stl"}));
  EXPECT_NE(quorvex_test::read_file(box.root / "zenity-args").find("--multiple"), std::string::npos);

  // Two more from a file manager, dropped anywhere on the window.
  fs::create_directories(box.root / "dropped");
  fs::copy_file(samples / "arch-upper.stl", box.root / "dropped/second upper.stl");
  fs::copy_file(samples / "arch-lower.stl", box.root / "dropped/second lower.stl");
  EXPECT_EQ(xdnd_drop(j.w->display(), j.w->window, kCentreX, kCentreY,
                      {box.root / "dropped/second upper.stl", box.root / "dropped/second lower.stl"}),
            "");
  EXPECT_TRUE(await_scans(j, {"second upper.stl", "second lower.stl", "arch-upper.stl"}));
}

// The user's PATH has no zenity: Browse says so in a toast, and the window
// goes on working.
TEST(FilesIn, NoZenityOnPathShowsAToast) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  FilesWindow f("files-no-zenity");
  fs::create_directories(f.box.root / "empty-bin");
  ASSERT_EQ(f.start((f.box.root / "empty-bin").string()), "");
  auto& j = f.j;

  ASSERT_TRUE(j.click("Button", "New project"));
  ASSERT_TRUE(j.click("Button", "Browse files…"));
  ASSERT_TRUE(j.await_node("Label", "The file dialog could not be opened: cannot start a program: zenity: No such file or directory"));
  EXPECT_TRUE(j.w->wait_log("the file dialog failed: cannot start a program: zenity")) << j.w->log_text();
  ASSERT_TRUE(j.park());
  quorvex_test::expect_golden(*j.w, "files-no-zenity", [](qv_ui::harness::Image& im) {
    quorvex_test::blank(im, 0, kWindowH - 28, kWindowW, kWindowH);
  });
  // Still working: the form takes typing, and the window closes normally.
  ASSERT_TRUE(j.type_into("Case ID", "AL-0009"));
  EXPECT_EQ(::waitpid(j.w->child().pid, nullptr, WNOHANG), 0) << "the program ended";
  ASSERT_TRUE(j.w->close());
  EXPECT_EQ(j.w->end().status, 0);
}

// One good scan and one that cannot be read: the project is created with
// the good one and the workspace tells about the other; a scan dropped on
// the workspace's view is imported.
TEST(FilesIn, ACreationWithABrokenScanShowsItsReportAndTheViewTakesADrop) {
#ifdef QV_JOURNEY_SANITIZED
  GTEST_SKIP() << "the import of the sample arches takes minutes under the sanitisers";
#endif
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  FilesWindow f("files-report");
  ASSERT_EQ(f.start(), "");
  auto& box = f.box;
  auto& j = f.j;
  const fs::path samples = QV_SAMPLES_DIR;
  const fs::path broken = box.root / "broken-lower.stl";
  std::ofstream(broken) << "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n";

  ASSERT_TRUE(j.click("Button", "New project"));
  ASSERT_TRUE(j.type_into("Case ID", "AL-0002"));
  ASSERT_TRUE(j.type_into("Patient alias (pseudonymised)", "PAT-02"));
  answer(j, (samples / "arch-upper.stl").string() + "|" + broken.string());
  ASSERT_TRUE(j.click("Button", "Browse files…"));
  ASSERT_TRUE(await_scans(j, {"arch-upper.stl", "broken-lower.stl"}));
  ASSERT_TRUE(j.click("Button", "Create project"));
  ASSERT_TRUE(j.w->wait_log("DEBUG qv_app::app: workspace of aligners shown", 60s)) << j.w->log_text();
  // The report: the broken file stays on screen until dismissed; the rest
  // of the toasts pass.
  ASSERT_TRUE(j.await_node("Label", "File not imported\nbroken-lower.stl: the file is damaged or is not a valid scan."));
  ASSERT_TRUE(j.await([&] { return !j.find("Label", "Scans imported\n1 scan added to the case."); }, 30s));
  ASSERT_TRUE(j.park());
  quorvex_test::expect_golden(*j.w, "files-created-with-report", [](qv_ui::harness::Image& im) {
    quorvex_test::blank(im, 0, kWindowH - 28, kWindowW, kWindowH);
  });

  // The lower arch dropped on the view joins the case.
  ASSERT_TRUE(j.close_toasts());
  EXPECT_EQ(xdnd_drop(j.w->display(), j.w->window, kCentreX, kCentreY, {samples / "arch-lower.stl"}), "");
  EXPECT_TRUE(j.await_node("Label", "Scans imported\n1 scan added to the case.", 60s));
}

}  // namespace
