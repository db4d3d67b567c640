/*
 * Tests how the factory calibration is fetched and cached. A usable serial number gives a cache
 * folder; load_or_read looks there first and otherwise reads the two known files from the scanner,
 * one pass each, through the extension unit. What was read successfully is stored, so a second
 * call needs no query. The fake counts queries and file closes, which shows both the use of the
 * cache and the clean-up after failures.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_camera.hpp"
#include "qv_scanner/revopoint_usb/factory.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

using testing::FakeCamera;
using testing::TempDir;
namespace fs = std::filesystem;

using testing::pl_bin;

std::unique_ptr<Capture> open_fake(FakeCamera& cam) {
  const auto d = testing::descriptors_with_unit(true);
  return std::move(*open_capture(cam.api(), "/dev/video0", std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size())));
}

TEST(RevopointFactory, CacheFolderNames) {
  const std::optional<fs::path> base = fs::path("/c");
  // The name becomes a folder, so letters, digits, - and _ are accepted up to 64 characters.
  // Separators and dots are refused because they could lead out of the base folder.
  EXPECT_EQ(cache_dir(std::string(64, 'a'), base), fs::path("/c/factory") / std::string(64, 'a'));
  EXPECT_EQ(cache_dir("A-b_9", base), fs::path("/c/factory/A-b_9"));
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("a:b"), std::string(".."),
                          std::string("a/b")}) {
    EXPECT_EQ(cache_dir(bad, base), std::nullopt) << bad;
  }
  EXPECT_EQ(cache_dir("abc", std::nullopt), std::nullopt);
}

TEST(RevopointFactory, ReadsTheScannerOnceThenTheCache) {
  TempDir tmp;
  FakeCamera cam;
  // An empty file counts as missing and the second pass goes on to Pl.bin.
  cam.files["/data/camparam/camparam.yaml"] = {};
  cam.files["/data/camparam/Pl.bin"] = pl_bin();
  auto cap = open_fake(cam);
  auto first = load_or_read(tmp.path, std::nullopt, *cap);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->source.kind, CalibrationSource::Kind::Factory);
  EXPECT_FLOAT_EQ(first->intrinsics.fx, 1100);
  EXPECT_EQ(cam.closes_of_files, 2);  // both passes closed their file
  EXPECT_TRUE(fs::exists(tmp.path / "Pl.bin"));
  EXPECT_FALSE(fs::exists(tmp.path / "camparam.yaml"));
  // No temporary file may remain after the result is stored, and the unusable camparam.yaml is not
  // cached either.
  EXPECT_FALSE(fs::exists(tmp.path / "Pl.tmp"));
  const int queries = cam.xu_queries;
  auto second = load_or_read(tmp.path, std::nullopt, *cap);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->source, (CalibrationSource{CalibrationSource::Kind::FactoryCached, tmp.path / "Pl.bin"}));
  EXPECT_EQ(cam.xu_queries, queries);  // the scanner is not read again
}

TEST(RevopointFactory, FailuresOfThePasses) {
  TempDir tmp;
  {
    FakeCamera cam;  // nothing on the scanner
    auto cap = open_fake(cam);
    auto r = load_or_read(tmp.path, std::nullopt, *cap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "/data/camparam/Pl.bin: empty or missing on the device");
  }
  {
    FakeCamera cam;
    cam.files["/data/camparam/Pl.bin"] = pl_bin();
    // One byte more than a chunk can hold. The forced length applies only where data exists, so
    // the pass for the missing camparam.yaml ends normally and the pass for Pl.bin fails.
    cam.chunk_length = 57;
    auto cap = open_fake(cam);
    auto r = load_or_read(tmp.path, std::nullopt, *cap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "factory file read: chunk of 57 bytes (at most 56)");
    EXPECT_EQ(cam.closes_of_files, 2);
  }
  {
    FakeCamera cam;
    // One byte over the limit of 65536, while the other file sits exactly on it. That one is read
    // in full but does not parse, so the error reported is the one from Pl.bin.
    cam.files["/data/camparam/Pl.bin"] = std::vector<uint8_t>(65'537, 1);
    cam.files["/data/camparam/camparam.yaml"] = std::vector<uint8_t>(65'536, 'x');  // accepted, does not parse
    auto cap = open_fake(cam);
    auto r = load_or_read(tmp.path, std::nullopt, *cap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "factory file read: more than 65536 bytes");
  }
  {
    FakeCamera cam;
    cam.get_cur_errno = EIO;
    cam.files["/data/camparam/Pl.bin"] = pl_bin();
    auto cap = open_fake(cam);
    EXPECT_FALSE(load_or_read(tmp.path, std::nullopt, *cap));
    EXPECT_EQ(cam.closes_of_files, 2);  // closed after a failed chunk request too
  }
  FakeCamera cam;
  auto cap = open_fake(cam);
  // The second argument is the reason why the extension unit cannot be used. It becomes part of
  // the error, and neither the scanner nor the cache folder is touched.
  auto r = load_or_read(tmp.path, std::string("no unit"), *cap);
  EXPECT_EQ(r.error().text, "no unit: the factory calibration is not read");
  EXPECT_EQ(cam.xu_queries, 0);
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST(RevopointFactory, BrokenCacheDecidesWithoutReadingTheScanner) {
  TempDir tmp;
  // The byte 0xff cannot occur in UTF-8. A damaged cache file is reported as an error although the
  // scanner holds a good Pl.bin.
  testing::write_file(tmp.path / "camparam.yaml", "width: 1\xff");
  FakeCamera cam;
  cam.files["/data/camparam/Pl.bin"] = pl_bin();
  auto cap = open_fake(cam);
  auto r = load_or_read(tmp.path, std::nullopt, *cap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "invalid-params");
  EXPECT_TRUE(r.error().text.ends_with("camparam.yaml is not UTF-8")) << r.error().text;
  EXPECT_EQ(cam.xu_queries, 0);
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
