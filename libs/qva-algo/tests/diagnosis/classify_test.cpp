/*
 * Checks the rules that turn measurements of one tooth or movement into names, flags, risk levels
 * and Italian explanations. Most rules come in pairs: one function returns short keys or flags,
 * and a second wraps them into a verdict with text. The keys are tested near their limits and the
 * wrappers for exact wording, including the citations taken from the evidence table. Flag order is
 * part of the expected results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/diagnosis/classify.hpp"
#include "qva_algo/evidence.hpp"

namespace {

using namespace qva_algo::diagnosis::classify;

Fdi T(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

// Keeps the order of the flags, so comparisons with the result also fix the order in which the
// rules are applied.
std::vector<std::string> keys(const std::vector<MovementFlag>& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) out.push_back(f.key);
  return out;
}

TEST(DiagnosisClassify, ToothTypeAndPlausibility) {
  EXPECT_EQ(tooth_type(T(11), 8.6, 7.1).name, "incisivo_centrale");
  EXPECT_EQ(tooth_type(T(46), 11.2, 10.4).name, "primo_molare");
  // Equally far from canine and first premolar: the lower position wins.
  const ToothTypeMatch tie = tooth_type(T(44), 7.0, 7.5);
  EXPECT_EQ(tie.name, "canino");
  EXPECT_EQ(tie.distances[2], 0.0);
  EXPECT_EQ(tie.distances[3], 0.0);
  // The distance is scaled: a width 0.7 mm off the central incisor's 8.5 x 7.0 row counts as 1.
  EXPECT_NEAR(tooth_type(T(21), 8.5 + 0.7, 7.0).distances[0], 1.0, 1e-12);

  EXPECT_EQ(segmentation_problems(T(21), 5.9, 7.0, 9.0), std::vector<std::string>{"md"});
  // The lower width limit is 0.7 x 8.5, so 5.95 just passes where 5.9 fails. The height limit of
  // 13.0 is inclusive too.
  EXPECT_TRUE(segmentation_problems(T(21), 5.95, 7.0, 9.0).empty());
  EXPECT_TRUE(segmentation_problems(T(21), 8.5, 7.0, 13.0).empty());
  EXPECT_EQ(segmentation_problems(T(21), 8.5, 7.0, 13.1), std::vector<std::string>{"height"});
  // NaN must count as a problem, although it compares false with both ends of a range.
  EXPECT_EQ(segmentation_problems(T(36), std::nan(""), 20.0, 1.0), (std::vector<std::string>{"md", "bl", "height"}));
  // Primary teeth use the row of their position.
  EXPECT_TRUE(segmentation_problems(T(51), 8.5, 7.0, 8.0).empty());

  EXPECT_EQ(segmentation_plausible(T(21), 8.5, 7.0, 9.0), Plausibility{});
  // 0.7 x 8.5 is 5.9499... in binary: written as 5.9.
  const Plausibility p = segmentation_plausible(T(21), 5.9, 11.0, 13.1);
  EXPECT_FALSE(p.plausible);
  // Limits are compared unrounded but printed with one decimal, so a rejected 5.9 appears beside a
  // lower limit that also reads 5.9.
  EXPECT_EQ(p.reasons, (std::vector<std::string>{"diametro MD 5.9 mm fuori dall'intervallo atteso (5.9-11.5)",
                                                 "diametro VL 11.0 mm fuori dall'intervallo atteso (4.2-10.2)",
                                                 "altezza clinica 13.1 mm non plausibile"}));
}

TEST(DiagnosisClassify, MovementFlagsAndRisk) {
  struct Case {
    unsigned tooth;
    // The values are positional: rotation, vertical movement with extrusion positive, torque,
    // expansion, then mesiodistal movement with distal negative. Swapped values would still
    // compile.
    MovementInput m;
    std::vector<std::string> flags;
    RiskLevel risk;
  };
  // The tooth matters as much as the amount. A vertical -1 flags 32 but not 11, and a distal -3 on
  // premolar 45 raises nothing while -2.5 on molar 36 raises two flags. A single flag can already
  // mean high risk, as extrusion of 1.6 on 21 shows.
  const Case cases[] = {
      {14, {31, 0, 0, 0, 0}, {"round-rotation"}, RiskLevel::High},
      {14, {16, 0, 0, 0, 0}, {"round-rotation"}, RiskLevel::Medium},
      {13, {-16, 0, 0, 0, 0}, {"round-rotation", "canine-rotation"}, RiskLevel::Medium},
      {11, {0, -1, 0, 0, 0}, {}, RiskLevel::Low},
      {32, {0, -1, 0, 0, 0}, {"lower-incisor-intrusion"}, RiskLevel::Medium},
      {36, {0, 0, 0, 0, -2.5}, {"distalisation", "distalisation-limit"}, RiskLevel::High},
      {36, {0, 0, 0, 0, -1.5}, {"distalisation"}, RiskLevel::Medium},
      {45, {0, 0, 0, 0, -3}, {}, RiskLevel::Low},
      {24, {0, 1, 5, 1, 0}, {"extrusion", "torque", "expansion-tipping"}, RiskLevel::High},
      {21, {0, 1.6, 0, 0, 0}, {"extrusion"}, RiskLevel::High},
      {21, {0, 0, -3, 0.6, 0}, {}, RiskLevel::Low},
  };
  for (const Case& c : cases) {
    const MovementRisk r = movement_risk(T(c.tooth), c.m);
    EXPECT_EQ(keys(r.flags), c.flags) << c.tooth;
    EXPECT_EQ(r.level, c.risk) << c.tooth;
  }
  // The text of the limit flag and the citation counts per flag.
  const auto f = movement_flags(T(46), {20, 2, 4, 1, -3});
  // Rotation by 20 raises no flag on molar 46, though 16 is enough on premolar 14.
  EXPECT_EQ(keys(f), (std::vector<std::string>{"extrusion", "torque", "expansion-tipping", "distalisation",
                                               "distalisation-limit"}));
  const size_t counts[] = {2, 1, 3, 1, 1};
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].refs.size(), counts[i]) << f[i].key;
    // Each citation key has to resolve in the evidence table, so a key renamed on one side only
    // fails here.
    for (const std::string& k : f[i].refs) EXPECT_TRUE(qva_algo::evidence::reference(k)) << k;
  }
  EXPECT_EQ(f[4].text, "oltre il limite prevedibile di 2 mm");
  EXPECT_EQ(f[1].refs, f[4].refs);
  EXPECT_EQ(f[2].refs.back(), f[4].refs.front());
}

TEST(DiagnosisClassify, Suitability) {
  EXPECT_EQ(suitability_problems(-9.0, 0.0), std::vector<std::string>{"extraction"});
  EXPECT_TRUE(suitability_problems(-8.0, 2.0).empty());
  // Only a shortage suggests extraction: 5.0 mm of surplus adds no reason. Both limits, -8 and 2,
  // are still acceptable themselves.
  EXPECT_EQ(suitability_problems(5.0, 2.5), std::vector<std::string>{"distalization"});
  const Suitability s = aligner_suitable(-9.0, 0.0);
  EXPECT_FALSE(s.suitable);
  const std::string_view k[] = {kLimitsRef};
  const std::string cite = qva_algo::evidence::cite(k);
  // Stops here on an empty citation, since the expected sentences below are built from it and
  // would match a text without any source.
  ASSERT_FALSE(cite.empty());
  EXPECT_EQ(s.reasons, std::vector<std::string>{"discrepanza -9.0 mm oltre la soglia di estrazione (" + cite + ")"});
  EXPECT_EQ(aligner_suitable(0.0, 3.0).reasons,
            std::vector<std::string>{"distalizzazione 3.0 mm oltre il limite prevedibile (" + cite + ")"});
  EXPECT_EQ(aligner_suitable(-8.0, 2.0), Suitability{});
}

}  // namespace
