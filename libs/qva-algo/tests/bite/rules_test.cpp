/*
 * Checks the limits, error texts and tie-breaks of the bite registration steps by calling those
 * steps directly instead of running a whole registration. The first tests feed hand-made numbers
 * placed on or just either side of a limit, so a moved constant breaks a specific expectation. The
 * later ones take the fixture arches from the support header, which are built on first use and
 * then only read through const references. No test leaves state for another, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_jobs/thread_counts.hpp"
#include "support.hpp"

namespace {

using namespace bite_test;
using bite::BiteErrorKind;

// Tooth numbers without a usable position share the answer 9: 56 has quadrant 5 but stops being
// valid after digit 5, while 19, 30 and 0 have a digit out of range.
TEST(BiteRules, IndexMedianAndSubsample) {
  const std::pair<uint16_t, uint8_t> idx[] = {{11, 1}, {48, 8}, {55, 5}, {56, 9}, {0, 9}, {19, 9}, {30, 9}};
  for (auto [l, want] : idx) EXPECT_EQ(bite::index(l), want) << l;
  EXPECT_EQ(bite::median({1, 2, 3, 4}), 2.5);
  EXPECT_EQ(bite::median({5}), 5.0);
  EXPECT_TRUE(std::isnan(bite::median({})));
  // The picks are spread evenly and include both ends: the middle of 0 to 9 is 4.5, which must
  // come out as 4.
  EXPECT_EQ(sub_idx(10, 3), (std::vector<uint32_t>{0, 4, 9}));
  EXPECT_EQ(sub_idx(10, 2), (std::vector<uint32_t>{0, 9}));
  EXPECT_EQ(sub_idx(10, 25).size(), 10u);
  EXPECT_EQ(sub_idx(10, 1), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(sub_idx(10, 0).empty());
  // Nearly as many picks as items is where rounding could repeat an index or miss the end. The
  // last pick must still be index 40000.
  const auto s = sub_idx(40001, 40000);
  EXPECT_EQ(s.size(), 40000u);
  EXPECT_EQ(s.back(), 40000u);
}

// Five corners of a cube of edge e, enough to give an extent of e along x, y and z. The far top
// corners are left out, so valid indices run from 0 to 4.
std::vector<Vec3> cube(double e) {
  return {{0, 0, 0}, {e, 0, 0}, {0, e, 0}, {0, 0, e}, {e, e, 0}};
}

TEST(BiteRules, ScanRefusals) {
  const std::vector<Tri> faces{{0, 1, 2}, {0, 1, 3}};
  EXPECT_EQ(bite::BiteScan::create("s", {}, faces).error(), "the bite scan 's' must be a mesh with faces");
  // The size limit falls between edges of 4.9 and 5.0, and 5.0 itself is accepted.
  EXPECT_EQ(bite::BiteScan::create("s", cube(4.9), faces).error(), "'s' is very small: check that its units are millimetres");
  EXPECT_TRUE(bite::BiteScan::create("s", cube(5.0), faces));
  // A face naming a vertex beyond the list refuses the scan.
  const std::vector<Tri> bad{{0, 1, 2}, {0, 1, 5}};
  EXPECT_EQ(bite::BiteScan::create("s", cube(6), bad).error(), "the bite scan 's' has a face index beyond its vertices");
  // Vertex 4 is in no face, and a face of three equal corners adds nothing.
  const std::vector<Tri> with_point{{0, 1, 2}, {3, 3, 3}};
  // Only the corners of the one real face survive, so five vertices become three points. That face
  // is a right triangle with legs of 6, giving 6 * 6 / 2 = 18, and its winding from x to y makes
  // the normal point along +z.
  const auto scan = *bite::BiteScan::create("s", cube(6), with_point);
  EXPECT_EQ(scan.points.size(), 3u);
  EXPECT_DOUBLE_EQ(scan.area, 18.0);
  EXPECT_EQ(scan.normals[0], (Vec3{0, 0, 1}));
}

// Builds a fit whose tooth count and tooth distance are within the limits of check_fit, so the
// area alone decides whether it passes. The jump between teeth stays unset.
bite::Fit passing_fit(double area, const Mat4& pose) {
  bite::Fit f;
  f.metrics.area_mm2 = area;
  f.metrics.n_teeth = 3;
  f.metrics.tooth_fit_mm = 0.05;
  f.pose = pose;
  return f;
}

// Two placements of a scan of identical teeth, one tooth apart: the
// two-places error when their areas are close, the larger one otherwise.
TEST(BiteRules, TwoPlacesAndSelection) {
  // The candidate poses are pure translations, so these sample points all move by the same
  // distance and the separation reported is exactly 5.0 mm for b.
  const std::vector<Vec3> sample{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  const Mat4 a = identity4(), b = translation4({0, 5, 0}), c = translation4({0, 0.9, 0});
  // The second area is 1.19 times the first, which still counts as equally good. With 121 below,
  // the ratio is 1.21 and the larger fit wins outright.
  auto r = bite::select_fit({passing_fit(100, a), passing_fit(119, b)}, sample, "lower", "bite");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BiteErrorKind::Ambiguous);
  EXPECT_EQ(r.error().message(),
            "'bite' fits two places of the lower arch about equally well (5.0 mm apart): use a bite scan with more "
            "teeth, or the 3-point alignment");
  r = bite::select_fit({passing_fit(100, a), passing_fit(121, b)}, sample, "lower", "bite");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->metrics.area_mm2, 121);
  // Here the areas are close as well, but the poses lie only 0.9 mm apart, so they count as one
  // place and not as an ambiguity.
  EXPECT_TRUE(bite::select_fit({passing_fit(100, a), passing_fit(110, c)}, sample, "lower", "bite"));
  // An area of 50 is under the 90 mm2 that check_fit asks for. Selection still returns the fit
  // instead of an error, so a caller must run check_fit on what it gets.
  bite::Fit failing = passing_fit(50, b);
  r = bite::select_fit({failing}, sample, "lower", "bite");
  ASSERT_TRUE(r);  // the first fit, judged by the caller
  EXPECT_EQ(bite::select_fit({}, sample, "lower", "bite").error().message(),
            "no alignment found between the bite scan 'bite' and the lower arch");
}

TEST(BiteRules, CheckFitLimitsAndTexts) {
  bite::FitMetrics m;
  m.n_teeth = 2;
  // The comparison uses the unrounded area: 89.6 is refused although the message prints it as 90.
  m.area_mm2 = 89.6;
  auto e = bite::check_fit(m, "upper", "b");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(),
            "too little overlap between 'b' and the upper arch: 2 teeth and 90 mm2 in common (at least 2 teeth and 90 "
            "mm2 needed): the scan must show the outer faces of at least two teeth of both arches in contact");
  m.area_mm2 = 95;
  // Both values sit exactly on their limits and pass, so the limits are inclusive.
  m.tooth_fit_mm = 0.2;
  m.tooth_jump_mm = 0.08;
  EXPECT_FALSE(bite::check_fit(m, "upper", "b"));
  // An infinite distance has to fail as a mismatch and print as "inf", and a jump that was never
  // measured prints as 0.00.
  m.tooth_fit_mm = std::numeric_limits<double>::infinity();
  m.tooth_jump_mm.reset();
  e = bite::check_fit(m, "upper", "b");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, BiteErrorKind::NoMatch);
  EXPECT_EQ(e->message(),
            "'b' does not match the upper arch: at its best place its teeth lie inf mm from the crowns (at most 0.20 "
            "mm) and change by 0.00 mm from one tooth to the next (at most 0.08 mm): check that the bite scan is of "
            "this patient and not mirrored");
}

TEST(BiteRules, SideOfAFit) {
  struct Case {
    double right, left;
    uint8_t want;
  };
  // A side is named only when it holds strictly more than 80 percent of the area. With 80 against
  // 20 the answer is 2, both sides; 80.1 against 19.9 gives 1, the right, and the reverse gives 0,
  // the left.
  for (auto c : {Case{80, 20, 2}, Case{80.1, 19.9, 1}, Case{19.9, 80.1, 0}, Case{50, 50, 2}}) {
    bite::FitMetrics m;
    m.teeth = {{45, c.right}, {35, c.left}};
    EXPECT_EQ(bite::side(m), c.want) << c.right;
  }
  // Without any teeth there is no share to compare, and the result is again 2.
  EXPECT_EQ(bite::side({}), 2);
}

TEST(BiteRules, ThreePointSpread) {
  const Mat4 f = identity4();
  // The third point stands 3 mm off the line through the other two, which is enough spread. The
  // refused sets below lower it to 1 mm.
  const std::vector<Vec3> arch{{0, 0, 0}, {10, 0, 0}, {5, 3, 0}};
  EXPECT_EQ(bite::kabsch_init(f, std::vector<Vec3>(arch.begin(), arch.begin() + 2),
                              std::vector<Vec3>(arch.begin(), arch.begin() + 2))
                .error(),
            "3 pairs of corresponding points are needed (arch and bite)");
  const std::string aligned =
      "the 3 points are aligned or too close: pick distant points (for example canine, premolar and molar)";
  // The spread is tested on both point sets: here the bite picks are too flat, in the next line
  // the arch picks.
  EXPECT_EQ(bite::kabsch_init(f, arch, std::vector<Vec3>{{0, 0, 0}, {10, 0, 0}, {5, 1, 0}}).error(), aligned);
  EXPECT_EQ(bite::kabsch_init(f, std::vector<Vec3>{{0, 0, 0}, {10, 0, 0}, {5, 1, 0}}, arch).error(), aligned);
  const auto ok = bite::kabsch_init(f, arch, arch);
  ASSERT_TRUE(ok);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((*ok)[i], identity4()[i], 1e-9);
  // Picks in case coordinates come back in the arch's own.
  const Mat4 frame = translation4({1, 2, 3});
  // The frame shifts by (1, 2, 3), so going from case to arch coordinates subtracts it. Elements
  // 12 to 14 of the matrix hold the translation, hence -1 and -3.
  const auto moved = *bite::kabsch_init(frame, arch, arch);
  EXPECT_NEAR(moved[12], -1, 1e-9);
  EXPECT_NEAR(moved[14], -3, 1e-9);
}

// The scoring of hypotheses runs in parallel and gathers in order.
TEST(BiteRules, CoarseSameForAnyThreadCount) {
  const auto raw = qva_testkit::make_bite(pair(), {});
  const auto scan = *bite::BiteScan::create("b", vertices_of(raw.mesh), faces_of(raw.mesh));
  auto hyps = bite::hypotheses_free(lower_arch(), scan, false);
  // At most 48 hypotheses are scored; min keeps resize from growing the list with empty entries
  // when there are fewer.
  hyps.resize(std::min<size_t>(hyps.size(), 48));
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<double> flat;
    // Pose, score and sign go into one flat list in result order, so a swapped pair of candidates
    // shows up as well as a changed value.
    for (const auto& c : bite::coarse(lower_arch(), scan, hyps, false)) {
      flat.insert(flat.end(), c.pose.begin(), c.pose.end());
      flat.push_back(c.score);
      flat.push_back(c.sign);
    }
    return flat;
  });
  // Empty lists would compare equal and let the next check pass without testing anything.
  ASSERT_FALSE(runs[0].empty());
  // The doubles are compared exactly, without tolerance, so even a different order of summation
  // between thread counts would fail here.
  for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
}

TEST(BiteRules, AnchorsAndFront) {
  const auto& a = lower_arch();
  // The argument selects the side: 1 is right, 0 is left and 2 takes both. Any other value, such
  // as 3 below, yields no anchors.
  const auto both = a.anchors(2), right = a.anchors(1), left = a.anchors(0);
  EXPECT_EQ(both.size(), right.size() + left.size());
  EXPECT_TRUE(a.anchors(3).empty());
  for (const auto& an : right) EXPECT_EQ(an.side, 1);
  // The lower arch's right is +x: anchors point outwards there.
  EXPECT_GT(right[right.size() / 2].normal[0], 0.0);
  const Vec3 f = a.front();
  // The front lies near the midline, within 3 mm, and further along +y than the last anchor of the
  // right side.
  EXPECT_NEAR(f[0], 0.0, 3.0);
  EXPECT_GT(f[1], right.back().point[1]);
  EXPECT_EQ(a.orientation, 1.0);
}

TEST(BiteRules, DemoScanAndCorrection) {
  const auto& lower = lower_arch().model;
  const auto& upper = upper_arch().model;
  const auto demo = bite::demo_bite_scan(lower, upper, true);
  ASSERT_GT(demo.triangles.size(), 1000u);
  // Vertices sit where the arches are, in case coordinates.
  const auto cv = lower.case_vertices();
  size_t on_lower = 0;
  // Looks up the first 50 scan vertices among the lower arch's vertices. The 1e-9 tolerance admits
  // only rounding, so the scan must reuse arch vertices and not resample them.
  for (size_t i = 0; i < 50; ++i) {
    const Vec3& v = demo.vertices[i];
    for (const auto& p : cv)
      if (norm(sub(p, v)) < 1e-9) {
        ++on_lower;
        break;
      }
  }
  EXPECT_EQ(on_lower, 50u);
  // Passing true asked for the right side, which is +x in the lower arch's own frame, so vertices
  // are brought back into that frame before the sign is tested.
  for (const auto& v : demo.vertices) EXPECT_GT(apply_point(rigid_inverse(lower.frame), v)[0], 0.0);
  // The upper arch pushed 0.4 mm into the lower one is opened to contact.
  ArchModel pushed = upper;
  // The shift follows the lower arch's own z axis, expressed in case coordinates, and therefore
  // multiplies the upper frame from the left.
  pushed.frame = mul4(translation4(scale(column(lower.frame, 2), -0.4)), upper.frame);
  const auto c = bite::correct_penetration(lower, pushed);
  ASSERT_TRUE(c);
  // Two layers are unwrapped: the outer result tells whether the computation worked, the inner
  // optional whether there was anything to correct.
  ASSERT_TRUE(c->has_value());
  EXPECT_GT((*c)->opening_mm, 0.3);
  EXPECT_LT((*c)->penetration_mm, 0.1);
  ArchModel opened = pushed;
  // The correction is a move in case coordinates, so it too goes on the left. Applied once, it
  // must leave nothing to correct.
  opened.frame = mul4((*c)->transform, pushed.frame);
  EXPECT_FALSE(bite::correct_penetration(lower, opened)->has_value());
}

}  // namespace
