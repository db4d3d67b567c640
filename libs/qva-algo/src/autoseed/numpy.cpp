/*
 * Array arithmetic on doubles: order statistics, moving windows, even grids, interpolation and
 * least squares. The functions share no state and return new values. Empty input, NaN and window
 * edges have fixed results that callers build on, such as NaN for the median of nothing or no
 * value at all from fill_nan when there is nothing to fill from.
 */
#include "qva_algo/autoseed/numpy.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/archform.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_algo::autoseed::numpy {

namespace {
// A total order even with NaN, which plain < is not; sorting with < would be undefined once a NaN
// appears.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }
std::vector<double> sorted_copy(std::span<const double> v) {
  std::vector<double> out(v.begin(), v.end());
  std::stable_sort(out.begin(), out.end(), total_less);
  return out;
}
}  // namespace

// Truncates towards zero. NaN and negative values give 0 and values from 2^64 up give the largest
// index, because a plain cast of those would be undefined.
size_t to_index(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
size_t round_index(double v) { return to_index(std::nearbyint(v)); }

// Needs v in ascending order. For 10, 20, 30, 40 and p = 97 the rank is 2.91, so the result lies
// between 30 and 40: 40 - 0.09 * 10 = 39.1.
double percentile_sorted(std::span<const double> v, double p) {
  const size_t n = v.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const double rank = (p / 100.0) * static_cast<double>(n - 1);
  const double fl = std::floor(rank);
  const size_t lo = std::min(to_index(fl), n - 1);
  const size_t hi = std::min(lo + 1, n - 1);
  const double f = rank - fl;
  const double a = v[lo], b = v[hi];
  // Measures from the nearer neighbour, so that f close to 1 lands on b without rounding drift.
  if (f >= 0.5) return b - (1.0 - f) * (b - a);
  return a + f * (b - a);
}

double percentile(std::span<const double> values, double p) {
  // The tooth axes already follow the same two-branch rule.
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  return teeth::percentile(values, p);
}

double median(std::span<const double> values) {
  const size_t n = values.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto s = sorted_copy(values);
  if (n == 1) return s[0];
  if (n % 2 == 1) return s[n / 2];
  return (s[n / 2 - 1] + s[n / 2]) * 0.5;
}

double mean(std::span<const double> values) {
  // Adding to -0.0 leaves any first value as it is, while 0.0 would turn a sum of negative zeros
  // positive.
  double sum = -0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Averages 2h + 1 entries and repeats the end values past the borders. With h = 1, the list 3, 6,
// 9 becomes 4, 6, 8.
std::vector<double> moving_average(std::span<const double> v, size_t h) {
  const size_t n = v.size();
  std::vector<double> out(n);
  const double w = 1.0 / static_cast<double>(2 * h + 1);
  for (size_t i = 0; i < n; ++i) {
    double acc = -0.0;
    for (size_t k = 0; k <= 2 * h; ++k) {
      // j = i - h + k, clamped into 0 .. n - 1
      size_t j = 0;
      // Tested before subtracting, since i + k - h would wrap around in unsigned arithmetic.
      if (i + k >= h) j = std::min(i + k - h, n - 1);
      acc += v[j] * w;
    }
    out[i] = acc;
  }
  return out;
}

// Sums w entries around i and counts those outside the list as nothing, so 1, 2, 3 with w = 3
// gives 3, 6, 5. An even w reaches one entry further back than forward.
std::vector<double> moving_sum_same(std::span<const double> v, size_t w) {
  const size_t n = v.size();
  std::vector<double> out(n, -0.0);
  if (w == 0) return out;
  const size_t off = (w - 1) / 2;
  for (size_t i = 0; i < n; ++i) {
    double acc = -0.0;
    // k = i + off down to i + off - w + 1
    for (size_t t = 0; t < w; ++t) {
      const size_t top = i + off;
      if (t > top) break;
      const size_t k = top - t;
      if (k < n) acc += v[k];
    }
    out[i] = acc;
  }
  return out;
}

// Values from a up to but without b: 0, 1 and step 0.25 give 0, 0.25, 0.5, 0.75. A range that is
// empty or NaN gives no values.
std::vector<double> arange(double a, double b, double d) {
  const double c = std::ceil((b - a) / d);
  const size_t count = c > 0.0 ? to_index(c) : 0;
  std::vector<double> out;
  if (count == 0) return out;
  // The step as it survives rounding next to a, which can differ slightly from d.
  const double delta = (d + a) - a;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<double>(i) * delta + a);
  return out;
}

std::vector<double> linspace(double a, double b, size_t n) {
  std::vector<double> out;
  if (n == 0) return out;
  const double step = (b - a) / static_cast<double>(n - 1);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i) * step + a);
  // Set directly, because the multiplied step may miss b by a rounding error.
  out.back() = b;
  return out;
}

// Needs xp ascending. Outside its range the end values hold; where xp repeats a value equal to x,
// the last such entry counts.
double interp(double x, std::span<const double> xp, std::span<const double> fp) {
  const size_t m = xp.size();
  if (m == 0 || fp.size() < m) return std::numeric_limits<double>::quiet_NaN();
  if (x < xp[0]) return fp[0];
  if (x > xp[m - 1]) return fp[m - 1];
  // Entries <= x: none for a NaN x.
  const size_t k =
      static_cast<size_t>(std::partition_point(xp.begin(), xp.end(), [x](double v) { return v <= x; }) - xp.begin());
  const size_t j = k == 0 ? 0 : k - 1;
  if (j == m - 1 || x == xp[j]) return fp[j];
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  double r = (x - xp[j]) * slope + fp[j];
  // Infinite values can make the left-hand formula NaN, so it is tried from the right; two equal
  // neighbours simply give their common value.
  if (std::isnan(r)) {
    r = (x - xp[j + 1]) * slope + fp[j + 1];
    if (std::isnan(r) && fp[j] == fp[j + 1]) r = fp[j];
  }
  return r;
}

// Interpolates gaps over the index and extends the end values outwards: NaN, 2, NaN, 4, NaN
// becomes 2, 2, 3, 4, 4.
std::optional<std::vector<double>> fill_nan(std::span<const double> v) {
  std::vector<double> xs, ys;
  for (size_t i = 0; i < v.size(); ++i)
    if (!std::isnan(v[i])) {
      xs.push_back(static_cast<double>(i));
      ys.push_back(v[i]);
    }
  if (xs.empty()) return std::nullopt;
  std::vector<double> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = interp(static_cast<double>(i), xs, ys);
  return out;
}

std::array<double, 3> lstsq3(std::span<const std::array<double, 3>> rows, std::span<const double> rhs) {
  const size_t m = std::min(rows.size(), rhs.size());
  if (m == 0) return {0.0, 0.0, 0.0};
  std::vector<double> a;
  a.reserve(3 * m);
  // Laid out row after row, as the m by 3 matrix passed to lstsq below.
  for (size_t i = 0; i < m; ++i) a.insert(a.end(), rows[i].begin(), rows[i].end());
  const auto x = archform::lstsq(a, m, 3, rhs.subspan(0, m));
  return {x[0], x[1], x[2]};
}

std::vector<Vec3> subsample(std::span<const Vec3> points, size_t n) {
  const size_t len = points.size();
  if (n >= len) return {points.begin(), points.end()};
  std::vector<Vec3> out;
  if (n == 0) return out;
  const auto pos = linspace(0.0, static_cast<double>(len - 1), n);
  out.reserve(n);
  // Positions are cut down to whole indices: 4 of 10 points are those at 0, 3, 6 and 9.
  for (double p : pos) out.push_back(points[std::min(to_index(p), len - 1)]);
  return out;
}

}  // namespace qva_algo::autoseed::numpy

namespace qva_algo::autoseed {

// Returns indices ordered by x, then y, then z. Identical points keep their index order, so the
// result is fully determined.
std::vector<size_t> lexsort_xyz(std::span<const Vec3> points) {
  std::vector<size_t> idx(points.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    const Vec3 &p = points[a], &q = points[b];
    for (int k = 0; k < 3; ++k) {
      const auto o = std::strong_order(p[k], q[k]);
      if (o != 0) return o < 0;
    }
    return false;
  });
  return idx;
}

}  // namespace qva_algo::autoseed
