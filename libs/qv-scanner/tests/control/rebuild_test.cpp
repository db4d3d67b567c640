#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "qv_scanner/control/controller.hpp"
#include "qv_scanner/session/link.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "qv_turntable/sim/sim.hpp"
#include "../support.hpp"

namespace qv_scanner::control {
namespace {

using namespace std::chrono_literals;
using qv_json::Value;

using scanner_test::kNever;
using scanner_test::json;

// A scanner on the simulated rig whose table stands at the shared angle.
class RigDevice final : public ScannerDevice {
 public:
  RigDevice(std::shared_ptr<sim::SimDevice> d, std::shared_ptr<std::atomic<float>> angle)
      : d_(std::move(d)), angle_(std::move(angle)) {}
  DeviceInfo info() const override { return d_->info(); }
  ScanResult<void> start() override { return {}; }
  void stop() override {}
  ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds) override {
    // The requested timeout is ignored and a frame comes back from each call; the short sleep
    // keeps the caller's loop from spinning.
    std::this_thread::sleep_for(1ms);
    // The angle is read anew for each frame, so a stored value takes effect with the next one
    // rendered.
    return std::optional<DepthFrame>(d_->render_rig(n_++, angle_->load(), 0.0f));
  }

 private:
  std::shared_ptr<sim::SimDevice> d_;
  // Atomic because the test stores the angle while an acquisition is reading frames.
  std::shared_ptr<std::atomic<float>> angle_;
  uint64_t n_ = 0;
};

// Lists no devices and ignores the id passed to open, so it is handed to connect_with directly.
// Each opened device counts its frames from 0 but shares the simulator and the angle.
class RigBackend final : public ScannerBackend {
 public:
  RigBackend(std::shared_ptr<sim::SimDevice> d, std::shared_ptr<std::atomic<float>> angle) : d_(d), angle_(angle) {}
  std::string_view id() const override { return "rig"; }
  ScanResult<void> availability() override { return {}; }
  ScanResult<std::vector<DeviceInfo>> list() override { return std::vector<DeviceInfo>{}; }
  ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view) override {
    return std::unique_ptr<ScannerDevice>(std::make_unique<RigDevice>(d_, angle_));
  }

 private:
  std::shared_ptr<sim::SimDevice> d_;
  std::shared_ptr<std::atomic<float>> angle_;
};

// A stop-and-capture scan of the typodont on the simulated rig: four stops a
// turn, kept by the session; the controller holds the stopped scan.
void scan_with_stops(ScanController& c) {
  sim::SimOptions o;
  o.width = 128;
  o.height = 96;
  o.realtime = false;
  std::shared_ptr<sim::SimDevice> device =
      std::move(*sim::SimDevice::create(sim::SimBackend::info(sim::kUpperId, true), sim::typodont_arch(true), o));
  ASSERT_TRUE(device->with_rig(qv_turntable::sim::SimRig::create()));
  const auto cam = sim::rig_camera_pose(o);
  Rigid scene_from_camera;
  // The columns are the camera's axes in scene coordinates, so the inverse below turns scene
  // coordinates into camera coordinates, in which the calibration is given.
  scene_from_camera.cols = {cam.x, cam.y, cam.z};
  scene_from_camera.t = cam.origin;
  const Rigid cfs = scene_from_camera.inverse();
  rig::RigCalibration cal;
  // The table turns about the scene's z axis through the origin. The point takes rotation and
  // translation, the direction rotation alone: with an unrotated camera at (0, 0, 300) they would
  // be (0, 0, -300) and (0, 0, 1).
  cal.axis_point = cfs.apply({0, 0, 0});
  cal.axis_dir = cfs.rotate({0, 0, 1});
  cal.platter_up = cal.axis_dir;
  cal.turntable_id = "sim";
  cal.created = "2025-01-01T00:00:00Z";

  auto angle = std::make_shared<std::atomic<float>>(0.0f);
  RigBackend backend(device, angle);
  auto& s = c.session();
  ASSERT_TRUE(s.connect_with(backend, "rig"));
  s.set_rig(cal, nullptr);
  ASSERT_TRUE(s.start_held());
  const session::RigLink link(s.shared());
  for (int i = 0; i < 4; ++i) {
    // The angle must be stored before the capture, and the capture must be told the same one: 0,
    // 90, 180, then 270 degrees.
    angle->store(90.0f * float(i));
    auto stop = link.capture({90.0f * float(i), 0.0f, 2, 1, true}, 20s, kNever);
    ASSERT_TRUE(stop) << stop.error().message();
  }
  auto kept = link.end_acquisition(20s, kNever);
  ASSERT_TRUE(kept) << kept.error().message();
  auto stopped = c.execute("scan.stop", Value(), kNever);
  ASSERT_TRUE(stopped) << stopped.error().message();
  ASSERT_TRUE(s.kept_stops());
}

TEST(ReconstructCommand, ParametersAndPreconditions) {
  // Missing parameters, no fields and null fields must all equal the default parameters.
  for (auto t : {"null", "{}", R"({"resolution_mm": null, "refine": null})"}) {
    auto p = parse<ReconstructCmdParams>(json(t));
    ASSERT_TRUE(p) << t;
    EXPECT_EQ(*p, ReconstructCmdParams{}) << t;
  }
  ScanController c;
  struct Refusal {
    const char* params;
    const char* code;
    const char* message;
  };
  const char* no_scan = "nothing to process: no scan: stop the acquisition first";
  const char* no_stops = "the scan kept no stops (only stop-and-capture automatic scans keep them)";
  // Bad parameters are reported even though there is no scan, so reading them comes first.
  for (const auto& r : {Refusal{"{}", "empty", no_scan}, Refusal{R"({"refine": "yes"})", "invalid-params", nullptr},
                        Refusal{R"({"steps": 3})", "invalid-params", nullptr}}) {
    auto e = c.execute("scan.reconstruct", json(r.params), kNever);
    ASSERT_FALSE(e) << r.params;
    EXPECT_EQ(e.error().code(), r.code) << r.params;
    if (r.message) {
      EXPECT_EQ(e.error().message(), r.message) << r.params;
    }
  }
  // A hand-held scan: an editor without stops, whatever the resolution.
  c.editor().emplace(qv_mesh::PointCloud{});
  // A resolution of 2 is beyond the limit of 1, yet the missing stops are reported: they are
  // checked before the range.
  for (auto t : {"{}", R"({"resolution_mm": 2})"}) {
    auto e = c.execute("scan.reconstruct", json(t), kNever);
    ASSERT_FALSE(e) << t;
    EXPECT_EQ(e.error().code(), "scan-no-stops");
    EXPECT_EQ(e.error().message(), no_stops);
  }
}

TEST(ReconstructCommand, RebuildsFromTheKeptStops) {
  ScanController c;
  scan_with_stops(c);
  // A failed assertion inside scan_with_stops returns from that helper alone, so this check keeps
  // the test from using an empty editor.
  ASSERT_TRUE(c.editor());
  const size_t points = c.editor()->cloud().points.size();

  // With stops present the range check is reached.
  auto far = c.execute("scan.reconstruct", json(R"({"resolution_mm": 2})"), kNever);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "invalid parameter: resolution_mm 2 not in [0.05, 1]");

  // Cancelled: nothing changes.
  auto stopped = c.execute("scan.reconstruct", json(R"({"resolution_mm": 1})"), [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "cancelled");
  EXPECT_FALSE(c.editor()->can_undo());
  EXPECT_FALSE(c.editor()->mesh());

  auto first = c.execute("scan.reconstruct", json(R"({"resolution_mm": 1, "refine": false})"), kNever);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_GT(first->at("faces").get<uint64_t>(), 1000u);
  EXPECT_EQ(first->at("reconstruction").at("stops"), 4u);
  EXPECT_EQ(first->at("reconstruction").at("faces"), first->at("faces"));
  EXPECT_EQ(first->at("editor").at("mesh_faces"), first->at("faces"));
  EXPECT_EQ(first->at("editor").at("points"), points);  // the cloud stays
  // Kept for comparison with the mesh that undo brings back.
  const auto* first_mesh = c.editor()->mesh();

  // The kept stops export as a folder.
  const auto folder = std::filesystem::temp_directory_path() / ("qv-rebuild-stops-" + std::to_string(::getpid()));
  Value ex = json(R"({"what": "stops"})");
  ex["path"] = folder.string();
  auto exported = c.execute("scan.export", ex, kNever);
  std::error_code ec;
  // The folder is removed before the assertions, so a failed one does not leave it behind.
  std::filesystem::remove_all(folder, ec);
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(exported->at("stops"), 4u);

  // The stops stay kept: the rebuild repeats, one undo step each.
  auto second = c.execute("scan.mesh-build", json(R"({"resolution_mm": 0.8})"), kNever);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->at("method"), "stops");
  EXPECT_TRUE(second->contains("reconstruction"));
  // The two builds made one step each; the refused and cancelled calls and the export made none.
  EXPECT_EQ(c.editor()->undo_depth(), 2u);
  ASSERT_TRUE(c.editor()->undo());
  // Equal pointers show that undo restores the first mesh itself, not a copy.
  EXPECT_EQ(c.editor()->mesh(), first_mesh);
  ASSERT_TRUE(c.editor()->undo());
  EXPECT_FALSE(c.editor()->mesh());

  // Beyond 1 mm, or once the cloud is edited, the cloud is meshed.
  auto coarse = c.execute("scan.mesh-build", json(R"({"resolution_mm": 1.5})"), kNever);
  ASSERT_TRUE(coarse) << coarse.error().message();
  EXPECT_EQ(coarse->at("method"), "cloud");
  ASSERT_TRUE(c.execute("scan.cloud", json(R"({"op": {"op": "delete-indices", "indices": [0]}})"), kNever));
  // A resolution of 1 would allow the stops, so the single deleted point alone decides for the
  // cloud here.
  auto edited = c.execute("scan.mesh-build", json(R"({"resolution_mm": 1})"), kNever);
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->at("method"), "cloud");
  EXPECT_FALSE(edited->contains("reconstruction"));
  // The rebuild itself does not need an unedited cloud and keeps the edit.
  auto after_edit = c.execute("scan.reconstruct", json(R"({"resolution_mm": 1, "refine": false})"), kNever);
  ASSERT_TRUE(after_edit) << after_edit.error().message();
  // One point fewer than after the scan: the rebuild replaced the mesh and left the edited cloud
  // alone.
  EXPECT_EQ(after_edit->at("editor").at("points"), points - 1);
}

}  // namespace
}  // namespace qv_scanner::control
