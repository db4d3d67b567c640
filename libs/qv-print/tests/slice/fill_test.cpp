#include <gtest/gtest.h>

#include "qv_print/slice/section.hpp"

namespace {

using namespace qv_print::slice;
using fill::Filler;
using fill::RowSpans;
using Spans = std::vector<fill::Span>;

// Pitches of 1000 µm: row r and column c are sampled at r + 0.5 and c + 0.5 mm.
constexpr double kP = 1000.0;

struct Layer {
  uint32_t w = 10, h = 10;
  Filler f;
  RowSpans out;
  // A closed polygon, counter-clockwise for material on its left.
  void poly(std::vector<Point2> pts) {
    for (size_t i = 0; i < pts.size(); ++i) f.add_segment(pts[i], pts[(i + 1) % pts.size()], h, kP);
  }
  void rect(double x0, double y0, double x1, double y1, bool ccw = true) {
    if (ccw)
      poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    else
      poly({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  }
  const RowSpans& run() {
    f.fill(h, w, kP, kP, out);
    return out;
  }
  Spans row(uint32_t r) const {
    auto s = out.row(r);
    return Spans(s.begin(), s.end());
  }
};

TEST(SectionCut, DirectionAndPlaneContacts) {
  // Corners A(0,0,0) B(2,0,2) C(0,2,2), plane z = 1: A->B passes up, C->A down.
  auto s = section::cut({{{0, 0, 0}, {2, 0, 2}, {0, 2, 2}}}, 1.0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, (Point2{0, 1}));
  EXPECT_EQ(s->second, (Point2{1, 0}));
  // One corner on the plane, both others above: a zero-length segment.
  auto z = section::cut({{{1, 1, 1}, {2, 0, 2}, {0, 2, 2}}}, 1.0);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->first, z->second);
  Filler f;
  f.add_segment(z->first, z->second, 10, kP);
  EXPECT_TRUE(f.edges.empty());
  // Two corners on the plane and one above: their edge.
  auto e = section::cut({{{0, 0, 1}, {3, 0, 1}, {0, 0, 2}}}, 1.0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, (Point2{0, 0}));
  EXPECT_EQ(e->second, (Point2{3, 0}));
  // On or below the plane, or wholly above: none.
  EXPECT_FALSE(section::cut({{{0, 0, 1}, {1, 0, 0}, {0, 1, 1}}}, 1.0));
  EXPECT_FALSE(section::cut({{{0, 0, 2}, {1, 0, 3}, {0, 1, 2}}}, 1.0));
}

TEST(ScanlineFill, SampleBoundaries) {
  Layer l;
  // Corners on row and column samples: [1.5, 4.5) lights columns 1 to 3 (the
  // start sample is lit, the end sample dark) and rows 1 to 3.
  l.rect(1.5, 1.5, 4.5, 4.5);
  const auto& o = l.run();
  ASSERT_EQ(o.row_start.size(), 11u);
  EXPECT_TRUE(l.row(0).empty());
  for (uint32_t r = 1; r <= 3; ++r) EXPECT_EQ(l.row(r), (Spans{{1, 4}})) << r;
  EXPECT_TRUE(l.row(4).empty());
  EXPECT_EQ(o.lit_pixels, 9u);
  EXPECT_TRUE(o.row(10).empty());

  // A diamond with its lowest vertex on row 1's sample: the zero-width
  // crossing lights nothing there; its top vertex on row 5's sample is not
  // crossed.
  Layer d;
  d.poly({{5.5, 1.5}, {9.5, 3.5}, {5.5, 5.5}, {1.5, 3.5}});
  d.run();
  EXPECT_TRUE(d.row(1).empty());
  EXPECT_EQ(d.row(2), (Spans{{3, 7}}));
  EXPECT_EQ(d.row(3), (Spans{{1, 9}}));
  EXPECT_EQ(d.row(4), (Spans{{3, 7}}));
  EXPECT_TRUE(d.row(5).empty());
}

TEST(ScanlineFill, WindingCases) {
  {  // Two parts touching along x = 4: one span.
    Layer l;
    l.rect(1, 1, 4, 3);
    l.rect(4, 1, 7, 3);
    l.run();
    EXPECT_EQ(l.row(1), (Spans{{1, 7}}));
    EXPECT_EQ(l.out.spans.size(), 2u);
  }
  {  // Overlap lit once.
    Layer l;
    l.rect(1, 1, 5, 3);
    l.rect(3, 1, 8, 3);
    EXPECT_EQ(l.run().lit_pixels, 14u);
    EXPECT_EQ(l.row(2), (Spans{{1, 8}}));
  }
  {  // A cavity (inner contour clockwise) stays dark.
    Layer l;
    l.rect(1, 1, 9, 9);
    l.rect(3, 3, 6, 6, false);
    l.run();
    EXPECT_EQ(l.row(4), (Spans{{1, 3}, {6, 9}}));
    EXPECT_EQ(l.out.lit_pixels, 64u - 9u);
  }
  {  // A reversed part is filled alone, and cancels a correct one.
    Layer l;
    l.rect(1, 1, 4, 4, false);
    EXPECT_EQ(l.run().lit_pixels, 9u);
    Layer c;
    c.rect(1, 1, 6, 4);
    c.rect(1, 1, 4, 4, false);
    c.run();
    EXPECT_EQ(c.row(2), (Spans{{4, 6}}));
  }
  {  // Clipped at the image edges; wholly outside gives nothing.
    Layer l;
    l.rect(7, -3, 14, 2);
    l.rect(12, 5, 20, 7);
    l.run();
    EXPECT_EQ(l.row(0), (Spans{{7, 10}}));
    EXPECT_EQ(l.row(1), (Spans{{7, 10}}));
    EXPECT_TRUE(l.row(5).empty());
    EXPECT_EQ(l.out.lit_pixels, 6u);
  }
  {  // An open contour leaves the rest of its rows dark.
    Layer l;
    l.f.add_segment({2, 4}, {2, 1}, l.h, kP);
    EXPECT_EQ(l.run().lit_pixels, 0u);
  }
  {  // Empty layer.
    Layer l;
    const auto& o = l.run();
    EXPECT_EQ(o.row_start, std::vector<size_t>(11, 0));
    EXPECT_TRUE(o.spans.empty());
    EXPECT_EQ(o.lit_pixels, 0u);
  }
}

TEST(ScanlineFill, ReusedBuffersGiveTheSameResult) {
  Layer l;
  l.rect(1, 1, 9, 9);
  l.run();
  l.f.edges.clear();
  l.rect(2.2, 6.1, 3.7, 8.9);
  l.run();
  EXPECT_EQ(l.out.lit_pixels, 2u * 3u);
  EXPECT_EQ(l.row(6), (Spans{{2, 4}}));
  EXPECT_TRUE(l.row(1).empty());
}

}  // namespace
