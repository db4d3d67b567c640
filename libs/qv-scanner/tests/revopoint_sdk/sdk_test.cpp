/*
 * Exercises the camera backend against a fake vendor library, from finding and loading the library
 * to listing cameras, streaming and failing. Each test that needs the library copies it to a new
 * path, lets a backend load it, and then reaches into the loaded copy through control() to set
 * results and read call counters. That order matters, because the control block can be looked up
 * only once the copy is loaded. The counters show whether lists, streams, connections and frames
 * are given back on both good and bad paths.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "../revopoint_usb/env_guard.hpp"
#include "../revopoint_usb/fake_camera.hpp"
#include "fake_sdk.hpp"
#include "qv_scanner/revopoint_sdk/sdk.hpp"

namespace qv_scanner::revopoint_sdk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using revopoint_usb::testing::EnvGuard;
using revopoint_usb::testing::TempDir;

// A private copy of the fake library, so each test loads it fresh.
struct FakeLib {
  TempDir tmp;
  fs::path path;
  FakeSdkControl* c = nullptr;
  // The loader tells libraries apart by file, so a copy at a new path gets its own zeroed control
  // block instead of sharing one with another test.
  explicit FakeLib(const char* built = QV_FAKE_SDK, const char* name = kLibraryFile) {
    path = tmp.path / name;
    fs::copy_file(built, path);
  }
  // Valid after the backend loaded the copy.
  FakeSdkControl& control() {
    if (!c) {
      // RTLD_NOLOAD gives a handle only if the library is already loaded; it never loads it. The
      // lookup therefore reaches the instance the backend uses.
      void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
      EXPECT_NE(h, nullptr);
      c = reinterpret_cast<FakeSdkControl* (*)()>(dlsym(h, "fakeSdkControl"))();
      // Drops just the reference taken here. The cached pointer stays usable for as long as the
      // backend keeps the library loaded.
      dlclose(h);
    }
    return *c;
  }
};

// Fills one 160-byte record: model at byte 0, serial at 32 and a further identifier at 64.
// Clearing the record first ends each string with a NUL, provided it is shorter than its field.
// camera_count grows to cover the slot and never shrinks.
void camera(FakeSdkControl& c, int i, const char* model, const char* serial, const char* other = "") {
  std::memset(c.cameras[i], 0, 160);
  std::memcpy(c.cameras[i], model, std::strlen(model));
  std::memcpy(c.cameras[i] + 32, serial, std::strlen(serial));
  std::memcpy(c.cameras[i] + 64, other, std::strlen(other));
  c.camera_count = std::max(c.camera_count, i + 1);
}

// A camera "MINI" with serial "S1", one 640x400 profile and sane intrinsics.
void standard(FakeSdkControl& c) {
  camera(c, 0, "MINI", "S1");
  c.profile_count = 1;
  c.profiles[0] = {2, 640, 400, 10.0f};
  // The intrinsics describe an image of 1280 x 800, twice the profile's 640 x 400, so the backend
  // has to scale them before use.
  c.intr_w = 1280;
  c.intr_h = 800;
  // A row-major 3 x 3 matrix: fx and cx in the first row, fy and cy in the second.
  const float k[9] = {1000, 0, 640, 0, 1002, 400, 0, 0, 1};
  std::memcpy(c.intr, k, sizeof k);
  c.depth_scale = 0.1f;
}

TEST(RevopointSdk, LibrarySearch) {
  TempDir tmp;
  EnvGuard env;
  // Clears each variable the search reads, so that settings on the host cannot change the result.
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set(kLibraryVariable, std::nullopt);
  const std::string no_dir = "no data directory to search for lib3DCamera.so; set QV_REVOPOINT_SDK";
  EXPECT_EQ(resolve_library({}).error().text, no_dir);
  // An empty path counts as no directory at all, and so does an empty variable below.
  EXPECT_EQ(resolve_library({fs::path()}).error().text, no_dir);
  env.set(kLibraryVariable, "");
  EXPECT_EQ(resolve_library({}).error().text, no_dir);
  revopoint_usb::testing::write_file(tmp.path / "sdk" / kLibraryFile, "x");
  revopoint_usb::testing::write_file(tmp.path / "other.so", "x");
  env.set(kLibraryVariable, (tmp.path / "sdk").string());
  // The variable may name a directory, in which case the library's file name is appended, or the
  // library file itself.
  EXPECT_EQ(*resolve_library({}), tmp.path / "sdk" / kLibraryFile);
  env.set(kLibraryVariable, (tmp.path / "other.so").string());
  EXPECT_EQ(*resolve_library({}), tmp.path / "other.so");
  env.set(kLibraryVariable, (tmp.path / "gone").string());
  auto gone = resolve_library({});
  EXPECT_EQ(gone.error().code(), "sdk-missing");
  EXPECT_EQ(gone.error().text, (tmp.path / "gone").string() +
                                   " not found (install the Revopoint 3DCamera SDK there or set QV_REVOPOINT_SDK)");
  env.set(kLibraryVariable, std::nullopt);
  env.set("XDG_DATA_HOME", (tmp.path / "xdg").string());
  EXPECT_EQ(resolve_library({}).error().text, (tmp.path / "xdg" / "quorvex" / "revopoint-sdk" / kLibraryFile).string() +
                                                  " not found (install the Revopoint 3DCamera SDK there or set QV_REVOPOINT_SDK)");
  env.set("APPDATA", (tmp.path / "app").string());
  // XDG_DATA_HOME is still set at this point, so APPDATA takes precedence over it.
  EXPECT_EQ(default_sdk_dir(), tmp.path / "app" / "quorvex" / "revopoint-sdk");

  // Without a library the backend is unavailable and lists nothing.
  env.set(kLibraryVariable, (tmp.path / "gone").string());
  RevopointSdkBackend b;
  EXPECT_EQ(b.availability().error().code(), "sdk-missing");
  EXPECT_EQ(b.availability().error().message(), "scanner SDK missing: " + gone.error().text);
  // Listing succeeds with no devices when the library is missing; availability() and open() are
  // what report the reason.
  auto listed = b.list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(b.open("S1").error().code(), "sdk-missing");
  // A file that is not a library fails to load with the loader's text.
  auto junk = RevopointSdkBackend({tmp.path / "other.so"}).availability();
  ASSERT_FALSE(junk);
  // Compares the start only, since the rest is the system loader's own wording.
  EXPECT_TRUE(junk.error().text.starts_with("cannot load " + (tmp.path / "other.so").string() + ": ")) << junk.error().text;
}

TEST(RevopointSdk, LoadsOnceAndNeedsEveryEntryPoint) {
  FakeLib lib;
  RevopointSdkBackend a({lib.path});
  ASSERT_TRUE(a.availability());
  ASSERT_TRUE(RevopointSdkBackend({lib.path}).availability());
  // The second backend uses the same path while the first is alive and must share its loaded
  // library and system, so createSystem ran once.
  EXPECT_EQ(lib.control().create_system_calls, 1);
  FakeLib nofmt(QV_FAKE_SDK_NOFMT, "vendor.so");
  auto r = RevopointSdkBackend({nofmt.path}).availability();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("cannot load " + nofmt.path.string() + ": symbol `frameGetFormat`: "))
      << r.error().text;
  EXPECT_EQ(dlopen(nofmt.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // unloaded again
}

TEST(RevopointSdk, CameraRecordsAndChoices) {
  std::array<uint8_t, 160> rec{};
  std::memcpy(rec.data(), "  POP3 ", 7);
  std::memcpy(rec.data() + 64, "usb:7", 5);
  auto d = device_info(rec);
  // The name is trimmed and given its prefix. With no serial in the record, the identifier at byte
  // 64 becomes the id and serial stays empty.
  EXPECT_EQ(d, (DeviceInfo{"revopoint-sdk", "usb:7", "Revopoint POP3", std::nullopt}));
  rec = {};
  std::memset(rec.data() + 32, 'A', 32);  // fills its field: no NUL
  rec[33] = 0xFF;
  d = device_info(rec);
  EXPECT_EQ(d.name, "Revopoint");
  // Reading stops at the end of the 32-byte field even without a NUL. The byte 0xFF is not valid
  // UTF-8 and becomes the three-byte replacement character, leaving one A before it and 30 after.
  EXPECT_EQ(d.id, "A\xEF\xBF\xBD" + std::string(30, 'A'));
  EXPECT_EQ(d.serial, d.id);

  const StreamInfo mixed[] = {{3, 640, 400, 60}, {2, 320, 200, 30}, {7, 9999, 9999, 99}, {2, 0, 10, 99}};
  // Format 2 is preferred to format 3 despite fewer pixels and a lower rate, and the much larger
  // format 7 is not considered.
  EXPECT_EQ(choose_profile(mixed)->format, 2);
  const StreamInfo same[] = {{3, 640, 400, 30}, {3, 1280, 800, 30}, {3, 1280, 800, 30}, {3, 320, 200, 30}};
  // Within one format the larger image wins, wherever it stands in the list.
  EXPECT_EQ(choose_profile(same)->width, 1280);
  EXPECT_FALSE(choose_profile({}));

  // A range with negative limits is taken as log2 of seconds: 10000 us is 0.01 s, log2 is about
  // -6.64, and this rounds to -7. A positive range takes microseconds directly, clamped to its
  // limits.
  EXPECT_EQ(exposure_value(10000, std::pair{-13.0f, -1.0f}), -7.0f);
  EXPECT_EQ(exposure_value(30000, std::pair{50.0f, 20000.0f}), 20000.0f);
  EXPECT_EQ(exposure_value(30000, std::pair{50.0f, 20.0f}), 30000.0f);  // inverted range: unclamped
  EXPECT_EQ(exposure_value(123, std::nullopt), 123.0f);
  EXPECT_EQ(timeout_ms(5s), 5000);
  // 30 days are 2592000000 ms, more than a 32-bit signed integer holds, so the value stops at the
  // maximum instead of turning negative.
  EXPECT_EQ(timeout_ms(std::chrono::hours(24 * 30)), 2147483647);
  // Fractions of a millisecond are cut off, not rounded.
  EXPECT_EQ(timeout_ms(1999999ns), 1);
}

TEST(RevopointSdk, DeviceStreamsAndReleasesEveryFrame) {
  FakeLib lib;
  RevopointSdkBackend b({lib.path});
  // Loads the library, which control() on the next line depends on.
  ASSERT_TRUE(b.availability());
  auto& c = lib.control();
  standard(c);
  camera(c, 1, "", "", "usb:2");
  auto listed = b.list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1], (DeviceInfo{"revopoint-sdk", "usb:2", "Revopoint", std::nullopt}));
  // Listing must free each list the vendor library allocated.
  EXPECT_EQ(c.lists_created, c.lists_deleted);
  EXPECT_EQ(b.open("S9").error().code(), "device-not-found");
  c.connect_fails = 1;
  EXPECT_EQ(b.open("S1").error().text,
            "systemConnectCamera failed for Revopoint MINI (S1): the device may be in use by another program (e.g. Revo Scan)");
  c.connect_fails = 0;
  {
    // The device lives in this inner scope so that its destructor has stopped the stream and
    // disconnected before the counters are compared.
    auto opened = b.open("S1");
    ASSERT_TRUE(opened);
    auto& dev = **opened;
    EXPECT_EQ(dev.next_frame(1ms).error().text, "the depth stream is not started");
    ASSERT_TRUE(dev.set_exposure_us(10000));  // kept for the start
    // Before the start the exposure is merely remembered. start() then applies it, converted with
    // the range set below.
    EXPECT_EQ(c.set_calls, 0);
    c.range_min = -13, c.range_max = -1;
    ASSERT_TRUE(dev.start());
    EXPECT_EQ(c.last_set, -7.0f);
    EXPECT_EQ(c.started_width, 640);

    c.frame_w = 640, c.frame_h = 400, c.frame_format = 2, c.frame_size = 640 * 400 * 2, c.fill = 50;
    auto f = dev.next_frame(5s);
    ASSERT_TRUE(f && *f) << (f ? "" : f.error().text);
    EXPECT_EQ(c.last_timeout, 5000);
    EXPECT_EQ((*f)->depth.size(), 640u * 400u);
    // Raw value 50 times the depth scale 0.1.
    EXPECT_FLOAT_EQ((*f)->depth[7], 5.0f);
    // The focal lengths and principal point are halved, as the stream is half the width and height
    // of the calibrated image.
    EXPECT_FLOAT_EQ((*f)->intrinsics.fx, 500);
    EXPECT_FLOAT_EQ((*f)->intrinsics.fy, 501);
    EXPECT_FLOAT_EQ((*f)->intrinsics.cx, 320);
    EXPECT_FLOAT_EQ((*f)->intrinsics.cy, 200);
    EXPECT_FALSE((*f)->imu_up);

    struct Bad {
      int32_t w, h, format, size;
      int data_null;
      std::string text;
    };
    // Each row fails a different check. For the 65536 row the byte count is 2^33, whose low 32
    // bits are zero, so a wrapped size would seem to fit into 16 bytes.
    const Bad bad[] = {
        {-1, 400, 2, 100, 0, "frame of -1x400 pixels"},
        {640, 400, 0x10, 640 * 400 * 2, 0, "frame format 0x10 has no depth"},
        {640, 400, 2, 640 * 400 * 2 - 1, 0, "depth frame 640x400 with 511999 bytes"},
        // 65536 x 65536 x 2 overflows 32 bits; the size check must not wrap.
        {65536, 65536, 3, 16, 0, "depth frame 65536x65536 is larger than 67108864 bytes"},
        {640, 400, 265, 640 * 400 * 2, 1, "frame without depth data"},
    };
    for (const auto& k : bad) {
      c.frame_w = k.w, c.frame_h = k.h, c.frame_format = k.format, c.frame_size = k.size, c.data_null = k.data_null;
      auto r = dev.next_frame(10ms);
      ASSERT_FALSE(r) << k.text;
      EXPECT_EQ(r.error().text, k.text);
    }
    c.data_null = 0;
    c.frame_result = 7;
    auto none = dev.next_frame(10ms);
    ASSERT_TRUE(none);
    // Result 7 means no frame arrived in time: the call succeeds with an empty value, whereas
    // other nonzero results are errors.
    EXPECT_FALSE(*none);
    c.frame_result = 4;
    EXPECT_EQ(dev.next_frame(10ms).error().text, "cameraGetFrame failed: vendor error 4 (ERROR_DEVICE_BUSY)");
    c.frame_result = 0;
    c.set_result = 99;
    // While streaming, the exposure goes straight to the camera, so a vendor failure comes back
    // from this call.
    EXPECT_EQ(dev.set_exposure_us(100).error().text, "cameraSetProperty(EXPOSURE) failed: vendor error 99 (unknown)");
  }
  EXPECT_EQ(c.frames_obtained, 6);  // one good, five malformed
  // Malformed frames have to be released as well, although the caller only ever sees an error for
  // them.
  EXPECT_EQ(c.frames_released, c.frames_obtained);
  EXPECT_EQ(c.streams_started, c.streams_stopped);
  // The refused connection is in neither count, because the fake returns before counting it.
  EXPECT_EQ(c.connects, c.disconnects);
}

TEST(RevopointSdk, StartFailuresStopTheStream) {
  FakeLib lib;
  RevopointSdkBackend b({lib.path});
  ASSERT_TRUE(b.availability());
  auto& c = lib.control();
  standard(c);
  auto opened = b.open("S1");
  ASSERT_TRUE(opened);
  auto& dev = **opened;
  c.intr[0] = 0;
  EXPECT_EQ(dev.start().error().text, "the SDK reports invalid depth intrinsics fx 0 fy 1002");
  c.intr[0] = 1000;
  c.depth_scale = std::numeric_limits<float>::infinity();
  EXPECT_EQ(dev.start().error().text, "the SDK reports depth scale inf");
  c.depth_scale = 0.1f;
  c.intr_result = 2;
  EXPECT_EQ(dev.start().error().text, "cameraGetStreamIntrinsics(DEPTH) failed: vendor error 2 (ERROR_DEVICE_NOT_FOUND)");
  c.intr_result = 0;
  EXPECT_EQ(c.streams_started, 3);
  // Each of the three starts opened a stream before finding the bad value, and each had to stop it
  // again.
  EXPECT_EQ(c.streams_stopped, 3);
  // A failed start leaves the device in the stopped state, not half started.
  EXPECT_EQ(dev.next_frame(1ms).error().text, "the depth stream is not started");
  c.profile_count = 1;
  // The one profile on offer has a format the backend does not accept as depth, so there is
  // nothing to start.
  c.profiles[0] = {9, 640, 400, 10};
  EXPECT_EQ(dev.start().error().text, "the camera offers no Z16 depth profile (1 profiles)");
}

}  // namespace
}  // namespace qv_scanner::revopoint_sdk
