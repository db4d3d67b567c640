/*
 * Checks that the kept stops of a scan survive being written to a folder and read back, and that
 * damaged folders are refused with a message naming the cause. The folder holds an index,
 * stops.json, and one raw float depth file per stop. One test compares each field after a round
 * trip and pins parts of the index text; the other starts from a good folder and spoils either the
 * index or a depth file, putting the good index back before the depth files are tried.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "qv_scanner/reconstruct/folder.hpp"
#include "qv_scanner/rig/files.hpp"

namespace qv_scanner::reconstruct {
namespace {

namespace fs = std::filesystem;

// The process id and test name keep runs side by side apart. It has to be created inside a running
// test, because outside one current_test_info() is null.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qv-stops-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed run with the same id may have left. The folder itself is not created
    // here; the first write does that.
    fs::remove_all(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The frame is 40 x 30, so pixel indices run from 0 to 1199. Only rotations above 20 are flagged,
// which makes the first stop of kept() the unflagged one.
KeptStop stop(std::vector<StopSample> samples, float rotate) {
  KeptStop s;
  s.intrinsics = {40, 30, 50, 50, 19.5f, 14.5f};
  s.samples = std::make_shared<const std::vector<StopSample>>(std::move(samples));
  s.rotate_deg = rotate;
  s.tilt_deg = -12.5f;
  s.pose = rig::about({1, 2, 3}, {0, 0, 1}, rotate);
  s.flagged = rotate > 20;
  return s;
}

KeptStops kept() {
  KeptStops k;
  rig::RigCalibration c;
  c.axis_point = {1, 2, 180};
  c.axis_dir = {0, -1, 0};
  c.platter_up = {0, -1, 0};
  c.turntable_id = "sim";
  c.created = "2025-01-01T00:00:00Z";
  k.calibration = c;
  k.world_from_fusion = rig::about({0, 0, 0}, {1, 0, 0}, 30.0f);
  k.world_angles_deg = std::pair{10.0f, 0.0f};
  k.roi_mm = std::pair{45.0f, 60.0f};
  // Indices are row * 40 + column, so the first sample is row 5, column 7. The three stops cover a
  // small region, no samples at all, and the first and last pixel of the frame.
  k.stops.push_back(stop({{5 * 40 + 7, 150.5f}, {6 * 40 + 9, 151.0f}, {20 * 40 + 30, 149.25f}}, 0.0f));
  k.stops.push_back(stop({}, 30.0f));
  k.stops.push_back(stop({{0, 140.0f}, {1199, 141.0f}}, 60.0f));
  return k;
}

TEST(StopsFolder, WriteAndReadBack) {
  TempDir dir;
  const KeptStops k = kept();
  ASSERT_EQ(*write_stops(dir.path / "a", k), 3u);
  ASSERT_EQ(rig::files::write_all(dir.path / "a" / "notes.txt", "mine"), 0);
  // Writing again must replace the stops but leave files it does not own, such as notes.txt.
  ASSERT_EQ(*write_stops(dir.path / "a", k), 3u);  // into an existing folder
  EXPECT_TRUE(fs::exists(dir.path / "a" / "notes.txt"));
  EXPECT_EQ(fs::file_size(dir.path / "a" / "stop001.f32"), 0u);
  auto back = read_stops(dir.path / "a");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->calibration, k.calibration);
  EXPECT_EQ(back->world_from_fusion, k.world_from_fusion);
  EXPECT_EQ(back->world_angles_deg, k.world_angles_deg);
  EXPECT_EQ(back->roi_mm, k.roi_mm);
  ASSERT_EQ(back->stops.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto &a = k.stops[i], &b = back->stops[i];
    EXPECT_EQ(b.pose, a.pose);
    EXPECT_EQ(b.intrinsics, a.intrinsics);
    EXPECT_EQ(b.rotate_deg, a.rotate_deg);
    EXPECT_EQ(b.tilt_deg, a.tilt_deg);
    EXPECT_EQ(b.flagged, a.flagged);
    EXPECT_EQ(*b.samples, *a.samples);
  }
  const std::string index = *rig::files::read_all(dir.path / "a" / "stops.json");
  EXPECT_EQ(index.substr(0, 40), "{\n  \"format\": \"quorvex-scan-stops\",\n  \"v");
  // The stop without samples gets an all-zero crop to go with its file of zero bytes.
  EXPECT_NE(index.find("\"crop\": [\n        0,\n        0,\n        0,\n        0\n      ]"), std::string::npos);
  EXPECT_NE(index.find("\"tilt_deg\": -12.5"), std::string::npos);
  EXPECT_EQ(index.back(), '}');
  // Numbers are padded to three digits but not cut off, so stop 1000 gets a fourth.
  EXPECT_EQ(stop_file_name(0), "stop000.f32");
  EXPECT_EQ(stop_file_name(1000), "stop1000.f32");

  KeptStops bare = k;
  bare.calibration.reset();
  bare.world_angles_deg.reset();
  bare.roi_mm.reset();
  ASSERT_TRUE(write_stops(dir.path / "b", bare));
  const std::string b = *rig::files::read_all(dir.path / "b" / "stops.json");
  // Absent values are written as null rather than left out.
  EXPECT_NE(b.find("\"world_angles_deg\": null,\n  \"calibration\": null,\n  \"roi_mm\": null,"), std::string::npos);

  auto none = write_stops(dir.path / "c", KeptStops{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), "scan-no-stops");
  // The refusal comes before the folder is made, so nothing is left on disk.
  EXPECT_FALSE(fs::exists(dir.path / "c"));
}

TEST(StopsFolder, RefusedFolders) {
  TempDir dir;
  ASSERT_TRUE(write_stops(dir.path, kept()));
  const std::string good = *rig::files::read_all(dir.path / "stops.json");
  auto with_index = [&](const std::string& text) {
    EXPECT_EQ(rig::files::write_all(dir.path / "stops.json", text), 0);
    return read_stops(dir.path);
  };
  // Changes the first match only, which for fields repeated per stop is the first stop. The check
  // is an EXPECT because ASSERT cannot be used in a lambda that returns a value.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::string prefix = "invalid parameter: " + dir.path.string() + ": ";
  // 5000000 x 30 is 150,000,000 pixels, well over the budget of 16,777,216.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {replaced("\"version\": 1", "\"version\": 2"), prefix + "format quorvex-scan-stops version 2 not supported"},
      {replaced("quorvex-scan-stops", "other"), prefix + "format other version 1 not supported"},
      {replaced("\"valid_px\": 3", "\"valid\": 3"), prefix + "missing field `valid_px`"},
      {replaced("\"file\": \"stop000.f32\"", "\"file\": \"../stop000.f32\""),
       prefix + "../stop000.f32 is not a file name inside the folder"},
      {replaced("\"width\": 40", "\"width\": 5000000"), prefix + "stop000.f32: a frame of 5000000x30 pixels is beyond "
                                                                   "the budget of 16777216"},
  };
  for (const auto& c : cases) {
    auto r = with_index(c.text);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code(), "invalid-params");
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Unknown keys are skipped; an empty stop list reads back.
  EXPECT_TRUE(with_index(replaced("\"flagged\": false", "\"flagged\": false, \"extra\": {\"x\": 1}")));
  // Keys for the optional parts may be missing altogether and then read as absent, just like null.
  auto empty = with_index(R"({"format": "quorvex-scan-stops", "version": 1, "world_from_fusion": [1,0,0,0,1,0,0,0,1,0,0,0], "stops": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->stops.empty());
  EXPECT_FALSE(empty->calibration || empty->world_angles_deg || empty->roi_mm);

  // Depth files that do not fit their crop, and one of holes only.
  ASSERT_EQ(rig::files::write_all(dir.path / "stops.json", good), 0);
  const std::string depth0 = *rig::files::read_all(dir.path / "stop000.f32");
  // One byte too few and one too many: the size must match exactly.
  for (const std::string& bad : {depth0.substr(1), depth0 + "x"}) {
    ASSERT_EQ(rig::files::write_all(dir.path / "stop000.f32", bad), 0);
    auto r = read_stops(dir.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), prefix + "stop000.f32 does not match its crop");
  }
  std::string holes;
  // Same size as before, but filled in turn with 0, NaN and -3. None of these counts as a depth,
  // so the stop reads back with no samples.
  for (size_t i = 0; i < depth0.size() / 4; ++i) {
    const float v[] = {0.0f, NAN, -3.0f};
    holes.append(reinterpret_cast<const char*>(&v[i % 3]), 4);
  }
  ASSERT_EQ(rig::files::write_all(dir.path / "stop000.f32", holes), 0);
  auto r = read_stops(dir.path);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stops[0].samples->empty());
  // The first stop has a sample in row 20, while a frame of height 20 ends at row 19.
  auto beyond = with_index(replaced("\"height\": 30", "\"height\": 20"));
  ASSERT_FALSE(beyond);
  fs::remove(dir.path / "stop002.f32");
  // The good index is back and the holes-only file was accepted above, so the missing stop002.f32
  // is what makes the read fail.
  ASSERT_EQ(rig::files::write_all(dir.path / "stops.json", good), 0);
  EXPECT_FALSE(read_stops(dir.path));
}

}  // namespace
}  // namespace qv_scanner::reconstruct
