/*
 * Checks how part outlines are nested on build plates with a gap between them and a margin around
 * them. Fixed cases pin the grid size, error texts, offsets and placing order. For random outlines
 * the exact layout is not known in advance, so expect_sound rebuilds each placed outline from its
 * placement and measures margins and distances by geometry of its own, apart from the hull it
 * takes from the library.
 */
#include "qv_print/layout/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qv_print;
using layout::LayoutError;
using part::Footprint;

namespace {

profile::PrinterProfile prof() { return profile::saturn_4_ultra_16k(); }

// Counter-clockwise from the origin, so an unturned rectangle's offset is also the position of its
// lower-left corner.
Footprint rect(std::string id, float w, float h, float height = 10.0f) {
  return {std::move(id), {{0, 0}, {w, 0}, {w, h}, {0, h}}, height};
}

// The footprint's outline placed by a placement.
std::vector<std::array<double, 2>> placed(const Footprint& fp, const layout::Placement& p) {
  std::vector<layout::Pt2> pts;
  for (const auto& q : fp.points) pts.push_back({q[0], q[1]});
  std::vector<std::array<double, 2>> out;
  for (const auto& q : layout::convex_hull(pts)) {
    layout::Pt2 t = q;
    // Turns come before the offset and go about the origin: (x, y) becomes (-y, x), so a turned
    // outline may lie left of zero until it is moved.
    for (int k = 0; k < p.quarter_turns; ++k) t = {-t[1], t[0]};
    out.push_back({t[0] + p.offset_mm[0], t[1] + p.offset_mm[1]});
  }
  return out;
}

double seg_dist(const layout::Pt2& p, const layout::Pt2& a, const layout::Pt2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double l2 = dx * dx + dy * dy;
  // A segment of length zero, as from an outline of one point, would divide by zero; its single
  // point is used instead.
  double t = l2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// Works for convex outlines that run counter-clockwise, where an inner point lies left of each
// edge; points on an edge count as inside.
bool inside(const layout::Pt2& p, const std::vector<layout::Pt2>& poly) {
  if (poly.size() < 3) return false;
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % poly.size()];
    if ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) < 0) return false;
  }
  return true;
}

// Distance of two convex outlines; 0 when they overlap.
double distance(const std::vector<layout::Pt2>& a, const std::vector<layout::Pt2>& b) {
  for (const auto& p : a)
    if (inside(p, b)) return 0.0;
  for (const auto& p : b)
    if (inside(p, a)) return 0.0;
  double d = INFINITY;
  // The shortest distance between two separate convex outlines touches a corner of at least one,
  // so corners are measured against edges in both directions.
  for (int pass = 0; pass < 2; ++pass) {
    const auto& u = pass ? b : a;
    const auto& v = pass ? a : b;
    for (const auto& p : u)
      for (size_t i = 0; i < v.size(); ++i) d = std::min(d, seg_dist(p, v[i], v[(i + 1) % v.size()]));
  }
  return d;
}

void expect_sound(const std::vector<Footprint>& fps, const std::vector<layout::Plate>& plates, float gap, float margin) {
  const auto p = prof();
  // Counts placements per part: a lost part shows as 0 and a doubled one as 2.
  std::vector<int> seen(fps.size(), 0);
  for (const auto& plate : plates) {
    std::vector<std::vector<layout::Pt2>> outlines;
    for (const auto& pl : plate.placements) {
      ++seen[pl.part];
      outlines.push_back(placed(fps[pl.part], pl));
      for (const auto& q : outlines.back()) {
        EXPECT_GE(q[0], margin - 1e-3);
        EXPECT_GE(q[1], margin - 1e-3);
        EXPECT_LE(q[0], p.build_mm[0] - margin + 1e-3);
        EXPECT_LE(q[1], p.build_mm[1] - margin + 1e-3);
      }
    }
    for (size_t i = 0; i < outlines.size(); ++i)
      for (size_t j = i + 1; j < outlines.size(); ++j)
        EXPECT_GE(distance(outlines[i], outlines[j]), gap - 0.01) << "parts " << i << " and " << j;
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "part " << i;
}

}  // namespace

TEST(LayoutGrid, ParametersAndTexts) {
  auto g = layout::Grid::make(prof(), 3.0f, 4.0f);
  ASSERT_TRUE(g);
  // With 4 mm margins 203.68 x 110.37 mm remain; at 0.25 mm a cell that is 814.72 and 441.48, cut
  // down to whole cells.
  EXPECT_EQ(g->cols, 814);
  EXPECT_EQ(g->rows, 441);
  EXPECT_TRUE(layout::check_params(prof(), 0.0f, 0.0f));
  EXPECT_TRUE(layout::check_params(prof(), -0.0f, 1e-40f));
  for (auto [gap, margin] : {std::pair{-1.0f, 4.0f}, {INFINITY, 4.0f}, {3.0f, NAN}}) {
    auto e = layout::check_params(prof(), gap, margin);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message().starts_with("print-invalid-layout: gap ")) << e.error().message();
  }
  EXPECT_EQ(layout::check_params(prof(), 2.5f, -1.0f).error().message(),
            "print-invalid-layout: gap 2.5 mm and margin -1 mm must be finite and not negative");
  // Margins of 59.1 mm leave 0.17 mm of the depth, less than one cell, while 59.0 mm leave 0.37 mm
  // and are accepted.
  EXPECT_EQ(layout::check_params(prof(), 3.0f, 59.1f).error().message(),
            "print-invalid-layout: a margin of 59.099998474121094 mm leaves no room on a [211.68, 118.37, 220.0] mm "
            "plate");
  EXPECT_TRUE(layout::check_params(prof(), 3.0f, 59.0f));
}

TEST(LayoutNest, EdgeCases) {
  // A single point: one cell at the lower-left corner.
  auto one = layout::nest({{"p", {{2.0f, 3.0f}}, 1.0f}}, prof(), 3.0f, 4.0f);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  // Offsets count from the footprint's own origin: the point (2, 3) moves to (4, 4), the corner
  // inside the margins.
  EXPECT_EQ((*one)[0].placements[0].offset_mm, (std::array<float, 2>{2.0f, 1.0f}));
  EXPECT_EQ((*one)[0].placements[0].quarter_turns, 0);

  EXPECT_TRUE(layout::nest({rect("tall", 5, 5, 220.0f)}, prof(), 3, 4));
  auto tall = layout::nest({rect("tall", 5, 5, 220.01f)}, prof(), 3, 4);
  EXPECT_EQ(tall.error().message(), "print-part-too-tall: tall is 220.01 mm tall, the printer builds up to 220.00 mm");

  auto big = layout::nest({rect("big", 205, 115)}, prof(), 3, 4);
  EXPECT_EQ(big.error().message(),
            "print-part-too-big: big needs [205.0, 115.0] mm, the plate has [203.5, 110.25] mm inside the margins");
  EXPECT_EQ(layout::nest({{"e", {}, 1.0f}}, prof(), 3, 4).error().message(),
            "print-invalid-footprint: e: the footprint needs at least one point, all finite");
  EXPECT_EQ(layout::nest({{"n", {{0.0f, NAN}}, 1.0f}}, prof(), 3, 4).error().kind, LayoutError::Kind::InvalidFootprint);
  EXPECT_EQ(layout::nest({rect("h", 1, 1, -1.0f)}, prof(), 3, 4).error().message(),
            "print-invalid-footprint: h: height -1 mm");
  EXPECT_TRUE(layout::nest({}, prof(), 3, 4)->empty());

  // 150 x 60 mm fits only unturned or turned twice.
  const auto r = rect("r", 150, 60);
  auto grid = layout::Grid::make(prof(), 3, 4).value();
  std::vector<layout::Part> parts{layout::Part::make(r, 220, 3, grid).value()};
  // Turned once it would be 150 mm deep, but 110.25 mm are available.
  EXPECT_FALSE(layout::pack(parts, {0}, grid, {2, 2}));
  EXPECT_TRUE(layout::pack(parts, {0}, grid, {2, 1}));
  auto placed_r = layout::nest({r}, prof(), 3, 4).value();
  EXPECT_EQ(placed_r[0].placements[0].quarter_turns, 0);
  EXPECT_EQ(placed_r[0].placements[0].offset_mm, (std::array<float, 2>{4.0f, 4.0f}));
}

TEST(LayoutNest, SideBySideOrderAndNewPlates) {
  // Two fit side by side on one plate, a third opens a second plate.
  std::vector<Footprint> fps{rect("a", 95, 100), rect("b", 95, 100), rect("c", 95, 100)};
  auto plates = layout::nest(fps, prof(), 3, 4).value();
  // Side by side, 100 + 3 + 100 mm use 203 of the 203.5 mm available, and a second row would need
  // more than 110.25 mm of depth.
  ASSERT_EQ(plates.size(), 2u);
  ASSERT_EQ(plates[0].placements.size(), 2u);
  const auto& p0 = plates[0].placements[0];
  const auto& p1 = plates[0].placements[1];
  // Turned once, 100 mm across and 95 mm deep: the lower top edge.
  EXPECT_EQ(p0.quarter_turns, 1);
  // One turn puts x between -100 and 0, so an offset of 104 brings the left edge to the margin at
  // 4 mm.
  EXPECT_EQ(p0.offset_mm, (std::array<float, 2>{104.0f, 4.0f}));
  EXPECT_EQ(p1.offset_mm[1], 4.0f);
  EXPECT_GE(p1.offset_mm[0] - 100.0f, 104.0f + 3.0f - 0.01f);
  expect_sound(fps, plates, 3, 4);

  // The taller floor(height) goes first whatever the input order; within
  // one floor the larger outline.
  std::vector<Footprint> order{rect("small", 20, 20, 10.2f), rect("large", 30, 30, 10.7f), rect("tall", 5, 5, 12.0f)};
  auto o = layout::nest(order, prof(), 3, 4).value();
  ASSERT_EQ(o.size(), 1u);
  auto at = [&](size_t i) { return o[0].placements[i].offset_mm; };
  EXPECT_EQ(at(2), (std::array<float, 2>{4.0f, 4.0f}));  // tall: first placed, lower-left
  EXPECT_LT(at(1)[0], at(0)[0]);                         // large before small
}

TEST(LayoutNest, RandomFootprintsNeverOverlapAndKeepTheGap) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> size(3.0f, 45.0f), angle(0.0f, 6.2831853f), height(0.0f, 40.0f);
  for (int round = 0; round < 4; ++round) {
    std::vector<Footprint> fps;
    const int n = 8 + round * 4;
    for (int i = 0; i < n; ++i) {
      Footprint fp{"f" + std::to_string(i), {}, height(rng)};
      const float rx = size(rng), ry = size(rng) * 0.6f;
      const int corners = 3 + int(rng() % 7);
      for (int k = 0; k < corners; ++k) {
        // Angles come unsorted, so the hull has to put the corners in order; the shift by (-10, 7)
        // keeps the outline off centre.
        const float a = angle(rng);
        fp.points.push_back({rx * std::cos(a) - 10.0f, ry * std::sin(a) + 7.0f});
      }
      fps.push_back(std::move(fp));
    }
    // The four rounds pair gap and margin as (3, 0), (0, 4), (3, 4) and (0, 0), so each mix of
    // zero and non-zero occurs.
    const float gap = round % 2 ? 0.0f : 3.0f, margin = round % 3 ? 4.0f : 0.0f;
    auto plates = layout::nest(fps, prof(), gap, margin);
    ASSERT_TRUE(plates) << plates.error().message();
    expect_sound(fps, *plates, gap, margin);
  }
}
