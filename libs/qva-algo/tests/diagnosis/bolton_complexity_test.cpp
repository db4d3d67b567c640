/*
 * Checks arch-level scoring in three stages: Bolton ratios from tooth widths, complexity points
 * from single measurements, and the levels, categories and bands chosen from the results. The same
 * width tables feed both ratios, so each removal or change of a tooth shows which ratio depends on
 * it. The point tables sit on both sides of the thresholds, because an inclusive limit that became
 * exclusive would otherwise go unnoticed. Missing, zero, huge and NaN inputs have fixed outcomes
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/diagnosis/classify.hpp"
#include "qva_algo/diagnosis/diagnosis.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::diagnosis;

// The cast keeps eight bits, so an argument above 255 would turn into another number before
// try_from sees it.
Fdi T(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

// The textbook widths: upper 8.5, 6.5, 7.5, 7, 7, 10 per side (93), lower
// 5, 5.5, 7, 7, 7, 11 (85), with second and third molars and a primary
// tooth that never count.
std::pair<Widths, Widths> textbook() {
  // Index p - 1 is the position in the quadrant. The first six upper entries add to 46.5 per side,
  // hence 93, and the first three lower ones to 17.5, hence 35.
  const double up[] = {8.5, 6.5, 7.5, 7, 7, 10, 9, 8.5}, lo[] = {5, 5.5, 7, 7, 7, 11, 10.5, 10};
  Widths u, l;
  for (unsigned p = 1; p <= 8; ++p) {
    u[T(10 + p)] = u[T(20 + p)] = up[p - 1];
    l[T(30 + p)] = l[T(40 + p)] = lo[p - 1];
  }
  // At 30 mm a primary tooth wrongly counted as position 5 would lift the upper sum from 93 to
  // 123.
  u[T(55)] = 30.0;
  l[T(75)] = 30.0;
  return {u, l};
}

TEST(DiagnosisBolton, RatiosAndMissingTeeth) {
  auto [u, l] = textbook();
  const Bolton b = bolton::ratios(u, l);
  ASSERT_TRUE(b.overall && b.anterior);
  EXPECT_NEAR(*b.overall, 85.0 * 100.0 / 93.0, 1e-12);
  EXPECT_NEAR(*b.anterior, 35.0 * 100.0 / 45.0, 1e-12);
  EXPECT_EQ(std::round(*b.overall * 10) / 10, 91.4);
  EXPECT_EQ(std::round(*b.anterior * 10) / 10, 77.8);
  // Exact comparison works because these widths are multiples of 0.5, which binary floating point
  // holds without error.
  EXPECT_EQ(bolton::total(u, Arch::Upper, 6).sum, 93.0);
  EXPECT_EQ(bolton::total(l, Arch::Lower, 3).sum, 35.0);

  // Second and third molars changed or gone: the same ratios.
  for (unsigned n : {17u, 27u, 18u, 38u}) (n < 30 ? u : l).erase(T(n));
  // This puts 17 back at 1 mm, so the upper arch covers a wrong second molar as well as missing
  // ones.
  u[T(47 - 30)] = 1.0;
  EXPECT_EQ(bolton::ratios(u, l), b);

  // A first molar belongs to the overall ratio alone, while a canine, removed further down,
  // belongs to both.
  Widths no36 = l;
  no36.erase(T(36));
  EXPECT_FALSE(bolton::total(no36, Arch::Lower, 6).complete);
  const Bolton m = bolton::ratios(u, no36);
  EXPECT_FALSE(m.overall);
  EXPECT_EQ(m.anterior, b.anterior);

  Widths no13 = u;
  no13.erase(T(13));
  EXPECT_EQ(bolton::ratios(no13, l), Bolton{});
  EXPECT_EQ(bolton::ratios(u, {}), Bolton{});
  // A zero sum is no ratio either.
  Widths zero = u;
  // The teeth are present, so completeness does not reject this arch. The upper sum is the divisor
  // and has to be tested for zero itself.
  for (auto& [f, w] : zero) w = 0.0;
  EXPECT_EQ(bolton::ratios(zero, l), Bolton{});
}

TEST(DiagnosisComplexity, ItemTables) {
  const std::map<Fdi, double> none;
  struct Case {
    double discrepancy, midline, space;
    uint32_t crowding, mid, diastema;
  };
  // Crowding starts past 3 mm of shortage, and surplus space scores nothing. The midline and space
  // rows fit one point per full half millimetre beyond 2 mm, whatever the sign: 3.4 gives 2 and
  // 12.0 gives 20.
  const Case cases[] = {
      {-3.0, 0.0, 0.0, 0, 0, 0},  {-3.01, 2.4, 2.0, 2, 0, 0}, {-7.0, -2.4, 3.2, 3, 0, 2},
      {-7.01, 2.5, 2.4, 4, 1, 0}, {4.0, 3.4, 0.0, 0, 2, 0},   {-5.0, -3.4, 12.0, 2, 2, 20},
  };
  for (const Case& c : cases) {
    const CatcatItems it = catcat_model_items(c.discrepancy, none, {}, c.midline, c.space);
    EXPECT_EQ(it.crowding, c.crowding) << c.discrepancy;
    EXPECT_EQ(it.midline, c.mid) << c.midline;
    EXPECT_EQ(it.diastema, c.diastema) << c.space;
    EXPECT_EQ(it.molar_movement, 0u);
  }
  // Rotations count for lateral incisors and premolars only.
  const std::map<Fdi, double> rot{{T(12), 19.9}, {T(22), 20.0}, {T(14), -35.0}, {T(13), 40.0},
                                  {T(11), 50.0}, {T(16), 50.0}, {T(45), 10.0}};
  // Two points per full 10 degrees of either sign: 19.9 gives 2, 20.0 gives 4, -35.0 gives 6 and
  // 10.0 gives 2.
  EXPECT_EQ(catcat_model_items(0, rot, {}, 0, 0).rotations, 2u + 4u + 6u + 2u);

  struct Molar {
    double v;
    uint32_t points;
  };
  // The scale is not symmetric: 5.0 costs 3 points but -5.0 costs 7, and negative values start to
  // count just past 0.25.
  for (const Molar& m : {Molar{0.25, 0}, {1.9, 0}, {2.0, 3}, {5.0, 3}, {5.1, 7}, {-0.25, 0}, {-0.3, 3}, {-2.0, 7},
                         {-5.0, 7}, {-5.1, 12}}) {
    const double v[] = {m.v};
    EXPECT_EQ(catcat_model_items(0, none, v, 0, 0).molar_movement, m.points) << m.v;
  }
  // The worst molar decides: the points are 3, 12 and 0, and the result is 12, not the sum 15.
  const double several[] = {3.0, -6.0, 0.0};
  EXPECT_EQ(catcat_model_items(0, none, several, 0, 0).molar_movement, 12u);
  // Non-finite or huge values neither wrap nor crash.
  const CatcatItems huge = catcat_model_items(-1e300, {{T(12), 1e300}}, {}, 1e300, std::nan(""));
  EXPECT_EQ(huge.rotations, 4294967295u);
  // The sum saturates as the items do. A wrapped total would report a small score for an extreme
  // case.
  EXPECT_EQ(huge.score(), 4294967295u);
  EXPECT_EQ(huge.diastema, 0u);
}

TEST(DiagnosisComplexity, LevelsCategoriesAndBands) {
  struct L {
    uint32_t score;
    const char* text;
  };
  for (const L& l : {L{20, "FACILE"}, {21, "MODERATO"}, {40, "MODERATO"}, {41, "DIFFICILE"}, {60, "DIFFICILE"},
                     {61, "MOLTO COMPLESSO"}})
    EXPECT_EQ(level_text(level_of(l.score)), l.text) << l.score;
  struct C {
    double little;
    const char* text;
  };
  // NaN falls into the worst category, so an unusable index never reads as good alignment.
  for (const C& c : {C{0.99, "allineamento perfetto"}, {1, "irregolarita minima"}, {3, "irregolarita minima"},
                     {3.01, "irregolarita moderata"}, {6, "irregolarita moderata"}, {9, "irregolarita grave"},
                     {9.01, "irregolarita molto grave"}, {std::nan(""), "irregolarita molto grave"}})
    EXPECT_EQ(little_category_text(little_category(c.little)), c.text) << c.little;
  EXPECT_EQ(qv_json::to_text(Level::VeryComplex).value(), "\"MOLTO COMPLESSO\"");
  EXPECT_EQ(qv_json::to_text(LittleCategory::Minimal).value(), "\"irregolarita minima\"");

  using classify::complexity_math;
  // The band index counts the limits 20, 40 and 60 passed. 37 is 3 below a limit and borderline,
  // while 64 is 4 above one and is not.
  EXPECT_EQ(complexity_math(37), (classify::ComplexityBand{1, true}));
  EXPECT_EQ(complexity_math(30), (classify::ComplexityBand{1, false}));
  EXPECT_EQ(complexity_math(20), (classify::ComplexityBand{0, true}));
  EXPECT_EQ(complexity_math(64), (classify::ComplexityBand{3, false}));
  EXPECT_TRUE(complexity_math(std::nan("")).borderline);

  Output out;
  EXPECT_FALSE(out.complexity_score());
  out.arches[Arch::Upper].catcat_score = 12;
  out.arches[Arch::Lower].catcat_score = 27;
  // The case takes the higher arch score, not the sum 39.
  EXPECT_EQ(out.complexity_score(), 27u);
}

}  // namespace
