/*
 * Checks the arithmetic that compares measured tooth widths with typical ones. Each case builds a
 * map from tooth to width, mostly as typical widths times a factor, so the expected scale, misfit
 * and outliers can be worked out by hand. The fit and outlier cases rest on a common scale, the
 * median of measured over typical width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/widths.hpp"

namespace qva_algo::autoseed {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }
// Expected values below also use literals such as 8.5 for tooth 11 and 6.5 for 12, so a change to
// the anatomy table breaks them.
double typical(uint8_t n) { return anatomy::typical_diameters(fdi(n)).first; }

Widths scaled(std::initializer_list<uint8_t> teeth, double k) {
  Widths w;
  for (uint8_t t : teeth) w[fdi(t)] = k * typical(t);
  return w;
}

TEST(WidthFit, ScaleAndFit) {
  const auto exact = width_fit(scaled({16, 15, 14, 13, 12, 11, 21, 22}, 1.0));
  EXPECT_DOUBLE_EQ(exact.second, 1.0);
  EXPECT_NEAR(exact.first, 0.0, 1e-24);
  const auto big = width_fit(scaled({46, 45, 31, 32, 36}, 1.25));
  EXPECT_DOUBLE_EQ(big.second, 1.25);
  EXPECT_NEAR(big.first, 0.0, 1e-24);
  // The pair is misfit first, scale second; with no usable width the misfit is infinite, so it
  // can't pass for a good fit.
  EXPECT_EQ(width_fit({}), (std::pair{std::numeric_limits<double>::infinity(), 1.0}));
  EXPECT_EQ(width_fit({{fdi(11), 0.0}, {fdi(12), NAN}, {fdi(13), -2.0}}).first,
            std::numeric_limits<double>::infinity());
  // A lone tooth sets the scale itself, 9.0 / 7.5 = 1.2, which leaves no misfit.
  EXPECT_EQ(width_fit({{fdi(13), 9.0}}), (std::pair{0.0, 9.0 / 7.5}));

  // Two teeth: s = (r1 + r2) / 2, fit = ((r1 - r2) / (0.3 s))²; unusable
  // entries change nothing.
  Widths two{{fdi(11), 9.0}, {fdi(26), 9.0}, {fdi(12), 0.0}, {fdi(24), NAN}};
  const double r1 = 9.0 / 8.5, r2 = 9.0 / 10.0, s = (r1 + r2) / 2.0;
  const auto f = width_fit(two);
  EXPECT_DOUBLE_EQ(f.second, s);
  EXPECT_NEAR(f.first, std::pow((r1 - r2) / (0.3 * s), 2.0), 1e-12);
}

TEST(WidthFit, OutliersAndRatio) {
  Widths w = scaled({17, 16, 15, 14, 13, 12, 11}, 1.0);
  w[fdi(12)] = 6.5 * 1.3;
  w[fdi(15)] = 7.0 * 0.8;
  w[fdi(14)] = 7.0 * 1.1;  // within 15 %
  const auto o = width_outliers(w, 0.15, 10);
  // The ratios 1.3 and 0.8 leave the median at 1; the larger deviation, 0.3 at tooth 12, comes
  // before 0.2 at 15.
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].tooth, fdi(12));
  EXPECT_DOUBLE_EQ(o[0].expected, 6.5);
  EXPECT_EQ(o[1].tooth, fdi(15));
  EXPECT_EQ(width_outliers(w, 0.15, 0).size(), 0u);
  EXPECT_EQ(width_outliers(w, 0.15, 1).size(), 1u);
  Widths edge{{fdi(11), 8.5}, {fdi(21), 8.5}, {fdi(12), 6.5 + 0.5}};
  // Scale 1 (median of 1, 1, 7/6.5); tooth 12 deviates by exactly the
  // tolerance in the first call and is no outlier.
  EXPECT_EQ(width_outliers(edge, 0.5 / 6.5, 5).size(), 0u);
  EXPECT_EQ(width_outliers(edge, 0.07, 5).size(), 1u);
  // Equal deviations: the higher number first.
  const auto tie = width_outliers({{fdi(11), 8.5 * 1.5}, {fdi(21), 8.5 * 1.5}, {fdi(12), 6.5}, {fdi(22), 6.5},
                                   {fdi(13), 7.5}},
                                  0.2, 5);
  // Tooth 13 matters: three ratios of 1 against two of 1.5 hold the median at 1, where four teeth
  // would give 1.25.
  ASSERT_EQ(tie.size(), 2u);
  EXPECT_EQ(tie[0].tooth, fdi(21));
  EXPECT_TRUE(width_outliers({}, 0.1, 3).empty());

  EXPECT_NEAR(*incisor_molar_ratio(scaled({11, 21, 16, 26, 13}, 1.0)), 0.85, 1e-15);
  // The common factor 1.1 cancels out, and one molar is enough.
  EXPECT_NEAR(*incisor_molar_ratio(scaled({31, 41, 36}, 1.1)), 5.0 / 11.0, 1e-15);
  EXPECT_EQ(incisor_molar_ratio(scaled({11, 21}, 1.0)), std::nullopt);
  EXPECT_EQ(incisor_molar_ratio(scaled({16}, 1.0)), std::nullopt);
  // Primary central incisors count.
  EXPECT_TRUE(incisor_molar_ratio({{fdi(51), 6.0}, {fdi(16), 10.0}}).has_value());
}

}  // namespace
}  // namespace qva_algo::autoseed
