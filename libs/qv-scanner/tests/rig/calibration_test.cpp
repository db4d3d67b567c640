/*
 * Covers the turntable calibration record from disk to geometry. Saving and loading are tested for
 * exact text, for strictness about fields and for refusal of files that can't be read sensibly,
 * always inside a temporary folder. A load has three outcomes: a record, no record because the
 * file is absent, or an error that names the path. The remaining tests cover the JSON value, the
 * default folder, timestamps, rotation about a line and the turn from IMU to camera axes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_scanner/rig/files.hpp"
#include "qv_scanner/rig/mod.hpp"

#include "../revopoint_usb/env_guard.hpp"
#include "expect.hpp"

namespace qv_scanner::rig {
namespace {

namespace fs = std::filesystem;

// Gives a test its own folder and deletes it on scope exit. The name depends only on the process
// and the test, so two alive at once in one test would share a path, and the second would wipe the
// first. Loops must let one go before making the next.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qv-rig-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A record with each optional field set, so a round trip covers the whole format. Tests copy it
// and clear or spoil single fields.
RigCalibration full_record() {
  RigCalibration c;
  c.axis_point = {12.5f, -3.25f, 181.0f};
  c.axis_dir = {0.0f, -0.8660254f, -0.5f};
  c.platter_up = {0.0f, -0.8660254f, -0.5f};
  c.tilt_axis_point = Vec3f{0.0f, 10.0f, 170.0f};
  c.tilt_axis_dir = Vec3f{1.0f, 0.0f, 0.0f};
  c.scanner_serial = "RP-123";
  c.turntable_id = "revopoint-ble:AA:BB";
  c.created = "2025-03-07T14:05:09Z";
  c.fit_rms_deg = 0.1f;
  c.fit_rms_mm = 0.25f;
  c.angle_gain = 1.0f;
  c.fit_pairs = 12;
  c.imu_up = Vec3f{0.0f, 0.0f, 1.0f};
  return c;
}

// Reads in binary mode so that comparisons see the exact bytes on disk.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(RigCalibrationFile, GoldenFileByteForByte) {
  // The text fixes the key order, the two-space indent and the lack of a final newline. Floats use
  // the shortest form that reads back the same, so 0.1 stays 0.1, and whole floats keep their ".0"
  // while the integer 12 has none.
  const std::string golden =
      "{\n"
      "  \"axis_point\": [\n    12.5,\n    -3.25,\n    181.0\n  ],\n"
      "  \"axis_dir\": [\n    0.0,\n    -0.8660254,\n    -0.5\n  ],\n"
      "  \"platter_up\": [\n    0.0,\n    -0.8660254,\n    -0.5\n  ],\n"
      "  \"tilt_axis_point\": [\n    0.0,\n    10.0,\n    170.0\n  ],\n"
      "  \"tilt_axis_dir\": [\n    1.0,\n    0.0,\n    0.0\n  ],\n"
      "  \"scanner_serial\": \"RP-123\",\n"
      "  \"turntable_id\": \"revopoint-ble:AA:BB\",\n"
      "  \"created\": \"2025-03-07T14:05:09Z\",\n"
      "  \"fit_rms_deg\": 0.1,\n"
      "  \"fit_rms_mm\": 0.25,\n"
      "  \"angle_gain\": 1.0,\n"
      "  \"fit_pairs\": 12,\n"
      "  \"imu_up\": [\n    0.0,\n    0.0,\n    1.0\n  ]\n"
      "}";
  TempDir dir;
  // Neither a nor b exists yet, so saving has to create the whole chain of folders.
  auto saved = save_calibration(dir.path / "a" / "b", full_record());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, dir.path / "a" / "b" / "calibration.json");
  EXPECT_EQ(slurp(*saved), golden);
  EXPECT_FALSE(fs::exists(dir.path / "a" / "b" / "calibration.json.tmp"));
  auto back = load_calibration(dir.path / "a" / "b");
  // The outer result tells whether reading worked and the inner optional whether a file was there,
  // so both are checked before the double dereference.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, full_record());

  // Without a tilt axis and IMU: nulls for the tilt, no imu_up key.
  RigCalibration bare = full_record();
  bare.tilt_axis_point.reset();
  bare.tilt_axis_dir.reset();
  bare.scanner_serial.reset();
  bare.imu_up.reset();
  auto text = calibration_text(bare);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"tilt_axis_point\": null,\n  \"tilt_axis_dir\": null,\n  \"scanner_serial\": null,"),
            std::string::npos);
  EXPECT_EQ(text->find("imu_up"), std::string::npos);
  // Once imu_up is dropped, fit_pairs is the last key and must not be followed by a comma. The
  // expected ending is 17 characters long.
  EXPECT_EQ(text->substr(text->size() - 17), "\"fit_pairs\": 12\n}");
  ASSERT_TRUE(save_calibration(dir.path, bare));
  EXPECT_EQ(**load_calibration(dir.path), bare);
}

// A calibration that is a link to /dev/zero, a FIFO or a huge sparse file
// is refused at once with a clear message, not read until memory runs out
// or waited on forever.
TEST(RigCalibrationFile, RefusesEndlessAndHugeFiles) {
  struct Case {
    const char* what;
    const char* message;
  } cases[] = {{"zero", "not a regular file"}, {"fifo", "not a regular file"}, {"huge", "file larger than the size limit"}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path / "calibration.json";
    if (std::string_view(c.what) == "zero") fs::create_symlink("/dev/zero", file);
    if (std::string_view(c.what) == "fifo") {
      // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
      // here, so a loader that simply opened the file would hang.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    if (std::string_view(c.what) == "huge") {
      ASSERT_EQ(files::write_all(file, "{"), 0);
      // Extends the one-byte file to 64 GiB; on file systems with sparse files this takes almost
      // no disk space. The cast is needed because 64 << 30 overflows a 32-bit int.
      fs::resize_file(file, uint64_t(64) << 30);
    }
    auto r = load_calibration(dir.path);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), "turntable calibration: " + file.string() + ": " + c.message);
  }
}

TEST(RigCalibrationFile, ReadingRules) {
  TempDir dir;
  auto load_text = [&](const std::string& text) {
    EXPECT_EQ(files::write_all(dir.path / "calibration.json", text), 0);
    return load_calibration(dir.path);
  };
  // The five keys that have no default, without braces, so that each case can append its own
  // fields.
  const std::string required =
      R"("axis_point": [1, 2, 3], "axis_dir": [0, 0, 1], "platter_up": [0, -1, 0], "turntable_id": "t", )"
      R"("created": "2025-01-01T00:00:00Z")";
  // Whitespace after the closing brace is accepted, whereas the "x" in the list of bad texts is
  // not.
  auto minimal = load_text("{" + required + "}  \n");
  ASSERT_TRUE(minimal && *minimal) << (minimal ? "" : minimal.error().message());
  EXPECT_EQ((*minimal)->fit_rms_deg, 0.0f);
  EXPECT_EQ((*minimal)->fit_rms_mm, 0.0f);
  EXPECT_EQ((*minimal)->fit_pairs, 0u);
  // A missing gain defaults to 1, while the fit figures default to 0.
  EXPECT_EQ((*minimal)->angle_gain, 1.0f);
  EXPECT_FALSE((*minimal)->tilt_axis_point || (*minimal)->tilt_axis_dir || (*minimal)->scanner_serial ||
               (*minimal)->imu_up);

  // For optional fields null means the same as absent, and unknown keys are ignored. angle_gain
  // may be left out but not null, as the bad cases show.
  auto nulls = load_text("{" + required + R"(, "tilt_axis_point": null, "imu_up": null, "extra": [1]})");
  ASSERT_TRUE(nulls && *nulls);
  EXPECT_FALSE((*nulls)->tilt_axis_point || (*nulls)->imu_up);

  const std::string path = (dir.path / "calibration.json").string();
  struct Bad {
    std::string text;
    std::string detail;
  };
  const Bad bad[] = {
      {R"({"axis_point": [1, 2, 3], "axis_dir": [0, 0, 1], "platter_up": [0, -1, 0], "turntable_id": "t"})",
       "missing field `created`"},
      {"{" + required + R"(, "created": "x"})", "duplicate field `created`"},
      {"{" + required + R"(, "angle_gain": null})", "invalid type: null"},
      {"{" + required + "} x", ""},
      {"[]", ""},
  };
  for (const auto& b : bad) {
    auto r = load_text(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().code(), "calibration");
    // rfind with position 0 matches only at the start, so the message has to begin with the file's
    // path.
    EXPECT_EQ(r.error().message().rfind("turntable calibration: " + path + ": ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find(b.detail), std::string::npos) << r.error().message();
  }
}

TEST(RigCalibrationFile, MissingFilesAndRefusedSaves) {
  TempDir dir;
  auto none = load_calibration(dir.path);
  ASSERT_TRUE(none);
  // A missing file, or even a missing folder, is a normal state and not an error: the load
  // succeeds with no record.
  EXPECT_FALSE(*none);
  auto nowhere = load_calibration(dir.path / "no" / "such");
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(*nowhere);

  // A non-finite number could not be read back: refused, the old file kept.
  ASSERT_TRUE(save_calibration(dir.path, full_record()));
  const std::string before = slurp(dir.path / "calibration.json");
  for (float bad : {std::nanf(""), INFINITY}) {
    RigCalibration c = full_record();
    c.fit_rms_deg = bad;
    auto r = save_calibration(dir.path, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "calibration");
    EXPECT_NE(r.error().message().find("fit_rms_deg"), std::string::npos) << r.error().message();
  }
  RigCalibration c = full_record();
  // The check must also reach the elements of optional vectors, not just the plain number fields.
  c.imu_up = Vec3f{0, NAN, 1};
  EXPECT_FALSE(save_calibration(dir.path, c));
  EXPECT_EQ(slurp(dir.path / "calibration.json"), before);

  // A folder that cannot be created names the folder.
  ASSERT_EQ(files::write_all(dir.path / "plain", "x"), 0);
  auto blocked = save_calibration(dir.path / "plain" / "rig", full_record());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find((dir.path / "plain" / "rig").string() + ": "), std::string::npos);
}

TEST(RigCalibrationFile, JsonValueAndDefaultFolder) {
  EXPECT_TRUE(calibration_json(std::nullopt).is_null());
  const auto v = calibration_json(full_record());
  ASSERT_TRUE(v.is_object());
  // This value sorts its keys, while the saved file starts with axis_point, so the two can't be
  // compared as text.
  EXPECT_EQ(v.begin().key(), "angle_gain");  // sorted keys
  EXPECT_EQ(qv_json::dump(v["fit_rms_deg"]), "0.10000000149011612");
  EXPECT_EQ(v["fit_pairs"], 12);

  revopoint_usb::testing::EnvGuard env;
  // All three variables are set at first, so the result shows which one takes precedence.
  env.set("APPDATA", "/tmp/appdata");
  env.set("XDG_DATA_HOME", "/tmp/xdg");
  env.set("HOME", "/tmp/home");
  EXPECT_EQ(default_rig_dir(), fs::path("/tmp/appdata/quorvex/rig"));
  // APPDATA counts only when absolute; then XDG, then HOME.
  for (const char* skip : {"", "relative"}) {
    env.set("APPDATA", std::string(skip));
    EXPECT_EQ(default_rig_dir(), fs::path("/tmp/xdg/quorvex/rig")) << skip;
  }
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(default_rig_dir(), fs::path("/tmp/home/.local/share/quorvex/rig"));
  env.set("HOME", std::nullopt);
  // With none of the three usable there is no default folder at all, and callers must handle the
  // empty result.
  EXPECT_FALSE(default_rig_dir());
}

TEST(RigCalibration, Rfc3339) {
  using namespace std::chrono;
  // Times before 1970 are clamped to the epoch. Fractions are cut, not rounded: 999 ms more would
  // otherwise turn 23:59:59 on the leap day into 1 March. The last case adds 29,109 s to midnight,
  // which is 8 h 5 min 9 s.
  const struct {
    system_clock::time_point t;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - hours(30), "1970-01-01T00:00:00Z"},
      {system_clock::time_point{seconds(951868799) + milliseconds(999)}, "2000-02-29T23:59:59Z"},
      {system_clock::time_point{seconds(1735603200)}, "2024-12-31T00:00:00Z"},
      {system_clock::time_point{seconds(1735632309)}, "2024-12-31T08:05:09Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.t), c.text);
}

using rig_test::expect_near3;

TEST(RigCalibration, AboutALine) {
  const Vec3f p{3, -2, 100};
  // A zero angle must give the exact identity even for a line far from the origin, with no
  // rounding left in the translation.
  EXPECT_EQ(about(p, {0, 0, 1}, 0.0f), Rigid::identity());
  // A positive angle turns by the right-hand rule: about +z, a point 1 mm along +x moves to +y.
  // Points on the line itself stay put.
  const Rigid r = about(p, {0, 0, 1}, 90.0f);
  expect_near3(r.apply(p), p, 1e-5f);
  expect_near3(r.apply(add3(p, {1, 0, 0})), add3(p, {0, 1, 0}), 1e-5f);
}

TEST(RigCalibration, CameraFromImu) {
  RigCalibration c = full_record();
  c.imu_up.reset();
  EXPECT_FALSE(c.camera_from_imu());
  c.imu_up = Vec3f{0, 0, 0};
  // A zero vector has no direction to align, so there is no rotation, whichever of the two it is.
  EXPECT_FALSE(c.camera_from_imu());
  c.imu_up = Vec3f{0, 1, 0};
  c.platter_up = {0, 0, 0};
  EXPECT_FALSE(c.camera_from_imu());

  const float s = 1.0f / std::sqrt(3.0f);
  const struct {
    Vec3f imu, up;
  } cases[] = {
      {{s, -s, s}, {s, -s, s}},                  // equal, not axis-aligned
      {{0, 0, 1}, {0, -0.8660254f, -0.5f}},      // scanner pitched down
      {{1, 0, 0}, {0, -1, 0}},                   // an exact axis turn
      {{0.1f, 0.2f, -0.97f}, {-0.3f, -0.9f, 0.1f}},
  };
  for (const auto& k : cases) {
    c.imu_up = k.imu;
    c.platter_up = k.up;
    auto q = c.camera_from_imu();
    ASSERT_TRUE(q);
    // The last case uses vectors of length about 0.995 and 0.954. The rotation aligns directions
    // only, so both sides are scaled to unit length before they are compared.
    const float norm = std::sqrt(dot3(k.up, k.up));
    const float ni = std::sqrt(dot3(k.imu, k.imu));
    expect_near3(rotate(*q, scale3(k.imu, 1.0f / ni)), scale3(k.up, 1.0f / norm), 1e-5f);
  }
}

}  // namespace
}  // namespace qv_scanner::rig
