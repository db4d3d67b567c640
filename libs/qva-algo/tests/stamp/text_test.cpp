/*
 * Checks the flat triangulated shape that layout makes from lines of text: its measured size, its
 * spacing, its triangles and its refusals. The expected sizes come from font units, scaled by
 * 1/1532 per unit of letter height and by a further 0.94 in x. The last test renders the same font
 * bytes with FreeType and compares filled areas, so it does not rely on layout's own arithmetic.
 */
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <set>

#include "qva_algo/stamp/label.hpp"
#include "qva_algo/stamp/text.hpp"

namespace qva_algo::stamp::text {
namespace {

std::vector<std::string> L(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// Sums signed areas, so a clockwise triangle would subtract and an overlap would count twice;
// either shows up in the coverage comparison.
double area(const TextShape& s) {
  double a = 0;
  for (const auto& t : s.triangles) {
    const auto &p = s.vertices[t[0]], &q = s.vertices[t[1]], &r = s.vertices[t[2]];
    a += 0.5 * ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]));
  }
  return a;
}

TEST(StampText, DigitZeroMetrics) {
  auto s = layout(L({"0"}), 1.0);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_NEAR(s->size[0], 1120 * 0.94 / 1532, 0.002);
  EXPECT_NEAR(s->size[0], 0.6872, 0.002);
  EXPECT_NEAR(s->size[1], 1.0, 0.002);
  auto ss = layout(L({"00"}), 1.0);
  ASSERT_TRUE(ss);
  // The second digit adds 1.4594 - 0.6872 = 0.7722: its own width plus a gap of 0.085.
  EXPECT_NEAR(ss->size[0], 1.4594, 0.002);
  std::set<std::pair<long, long>> keys;
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (const auto& t : s->triangles) {
    const auto &p = s->vertices[t[0]], &q = s->vertices[t[1]], &r = s->vertices[t[2]];
    EXPECT_GT((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]), 0.0);
    for (uint32_t i : t) {
      keys.insert({std::lround(s->vertices[i][0] * 1e5), std::lround(s->vertices[i][1] * 1e5)});
      for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], s->vertices[i][a]), hi[a] = std::max(hi[a], s->vertices[i][a]);
    }
  }
  std::set<uint32_t> used;
  for (const auto& t : s->triangles) used.insert(t.begin(), t.end());
  // Positions are rounded to 1e-5 and counted against the used indices. Equal counts mean that no
  // two used vertices share a place, so neighbouring triangles share indices.
  EXPECT_EQ(keys.size(), used.size());
  EXPECT_NEAR(lo[0] + hi[0], 0.0, 1e-12);
  EXPECT_NEAR(lo[1] + hi[1], 0.0, 1e-12);
}

TEST(StampText, LinesAndSpaces) {
  // Third line's baseline 2.9 mm below the first: the box height grows by it.
  auto one = layout(L({"0"}), 1.0), three = layout(L({"0", "", "0"}), 1.0);
  ASSERT_TRUE(one && three);
  // The empty middle line still takes its step, so 2.9 is two line steps of 1.45 each.
  EXPECT_NEAR(three->size[1] - one->size[1], 2.9, 1e-4);
  // "A B": ink gap of letter spacing plus one space.
  auto a = layout(L({"A"}), 1.0), ab = layout(L({"A B"}), 1.0), b = layout(L({"B"}), 1.0);
  ASSERT_TRUE(a && ab && b);
  EXPECT_NEAR(ab->size[0] - a->size[0] - b->size[0], 0.485, 0.003);
  // A trailing space shifts the ink of a line 0.2 h left of the other line's centre.
  auto two = layout(L({"0 ", "0"}), 1.0), ref = layout(L({"0", "0"}), 1.0);
  ASSERT_TRUE(two && ref);
  // Lines are centred with their trailing space included. Ink shifted by 0.2 sticks out on one
  // side only, so the common box grows by 0.2, not 0.4.
  EXPECT_NEAR(two->size[0] - ref->size[0], 0.2, 0.003);
}

TEST(StampText, Failures) {
  struct Case {
    std::vector<std::string> lines;
    StampErrorKind kind;
    const char* text;
  };
  // layout does not change case, so 'a' is refused here although label_lines would have
  // upper-cased it. Control characters are escaped in the message.
  const Case cases[] = {
      {{}, StampErrorKind::Invalid, "the text has no visible character"},
      {{"   ", " "}, StampErrorKind::Invalid, "the text has no visible character"},
      {{"0a"}, StampErrorKind::Invalid, "the character 'a' cannot be stamped"},
      {{"\t"}, StampErrorKind::Invalid, "the character '\\t' cannot be stamped"},
      {{"\xc3\xa9"}, StampErrorKind::Invalid, "the character '\xc3\xa9' cannot be stamped"},
  };
  for (const auto& c : cases) {
    auto s = layout(c.lines, 1.0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(s.error().message(), c.text);
  }
  for (char32_t c : std::u32string(U"AZ09 -./:_#")) EXPECT_TRUE(supported(c));
  for (char32_t c : std::u32string(U"az\t\n!\u00c9")) EXPECT_FALSE(supported(c));
}

// The filled area matches FreeType's own anti-aliased coverage of the same
// glyphs within 1 %.
TEST(StampText, AreaMatchesFreeTypeCoverage) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  // FreeType reads a memory face from the caller's buffer without copying it, so the bytes must
  // stay alive until FT_Done_Face.
  const auto bytes = font_bytes();
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 400), 0);
  for (const char* word : {"0", "8", "B", "#", "Q", "W"}) {
    auto s = layout(L({word}), 1.0);
    ASSERT_TRUE(s);
    // Hinting would move the outlines to the pixel grid and change the area being compared.
    ASSERT_EQ(FT_Load_Char(face, static_cast<FT_ULong>(word[0]), FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    double cover = 0;
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x) cover += bm.buffer[y * static_cast<unsigned>(bm.pitch) + x] / 255.0;
    // Pixels are 2000/400 = 5 font units; font units to mm: sx * sy.
    const double unit = 1.0 / 1532.0;
    // Each fully covered pixel is 5 * 5 = 25 square font units. The unit scale applies in both
    // directions, the 0.94 narrowing only in x, hence once.
    const double ft_mm2 = cover * 25.0 * unit * unit * 0.94;
    EXPECT_NEAR(area(*s) / ft_mm2, 1.0, 0.01) << word;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace
}  // namespace qva_algo::stamp::text
