// The turntable panel's arithmetic: typed tilt lists, the parameters of an
// automatic scan, listings, calibration matching, grade and age, and the
// speed hint.
#include <gtest/gtest.h>

#include "qv_scan_window/popup.hpp"
#include "json.hpp"

namespace qv_scan_window::turntable {
namespace {

using qv_json::Value;
using testing::json;

// Checks the turntable panel's logic on plain values, without drawing: text and settings go into
// TableUi, whose methods return tilt lists and command parameters, and listing or connection
// results update its devices and selection. The free functions for grade, age, speed hint and
// matching depend on their arguments alone.
TEST(TurntablePanel, TypedTiltLists) {
  TableUi tu;
  tu.preset = 2;
  struct Case {
    const char* text;
    std::optional<std::vector<float>> want;
  };
  // Commas and semicolons separate, empty pieces are skipped, and order and repeats are kept. A
  // degree sign, a true minus and extra plus signs are accepted. One bad piece or one angle
  // outside the limits refuses the whole list, as does a list with no number.
  const Case cases[] = {
      {"\u221210; +5\u00B0, 0", std::vector<float>{-10, 5, 0}},
      {"1e1", std::vector<float>{10}},
      {" 5 ,, 5 ;", std::vector<float>{5, 5}},
      {"++20", std::vector<float>{20}},
      {",,;", std::nullopt},
      {"", std::nullopt},
      {"40", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"10 deg", std::nullopt},
  };
  for (const auto& c : cases) {
    tu.tilts_text = c.text;
    EXPECT_EQ(tu.tilts(-30, 30), c.want) << c.text;
  }
  tu.preset = 0;
  // The limits apply to typed lists only: the presets come back unchanged even with limits of -1
  // to 1.
  EXPECT_EQ(tu.tilts(-1, 1), (std::vector<float>{-20, -10, 0, 10, 20}));
  tu.preset = 1;
  EXPECT_EQ(tu.tilts(-1, 1), (std::vector<float>{0}));
  EXPECT_EQ(TableUi{}.tilts_text, "-20, -10, 0, 10, 20");
  const float odd[] = {2.5f, -0.1f};
  EXPECT_EQ(tilts_text(odd), "2.5, -0.1");
}

TEST(TurntablePanel, AutoParametersExactly) {
  TableUi tu;
  const float tilts[] = {-10, 0};
  EXPECT_EQ(tu.auto_params(tilts, true),
            json(R"({"tilts_deg": [-10.0, 0.0], "rotation_deg": 360.0, "resolution_mm": 0.10000000149011612,
                     "finish": true, "refine": true, "mode": "stop-and-capture", "step_deg": 7.5,
                     "frames_per_stop": 3})"));
  // Uncalibrated: continuous at the manual speed, whatever mode was chosen.
  tu.speed_deg_s = 12;
  EXPECT_EQ(tu.auto_params(tilts, false),
            json(R"({"tilts_deg": [-10.0, 0.0], "rotation_deg": 360.0, "resolution_mm": 0.10000000149011612,
                     "finish": true, "refine": true, "mode": "continuous", "deg_per_s": 12.0})"));
  tu.stop_frames = -2;
  // The slider's float is brought into the unsigned 32-bit range: -2 becomes 0 and 1e12 becomes
  // 4294967295.
  EXPECT_EQ(tu.auto_params(tilts, true)["frames_per_stop"], 0);
  tu.stop_frames = 1e12f;
  EXPECT_EQ(tu.auto_params(tilts, true)["frames_per_stop"], 4294967295u);
  tu.resolution = 9;
  // An index beyond the choices falls back to 0.1 mm, the value sent by default above.
  EXPECT_FLOAT_EQ(float(tu.auto_params(tilts, true)["resolution_mm"].get<double>()), 0.1f);
}

TEST(TurntablePanel, ListingAndConnecting) {
  TableUi tu;
  tu.listed(json(R"({"devices": [{"backend": "sim", "id": "s", "name": "Sim"}, {"backend": 1},
                                 {"backend": "revopoint-ble", "id": "b", "name": "Dual"}],
                     "backends": [{"id": "revopoint-ble", "available": false, "error_code": "ble-no-adapter"},
                                  {"id": "sim", "available": true}, {"id": "x"}, {"available": false}]})"));
  EXPECT_EQ(tu.devices.size(), 2u);
  // The entry with a numeric backend is dropped, and the device that is not simulated is chosen
  // over the simulated one.
  EXPECT_EQ(tu.selected, 1u);
  // Only entries that say "available": false are kept, even one without an id or an error code.
  EXPECT_EQ(tu.backends, (std::vector<Backend>{{"revopoint-ble", "ble-no-adapter"}, {"", std::nullopt}}));
  tu.listed(json(R"({"devices": [{"backend": "sim", "id": "s", "name": "Sim"}]})"));
  EXPECT_EQ(tu.selected, 0u);  // kept, clamped
  tu.connected(json(R"({"turntable": {"backend": "sim", "id": "other", "name": "O"}})"));
  // A table missing from the list is added and selected; one already listed is just selected, and
  // null changes nothing.
  EXPECT_EQ(tu.devices.size(), 2u);
  EXPECT_EQ(tu.selected, 1u);
  tu.connected(json(R"({"turntable": {"backend": "sim", "id": "s", "name": "Sim"}})"));
  EXPECT_EQ(tu.selected, 0u);
  tu.connected(json(R"({"turntable": null})"));
  EXPECT_EQ(tu.selected, 0u);
  EXPECT_EQ(backend_name("revopoint-ble"), "Revopoint turntable (Bluetooth)");
  EXPECT_EQ(backend_name("weird-one"), "weird-one");
}

CalSnap fit(float deg, float mm) {
  CalSnap c;
  c.fit_rms_deg = deg;
  c.fit_rms_mm = mm;
  return c;
}

TEST(TurntablePanel, GradeAgeAndSpeedHint) {
  EXPECT_FALSE(grade(CalSnap{}));
  // The worse of the two errors decides. 2.0 mm is still fair, while 2.1 mm is poor even beside a
  // good angle.
  EXPECT_EQ(grade(fit(2.5f, 2.0f)), Grade::Fair);
  EXPECT_EQ(grade(fit(0.5f, 2.1f)), Grade::Poor);
  EXPECT_EQ(grade(fit(0.5f, 0.5f)), Grade::Good);
  struct Age {
    uint64_t s;
    const char* text;
  };
  // Units are cut, not rounded: 3599 s is 59 min. Hours run on until two full days, 172800 s, so
  // 172799 s is still 47 h.
  for (const Age& a : {Age{59, "Calibrated just now"}, Age{60, "Calibrated 1 min ago"}, Age{3599, "Calibrated 59 min ago"},
                       Age{3600, "Calibrated 1 h ago"}, Age{172799, "Calibrated 47 h ago"},
                       Age{172800, "Calibrated 2 days ago"}})
    EXPECT_EQ(calibrated_ago(a.s), a.text) << a.s;
  EXPECT_EQ(age_secs(1000, 900), 0u);  // a clock set before the calibration
  EXPECT_EQ(age_secs(std::nullopt, 900), 0u);
  EXPECT_EQ(age_secs(100, 160), 60u);
  // 25 degrees per second at 10 frames is 2.5 degrees a frame and gives no hint yet. 30 gives 3.0,
  // and the advice is 2 degrees times 10 frames, 20 degrees per second.
  EXPECT_FALSE(speed_hint(25, 10));
  EXPECT_EQ(speed_hint(30, 10), "At 10.0 frames per second this turns the object 3.0° between two frames. Above about 2° "
                                "the scanner can lose the object: try 20°/s or less.");
  // At a frame rate as low as 0.4 there is no hint, however large the angle.
  EXPECT_FALSE(speed_hint(30, 0.4f));
}

TEST(TurntablePanel, CalibrationMatching) {
  popup::Snapshot s;
  EXPECT_FALSE(popup::matching(s));
  s.calibration = CalSnap{};
  EXPECT_TRUE(popup::matching(s));  // no table id and no table
  s.table.info = TableInfo{"sim", "t1", "T"};
  // With a table present, a calibration that names none does not match; the ids have to be equal.
  EXPECT_FALSE(popup::matching(s));
  s.calibration->turntable_id = "t1";
  EXPECT_TRUE(popup::matching(s));
  s.calibration->scanner_serial = "A";
  // The scanner's serial is compared only once a device is known.
  EXPECT_TRUE(popup::matching(s));  // no device
  s.status.device = qv_scanner::DeviceInfo{"sim", "d", "D", "B"};
  EXPECT_FALSE(popup::matching(s));
  s.status.device->serial = "A";
  EXPECT_TRUE(popup::matching(s));
}

}  // namespace
}  // namespace qv_scan_window::turntable
