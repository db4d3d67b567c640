#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qv_print/goo/rle.hpp"

namespace {

using qv_print::goo::GooError;
using Px = qv_print::goo::Run;  // "Run" is a member of every gtest fixture
namespace rle = qv_print::goo::rle;

std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

// Runs of more than 2^32 - 1 pixels are given as several runs.
std::vector<Px> runs_of(uint64_t n, uint8_t v) {
  std::vector<Px> r;
  while (n > 0) {
    const uint32_t part = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
    r.push_back({part, v});
    n -= part;
  }
  return r;
}

TEST(GooRle, ByteExamples) {
  struct Case {
    std::vector<Px> runs;
    std::string bytes;
  };
  const Case cases[] = {
      {{{5, 0}}, "55 05 FA"},
      {{{8, 0}}, "55 08 F7"},
      {{{20, 255}}, "55 D4 01 2A"},
      {{{3, 128}}, "55 43 80 3C"},
      {{{4095, 0}}, "55 1F FF E1"},
      {{{4096, 0}}, "55 20 01 00 DE"},
      {{{1000000, 0}}, "55 20 F4 24 C7"},
      {{{1048576, 255}}, "55 F0 01 00 00 0E"},
      {runs_of(300000000, 255), "55 FF FF FF FF F1 1E 1A 30 AA"},
      {{{3, 0}, {2, 255}, {3, 0}}, "55 03 C2 03 37"},
      {{{3, 0}, {0, 255}, {2, 0}}, "55 05 FA"},
      {{{16, 0}}, "55 10 01 EE"},
      {{}, "55 FF"},
  };
  std::vector<uint8_t> out{1, 2, 3};
  for (const auto& c : cases) {
    uint64_t total = 0;
    for (const Px& r : c.runs) total += r.length;
    EXPECT_EQ(rle::encode(c.runs, out), total);
    EXPECT_EQ(hex(out), c.bytes);
    auto back = rle::decode(out);
    ASSERT_TRUE(back) << c.bytes;
    uint64_t decoded = 0;
    for (const Px& r : *back) decoded += r.length;
    EXPECT_EQ(decoded, total) << c.bytes;
  }
  // A merged stretch above the u32 range: 15,120 x 6,230 x 50 dark pixels.
  EXPECT_EQ(rle::encode(runs_of(4709880000ull, 0), out), 4709880000ull);
  auto big = rle::decode(out);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 1u);
  EXPECT_EQ((*big)[0].length, UINT32_MAX);  // saturates
  // A whole dark layer of the built-in printer is one chunk.
  rle::encode(std::vector<Px>{{94197600, 0}}, out);
  EXPECT_EQ(out.size(), 6u);
}

TEST(GooRle, DecodeDamage) {
  using K = GooError::Kind;
  struct Case {
    std::vector<uint8_t> data;
    std::string message;
  };
  const Case cases[] = {
      {{}, "goo-truncated"},
      {{0x55}, "goo-truncated"},
      {{0x55, 0xFE}, "goo-bad-checksum"},
      {{0x54, 0x08, 0xF7}, "goo-bad-image-magic 0x54"},
      {{0x55, 0x43, 0xBC}, "goo-truncated"},             // value byte missing
      {{0x55, 0x20, 0x01, 0xDE}, "goo-truncated"},       // a length byte missing
      {{0x55, 0x90, 0x6F}, "goo-truncated"},             // difference length byte missing
      {{0x55, 0x03, 0xC2, 0x03, 0x38}, "goo-bad-checksum"},
  };
  for (const auto& c : cases) {
    auto r = rle::decode(c.data);
    ASSERT_FALSE(r) << hex(c.data);
    EXPECT_EQ(r.error().message(), c.message) << hex(c.data);
  }
  EXPECT_EQ(rle::decode(std::vector<uint8_t>{0x54}).error().kind, K::BadImageMagic);
  auto empty = rle::decode(std::vector<uint8_t>{0x55, 0xFF});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(GooRle, DecodesDifferenceChunksAndMerges) {
  auto with_sum = [](std::vector<uint8_t> chunks) {
    std::vector<uint8_t> d{0x55};
    for (uint8_t b : chunks) d.push_back(b);
    d.push_back(rle::checksum(chunks));
    return d;
  };
  // 10 (class 01), then -3 and +3 as one-pixel differences.
  auto a = rle::decode(with_sum({0x41, 10, 0xA3}));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<Px>{{1, 10}, {1, 7}}));
  auto b = rle::decode(with_sum({0x41, 10, 0x83}));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::vector<Px>{{1, 10}, {1, 13}}));
  // Bit 4: the length is the next byte; a zero length adds nothing but still
  // sets the value a later difference starts from.
  auto c = rle::decode(with_sum({0x41, 10, 0x92, 0, 0x92, 5}));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (std::vector<Px>{{1, 10}, {5, 14}}));
  // Neighbouring chunks of one value become one run; the first difference
  // starts from 0.
  auto d = rle::decode(with_sum({0x03, 0x04, 0x81}));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<Px>{{7, 0}, {1, 1}}));
}

TEST(GooRle, RunsFromRowSpans) {
  using Ranges = std::vector<std::vector<qv_print::goo::ColumnRange>>;
  auto runs = [](uint32_t w, uint32_t h, Ranges rows, bool mx = false, bool my = false) {
    qv_print::profile::PrinterProfile p;
    p.resolution_x = w;
    p.resolution_y = h;
    p.mirror_x = mx;
    p.mirror_y = my;
    return qv_print::goo::runs_from_row_spans(p, [&](uint32_t r) {
      return r < rows.size() ? std::span<const qv_print::goo::ColumnRange>(rows[r])
                             : std::span<const qv_print::goo::ColumnRange>();
    });
  };
  using R = std::vector<Px>;
  EXPECT_EQ(runs(8, 1, {{{2, 5}, {0, 8}}}), (R{{8, 255}}));
  EXPECT_EQ(runs(8, 1, {{{0, 8}, {2, 5}}}), (R{{8, 255}}));
  EXPECT_EQ(runs(10, 1, {{{0, 6}, {4, 9}}}), (R{{9, 255}, {1, 0}}));
  EXPECT_EQ(runs(8, 1, {{{5, 20}}}), (R{{5, 0}, {3, 255}}));
  EXPECT_EQ(runs(8, 1, {{{9, 12}}}), (R{{8, 0}}));
  EXPECT_EQ(runs(8, 1, {{{2, 5}}}, true), (R{{3, 0}, {3, 255}, {2, 0}}));
  EXPECT_EQ(runs(8, 2, {{{2, 5}}, {{0, 8}}}), (R{{2, 0}, {3, 255}, {3, 0}, {8, 255}}));
  EXPECT_EQ(runs(8, 2, {{{2, 5}}, {{0, 8}}}, false, true), (R{{8, 255}, {2, 0}, {3, 255}, {3, 0}}));
  // Dark rows and row ends merge across rows.
  EXPECT_EQ(runs(4, 3, {{{0, 2}}, {}, {{2, 4}}}), (R{{2, 255}, {8, 0}, {2, 255}}));
  EXPECT_EQ(runs(0, 3, {}), R{});
  EXPECT_EQ(runs(15120, 6230, {}), (R{{94197600, 0}}));
}

}  // namespace
