#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "qva_algo/autoseed/dp.hpp"

namespace qva_algo::autoseed::dp {
namespace {

constexpr double kInfCost = 1e18;

struct Case {
  std::vector<double> widths, levels, tolerances, contact, crown, level_sums, heights;
  std::vector<char> skip;
  std::optional<Anchor> anchor;
  bool with_ends = false;
  double step = 1.0;
};

DpInput input_of(const Case& c, std::unique_ptr<bool[]>& skip) {
  skip.reset(new bool[c.skip.size() + 1]);
  for (size_t i = 0; i < c.skip.size(); ++i) skip[i] = c.skip[i] != 0;
  DpInput in;
  in.anchor = c.anchor;
  in.widths = c.widths;
  in.levels = c.levels;
  in.contact = c.contact;
  in.level_sums = c.level_sums;
  in.tolerances = c.tolerances;
  in.crown = c.crown;
  in.skippable = std::span<const bool>(skip.get(), c.skip.size());
  in.step = c.step;
  if (c.with_ends) in.ends = DpEnds{c.heights, 2.0, 0.5, 2};
  return in;
}

// Every placement walked one by one: each tooth present (a gap before it
// of up to the gap window, then a span of an allowed length) or, when it
// may be, left out over up to 1.3 widths; the cheapest total wins.
double exhaustive(const Case& c) {
  const size_t N = c.contact.size(), n = c.widths.size();
  const double h = c.step;
  const size_t Z = static_cast<size_t>(5.0 / h), G = static_cast<size_t>(6.0 / h);
  const size_t Zb = N > Z + 1 ? N - (Z + 1) : 0;
  std::vector<double> B(N), F(N + 1, 0), Gs(N + 1, 0), H(N + 1, 0);
  for (size_t i = 0; i < N; ++i) {
    B[i] = boundary_cost(c.contact[i]);
    const double v = std::max(1.0 - c.crown[i], std::clamp(c.contact[i] - 0.5, 0.0, 1.0));
    F[i + 1] = F[i] + h * (1 - c.crown[i]);
    Gs[i + 1] = Gs[i] + h * (1 - v);
    H[i + 1] = H[i] + h * c.crown[i];
  }
  const auto hmax = [&](size_t a, size_t b) {
    double m = -std::numeric_limits<double>::infinity();
    for (size_t i = a; i < b && i < N; ++i) m = std::max(m, c.heights[i]);
    return m;
  };
  const auto span_cost = [&](size_t t, size_t k, size_t i) {
    const double L = static_cast<double>(i - k), w = c.widths[t];
    const double a = (L - w) / (c.tolerances[t] * w);
    const double m = (c.level_sums[i] - c.level_sums[k]) / L;
    const double b = (m - c.levels[t]) / (0.2 * c.levels[t]);
    double s = a * a + 0.7 * b * b + 3.0 * (F[i] - F[k]);
    if (c.anchor && c.anchor->tooth == t) {
      const double d = (static_cast<double>(i) - c.anchor->end) / c.anchor->spread;
      s += d * d;
    }
    return s;
  };
  double best = kInfCost;
  // t: next tooth; e: where the previous tooth (or skip) ended; last_start:
  // start of the last tooth when present.
  std::function<void(size_t, size_t, double, std::optional<size_t>)> walk = [&](size_t t, size_t e, double cost,
                                                                                std::optional<size_t> last) {
    if (t == n) {
      if (e >= Zb) {
        best = std::min(best, cost + B[e]);
      } else if (c.with_ends && last && *last < e) {
        if (hmax(std::min(N, e + 2), N) < hmax(*last, e) - 0.5)
          best = std::min(best, cost + (H[Zb] - H[e]) * 2.0 + B[e]);
      }
      return;
    }
    const double w = c.widths[t];
    size_t lmin = static_cast<size_t>(std::max(0.0, std::trunc(0.6 * w)));
    if (lmin < 1) lmin = 1;
    const size_t lmax = static_cast<size_t>(std::trunc(1.5 * w)) + 1;
    const bool last_tooth = t + 1 == n;
    const size_t gaps = t == 0 ? 0 : G;
    for (size_t g = 0; g <= gaps; ++g) {
      const size_t k = e + g;
      if (k >= N) break;
      const double gc = g == 0 ? 0.0 : 3.0 * (Gs[k] - Gs[e]) + 1.0;
      for (size_t L = lmin; L <= lmax; ++L) {
        const size_t i = k + L;
        if (i >= N) break;
        walk(t + 1, i, cost + gc + span_cost(t, k, i) + (last_tooth ? 0.0 : B[i]), k);
      }
    }
    if (c.skip[t]) {
      const size_t win = static_cast<size_t>(std::trunc(1.3 * w));
      for (size_t g = 0; g <= win && e + g < N; ++g)
        walk(t + 1, e + g, cost + 6.0 + 3.0 * (Gs[e + g] - Gs[e]), std::nullopt);
    }
  };
  for (size_t e = 0; e <= std::min(N - 1, Z); ++e) {
    // The first tooth starts at e (or is left out from there).
    walk(0, e, B[e], std::nullopt);
  }
  if (c.with_ends && n > 0) {
    // Late starts of the first tooth.
    const double w = c.widths[0];
    size_t lmin = static_cast<size_t>(std::trunc(0.6 * w));
    if (lmin < 1) lmin = 1;
    const size_t lmax = static_cast<size_t>(std::trunc(1.5 * w)) + 1;
    for (size_t k = Z + 1; k < N; ++k)
      for (size_t L = lmin; L <= lmax && k + L < N; ++L) {
        const size_t i = k + L;
        if (k > 2 && !(hmax(0, k - 2) < hmax(k, i) - 0.5)) continue;
        const double sc = (H[k] - H[Z + 1]) * 2.0 + B[k];
        // Reuse the walk from tooth 1 on.
        walk(1, i, sc + span_cost(0, k, i) + (n == 1 ? 0.0 : B[i]), k);
      }
  }
  return best;
}

Case random_case(std::mt19937_64& g, size_t N, size_t n, bool ends) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Case c;
  c.with_ends = ends;
  for (size_t t = 0; t < n; ++t) {
    c.widths.push_back(3.0 + 4.0 * u(g));
    c.levels.push_back(0.8 + 0.4 * u(g));
    c.tolerances.push_back(t == 0 ? 0.14 : 0.10);
    c.skip.push_back(t > 0 && t + 1 < n);
  }
  double run = 0.0;
  c.level_sums.push_back(0.0);
  for (size_t i = 0; i < N; ++i) {
    c.contact.push_back(2.4 * u(g) * u(g));
    c.crown.push_back(u(g) < 0.2 ? 0.0 : u(g));
    run += 0.7 + 0.6 * u(g);
    c.level_sums.push_back(run);
    c.heights.push_back(5.0 * u(g));
  }
  return c;
}

TEST(AutoseedDp, EqualsExhaustiveSearch) {
  std::mt19937_64 g(11);
  for (int trial = 0; trial < 24; ++trial) {
    const bool ends = trial % 2 == 1;
    Case c = random_case(g, 26 + static_cast<size_t>(trial % 5), 3, ends);
    if (trial % 3 == 0) c.anchor = Anchor{1, 12.0, 4.0};
    std::unique_ptr<bool[]> skip;
    const DpResult r = dp(input_of(c, skip));
    const double want = exhaustive(c);
    ASSERT_NEAR(r.cost, want, 1e-9 * (1.0 + std::abs(want))) << "trial " << trial;
    // The spans found are in order and of allowed lengths.
    std::optional<size_t> prev_end;
    for (size_t t = 0; t < r.spans.size(); ++t) {
      if (!r.spans[t]) {
        EXPECT_TRUE(c.skip[t]);
        continue;
      }
      const auto [a, b] = *r.spans[t];
      EXPECT_LT(a, b);
      EXPECT_LT(b, c.contact.size());
      if (prev_end) {
        EXPECT_GE(a, *prev_end);
      }
      prev_end = b;
    }
  }
}

TEST(AutoseedDp, SingleToothAndUnreachable) {
  // One tooth, no ends: the boundary costs of its start and end plus its
  // span terms, the start in the first Z + 1 and the end in the last Z + 1.
  Case c;
  c.widths = {20.0};
  c.levels = {1.0};
  c.tolerances = {0.1};
  c.skip = {0};
  const size_t N = 30;
  c.contact.assign(N, 0.0);
  c.contact[3] = 2.2;
  c.contact[26] = 2.2;
  c.crown.assign(N, 1.0);
  for (size_t i = 0; i <= N; ++i) c.level_sums.push_back(static_cast<double>(i));
  std::unique_ptr<bool[]> skip;
  auto r = dp(input_of(c, skip));
  ASSERT_TRUE(r.spans[0]);
  EXPECT_EQ(*r.spans[0], (Span{3, 26}));
  const double a = (23.0 - 20.0) / 2.0;
  EXPECT_DOUBLE_EQ(r.cost, -8.0 + a * a + -8.0);
  // Too short to reach the end zone: unreachable.
  c.widths = {4.0};
  r = dp(input_of(c, skip));
  EXPECT_EQ(r.cost, kInfCost);
  // No teeth: the cheapest D[e] + B[e] of the initial row over the final
  // ends, which a short profile lets overlap.
  c.widths.clear();
  c.contact.resize(8);
  c.crown.resize(8);
  r = dp(input_of(c, skip));
  EXPECT_TRUE(r.spans.empty());
  EXPECT_DOUBLE_EQ(r.cost, -8.0 + -8.0);
  // No samples.
  c.widths = {4.0};
  c.contact.clear();
  r = dp(input_of(c, skip));
  EXPECT_EQ(r.cost, kInfCost);
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_FALSE(r.spans[0]);
}

TEST(AutoseedDp, RelaxGaps) {
  const std::vector<double> row{0.0, 10.0, 10.0, 10.0, 0.5};
  const std::vector<double> sums{0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  auto [best, origin] = relax_gaps(row, sums, 2, 1.0);
  // From 0 across one sample: 0 + 3·1 + 1 = 4 < 10; across two: 7.
  EXPECT_EQ(best[1], 4.0);
  EXPECT_EQ(origin[1], 0u);
  EXPECT_EQ(best[2], 7.0);
  EXPECT_EQ(origin[2], 0u);
  EXPECT_EQ(best[4], 0.5);
  EXPECT_EQ(origin[4], 4u);
  // Equal costs: the shortest gap.
  const std::vector<double> flat{1.0, 1.0, 1.0};
  const std::vector<double> zero{0.0, 0.0, 0.0, 0.0};
  std::tie(best, origin) = relax_gaps(flat, zero, 2, 0.0);
  EXPECT_EQ(origin[2], 2u);
  std::tie(best, origin) = relax_gaps(row, sums, 0, 1.0);
  EXPECT_EQ(best, row);
  EXPECT_EQ(origin[3], 3u);
  EXPECT_EQ(boundary_cost(0.0), 6.5);
  EXPECT_EQ(boundary_cost(5.0), -8.0);
  EXPECT_EQ(boundary_cost(1.0), -2.5);
}

}  // namespace
}  // namespace qva_algo::autoseed::dp
