/*
 * Checks how named half planes cut a large square down to a convex outline. A half plane keeps the
 * points p with n·p <= c, and Outline::make applies the given ones to a square of side 2000
 * centred on the origin. The cases read the result back through edges, lengths, interior angles,
 * containment and JSON, including walls that end up without an edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/study_base/outline.hpp"

namespace qva_algo::study_base::outline {
namespace {

HalfPlane placed(const char* name, Vec2 n, double c) { return {name, n, c}; }

TEST(StudyBaseOutline, SquareAndRectangle) {
  const Outline none = Outline::make({});
  EXPECT_EQ(none.points.size(), 4u);
  EXPECT_EQ(none.edge_wall, std::vector<uint64_t>(4, kNoWall));
  EXPECT_DOUBLE_EQ(none.area(), 4'000'000.0);
  EXPECT_FALSE(none.edge("back"));

  const Outline r = Outline::make({placed("right", {1, 0}, 10), placed("left", {-1, 0}, 10),
                                   placed("front", {0, 1}, 5), placed("back", {0, -1}, 5)});
  EXPECT_EQ(r.points.size(), 4u);
  EXPECT_NEAR(r.area(), 200.0, 1e-9);
  // An index below 4 also rules out kNoWall, so no side of the starting square survives here.
  for (uint64_t w : r.edge_wall) EXPECT_LT(w, 4u);
  for (const char* n : {"right", "left", "front", "back"}) EXPECT_TRUE(r.edge(n)) << n;
  EXPECT_NEAR(r.edge_length("right"), 10.0, 1e-9);
  EXPECT_NEAR(r.edge_length("front"), 20.0, 1e-9);
  // The interior angle is 180 degrees minus the angle between the normals: opposite normals give
  // 0, equal ones 180.
  EXPECT_EQ(r.interior_deg("right", "left"), 0.0);
  EXPECT_EQ(r.interior_deg("right", "right"), 180.0);
  EXPECT_NEAR(*r.interior_deg("right", "front"), 90.0, 1e-12);
  EXPECT_TRUE(r.contains({10, 0}, 0));
  // The second argument is an inward margin: 10 <= 10 - 0.5 fails. With margin 0, an overshoot of
  // 1e-10 still passes.
  EXPECT_FALSE(r.contains({10, 0}, 0.5));
  EXPECT_TRUE(r.contains({10 + 1e-10, 0}, 0));
  EXPECT_FALSE(r.contains({std::nan(""), 0}, 0));
}

TEST(StudyBaseOutline, UnplacedIdleAndDegenerateWalls) {
  HalfPlane back = HalfPlane::at_angle("back", 0, 1);
  EXPECT_EQ(back.n, (Vec2{0.0, -1.0}));
  EXPECT_EQ(back.c, -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(HalfPlane::at_angle("f", 180, 1).n[1], 1.0, 1e-15);
  EXPECT_NEAR(HalfPlane::at_angle("s", 90, 1).n[0], 1.0, 1e-15);
  const Outline o = Outline::make({back, placed("idle", {1, 0}, 5000)});
  EXPECT_EQ(o.walls.size(), 2u);
  EXPECT_FALSE(o.edge("back"));
  EXPECT_FALSE(o.edge("idle"));
  EXPECT_EQ(o.edge_length("idle"), 0.0);
  EXPECT_TRUE(o.contains({1e6, 0}, 0) == false);  // the idle wall still counts for containment
  EXPECT_TRUE(to_json(o)["walls"][0]["c"].is_null());
  EXPECT_EQ(to_json(o)["edge_wall"].dump(),
            "[18446744073709551615,18446744073709551615,18446744073709551615,18446744073709551615]");
  // The no-wall marker survives our reader.
  const auto back_again = qv_json::parse(to_json(o).dump());
  ASSERT_TRUE(back_again.has_value());
  EXPECT_EQ((*back_again)["edge_wall"][0].get<uint64_t>(), kNoWall);

  // With a zero normal the test is 0 <= c at every point: c = 0 cuts nothing away, c = -1 removes
  // the whole square.
  EXPECT_EQ(Outline::make({placed("zero", {0, 0}, 0)}).points.size(), 4u);
  const Outline gone = Outline::make({placed("zero", {0, 0}, -1), placed("x", {1, 0}, 1)});
  EXPECT_TRUE(gone.points.empty());
  EXPECT_EQ(gone.area(), 0.0);
  EXPECT_FALSE(gone.interior_deg("x", "zero"));
}

TEST(StudyBaseOutline, CornerMergeAndAngles) {
  // A wall through the corner (1000, -1000) of the square.
  const Outline o = Outline::make({placed("cut", {1, -1}, 2000)});
  EXPECT_EQ(o.points.size(), 4u);
  EXPECT_FALSE(o.edge("cut"));
  // Two walls 65 degrees apart.
  const double a = 65 * 0.017453292519943295;
  const Outline v = Outline::make({placed("back", {0, -1}, 10), placed("side", {std::sin(a), -std::cos(a)}, 10)});
  EXPECT_NEAR(*v.interior_deg("back", "side"), 115.0, 1e-9);
  // At c = 1e5 the side wall lies far outside the square, so it has no edge and the angle is
  // empty.
  const Outline w = Outline::make({placed("back", {0, -1}, 10), placed("side", {std::sin(a), -std::cos(a)}, 1e5)});
  EXPECT_FALSE(w.interior_deg("back", "side"));
  // Built by hand to get a NaN normal past make: both walls have edges, so the answer is NaN and
  // not empty.
  EXPECT_TRUE(std::isnan(*Outline{{{0, 0}, {1, 0}, {0, 1}}, {0, 1, kNoWall},
                                  {placed("a", {std::nan(""), 0}, 0), placed("b", {0, 1}, 0)}}
                               .interior_deg("a", "b")));
}

}  // namespace
}  // namespace qva_algo::study_base::outline
