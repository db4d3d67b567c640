// A whole scan on the simulated rig, pressed through the headless harness:
// connect the simulated typodont, Live while scanning, Cloud once stopped,
// Surface once built, and the import handed to the host.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../support.hpp"
#include "qv_mesh/io.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_scan_window {
namespace {

using qv_ui::harness::FrameResult;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

// Joins a headless UI and a popup so that a test can press controls by label. last holds the most
// recent frame drawn by frame, and the label lookups read it.
struct Window {
  Headless h;
  ScanPopup popup;
  qv_ui::Vec2 display{1400, 2400};
  FrameResult last;
  Window() { qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark); }
  std::function<void(qv_ui::Ui&)> build() {
    // The callback keeps a pointer to this Window, so it must not outlive or be moved away from
    // it.
    return [this](qv_ui::Ui& ui) { popup.show(ui); };
  }
  FrameResult frame() { return last = h.run(Script(display).idle(), build()).back(); }
  bool until(const std::function<bool()>& done) {
    // Draws a frame between checks, which is how the popup gets to pick up finished work while
    // waiting.
    return testing::wait_until(done, [&] { frame(); });
  }
  void click(std::string_view label, qv_ui::Role role = qv_ui::Role::Button) {
    // A fresh frame gives the control's current place; an older one could send the click to where
    // it used to be.
    frame();
    const qv_ui::AccessNode* n = nullptr;
    for (const auto& node : last.access.nodes())
      if (node.label == label && node.role == role && node.enabled) n = &node;
    ASSERT_TRUE(n) << label << "\n" << last.access.dump();
    // The result is not stored in last, so a test has to draw a frame before it looks for what the
    // click changed.
    h.run(Script(display).click(n->rect.center()), build());
  }
  popup::ViewMode mode() const { return popup.ui.mode(); }
};

TEST(ScanJourney, LiveCloudSurfaceAndImportOnTheSimulatedTypodont) {
  Window w;
  w.popup.open(ScanTarget{}.with_context("Upper arch"));
  ASSERT_TRUE(w.until([&] { return !w.popup.busy() && !w.popup.ui.devices.empty(); }));
  EXPECT_EQ(w.mode(), popup::ViewMode::Empty);

  // The control bridge's path, with the simulator unpaced and small (the
  // Connect button's own parameters are checked with the other acts).
  ASSERT_TRUE(testing::run(w.popup, "scan.connect", testing::fast_sim()));
  ASSERT_TRUE(w.until([&] { return !w.popup.busy() && w.popup.ui.snapshot->status.state == qv_scanner::ScanState::Connected; }));
  EXPECT_EQ(w.popup.ui.snapshot->status.device->id, "sim-typodont-upper");

  w.click("Start");
  ASSERT_TRUE(w.until([&] { return w.mode() == popup::ViewMode::Live && w.popup.ui.snapshot->status.fused_frames >= 8; }));
  // Copied now, since the snapshot is replaced as the scan goes on.
  const uint64_t live_points = w.popup.ui.snapshot->status.points;
  EXPECT_GT(live_points, 1000u);

  w.click("Stop");
  ASSERT_TRUE(w.until([&] { return !w.popup.busy() && w.mode() == popup::ViewMode::Cloud; }));
  const size_t cloud_points = w.popup.ui.snapshot->cloud->points.size();
  EXPECT_GT(cloud_points, 1000u);

  w.click("Fast", qv_ui::Role::RadioButton);
  // The presets count from zero, so Fast is the third.
  EXPECT_EQ(w.popup.ui.resolution_preset, 2u);
  w.click("Build the surface");
  ASSERT_TRUE(w.until([&] { return !w.popup.busy() && w.mode() == popup::ViewMode::Surface; }));
  // Holds on to the surface for the comparison with the exported file below.
  const auto mesh = w.popup.ui.snapshot->mesh;
  std::printf("typodont scan: %llu live points, %zu cloud points, surface of %zu vertices and %zu triangles\n",
              static_cast<unsigned long long>(live_points), cloud_points, mesh->vertices.size(), mesh->faces.size());
  EXPECT_GT(mesh->faces.size(), 1000u);

  w.click("Import into the case");
  ASSERT_TRUE(w.until([&] { return !w.popup.outputs.empty(); }));
  // out keeps the export folder alive until the test ends, so the file can still be read.
  ScanOutput out = std::move(w.popup.outputs.front());
  w.popup.outputs.clear();
  EXPECT_EQ(out.role, ScanRole::Upper);
  auto read = qv_mesh::io::read_with(out.path, qv_mesh::io::MeshFormat::Ply, 0.0f);
  ASSERT_TRUE(read.has_value());
  // The file has to carry as many triangles as the surface on screen.
  EXPECT_EQ(read->faces.size(), mesh->faces.size());
  EXPECT_TRUE(w.popup.busy());  // held until the host answers
  // An empty object is enough of an answer: it counts as success and ends the hold.
  w.popup.output_done(out.id, qv_json::Value::object());
  w.frame();
  EXPECT_TRUE(w.last.access.find("In the case"));
  EXPECT_FALSE(w.popup.needs_confirm());

  // Closing needs no confirmation now and shuts the devices down behind it.
  w.click("Close the scan window");
  // The window closes at once, while the shutdown still runs on the worker; the session is idle
  // only after settle.
  EXPECT_FALSE(w.popup.ui.open);
  ASSERT_TRUE(testing::settle(w.popup));
  std::lock_guard g(w.popup.controller_lock());
  EXPECT_EQ(w.popup.controller().session().status().state, qv_scanner::ScanState::Idle);
}

TEST(ScanJourney, EscapeAsksBeforeThrowingAScanAwayAndKeepKeepsIt) {
  Window w;
  w.popup.open(ScanTarget{});
  ASSERT_TRUE(testing::run(w.popup, "scan.connect", testing::fast_sim()));
  ASSERT_TRUE(testing::run(w.popup, "scan.start"));
  // The snapshot may not exist in the first frames, so it is tested before it is read.
  ASSERT_TRUE(w.until([&] { return w.popup.ui.snapshot && w.popup.ui.snapshot->status.points > 0; }));
  ASSERT_TRUE(testing::run(w.popup, "scan.stop"));
  w.frame();
  w.h.run(Script(w.display).key(qv_ui::Key::Escape).idle(), w.build());
  // The points were never imported, so Escape raises the question instead of closing.
  EXPECT_TRUE(w.popup.ui.confirm_close);
  // The Escape run did not update last, so the dialog is looked up in a new frame.
  w.frame();
  EXPECT_TRUE(w.last.access.find("Close without importing?"));
  w.click("Keep the scan");
  EXPECT_FALSE(w.popup.ui.confirm_close);
  EXPECT_TRUE(w.popup.ui.open);
  // Keeping the scan only withdrew the question, so a second Escape has to raise it again.
  w.h.run(Script(w.display).key(qv_ui::Key::Escape).idle(), w.build());
  w.click("Close and throw away");
  EXPECT_FALSE(w.popup.ui.open);
  ASSERT_TRUE(testing::settle(w.popup));
}

TEST(ScanJourney, KeysLeaveAnOpenListAndARunningCommandAlone) {
  Window w;
  w.popup.open(ScanTarget{});
  ASSERT_TRUE(testing::settle(w.popup));
  w.click("Simulated typodont (upper)");  // the scanner list opens
  // Zero stands for no open list.
  EXPECT_NE(w.popup.ui.open_combo, 0u);
  w.h.run(Script(w.display).key(qv_ui::Key::Escape).idle(), w.build());
  EXPECT_EQ(w.popup.ui.open_combo, 0u);
  // The first Escape is used up by the list and must not reach the window.
  EXPECT_TRUE(w.popup.ui.open);
  // Ctrl+Z while a command runs queues nothing. Another thread holds the
  // controller, as the worker does during a long command.
  std::promise<void> locked, release;
  std::thread holder([&] {
    std::lock_guard g(w.popup.controller_lock());
    locked.set_value();
    release.get_future().wait();
  });
  // The lock has to be held before the command starts, or it could finish before the key press.
  locked.get_future().wait();
  w.popup.start_command("scan.status", nullptr);
  w.h.run(Script(w.display).key(qv_ui::Key::Z, {.ctrl = true}).idle(), w.build());
  EXPECT_EQ(w.popup.running(), "scan.status");
  // scan.status is still running, so an empty queue shows that the shortcut added nothing behind
  // it.
  EXPECT_TRUE(w.popup.queued().empty());
  // Must come before join, which would otherwise wait for ever on a holder that is never released.
  release.set_value();
  holder.join();
  ASSERT_TRUE(testing::settle(w.popup));
}

}  // namespace
}  // namespace qv_scan_window
