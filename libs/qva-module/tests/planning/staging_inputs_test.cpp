/*
 * Checks the steps between the stored case and the staging algorithm: finding an arch's labelled
 * scan, the direction of a tooth's mesial side, the difficulty of a case, and turning a plan into
 * stages that are merged with those of the other arch. Small hand-made inputs take the place of
 * the demonstration case, so the expected numbers can be worked out by hand. Several merge tests
 * use moving, which writes the stage number into the x position, so a pose tells which stage it
 * came from.
 */
#include <gtest/gtest.h>

#include <map>

#include "../fixtures.hpp"
#include "qva_testkit/planning.hpp"
#include "qva_algo/staging/staging.hpp"
#include "qva_module/commands/planning/staging.hpp"

namespace {

using namespace qva_module::commands::staging;
using qva_module_test::fdi;
using qv_case::ScanRole;
using qva_model::Stage;

Pose at(double x, double y = 0.0) { return Pose::make({x, y, 0.0}, {0, 0, 0, 1}); }

// A case with one labelled upper scan of `n` vertices.
struct ScanCase {
  qv_case::CaseState state{qv_case::Case::make("S")};
  AlignersState s;
  qv_case::BlobRef scan;
  // The scan and its labelled copy go into the store as two blobs, as the labels are set only
  // after the first insert. The label count is separate from the point count so that a test can
  // make them disagree.
  explicit ScanCase(size_t n, size_t labels) {
    qv_mesh::TriMesh m;
    for (size_t i = 0; i < n; ++i) m.vertices.push_back({float(i), 0.0f, 0.0f});
    // A strip of overlapping triples: n points give n - 2 faces, so 60 points give 58, and the
    // first 50 points alone hold 48, the base record used in the first test.
    for (uint32_t i = 0; i + 2 < n; ++i) m.faces.push_back({i, i + 1, i + 2});
    scan = state.blobs.insert(m);
    qv_case::Scan sc;
    sc.role = ScanRole::Upper;
    sc.mesh = scan;
    state.case_.scans.push_back(sc);
    m.vertex_labels = std::vector<uint16_t>(labels, 11);
    s.labels[ScanRole::Upper] = state.blobs.insert(m);
  }
};

TEST(StagingInputs, LabelledScanAndItsOpenPart) {
  ScanCase c(60, 60);
  qva_model::ScanBase base;
  base.vertices = 50;
  base.faces = 48;
  c.s.scan_bases[c.scan] = base;
  auto full = labelled_scan(c.state, c.s, Arch::Upper).value();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->labels.size(), 60u);
  EXPECT_EQ(full->open_vertices, 50u);
  EXPECT_EQ(full->mesh->vertices.size(), 60u);
  auto open = open_labelled_scan(c.state, c.s, Arch::Upper).value();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->labels.size(), 50u);
  EXPECT_EQ(open->open_vertices, 50u);
  EXPECT_EQ(open->mesh->vertices.size(), 50u);

  // A base record that does not fit the scan.
  c.s.scan_bases[c.scan].vertices = 70;
  EXPECT_EQ(open_labelled_scan(c.state, c.s, Arch::Upper).error().message(),
            "failed: the scan " + c.scan.to_hex() + " does not hold the scan it was closed from");

  // No scan of the arch, no colours of the arch: none, not an error.
  EXPECT_FALSE(labelled_scan(c.state, c.s, Arch::Lower).value());
  AlignersState no_labels = c.s;
  no_labels.labels.clear();
  EXPECT_FALSE(open_labelled_scan(c.state, no_labels, Arch::Upper).value());
  qv_case::CaseState no_scan = c.state;
  no_scan.case_.scans.clear();
  EXPECT_FALSE(labelled_scan(no_scan, c.s, Arch::Upper).value());

  ScanCase short_labels(60, 59);
  EXPECT_EQ(labelled_scan(short_labels.state, short_labels.s, Arch::Upper).error().message(),
            "invalid: the tooth colours do not match the scan (59 colours, 60 points)");
  ScanCase unlabelled(60, 60);
  // The reference now leads to the plain scan: the point counts agree, but the mesh carries no
  // labels at all.
  unlabelled.s.labels[ScanRole::Upper] = unlabelled.scan;
  EXPECT_EQ(labelled_scan(unlabelled.state, unlabelled.s, Arch::Upper).error().message(),
            "invalid: the tooth colours are missing");
}

TEST(StagingInputs, MesioDistalSign) {
  AlignersState s;
  // 12 placed on the wrong side: only the mesial neighbour may decide.
  const std::vector<Fdi> seq{fdi(12), fdi(11), fdi(21)};
  std::map<Fdi, Pose> rest{{fdi(11), at(-4)}, {fdi(21), at(4)}, {fdi(12), at(10)}};
  // From 11 at x -4 the mesial neighbour 21 lies at +x, which is the way the tooth's own x axis
  // points, hence 1. Tooth 12 at x 10 would make +x distal and give -1 if it were asked.
  EXPECT_EQ(md_sign(s, seq, rest, fdi(11)), 1);
  rest[fdi(11)] = Pose::make({-4, 0, 0}, {0, 0, 1, 0});  // x turned over
  EXPECT_EQ(md_sign(s, seq, rest, fdi(11)), -1);
  // Without the other central incisor: the distal neighbour decides.
  const std::vector<Fdi> side{fdi(12), fdi(11)};
  std::map<Fdi, Pose> rest2{{fdi(11), at(-4)}, {fdi(12), at(-10)}};
  EXPECT_EQ(md_sign(s, side, rest2, fdi(11)), 1);
  rest2[fdi(11)] = Pose::make({-4, 0, 0}, {0, 0, 1, 0});
  EXPECT_EQ(md_sign(s, side, rest2, fdi(11)), -1);
  // The measured sign wins.
  s.tooth_geometry[fdi(11)].md_sign = -1;
  EXPECT_EQ(md_sign(s, seq, {{fdi(11), at(-4)}, {fdi(21), at(4)}}, fdi(11)), -1);
  EXPECT_EQ(md_sign(AlignersState{}, {fdi(11)}, {{fdi(11), at(0)}}, fdi(11)), 1);
}

TEST(StagingInputs, ComplexityLevelsAndPatternOverride) {
  using qva_algo::staging::Level;
  AlignersState s;
  EXPECT_EQ(complexity_of(s, Arch::Upper, {}).level, Level::Easy);
  // The bounds belong to the lower level: 20 is still easy and 60 still difficult. NaN compares
  // false with every bound and must land on the hardest level, not on the easiest.
  for (auto [score, level] : {std::pair{20.0, Level::Easy}, {20.5, Level::Moderate}, {60.0, Level::Difficult},
                              {60.1, Level::VeryComplex}, {NAN, Level::VeryComplex}}) {
    s.diagnosis.complexity_score = score;
    EXPECT_EQ(complexity_of(s, Arch::Upper, {}).level, level) << score;
  }
  s.diagnosis.complexity_score.reset();

  auto review = [](AlignersState st, const char* pattern) {
    qva_model::ReviewRecord r;
    r.arch = ScanRole::Upper;
    r.kind = qva_model::ReviewKind::StagingPattern;
    r.proposed = pattern;
    st.review.push_back(r);
    return st;
  };
  auto molar = [](double distal_mm) {
    qva_algo::staging::ToothMove m;
    m.fdi = fdi(16);
    m.md_sign = -1;
    m.final_q = {distal_mm, 0, 0, 0, 0, 0};  // x points distally: +x is distal
    return std::vector{m};
  };
  const auto seq = review(s, "sequential_distal");
  // A proposed sequential pattern stands up to and including 0.5 mm of distal movement; at 0.51 it
  // is dropped. Mesial movement counts as none, so -2.0 gives 0.
  EXPECT_DOUBLE_EQ(complexity_of(seq, Arch::Upper, molar(0.5)).distalization_mm, 0.5);
  EXPECT_TRUE(complexity_of(seq, Arch::Upper, molar(0.5)).pattern_override);
  EXPECT_FALSE(complexity_of(seq, Arch::Upper, molar(0.51)).pattern_override);
  EXPECT_DOUBLE_EQ(complexity_of(seq, Arch::Upper, molar(-2.0)).distalization_mm, 0.0);

  AlignersState crowded = review(s, "structured");
  // Crowding is the second value less the first, 63 - 60 = 3, and the third value is the
  // irregularity. Just above 3, with 63.01 required, the structured proposal falls.
  crowded.diagnosis.arches[ScanRole::Upper] = {60.0, 63.0, 1.0};
  auto c = complexity_of(crowded, Arch::Upper, {});
  EXPECT_DOUBLE_EQ(c.crowding_mm, 3.0);
  EXPECT_EQ(c.pattern_override, qva_model::StagingPattern::Structured);  // 3.0 alone is not crowded enough
  crowded.diagnosis.arches[ScanRole::Upper].required_mm = 63.01;
  EXPECT_FALSE(complexity_of(crowded, Arch::Upper, {}).pattern_override);
  // Here 60 - 65 is negative and counts as no crowding, yet the irregularity of 7 drops the
  // proposal.
  crowded.diagnosis.arches[ScanRole::Upper] = {65.0, 60.0, 7.0};  // spacing, irregular
  c = complexity_of(crowded, Arch::Upper, {});
  EXPECT_DOUBLE_EQ(c.crowding_mm, 0.0);
  EXPECT_DOUBLE_EQ(c.little_mm, 7.0);
  EXPECT_FALSE(c.pattern_override);
  EXPECT_FALSE(complexity_of(review(s, "proportional"), Arch::Upper, {}).pattern_override);
  EXPECT_FALSE(complexity_of(review(s, "auto"), Arch::Upper, {}).pattern_override);
}

// Stages 1..n where every listed tooth sits at x = its stage number up to
// `last` and stays there afterwards.
std::vector<Stage> moving(std::vector<Fdi> teeth, uint32_t n, uint32_t last, double offset = 0.0) {
  std::vector<Stage> out;
  for (uint32_t i = 1; i <= n; ++i) {
    Stage st;
    st.index = i;
    // With last 25, stage 10 has x 10 and stage 27 has x 25; an offset of 100 marks a fresh plan,
    // so its stage 3 has x 103.
    for (Fdi t : teeth) st.poses[t] = at(offset + std::min(i, last));
    out.push_back(st);
  }
  return out;
}

TEST(StagingMerge, RestagingOneArchKeepsTheOther) {
  const std::vector<Fdi> upper{fdi(11), fdi(21)};
  // Lower moves up to stage 25 of 30, an IPR at stage 27; the old upper plan
  // has poses and an IPR in every stage.
  std::vector<Stage> stored = moving({fdi(31), fdi(41)}, 30, 25);
  for (auto& st : stored) {
    st.poses[fdi(11)] = at(-1);
    st.ipr.push_back({{fdi(11), fdi(21)}, 0.1});
  }
  stored[26].ipr.push_back({{fdi(31), fdi(41)}, 0.2});
  std::vector<Stage> fresh = moving(upper, 20, 20, 100.0);
  fresh[4].ipr.push_back({{fdi(21), fdi(11)}, 0.3});
  merge_arch(stored, Arch::Upper, fresh, upper);
  // The fresh upper plan ends at 20. The lower teeth last move at 25, but their IPR at stage 27
  // still has to be done, so 27 stages stay and 28 to 30, where nothing happens, go.
  ASSERT_EQ(stored.size(), 27u);
  for (uint32_t i = 0; i < 27; ++i) {
    EXPECT_EQ(stored[i].index, i + 1);
    EXPECT_EQ(stored[i].poses.at(fdi(11)).t[0], 100.0 + std::min(i + 1, 20u));
    EXPECT_EQ(stored[i].poses.at(fdi(31)).t[0], std::min(i + 1, 25u));
    // Numbers below 30 are the upper teeth here. The old IPR of 0.1 in each stage must be gone and
    // only the fresh one at stage 5 present.
    const size_t upper_ipr =
        std::count_if(stored[i].ipr.begin(), stored[i].ipr.end(), [](auto& s) { return s.between.first.get() < 30; });
    EXPECT_EQ(upper_ipr, i == 4 ? 1u : 0u) << i;
  }
  EXPECT_EQ(stored[26].ipr.size(), 1u);

  // A longer upper plan: the lower teeth hold their last poses.
  std::vector<Stage> short_lower = moving({fdi(31)}, 12, 12);
  merge_arch(short_lower, Arch::Upper, moving(upper, 30, 30), upper);
  ASSERT_EQ(short_lower.size(), 30u);
  EXPECT_EQ(short_lower[29].poses.at(fdi(31)).t[0], 12.0);
  EXPECT_EQ(short_lower[29].index, 30u);

  // No aligners: the arch leaves every stage, stages past the other arch's
  // extent go.
  std::vector<Stage> both = moving({fdi(31), fdi(11)}, 10, 6);
  merge_arch(both, Arch::Upper, {}, upper);
  ASSERT_EQ(both.size(), 6u);
  for (const auto& st : both) EXPECT_FALSE(st.poses.contains(fdi(11)));
}

TEST(StagingMerge, StagesOfAPlanTakeTheirIprAmounts) {
  qva_algo::staging::Plan plan;
  plan.aligners = 2;
  // The list begins with the start position at index 0, so two aligners need three entries and
  // stage 2 takes entry 2.
  plan.stage_q[fdi(11)] = {qva_algo::staging::Q{}, {0.1, 0, 0, 0, 0, 0}, {0.2, 0, 0, 0, 0, 0}};
  // The first event names its contact the other way round from the IPR amounts and must still find
  // its 0.25. An event at stage 0 is left out, and one without a planned amount is stored with 0.
  plan.ipr_stages = {{2, fdi(21), fdi(11)}, {0, fdi(12), fdi(11)}, {2, fdi(13), fdi(12)}};
  const auto st = stages_of_plan(plan, {{fdi(11), fdi(21), 0.25}});
  ASSERT_EQ(st.size(), 2u);
  EXPECT_DOUBLE_EQ(st[1].poses.at(fdi(11)).t[0], 0.2);
  ASSERT_EQ(st[1].ipr.size(), 2u);
  EXPECT_EQ(st[1].ipr[0].between, std::pair(fdi(21), fdi(11)));
  EXPECT_DOUBLE_EQ(st[1].ipr[0].amount_mm, 0.25);
  EXPECT_DOUBLE_EQ(st[1].ipr[1].amount_mm, 0.0);
  EXPECT_TRUE(st[0].ipr.empty());
}

TEST(StagingMerge, TwoEventsOnOneContactSumToItsPlan) {
  qva_algo::staging::Plan plan;
  plan.aligners = 6;
  plan.stage_q[fdi(11)] = std::vector<qva_algo::staging::Q>(7, qva_algo::staging::Q{});
  // Plan order is not stage order; the unscheduled event at 0 takes nothing.
  plan.ipr_stages = {{5, fdi(11), fdi(21)}, {0, fdi(21), fdi(11)}, {2, fdi(21), fdi(11)}, {3, fdi(12), fdi(11)}};
  const auto st = stages_of_plan(plan, {{fdi(11), fdi(21), 0.4}, {fdi(11), fdi(12), 0.2}});
  // Sums per contact with the smaller number first, so that both ways of naming a contact fall
  // together. Paying each event in full would give 0.8 in place of 0.4.
  std::map<std::pair<uint8_t, uint8_t>, double> sum;
  for (const auto& stage : st)
    for (const auto& step : stage.ipr) {
      const uint8_t a = step.between.first.get(), b = step.between.second.get();
      sum[{std::min(a, b), std::max(a, b)}] += step.amount_mm;
    }
  EXPECT_DOUBLE_EQ((sum[{11, 21}]), 0.4);
  EXPECT_DOUBLE_EQ((sum[{11, 12}]), 0.2);
  ASSERT_EQ(st[1].ipr.size(), 1u);
  EXPECT_DOUBLE_EQ(st[1].ipr[0].amount_mm, 0.4);  // the earliest stored event takes it
  ASSERT_EQ(st[4].ipr.size(), 1u);
  EXPECT_DOUBLE_EQ(st[4].ipr[0].amount_mm, 0.0);
}

TEST(StagingMerge, EmptyStagesBeforeAKeptOneStayNumbered) {
  // The lower arch only has an IPR at stage 4; the upper arch is staged
  // away: stages 1 to 3 are empty but stage 4 must stay the fourth.
  std::vector<Stage> stored = moving({fdi(11)}, 5, 5);
  stored[3].ipr.push_back({{fdi(31), fdi(41)}, 0.2});
  merge_arch(stored, Arch::Upper, {}, {fdi(11)});
  // Stage 5 goes because nothing is left in it or after it; cutting the empty stages 1 to 3 as
  // well would move the IPR to the first aligner.
  ASSERT_EQ(stored.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(stored[i].index, i + 1);
  EXPECT_EQ(stored[3].ipr.size(), 1u);
  for (const auto& st : stored) EXPECT_TRUE(st.poses.empty());
}

}  // namespace
