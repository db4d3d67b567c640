/*
 * Runs the whole USB device, from discovery to depth frames, on a fake camera, a fake sysfs tree
 * and a clock that the test moves. The backend lists and opens scanners; opening fetches the
 * calibration and sends the light command, and start and next_frame then deliver frames. After a
 * stop the device waits for the scanner to appear on USB again, so start merely arms a deadline
 * and next_frame does the reopening. Waiting sleeps on the injected clock, which lets the 8 s
 * deadline pass without real delay. Results are read from vendor_status, debug and the shell lines
 * recorded by the camera.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "env_guard.hpp"
#include "fake_camera.hpp"
#include "qv_scanner/revopoint_usb/device.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeCamera;
using testing::FakeUsbDevice;

const std::string kOff = "echo s 0xb03 0 >/dev/rk_preisp";
const std::string kOn0 = "echo s 0xb03 1 >/dev/rk_preisp";

// Builds a raw sample with the up vector as three floats at byte 52. Depth starts at pixel 800,
// the second row, because the first row carries the header. Raw values are stored low byte first.
// The size / 2 bound keeps the loop inside samples that are cut short.
std::vector<uint8_t> sample(size_t size, uint16_t raw, std::array<float, 3> up = {0, 0, -1}) {
  std::vector<uint8_t> s(size, 0);
  s[7] = 0x01;
  std::memcpy(s.data() + 52, up.data(), 12);
  for (size_t i = 800; i < std::min<size_t>(480'000, size / 2); ++i) {
    s[2 * i] = raw & 0xFF;
    s[2 * i + 1] = raw >> 8;
  }
  return s;
}

using testing::pl_bin;

// Everything one test needs. The member order matters: roots is built from tmp.path, so tmp has to
// come first. Backends and devices call into cam, so tests declare them after the rig and they are
// destroyed before it.
struct Rig {
  testing::TempDir tmp;
  testing::EnvGuard env;
  FakeCamera cam;
  // Shared with the platform functions, so the test and the device see the same time.
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point{} + 100h);
  UsbRoots roots{tmp.path / "sys", "/dev"};
  FakeUsbDevice usb;

  Rig() {
    // Keeps a calibration on the host out of the test and places the user file and the factory
    // cache inside the temporary folder.
    env.set("QV_REVOPOINT_CALIB", std::nullopt);
    env.set("APPDATA", std::nullopt);
    env.set("XDG_DATA_HOME", (tmp.path / "data").string());
    // Its fx of 1100 differs from the estimate's 1190, which shows where a calibration came from.
    cam.files["/data/camparam/Pl.bin"] = pl_bin();
  }
  // Writes the tree from the current fields of usb; changing a field has no effect until the next
  // plug.
  void plug() { testing::add_device(roots.sysfs, usb); }
  void unplug() { std::filesystem::remove_all(roots.sysfs / usb.name); }
  RevopointUsbBackend backend(UsbOptions o = {}) {
    UsbPlatform p;
    p.v4l2 = cam.api();
    p.roots = roots;
    p.now = [n = now] { return *n; };
    // Sleeping advances the clock at once instead of blocking.
    p.sleep = [n = now](std::chrono::nanoseconds d) { *n += d; };
    return RevopointUsbBackend(o, p);
  }
  // Uses the same identifier as discovery: the serial number, or usb- and the port name without
  // one. The downcast gives access to latency, debug and vendor_status, and ownership passes to
  // the new pointer.
  std::unique_ptr<RevopointUsbDevice> open(RevopointUsbBackend& b) {
    auto d = b.open(usb.serial.empty() ? "usb-" + usb.name : usb.serial);
    EXPECT_TRUE(d) << (d ? "" : d.error().message());
    return std::unique_ptr<RevopointUsbDevice>(static_cast<RevopointUsbDevice*>(d->release()));
  }
};

TEST(RevopointUsbDevice, OpenReadsFactoryCalibrationAndSwitchesTheLightOff) {
  Rig rig;
  rig.plug();
  auto b = rig.backend();
  ASSERT_TRUE(b.availability());
  auto listed = b.list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  auto d = rig.open(b);
  auto s = d->vendor_status();
  EXPECT_EQ(s->calibration, "factory");
  EXPECT_EQ(s->calibration_note, std::nullopt);
  EXPECT_FLOAT_EQ(s->fx, 1100);
  EXPECT_EQ(s->fill_light, "off");
  EXPECT_EQ(s->fast_exposure, "off");
  EXPECT_EQ(rig.cam.shell, std::vector<std::string>{kOff});
  EXPECT_EQ(rig.cam.open_fds, 0);  // the opening's capture is closed again
  // The first opening stored the factory file under the serial number, so the second finds it in
  // the cache.
  EXPECT_EQ(rig.open(b)->vendor_status()->calibration, "factory-cached");
  EXPECT_EQ(b.open("nope").error().code(), "device-not-found");
}

TEST(RevopointUsbDevice, OpenWithoutSerialUnitOrValidUserFile) {
  Rig rig;
  rig.usb.serial = "";
  // The descriptors then carry a different unit number, so no shell command may be sent at all.
  rig.usb.unit = false;
  rig.plug();
  auto b = rig.backend();
  auto d = rig.open(b);
  auto s = d->vendor_status();
  EXPECT_EQ(s->calibration, "estimate");
  // The camera does hold a factory file, but without a serial number there is no cache folder for
  // it and the estimate is used.
  EXPECT_EQ(s->calibration_note, "no serial number or data directory to cache the factory file");
  EXPECT_EQ(s->fill_light, "unsupported");
  EXPECT_TRUE(s->fill_light_note->starts_with("no extension unit 4 with GUID")) << *s->fill_light_note;
  EXPECT_TRUE(rig.cam.shell.empty());

  // An invalid user file has to fail the opening before the camera is touched.
  testing::write_file(rig.tmp.path / "data" / "quorvex" / "revopoint-usb" / "calib.yaml", "fx: x\n");
  const size_t opens = rig.cam.opened.size();
  auto broken = b.open("usb-1-3.2");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "invalid-params");
  EXPECT_EQ(rig.cam.opened.size(), opens);  // no capture was opened
  rig.usb.with_node = false;
  // Plugging only adds files, so the old tree must go first or its video node would still be
  // found.
  rig.unplug();
  rig.plug();
  EXPECT_EQ(b.open("usb-1-3.2").error().code(), "device");
  EXPECT_TRUE(b.list()->empty());
}

TEST(RevopointUsbDevice, DeliversTheNewestCompleteFrame) {
  Rig rig;
  rig.plug();
  auto b = rig.backend();
  auto d = rig.open(b);
  EXPECT_EQ(d->next_frame(10ms).error().text, "the depth stream is not started");
  ASSERT_TRUE(d->start());
  EXPECT_EQ(rig.cam.set_den, 15u);  // the default rate
  EXPECT_EQ(d->latency(), 800ms);
  rig.cam.push(sample(960'000, 100), 1'000'000);
  // Three complete samples are waiting, and one call returns the last of them: 300 * 0.005 = 1.5.
  // Pixel 0 lies in the header row and reads as zero.
  rig.cam.push(sample(960'000, 200), 1'066'667);
  rig.cam.push(sample(960'000, 300, {0, 0, -0.95f}), 1'133'334);
  rig.cam.drain();
  auto f = d->next_frame(1s);
  ASSERT_TRUE(f && *f) << (f ? "" : f.error().message());
  EXPECT_EQ((*f)->depth.size(), 480'000u);
  EXPECT_EQ((*f)->depth[0], 0.0f);
  EXPECT_FLOAT_EQ((*f)->depth[800], 300 * 0.005f);
  ASSERT_TRUE((*f)->imu_up);
  EXPECT_FLOAT_EQ((*(*f)->imu_up)[2], -1.0f);  // normalised
  EXPECT_EQ((*f)->intrinsics.fx, 1100.0f);
  // A frame one byte short is dropped; an up vector of length 1.15 is refused.
  rig.cam.push(sample(959'999, 400), 1'200'001);
  auto none = d->next_frame(1s);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  rig.cam.push(sample(960'000, 500, {0, 0, 1.15f}), 1'266'668);
  auto g = d->next_frame(1s);
  ASSERT_TRUE(g && *g);
  EXPECT_FALSE((*g)->imu_up);
  // Thirty samples 66.667 ms apart let the measured period replace the starting value of 800 ms:
  // 1.9 * 0.066667 + 0.2 is about 0.327 s.
  for (uint64_t t = 1'333'335; t < 1'333'335 + 30 * 66'667; t += 66'667) {
    rig.cam.push(sample(960'000, 1), t);
    ASSERT_TRUE(d->next_frame(1s));
  }
  EXPECT_NEAR(std::chrono::duration<double>(d->latency()).count(), 1.9 * 0.066667 + 0.2, 0.002);
}

TEST(RevopointUsbDevice, ReopensAfterTheScannerReturnsOnUsb) {
  Rig rig;
  rig.plug();
  auto b = rig.backend();
  auto d = rig.open(b);
  auto first = d->start();
  ASSERT_TRUE(first);
  d->stop();
  EXPECT_EQ(rig.cam.shell.back(), kOff);
  ASSERT_TRUE(d->start());  // only arms the deadline
  // The old enumeration (same bus and address) is not taken within 3.5 s.
  auto gap = d->next_frame(50ms);
  ASSERT_TRUE(gap);
  EXPECT_FALSE(*gap);
  EXPECT_FALSE(d->debug().find("streaming: true") != std::string::npos);
  *rig.now += 3500ms;
  auto back = d->next_frame(50ms);
  ASSERT_TRUE(back);
  EXPECT_NE(d->debug().find("streaming: true"), std::string::npos) << d->debug();
  EXPECT_EQ(rig.cam.shell.back(), "echo s 0xb02 1 >/dev/rk_preisp");  // fill light on by default

  // Gone for good: no frame until 8 s, then the deadline error.
  d->stop();
  rig.unplug();
  ASSERT_TRUE(d->start());
  int polls = 0;
  ScanResult<std::optional<DepthFrame>> r;
  // Only successful calls are counted, so the call that meets the deadline is not among the 80.
  // The limit of 200 ends the loop if the error does not come.
  while ((r = d->next_frame(1s)) && ++polls < 200) {
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(polls, 80);  // 100 ms each on the injected clock
  EXPECT_EQ(r.error().code(), "device-not-found");
  EXPECT_EQ(r.error().text, "RVP1234 did not come back on USB within 8 s after the stream stopped");
  EXPECT_FALSE(d->next_frame(10ms));  // idle again

  // A new address is taken at once.
  rig.usb.devnum = 9;
  rig.plug();
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(d->next_frame(10ms));
  EXPECT_NE(d->debug().find("streaming: true"), std::string::npos);
}

TEST(RevopointUsbDevice, FirstStartNeedsTheScanner) {
  Rig rig;
  rig.plug();
  auto b = rig.backend();
  auto d = rig.open(b);
  rig.unplug();
  // The very first start has no earlier stream to wait for, so a missing scanner is an immediate
  // error and no deadline is armed.
  auto r = d->start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "RVP1234: the scanner or its depth node is not ready");
}

TEST(RevopointUsbDevice, LossAndVendorSettings) {
  Rig rig;
  rig.plug();
  auto b = rig.backend();
  auto d = rig.open(b);
  // Set before the stream runs, the wish is kept as pending and sent by start, after the light
  // commands.
  ASSERT_TRUE(d->set_fast_exposure(true));
  EXPECT_EQ(d->vendor_status()->fast_exposure, "pending");
  ASSERT_TRUE(d->start());
  EXPECT_EQ(d->vendor_status()->fast_exposure, "applied");
  EXPECT_EQ(rig.cam.shell.back(), "echo s 0x910 8000 >/dev/rk_preisp");
  ASSERT_TRUE(d->set_fast_exposure(false));
  EXPECT_EQ(d->vendor_status()->fast_exposure, "applied");
  // Off while off sends nothing; a failed light shows its code and is resent on request.
  ASSERT_TRUE(d->set_fill_light(false));
  const size_t sent = rig.cam.shell.size();
  ASSERT_TRUE(d->set_fill_light(false));
  EXPECT_EQ(rig.cam.shell.size(), sent);
  rig.cam.set_cur_errno = EIO;
  // The call succeeds although the command fails; the failure shows in the status alone.
  ASSERT_TRUE(d->set_fill_light(true));
  EXPECT_EQ(d->vendor_status()->fill_light, "error:device");
  rig.cam.set_cur_errno = 0;
  ASSERT_TRUE(d->set_fill_light(true));
  EXPECT_EQ(d->vendor_status()->fill_light, "on");
  // Switching the light on sends two lines, of which this is the first.
  EXPECT_EQ(rig.cam.shell[rig.cam.shell.size() - 2], kOn0);

  // The wish has to be on when the device is lost, so that the status can fall back to pending for
  // the next stream.
  ASSERT_TRUE(d->set_fast_exposure(true));
  {
    std::lock_guard lock(rig.cam.mutex);  // the capture thread reads it
    // Makes the camera count as lost right now, whatever number of samples it has delivered so
    // far.
    rig.cam.lose_after = rig.cam.delivered;
  }
  rig.cam.cv.notify_all();
  auto lost = d->next_frame(1s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code(), "device-lost");
  EXPECT_EQ(d->vendor_status()->fast_exposure, "pending");
  // The loss is reported once and leaves the device idle.
  EXPECT_EQ(d->next_frame(10ms).error().text, "the depth stream is not started");
}

TEST(RevopointUsbDevice, KeepsInfraredInFullMode) {
  Rig rig;
  rig.cam.types = {{kY16Fourcc, 2400, 600, 1, 15}, {kY16Fourcc, 800, 600, 1, 15}};
  rig.plug();
  UsbOptions o;
  o.keep_ir = true;
  auto b = rig.backend(o);
  auto d = rig.open(b);
  ASSERT_TRUE(d->start());
  // A sample holds 2400 * 600 * 2 = 2880000 bytes. Depth takes the first 960000; the two infrared
  // images start at 1920000 and 2400000 with one byte per pixel, 480000 bytes each.
  auto s = sample(2'880'000, 10);
  s[1'920'000] = 7;
  s[2'400'000] = 9;
  rig.cam.push(s, 5);
  auto f = d->next_frame(1s);
  ASSERT_TRUE(f && *f);
  auto ir = d->latest_ir();
  ASSERT_TRUE(ir);
  EXPECT_EQ(ir->first.size(), 480'000u);
  EXPECT_EQ(ir->first[0], 7);
  EXPECT_EQ(ir->second[0], 9);
  // A camera without the 2400x600 type falls back to depth only.
  Rig plain;
  plain.plug();
  auto b2 = plain.backend(o);
  auto d2 = plain.open(b2);
  ASSERT_TRUE(d2->start());
  EXPECT_NE(d2->debug().find("mode: Depth"), std::string::npos);
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
