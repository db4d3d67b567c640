/*
 * Places a known sequence of teeth along a row of bins at the least total cost, by dynamic
 * programming. For each tooth, dp keeps the cheapest cost of ending at every bin, built from the
 * previous tooth's costs after relax_gaps has allowed for a gap between them. Each tooth leaves a
 * trace, and once the best final end is chosen the traces are walked backwards to give the spans.
 * Widths and spans count bins, while step converts lengths to bins. Costs at or above kReachable
 * are reset to kInf after each tooth, so they never pass for real solutions.
 */
#include "qva_algo/autoseed/dp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "qva_algo/autoseed/numpy.hpp"

namespace qva_algo::autoseed::dp {

namespace {

constexpr double kInf = kUnreachable;
// Pairs with kCosts and must ascend for the interpolation. A shallow dip costs and a deep one is
// rewarded: 0.5 lies halfway between 0.3 and 0.7 and costs 1.5. Beyond the ends the outer costs
// hold.
constexpr double kDips[] = {0.0, 0.3, 0.7, 1.0, 1.5, 2.2};
constexpr double kCosts[] = {6.5, 2.0, 1.0, -2.5, -6.5, -8.0};

// Larger of two values; a NaN operand loses to the other.
double max_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

size_t trunc_count(double v) { return numpy::to_index(std::trunc(v)); }

struct Trace {
  // Both are indexed by the tooth's end bin. A start without a value means that the tooth was
  // skipped.
  std::vector<size_t> prev_end;
  std::vector<std::optional<size_t>> start;
};

}  // namespace

double boundary_cost(double dip) { return numpy::interp(dip, kDips, kCosts); }

// For each bin, finds the cheapest bin up to window places to the left from which to arrive, and
// records it in origin. Staying put costs nothing extra; moving pays the flat penalty plus three
// times the prefix sum difference. Ties keep the nearer origin.
std::pair<std::vector<double>, std::vector<size_t>> relax_gaps(std::span<const double> row,
                                                               std::span<const double> sums, size_t window,
                                                               double penalty) {
  const size_t n = row.size();
  std::vector<double> best(n);
  std::vector<size_t> origin(n);
  for (size_t i = 0; i < n; ++i) {
    double b = row[i];
    size_t o = i;
    for (size_t j = 1; j <= window; ++j) {
      const bool neg = j > i;
      const size_t k = neg ? 0 : i - j;
      const double cand = (neg ? kInf : row[k]) + 3.0 * (sums[i] - sums[k]) + penalty;
      if (b > cand) {
        b = cand;
        o = k;
      }
      // Every later j gives the same candidate as this one.
      if (neg) break;
    }
    best[i] = b;
    origin[i] = o;
  }
  return {best, origin};
}

DpResult dp(const DpInput& in) {
  const size_t N = in.contact.size();
  const size_t n = in.widths.size();
  DpResult res;
  res.spans.assign(n, std::nullopt);
  if (N == 0) return res;
  const double step = in.step;

  std::vector<double> B(N), F(N + 1, 0.0), Gs(N + 1, 0.0);
  // F sums the non-crown length, which is charged inside a tooth. Gs sums the crown-like length,
  // which is charged inside a gap; a contact deeper than 0.5 lowers that charge.
  for (size_t i = 0; i < N; ++i) {
    B[i] = boundary_cost(in.contact[i]);
    const double v = max_nan(1.0 - in.crown[i], std::clamp(in.contact[i] - 0.5, 0.0, 1.0));
    F[i + 1] = F[i] + step * (1.0 - in.crown[i]);
    Gs[i + 1] = Gs[i] + step * (1.0 - v);
  }
  const size_t Z = trunc_count(5.0 / step), G = trunc_count(6.0 / step);
  std::vector<double> H, Pm, Sm;
  // H sums crown length, Pm holds the highest point up to and including a bin, and Sm the highest
  // from a bin onwards. They price and permit a row that starts late or stops early.
  if (in.ends) {
    const auto& h = in.ends->heights;
    H.assign(N + 1, 0.0);
    Pm.assign(N, 0.0);
    Sm.assign(N + 1, -std::numeric_limits<double>::infinity());
    double run = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < N; ++i) {
      H[i + 1] = H[i] + step * in.crown[i];
      if (!std::isnan(h[i]) && h[i] > run) run = h[i];
      Pm[i] = run;
    }
    for (size_t i = N; i-- > 0;) Sm[i] = (!std::isnan(h[i]) && h[i] > Sm[i + 1]) ? h[i] : Sm[i + 1];
  }

  std::vector<double> D(N, kInf);
  // The row may start freely only in the first Z + 1 bins, 21 of them at a step of 0.25.
  for (size_t i = 0; i <= std::min(N - 1, Z); ++i) D[i] = B[i];
  std::vector<Trace> traces(n);

  for (size_t t = 0; t < n; ++t) {
    const double w = in.widths[t], tau = in.tolerances[t], beta = in.levels[t];
    std::vector<double> P;
    std::vector<size_t> O;
    if (t > 0 && G > 0) {
      std::tie(P, O) = relax_gaps(D, Gs, G, 1.0);
    } else {
      P = D;
      O.resize(N);
      for (size_t i = 0; i < N; ++i) O[i] = i;
    }
    size_t lmin = trunc_count(0.6 * w);
    // Lengths divide below, so they must be at least 1. A width of 30 tries 18 to 46 bins.
    if (lmin < 1) lmin = 1;
    const size_t lmax = trunc_count(1.5 * w);
    const bool late = t == 0 && in.ends.has_value();
    std::vector<double> R(N);
    std::vector<size_t> S(N, 0);
    for (size_t i = 0; i < N; ++i) {
      bool have = false;
      double best = std::numeric_limits<double>::quiet_NaN();
      size_t bstart = 0;
      double top = -std::numeric_limits<double>::infinity();  // max heights over [k, i)
      size_t top_from = i;                                     // heights folded in from here up
      for (size_t L = lmin; L <= lmax + 1; ++L) {
        const bool neg = L > i;
        const size_t k = neg ? 0 : i - L;
        double sk;
        if (neg) {
          sk = kInf;
        } else if (late && k > Z) {
          const auto& h = in.ends->heights;
          // The start moves left one bin per round, so the top of the span grows without
          // rescanning.
          while (top_from > k) {
            --top_from;
            if (!std::isnan(h[top_from]) && h[top_from] > top) top = h[top_from];
          }
          const size_t mg = in.ends->margin;
          // A late start is allowed only if everything before it, apart from margin bins, lies
          // more than rise under this tooth's top. Crown length passed over is then charged.
          if (k > mg && !(Pm[k - mg - 1] < top - in.ends->rise))
            sk = kInf;
          else
            sk = (H[k] - H[Z + 1]) * in.ends->skip_cost + B[k];
        } else {
          sk = P[k];
        }
        const double Ld = static_cast<double>(L);
        // With width 30 and tolerance 0.1, a length of 33 gives a = 1 and adds 1 to the cost. A
        // mean level 20 % off adds 0.7.
        const double a = (Ld - w) / (tau * w);
        const double m = (in.level_sums[i] - in.level_sums[k]) / Ld;
        const double b = (m - beta) / (0.2 * beta);
        const double cost = ((sk + a * a) + 0.7 * (b * b)) + 3.0 * (F[i] - F[k]);
        if (!have) {
          have = true;
          best = cost;
          bstart = k;
        } else if (cost < best) {
          best = cost;
          bstart = k;
        }
      }
      R[i] = have ? best : std::numeric_limits<double>::quiet_NaN();
      S[i] = have ? bstart : 0;
    }
    for (size_t i = 0; i < N; ++i) {
      if (R[i] < kReachable) {
        // The last tooth's closing boundary is added when the final end is chosen, so adding it
        // here would count it twice.
        if (t + 1 != n) R[i] += B[i];
        if (in.anchor && in.anchor->tooth == t) {
          if (R[i] < kReachable) {
            const double d = (static_cast<double>(i) - in.anchor->end) / in.anchor->spread;
            R[i] += d * d;
          } else {
            R[i] = kInf;
          }
        }
      }
      if (!(R[i] < kReachable)) R[i] = kInf;
    }
    Trace& tr = traces[t];
    tr.prev_end.resize(N);
    tr.start.resize(N);
    for (size_t i = 0; i < N; ++i) {
      // Leads from the start back across the gap to the end of the previous tooth.
      tr.prev_end[i] = O[S[i]];
      tr.start[i] = S[i];
    }
    if (in.skippable[t]) {
      // Must read D before it is overwritten, as it still holds the previous tooth's costs.
      // Leaving a tooth out costs 6.0 and may bridge up to 1.3 of its width.
      auto [Q, Oq] = relax_gaps(D, Gs, trunc_count(1.3 * w), 0.0);
      for (size_t i = 0; i < N; ++i) {
        if (R[i] > Q[i] + 6.0) {
          D[i] = Q[i] + 6.0;
          tr.prev_end[i] = Oq[i];
          tr.start[i] = std::nullopt;
        } else {
          D[i] = R[i];
        }
      }
    } else {
      D = R;
    }
  }

  const size_t Zb = N > Z + 1 ? N - (Z + 1) : 0;
  bool have = false;
  double best = 0.0;
  size_t e_best = 0;
  const auto consider = [&](size_t e, double c) {
    if (!have || c < best) {
      have = true;
      best = c;
      e_best = e;
    }
  };
  // The last Z + 1 bins are free ends. An earlier end needs ends data, a placed last tooth, and a
  // remainder beyond the margin that stays more than rise under that tooth.
  for (size_t e = in.ends ? 0 : Zb; e < N; ++e) {
    if (e >= Zb) {
      consider(e, D[e] + B[e]);
      continue;
    }
    double c = kInf;
    if (n > 0) {
      const auto& st = traces[n - 1].start[e];
      if (st && *st < e && D[e] < kReachable) {
        const auto& h = in.ends->heights;
        double top = -std::numeric_limits<double>::infinity();
        for (size_t j = *st; j < e; ++j)
          if (!std::isnan(h[j]) && h[j] > top) top = h[j];
        if (Sm[std::min(N, e + in.ends->margin)] < top - in.ends->rise)
          c = ((H[Zb] - H[e]) * in.ends->skip_cost + D[e]) + B[e];
      }
    }
    consider(e, c);
  }
  res.cost = best;
  size_t e = e_best;
  // A skipped tooth gets no span but still passes on the previous end. The walk also runs when no
  // solution was reachable, so the cost must be checked before the spans are used.
  for (size_t t = n; t-- > 0;) {
    const auto& st = traces[t].start[e];
    if (st) res.spans[t] = Span{*st, e};
    e = traces[t].prev_end[e];
  }
  return res;
}

}  // namespace qva_algo::autoseed::dp
