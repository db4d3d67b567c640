/*
 * Labels a disc on a flat 6 mm grid and checks the margin line traced round it: closed inside the
 * sheet, open where the sheet cuts the disc, and empty for input that gives no line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "meshes.hpp"
#include "qva_algo/manual/margin.hpp"

namespace {

using namespace qva_algo;
using manual::margin::margin_line;

struct Disc {
  manual_meshes::Mesh m;
  std::vector<uint16_t> labels;
  explicit Disc(double cx, double cy, double r) {
    m.grid(30, 30, 0.2, [](double x, double y) { return Vec3{x, y, 0.0}; });
    labels.assign(m.v.size(), 0);
    for (size_t v = 0; v < m.v.size(); ++v)
      if (std::hypot(m.v[v][0] - cx, m.v[v][1] - cy) < r) labels[v] = 21;
  }
};

TEST(MarginLine, ClosedLoopRoundADisc) {
  const Disc d(3.0, 3.0, 1.5);
  const auto line = margin_line(d.m.v, d.m.t, d.labels, 21);
  const auto loops = line.polylines();
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_TRUE(loops[0].closed);
  EXPECT_EQ(loops[0].points.size(), line.points.size());
  EXPECT_EQ(line.segments.size(), line.points.size());
  EXPECT_NEAR(line.length(), 2.0 * M_PI * 1.5, 1.5);
  // Every cut lies between 12 % and 88 % of its edge: off the grid nodes.
  for (const Vec3& p : line.points) {
    // fx and fy are positions within a cell. On an axis-parallel edge one of them is near 0 or 1,
    // so the larger distance to a grid line is the cut's place on its edge: 0.05 mm along gives
    // 0.25.
    const double fx = std::fmod(p[0], 0.2) / 0.2, fy = std::fmod(p[1], 0.2) / 0.2;
    const double f = std::max(std::min(fx, 1.0 - fx), std::min(fy, 1.0 - fy));
    EXPECT_GE(f, 0.12 - 1e-9);
  }
}

TEST(MarginLine, OpenAtTheScanBorderAndEmptyWhenUnusable) {
  // The centre lies on the sheet's x = 0 side, so half the disc is missing and the line must end
  // there.
  const Disc edge(0.0, 3.0, 1.5);
  const auto line = margin_line(edge.m.v, edge.m.t, edge.labels, 21);
  const auto loops = line.polylines();
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_FALSE(loops[0].closed);
  const Disc d(3.0, 3.0, 1.5);
  const std::vector<uint16_t> short_labels(d.labels.begin(), d.labels.end() - 1);
  const auto none = margin_line(d.m.v, d.m.t, short_labels, 21);
  EXPECT_TRUE(none.points.empty() && none.segments.empty() && none.polylines().empty());
  EXPECT_EQ(none.length(), 0.0);
  EXPECT_TRUE(margin_line(d.m.v, {}, d.labels, 21).points.empty());
  // One vertex is smoothed below the half level.
  std::vector<uint16_t> one(d.labels.size(), 0);
  one[d.m.at(15, 15)] = 21;
  EXPECT_TRUE(margin_line(d.m.v, d.m.t, one, 21).segments.empty());
}

}  // namespace
