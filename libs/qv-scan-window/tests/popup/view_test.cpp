// The 3D view without a GPU (a counting one): what it hands the viewport in
// each mode, when it frames, and the end of an automatic scan; the status
// row and the scanner's settings line.
#include <gtest/gtest.h>

#include "qv_module_api/ui.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_scan_window/popup/vendor.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_scan_window::popup {
namespace {

using qv_json::Value;
using qv_scanner::ScanState;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

// Counts uploads and returns empty GPU objects, so the whole view can be drawn without a graphics
// device while the tests see when data is handed over. View joins this counter to a headless UI
// context and a ScanUi. The view tests fill the ScanUi's snapshot, run frames, and then read the
// mode, camera, follow state, selection, paint operations or labels those frames left. State
// carries over from frame to frame within one View, so the order of the steps in a test matters.
// The vendor line test needs no view and checks text made straight from a status record.
struct NullGpu : qv_viewport::Gpu {
  struct Mesh : qv_viewport::GpuMesh {};
  struct Points : qv_viewport::GpuPoints {};
  // Meshes and point clouds share this counter; update_colors leaves it alone, so recolouring
  // alone does not count as an upload.
  int uploads = 0;
  std::shared_ptr<qv_viewport::GpuMesh> upload(const qv_mesh::TriMesh&, std::span<const uint32_t>) override {
    ++uploads;
    return std::make_shared<Mesh>();
  }
  void update_colors(qv_viewport::GpuMesh&, std::span<const uint32_t>) override {}
  std::shared_ptr<qv_viewport::GpuPoints> upload_points(const std::vector<qv_viewport::Vec3>&,
                                                        const std::vector<std::array<uint8_t, 3>>*,
                                                        const std::vector<qv_viewport::Vec3>*) override {
    ++uploads;
    return std::make_shared<Points>();
  }
};

struct View {
  Headless h;
  std::shared_ptr<NullGpu> gpu = std::make_shared<NullGpu>();
  qv_viewport::GlTextureRegistry registry;
  // Built from gpu and the address of registry, so both must stay declared above it: members are
  // initialised in this order and destroyed in reverse.
  ScanUi u{RenderState{gpu, &registry}};
  qv_ui::Rect rect{{0, 0}, {600, 400}};
  explicit View(bool advanced = false) {
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    // Stored in the context before any frame runs, so the first frame already sees the chosen
    // value.
    h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, advanced);
  }
  qv_ui::harness::FrameResult frame() {
    return h.run(Script({600, 400}).idle(), [&](qv_ui::Ui& ui) { u.view(ui, rect); }).back();
  }
};

// Points lie on a small grid with x and y from 0 to 19 and z from 0 to 6; index 399 gives (19, 19,
// 0). A non-zero stray overwrites the last point instead of adding one, so the count stays n, and
// n must then be at least 1.
std::shared_ptr<const qv_mesh::PointCloud> cloud_of(size_t n, float stray = 0) {
  std::vector<qv_mesh::Vec3f> pts;
  for (size_t i = 0; i < n; ++i) pts.push_back({float(i % 20), float(i / 20 % 20), float(i % 7)});
  if (stray != 0) pts.back() = {stray, 0, 0};
  return std::make_shared<const qv_mesh::PointCloud>(qv_mesh::PointCloud::from_points(std::move(pts)));
}

TEST(ScanView, LiveFramesTheRobustBoxAndFollowsUntilTheUserTurns) {
  View v;
  Snapshot s;
  s.status.state = ScanState::Scanning;
  s.settings.use_roi = false;
  qv_scanner::session::LivePreview pv;
  pv.generation = 1;
  pv.cloud = cloud_of(400, 5000);
  s.preview = pv;
  v.u.snapshot = s;
  v.frame();
  ASSERT_TRUE(v.u.viewport);
  EXPECT_EQ(v.u.mode(), ViewMode::Live);
  EXPECT_FALSE(v.u.refit);
  EXPECT_EQ(v.u.follow.last_count, 400u);
  EXPECT_EQ(v.u.viewport->content.points.size(), 1u);
  EXPECT_LT(v.u.viewport->camera.distance, 1000);  // framed without the stray point
  // With the platter restricted and the rig in use, the platter's cylinder.
  View rig;
  s.settings.use_roi = true;
  s.status.rig_world = true;
  rig.u.snapshot = s;
  rig.frame();
  EXPECT_FALSE(rig.u.refit);
  // A camera turned by hand stops the following; Fit starts it again.
  v.u.follow.user_moved = true;
  pv.generation = 2;
  pv.cloud = cloud_of(4000);
  v.u.snapshot->preview = pv;
  // Five seconds and ten times the points would both be enough for a new framing, so only
  // user_moved can be what holds it back.
  v.u.follow.last_time = framing::Follow::Clock::now() - std::chrono::seconds(5);
  v.frame();
  EXPECT_EQ(v.u.follow.last_count, 400u);
  // Clears user_moved but keeps last_count at 400, so the 4000 points of the waiting preview count
  // as growth and the next frame follows them.
  v.u.follow.reset();
  v.u.shown.triangles = 2;
  v.frame();
  EXPECT_EQ(v.u.follow.last_count, 4000u);
}

TEST(ScanView, CloudFitsAllAndAnAutomaticScanEndsOnItsSurface) {
  View v;
  Snapshot s;
  s.status.state = ScanState::Stopped;
  s.cloud = cloud_of(300);
  v.u.snapshot = s;
  v.frame();
  EXPECT_EQ(v.u.mode(), ViewMode::Cloud);
  EXPECT_FALSE(v.u.refit);
  // Taken after the first frame has uploaded the cloud, so the two frames that follow are measured
  // against it.
  const int uploads = v.gpu->uploads;
  v.frame();
  v.frame();
  EXPECT_EQ(v.gpu->uploads, uploads);  // an unchanged scene is not handed over again
  // An automatic scan that ends with a finish report shows its surface.
  v.u.snapshot->auto_job.emplace();
  v.u.snapshot->auto_job->steps = 3;
  v.u.snapshot->auto_job->running = true;
  v.u.snapshot->status.state = ScanState::Scanning;
  // This frame has to see the job running: it sets auto_ran, and the switch to the surface below
  // depends on that flag still being set when the scan stops.
  v.frame();
  EXPECT_TRUE(v.u.auto_ran);
  v.u.snapshot->status.state = ScanState::Stopped;
  v.u.snapshot->auto_job->running = false;
  v.u.snapshot->auto_job->finish = turntable::FinishSnap{};
  v.u.snapshot->mesh = std::make_shared<const qv_mesh::TriMesh>(
      qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  v.frame();
  // The flag is used up by the switch, so the end of one job is handled once.
  EXPECT_FALSE(v.u.auto_ran);
  EXPECT_TRUE(v.u.show_surface);
  EXPECT_EQ(v.u.mode(), ViewMode::Surface);
  EXPECT_EQ(v.u.viewport->content.entries.size(), 1u);
}

// The rectangle selection starts on a drag only: a click in the view or on
// Fit keeps what a drag selected; Shift adds, a plain drag replaces.
TEST(ScanView, OnlyADragChangesTheSelection) {
  View v(true);
  Snapshot s;
  s.status.state = ScanState::Stopped;
  s.cloud = cloud_of(400);
  v.u.snapshot = s;
  v.u.select_tool = true;
  // Draws once before any input, so the drag below meets a view whose camera is already framed on
  // the cloud.
  v.frame();
  ASSERT_EQ(v.u.mode(), ViewMode::Cloud);
  auto run = [&](Script script) {
    return v.h.run(std::move(script), [&](qv_ui::Ui& ui) { v.u.view(ui, v.rect); });
  };
  // No selection and an empty selection both count as 0, so the last check accepts either.
  auto count = [&] { return v.u.selection ? v.u.selection->indices.size() : 0; };
  // Covers nearly the whole 600 by 400 view, so all 400 points of the framed cloud fall inside the
  // rectangle.
  run(Script({600, 400}).idle(2).drag({2, 60}, {598, 398}, 6).idle());
  ASSERT_EQ(count(), 400u);
  run(Script({600, 400}).click({300, 200}).idle());
  EXPECT_EQ(count(), 400u);
  // The button is found by its label in a fresh frame, so the click does not depend on a fixed
  // layout position.
  auto frames = run(Script({600, 400}).idle());
  std::optional<qv_ui::Rect> fit;
  for (const auto& n : frames.back().access.nodes())
    if (n.label == "Fit the scan in the view") fit = n.rect;
  ASSERT_TRUE(fit);
  run(Script({600, 400}).click(fit->center()).idle(3));
  EXPECT_EQ(count(), 400u);
  // A drag over a corner without points replaces the selection with none.
  run(Script({600, 400}).drag({560, 360}, {598, 398}, 4).idle());
  EXPECT_EQ(count(), 0u);
}

TEST(ScanView, TrackingLostFrameAndPlainStatusRow) {
  View v;
  Snapshot s;
  s.status.state = ScanState::Scanning;
  s.status.tracking_ok = false;
  s.status.frames = 10;
  s.status.points = 900;
  qv_scanner::session::LivePreview pv;
  pv.cloud = cloud_of(10);
  s.preview = pv;
  v.u.snapshot = s;
  // Looks for the warning frame by its exact stroke width of 3 and the theme's danger colour, so a
  // change to either in the view must be made here too.
  auto red = [&](const qv_ui::harness::FrameResult& f) {
    const auto danger = qv_ui::theme::ctx_colors(v.h.context()).status_danger;
    for (const auto& op : f.paint)
      if (op.kind == qv_ui::harness::PaintOp::Kind::RectStroke && op.width == 3.0f && op.color == danger) return true;
    return false;
  };
  EXPECT_TRUE(red(v.frame()));
  // tracking_ok is still false here; the state alone takes the frame away.
  v.u.snapshot->status.state = ScanState::Paused;
  EXPECT_FALSE(red(v.frame()));
  // The status row without advanced options: the badge and the tracking line.
  v.u.snapshot->status.state = ScanState::Scanning;
  std::vector<std::string> labels;
  auto f = v.h.run(Script({900, 100}).idle(), [&](qv_ui::Ui& ui) { ui.horizontal_wrapped([&](qv_ui::Ui& r) { v.u.status_row(r, false); }); });
  for (const auto& n : f.back().access.nodes()) labels.push_back(n.label);
  // The whole list is compared, so an extra label or a different order fails as well.
  EXPECT_EQ(labels, (std::vector<std::string>{"Scanning", "Position lost: go back over a part already scanned"}));
  labels.clear();
  f = v.h.run(Script({900, 100}).idle(), [&](qv_ui::Ui& ui) { ui.horizontal_wrapped([&](qv_ui::Ui& r) { v.u.status_row(r, true); }); });
  for (const auto& n : f.back().access.nodes()) labels.push_back(n.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Scanning", "0 frames/s", "0 frames joined", "900 points",
                                              "Position lost: go back over a part already scanned"}));
}

TEST(ScanVendorLine, StatesWarningsAndTips) {
  qv_scanner::VendorStatus v;
  v.fill_light = "on";
  v.fast_exposure = "pending";
  v.calibration = "factory";
  // Values are shown to one decimal: 500.04 becomes 500.0 and 200.26 below becomes 200.3.
  v.fx = 500.04f;
  v.cx = 320;
  v.cy = 200.26f;
  auto line = vendor::VendorLine::of(v);
  EXPECT_EQ(line.text, "Light on \u00B7 Fast exposure at the next start \u00B7 Calibration: factory (fx 500.0, cx 320.0, cy 200.3)");
  EXPECT_FALSE(line.failed || line.estimated);
  EXPECT_TRUE(line.tip.empty());
  // The part after the colon picks the message shown in brackets; the note appears only in the
  // tip, after that same message.
  v.fill_light = "error:device-lost";
  v.fill_light_note = "the light timed out";
  // A state without wording of its own is shown as it stands after the setting's name.
  v.fast_exposure = "half";
  v.calibration = "estimate";
  line = vendor::VendorLine::of(v);
  EXPECT_TRUE(line.failed && line.estimated);
  EXPECT_TRUE(line.text.starts_with("Light not working (The scanner was disconnected. Check its cable, then start again.)"));
  EXPECT_NE(line.text.find("Fast exposure: half"), std::string::npos);
  EXPECT_EQ(line.tip, "Light not working (The scanner was disconnected. Check its cable, then start again.): the light timed out");
  // With nothing after the colon, the general message for an unfinished action is used.
  EXPECT_EQ(vendor::setting("fast", "scan-vendor-name-fast", "error:").first,
            "Fast exposure not working (The scan action did not finish.)");
}

}  // namespace
}  // namespace qv_scan_window::popup
