/*
 * Checks how two aligner surfaces are posed, closed onto each other and ground until enough teeth
 * touch. Most cases use flat slabs, for which the contact amount is simply the distance between
 * them and can be stated exactly. Negative amounts close the bite and positive ones open it. The
 * equilibration tests build on this: a height step of 0.1 mm between the sides fixes how many
 * steps are needed and how deep the grinding goes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/aligner_bite/closing.hpp"

namespace ab = qva_algo::aligner_bite;
using ab::kInf;
using qva_algo::Vec3;

namespace {

ab::Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// A flat arch of 41 x 41 cells at height z: the right half (i < 20) carries
// right_label, the rest left_label; the aligner is on top everywhere with
// `depth` of room down to its floor.
ab::Surface flat(double z, ab::Label right_label, ab::Label left_label, double depth = 0.5) {
  ab::Surface s;
  // 10 mm at 0.25 mm spacing gives 41 nodes a side; node 20 lies at 5 mm and is the first of the
  // left half.
  s.grid = ab::Grid::make({0, 0}, {10, 10}, 0.25);
  s.top = ab::Raster<double>::filled(41, 41, z);
  s.full = s.top;
  s.floor = ab::Raster<double>::filled(41, 41, z - depth);
  s.labels = ab::Raster<ab::Label>::filled(41, 41, left_label);
  for (size_t i = 0; i < 20; ++i)
    for (size_t j = 0; j < 41; ++j) s.labels.set(i, j, right_label);
  s.mask = ab::Raster<bool>::filled(41, 41, true);
  return s;
}

}  // namespace

TEST(AlignerPose, PosesOpeningsAndSmallRules) {
  const std::vector<Vec3> p{{1, 10, 0}, {2, 0, 0}};
  // A zero amount must return the points bit for bit, whether hinged or vertical.
  EXPECT_EQ(ab::pose(p, false, 0.0, std::nullopt), p);
  EXPECT_EQ(ab::pose(p, true, 0.0, std::nullopt), p);
  const double a = 0.1;
  const auto h = ab::pose(p, false, a, Vec3{0, 0, 0});
  // A point 10 mm from the axis rises by 10 * sin(a), and its y shrinks to 10 * cos(a).
  EXPECT_NEAR(h[0][2], 10 * std::sin(a), 1e-12);
  EXPECT_NEAR(h[0][1], 10 - 10 * (1 - std::cos(a)), 1e-12);
  EXPECT_EQ(h[1], p[1]);  // on the axis
  // A missing pivot means the origin.
  EXPECT_EQ(ab::pose(p, false, a, std::nullopt), h);
  EXPECT_NEAR(ab::opening_at({0, 5, 3}, true, 0.7, std::nullopt), 0.7, 1e-15);
  // With the flag set the fourth tooth is not a front one, without it it is; a negative label is
  // not read as its positive counterpart.
  EXPECT_FALSE(ab::is_front(-13, true));
  EXPECT_TRUE(ab::is_front(14, false));
  EXPECT_FALSE(ab::is_front(14, true));
  struct Case {
    double target, want;
  };
  // Thickness is interpolated between an opening of 2.0 at 0.6 mm and 1.0 at 0.3 mm. A target of
  // 1.5 lies halfway and gives 0.45; targets outside the range stop at the nearer end.
  for (const Case& c : {Case{1.5, 0.45}, Case{2.5, 0.6}, Case{0.5, 0.3}})
    EXPECT_NEAR(ab::solve_thickness(2.0, 1.0, 0.6, 0.3, c.target), c.want, 1e-12) << c.target;
  // Equal openings leave no slope to divide by, and the smaller thickness is returned.
  EXPECT_EQ(ab::solve_thickness(1.0, 1.0, 0.6, 0.3, 0.9), 0.3);
}

TEST(AlignerPose, AtPoseReportsGapsLabelsAndSides) {
  const ab::Surface fixed = flat(0.0, 46, 36);
  // The fixed surface lies at z = 0, so a point's height is its gap. With a tolerance of 0.1 only
  // the two points at 0.05 are contacts; the left side still reports its smallest gap, 0.5.
  const std::vector<Vec3> pts{{1, 1, 0.05}, {1.25, 1, 0.05}, {8, 1, 0.5}, {8, 1.25, 0.6}, {12, 1, 0}, {10, 5, 0}};
  const std::vector<ab::Label> labels{16, 16, 26, 26, 26, 55};
  const ab::Closing c = ab::at_pose(fixed, pts, labels, true, 0.0, std::nullopt, 0.1, nullptr, nullptr);
  EXPECT_EQ(c.sides.right, (std::vector<ab::Label>{16, 46}));
  EXPECT_TRUE(c.sides.left.empty());
  EXPECT_DOUBLE_EQ(*c.right_gap, 0.05);
  EXPECT_DOUBLE_EQ(*c.left_gap, 0.5);
  EXPECT_EQ(c.gaps[4], kInf);  // outside the grid
  EXPECT_EQ(c.opposing[4], 0);
  EXPECT_EQ(c.opposing[5], 36);  // last row: labelled, no gap
  EXPECT_EQ(c.gaps[5], kInf);
  EXPECT_EQ(c.moving_contacts.at(16), 2u);
  EXPECT_EQ(c.fixed_contacts.at(46), 2u);
}

// Slabs a given distance apart (negative: overlapping) close onto each other.
TEST(AlignerClosing, FirstContactOfSlabsTable) {
  const ab::Surface fixed = flat(0.0, 46, 36);
  std::vector<Vec3> pts;
  for (double x = 1; x < 9; x += 0.5) pts.push_back({x, 5, 0});
  struct Case {
    double apart;
    double want;
    bool exact;
  };
  // The amount undoes the distance: slabs 3 mm apart close by -3, slabs overlapping by 2 open by
  // 2. The search ends at -8 one way and 24 the other, and a contact beyond either end returns the
  // limit itself, hence the exact comparison.
  for (const Case& c : {Case{3.0, -3.0, false}, Case{-2.0, 2.0, false}, Case{-10.0, 10.0, false},
                        Case{-30.0, 24.0, true}, Case{9.0, -8.0, true}}) {
    std::vector<Vec3> moved = pts;
    for (Vec3& p : moved) p[2] = c.apart;
    const auto t = ab::first_contact(fixed.grid, fixed, moved, true, std::nullopt, std::nullopt, 50, nullptr);
    ASSERT_TRUE(t) << c.apart;
    if (c.exact) {
      EXPECT_EQ(*t, c.want) << c.apart;
    } else {
      // The tolerance is a 24 mm range halved 49 times, about 4e-14 mm.
      EXPECT_NEAR(*t, c.want, 24.0 / std::pow(2.0, 49)) << c.apart;
    }
  }
  // Hinge limits about the x axis: ±12°, widened to 36°.
  ab::Surface wide = fixed;
  // The grid reaches 100 mm each way so that the points are still above it after a turn of 36°.
  wide.grid = ab::Grid::make({-100, -100}, {100, 100}, 1.0);
  wide.top = ab::Raster<double>::filled(201, 201, 0.0);
  // Both sets are only 5 mm from the axis in y, so turning barely changes their height: 20 mm up
  // cannot come down within 12°, and 100 mm down cannot get out within 36°.
  const std::vector<Vec3> far{{0, 5, 20}, {1, 5, 20}}, deep{{0, 5, -100}, {1, 5, -100}};
  EXPECT_EQ(*ab::first_contact(wide.grid, wide, far, false, std::nullopt, std::nullopt, 50, nullptr),
            -0.20943951023931956);
  EXPECT_EQ(*ab::first_contact(wide.grid, wide, deep, false, std::nullopt, std::nullopt, 50, nullptr),
            3 * 0.20943951023931956);
  // With no point over the grid there is no contact to search for.
  std::vector<Vec3> outside{{50, 50, 1}};
  EXPECT_FALSE(ab::first_contact(fixed.grid, fixed, outside, true, std::nullopt, std::nullopt, 50, nullptr));
  // A front interfering while the slabs are apart stops the closing first.
  const ab::Front front =
      ab::Front::make({{5, 12, 0}}, {31}, {0.5}, std::vector<Vec3>{{5, 12, 2}}, {11}, {0.5}, identity(), 1.0);
  std::vector<Vec3> apart = pts;
  for (Vec3& p : apart) p[2] = 3.0;
  EXPECT_NEAR(*ab::first_contact(fixed.grid, fixed, apart, true, std::nullopt, std::nullopt, 50, &front), -1.0, 1e-6);  // single-precision index
}

TEST(AlignerClosing, ClosingOfSurfacesAndEmptyMasks) {
  const ab::Surface fixed = flat(0.0, 46, 36);
  const ab::Surface moving = flat(3.0, 16, 26);
  const auto c = ab::closing(fixed, moving, identity(), true, std::nullopt, 0.1, nullptr, nullptr);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->amount, -3.0, 1e-12);
  EXPECT_NEAR(*c->right_gap, 0.0, 1e-12);
  EXPECT_EQ(c->sides.right, (std::vector<ab::Label>{16, 46}));
  EXPECT_EQ(c->sides.left, (std::vector<ab::Label>{26, 36}));
  const ab::Raster<bool> none = ab::Raster<bool>::filled(41, 41, false);
  // A mask that excludes every cell gives no closing at all.
  EXPECT_FALSE(ab::closing(fixed, moving, identity(), true, std::nullopt, 0.1, &none, nullptr));
}

TEST(AlignerEquilibration, RoomAndHoleFilling) {
  ab::Surface s = flat(1.0, 46, 36, 0.3);
  s.mask.set(0, 0, false);
  // A floor above the top would make the room negative; it has to end at 0.
  s.floor.set(1, 0, 2.0);
  const auto r = ab::room(s, 0.2);
  EXPECT_EQ(r.at(0, 0), 0.0);
  EXPECT_EQ(r.at(1, 0), 0.0);
  // 0.3 mm is available down to the floor, but the limit passed in caps it at 0.2; a negative
  // limit gives 0.
  EXPECT_EQ(r.at(5, 5), 0.2);
  EXPECT_EQ(ab::room(s, -1.0).at(5, 5), 0.0);
  ab::Raster<double> raw = ab::Raster<double>::filled(5, 5, 0.0);
  raw.set(2, 2, 0.3);  // single: stays single
  raw.set(0, 0, 0.1);
  raw.set(0, 2, 0.2);  // (0, 1) lies between two ground cells
  raw.set(4, 0, 0.4);  // only cyclic neighbours would pair it with (0, 0)
  const auto f = ab::fill_grind_holes(raw);
  // A hole between two ground cells takes the deeper of their values, here 0.2 out of 0.1 and 0.2.
  EXPECT_EQ(f.at(0, 1), 0.2);
  EXPECT_EQ(f.at(1, 2), 0.3);  // (0, 2) and (2, 2)
  // This cell has a ground neighbour on one side only and stays untouched.
  EXPECT_EQ(f.at(2, 1), 0.0);
  EXPECT_EQ(f.at(4, 4), 0.0);  // no wrap to (0, 4) / (4, 0)
  EXPECT_EQ(f.at(3, 3), 0.0);
}

// The stops of the equilibration on two flat arches: the moving right
// tooth 16 touches first, the left teeth 0.1 mm later.
TEST(AlignerEquilibration, StopsTable) {
  const ab::Surface fixed = flat(0.0, 46, 36);
  ab::Surface moving = flat(1.0, 16, 26);
  for (size_t i = 20; i < 41; ++i)
    for (size_t j = 0; j < 41; ++j) moving.top.set(i, j, 1.1);
  // The floor is derived again because raising the left half changed the top.
  moving.floor = moving.top.map([](double v) { return v - 0.5; });
  // A front point 1.63 mm over its fixed partner with 0.5 mm of allowance:
  // it starts to interfere at the seventh step.
  const ab::Front front =
      ab::Front::make({{5, 12, 0}}, {0}, {0.0}, std::vector<Vec3>{{5, 12, 1.63}}, {0}, {0.5}, identity(), 1.0);
  struct Case {
    const char* name;
    size_t per_side;
    double max_grind;
    const ab::Front* front;
    const char* stop;
    size_t steps;
    bool done;
  };
  // Closing goes on in steps of 0.02 mm, so the left side, 0.1 mm behind, arrives at step 5. A
  // touching pair counts as two teeth, one of each aligner, so a goal of 2 can be met and a goal
  // of 3 cannot. With the front, 1.63 - 0.5 leaves 1.13 mm of travel: step 6 stands at 1.12 and
  // step 7 would be at 1.14.
  for (const Case& c : {Case{"goal", 2, 0.3, nullptr, "", 5, true}, Case{"spessore", 2, 0.0, nullptr, "spessore", 0, false},
                        Case{"anteriori", 3, 0.3, &front, "anteriori", 6, false},
                        Case{"passi", 3, 5.0, nullptr, "passi", 200, false},
                        Case{"at once", 0, 0.3, nullptr, "", 0, true}}) {
    ab::Surface mv = moving;
    // 200 steps close 4 mm, far more than the usual 0.5 mm of room on each aligner, so both floors
    // are lowered to let the step limit be what ends the run.
    if (std::string(c.name) == "passi") mv.floor = mv.top.map([](double v) { return v - 10.0; });
    ab::Surface fx = fixed;
    if (std::string(c.name) == "passi") fx.floor = fx.top.map([](double v) { return v - 10.0; });
    const ab::Equilibration e =
        ab::equilibrate(fx, mv, identity(), true, std::nullopt, 0.01, c.per_side, c.max_grind, nullptr, c.front);
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e.closing && e.initial && e.amount);
    EXPECT_EQ(e.stop, c.stop);
    EXPECT_EQ(e.steps, c.steps);
    EXPECT_EQ(e.done, c.done);
    const double t0 = e.initial->amount;
    EXPECT_NEAR(t0, -1.0, 1e-9);
    EXPECT_NEAR(*e.amount, t0 - 0.02 * double(c.steps), 1e-12);
    double mg = 0.0, fg = 0.0;
    for (double v : e.moving_grind.values) mg = std::max(mg, v);
    for (double v : e.fixed_grind.values) fg = std::max(fg, v);
    // A run that stops before its first step must leave both aligners unground.
    if (c.steps == 0) {
      EXPECT_EQ(mg, 0.0);
      EXPECT_EQ(fg, 0.0);
    }
    if (std::string(c.name) == "goal") {
      // Tooth 16 overlaps by 0.1 mm at step 5: half on each aligner.
      EXPECT_NEAR(e.moving_grind.at(5, 5), 0.05, 1e-9);
      EXPECT_NEAR(e.fixed_grind.at(5, 5), 0.05, 1e-9);
      // The left teeth have only just met at this step, so nothing is taken from them.
      EXPECT_NEAR(e.moving_grind.at(30, 5), 0.0, 1e-9);
      EXPECT_EQ(e.closing->sides.left, (std::vector<ab::Label>{26, 36}));
    }
    if (std::string(c.name) == "anteriori") {
      // Six steps of 0.02 overlap by 0.12 mm, half on each aligner.
      EXPECT_NEAR(e.moving_grind.at(5, 5), 0.06, 1e-9);
    }
  }
}

TEST(AlignerEquilibration, SharesFollowTheRoomOfEachAligner) {
  // The fixed aligner has 0.02 mm of room, the moving one 0.5 mm: a 0.1 mm
  // overlap leaves 0.08 mm to the moving aligner.
  const ab::Surface fixed = flat(0.0, 46, 36, 0.02);
  ab::Surface moving = flat(1.0, 16, 26, 0.5);
  for (size_t i = 20; i < 41; ++i)
    for (size_t j = 0; j < 41; ++j) moving.top.set(i, j, 1.1);
  moving.floor = moving.top.map([](double v) { return v - 0.5; });
  // Equal halves would take 0.05 mm from each and go through the fixed floor, so the fixed share
  // ends at 0.02 and the rest moves over.
  const auto e = ab::equilibrate(fixed, moving, identity(), true, std::nullopt, 0.01, 2, 0.3, nullptr, nullptr);
  ASSERT_EQ(e.steps, 5u);
  EXPECT_NEAR(e.moving_grind.at(5, 5), 0.08, 1e-9);
  EXPECT_NEAR(e.fixed_grind.at(5, 5), 0.02, 1e-9);
}
