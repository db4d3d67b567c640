/*
 * Drives a ScanController through its text commands against the simulated scanner and turntable,
 * checking the replies, the refusals and what a finished job leaves behind. A test builds a Rig,
 * which points the controller at a temporary folder of its own, connects the devices and starts
 * calibrations or automatic scans that run in the background. The result of such a job is
 * collected by the next command, so the end-to-end tests wait with wait_finished() and then ask
 * for a status. Calibrations usually enter as files saved in the rig folder, and
 * true_calibration() supplies the simulator's own geometry as the reference.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <thread>

#include "qv_scanner/control/controller.hpp"
#include "qv_scanner/rig/jobs/jobs.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "../../support.hpp"

namespace qv_scanner::control {
namespace {

using namespace std::chrono_literals;
using qv_json::Value;
namespace fs = std::filesystem;

using scanner_test::kNever;

using scanner_test::json;

// Owns a folder for as long as it lives: created by the constructor, removed with its contents by
// the destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps test processes running side by side apart, and the clock ticks separate
    // several folders made by one process, such as the three rigs of one calibration test.
    path = fs::temp_directory_path() / ("qv-rigctl-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw when the removal fails, which matters because
    // an exception leaving a destructor ends the program.
    fs::remove_all(path, ec);
  }
};

// Used by both sim_scanner() and true_calibration(). The two must agree, because the camera pose
// is computed from options that carry this frame size.
constexpr uint32_t kWidth = 96, kHeight = 72;

// The simulated scanner of the rig, fast and small; each frame moves the
// simulated clock by half a second, so the table's motions take few frames.
Value sim_scanner() {
  Value p = json(R"({"backend": "sim", "device": "sim-typodont-upper", "options": {"realtime": false, "fps": 2}})");
  p["options"]["width"] = kWidth;
  p["options"]["height"] = kHeight;
  return p;
}

// The simulator's true calibration: the platter's axis as the fixed camera sees it.
rig::RigCalibration true_calibration() {
  // The calibration is expressed in the camera's frame, while the simulator gives the camera's
  // pose in the scene. The pose is therefore inverted, and the known scene geometry is carried
  // through the inverse: points with apply(), directions with rotate(), which leaves out the
  // translation.
  sim::SimOptions o;
  o.width = kWidth;
  o.height = kHeight;
  const auto c = sim::rig_camera_pose(o);
  Rigid scene_from_camera;
  scene_from_camera.cols = {c.x, c.y, c.z};
  scene_from_camera.t = c.origin;
  const Rigid cfs = scene_from_camera.inverse();
  rig::RigCalibration cal;
  // In the scene the platter's centre is the origin and its axis is +z; the tilt hinge runs along
  // x, 10 units below that centre.
  cal.axis_point = cfs.apply({0, 0, 0});
  cal.axis_dir = cfs.rotate({0, 0, 1});
  cal.platter_up = cal.axis_dir;
  cal.tilt_axis_point = cfs.apply({0, 0, -10});
  cal.tilt_axis_dir = cfs.rotate({1, 0, 0});
  // Must equal the id of the simulated table, otherwise the controller does not count the
  // calibration as fitting.
  cal.turntable_id = "sim-turntable";
  cal.created = "2026-01-01T00:00:00Z";
  return cal;
}

// A controller whose rig folder is a fresh temporary one.
struct Rig {
  // Declared before the controller so that it is destroyed after it: the folder is still there
  // while the controller shuts down.
  TempDir dir;
  ScanController c;
  Rig() { c.rig().rig_dir = dir.path; }
  // Parameters are given as JSON text; a command without any receives JSON null, not an empty
  // object.
  ScanResult<Value> run(std::string_view name, std::string_view params = "null") {
    return c.execute(name, json(params), kNever);
  }
  // Connects the scanner first, then the table in fast mode. The function returns void because the
  // ASSERT macros return from the function they stand in without a value.
  void connect_all() {
    ASSERT_TRUE(c.execute("scan.connect", sim_scanner(), kNever));
    ASSERT_TRUE(run("scan.settings", R"({"live_voxel_mm": 1})"));
    auto t = run("turntable.connect", R"({"options": {"fast": true}})");
    ASSERT_TRUE(t) << t.error().message();
  }
  // Polls for up to 24000 x 5 ms, about two minutes of sleeping, until a background job has ended
  // and waits to be collected. It asks the controller directly and runs no command, since a
  // command would do the collecting itself.
  bool wait_finished() {
    for (int i = 0; i < 24000; ++i) {
      if (c.needs_finish()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

// Distance of q from the line through p along d, which must have unit length: the cross product
// drops the part along the line. With q - p = (3, 4, 0) and d = (0, 0, 1) it is (4, -3, 0), so the
// distance is 5.
float off_line(const Vec3f& q, const Vec3f& p, const Vec3f& d) {
  const Vec3f c = cross3(sub3(q, p), d);
  return std::sqrt(dot3(c, c));
}
// Angle between two unit directions with their sign ignored, so opposite directions give 0; a
// caller that cares about the sense must test the dot product too. The clamp keeps a product
// rounded to just above 1 from turning acos into NaN.
float angle_deg(const Vec3f& a, const Vec3f& b) {
  return std::acos(std::clamp(std::fabs(dot3(a, b)), 0.0f, 1.0f)) * (180.0f / std::numbers::pi_v<float>);
}

TEST(TurntableCommands, DevicesTimeouts) {
  ScanController c;
  struct Case {
    const char* params;
    // Null where the command must succeed. Both ends of the range, 0 and 30, are accepted.
    const char* error;
  };
  for (const auto& k : std::vector<Case>{
           {R"({"timeout_s": 0})", nullptr},
           {R"({"timeout_s": 30})", nullptr},
           {R"({"timeout_s": 30.5})", "invalid parameter: timeout_s 30.5 not in [0, 30]"},
           {R"({"timeout_s": -1})", "invalid parameter: timeout_s -1 not in [0, 30]"},
           {R"({"timeout": 3})", "invalid parameter: unknown field `timeout`, expected `timeout_s`"},
       }) {
    auto r = c.execute("turntable.devices", json(k.params), kNever);
    if (k.error) {
      ASSERT_FALSE(r) << k.params;
      EXPECT_EQ(r.error().code(), "invalid-params");
      // The full text is compared for the range errors; for the misspelt field the error code
      // alone is checked.
      if (std::string_view(k.params).find("timeout_s") != std::string_view::npos) {
        EXPECT_EQ(r.error().message(), k.error);
      }
      continue;
    }
    ASSERT_TRUE(r) << k.params << ": " << r.error().message();
    ASSERT_EQ(r->at("backends").size(), 2u);
    EXPECT_EQ(r->at("backends")[0].at("id"), "revopoint-ble");
    EXPECT_EQ(r->at("backends")[1], json(R"({"available": true, "id": "sim"})"));
    // Whether Bluetooth works depends on the machine running the test, so either answer is
    // accepted, but an unavailable backend must give a reason with a ble- code.
    if (r->at("backends")[0].at("available") == false) {
      EXPECT_TRUE(r->at("backends")[0].at("error_code").get<std::string>().starts_with("ble-"));
    }
    // Real tables found nearby may be listed as well, so the simulated one is looked for at the
    // end of the list and not at a fixed index.
    EXPECT_EQ(r->at("devices").back(),
              json(R"({"backend": "sim", "id": "sim-turntable", "name": "Simulated dual-axis turntable"})"));
  }
}

TEST(TurntableCommands, ConnectingAndItsRefusals) {
  Rig r;
  auto fast = r.run("turntable.connect", R"({"options": {"fast": true}})");
  ASSERT_TRUE(fast) << fast.error().message();
  EXPECT_EQ(fast->at("turntable").at("id"), "sim-turntable");
  EXPECT_EQ(fast->at("axes").size(), 2u);
  EXPECT_EQ(fast->at("calibrated"), false);
  // Refused before anything changes: the table stays connected.
  auto bad = r.run("turntable.connect", R"({"backend": "revopoint-ble", "options": {"fast": true}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid parameter: options only apply to the sim backend");
  EXPECT_EQ(r.run("turntable.status")->at("connected"), true);
  // The same simulated table twice in a row: the first is let go first.
  auto again = r.run("turntable.connect", R"({"device": "sim-turntable"})");
  ASSERT_TRUE(again) << again.error().message();
  // Unlike the refused options above, an unknown backend is noticed after the current table has
  // been let go, so the status below reports no connection.
  auto spin = r.run("turntable.connect", R"({"backend": "spin"})");
  ASSERT_FALSE(spin);
  EXPECT_EQ(spin.error().code(), "turntable-unknown-backend");
  EXPECT_EQ(spin.error().message(), "unknown turntable backend `spin`");
  const auto st = r.run("turntable.status");
  EXPECT_EQ(st->at("connected"), false);
  EXPECT_TRUE(st->at("info").is_null());
  // Disconnecting with no table connected succeeds and returns an empty object.
  EXPECT_EQ(r.run("turntable.disconnect"), Value::object());
  EXPECT_TRUE(r.run("turntable.calibration")->is_null());
  for (auto [name, params] : std::vector<std::pair<const char*, const char*>>{
           {"turntable.move", R"({"axis": "rotate", "by_deg": 5})"},
           {"turntable.speed", R"({"axis": "rotate", "deg_per_s": 10})"},
           {"turntable.home", "null"},
           {"turntable.stop", "null"}}) {
    auto e = r.run(name, params);
    ASSERT_FALSE(e) << name;
    EXPECT_EQ(e.error().code(), "turntable-not-connected") << name;
  }
  // The command name is checked even without a table: this is an invalid parameter, not
  // turntable-not-connected.
  auto spin_cmd = r.run("turntable.spin");
  EXPECT_EQ(spin_cmd.error().message(), "invalid parameter: unknown turntable command turntable.spin");
}

TEST(TurntableCommands, TheCalibrationFitsItsScannerAndTable) {
  struct Case {
    const char* turntable_id;
    // The scanner the calibration was made with; nullopt ties it to no particular scanner.
    std::optional<std::string> serial;
    bool scanner;
    // Expected result for the axis: the table id must match exactly, including case, and a serial,
    // if present, must not contradict the connected scanner.
    bool calibrated;
    // Expected result for the IMU alignment: it needs a recorded serial equal to that of a
    // connected scanner, and the table plays no part.
    bool imu;
  };
  const std::vector<Case> cases{
      {"sim-turntable", std::nullopt, true, true, false},  // any scanner on this table, never the IMU
      {"sim-turntable", "SIM-U-0001", true, true, true},
      {"sim-turntable", "SIM-U-0001", false, true, false},  // serial unknown without a scanner
      {"sim-turntable", "OTHER", true, false, false},
      {"other-table", "SIM-U-0001", true, false, true},  // the IMU is oriented without the table
      {"Sim-turntable", std::nullopt, true, false, false},
  };
  // Two controllers, one with a scanner connected and one without, are reused across the cases;
  // each case saves a new calibration file and reconnects the table.
  Rig with, without;
  ASSERT_TRUE(with.c.execute("scan.connect", sim_scanner(), kNever));
  for (const auto& k : cases) {
    Rig& r = k.scanner ? with : without;
    rig::RigCalibration cal = true_calibration();
    cal.turntable_id = k.turntable_id;
    cal.scanner_serial = k.serial;
    // Set in every case, so a missing alignment comes from the serial or the scanner and not from
    // missing data.
    cal.imu_up = Vec3f{0, -1, 0};
    ASSERT_TRUE(rig::save_calibration(r.dir.path, cal));
    r.c.rig().stamp = {};  // read again whatever the file's times
    auto t = r.run("turntable.connect", R"({"options": {"fast": true}})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->at("calibrated"), k.calibrated) << k.turntable_id << " " << k.serial.value_or("-");
    EXPECT_EQ(r.run("turntable.status")->at("calibrated"), k.calibrated);
    {
      // The rig data is shared with the session, so it is read under its mutex. The inner block
      // releases the lock before the next command runs.
      std::lock_guard lk(r.c.session().shared()->rig_mutex);
      EXPECT_EQ(r.c.session().shared()->rig.imu_alignment.has_value(), k.imu) << k.turntable_id;
    }
    EXPECT_EQ(r.run("turntable.calibration")->at("turntable_id"), k.turntable_id);
    if (!k.calibrated) continue;
    // A failed connection drops the table and with it the calibration in use.
    ASSERT_FALSE(r.run("turntable.connect", R"({"backend": "spin"})"));
    EXPECT_FALSE(r.c.session().rig_calibration());
  }

  // A changed file is picked up at the next refresh.
  Rig r;
  ASSERT_TRUE(r.run("turntable.connect", R"({"options": {"fast": true}})"));
  EXPECT_FALSE(r.c.session().rig_calibration());
  ASSERT_TRUE(rig::save_calibration(r.dir.path, true_calibration()));
  // The table was connected before the file existed, so this explicit refresh is what brings the
  // calibration into the session.
  r.c.apply_rig();
  EXPECT_TRUE(r.c.session().rig_calibration());
  // Removing the file counts as a change too: the next query answers null instead of the
  // calibration read before.
  fs::remove(r.dir.path / "calibration.json");
  EXPECT_TRUE(r.run("turntable.calibration")->is_null());
}

TEST(TurntableCommands, ManualMotionsAndTheWatcher) {
  Rig r;
  ASSERT_TRUE(r.run("turntable.connect", R"({"backend": "sim"})"));  // real time: 30 degrees per second
  // Giving both targets is refused just like giving neither.
  for (auto p : {R"({"axis": "rotate", "by_deg": 1, "to_deg": 2})", R"({"axis": "rotate"})"}) {
    auto e = r.run("turntable.move", p);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "invalid parameter: give exactly one of by_deg and to_deg");
  }
  EXPECT_EQ(r.run("turntable.move").error().message(), "invalid parameter: missing field `axis`");
  // At 30 degrees per second this turn takes three seconds, long enough for the commands below to
  // find the table still moving.
  auto m = r.run("turntable.move", R"({"axis": "rotate", "by_deg": 90})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->at("busy"), true);
  auto t = r.run("turntable.move", R"({"axis": "tilt", "to_deg": 40})");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code(), "turntable-out-of-range");
  EXPECT_EQ(r.run("turntable.status")->at("busy"), true);  // the earlier watcher runs again
  auto s = r.run("turntable.speed", R"({"axis": "rotate", "deg_per_s": 0})");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code(), "invalid-params");
  auto stop = r.run("turntable.stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->at("busy"), false);
  // Under 89 degrees shows that the stop cut the turn short instead of waiting for it to end at
  // 90.
  EXPECT_LT(stop->at("rotate_deg").get<double>(), 89.0);
  // A high speed keeps the way home short: less than 90 degrees at 720 degrees per second is about
  // an eighth of a second.
  ASSERT_TRUE(r.run("turntable.speed", R"({"axis": "rotate", "deg_per_s": 720})"));
  ASSERT_TRUE(r.run("turntable.home"));
  // The bound of 400 polls, at least two seconds, makes a table that stays busy fail the check
  // below instead of hanging the test.
  for (int i = 0; i < 400 && r.run("turntable.status")->at("busy") == true; ++i) std::this_thread::sleep_for(5ms);
  const auto home = r.run("turntable.status");
  EXPECT_EQ(home->at("busy"), false);
  EXPECT_EQ(home->at("rotate_deg"), 0.0);
}

TEST(TurntableCommands, CalibrateChecksAndStepCounts) {
  Rig r;
  EXPECT_EQ(r.run("turntable.calibrate").error().code(), "turntable-not-connected");
  ASSERT_TRUE(r.run("turntable.connect", R"({"options": {"fast": true}})"));
  // The table is checked before the scanner: with the table connected, the complaint is now about
  // the scanner.
  EXPECT_EQ(r.run("turntable.calibrate").error().code(), "not-connected");
  ASSERT_TRUE(r.c.execute("scan.connect", sim_scanner(), kNever));
  const char* tail = "steps 3 to 36, step_deg 5 to 120, 180 to 1080 degrees in all, 1 to 10 frames, settle 0 to 30 s";
  // The error quotes the values in effect, defaults included. The first case breaks only the step
  // limit (37 x 15 = 555 degrees), the second turns too little (3 x 45 = 135) and the third too
  // much (12 x 120 = 1440). The last leaves the default 24 steps of 15 degrees, a valid 360.
  for (auto [p, effective] : std::vector<std::pair<const char*, const char*>>{
           {R"({"steps": 37, "step_deg": 15})", "37 steps of 15 degrees, 3 frames per stop, settle 0.5 s: "},
           {R"({"steps": 3, "step_deg": 45})", "3 steps of 45 degrees, 3 frames per stop, settle 0.5 s: "},
           {R"({"steps": 12, "step_deg": 120})", "12 steps of 120 degrees, 3 frames per stop, settle 0.5 s: "},
           {R"({"frames_per_stop": 0, "settle_s": 31})", "24 steps of 15 degrees, 0 frames per stop, settle 31 s: "}}) {
    auto e = r.run("turntable.calibrate", p);
    ASSERT_FALSE(e) << p;
    EXPECT_EQ(e.error().message(), std::string("invalid parameter: ") + effective + tail);
  }
  ASSERT_TRUE(r.run("scan.start"));
  EXPECT_EQ(r.run("turntable.calibrate").error().message(), "cannot calibrate while the scan is Scanning");
  ASSERT_TRUE(r.run("scan.stop"));
  // The reported count is the turntable steps plus five: the default 24 gives 29, and 36 gives 41.
  // The second case also turns exactly 1080 degrees, the largest total allowed.
  for (auto [p, steps] : std::vector<std::pair<const char*, uint64_t>>{{"{}", 29}, {R"({"steps": 36, "step_deg": 30})", 41}}) {
    auto ok = r.run("turntable.calibrate", p);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, json(R"({"started": true, "steps": )" + std::to_string(steps) + "}"));
    // While the job runs it holds both devices: other table commands are busy and the scan cannot
    // be closed.
    EXPECT_EQ(r.run("turntable.calibrate").error().code(), "turntable-busy");
    EXPECT_EQ(r.run("turntable.home").error().code(), "turntable-busy");
    EXPECT_EQ(r.run("scan.close").error().code(), "invalid-state");
    // Returns with the job already collected, so the status right after it can be expected to say
    // cancelled.
    ASSERT_TRUE(r.run("turntable.stop"));
    const auto job = r.run("turntable.status")->at("calibration_job");
    EXPECT_EQ(job.at("state"), "cancelled");
    EXPECT_EQ(job.at("kind"), "calibrate");
    EXPECT_EQ(r.run("scan.status")->at("state"), "connected");  // the calibration's scan is discarded
  }
}

TEST(TurntableCommands, AutoScanChecks) {
  Rig r;
  r.connect_all();
  EXPECT_EQ(r.run("scan.auto").error().code(), "rig-uncalibrated");
  // Permission to scan uncalibrated does not extend to stop-and-capture, which still needs a
  // calibration.
  EXPECT_EQ(r.run("scan.auto", R"({"allow_uncalibrated": true, "mode": "stop-and-capture"})").error().code(),
            "rig-uncalibrated");
  // A step_deg of 100 lies outside the range checked further down, yet it is accepted in this
  // continuous scan. Ten steps over five tilts are two per tilt.
  auto uncal = r.run("scan.auto", R"({"allow_uncalibrated": true, "step_deg": 100})");
  ASSERT_TRUE(uncal) << uncal.error().message();
  EXPECT_EQ(uncal->at("steps"), 10);  // continuous, five tilts
  EXPECT_EQ(r.run("scan.auto", R"({"allow_uncalibrated": true})").error().code(), "turntable-busy");
  EXPECT_EQ(r.run("turntable.home").error().code(), "turntable-busy");
  ASSERT_TRUE(r.run("turntable.stop"));
  ASSERT_TRUE(r.run("scan.reset"));

  ASSERT_TRUE(rig::save_calibration(r.dir.path, true_calibration()));
  struct Case {
    const char* params;
    const char* error;  // code, or the invalid-params text
    uint64_t steps = 0;
  };
  // A calibrated scan counts, per tilt, one start and its stops, plus 6 finish stages unless
  // finish is false. Step 45 gives 360 / 45 + 1 = 9 stops, so 1 + 9 = 10. The counts without
  // step_deg fit a step of 7.5 degrees: 49 stops make 1 + 49 + 6 = 56 for one tilt and 5 x 50 + 6
  // = 256 for five, and 1080 degrees make 1 + 145 = 146. A tilt a hair over 30 passes, 30.01 does
  // not.
  const std::vector<Case> cases{
      {"{}", nullptr, 256},
      {R"({"tilts_deg": [3.00005e1], "finish": false, "step_deg": 45})", nullptr, 10},
      {R"({"tilts_deg": [30.01]})", "turntable-out-of-range"},
      {R"({"tilts_deg": []})", "invalid parameter: tilts_deg needs 1 to 12 tilts"},
      {R"({"rotation_deg": 0})", "invalid parameter: rotation_deg 0 not in [-1080, 1080] or zero"},
      {R"({"rotation_deg": 1080.5})", "invalid parameter: rotation_deg 1080.5 not in [-1080, 1080] or zero"},
      {R"({"rotation_deg": -360, "tilts_deg": [0]})", nullptr, 56},
      {R"({"rotation_deg": 1080, "tilts_deg": [0], "finish": false})", nullptr, 146},
      {R"({"deg_per_s": 0})", "invalid parameter: deg_per_s must be positive"},
      {R"({"settle_s": 31})", "invalid parameter: settle_s 31 not in [0, 30]"},
      {R"({"step_deg": 1})", "invalid parameter: step_deg 1 not in [2, 45] or frames_per_stop 3 not in [1, 10]"},
      {R"({"resolution_mm": 2})", "invalid parameter: resolution_mm 2 not in [0.05, 1]"},
      {R"({"mode": "spin"})", "invalid-params"},
      {R"({"moed": "continuous"})", "invalid-params"},
  };
  for (const auto& k : cases) {
    auto a = r.run("scan.auto", k.params);
    if (k.error) {
      ASSERT_FALSE(a) << k.params;
      const std::string e = k.error;
      // The expected string selects what is compared: a full message if it starts with "invalid
      // parameter", otherwise the error code.
      EXPECT_EQ(e.starts_with("invalid parameter") ? a.error().message() : a.error().code(), e) << k.params;
      continue;
    }
    ASSERT_TRUE(a) << k.params << ": " << a.error().message();
    EXPECT_EQ(a->at("steps"), k.steps) << k.params;
    EXPECT_EQ(r.run("scan.status")->at("auto").at("steps"), k.steps);
    ASSERT_TRUE(r.run("turntable.stop"));
    EXPECT_EQ(r.run("scan.status")->at("auto").at("state"), "cancelled");
    // The cancelled scan is cleared so that the next case does not start on top of it.
    ASSERT_TRUE(r.run("scan.reset"));
  }
  ASSERT_TRUE(r.run("scan.start"));
  ASSERT_TRUE(r.run("scan.pause"));
  EXPECT_EQ(r.run("scan.auto").error().message(), "cannot start the automatic scan while the scan is Paused");
}

// Connect, scan automatically, collect, undo: on the simulator in fast mode.
TEST(TurntableEndToEnd, AutoScanHandsTheFinishedMeshToTheEditor) {
  Rig r;
  ASSERT_TRUE(rig::save_calibration(r.dir.path, true_calibration()));
  r.connect_all();
  EXPECT_TRUE(r.c.session().rig_calibration());
  // One tilt, coarse steps and resolution and no settling keep the run short. The ninth stop, at
  // 360 degrees, is back at the angle of the first.
  auto a = r.run("scan.auto", R"({"tilts_deg": [0], "step_deg": 45, "settle_s": 0, "resolution_mm": 1})");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->at("steps"), 16);  // the pass's start and its 9 stops, then 6 finish stages
  ASSERT_TRUE(r.wait_finished());
  const auto st = r.run("scan.status");  // the first command collects
  ASSERT_TRUE(st);
  const auto job = st->at("auto");
  ASSERT_EQ(job.at("state"), "done") << job.dump();
  EXPECT_EQ(job.at("step"), 16);
  EXPECT_EQ(job.at("phase"), "optimise");
  EXPECT_EQ(job.at("quality").at("stops"), 9);
  EXPECT_EQ(job.at("quality").at("loop_error_deg").size(), 1u);
  EXPECT_EQ(job.at("kept_stops"), 9);
  EXPECT_TRUE(job.at("reconstruction").is_object());
  EXPECT_TRUE(job.at("finish").is_object());
  EXPECT_EQ(st->at("state"), "stopped");
  ASSERT_TRUE(st->at("editor").is_object());
  // Kept to compare with the mesh after the first undo, which must have a different number of
  // faces.
  const uint64_t finished = st->at("editor").at("mesh_faces").get<uint64_t>();
  EXPECT_GT(finished, 0u);
  EXPECT_FALSE(r.c.needs_finish());
  std::printf("auto scan: %s stops fused, loop error %s deg, %llu finished faces\n",
              job.at("quality").at("fused").dump().c_str(), job.at("quality").at("loop_error_deg")[0].dump().c_str(),
              static_cast<unsigned long long>(finished));
  // Undo goes back to the rebuilt mesh, then to the cloud alone.
  auto u1 = r.run("scan.undo");
  ASSERT_TRUE(u1);
  EXPECT_EQ(u1->at("done"), true);
  EXPECT_GT(u1->at("editor").at("mesh_faces").get<uint64_t>(), 0u);
  EXPECT_NE(u1->at("editor").at("mesh_faces").get<uint64_t>(), finished);
  // The second undo is the last one: collecting the scan left exactly two steps to take back.
  auto u2 = r.run("scan.undo");
  EXPECT_EQ(u2->at("done"), true);
  EXPECT_FALSE(u2->at("editor").contains("mesh_faces"));
  EXPECT_EQ(u2->at("editor").at("can_undo"), false);
  EXPECT_EQ(r.run("turntable.status")->at("busy"), false);
  // The kept stops stay for export; the session closes cleanly.
  auto e = r.c.execute("scan.export", Value{{"path", (r.dir.path / "stops").string()}, {"what", "stops"}}, kNever);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->at("stops"), 9);
  EXPECT_EQ(r.run("scan.close"), Value::object());
  EXPECT_TRUE(r.run("scan.status")->at("editor").is_null());
}

TEST(TurntableEndToEnd, CollectingCancelledAndOutdatedScans) {
  Rig r;
  ASSERT_TRUE(rig::save_calibration(r.dir.path, true_calibration()));
  r.connect_all();
  ASSERT_TRUE(r.run("scan.auto", R"({"tilts_deg": [0], "step_deg": 45, "settle_s": 0, "frames_per_stop": 1})"));
  bool captured = false;
  // Waits up to 4000 x 5 ms, about 20 seconds of sleeping, for two captured stops, so that
  // cancelling leaves something to collect. The status is read from the controller directly,
  // without running a command.
  for (int i = 0; i < 4000 && !captured; ++i) {
    const auto a = r.c.auto_status();
    captured = a && a->quality && a->quality->stops >= 2;
    if (!captured) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(captured);
  ASSERT_TRUE(r.run("turntable.stop"));  // waits for the job and collects it
  const auto st = r.run("scan.status");
  const auto job = st->at("auto");
  EXPECT_EQ(job.at("state"), "cancelled");
  // A cancelled job is not a failed one, so it carries no error.
  EXPECT_TRUE(job.at("error").is_null());
  EXPECT_EQ(st->at("state"), "stopped");
  ASSERT_TRUE(st->at("editor").is_object());  // the cloud of the stops captured
  EXPECT_GT(st->at("editor").at("points").get<uint64_t>(), 0u);
  EXPECT_GE(job.at("kept_stops").get<uint64_t>(), 2u);
  // Every stop captured before the cancellation is kept.
  EXPECT_EQ(job.at("kept_stops"), job.at("quality").at("stops"));

  // A scan that failed because the calibration no longer fits marks it outdated
  // until the calibration file changes.
  ASSERT_TRUE(r.run("scan.reset"));
  // Starts a real background job whose body fails at once with the wanted error, since the
  // simulator's table does not move away from its calibration by itself.
  auto outdated = rig::jobs::spawn(rig::RigJobKind::Auto, 4, r.c.rig().table->handle, r.c.session().shared(),
                                   [](rig::jobs::Ctx&) -> ScanResult<void> {
                                     return std::unexpected(ScanError::of(ScanErrorKind::CalibrationOutdated, "moved"));
                                   });
  ASSERT_TRUE(outdated);
  // Installs the job where the controller looks for it. The shared status must be taken first,
  // because the next line moves the job away.
  r.c.rig().auto_job = outdated->shared();
  r.c.rig().job.emplace(rig::RigJobKind::Auto, std::move(*outdated));
  ASSERT_TRUE(r.wait_finished());
  const auto ts = r.run("turntable.status");
  EXPECT_EQ(ts->at("calibration_outdated"), true);
  // The reset above removed the earlier stops and this job captured none, so there is nothing to
  // keep or to edit.
  EXPECT_TRUE(r.run("scan.status")->at("auto").at("kept_stops").is_null());
  EXPECT_TRUE(r.run("scan.status")->at("editor").is_null());
  rig::RigCalibration moved = true_calibration();
  moved.created = "2026-02-02T00:00:00Z";
  moved.fit_pairs = 17;  // a different size, whatever the file times
  ASSERT_TRUE(rig::save_calibration(r.dir.path, moved));
  // Asking for the calibration reads the changed file again, and that clears the outdated mark.
  ASSERT_TRUE(r.run("turntable.calibration"));
  EXPECT_EQ(r.run("turntable.status")->at("calibration_outdated"), false);
}

TEST(TurntableEndToEnd, CalibrationRecoversTheSimulatorsAxis) {
  Rig r;
  r.connect_all();
  // Eight steps of 45 degrees make one full turn; with the five further steps the job counts 13.
  auto a = r.run("turntable.calibrate", R"({"steps": 8, "step_deg": 45, "settle_s": 0, "frames_per_stop": 1})");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->at("steps"), 13);
  ASSERT_TRUE(r.wait_finished());
  const auto st = r.run("turntable.status");
  const auto job = st->at("calibration_job");
  ASSERT_EQ(job.at("state"), "done") << job.dump();
  EXPECT_EQ(job.at("step"), 13);
  // The job also tilts the table for the hinge, and must bring it back level before it ends.
  EXPECT_EQ(job.at("tilt_deg"), 0.0);
  EXPECT_TRUE(job.at("calibration").is_object());
  EXPECT_EQ(st->at("calibrated"), true);
  EXPECT_EQ(st->at("tilt_deg"), 0.0);
  EXPECT_EQ(r.run("scan.status")->at("state"), "connected");  // the calibration's scan is gone
  const auto cal = r.c.calibration();
  ASSERT_TRUE(cal);
  EXPECT_EQ(cal->turntable_id, "sim-turntable");
  EXPECT_EQ(cal->scanner_serial, "SIM-U-0001");
  EXPECT_TRUE(fs::exists(r.dir.path / "calibration.json"));
  // The file must read back equal to the calibration in use, so a later start gets the same
  // values.
  EXPECT_EQ(rig::load_calibration(r.dir.path)->value(), *cal);

  const auto truth = true_calibration();
  const float axis_off = off_line(cal->axis_point, truth.axis_point, truth.axis_dir);
  const float axis_ang = angle_deg(cal->axis_dir, truth.axis_dir);
  // angle_deg() ignores the sign, so an axis pointing the wrong way would pass the angle check;
  // this line catches it.
  EXPECT_GT(dot3(cal->axis_dir, truth.axis_dir), 0.0f);
  EXPECT_LT(axis_off, 0.5f);
  EXPECT_LT(axis_ang, 0.5f);
  ASSERT_TRUE(cal->tilt_axis_point && cal->tilt_axis_dir);
  // The platter centre is the rig's world origin.
  const Vec3f dp = sub3(cal->axis_point, truth.axis_point);
  const float centre_off = std::sqrt(dot3(dp, dp));
  EXPECT_LT(centre_off, 0.5f);
  // The hinge's direction; its point is left to the tilt measurement, which
  // from +-15 degree stops lands on either of two registrations.
  const float hinge_off = off_line(*cal->tilt_axis_point, *truth.tilt_axis_point, *truth.tilt_axis_dir);
  const float hinge_ang = angle_deg(*cal->tilt_axis_dir, *truth.tilt_axis_dir);
  EXPECT_LT(hinge_ang, 0.5f);
  std::printf("calibration job: axis %.3f mm / %.3f deg off, platter centre %.3f mm off, hinge %.3f mm / %.3f deg off, "
              "fit %.3f deg %.3f mm\n",
              axis_off, axis_ang, centre_off, hinge_off, hinge_ang, cal->fit_rms_deg, cal->fit_rms_mm);
}

}  // namespace
}  // namespace qv_scanner::control
