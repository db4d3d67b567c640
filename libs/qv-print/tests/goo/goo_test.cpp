/*
 * Checks the header, the writer and the file parser against literal byte offsets and exact error
 * messages. The header helper builds a Header from a printer profile and the shared job, and
 * GooWriter puts layer records behind it. The bytes from finish are then read by offset or given
 * back to GooFile::parse. The damage tests start from a small valid file and alter it, so their
 * expected offsets hold only while the header stays 195,477 bytes long.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "goo_fixture.hpp"
#include "qv_base/version.hpp"
#include "qv_print/goo/goo.hpp"

namespace {

using namespace qv_print::goo;
using Px = qv_print::goo::Run;  // "Run" is a member of every gtest fixture
using goo_fixture::job;

// Built once on first use and shared by const reference; tests that change a field work on a copy.
const qv_print::profile::PrinterProfile& printer() {
  static const auto p = qv_print::profile::saturn_4_ultra_16k();
  return p;
}

// A tiny printer so that layers stay small.
qv_print::profile::PrinterProfile tiny() {
  auto p = printer();
  // 8 x 2 gives 16 pixels, the total that the runs of one layer must reach.
  p.resolution_x = 8;
  p.resolution_y = 2;
  return p;
}

// Reads big-endian without a bounds check, so at + 3 must lie inside b. The cast comes before the
// shift because a byte would otherwise promote to int, where a shift by 24 can reach the sign bit.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
// Takes over the stored bits instead of converting the number: 0x40200000 becomes 2.5f, so floats
// can be compared exactly.
float bef(const std::vector<uint8_t>& b, size_t at) { return std::bit_cast<float>(be32(b, at)); }
std::string str_at(const std::vector<uint8_t>& b, size_t at, size_t w) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), w);
}

Header header(const qv_print::profile::PrinterProfile& p, uint32_t layers, JobSettings j = job()) {
  auto h = Header::create(p, j, layers, qv_base::kVersion, "2026-12-26 10:00:00");
  EXPECT_TRUE(h);
  return *h;
}

TEST(GooHeader, GoldenOffsets) {
  JobSettings j = job();
  // job() leaves volume and weight at zero, which could not be told from the zero field that
  // follows them.
  j.volume = 1234.5f;
  j.weight_g = 1.3f;
  const Header h = header(printer(), 200, j);
  auto b = h.to_bytes();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 195477u);
  EXPECT_EQ(str_at(*b, 0, 4), "V3.0");
  // The explicit length keeps the embedded zero bytes; without it the string would end after the
  // first character.
  EXPECT_EQ(str_at(*b, 4, 8), std::string("\x07\0\0\0DLP\0", 8));
  EXPECT_EQ(str_at(*b, 12, 32), std::string("Quorvex") + std::string(25, '\0'));
  EXPECT_EQ(str_at(*b, 44, 24), std::string(qv_base::kVersion) + std::string(24 - qv_base::kVersion.size(), '\0'));
  EXPECT_EQ(str_at(*b, 68, 19), "2026-12-26 10:00:00");
  EXPECT_EQ(str_at(*b, 92, 19), std::string("Saturn 4 Ultra 16K", 18) + '\0');
  EXPECT_EQ(str_at(*b, 124, 4), std::string("DLP\0", 4));
  EXPECT_EQ(str_at(*b, 156, 16), std::string("Dental LT Clear\0", 16));
  EXPECT_EQ(be16(*b, 188), 1);
  EXPECT_EQ(be16(*b, 190), 1);
  EXPECT_EQ(be16(*b, 192), 0);
  EXPECT_EQ(str_at(*b, 27106, 2), "\r\n");
  EXPECT_EQ(str_at(*b, 195308, 2), "\r\n");
  EXPECT_EQ(be32(*b, 195310), 200u);
  EXPECT_EQ(be16(*b, 195314), 15120);
  EXPECT_EQ(be16(*b, 195316), 6230);
  EXPECT_EQ((*b)[195318], 0);
  EXPECT_EQ((*b)[195319], 0);
  EXPECT_EQ(bef(*b, 195320), 211.68f);
  EXPECT_EQ(bef(*b, 195324), 118.37f);
  EXPECT_EQ(bef(*b, 195328), 220.0f);
  EXPECT_EQ(bef(*b, 195332), 0.05f);
  EXPECT_EQ(bef(*b, 195336), 2.5f);
  EXPECT_EQ((*b)[195340], 1);
  EXPECT_EQ(bef(*b, 195341), 0.0f);
  // rest_s is expected in the third and sixth of six adjacent floats; the others are zero.
  const float waits[] = {0, 0, 1.5f, 0, 0, 1.5f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bef(*b, 195345 + 4 * i), waits[i]) << i;
  EXPECT_EQ(bef(*b, 195369), 30.0f);
  EXPECT_EQ(be32(*b, 195373), 5u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(be32(*b, 195377 + 4 * i), 0u);
  EXPECT_EQ(be16(*b, 195441), 200);
  EXPECT_EQ(be16(*b, 195443), 200);
  EXPECT_EQ((*b)[195445], 0);
  EXPECT_EQ(be32(*b, 195446), 3600u);
  EXPECT_EQ(bef(*b, 195450), 1234.5f);
  EXPECT_EQ(bef(*b, 195454), 1.3f);
  EXPECT_EQ(bef(*b, 195458), 0.0f);
  EXPECT_EQ(str_at(*b, 195462, 8), std::string("EUR\0\0\0\0\0", 8));
  EXPECT_EQ(be32(*b, 195470), 195477u);
  EXPECT_EQ((*b)[195474], 1);
  EXPECT_EQ(be16(*b, 195475), 0);

  auto back = Header::parse(*b);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
}

TEST(GooHeader, FieldErrors) {
  JobSettings j = job();
  // 31 characters and a terminating zero just fill the 32 bytes from 156 to 187.
  j.resin_name = std::string(31, 'r');
  auto h = header(printer(), 1, j);
  auto ok = h.to_bytes();
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[156 + 31], 0);

  // Header::create accepts both names, and the error appears only when the writer is created. The
  // first name leaves no room for the zero; the second holds a two-byte UTF-8 letter.
  for (std::string bad : {std::string(32, 'r'), std::string("r\xc3\xa9sina")}) {
    j.resin_name = bad;
    auto r = GooWriter::create({}, header(printer(), 1, j), j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "goo-field: string too long or not ASCII");
  }
  // The time is also accepted by create and refused by to_bytes: 24 characters leave no zero in
  // bytes 68 to 91.
  auto long_time = Header::create(printer(), job(), 1, qv_base::kVersion, std::string(24, '1'));
  ASSERT_TRUE(long_time);
  EXPECT_EQ(long_time->to_bytes().error().message(), "goo-field: string too long or not ASCII");

  auto wide = printer();
  wide.resolution_x = 65536;
  EXPECT_EQ(Header::create(wide, job(), 1, "v", "t").error().message(), "goo-field: resolution");
  h.small_preview.pop_back();
  EXPECT_EQ(h.to_bytes().error().message(), "goo-field: preview size");
}

TEST(GooWriter, LayersAndErrors) {
  const auto p = tiny();
  auto w = GooWriter::create({}, header(p, 7), job());
  ASSERT_TRUE(w);
  // 2 + 3 + 0 + 3 + 8 = 16 pixels. The empty run must vanish: it adds no chunk to the data and is
  // absent from the parsed runs.
  const std::vector<Px> layer{{2, 0}, {3, 255}, {0, 255}, {3, 0}, {8, 255}};
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(w->write_layer(layer)) << i;
  // The refused eighth layer leaves the writer usable: finish still succeeds with seven records.
  auto extra = w->write_layer(layer);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "goo-layer-count: header says 7, got 8");
  auto bytes = std::move(*w).finish();
  ASSERT_TRUE(bytes);
  // In a record, 70 bytes come before the image data, with the data size at offset 66, and a
  // two-byte delimiter follows. With 6 data bytes that makes 78.
  const size_t record = 72 + 6;  // 55, 02, C3, 03, C8, checksum
  ASSERT_EQ(bytes->size(), 195477 + 7 * record + 11);
  auto at = [&](int i) { return 195477 + i * record; };
  EXPECT_EQ(bef(*bytes, at(0) + 2), 220.0f);
  EXPECT_EQ(bef(*bytes, at(0) + 6), 0.05f);
  // With bottom_layers at 5, indices 0 to 4 get the bottom exposure and index 5 is the first with
  // the normal one.
  EXPECT_EQ(bef(*bytes, at(4) + 10), 30.0f);
  EXPECT_EQ(bef(*bytes, at(5) + 10), 2.5f);
  EXPECT_EQ(bef(*bytes, at(0) + 26), 1.5f);
  EXPECT_EQ(be16(*bytes, at(0) + 62), 200);
  EXPECT_EQ(be32(*bytes, at(0) + 66), 6u);
  EXPECT_EQ(str_at(*bytes, bytes->size() - 11, 11), std::string("\0\0\0\x07\0\0\0DLP\0", 11));

  auto file = GooFile::parse(*bytes);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->layers.size(), 7u);
  EXPECT_EQ(file->layers[6].runs(), (std::vector<Px>{{2, 0}, {3, 255}, {3, 0}, {8, 255}}));
  // The height is (index + 1) x 0.05 mm, so index 3 lies at 0.2 mm.
  EXPECT_EQ(file->layers[3].settings.layer_z_mm, 0.2f);

  // Layer heights at 50 µm: index 199 is 10 mm.
  auto tall = GooWriter::create({}, header(p, 200), job());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tall->write_layer(layer));
  auto tb = std::move(*tall).finish();
  ASSERT_TRUE(tb);
  EXPECT_EQ(bef(*tb, 195477 + 199 * record + 6), 10.0f);

  // One pixel short: nothing is written.
  auto w2 = GooWriter::create({}, header(p, 2), job());
  ASSERT_TRUE(w2->write_layer(layer));
  auto short_run = w2->write_layer(std::vector<Px>{{15, 0}});
  ASSERT_FALSE(short_run);
  EXPECT_EQ(short_run.error().message(), "goo-layer-coverage: layer 1 covers 15 of 16 pixels");
  EXPECT_EQ(w2->layers_written(), 1u);
  auto early = std::move(*w2).finish();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "goo-layer-count: header says 2, got 1");

  // Zero layers: the header and the end marker.
  auto w0 = GooWriter::create({}, header(p, 0), job());
  auto b0 = std::move(*w0).finish();
  ASSERT_TRUE(b0);
  EXPECT_EQ(b0->size(), 195488u);
  auto f0 = GooFile::parse(*b0);
  ASSERT_TRUE(f0);
  EXPECT_TRUE(f0->layers.empty());
}

// Three layers of 5 dark and 11 lit pixels: 195477 + 3 x 76 + 11 = 195716 bytes.
std::vector<uint8_t> small_file() {
  auto w = GooWriter::create({}, header(tiny(), 3), job());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w->write_layer(std::vector<Px>{{5, 0}, {11, 255}}));
  return *std::move(*w).finish();
}

TEST(GooFile, RefusesDamage) {
  const std::vector<uint8_t> good = small_file();
  const size_t first = 195477, rec = 72 + 4;  // 55 05 CB checksum
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  // A damaged preview or layer delimiter is reported at its first byte, but a wrong end marker at
  // the position behind its 11 bytes. With two layers announced, the marker is looked for at
  // 195477 + 2 x 76 = 195629, hence 195640. With four announced, the 11 bytes left are too few for
  // another record.
  const Case cases[] = {
      {"byte after the end", [](auto& b) { b.push_back(0); }, "goo-bad-delimiter at byte 195716"},
      {"cut inside the end marker", [](auto& b) { b.resize(b.size() - 3); }, "goo-truncated"},
      {"wrong end marker", [](auto& b) { b.back() = 1; }, "goo-bad-delimiter at byte 195716"},
      {"shorter than a header", [](auto& b) { b.resize(195476); }, "goo-truncated"},
      {"version", [](auto& b) { b[3] = '1'; }, "goo-bad-header"},
      {"magic", [](auto& b) { b[8] = 'X'; }, "goo-bad-header"},
      {"preview delimiter", [](auto& b) { b[27107] = 0; }, "goo-bad-delimiter at byte 27106"},
      {"big preview delimiter", [](auto& b) { b[195308] = 0; }, "goo-bad-delimiter at byte 195308"},
      {"layer delimiter", [=](auto& b) { b[first + rec + 64] = 0; }, "goo-bad-delimiter at byte 195617"},
      {"data delimiter", [=](auto& b) { b[first + 70 + 4] = 0; }, "goo-bad-delimiter at byte 195551"},
      {"image magic", [=](auto& b) { b[first + 70] = 0x56; }, "goo-bad-image-magic 0x56"},
      {"checksum", [=](auto& b) { b[first + 70 + 3] ^= 1; }, "goo-bad-checksum"},
      {"size beyond the file", [=](auto& b) { b[first + 66] = 0x7F; }, "goo-truncated"},
      {"more layers announced", [](auto& b) { b[195313] = 4; }, "goo-truncated"},
      {"fewer layers announced", [](auto& b) { b[195313] = 2; }, "goo-bad-delimiter at byte 195640"},
      {"resolution", [](auto& b) { b[195315] = 9; }, "goo-layer-coverage: layer 0 covers 16 of 18 pixels"},
      {"layer offset", [](auto& b) { b[195470] = 0x7F; }, "goo-truncated"},
  };
  for (const auto& c : cases) {
    auto b = good;
    c.damage(b);
    auto r = GooFile::parse(b);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
  // The untouched file must still parse, which ties the refusals above to the damage.
  ASSERT_TRUE(GooFile::parse(good));
}

TEST(GooFile, ZeroCoverageLayerChecked) {
  // A layer whose data are well-formed but too short for the image.
  auto b = small_file();
  const size_t data = 195477 + 70;
  b[data + 1] = 0x04;  // 4 dark pixels instead of 5
  // The checksum covers the two chunk bytes but not the leading 0x55. It is renewed so that
  // coverage is the only thing wrong: 4 + 11 = 15 pixels.
  b[data + 3] = rle::checksum(std::span<const uint8_t>(b).subspan(data + 1, 2));
  auto r = GooFile::parse(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "goo-layer-coverage: layer 0 covers 15 of 16 pixels");
}

}  // namespace
