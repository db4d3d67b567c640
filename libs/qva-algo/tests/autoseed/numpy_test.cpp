/*
 * Checks the numeric helpers in two ways: against a live numpy, and against values worked out by
 * hand. For the first, a test draws its inputs from a generator with a fixed seed, packs them as
 * hexadecimal text into one JSON value, lets a Python script compute the answers and compares them
 * with the helpers' results. Sorting, interpolation and sums must agree in every bit, while the
 * least-squares fit is held to a tolerance. The last test needs no Python and pins the edge cases:
 * empty input, NaN, signed zeros and the order of summation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "oracle.hpp"
#include "qva_algo/autoseed/numpy.hpp"

namespace qva_algo::autoseed {
namespace {

using oracle::bits;
using oracle::hex;
using oracle::hex_list;
using oracle::unhex;
using oracle::unhex_list;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Draws advance the caller's generator, so adding or reordering calls changes the values of every
// later draw in the same test.
std::vector<double> random_list(std::mt19937_64& g, size_t n, double lo, double hi) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = d(g);
  return v;
}

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal a NaN with the same bits, which
// == on doubles would not do. On failure the arguments are evaluated a second time for the
// message, so they must have no side effects.
#define EXPECT_BITS(a, b) EXPECT_EQ(bits(a), bits(b)) << hex(a) << " vs " << hex(b)

// Every rule that is numpy's own is checked against numpy itself.
TEST(AutoseedNumpy, MatchesNumpyBitForBit) {
  std::mt19937_64 g(20);
  const std::vector<size_t> lengths{1, 2, 3, 7, 11, 64, 257};
  const std::vector<double> ps{0.0, 1.0, 2.0, 3.0, 5.0, 33.3, 50.0, 95.0, 97.0, 98.0, 99.5, 100.0};
  qv_json::Value in;
  std::vector<std::vector<double>> lists;
  for (size_t n : lengths) lists.push_back(random_list(g, n, -50.0, 50.0));
  lists.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Ties and zeros of both signs, so that a difference in handling them can show in the bits.
  lists.push_back({3.0, -1.0, 3.0, 3.0, -0.0, 0.0, 2.5});
  for (const auto& l : lists) in["lists"].push_back(hex_list(l));
  in["ps"] = hex_list(ps);
  // Interpolation tables: x beyond both ends, on the entries, between them,
  // NaN, and infinite fp values that send numpy into its second formula.
  const std::vector<double> xp{0.0, 0.3, 0.7, 1.0, 1.5, 2.2};
  const std::vector<double> fp{6.5, 2.0, 1.0, -2.5, -6.5, -8.0};
  std::vector<double> xs = random_list(g, 200, -0.5, 2.7);
  for (double x : xp) xs.push_back(x);
  xs.push_back(kNaN);
  xs.push_back(-kInf);
  xs.push_back(kInf);
  // Between inf and -2 the slope is -inf: slope * (x - left) + inf is NaN, while slope * (x -
  // right) - 2 gives +inf. Between the two equal infinities both formulas give NaN, and numpy
  // returns the shared value.
  const std::vector<double> fp_inf{1.0, kInf, kInf, -2.0, 3.0, 3.0};
  in["xp"] = hex_list(xp);
  in["fp"] = hex_list(fp);
  in["fp_inf"] = hex_list(fp_inf);
  in["xs"] = hex_list(xs);
  // Moving sums for several windows; numpy's convolution sums through BLAS
  // in an order of its own, so the values are dyadic and every order gives
  // the same sum: the test is about windows, offsets and padding.
  auto ms = random_list(g, 40, -3.0, 3.0);
  // Rounds to multiples of 1/64, for example 2.3 to 147/64 = 2.296875. Sums of up to eight such
  // values stay within 24 and are exact in a double.
  for (double& x : ms) x = std::round(x * 64.0) / 64.0;
  in["ms"] = hex_list(ms);
  // arange and linspace triples, the fine angle list among them.
  const std::vector<std::array<double, 3>> ar{{0, 1, 0.25}, {-5.0, 5.01, 0.5}, {170.0, 180.01, 0.5},
                                              {355.0 - 5.0, 355.0 + 5.01, 0.5}, {0.1, 7.3, 0.05},
                                              {-2.5, 1.0, 0.7}, {1.0, 1.0, 0.5}, {1.0, 0.0, 0.5}};
  for (const auto& t : ar) in["arange"].push_back(hex_list(t));
  // Pairs of stop and count; both sides start at 0.
  const std::vector<std::pair<double, size_t>> ls{{1.0, 5}, {149999.0, 20000}, {9.0, 4}, {-3.3, 7}};
  for (const auto& [b, n] : ls) in["linspace"].push_back({hex(b), n});
  // Gaps to fill.
  const std::vector<double> gaps{kNaN, 2.0, kNaN, 4.0, kNaN, kNaN, 1.5, kNaN, -3.0, kNaN};
  in["gaps"] = hex_list(gaps);
  // Points with repeated coordinates for the lexicographic order.
  std::vector<Vec3> pts;
  // An integer 0 times a factor is +0.0, so no negative zero gets in here. That matters because
  // np.lexsort treats both zeros as equal, while lexsort_xyz puts -0 first.
  std::uniform_int_distribution<int> di(-3, 3);
  for (int i = 0; i < 300; ++i) pts.push_back({di(g) * 0.5, di(g) * 0.25, di(g) * 1.0 + 0.5});
  for (const auto& p : pts) in["pts"].push_back(hex_list(p));

  // One run answers all the questions, so Python starts only once in this test. np.lexsort takes
  // its primary key last, which is why the x column ends the tuple.
  const auto out = oracle::run_python(R"PY(
lists = [ul(a) for a in IN["lists"]]
ps = [u(s) for s in IN["ps"]]
xp, fp, fpi, xs = ul(IN["xp"]), ul(IN["fp"]), ul(IN["fp_inf"]), ul(IN["xs"])
ms = ul(IN["ms"])
pts = np.array([[u(s) for s in p] for p in IN["pts"]])
gaps = ul(IN["gaps"])
ok = ~np.isnan(gaps)
idx = np.arange(len(gaps), dtype=np.float64)
OUT = {
  "percentile": [[h(np.percentile(a, p)) for p in ps] for a in lists],
  "median": [h(np.median(a)) for a in lists],
  "interp": [h(v) for v in np.interp(xs, xp, fp)],
  "interp_inf": [h(v) for v in np.interp(xs, xp, fpi)],
  "moving_sum": [[h(v) for v in np.convolve(ms, np.ones(w), "same")] for w in range(1, 9)],
  "arange": [[h(v) for v in np.arange(u(a), u(b), u(c))] for a, b, c in IN["arange"]],
  "linspace": [[h(v) for v in np.linspace(0.0, u(b), n)] for b, n in IN["linspace"]],
  "fill": [h(v) for v in np.interp(idx, idx[ok], gaps[ok])],
  "lexsort": [int(i) for i in np.lexsort((pts[:, 2], pts[:, 1], pts[:, 0]))],
  "subsample": [int(i) for i in np.linspace(0, 299, 37).astype(np.int64)],
}
)PY",
                                      in);
  // run_python returns a value that is no object when the command fails, so the test must stop
  // here before it indexes into the answer.
  ASSERT_TRUE(out.is_object()) << "python3 with numpy did not answer";

  for (size_t l = 0; l < lists.size(); ++l) {
    for (size_t k = 0; k < ps.size(); ++k) EXPECT_BITS(numpy::percentile(lists[l], ps[k]), unhex(out["percentile"][l][k]));
    EXPECT_BITS(numpy::median(lists[l]), unhex(out["median"][l]));
  }
  for (size_t i = 0; i < xs.size(); ++i) {
    EXPECT_BITS(numpy::interp(xs[i], xp, fp), unhex(out["interp"][i]));
    EXPECT_BITS(numpy::interp(xs[i], xp, fp_inf), unhex(out["interp_inf"][i]));
  }
  for (size_t w = 1; w <= 8; ++w) {
    const auto got = numpy::moving_sum_same(ms, w);
    const auto want = unhex_list(out["moving_sum"][w - 1]);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_BITS(got[i], want[i]);
  }
  // The lengths are checked before the values because the count is itself a rounding rule:
  // ceil((stop - start) / step). For -5 to 5.01 by 0.5 that is ceil(20.02) = 21 values, so 5.0 is
  // included.
  for (size_t t = 0; t < ar.size(); ++t) {
    const auto got = numpy::arange(ar[t][0], ar[t][1], ar[t][2]);
    const auto want = unhex_list(out["arange"][t]);
    ASSERT_EQ(got.size(), want.size()) << t;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_BITS(got[i], want[i]);
  }
  for (size_t t = 0; t < ls.size(); ++t) {
    const auto got = numpy::linspace(0.0, ls[t].first, ls[t].second);
    const auto want = unhex_list(out["linspace"][t]);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_BITS(got[i], want[i]);
  }
  // Inner gaps are interpolated by index and outer ones take the nearest value: the two NaNs
  // between 4 and 1.5 become about 3.17 and 2.33, and the last entry becomes -3.
  const auto filled = numpy::fill_nan(gaps);
  ASSERT_TRUE(filled);
  const auto want_fill = unhex_list(out["fill"]);
  for (size_t i = 0; i < gaps.size(); ++i) EXPECT_BITS((*filled)[i], want_fill[i]);
  const auto order = lexsort_xyz(pts);
  ASSERT_EQ(order.size(), out["lexsort"].size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], out["lexsort"][i].get<size_t>()) << i;
  // Each point carries its own index as x, so the subsample reveals which points were picked.
  std::vector<Vec3> seq(300);
  for (size_t i = 0; i < 300; ++i) seq[i] = {static_cast<double>(i), 0.0, 0.0};
  const auto sub = numpy::subsample(seq, 37);
  ASSERT_EQ(sub.size(), 37u);
  for (size_t i = 0; i < 37; ++i) EXPECT_EQ(static_cast<size_t>(sub[i][0]), out["subsample"][i].get<size_t>());
}

TEST(AutoseedNumpy, LeastSquaresAgreesWithNumpy) {
  std::mt19937_64 g(3);
  const auto xs = random_list(g, 500, -20.0, 20.0);
  // The noise keeps the system from having an exact solution, so the fit really has to minimise a
  // residual.
  const auto noise = random_list(g, 500, -0.2, 0.2);
  std::vector<std::array<double, 3>> rows;
  std::vector<double> y;
  for (size_t i = 0; i < xs.size(); ++i) {
    const double x2 = xs[i] * xs[i];
    rows.push_back({1.0, x2, x2 * x2});
    y.push_back(3.0 - 0.05 * x2 + 1e-5 * x2 * x2 + noise[i]);
  }
  qv_json::Value in;
  for (const auto& r : rows) in["a"].push_back(hex_list(r));
  in["b"] = hex_list(y);
  const auto out = oracle::run_python(R"PY(
a = np.array([[u(s) for s in r] for r in IN["a"]]); b = ul(IN["b"])
OUT = [h(v) for v in np.linalg.lstsq(a, b, rcond=None)[0]]
)PY",
                                      in);
  ASSERT_TRUE(out.is_array());
  const auto c = numpy::lstsq3(rows, y);
  // Two solvers may round differently, so bits are not compared. The 1 + |c| term keeps the
  // tolerance usable for the x^4 coefficient, which is near 1e-5.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], unhex(out[k]), 1e-9 * (1.0 + std::abs(unhex(out[k]))));
  EXPECT_EQ(numpy::lstsq3({}, {}), (std::array<double, 3>{0.0, 0.0, 0.0}));
}

// The rules numpy has no single function for, and the edges of the others.
TEST(AutoseedNumpy, OwnRulesAndEdges) {
  const std::vector<double> one{4.25};
  for (double p : {0.0, 37.0, 100.0}) EXPECT_EQ(numpy::percentile(one, p), 4.25);
  const std::vector<double> eleven{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  // The list is descending, so the result depends on sorting first. The rank is 0.95 * 10 = 9.5,
  // halfway between the values 9 and 10.
  EXPECT_EQ(numpy::percentile(eleven, 95.0), 9.5);
  EXPECT_EQ(numpy::percentile(eleven, 0.0), 0.0);
  EXPECT_EQ(numpy::percentile(eleven, 100.0), 10.0);
  EXPECT_EQ(numpy::median(std::vector<double>{1, 3}), 2.0);
  EXPECT_EQ(numpy::median(std::vector<double>{3, 1, 2}), 2.0);

  EXPECT_TRUE(std::isnan(numpy::mean({})));
  // A sum started at +0.0 would lose the sign, since 0.0 + -0.0 is +0.0.
  const double mz = numpy::mean(std::vector<double>{-0.0});
  EXPECT_TRUE(mz == 0.0 && std::signbit(mz));
  // Sequential, not pairwise: (1e16 + 1) + 1 ... stays 1e16.
  std::vector<double> big(16, 1.0);
  // Doubles near 1e16 lie 2 apart, so each added 1 is a tie that rounds back to 1e16.
  big[0] = 1e16;
  EXPECT_EQ(numpy::mean(big), 1e16 / 16.0);

  const std::vector<double> v{1, 2, 3};
  // The second argument is the reach on each side: 1 averages three values, and the first is (1 +
  // 1 + 2) / 3. A reach of 0 returns the input.
  const auto ma = numpy::moving_average(v, 1);
  EXPECT_DOUBLE_EQ(ma[0], 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(ma[1], 2.0);
  EXPECT_DOUBLE_EQ(ma[2], 8.0 / 3.0);
  EXPECT_EQ(numpy::moving_average(v, 0), v);
  EXPECT_TRUE(numpy::moving_average({}, 3).empty());
  // The end value repeated: one value averaged with itself.
  EXPECT_DOUBLE_EQ(numpy::moving_average(std::vector<double>{5.0}, 3)[0], 5.0);

  // An empty window leaves the starting value of the sum, which is -0.0.
  const auto w0 = numpy::moving_sum_same(v, 0);
  for (double x : w0) EXPECT_TRUE(x == 0.0 && std::signbit(x));
  EXPECT_EQ(numpy::moving_sum_same(v, 1), v);
  // With an even window, output i covers inputs i - 2 to i + 1, cut off at the ends: two ones at i
  // = 0, three at i = 4.
  EXPECT_EQ(numpy::moving_sum_same(std::vector<double>(5, 1.0), 4), (std::vector<double>{2, 3, 4, 4, 3}));
  // Summed from the highest index down: (1 + 1) + 1e16, not (1e16 + 1) + 1.
  EXPECT_EQ(numpy::moving_sum_same(std::vector<double>{1e16, 1.0, 1.0}, 3)[1], 1e16 + 2.0);

  EXPECT_EQ(numpy::arange(0, 1, 0.25), (std::vector<double>{0, 0.25, 0.5, 0.75}));
  EXPECT_TRUE(numpy::arange(1, 0, 0.25).empty());
  EXPECT_TRUE(numpy::arange(0, 1, kNaN).empty());
  EXPECT_EQ(numpy::linspace(0, 1, 5), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  // One value: the stop, where numpy gives the start.
  EXPECT_EQ(numpy::linspace(3, 7, 1), (std::vector<double>{7}));

  const std::vector<double> xp{0, 1, 2}, fp{10, 20, 40};
  EXPECT_EQ(numpy::interp(1.0, xp, fp), 20.0);
  EXPECT_EQ(numpy::interp(-1.0, xp, fp), 10.0);
  EXPECT_EQ(numpy::interp(9.0, xp, fp), 40.0);
  // With a single table entry there is no segment to interpolate, so even a NaN x yields that
  // entry's value.
  EXPECT_EQ(numpy::interp(kNaN, std::vector<double>{1.0}, std::vector<double>{7.0}), 7.0);

  EXPECT_FALSE(numpy::fill_nan(std::vector<double>{kNaN, kNaN}));
  EXPECT_FALSE(numpy::fill_nan({}));
  EXPECT_EQ(*numpy::fill_nan(std::vector<double>{kNaN, 2, kNaN, 4, kNaN}), (std::vector<double>{2, 2, 3, 4, 4}));

  std::vector<Vec3> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({double(i), 0, 0});
  // The indices run evenly from 0 to 9 in steps of 9 / 3 = 3, both ends included.
  const auto four = numpy::subsample(ten, 4);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[1][0], 3.0);
  EXPECT_EQ(four[2][0], 6.0);
  EXPECT_EQ(four[3][0], 9.0);
  // One point: the last, unlike the tooth axes' subsample which keeps the first.
  EXPECT_EQ(numpy::subsample(ten, 1), (std::vector<Vec3>{{9, 0, 0}}));
  EXPECT_EQ(numpy::subsample(ten, 10).size(), 10u);

  // Total order: -0 before +0, negative NaN first, positive NaN last; ties stable.
  const std::vector<Vec3> p{{0.0, 1, 0}, {-0.0, 1, 0}, {0.0, 0, 5}, {0.0, 0, 5}, {-kNaN, 0, 0}, {kNaN, 0, 0}};
  // The expected order relies on negation setting the NaN's sign bit, so this is asserted first.
  double neg_nan = -kNaN;
  ASSERT_TRUE(std::signbit(neg_nan));
  // After the negative NaN and -0 come the points with x = +0: 2 and 3 have the smaller y and tie,
  // so they keep their input order ahead of 0.
  EXPECT_EQ(lexsort_xyz(p), (std::vector<size_t>{4, 1, 2, 3, 0, 5}));

  // Casting a negative, NaN or oversized double straight to size_t is undefined in C++, so
  // to_index clamps these to 0 or the maximum and truncates the rest.
  EXPECT_EQ(numpy::to_index(-3.0), 0u);
  EXPECT_EQ(numpy::to_index(kNaN), 0u);
  EXPECT_EQ(numpy::to_index(2.9), 2u);
  EXPECT_EQ(numpy::to_index(1e300), std::numeric_limits<size_t>::max());
  // Halves go to the even neighbour: 2.5 to 2, but 3.5 to 4.
  EXPECT_EQ(numpy::round_index(2.5), 2u);
  EXPECT_EQ(numpy::round_index(3.5), 4u);
}

}  // namespace
}  // namespace qva_algo::autoseed
