/*
 * Runs design_outline on a made-up dental arch and checks the walls it returns, their names and
 * order, the reported angles and the warning texts. synthetic builds the Prepared input and
 * back_of sets a back wall behind its points; design_outline then adds the sides, fronts and heels
 * around the anatomy. Walls are half-planes with a normal n and an offset c, and a point is inside
 * while dot(n, q) stays at or below c. Warnings come back through a list the caller passes in, so
 * it is emptied before a later run whose warnings are inspected.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/study_base/design.hpp"
#include "qva_algo/study_base/solids.hpp"

namespace qva_algo::study_base {
namespace {

using outline::HalfPlane;

constexpr double kRad = 0.017453292519943295;

// A U-shaped arch in plan (incisors at +y) with canines, premolars and
// molars labelled on both sides; plan points mirrored as the pipeline makes them.
struct Synthetic {
  qv_mesh::TriMesh mesh;
  std::vector<uint16_t> labels;
  Prepared p;
};

// Makes 51 points on y = 20 - x * x / 25, from (-25, -5) over the apex (0, 20) to (25, -5). With
// canines false, the canine and premolar labels become 0, which leaves only incisors and molars.
Synthetic synthetic(anatomy::Arch arch, bool canines = true) {
  Synthetic s;
  const bool upper = arch == anatomy::Arch::Upper;
  const unsigned qr = upper ? 1 : 4, ql = upper ? 2 : 3;
  for (int i = -25; i <= 25; ++i) {
    const double x = i;
    const double y = 20.0 - x * x / 25.0;
    // The label is quadrant times ten plus position: in the upper arch i = 12 gives 14 and i = -5
    // gives 23.
    const unsigned pos = std::abs(i) < 4 ? 1 : std::abs(i) < 10 ? 3 : std::abs(i) < 16 ? 4 : 6;
    uint16_t label = static_cast<uint16_t>((i >= 0 ? qr : ql) * 10 + pos);
    if (!canines && (pos == 3 || pos == 4)) label = 0;
    // Base-frame x is the plan x negated for the upper arch.
    s.p.vertices.push_back({upper ? -x : x, y, pos == 3 ? 6.0 : 4.0});
    s.labels.push_back(label);
  }
  s.p.arch = arch;
  s.p.input.labels = s.labels;
  s.p.protect.assign(s.p.vertices.size(), true);
  s.p.centroids = tooth_centroids(s.p.vertices, s.labels);
  // Negating x again for the upper arch undoes the flip made above, so both arches have the same
  // plan points.
  for (const Vec3& v : s.p.vertices) s.p.points.push_back({upper ? -v[0] : v[0], v[1]});
  // The count is taken before the loop because the loop appends to the vector it reads; the result
  // is 102 points.
  const size_t n = s.p.points.size();
  for (size_t i = 0; i < n; ++i) s.p.points.push_back({-s.p.points[i][0], s.p.points[i][1]});
  return s;
}

// Moves the wall out to the point farthest along its normal and adds the margin, so each point
// ends up at least that far inside.
HalfPlane back_of(std::span<const Vec2> pts, double margin) {
  HalfPlane b = HalfPlane::at_angle("back", 0, 1);
  for (const Vec2& q : pts) b.c = std::max(b.c, dot(b.n, q) + margin);
  return b;
}

std::vector<std::string> names(const outline::Outline& o) {
  std::vector<std::string> out;
  for (const auto& w : o.walls) out.push_back(w.name);
  return out;
}

TEST(StudyBaseDesign, AboUpperHeptagon) {
  Synthetic s = synthetic(anatomy::Arch::Upper);
  Params p;
  p.style = Style::Abo;
  std::vector<Warning> warnings;
  // The same points serve as the anatomy and for the back wall, so the outline has to contain them
  // with no tolerance.
  const Designed d = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  EXPECT_EQ(names(d.outline),
            (std::vector<std::string>{"back", "heel_r", "heel_l", "side_r", "side_l", "front_r", "front_l"}));
  EXPECT_EQ(d.outline.points.size(), 7u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_NEAR(d.design_angles_deg.at("side_to_back_line"), 65.0, 1e-9);
  EXPECT_NEAR(d.design_angles_deg.at("front_to_back_line"), 25.0, 1e-9);
  EXPECT_NEAR(d.design_angles_deg.at("back_heel"), 115.0, 1e-9);
  // The angles are interior ones and must close the heptagon: the turns are 65 and 50 twice at the
  // heels, 40 twice between side and front, and 50 at the apex, 360 in total.
  EXPECT_NEAR(d.design_angles_deg.at("heel_side"), 180.0 - 50.0, 1e-9);
  EXPECT_NEAR(d.design_angles_deg.at("apex"), 130.0, 1e-9);
  EXPECT_NEAR(d.design_angles_deg.at("side_front"), 140.0, 1e-9);
  for (const Vec2& q : s.p.points) EXPECT_TRUE(d.outline.contains(q, 0.0));
  // The anatomy near the corner keeps the heel shorter than heel_length_mm.
  EXPECT_GT(d.outline.edge_length("heel_r"), 0.0);
  EXPECT_LE(d.outline.edge_length("heel_r"), 10.0 + 1e-9);
  // Far from the anatomy the heel cut is heel_length_mm long.
  std::vector<Vec2> far = s.p.points;
  // These points push the back wall and the sides far from the arch, so no anatomy is near the
  // corners to limit the heel cut.
  for (Vec2 q : {Vec2{80, -5}, Vec2{-80, -5}, Vec2{0, -60}}) far.push_back(q);
  warnings.clear();
  const Designed wide = design_outline(s.p, back_of(far, 2), far, s.p, p, warnings);
  EXPECT_NEAR(wide.outline.edge_length("heel_r"), 10.0, 1e-6);
}

TEST(StudyBaseDesign, AboLowerArc) {
  Synthetic s = synthetic(anatomy::Arch::Lower);
  Params p;
  p.style = Style::Abo;
  p.lower_side_angle_deg = 64;
  std::vector<Warning> warnings;
  const Designed d = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  const auto n = names(d.outline);
  // Back, two heels and two sides come first; the 51 arc walls take the place of the two fronts.
  ASSERT_EQ(n.size(), 5u + 51u);
  EXPECT_EQ(n[5], "arc_1");
  EXPECT_EQ(n.back(), "arc_51");
  EXPECT_FALSE(d.outline.edge("front"));
  EXPECT_FALSE(d.design_angles_deg.contains("apex"));
  // Every arc wall is tangent to one circle and keeps the anatomy labial_clear_mm inside.
  for (const Vec2& q : s.p.points) EXPECT_TRUE(d.outline.contains(q, 0.0));
  // With sides square to the back the arc gives way to one flat front wall, 2 beyond the apex at y
  // = 20.
  p.lower_side_angle_deg = 90;
  warnings.clear();
  const Designed straight = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  ASSERT_TRUE(straight.outline.edge("front"));
  EXPECT_NEAR(straight.outline.edge("front")->c, 20.0 + 2.0, 1e-9);
}

TEST(StudyBaseDesign, EuropeanSideAngles) {
  Synthetic s = synthetic(anatomy::Arch::Lower);
  Params p;
  std::vector<Warning> warnings;
  // The buccal segments of this arch run at about 50 degrees: clamped to 60.
  EXPECT_EQ(buccal_side_angle(s.p), 60.0);
  Designed d = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  EXPECT_NEAR(d.design_angles_deg.at("side_to_back_line"), 60.0, 1e-9);
  EXPECT_TRUE(d.design_angles_deg.contains("back_side"));
  EXPECT_TRUE(d.design_angles_deg.contains("side_corner"));
  EXPECT_TRUE(d.design_angles_deg.contains("corner_front"));
  EXPECT_FALSE(d.design_angles_deg.contains("back_heel"));
  // An angle given explicitly is used as it is: 50 stays below the 60 at which the measured angle
  // is clamped.
  p.eu_side_angle_deg = 50;
  d = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  EXPECT_NEAR(d.design_angles_deg.at("side_to_back_line"), 50.0, 1e-9);
  p.eu_heels = true;
  d = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  // With heels the back wall no longer meets the side, so back_heel replaces back_side in the
  // report.
  EXPECT_TRUE(d.design_angles_deg.contains("back_heel"));
  EXPECT_FALSE(d.design_angles_deg.contains("back_side"));
  EXPECT_TRUE(warnings.empty());
}

TEST(StudyBaseDesign, WarningsWithTheirTexts) {
  Synthetic s = synthetic(anatomy::Arch::Upper, false);
  Params p;
  std::vector<Warning> warnings;
  const Designed d = design_outline(s.p, back_of(s.p.points, 2), s.p.points, s.p, p, warnings);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], (Warning{"no_canine", "upper",
                                  "the upper arch has no canine, premolar or lateral incisor labelled: the front "
                                  "follows the anatomy only"}));
  // Without canines to set it, the front angle is expected at atan2(15, 20), about 36.87 degrees.
  const double beta = std::atan2(15.0, 20.0) / kRad;
  EXPECT_NEAR(d.design_angles_deg.at("front_to_back_line"), beta, 1e-9);

  // A back wall in front of the anatomy: pushed anatomy and heels that cut nothing.
  Synthetic l = synthetic(anatomy::Arch::Lower);
  p.eu_heels = true;
  warnings.clear();
  HalfPlane back = back_of(l.p.points, 2);
  // The wall had a margin of 2, so this puts it 8 in front of the rearmost points at y = -5.
  back.c -= 10;
  design_outline(l.p, back, l.p.points, l.p, p, warnings);
  // Other warnings may follow, so only the first one is checked.
  ASSERT_GE(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "wall_pushed");
  EXPECT_EQ(warnings[0].detail, "protected anatomy at (-25.0, -5.0) outside the lower outline");

  // Heels made from wide upper sides fall outside a lower outline with square sides.
  Params h;
  h.style = Style::Abo;
  h.side_angle_deg = 30;
  h.lower_side_angle_deg = 90;
  warnings.clear();
  design_outline(l.p, back_of(l.p.points, 2), l.p.points, l.p, h, warnings);
  std::vector<std::string> codes;
  for (const auto& w : warnings) codes.push_back(w.code + ":" + w.detail);
  // Comparing the whole list also proves that the right heel is reported before the left and that
  // nothing else is warned about.
  EXPECT_EQ(codes, (std::vector<std::string>{
                       "heel_missing:the lower heel_r cut falls outside the outline (the anatomy reaches the corner)",
                       "heel_missing:the lower heel_l cut falls outside the outline (the anatomy reaches the corner)"}));
}

TEST(StudyBaseDesign, WallPairAndHeels) {
  // Without points there is nothing to support the wall, and its offset stays at minus infinity.
  auto none = wall_pair("side", 115, {}, 1);
  EXPECT_EQ(none.first.c, -std::numeric_limits<double>::infinity());
  const std::vector<Vec2> one = {{3, 4}};
  auto pair = wall_pair("side", 115, one, 0);
  EXPECT_EQ(pair.first.name, "side_r");
  // With margin 0 the right wall passes exactly through the single point.
  EXPECT_NEAR(dot(pair.first.n, one[0]), pair.first.c, 1e-12);
  EXPECT_GT(pair.first.c, dot(pair.second.n, one[0]));
  // A back wall parallel to the sides changes nothing.
  HalfPlane back{"back", {0, -1}, 5};
  auto parallel = wall_pair("side", 0, one, 0);
  auto h = heels(back, parallel, 65, 10, one, 0);
  auto plain = wall_pair("heel", 65, one, 0);
  EXPECT_EQ(h.first.c, plain.first.c);
}

}  // namespace
}  // namespace qva_algo::study_base
