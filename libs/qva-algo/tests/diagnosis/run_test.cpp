/*
 * Checks the diagnosis stage from its JSON parameters to the JSON of its result. Parameters choose
 * the arches, run analyses those that have measured teeth and adds the Bolton ratios when both
 * arches were supplied, and analyze_arch builds the record of one arch. Inputs refer to the
 * measures by pointer, so these must outlive the call. The helpers that collect crown points by
 * label and move measures by a matrix are tested on small hand-made data.
 */
#include <gtest/gtest.h>

#include "demo_measures.hpp"
#include "qva_algo/diagnosis/diagnosis.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::diagnosis;
namespace dt = qva_algo::diagnosis::testing;

Fdi T(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

// Both arches of the test kit measured from the generator's placements,
// with the textbook Bolton widths on top.
struct Case {
  // Holds the measures for as long as a test runs, because the ArchInput entries point into this
  // object.
  Measures upper, lower;
  Case() {
    upper = dt::truth_measures(qva_testkit::test_arch(Arch::Upper));
    lower = dt::truth_measures(qva_testkit::test_arch(Arch::Lower));
  }
};

TEST(DiagnosisRun, ParamsFromJson) {
  EXPECT_EQ(read_params(*qv_json::parse("{}")).value().arch, Which::All);
  EXPECT_EQ(read_params(*qv_json::parse(R"({"arch":"lower"})")).value().arch, Which::Lower);
  // Parameters may also come as an array, read by position.
  EXPECT_EQ(read_params(*qv_json::parse(R"(["upper"])")).value().arch, Which::Upper);
  const auto bad = read_params(*qv_json::parse(R"({"arch":"lower","extra":1})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown field `extra`, expected `arch`");
  // A repeated key is refused by the parser, before read_params gets to see the document.
  EXPECT_FALSE(qv_json::parse(R"({"arch":"lower","arch":"upper"})"));
  EXPECT_FALSE(read_params(*qv_json::parse(R"({"arch":"both"})")));
  const auto s = params_schema();
  EXPECT_EQ(s["title"], "Params");
  EXPECT_EQ(s["description"], "Parameters of the diagnosis stage.");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["properties"]["arch"]["description"], "Arches to analyse.");
  EXPECT_EQ(s["properties"]["arch"]["default"], "all");
  // A new parameter has to be added here as well, which keeps the published schema under test.
  EXPECT_EQ(s["properties"].size(), 1u);
}

TEST(DiagnosisRun, ArchesAskedAndFound) {
  const Case c;
  // Lower is given first on purpose: the result is ordered by arch, so Upper still comes out
  // first.
  const ArchInput both[] = {{&c.lower, nullptr, Arch::Lower}, {&c.upper, nullptr, Arch::Upper}};
  auto all = run(both, {Which::All});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->arches.size(), 2u);
  EXPECT_EQ(all->arches.begin()->first, Arch::Upper);
  ASSERT_TRUE(all->bolton_overall && all->bolton_anterior);
  // Typical widths: lower 63 + 22 over upper 73 + 20 first molar to first molar.
  EXPECT_NEAR(*all->bolton_overall, 85.0 * 100.0 / 93.0, 0.3);
  EXPECT_EQ(all->complexity_score(), std::max(all->arches.at(Arch::Upper).catcat_score,
                                              all->arches.at(Arch::Lower).catcat_score));

  // The upper arch asked, both measured: the upper arch and both ratios.
  auto up = run(both, {Which::Upper});
  ASSERT_TRUE(up);
  EXPECT_EQ(up->arches.size(), 1u);
  EXPECT_EQ(up->arches.at(Arch::Upper), all->arches.at(Arch::Upper));
  EXPECT_EQ(up->bolton_overall, all->bolton_overall);

  // Only the lower arch measured: it alone and no ratio.
  const ArchInput lower_only[] = {{&c.lower, nullptr, Arch::Lower}};
  auto lo = run(lower_only, {Which::All});
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->arches.size(), 1u);
  EXPECT_FALSE(lo->bolton_overall || lo->bolton_anterior);
  // When one arch is asked for, the error names it. With all arches asked for, the message below
  // speaks of none in particular.
  EXPECT_EQ(run(lower_only, {Which::Upper}).error().message(), "the upper arch has no measured teeth");

  // Measures of the wrong arch, or only primary teeth, are no teeth.
  const ArchInput wrong[] = {{&c.lower, nullptr, Arch::Upper}};
  // The teeth are selected by their numbers within the stated arch, so lower teeth declared as
  // upper leave nothing to analyse.
  EXPECT_EQ(run(wrong, {Which::Upper}).error(), (DiagnosisError{DiagnosisError::Kind::NoTeeth, Arch::Upper}));
  EXPECT_EQ(run(wrong, {Which::All}).error().message(), "no arch has measured teeth");
  EXPECT_EQ(run({}, {Which::All}).error().kind, DiagnosisError::Kind::NoArch);
  EXPECT_EQ(run({}, {Which::Lower}).error().message(), "the lower arch has no measured teeth");
  Measures primary;
  // Both teeth lie in the upper arch, so it is being primary that excludes them and not the wrong
  // jaw.
  primary.emplace(T(54), qva_model::ToothMeasures{});
  primary.emplace(T(61), qva_model::ToothMeasures{});
  EXPECT_EQ(analyze_arch({&primary, nullptr, Arch::Upper}).error().kind, DiagnosisError::Kind::NoTeeth);
}

TEST(DiagnosisRun, ArchRecordAndItsJson) {
  Measures m = dt::truth_measures(qva_testkit::test_arch(Arch::Upper));
  // Values chosen to change on rounding: the record keeps angles to one decimal, 25.0, and widths
  // to two, 6.51.
  m.at(T(12)).rot_dev_deg = 24.96;
  m.at(T(12)).width_md = 6.506;
  ArchDiagnosis d = analyze_arch({&m, nullptr, Arch::Upper}).value();
  // The sequence runs from the right second molar across the midline to the left one, without
  // third molars.
  EXPECT_EQ(d.sequence.front(), T(17));
  EXPECT_EQ(d.sequence.back(), T(27));
  EXPECT_EQ(d.rotations.at(T(12)), 25.0);
  EXPECT_EQ(d.widths.at(T(12)), 6.51);
  // The item uses the unrounded 24.96 degrees: 2 x 2 points.
  EXPECT_EQ(d.catcat_items.rotations, 4u);
  EXPECT_EQ(d.largest_space, 0.0);  // no crown points
  EXPECT_EQ(d.catcat_items.diastema, 0u);
  EXPECT_EQ(d.catcat_score, d.catcat_items.score());

  // A record filled by hand fixes key order and number format without depending on the analysis.
  // Category and level are left at their defaults, which is where those two texts come from.
  d = ArchDiagnosis{};
  d.sequence = {T(11), T(21)};
  d.space = {1.5, 2.0, -0.5, std::pair{T(16), T(26)}};
  d.little_details = {{T(11), T(21), 0.25}};
  d.little = 0.25;
  d.rotations = {{T(11), 1.5}};
  d.widths = {{T(11), 8.5}};
  d.catcat_items.midline = 1;
  d.catcat_score = 1;
  // Teeth are numbers inside arrays but strings as object keys, and whole millimetres keep their
  // decimal, as in 2.0. Stored keys and texts are compared literally, so renaming one changes the
  // format.
  EXPECT_EQ(qv_json::to_text(d).value(),
            R"j({"sequence":[11,21],"space":{"available":1.5,"required":2.0,"discrepancy":-0.5,"anchors":[16,26]},)j"
            R"j("little":0.25,"little_details":[{"a":11,"b":21,"mm":0.25}],"little_category":"allineamento perfetto",)j"
            R"j("rotations":{"11":1.5},"widths":{"11":8.5},"midline_offset":0.0,"largest_space":0.0,)j"
            R"j("catcat_items":{"affollamento":0,"rotazioni (premolari/incisivi laterali)":0,"movimento molare":0,)j"
            R"j("deviazione mediana":1,"diastema maggiore":0},"catcat_score":1,"level":"FACILE"})j");
  // Without anchors the key is still written, with null, so readers can rely on its presence.
  EXPECT_EQ(qv_json::to_text(Space{}).value(), R"({"available":0.0,"required":0.0,"discrepancy":0.0,"anchors":null})");
}

TEST(DiagnosisRun, CrownPointsAndMovedMeasures) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  // Shorter than the point list: the last two points have no label and are left out. Label 0 marks
  // a point that belongs to no tooth.
  const std::vector<uint16_t> labels{11, 0, 11};
  const Crowns c = crowns_of(pts, labels);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.at(T(11)), (std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}}));
  // Labels must be checked before narrowing to eight bits. Cut to its low byte, 300 would become
  // 44 and 267 would become 11, both real teeth.
  const std::vector<uint16_t> odd{19, 60, 300, 21, 11 + 256};
  const Crowns o = crowns_of(pts, odd);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o.at(T(21)), (std::vector<Vec3>{{3, 0, 0}}));

  qva_model::ToothMeasures m;
  m.centroid = {1, 2, 3};
  m.contact_d = {-1, 0, 0};
  m.width_md = 7;
  m.rot_dev_deg = 4;
  m.md_sign = -1;
  // Stored by columns, so the translation sits at indices 12 to 14 and (1, 2, 3) moves to (11, 22,
  // 33).
  const qv_case::Mat4 shift{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  const auto moved = transform_measures(m, shift);
  EXPECT_EQ(moved.centroid, (Vec3{11, 22, 33}));
  EXPECT_EQ(moved.contact_d, (Vec3{9, 20, 30}));
  // The apex was never set and starts at the origin, yet it is moved like the other points.
  EXPECT_EQ(moved.apex, (Vec3{10, 20, 30}));
  // Widths, angles and signs are copied unchanged, since only positions go through the matrix.
  EXPECT_EQ(moved.width_md, 7);
  EXPECT_EQ(moved.rot_dev_deg, 4);
  EXPECT_EQ(moved.md_sign, -1);
  // The bottom row is not read: no projective division.
  qv_case::Mat4 odd_row = shift;
  // Indices 3 and 15 lie in the bottom row. If it were used, the divisor here would be 5 x 1 + 2 =
  // 7 and the centroid would shrink towards the origin.
  odd_row[3] = 5;
  odd_row[15] = 2;
  EXPECT_EQ(transform_measures(m, odd_row).centroid, (Vec3{11, 22, 33}));
}

}  // namespace
