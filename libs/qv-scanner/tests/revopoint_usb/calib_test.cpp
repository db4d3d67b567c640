/*
 * Checks that each calibration format ends up as the same 800x600 intrinsics with a depth scale,
 * and that bad input gives an exact error. The text parser takes key/value lines, JSON and the
 * OpenCV-style matrix file, while the binary form has its own parser. Values a file leaves out
 * come from an estimate, which is why 1190, 399.5, 299.5 and 0.005 recur as expected results. The
 * last test points the environment at a temporary folder and follows the search for a file from
 * the explicit override through the per-user folder to the estimate.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "env_guard.hpp"
#include "fake_camera.hpp"
#include "qv_scanner/revopoint_usb/calib.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::write_file;

// Width and height are fixed here because calibrations for other sizes must come back rescaled to
// 800x600.
void expect_k(const ScannerCalibration& c, float fx, float fy, float cx, float cy, float scale) {
  EXPECT_EQ(c.intrinsics.width, 800u);
  EXPECT_EQ(c.intrinsics.height, 600u);
  EXPECT_FLOAT_EQ(c.intrinsics.fx, fx);
  EXPECT_FLOAT_EQ(c.intrinsics.fy, fy);
  EXPECT_FLOAT_EQ(c.intrinsics.cx, cx);
  EXPECT_FLOAT_EQ(c.intrinsics.cy, cy);
  EXPECT_FLOAT_EQ(c.depth_scale, scale);
}

std::string err(const ScanResult<ScannerCalibration>& r) { return r ? "<ok>" : r.error().text; }

TEST(RevopointCalib, KeyValueAndJsonForms) {
  // The factor is 800/400 = 2, so fx 600 becomes 1200. The centre scales about pixel edges: (199.5
  // + 0.5) * 2 - 0.5 = 399.5, where plain doubling would give 399. The absent fy keeps its default
  // 1190 unscaled.
  auto kv = parse_calibration("# scanner 7\nwidth: 400\r\nheight: 300\nfx: 600 # focal\ncx: 199.5\n---\n%YAML\n");
  ASSERT_TRUE(kv) << err(kv);
  expect_k(*kv, 1200, 1190, 399.5f, 299.5f, 0.005f);
  // A null counts as absent and unknown keys are ignored; leading blanks must not hide the JSON
  // form.
  auto js = parse_calibration("  {\"fx\": 1190, \"cy\": null, \"other\": [1]}");
  ASSERT_TRUE(js) << err(js);
  expect_k(*js, 1190, 1190, 399.5f, 299.5f, 0.005f);
  auto scale = parse_calibration("'fx': 1000\ndepth_scale: 1e-2\ncx: -5\n");
  ASSERT_TRUE(scale) << err(scale);
  expect_k(*scale, 1000, 1190, -5, 299.5f, 0.01f);
  const std::pair<const char*, const char*> bad[] = {
      {"# only a comment\n\n", "no calibration key (fx, fy, cx, cy, depth_scale)"},
      {"fx: -5\n", "fx, fy and depth_scale must be > 0, cx and cy finite"},
      {"depth_scale: nan\n", "fx, fy and depth_scale must be > 0, cx and cy finite"},
      {"cx: 1\n\nfx: '1190'\n", "line 3: `fx` is not a number"},
      {"width: -4\n", "line 1: `width` is not a pixel count"},
      {"width: 0\nfx: 3\n", "width and height must be > 0"},
      {"{\"fx\": 1, \"fx\": 2}", "duplicate field `fx`"},
  };
  for (auto [text, want] : bad) {
    auto r = parse_calibration(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code(), "invalid-params");
    EXPECT_NE(r.error().text.find(want), std::string::npos) << r.error().text;
  }
  // JSON is strict: a number in quotes, a negative width and trailing text are each refused.
  EXPECT_FALSE(parse_calibration("{\"fx\": \"1\"}"));
  EXPECT_FALSE(parse_calibration("{\"width\": -1, \"fx\": 1}"));
  EXPECT_FALSE(parse_calibration("{\"fx\": 1} x"));
}

// Twice the target size, so 2380 / 2 = 1190 and (799.5 + 0.5) / 2 - 0.5 = 399.5. In the row-major
// 3x4 data fx, cx, fy and cy sit at positions 0, 2, 5 and 6. The list spans two lines on purpose.
constexpr const char* kCamparam = R"(%YAML:1.0
---
width: 1600
height: "1200"
pL: !!opencv-matrix
   rows: 3
   cols: 4
   dt: d
   data: [ 2380., 0., 799.5,
       0., 0., 2380., 599.5, 0., 0., 0., 1., 0. ]
other: 1
)";

TEST(RevopointCalib, CamparamForm) {
  auto c = parse_calibration(kCamparam);
  ASSERT_TRUE(c) << err(c);
  expect_k(*c, 1190, 1190, 399.5f, 299.5f, 0.005f);
  EXPECT_EQ(err(parse_camparam("pL: !!opencv-matrix\n  rows: 3\n  cols: 3\n  data: [1, 0, 2, 0, 1, 2, 0, 0, 1]\n")),
            "camparam `pL` is not 3x4");
  // The 1x2 matrices reach the errors about their data, so those are reported before the 3x4 shape
  // is checked.
  const std::pair<std::string, std::string> bad[] = {
      {"width: 800\n", "camparam has no `pL`"},
      {"pL: !!opencv-matrix\n  rows: 3\n  data: [1]\n", "matrix `pL`: no rows/cols"},
      {"pL: !!opencv-matrix\n  rows: 3\n  cols: 4\n", "matrix `pL`: no data"},
      {"pL: !!opencv-matrix\n  rows: 1\n  cols: 2\n  data: 1, 2\n", "matrix `pL`: data is not a [list]"},
      {"pL: !!opencv-matrix\n  rows: 1\n  cols: 2\n  data: [1, 2,]\n", "matrix `pL`: not a number"},
      {"pL: !!opencv-matrix\n  rows: 1\n  cols: 2\n  data: [1]\n", "matrix `pL`: wrong number of values"},
      {"width: x\npL: !!opencv-matrix\n", "camparam `width` is not a pixel count"},
  };
  for (const auto& [text, want] : bad) EXPECT_EQ(err(parse_camparam(text)), want) << text;
}

// A 3x3 matrix in row-major order starts at the second float: fx at 1, cx at 3, fy at 5, cy at 6
// and the closing 1 at 9. The leading 123 must have no effect.
std::vector<uint8_t> sample_pl_bin(float f9 = 1.0f) {
  const float f[10] = {123.0f, 1190.0f, 0, 399.5f, 0, 1180.0f, 299.0f, 0, 0, f9};
  std::vector<uint8_t> b(40);
  std::memcpy(b.data(), f, 40);
  return b;
}

TEST(RevopointCalib, PlBinForm) {
  auto c = parse_pl_bin(sample_pl_bin());
  ASSERT_TRUE(c) << err(c);
  expect_k(*c, 1190, 1180, 399.5f, 299.0f, 0.005f);
  // The last matrix element has to be 1; even 0.999 rejects the file, and so does a 41st byte.
  EXPECT_EQ(err(parse_pl_bin(sample_pl_bin(0.999f))), "Pl.bin is not 40 bytes of a 3x3 pinhole");
  auto longer = sample_pl_bin();
  longer.push_back(0);
  EXPECT_EQ(err(parse_pl_bin(longer)), "Pl.bin is not 40 bytes of a 3x3 pinhole");
}

TEST(RevopointCalib, LoadOrderAndFolders) {
  TempDir tmp;
  EnvGuard env;
  env.set("QV_REVOPOINT_CALIB", "");
  // APPDATA takes precedence over XDG_DATA_HOME, so a value from the outer environment would
  // redirect the search.
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", (tmp.path / "xdg").string());
  env.set("HOME", (tmp.path / "home").string());
  EXPECT_EQ(default_calib_dir(), tmp.path / "xdg" / "quorvex" / "revopoint-usb");
  auto none = load_calibration();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->source.kind, CalibrationSource::Kind::Estimate);
  expect_k(*none, 1190, 1190, 399.5f, 299.5f, 0.005f);

  const auto dir = tmp.path / "xdg" / "quorvex" / "revopoint-usb";
  write_file(dir / "calib.json", "{\"fx\": 1000}");
  // With both files present the YAML one wins, seen by fx 900 instead of 1000.
  write_file(dir / "calib.yaml", "fx: 900\n");
  auto user = load_calibration();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->source, (CalibrationSource{CalibrationSource::Kind::User, dir / "calib.yaml"}));
  EXPECT_FLOAT_EQ(user->intrinsics.fx, 900);

  // A broken file is an error; the search does not fall back to the valid calib.json beside it.
  write_file(dir / "calib.yaml", "cx: 1\nfx: nope\n");
  auto broken = load_calibration();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "invalid parameter: calibration file " + (dir / "calib.yaml").string() +
                                          ": invalid parameter: line 2: `fx` is not a number");
  write_file(dir / "calib.yaml", "fx: 9\xff\n");
  EXPECT_FALSE(load_calibration());

  // An override that is not a file fails too, without trying the per-user folder.
  env.set("QV_REVOPOINT_CALIB", tmp.path.string());
  EXPECT_EQ(load_calibration().error().text, "QV_REVOPOINT_CALIB: " + tmp.path.string() + " is not a file");
  env.set("QV_REVOPOINT_CALIB", (dir / "calib.json").string());
  EXPECT_FLOAT_EQ(load_calibration()->intrinsics.fx, 1000);

  // APPDATA overrides the XDG folder only when absolute; HOME is the last resort.
  env.set("APPDATA", "relative");
  EXPECT_EQ(default_calib_dir(), tmp.path / "xdg" / "quorvex" / "revopoint-usb");
  env.set("APPDATA", (tmp.path / "app").string());
  EXPECT_EQ(default_calib_dir(), tmp.path / "app" / "quorvex" / "revopoint-usb");
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(default_calib_dir(), tmp.path / "home" / ".local" / "share" / "quorvex" / "revopoint-usb");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(default_calib_dir(), std::nullopt);
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
