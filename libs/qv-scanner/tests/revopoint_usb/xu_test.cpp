/*
 * Exercises the vendor extension unit against FakeCamera, which supplies the control answers and
 * records what reaches it. The tests cover the fixed 60-byte payloads, the joining of file chunks,
 * the search for the unit in USB descriptors and the sending of numbered shell lines. Control is
 * checked from the outside in: the unit must exist, the selector must accept the request and its
 * length must be 60 before a line goes out.
 */
#include <gtest/gtest.h>

#include "fake_camera.hpp"
#include "qv_scanner/revopoint_usb/factory.hpp"
#include "qv_scanner/revopoint_usb/xu.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

using testing::FakeCamera;

// Opens a capture on the fake camera with descriptors that do or don't contain the unit. Opening
// succeeds either way; a missing unit shows up later, in vendor_unit() and in failing queries.
// Tests set the fake's answers through cam and read back what was sent.
std::unique_ptr<Capture> open_with_unit(FakeCamera& cam, bool unit = true) {
  const auto d = testing::descriptors_with_unit(unit);
  auto c = open_capture(cam.api(), "/dev/video0", std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  EXPECT_TRUE(c);
  return std::move(*c);
}

TEST(RevopointXu, PayloadsAreTheExactSixtyBytes) {
  const auto pl = Payload::open(true);
  EXPECT_EQ(pl[0], 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pl.data() + 1), 21), "/data/camparam/Pl.bin");
  // One leading byte plus 21 path characters take 22 bytes, and the rest of the 60 must be zero.
  for (size_t i = 22; i < 60; ++i) EXPECT_EQ(pl[i], 0) << i;  // 38 zero bytes
  const auto cam = Payload::open(false);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cam.data() + 1), 28), "/data/camparam/camparam.yaml");
  EXPECT_EQ(cam[29], 0);
  const std::pair<uint8_t, std::string_view> shells[] = {{0, "echo s 0xb03 1 >/dev/rk_preisp"},
                                                         {2, "echo s 0xb03 0 >/dev/rk_preisp"},
                                                         {4, "echo s 0x911 6000 >/dev/rk_preisp"}};
  for (auto [i, text] : shells) {
    const auto l = Payload::shell(i);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(l.data()), text.size()), text);
    // Zero padding up to byte 59 ensures that no leftover bytes follow the command text.
    for (size_t k = text.size(); k < 60; ++k) EXPECT_EQ(l[k], 0);
  }
  EXPECT_EQ(missing_unit("x"), "no extension unit 4 with GUID {c2211a6d-787e-3c4a-ac06-7e434b676f9a} in x");
}

TEST(RevopointXu, ChunkLimits) {
  XuLine l{};
  std::vector<uint8_t> out;
  // The count comes first, low byte first, and the data starts at byte 4, so a line carries at
  // most 60 - 4 = 56 bytes.
  l[0] = 56;
  for (size_t i = 4; i < 60; ++i) l[i] = static_cast<uint8_t>(i);
  // There are three outcomes: true after data was appended, false when a zero count marks the end,
  // and an error for a bad chunk.
  ASSERT_EQ(append_chunk(l, out), true);
  EXPECT_EQ(out.size(), 56u);
  EXPECT_EQ(out.back(), 59);
  l[0] = 57;
  EXPECT_EQ(append_chunk(l, out).error().text, "factory file read: chunk of 57 bytes (at most 56)");
  l = {};
  l[1] = 0x01;  // 256, beyond the line
  EXPECT_FALSE(append_chunk(l, out));
  l = {};
  EXPECT_EQ(append_chunk(l, out), false);  // end of file
  // 65,526 + 10 reaches the limit of 65,536 exactly and is accepted; a single byte more is
  // refused.
  out.assign(65'536 - 10, 0);
  l[0] = 10;
  EXPECT_EQ(append_chunk(l, out), true);
  EXPECT_EQ(out.size(), 65'536u);
  l[0] = 1;
  EXPECT_EQ(append_chunk(l, out).error().text, "factory file read: more than 65536 bytes");
}

TEST(RevopointXu, DescriptorWalk) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_TRUE(has_unit(bytes(testing::descriptors_with_unit(true))));
  EXPECT_FALSE(has_unit(bytes(testing::descriptors_with_unit(false))));
  auto d = testing::descriptors_with_unit(true);
  // The descriptor under test starts at byte 18, and its first byte is its own length. The walk
  // steps by that length, so it has to be checked against the bytes that remain.
  d[18] = 40;  // runs past the end
  EXPECT_FALSE(has_unit(bytes(d)));
  d[18] = 1;  // a length below 2 ends the walk
  EXPECT_FALSE(has_unit(bytes(d)));
  auto g = testing::descriptors_with_unit(true);
  // The GUID occupies bytes 4 to 19 of a UVC extension unit descriptor, so this flips a bit in its
  // last byte.
  g[18 + 19] ^= 1;  // one GUID byte differs
  EXPECT_FALSE(has_unit(bytes(g)));
  EXPECT_FALSE(has_unit({}));
}

TEST(RevopointXu, ShellLinesGoThroughTheUvcQuery) {
  FakeCamera cam;
  auto c = open_with_unit(cam);
  // vendor_unit() holds a message only if the unit is missing; empty means it was found.
  ASSERT_FALSE(c->vendor_unit());
  const uint8_t on[] = {0, 1};
  ASSERT_TRUE(send_lines(*c, on, "light command"));
  EXPECT_EQ(cam.shell, (std::vector<std::string>{"echo s 0xb03 1 >/dev/rk_preisp", "echo s 0xb02 1 >/dev/rk_preisp"}));
  // An empty list succeeds and sends nothing, so the count stays at 2.
  ASSERT_TRUE(send_lines(*c, {}, "light command"));
  EXPECT_EQ(cam.shell.size(), 2u);
  // Lines are sent in order until one fails: index 2 still goes out and raises the count to 3,
  // then index 6 is refused.
  const uint8_t beyond[] = {2, 6};  // only the fixed table is ever sent
  EXPECT_FALSE(send_lines(*c, beyond, "light command"));
  EXPECT_EQ(cam.shell.size(), 3u);
  // A failure stops the list; the error maps errno.
  cam.set_cur_errno = ENODEV;
  const uint8_t exposure[] = {3, 4, 5};
  auto r = send_lines(*c, exposure, "exposure command");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "device-lost");
  EXPECT_NE(r.error().text.find("UVCIOC_CTRL_QUERY (SET_CUR)"), std::string::npos);
}

TEST(RevopointXu, ControlChecksRefuseBeforeSending) {
  struct Case {
    uint8_t selector;
    uint8_t flags;
    uint16_t len;
    const char* what;
    std::string text;
  };
  // In the GET_INFO flags bit 0 allows GET and bit 1 allows SET. Selector 7 is written and
  // selector 2 is read, so 0x01 fails the first and 0x02 the second. The last two cases pass the
  // flags and fail on length.
  const Case cases[] = {
      {7, 0x01, 60, "light command",
       "extension unit 4 selector 7 does not take SET_CUR (GET_INFO 0x01): no light command sent"},
      {2, 0x02, 60, "file read", "extension unit 4 selector 2 does not take GET_CUR (GET_INFO 0x02): no file read sent"},
      {7, 0x03, 64, "exposure command", "extension unit 4 selector 7 is 64 bytes, not 60: no exposure command sent"},
      {7, 0x03, 0, "light command", "extension unit 4 selector 7: GET_LEN answered 0 bytes"},
  };
  for (const auto& k : cases) {
    FakeCamera cam;
    cam.xu_info[k.selector] = k.flags;
    cam.xu_len = k.len;
    auto c = open_with_unit(cam);
    auto r = check(*c, k.selector, k.what);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().code(), "device");
    EXPECT_EQ(r.error().text, k.text);
  }
  FakeCamera cam;
  // send_lines must apply the same length check itself, so a 64-byte control gets none of the
  // three lines.
  cam.xu_len = 64;
  auto c = open_with_unit(cam);
  const uint8_t ex[] = {3, 4, 5};
  EXPECT_FALSE(send_lines(*c, ex, "exposure command"));
  EXPECT_TRUE(cam.shell.empty());
}

TEST(RevopointXu, MissingUnitFailsEveryQueryWithoutTraffic) {
  FakeCamera cam;
  auto c = open_with_unit(cam, false);
  ASSERT_TRUE(c->vendor_unit());
  EXPECT_EQ(*c->vendor_unit(),
            "no extension unit 4 with GUID {c2211a6d-787e-3c4a-ac06-7e434b676f9a} in the USB descriptors of /dev/video0");
  const uint8_t off[] = {2};
  auto r = send_lines(*c, off, "light command");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, *c->vendor_unit());
  // The refusal comes from the descriptors alone, so not even GET_INFO or GET_LEN may reach the
  // camera.
  EXPECT_EQ(cam.xu_queries, 0);
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
