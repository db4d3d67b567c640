/*
 * Checks how a raw USB sample becomes depth and infrared planes, a parsed header and millimetres,
 * without a device. Synthetic samples go through split_planes, which cuts them by stream mode and
 * attaches a header if the signature matches, while parse_header is also tried alone. The plane
 * that comes out is what depth_to_mm scales. The last test joins these steps by encoding simulated
 * depth as raw units and reading it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qv_scanner/revopoint_usb/frame.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

// Builds a zeroed sample that carries the signature and an up vector. The size must be at least
// 64, because the vector fills bytes 52 to 63. Words are little-endian, so setting byte 7 sets the
// high byte of word 3.
std::vector<uint8_t> header_sample(size_t size) {
  std::vector<uint8_t> s(size, 0);
  s[7] = 0x01;  // word 3 = 0x0100
  s[8] = 0x60;  // word 4 = 0x0160, not compared
  s[9] = 0x01;
  s[12] = 0x0C;  // word 6 = 0x000C, not compared
  const float up[3] = {0.0f, -0.95f, 0.0f};
  std::memcpy(s.data() + 52, up, 12);
  return s;
}

TEST(RevopointFrame, ModeSizesAndPlaneOffsets) {
  struct Case {
    StreamMode mode;
    size_t bytes;
    uint32_t w, h;
    std::optional<size_t> ir;
  };
  for (const Case c : {Case{StreamMode::Full, 2'880'000, 2400, 600, 1'920'000},
                       Case{StreamMode::DepthIr, 1'920'000, 800, 1200, 960'000},
                       Case{StreamMode::Depth, 960'000, 800, 600, std::nullopt}}) {
    SCOPED_TRACE(std::string(stream_mode_name(c.mode)));
    EXPECT_EQ(mode_bytes(c.mode), c.bytes);
    // Y16 takes two bytes per pixel: 2400 x 600 x 2 = 2,880,000.
    EXPECT_EQ(mode_width(c.mode) * mode_height(c.mode) * 2u, c.bytes);
    const auto sample = header_sample(c.bytes);
    auto p = split_planes(sample, c.mode);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->depth.data(), sample.data());
    EXPECT_EQ(p->depth.size(), 960'000u);
    ASSERT_EQ(p->ir_first.has_value(), c.ir.has_value());
    if (c.ir) {
      EXPECT_EQ(p->ir_first->data() - sample.data(), static_cast<ptrdiff_t>(*c.ir));
      // The two infrared planes lie back to back after the depth. In DepthIr they start at 960,000
      // and 1,440,000.
      EXPECT_EQ(p->ir_second->data() - sample.data(), static_cast<ptrdiff_t>(*c.ir + 480'000));
      EXPECT_EQ(p->ir_second->size(), 480'000u);
    }
    auto short_one = split_planes(std::span(sample).first(c.bytes - 1), c.mode);
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error().code(), "device");
    EXPECT_EQ(short_one.error().text, "frame of " + std::to_string(c.bytes - 1) + " bytes, a Y16 " + std::to_string(c.w) +
                                          "x" + std::to_string(c.h) + " frame has " + std::to_string(c.bytes));
  }
  EXPECT_EQ(split_planes(header_sample(1'920'000), StreamMode::Full).error().text,
            "frame of 1920000 bytes, a Y16 2400x600 frame has 2880000");
  // Longer samples are accepted; the tail is ignored.
  const auto longer = header_sample(2'000'000);
  auto p = split_planes(longer, StreamMode::DepthIr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ir_second->data() + p->ir_second->size() - longer.data(), 1'920'000);
}

TEST(RevopointFrame, HeaderSignature) {
  const auto good = header_sample(84);
  auto h = parse_header(good);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->imu_up[1], -0.95f);
  // The same bytes cut from 84 to 83 are refused, so the length is checked as well as the
  // signature.
  EXPECT_FALSE(parse_header(std::span(good).first(83)));
  // Words 4 and 6 (bytes 8, 9, 12, 13) may hold anything.
  for (size_t b : {8, 9, 12, 13}) {
    auto s = good;
    s[b] ^= 0xA5;
    EXPECT_TRUE(parse_header(s)) << b;
  }
  // Every other byte of the first 20 is compared.
  for (size_t b = 0; b < 20; ++b) {
    if (b == 8 || b == 9 || b == 12 || b == 13) continue;
    auto s = good;
    // The new value must differ from the old one, or the test would prove nothing: 0x01 becomes
    // 0x02, anything else becomes 0x01.
    s[b] = s[b] == 0x01 ? 0x02 : 0x01;
    EXPECT_FALSE(parse_header(s)) << b;
  }
  // A sample without signature still splits, without header.
  auto s = header_sample(960'000);
  s[7] = 0x02;
  auto p = split_planes(s, StreamMode::Depth);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->header);
  EXPECT_EQ(p->depth.size(), 960'000u);
}

TEST(RevopointFrame, DepthToMillimetres) {
  std::vector<uint8_t> plane(1603 * 2 + 1, 0);
  for (size_t i = 0; i < 800; ++i) plane[2 * i] = 0x77;  // header row holds no depth
  // 1000 is stored low byte first as 0xE8, 0x03 and gives 1000 * 0.125 = 125 mm. The scale is a
  // power of two, so the exact comparisons below hold.
  plane[2 * 800] = 1000 & 0xFF;
  plane[2 * 800 + 1] = 1000 >> 8;
  plane[2 * 802] = 0xFF;
  plane[2 * 802 + 1] = 0xFF;
  const auto mm = depth_to_mm(plane, 0.125f);
  ASSERT_EQ(mm.size(), 1603u);  // the odd byte is ignored
  for (size_t i = 0; i < 800; ++i) ASSERT_EQ(mm[i], 0.0f);
  EXPECT_EQ(mm[800], 125.0f);
  EXPECT_EQ(mm[801], 0.0f);
  EXPECT_EQ(mm[802], 65535 * 0.125f);
}

// The simulator's depth, written as the scanner's raw units, comes back within half a unit.
TEST(RevopointFrame, SimulatedDepthRoundTripsThroughY16) {
  const auto k = sim::sim_intrinsics(800, 600);
  // The corners lie in one tilted plane (150 + 130 = 110 + 170), so the two triangles meet without
  // a fold. Depths up to 170 mm need 170 / 0.005 = 34,000 units, which fits in 16 bits.
  auto plane = qv_mesh::TriMesh({{-400, -300, 150}, {400, -300, 110}, {400, 300, 130}, {-400, 300, 170}},
                                {{0, 1, 2}, {0, 2, 3}});
  auto scene = sim::prepare_scene(plane);
  ASSERT_TRUE(scene);
  const sim::CameraPose look{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  const auto depth = sim::SimDevice::depth_image(k, {1, 0.0f, 0.0f}, look, 0, sim::mesh_query(*scene));
  const float scale = 0.005f;
  std::vector<uint8_t> sample(960'000, 0);
  size_t measured = 0;
  // The first 800 pixels are the header row. They stay zero in the sample and are left out of the
  // comparison.
  for (size_t i = 800; i < depth.size(); ++i) {
    // Rounding to the nearest unit keeps the error near 0.0025 mm; truncation could lose almost a
    // whole unit.
    const auto raw = static_cast<uint16_t>(std::lround(depth[i] / scale));
    sample[2 * i] = raw & 0xFF;
    sample[2 * i + 1] = raw >> 8;
  }
  auto p = split_planes(sample, StreamMode::Depth);
  ASSERT_TRUE(p);
  const auto back = depth_to_mm(p->depth, scale);
  float worst = 0;
  for (size_t i = 800; i < depth.size(); ++i) {
    if (depth[i] == 0) continue;
    ++measured;
    worst = std::max(worst, std::abs(back[i] - depth[i]));
  }
  // Without a minimum count, an empty image would pass, since worst starts at 0.
  EXPECT_GT(measured, 400'000u);
  EXPECT_LE(worst, 0.005f);
  RecordProperty("worst_mm", std::to_string(worst));
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
