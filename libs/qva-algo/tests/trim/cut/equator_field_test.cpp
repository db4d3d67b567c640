#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/trim/cut/cutter.hpp"
#include "qva_algo/trim/cut/equator_field.hpp"
#include "qva_testkit/solids.hpp"

namespace qva_algo::trim::cutter {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A square loop of side 2h about (cx, cy) at height z, 12 points a side.
std::vector<Vec3> square(double cx, double cy, double h, double z) {
  std::vector<Vec3> out;
  const double c[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 12; ++k) {
      const double f = k / 12.0;
      out.push_back({cx + c[s][0] + f * (c[(s + 1) % 4][0] - c[s][0]), cy + c[s][1] + f * (c[(s + 1) % 4][1] - c[s][1]), z});
    }
  return out;
}

NodeLoops at(Vec2 p, const std::vector<std::vector<Vec3>>& loops, double outer) {
  std::vector<std::array<double, 4>> boxes;
  std::vector<Vec3> pts;
  for (const auto& l : loops) {
    double b[4] = {kInf, kInf, -kInf, -kInf};
    for (const auto& q : l) {
      b[0] = std::min(b[0], q[0]), b[1] = std::min(b[1], q[1]);
      b[2] = std::max(b[2], q[0]), b[3] = std::max(b[3], q[1]);
    }
    boxes.push_back({b[0] - outer - 1.5, b[1] - outer - 1.5, b[2] + outer + 1.5, b[3] + outer + 1.5});
    pts.insert(pts.end(), l.begin(), l.end());
  }
  return node_loops(p, loops, boxes, pts, outer);
}

TEST(TrimEquatorField, NodeLoopsNearOneAndTwoLoops) {
  const double outer = 0.8;
  // 0.5 mm outside one loop: its distance and its height.
  const auto one = at({2.5, 0.0}, {square(0, 0, 2, 4.0)}, outer);
  EXPECT_DOUBLE_EQ(one.dist, 0.5);
  EXPECT_DOUBLE_EQ(one.height, 4.0);
  EXPECT_FALSE(one.inside);
  EXPECT_EQ(one.near, 1u);
  EXPECT_TRUE(std::isnan(one.depth_z));
  // Two loops at a contact: 0.2 from the first, 0.4 from the second takes
  // the higher; at 0.6 from the second, it counts 0.8 mm lower.
  const std::vector<std::vector<Vec3>> pair{square(0, 0, 2, 4.0), square(4.6, 0, 2, 5.0)};
  const auto close = at({2.2, 0.0}, pair, outer);
  EXPECT_NEAR(close.dist, 0.2, 1e-12);
  EXPECT_DOUBLE_EQ(close.height, 5.0);
  const std::vector<std::vector<Vec3>> wider{square(0, 0, 2, 4.0), square(4.8, 0, 2, 5.0)};
  const auto far = at({2.2, 0.0}, wider, outer);
  EXPECT_NEAR(far.height, 5.0 - 0.8, 1e-12);
  // Inside: depth and the boundary height of the deepest loop.
  const auto in = at({0.5, 0.0}, {square(0, 0, 2, 4.0)}, outer);
  EXPECT_TRUE(in.inside);
  EXPECT_DOUBLE_EQ(in.dist, 0.0);
  EXPECT_DOUBLE_EQ(in.depth, 1.5);
  EXPECT_DOUBLE_EQ(in.depth_z, 4.0);
}

TEST(TrimEquatorField, FarNodeTakesTheNearestLoopPoint) {
  const double outer = 0.8;
  auto loop = square(0, 0, 2, 4.0);
  loop[5][2] = 6.0;  // (−2 + 5/12 * 4, −2)
  const Vec2 p{loop[5][0], -2.0 - 2.0};
  const auto r = at(p, {loop}, outer);  // 2 mm outside: beyond outer + 0.5
  EXPECT_DOUBLE_EQ(r.height, 6.0);
  EXPECT_LE(r.dist, 2.0);
  // Outside every grown box: no candidate, still the nearest point.
  const auto none = at({30.0, 0.0}, {loop}, outer);
  EXPECT_EQ(none.near, 0u);
  EXPECT_TRUE(std::isfinite(none.height));
  EXPECT_NEAR(none.dist, 28.0, 1e-9);
}

// The scene: flat gum at z = 0, one covered crown (a 4 mm box on a
// narrower stem, so it overhangs), one uncovered crown off to the side.
struct Scene {
  qv_mesh::TriMesh gum, teeth;
  std::vector<Vec3> covered = square(0, 0, 2, 3.5);
  std::vector<Vec3> uncovered = square(8, 0, 1.5, 3.0);
  line::ToothLoop cov, unc;

  Scene() {
    gum.vertices = {{-12, -12, 0}, {14, -12, 0}, {14, 12, 0}, {-12, 12, 0}};
    gum.faces = {{0, 1, 2}, {0, 2, 3}};
    qva_testkit::add_box(teeth, {-2, -2, 2}, {2, 2, 5});  // overhangs the stem by 1 mm
    qva_testkit::add_box(teeth, {-1, -1, 0.01f}, {1, 1, 2});
    qva_testkit::add_box(teeth, {6.5f, -1.5f, 0.01f}, {9.5f, 1.5f, 3});
    cov.points = covered;
    unc.points = uncovered;
  }
};

TEST(TrimEquatorField, CoveredCrownUncoveredToothAndFarNodes) {
  const Scene s;
  const grid::PlanGrid g{{-6, -6}, {12, 6}, 91, 61};  // 0.2 mm
  const line::ToothLoop* cov[] = {&s.cov};
  const line::ToothLoop* unc[] = {&s.unc};
  const FieldContext ctx{s.teeth, s.gum, {}, {}, 10.0};
  const FieldOffsets off{0.8, 0.1, 0.0};
  const auto field = equator_field(g, cov, unc, ctx, off);
  ASSERT_EQ(field.size(), g.size());
  auto h = [&](double x, double y) {
    const size_t i = static_cast<size_t>(std::lround((x + 6) / 0.2)), j = static_cast<size_t>(std::lround((y + 6) / 0.2));
    return field[i * g.ny + j];
  };
  // Over the uncovered tooth and outside the covered loop: removed.
  EXPECT_EQ(h(8.0, 0.0), 20.0);
  // Near the covered loop, about its equator height; inside it, never
  // below the gum plus clearance.
  EXPECT_NEAR(h(2.2, 0.0), 3.5, 0.3);
  EXPECT_GE(h(1.6, 0.0), 0.1 + 0.1 - 1e-9);
  // Far from the loops the edge climbs 10 mm per mm.
  EXPECT_GT(h(-6.0, -6.0), h(-3.0, 0.0) + 10.0);
  // The same bits on any thread count.
  const auto runs = qv_jobs::under_thread_counts([&] { return equator_field(g, cov, unc, ctx, off); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(TrimEquatorField, BarCeilingCapsAndOneColumnGrid) {
  const Scene s;
  bars::Bar bar;
  bar.start = {2.0, -1.0};
  bar.end = {2.0, 1.0};
  bar.start_z = bar.end_z = 1.0;
  const std::vector<bars::Bar> bl{bar};
  const grid::PlanGrid g{{-6, -6}, {12, 6}, 91, 61};
  const line::ToothLoop* cov[] = {&s.cov};
  const FieldContext ctx{s.teeth, s.gum, bl, {}, 10.0};
  const auto field = equator_field(g, cov, {}, ctx, {0.8, 0.1, 0.0});
  // At (2.4, 0), 0.4 mm from the bar: no higher than its ceiling.
  const size_t k = static_cast<size_t>(std::lround(8.4 / 0.2)) * g.ny + 30;
  EXPECT_LE(field[k], 1.0);
  // One node column: the step falls back to 0.3 and the field is made.
  const grid::PlanGrid one{{0.0, -6.0}, {0.0, 6.0}, 1, 61};
  const auto thin = equator_field(one, cov, {}, {s.teeth, s.gum, {}, {}, 10.0}, {0.8, 0.1, 0.0});
  ASSERT_EQ(thin.size(), 61u);
  EXPECT_TRUE(std::isfinite(thin[30]));
}

TEST(TrimEquatorField, GridDistanceMatchesAScanOfTheBorder) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 6; ++trial) {
    const size_t nx = 40 + trial * 7, ny = 33 + trial * 5;
    const grid::PlanGrid g{{-3.1, 1.7}, {-3.1 + 0.17 * double(nx - 1), 1.7 + 0.13 * double(ny - 1)}, nx, ny};
    const auto nodes = g.nodes();
    std::vector<uint8_t> mask(g.size(), 0);
    // Blobs, one touching the grid edge; the last trial has an empty mask.
    if (trial < 5)
      for (int b = 0; b < 3; ++b) {
        const double cx = std::uniform_real_distribution<>(0, double(nx))(rng);
        const double cy = b == 0 ? 0.0 : std::uniform_real_distribution<>(0, double(ny))(rng);
        const double r = std::uniform_real_distribution<>(2, 8)(rng);
        for (size_t k = 0; k < g.size(); ++k)
          if (std::hypot(double(k / ny) - cx, double(k % ny) - cy) < r) mask[k] = 1;
      }
    std::vector<size_t> idx(g.size());
    for (size_t k = 0; k < idx.size(); ++k) idx[k] = k;
    const auto d = grid_distance(nodes, mask, idx, nx, ny);
    std::vector<std::array<float, 2>> border;
    for (size_t k = 0; k < g.size(); ++k) {
      const size_t i = k / ny, j = k % ny;
      if (mask[k] && (i == 0 || j == 0 || i + 1 == nx || j + 1 == ny || !mask[k - 1] || !mask[k + 1] ||
                      !mask[k - ny] || !mask[k + ny]))
        border.push_back({float(nodes[k][0]), float(nodes[k][1])});
    }
    for (size_t k = 0; k < g.size(); ++k) {
      float best = std::numeric_limits<float>::infinity();
      const float x = float(nodes[k][0]), y = float(nodes[k][1]);
      for (const auto& b : border) best = std::min(best, (x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]));
      const double want = border.empty() ? kInf : mask[k] ? 0.0 : double(std::sqrt(best));
      ASSERT_EQ(d[k], want) << trial << " " << k;
    }
  }
}

TEST(TrimEquatorField, CoarseBlendInsideTheLoops) {
  const std::vector<std::vector<Vec3>> loops{square(0, 0, 3, 0.0)};
  int calls = 0;
  const Evaluator ev = [&](const grid::PlanGrid& c) {
    ++calls;
    std::vector<double> v(c.size());
    for (size_t k = 0; k < c.size(); ++k) v[k] = 10.0 + c.node(k)[0];
    return v;
  };
  // One row, no loops, or nothing deeper than 0.6 mm: untouched, no call.
  {
    std::vector<double> f(10, 1.0);
    coarse_inside({{-3, 0}, {3, 0}, 10, 1}, f, loops, ev);
    coarse_inside({{-3, -3}, {3, 3}, 5, 2}, f, {}, ev);
    std::vector<double> f2(4, 1.0);
    coarse_inside({{2.5, 2.5}, {2.6, 2.6}, 2, 2}, f2, loops, ev);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(f, std::vector<double>(10, 1.0));
  }
  // Extent 6 mm: coarse nodes every 0.3 mm exactly. Nodes 0.9 mm inside
  // take half of the coarse value, 1.2 mm and deeper all of it.
  const grid::PlanGrid g{{-3, -3}, {3, 3}, 61, 61};  // 0.1 mm
  std::vector<double> f(g.size(), 0.0);
  coarse_inside(g, f, loops, ev);
  EXPECT_EQ(calls, 1);
  auto at = [&](double x, double y) { return f[size_t(std::lround((x + 3) * 10)) * 61 + size_t(std::lround((y + 3) * 10))]; };
  EXPECT_NEAR(at(-2.1, 0.0), 0.5 * (10.0 - 2.1), 1e-9);  // 0.9 inside
  EXPECT_NEAR(at(0.0, 0.0), 10.0, 1e-9);                 // on a coarse node
  EXPECT_NEAR(at(-1.5, 0.3), 10.0 - 1.5, 1e-9);
  EXPECT_EQ(at(-2.5, 0.0), 0.0);  // 0.5 inside
}

}  // namespace
}  // namespace qva_algo::trim::cutter
