/*
 * Checks the bite between two aligners, its report and the helpers that prepare its samples. The
 * bite tests share one generated pair of arches and compare whole reports, results under different
 * thread counts, refused input and edited bites. The report test feeds hand-made closings to the
 * text builder, where rounding and wording can be followed by eye. The sample tests use a handful
 * of points whose cells, labels, normals and ramps can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/aligner_bite/occlusal/bite.hpp"
#include "qva_testkit/aligner.hpp"
#include "qva_testkit/pair.hpp"

namespace ab = qva_algo::aligner_bite;
namespace oc = qva_algo::aligner_bite::occlusal;
using qva_algo::Vec3;
using qva_model::BiteClosing;
using qva_model::OcclusalMode;

namespace {

// Samples of both arches, with the transform that brings the upper one from its own frame into
// that of the pair.
struct PairSamples {
  oc::ArchSamples lower, upper;
  ab::Mat4 relation;
};

// The test kit's pair, the upper arch back in its own frame (occlusal +z).
const PairSamples& pair_samples() {
  // Built on first use and then shared by the tests, hence const: a test that needs other samples
  // edits a copy.
  static const PairSamples s = [] {
    const auto pair = qva_testkit::make_pair({.seed = 3, .target_faces = 20'000, .malposition = std::nullopt});
    PairSamples out;
    out.lower = qva_testkit::aligner_samples(pair->lower);
    // The inverse takes the upper arch out of the pair's frame; relation below holds the forward
    // transform, so the bite can put it back.
    out.upper = qva_testkit::aligner_samples(qva_testkit::transformed(pair->upper, pair->upper_to_pair.inverse()));
    out.relation = pair->upper_to_pair.to_mat4();
    return out;
  }();
  return s;
}

// The 0.75 mm shell and the 0.6 mm occlusal thickness differ on purpose of the cases below: a
// report shows by its number which of the two was used, 0.75 for SAME and 0.6 for MANUAL.
oc::ShapingParams params(OcclusalMode mode, BiteClosing closing, bool equilibrate, uint32_t per_side = 2) {
  oc::ShapingParams p;
  p.clearance_mm = 0.1;
  p.shell_thickness_mm = 0.75;
  p.closing_radius_mm = 0.3;
  p.occlusal.mode = mode;
  p.occlusal.closing = closing;
  p.occlusal.equilibrate = equilibrate;
  p.occlusal.thickness_mm = 0.6;
  p.occlusal.equilibrate_teeth_per_side = per_side;
  return p;
}

}  // namespace

TEST(AlignerBite, FixturePairInEveryModeGivesTheReport) {
  const PairSamples& s = pair_samples();
  // The expected JSON is compared as text, so key order, rounding and the Italian sentence are all
  // fixed by it.
  struct Case {
    OcclusalMode mode;
    BiteClosing closing;
    bool equilibrate;
    uint32_t per_side;
    const char* json;
  };
  // A vertical closing shifts the arch as a whole, so molar and incisor openings agree (2.35 and
  // 2.35); a hinge opens the incisors further (1.59 and 2.43). In the first case the right side
  // stays 0.07 mm away and has no contacts, which makes the bite not bilateral. The AUTO cases
  // arrive at 0.65 or 0.5 mm, numbers the parameters do not contain. The two cases asking for 4
  // teeth per side stop early with the reason "spessore".
  const Case cases[] = {
      {OcclusalMode::Same, BiteClosing::Hinge, false, 2,
       R"j({"stages":[3,4],"occlusal_thickness_mm":0.75,"side_gap_mm":[0.07,0.0],"thickness_mode":"SAME","closing":"HINGE","molar_opening_mm":1.59,"incisor_opening_mm":2.43,"contacts_right":[],"contacts_left":[24,33],"bilateral":false,"anterior_contacts":[33],"equilibration":null,"text":"Spessore occlusale 0.75 mm; morso aperto dagli allineatori di 1.6 mm ai molari e 2.4 mm agli incisivi; nessun contatto sul lato destro (a 0.07 mm); contatto tra gli allineatori anteriori (33)"})j"},
      {OcclusalMode::Manual, BiteClosing::Vertical, false, 2,
       R"j({"stages":[3,4],"occlusal_thickness_mm":0.6,"side_gap_mm":[0.0,0.0],"thickness_mode":"MANUAL","closing":"VERTICAL","molar_opening_mm":2.35,"incisor_opening_mm":2.35,"contacts_right":[14,43],"contacts_left":[24,33],"bilateral":true,"anterior_contacts":[33,43],"equilibration":null,"text":"Spessore occlusale 0.60 mm; morso aperto dagli allineatori di 2.3 mm ai molari e 2.3 mm agli incisivi; contatto tra gli allineatori anteriori (33, 43)"})j"},
      {OcclusalMode::Auto, BiteClosing::Hinge, false, 2,
       R"j({"stages":[3,4],"occlusal_thickness_mm":0.65,"side_gap_mm":[0.05,0.0],"thickness_mode":"AUTO","closing":"HINGE","molar_opening_mm":1.49,"incisor_opening_mm":2.27,"contacts_right":[14,43],"contacts_left":[24,33],"bilateral":true,"anterior_contacts":[33,43],"equilibration":null,"text":"Spessore occlusale 0.65 mm; morso aperto dagli allineatori di 1.5 mm ai molari e 2.3 mm agli incisivi; contatto tra gli allineatori anteriori (33, 43)"})j"},
      {OcclusalMode::Auto, BiteClosing::Vertical, true, 2,
       R"j({"stages":[3,4],"occlusal_thickness_mm":0.5,"side_gap_mm":[0.0,0.0],"thickness_mode":"AUTO","closing":"VERTICAL","molar_opening_mm":2.19,"incisor_opening_mm":2.19,"contacts_right":[14,43],"contacts_left":[24,33],"bilateral":true,"anterior_contacts":[33,43],"equilibration":{"done":true,"stop":"","max_grind_mm":[0.0,0.0],"before_right":[14,43],"before_left":[24,33]},"text":"Spessore occlusale 0.50 mm; morso aperto dagli allineatori di 2.2 mm ai molari e 2.2 mm agli incisivi; contatto tra gli allineatori anteriori (33, 43); equilibratura riuscita"})j"},
      {OcclusalMode::Manual, BiteClosing::Hinge, true, 4,
       R"j({"stages":[3,4],"occlusal_thickness_mm":0.6,"side_gap_mm":[0.0,0.0],"thickness_mode":"MANUAL","closing":"HINGE","molar_opening_mm":1.37,"incisor_opening_mm":2.09,"contacts_right":[14,43],"contacts_left":[24,33],"bilateral":true,"anterior_contacts":[33,43],"equilibration":{"done":false,"stop":"spessore","max_grind_mm":[0.04,0.04],"before_right":[14,43],"before_left":[24,33]},"text":"Spessore occlusale 0.60 mm; morso aperto dagli allineatori di 1.4 mm ai molari e 2.1 mm agli incisivi; contatto tra gli allineatori anteriori (33, 43); equilibratura non completa (spessore minimo o molatura massima raggiunti)"})j"},
      {OcclusalMode::Auto, BiteClosing::Hinge, true, 4,
       R"j({"stages":[3,4],"occlusal_thickness_mm":0.5,"side_gap_mm":[0.0,0.0],"thickness_mode":"AUTO","closing":"HINGE","molar_opening_mm":1.36,"incisor_opening_mm":2.08,"contacts_right":[14,43],"contacts_left":[24,33],"bilateral":true,"anterior_contacts":[33,43],"equilibration":{"done":false,"stop":"spessore","max_grind_mm":[0.0,0.0],"before_right":[14,43],"before_left":[24,33]},"text":"Spessore occlusale 0.50 mm; morso aperto dagli allineatori di 1.4 mm ai molari e 2.1 mm agli incisivi; contatto tra gli allineatori anteriori (33, 43); equilibratura non completa (spessore minimo o molatura massima raggiunti)"})j"},
  };
  for (const Case& c : cases) {
    const auto b = oc::bite(s.lower, s.upper, s.relation, params(c.mode, c.closing, c.equilibrate, c.per_side), {3, 4});
    // Two layers: the outer one fails on an error, the inner one is empty when there is no bite.
    ASSERT_TRUE(b && *b);
    const auto json = qv_json::to_text((*b)->report);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, c.json);
  }
}

TEST(AlignerBite, SameResultOnAnyThreadCount) {
  const PairSamples& s = pair_samples();
  const auto runs = qv_jobs::under_thread_counts([&] {
    // Equilibration with 4 teeth per side is chosen so that the grinding runs and its rasters can
    // be compared as well.
    const auto b = oc::bite(s.lower, s.upper, s.relation, params(OcclusalMode::Manual, BiteClosing::Hinge, true, 4), {1, 1});
    const auto& c = *(*b)->final_closing;
    // The report is rounded and could hide small differences, so the unrounded gaps, positions and
    // rasters are compared exactly. A NaN in them would fail the test too, as it is not equal to
    // itself.
    return std::tuple{*qv_json::to_text((*b)->report), c.gaps, c.posed, (*b)->equilibration->fixed_grind.values,
                      (*b)->surfaces.second.top.values};
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

// Tells two outcomes apart: an arch without samples gives an empty bite without an error, while an
// oversized grid or a parameter out of range gives an error.
TEST(AlignerBite, RefusalsAndAbsentBites) {
  const PairSamples& s = pair_samples();
  const auto p = params(OcclusalMode::Same, BiteClosing::Hinge, false);
  EXPECT_FALSE(*oc::bite({}, s.upper, s.relation, p, {0, 0}));
  oc::ArchSamples huge = s.lower;
  huge.occlusal_points.push_back({1.0e4, 1.0e4, 0.0});  // a stray point 10 m away
  const auto far = oc::bite(huge, s.upper, s.relation, p, {0, 0});
  ASSERT_FALSE(far);
  EXPECT_NE(far.error().message().find("cells, more than"), std::string::npos);
  auto bad = p;
  // NaN is neither below 0 nor above 5, so a check made of those two rejections alone would let it
  // pass.
  bad.closing_radius_mm = std::nan("");
  ASSERT_FALSE(oc::bite(s.lower, s.upper, s.relation, bad, {0, 0}));
  EXPECT_EQ(oc::bite(s.lower, s.upper, s.relation, bad, {0, 0}).error().message(),
            "closing_radius_mm must be between 0 and 5 mm, got NaN");
}

TEST(AlignerBite, ContactPointsAndShapingTest) {
  const PairSamples& s = pair_samples();
  const auto same = oc::bite(s.lower, s.upper, s.relation, params(OcclusalMode::Same, BiteClosing::Hinge, false), {0, 0});
  const oc::ContactPoints cp = oc::contact_points(**same);
  ASSERT_FALSE(cp.points.empty());
  // A listed contact may be at most 0.1 mm open.
  for (double g : cp.gaps) EXPECT_LE(g, 0.1);
  const auto p = params(OcclusalMode::Same, BiteClosing::Hinge, false);
  // With the thickness equal to the shell and no grinding, nothing has to be shaped.
  EXPECT_FALSE(oc::shapes(**same, true, p));
  oc::Bite b = **same;
  // Without a final closing there is no pose to measure, and the answer is an empty list.
  b.final_closing.reset();
  EXPECT_TRUE(oc::contact_points(b).points.empty());
  b.equilibration = ab::Equilibration{};
  b.equilibration->fixed_grind = ab::Raster<double>::filled(2, 2, 0.0);
  b.equilibration->moving_grind = ab::Raster<double>::filled(2, 2, 0.0);
  // One ground cell on the moving side only. The flag selects the arch: true looks at the fixed
  // grind, which is zero everywhere, and false at the moving one.
  b.equilibration->moving_grind.set(1, 1, 0.2);
  EXPECT_FALSE(oc::shapes(b, true, p));
  EXPECT_TRUE(oc::shapes(b, false, p));
  // Now the thickness differs from the 0.75 mm shell, which calls for shaping even where nothing
  // is ground.
  b.thickness = 0.5;
  EXPECT_TRUE(oc::shapes(b, true, p));
}

TEST(AlignerReport, TextsAndRounding) {
  // No closing at all.
  auto r = oc::make_report({1, 2}, 0.125, OcclusalMode::Manual, BiteClosing::Vertical, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt);
  // 0.125 is exact in binary and so a true tie; it goes to the even digit, 0.12 and not 0.13.
  EXPECT_EQ(r.occlusal_thickness_mm, 0.12);
  EXPECT_EQ(r.text, "Spessore occlusale 0.12 mm; nessun contatto sul lato destro");
  // Values that do not exist are written as null, while contact lists stay present and empty.
  EXPECT_EQ(*qv_json::to_text(r),
            R"({"stages":[1,2],"occlusal_thickness_mm":0.12,"side_gap_mm":[null,null],"thickness_mode":"MANUAL",)"
            R"("closing":"VERTICAL","molar_opening_mm":null,"incisor_opening_mm":null,"contacts_right":[],)"
            R"("contacts_left":[],"bilateral":false,"anterior_contacts":[],"equilibration":null,)"
            R"("text":"Spessore occlusale 0.12 mm; nessun contatto sul lato destro"})");
  ab::Closing c;
  c.sides.right = {13, 14};
  c.sides.left = {33, 34};
  c.right_gap = 0.0;
  c.left_gap = 0.014;
  // 1.25 is again a tie and becomes 1.2 in the text; 1.96 becomes 2.0.
  r = oc::make_report({1, 2}, 0.5, OcclusalMode::Auto, BiteClosing::Hinge, c, std::nullopt, 1.25, 1.96);
  // 14 is left out but 34 stays: the front group ends at the third tooth in the upper arch and at
  // the fourth in the lower one.
  EXPECT_EQ(r.anterior_contacts, (std::vector<ab::Label>{13, 33, 34}));
  EXPECT_EQ(r.text,
            "Spessore occlusale 0.50 mm; morso aperto dagli allineatori di 1.2 mm ai molari e 2.0 mm agli incisivi; "
            "contatto tra gli allineatori anteriori (13, 33, 34)");
  // The contacts go but the right gap of 0.0 stays, so the sentence about the missing contact can
  // still quote a distance.
  c.sides.right.clear();
  ab::Equilibration e;
  // A grind raster of nothing but NaN must count as 0.0 in the maximum; the moving side's 0.125
  // rounds to 0.12.
  e.fixed_grind = ab::Raster<double>::filled(1, 2, std::nan(""));
  e.moving_grind = ab::Raster<double>{{0.0, 0.125}, 1, 2};
  // Stop codes with the reason printed for them; an empty code leaves the brackets empty.
  for (const auto& [stop, why] : std::vector<std::pair<std::string, std::string>>{
           {"passi", "chiusura massima raggiunta"}, {"anteriori", "toccano gli anteriori"},
           {"spessore", "spessore minimo o molatura massima raggiunti"}, {"", ""}}) {
    e.stop = stop;
    // Only the incisor opening is given, and the text then drops the whole opening sentence.
    r = oc::make_report({1, 2}, 0.5, OcclusalMode::Auto, BiteClosing::Hinge, c, e, std::nullopt, 1.0);
    EXPECT_EQ(r.text, "Spessore occlusale 0.50 mm; nessun contatto sul lato destro (a 0.00 mm); "
                      "contatto tra gli allineatori anteriori (33, 34); equilibratura non completa (" + why + ")");
    EXPECT_EQ(r.equilibration->max_grind_mm, (std::array<double, 2>{0.0, 0.12}));
  }
  c.sides.right = {16};
  // The mirrored case: the left side has no contact and its gap of 0.014 is printed as 0.01. Tooth
  // 16 is no front tooth, so the anterior sentence is missing.
  c.sides.left.clear();
  r = oc::make_report({1, 2}, 0.5, OcclusalMode::Same, BiteClosing::Hinge, c, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(r.text, "Spessore occlusale 0.50 mm; nessun contatto sul lato sinistro (a 0.01 mm)");
}

TEST(AlignerSamples, CellsPointsNormalsAnchorsAndRamps) {
  // Stage 12 is held at 10 for the first arch, which ends there, and passes unchanged for the
  // second, which goes on to 14.
  EXPECT_EQ(oc::stage_pair(12, 10, 14), (std::pair<uint32_t, uint32_t>{10, 12}));
  // Rounding towards zero would put all three points into one cell; the negative one has to stay
  // apart.
  EXPECT_EQ(oc::crown_cells(std::vector<Vec3>{{0.01, 0, 0}, {0.11, 0, 0}, {-0.1, 0, 0}}, 0.2).size(), 2u);
  // The fourth vertex belongs to no face and must not turn up among the points.
  qv_mesh::TriMesh tri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  const std::vector<qv_mesh::TriMesh> meshes{tri, tri};
  const std::vector<Vec3> cells{{0, 0, 0}};
  // The farthest used vertex is 1 mm from the only cell, close enough to take its label.
  const std::vector<ab::Label> cl{31};
  const auto mp = oc::model_points(meshes, cells, cl);
  ASSERT_EQ(mp.points.size(), 8u);  // 3 + 3 used vertices, then 2 centroids
  EXPECT_EQ(mp.points[6], (Vec3{1.0 / 3, 1.0 / 3, 0}));
  EXPECT_EQ(mp.labels, (std::vector<ab::Label>{31, 31, 31, 31, 31, 31, 31, 31}));
  const std::vector<Vec3> far_cells{{0, 0, 3.1}};
  EXPECT_EQ(oc::model_points(meshes, far_cells, cl).labels[0], 0);  // 3.1 mm > 1.5
  // Without cells there is nothing to take a label from, and all 8 points get 0.
  EXPECT_EQ(oc::model_points(meshes, {}, {}).labels, std::vector<ab::Label>(8, 0));
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}};
  const std::vector<qv_mesh::Face> faces{{0, 1, 2}};
  const auto n = oc::vertex_normals(pts, faces);
  EXPECT_EQ(n[0], (Vec3{0, 0, 1}));
  // A vertex without faces keeps a zero normal; dividing by its zero length would give NaN.
  EXPECT_EQ(n[3], (Vec3{0, 0, 0}));

  std::vector<Vec3> p;
  std::vector<ab::Label> l;
  // Nine points on a slope where z equals x, then ten at the constant height 1 in the next group.
  for (int i = 0; i < 9; ++i) {
    p.push_back({double(i), 0, double(i)});
    l.push_back(31);
  }
  for (int i = 0; i < 10; ++i) {
    p.push_back({double(i), 5, 1.0});
    l.push_back(32);
  }
  const auto a = oc::point_of(p, l, {{{31, 41}, {32, 42}, {33, 43}}});  // 9 in the first group
  ASSERT_TRUE(a);
  // Nine points are too few, so the second group answers. Its points are equally high, so all ten
  // count and the mean of x is 4.5.
  EXPECT_EQ(*a, (Vec3{4.5, 5, 1}));
  // The tenth point, from the other label of the first group, makes that group usable. Only its
  // highest points are averaged, here those at 8 and 9, which gives 8.5; the mean of all ten would
  // be 4.5.
  p.push_back({9, 0, 9});
  l.push_back(41);
  EXPECT_EQ(*oc::point_of(p, l, {{{31, 41}, {32, 42}, {33, 43}}}), (Vec3{8.5, 0, 8.5}));

  const std::vector<Vec3> fp{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const std::vector<ab::Label> lower_l{34, 44, 0, 31}, upper_l{14, 13, 24, 11};
  const std::vector<ab::Label> cov{31, 13, 11};
  const ab::Mat4 id{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Label 0 is dropped below, and so are 14 and 24 above. Of the lower teeth that stay, only 31 is
  // covered and gets an allowance.
  const ab::Front f = oc::front_of(fp, lower_l, fp, upper_l, id, cov, cov, 1.0, 1.0, 4, 3);
  EXPECT_EQ(f.fixed_labels, (std::vector<ab::Label>{34, 44, 31}));
  EXPECT_EQ(f.fixed_allowance, (std::vector<double>{0.0, 0.0, 1.05}));
  EXPECT_EQ(f.moving_labels, (std::vector<ab::Label>{13, 11}));
  EXPECT_EQ(f.moving_allowance, (std::vector<double>{1.05, 0.0}));  // 11 is past the crown cells

  ab::Surface s;
  // A 1 mm square at 0.25 mm spacing has 5 nodes a side, so a ramp point at (0.5, 0.5) falls on
  // node (2, 2).
  s.grid = ab::Grid::make({0, 0}, {1, 1}, 0.25);
  s.top = ab::Raster<double>::filled(5, 5, 1.0);
  s.labels = ab::Raster<ab::Label>::filled(5, 5, 16);
  s.mask = ab::Raster<bool>::filled(5, 5, true);
  const std::vector<Vec3> low{{0.5, 0.5, 0.2}}, high{{0.5, 0.5, 2.0}};
  const std::vector<ab::Label> rl{17};
  // At 0.2 mm the ramp lies under the surface at 1.0 mm and must change nothing.
  const ab::Surface same = oc::with_ramps(s, low, rl);
  EXPECT_EQ(same.top, s.top);
  EXPECT_EQ(same.mask, s.mask);
  // At 2.0 mm it rises above the surface, takes over height and label, and clears the mask there;
  // cells away from it stay as they were.
  const ab::Surface raised = oc::with_ramps(s, high, rl);
  EXPECT_EQ(raised.top.at(2, 2), 2.0);
  EXPECT_EQ(raised.labels.at(2, 2), 17);
  EXPECT_FALSE(raised.mask.at(2, 2));
  EXPECT_TRUE(raised.mask.at(0, 0));
}
