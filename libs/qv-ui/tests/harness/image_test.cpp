// PNG round trips and the golden comparison's tolerance.
#include <gtest/gtest.h>

#include "qv_ui/harness/image.hpp"

namespace qv_ui::harness {
namespace {

Image gradient(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 7);
      p[1] = uint8_t(y * 13);
      p[2] = uint8_t(x ^ y);
      p[3] = uint8_t(255 - x);
    }
  return img;
}

TEST(Png, RoundTripAndDamagedInput) {
  Image img = gradient(37, 11);
  auto bytes = encode_png(img);
  ASSERT_TRUE(bytes.has_value());
  auto back = decode_png(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(*back == img);
  // Truncated, garbage, empty: errors, never a crash or a partial image.
  std::vector<uint8_t> cut(bytes->begin(), bytes->begin() + long(bytes->size() / 2));
  for (const auto& bad : {cut, std::vector<uint8_t>(100, 0x42), std::vector<uint8_t>{}}) {
    auto r = decode_png(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UiError::Kind::Png);
  }
  EXPECT_FALSE(encode_png(Image{2, 2, std::vector<uint8_t>(15)}).has_value()) << "pixels do not match the size";
}

TEST(Compare, PerChannelToleranceAndShareOfPixels) {
  const Image base = gradient(10, 10);  // 100 pixels
  auto changed = [&](int pixels, int delta) {
    Image m = base;
    for (int i = 0; i < pixels; ++i) m.rgba[size_t(i) * 4 + 1] = uint8_t(m.rgba[size_t(i) * 4 + 1] + delta);
    return m;
  };
  const Tolerance t{.channel = 3, .share = 0.02};
  struct Case {
    int pixels, delta;
    bool within;
    uint64_t beyond;
  };
  const Case cases[] = {
      {0, 0, true, 0},
      {100, 3, true, 0},   // every pixel off, all within the channel tolerance
      {2, 4, true, 2},     // two pixels beyond: 2 % allowed
      {3, 4, false, 3},    // three beyond: too many
      {1, 200, true, 1},   // how far one pixel is off does not matter
  };
  for (const Case& c : cases) {
    Diff d = compare(base, changed(c.pixels, c.delta), t);
    EXPECT_EQ(d.within(t), c.within) << c.pixels << " x " << c.delta;
    EXPECT_EQ(d.beyond, c.beyond) << c.pixels << " x " << c.delta;
    EXPECT_EQ(d.changed, uint64_t(c.pixels)) << c.pixels << " x " << c.delta;
  }
  EXPECT_FALSE(compare(base, gradient(10, 9), t).within(t)) << "sizes differ";
}

}  // namespace
}  // namespace qv_ui::harness
