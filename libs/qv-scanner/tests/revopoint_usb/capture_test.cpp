/*
 * Drives the V4L2 capture layer against an in-memory camera. A capture is opened, given a format
 * and started; its thread then moves samples from the mapped kernel buffers into a bounded ring,
 * and next takes them out with their size and timestamp. The tests cover how errno values become
 * error codes, which rate is chosen, what the ring drops, and how errors and a lost device reach
 * the caller of next. The fake's own counters show whether descriptors and mappings were released.
 */
#include <gtest/gtest.h>

#include "fake_camera.hpp"
#include "qv_scanner/revopoint_usb/capture.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

using namespace std::chrono_literals;
using testing::FakeCamera;

// ASSERT macros need a void function, so a failed open is recorded with EXPECT and returned as
// null. The capture keeps calling into cam, which therefore has to outlive it.
std::unique_ptr<Capture> open_checked(FakeCamera& cam) {
  const auto d = testing::descriptors_with_unit(true);
  auto c = open_capture(cam.api(), "/dev/video0", std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  EXPECT_TRUE(c);
  return c ? std::move(*c) : nullptr;
}

TEST(RevopointCapture, ErrnoMapping) {
  // The advice is a part the message must contain after the common prefix with the operation.
  struct Case {
    int err;
    const char* code;
    const char* advice;
  };
  for (const Case c : {Case{ENODEV, "device-lost", ""}, Case{ENXIO, "device-lost", ""}, Case{ENOENT, "device-lost", ""},
                       Case{EACCES, "camera-access-denied", "add the user to the video group"},
                       Case{EPERM, "camera-access-denied", "video group"},
                       Case{EBUSY, "device", "(another program is using the scanner)"}, Case{EIO, "device", ""}}) {
    const auto e = errno_error("open /dev/video0", c.err);
    EXPECT_EQ(e.code(), c.code) << c.err;
    EXPECT_TRUE(e.text.starts_with("open /dev/video0: ")) << e.text;
    EXPECT_NE(e.text.find(c.advice), std::string::npos) << e.text;
  }
  FakeCamera cam;
  cam.open_errno = ENOENT;
  auto gone = open_capture(cam.api(), "/dev/video0", {});
  ASSERT_FALSE(gone);
  // A node that is gone is marked transient, whereas one held by another program is not.
  EXPECT_TRUE(gone.error().transient);
  cam.open_errno = EBUSY;
  auto busy = open_capture(cam.api(), "/dev/video0", {});
  EXPECT_FALSE(busy.error().transient);
  EXPECT_EQ(busy.error().error.code(), "device");
}

TEST(RevopointCapture, FormatAndRateChoice) {
  FakeCamera cam;
  cam.types = {{kY16Fourcc, 800, 600, 1, 30}, {kY16Fourcc, 800, 600, 1, 60}, {kY16Fourcc, 800, 600, 1, 15},
               {0x56595559, 2400, 600, 1, 30}};
  auto c = open_checked(cam);
  // This size exists only under another pixel format, which yields a success without a value
  // instead of an error.
  auto none = c->set_format(2400, 600, kY16Fourcc);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(cam.set_den, 0u);  // the current type is left alone
  // With several rates for the size the highest is set first: 60 out of 30, 60 and 15. The sample
  // size is 800 * 600 * 2 = 960000 bytes.
  auto size = c->set_format(800, 600, kY16Fourcc);
  ASSERT_TRUE(size && *size);
  EXPECT_EQ(**size, 960'000u);
  EXPECT_EQ(cam.set_den, 60u);
  // The nearest offered rate is taken: 25 lies 5 from 30 and 10 from 15, and 16 goes to 15. Zero
  // is not treated as a rate to approach, or it would give 15.
  ASSERT_TRUE(c->set_fps(25));
  EXPECT_EQ(cam.set_den, 30u);
  ASSERT_TRUE(c->set_fps(0));
  EXPECT_EQ(cam.set_den, 30u);
  ASSERT_TRUE(c->set_fps(16));
  EXPECT_EQ(cam.set_den, 15u);
  // A camera announcing samples beyond the budget is refused.
  FakeCamera huge;
  huge.types = {{kY16Fourcc, 800, 600, 1, 30}};
  huge.sizeimage_extra = kSampleBudget;
  auto h = open_checked(huge);
  EXPECT_FALSE(h->set_format(800, 600, kY16Fourcc));
  FakeCamera early;
  auto e = open_checked(early);
  ASSERT_TRUE(e->set_fps(30));
  EXPECT_EQ(early.set_den, 0u);  // no format chosen yet
}

TEST(RevopointCapture, RingKeepsTheNewestAndReusesBuffers) {
  FrameRing ring;
  ring.set_capacity(2);
  // Five pushes into two places leave 4 and 5; the older ones are dropped to make room.
  for (uint64_t t = 1; t <= 5; ++t) {
    ASSERT_TRUE(ring.push_with(t, [&](std::vector<uint8_t>& b) -> ScanResult<void> {
      b.assign(3, static_cast<uint8_t>(t));
      return {};
    }));
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(ring.pop_into(out), 4u);
  EXPECT_EQ(out, std::vector<uint8_t>(3, 4));
  EXPECT_EQ(ring.pop_into(out), 5u);
  EXPECT_EQ(ring.pop_into(out), std::nullopt);
  EXPECT_LE(ring.spare(), 2u);
  // A failed fill must not leave a half-written entry behind.
  auto failed = ring.push_with(9, [](std::vector<uint8_t>&) -> ScanResult<void> {
    return std::unexpected(ScanError::of(ScanErrorKind::Device, "x"));
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(ring.size(), 0u);
}

TEST(RevopointCapture, StreamsThroughMappedBuffers) {
  FakeCamera cam;
  auto c = open_checked(cam);
  std::vector<uint8_t> buf;
  EXPECT_EQ(c->next(10ms, buf).error().text, "the video stream is not started");
  ASSERT_TRUE(c->set_format(800, 600, kY16Fourcc));
  // The argument is the ring's capacity, separate from the number of kernel buffers, each of which
  // is mapped once.
  ASSERT_TRUE(c->start(2));
  EXPECT_EQ(cam.maps, static_cast<int>(kKernelBuffers));
  auto quiet = c->next(100ms, buf);
  ASSERT_TRUE(quiet);
  // A timeout is a success without a sample, so callers can tell it from a fault.
  EXPECT_FALSE(*quiet);
  for (uint8_t i = 1; i <= 5; ++i) cam.push(std::vector<uint8_t>(960'000, i), 1000u * i);
  // Without this wait next could take one of the first samples before the later ones had pushed it
  // out.
  cam.drain();
  auto a = c->next(1s, buf);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->first, 960'000u);
  EXPECT_EQ((*a)->second, 4000u);  // capacity 2 keeps the fourth and the fifth
  EXPECT_EQ(buf[0], 4);
  auto b = c->next(1s, buf);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->second, 5000u);
  // A sample larger than the announced size is cut at the mapped buffer.
  cam.push(std::vector<uint8_t>(960'100, 7), 6000);
  auto big = c->next(1s, buf);
  ASSERT_TRUE(big && *big);
  EXPECT_EQ((*big)->first, 960'000u);
  c->stop();
  EXPECT_EQ(cam.maps, 0);
}

TEST(RevopointCapture, ReadingResumesAfterAnErrorWasTaken) {
  FakeCamera cam;
  // The fake raises this error while a sample is waiting and leaves that sample queued, so the
  // second call to next gets the very sample with timestamp 30.
  cam.dqbuf_errno_once = EIO;
  auto c = open_checked(cam);
  ASSERT_TRUE(c->set_format(800, 600, kY16Fourcc));
  ASSERT_TRUE(c->start(4));
  cam.push(std::vector<uint8_t>(960'000, 3), 30);
  std::vector<uint8_t> buf;
  auto failed = c->next(1s, buf);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "device");
  EXPECT_TRUE(failed.error().text.starts_with("VIDIOC_DQBUF: ")) << failed.error().text;
  auto after = c->next(1s, buf);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->second, 30u);
}

TEST(RevopointCapture, LostDeviceReachesNextAfterQueuedSamples) {
  FakeCamera cam;
  // The device is lost as soon as one sample was delivered, so the thread may hit ENODEV before
  // next is called. The sample already in the ring must still come out first.
  cam.lose_after = 1;
  auto c = open_checked(cam);
  ASSERT_TRUE(c->set_format(800, 600, kY16Fourcc));
  ASSERT_TRUE(c->start(4));
  cam.push(std::vector<uint8_t>(960'000, 1), 10);
  std::vector<uint8_t> buf;
  auto first = c->next(1s, buf);
  ASSERT_TRUE(first && *first);
  auto lost = c->next(1s, buf);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code(), "device-lost");
  // Destroying the capture without calling stop has to close the descriptor and remove the
  // mappings as well.
  c.reset();
  EXPECT_EQ(cam.open_fds, 0);
  EXPECT_EQ(cam.maps, 0);
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
