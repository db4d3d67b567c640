/*
 * Checks how clean_labels tidies tooth labels on a flat sheet: it drops small loose pieces, fills
 * holes and smooths borders. Each test paints blocks of labels, builds a Scan from the points and
 * triangles alone, and compares the returned labels and counts. The first two mostly pass 0 rings,
 * so that smoothing cannot hide what the other steps did.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "meshes.hpp"
#include "qva_algo/manual/clean.hpp"

namespace {

using namespace qva_algo;
using manual::clean::clean_labels;

// A 100 x 30 vertex sheet, all gum, painted block by block.
struct Sheet {
  manual_meshes::Mesh m = manual_meshes::plane(0, 1.0);
  std::vector<uint16_t> labels;
  Sheet() {
    m = manual_meshes::Mesh{};
    m.grid(99, 29, 0.2, [](double x, double y) { return Vec3{x, y, 0.0}; });
    labels.assign(m.v.size(), 0);
  }
  // `count` vertices in row order from column c0 over `cols` columns.
  void paint(size_t c0, size_t cols, size_t count, uint16_t l) {
    // Fills row by row, and the last row may be partial: 250 vertices over 30 columns are 8 full
    // rows and 10 more. The block must fit the 100 x 30 sheet, as nothing here checks it.
    for (size_t k = 0; k < count; ++k) labels[m.at(c0 + k % cols, k / cols)] = l;
  }
};

TEST(LabelCleaning, DropsSpecksSmallAgainstTheMainPiece) {
  struct Case {
    size_t speck;
    bool mark_on_speck;
    size_t islands;
    bool speck_kept;
  };
  // The main piece has 1000 vertices, and the limit is a quarter of it: 249 goes, 250 stays. A
  // seed on the speck keeps even 100.
  for (const Case c : {Case{249, false, 1, false}, Case{250, false, 0, true}, Case{100, true, 0, true}}) {
    Sheet s;
    s.paint(0, 40, 1000, 11);
    s.paint(50, 30, c.speck, 11);
    const auto scan = manual::Scan::make(s.m.v, s.m.t).value();
    std::map<uint16_t, uint32_t> seeds;
    if (c.mark_on_speck) seeds[11] = s.m.at(50, 0);
    const auto out = clean_labels(s.labels, scan, std::nullopt, 0, seeds);
    EXPECT_EQ(out.islands, c.islands) << c.speck;
    EXPECT_EQ(out.labels[s.m.at(50, 0)], c.speck_kept ? 11 : 0) << c.speck;
    EXPECT_EQ(out.labels[s.m.at(0, 0)], 11);
    EXPECT_EQ(out.changed_vertices, c.speck_kept ? 0 : c.speck);
  }
}

TEST(LabelCleaning, FillsHolesInsideOneCleanedTooth) {
  for (const bool touches_other : {false, true}) {
    Sheet s;
    s.paint(0, 40, 1000, 11);
    if (touches_other) s.paint(40, 10, 250, 12);
    // A 2 x 2 hole at the block's right edge (touching 12 when painted).
    for (size_t i : {38u, 39u})
      for (size_t j : {10u, 11u}) s.labels[s.m.at(i, j)] = 0;
    // Moves the hole one column left, to columns 37 and 38, so that column 39 closes it off from
    // the gum. In the other case it reaches column 39, beside tooth 12, and stays unfilled.
    if (!touches_other)
      for (size_t j : {10u, 11u}) s.labels[s.m.at(39, j)] = 11, s.labels[s.m.at(37, j)] = 0;
    const auto scan = manual::Scan::make(s.m.v, s.m.t).value();
    const auto out = clean_labels(s.labels, scan, std::nullopt, 0, {});
    EXPECT_EQ(out.labels[s.m.at(38, 10)], touches_other ? 0 : 11) << touches_other;
    EXPECT_EQ(out.islands, touches_other ? 0u : 1u);
    // Only other teeth: nothing changes.
    const std::vector<uint16_t> only{12, 99};
    // Tooth 11 is not in the list, so its hole stays open and even two rings leave its border
    // alone.
    if (!touches_other) {
      EXPECT_EQ(clean_labels(s.labels, scan, only, 2, {}).labels, s.labels);
    }
  }
}

TEST(LabelCleaning, RingsSmoothOnlyCleanedBorders) {
  Sheet s;
  s.paint(0, 40, 1000, 11);
  s.paint(40, 10, 300, 12);
  // It joins column 39 of the block, so it belongs to the main piece of 11 and is no loose speck;
  // only smoothing can remove it.
  s.labels[s.m.at(40, 5)] = 11;  // a one-vertex bump of 11 into 12
  s.labels[s.m.at(20, 25)] = 11;  // and into the gum
  const auto scan = manual::Scan::make(s.m.v, s.m.t).value();
  EXPECT_EQ(clean_labels(s.labels, scan, std::nullopt, 0, {}).changed_vertices, 0u);
  const std::vector<uint16_t> only{12};
  const auto out = clean_labels(s.labels, scan, only, 1, {});
  EXPECT_EQ(out.labels[s.m.at(40, 5)], 12);
  EXPECT_EQ(out.labels[s.m.at(20, 25)], 11);  // 11 and the gum are not cleaned
  // 0xffff was not painted anywhere, so it must not turn up in the result.
  EXPECT_TRUE(std::none_of(out.labels.begin(), out.labels.end(), [](uint16_t l) { return l == 0xffff; }));
}

}  // namespace
