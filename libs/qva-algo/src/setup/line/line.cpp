/*
 * Builds the arch line and measures against it. The line is a polyline of 3D points, and a station
 * on it is the length run so far in the x/y plane, as arc computes it. cusp_line smooths ordered
 * cusp points and refits with less weight for teeth that stand off; poly_line fits one polynomial
 * across the chord instead. point_at, tangent_at and project need the stations of the very line
 * they are given. isotonic and solve_chain work on positions in one dimension and place free teeth
 * between fixed ones.
 */
#include "qva_algo/setup/line.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/archform.hpp"

namespace qva_algo::setup::line {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
Vec2 xy(const Vec3& p) { return {p[0], p[1]}; }
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }
}  // namespace

// Lists all cusp points along the arch, with the tooth of each point at the same index of the
// second list. Teeth without points are dropped first, so a neighbour below means the next tooth
// present.
std::pair<std::vector<Vec3>, std::vector<Fdi>> order_points(const Cusps& cusps, std::span<const Fdi> order) {
  std::vector<const std::vector<Vec3>*> present;
  std::vector<Fdi> present_fdi;
  for (Fdi f : order) {
    auto it = cusps.find(f);
    if (it == cusps.end() || it->second.empty()) continue;
    present.push_back(&it->second);
    present_fdi.push_back(f);
  }
  const size_t n = present.size();
  std::vector<Vec3> means(n);
  for (size_t i = 0; i < n; ++i) {
    Vec3 s{0.0, 0.0, 0.0};
    for (const Vec3& p : *present[i]) s = add(s, p);
    means[i] = scale(s, 1.0 / static_cast<double>(present[i]->size()));
  }
  std::pair<std::vector<Vec3>, std::vector<Fdi>> out;
  for (size_t i = 0; i < n; ++i) {
    std::vector<Vec3> pts = *present[i];
    if (pts.size() >= 2) {
      // The local arch direction runs from the previous tooth's mean to the next one's; an end
      // tooth uses its own mean for the missing side. A lone tooth gives a zero vector, and the x
      // axis stands in.
      const Vec3 a = means[std::min(i + 1, n - 1)], b = means[i == 0 ? 0 : i - 1];
      Vec2 d{a[0] - b[0], a[1] - b[1]};
      if (norm(d) < 1e-9) d = {1.0, 0.0};
      std::stable_sort(pts.begin(), pts.end(), [&](const Vec3& p, const Vec3& q) {
        return total_less(p[0] * d[0] + p[1] * d[1], q[0] * d[0] + q[1] * d[1]);
      });
    }
    for (const Vec3& p : pts) {
      out.first.push_back(p);
      out.second.push_back(present_fdi[i]);
    }
  }
  return out;
}

// Gaussian elimination on a row-major 3x3 matrix; both arguments are copies and serve as
// workspace. A singular matrix is not detected, so the caller has to keep it solvable, as
// local_quadratic does with its small diagonal terms.
std::array<double, 3> solve3(std::array<double, 9> a, std::array<double, 3> b) {
  for (int i = 0; i < 3; ++i) {
    int piv = i;
    // Takes the largest remaining entry of the column as pivot, which avoids dividing by zero or
    // by a tiny number while a better row exists.
    for (int r = i + 1; r < 3; ++r)
      if (std::abs(a[3 * r + i]) > std::abs(a[3 * piv + i])) piv = r;
    if (piv != i) {
      for (int c = 0; c < 3; ++c) std::swap(a[3 * i + c], a[3 * piv + c]);
      std::swap(b[i], b[piv]);
    }
    for (int r = i + 1; r < 3; ++r) {
      const double f = a[3 * r + i] / a[3 * i + i];
      for (int c = i; c < 3; ++c) a[3 * r + c] -= f * a[3 * i + c];
      b[r] -= f * b[i];
    }
  }
  const double x2 = b[2] / a[8];
  const double x1 = (b[1] - a[5] * x2) / a[4];
  const double x0 = (b[0] - a[1] * x1 - a[2] * x2) / a[0];
  return {x0, x1, x2};
}

// At each sample fits c0 + c1*d + c2*d^2 by least squares, with d the distance to the sample and
// weights that fade as a Gaussian of width sigma. At the sample itself d is 0, so the fitted value
// is c0 and the other two coefficients are dropped.
template <size_t D>
std::vector<std::array<double, D>> local_quadratic(std::span<const double> samples, std::span<const double> stations,
                                                   double sigma, std::span<const double> weights,
                                                   std::span<const std::array<double, D>> values) {
  std::vector<std::array<double, D>> out(samples.size());
  const size_t m = std::min({stations.size(), weights.size(), values.size()});
  if (m == 0) {
    for (auto& o : out) o.fill(0.0);
    return out;
  }
  for (size_t k = 0; k < samples.size(); ++k) {
    const double s = samples[k];
    double S[5] = {0, 0, 0, 0, 0};
    std::array<std::array<double, 3>, D> B{};
    for (size_t j = 0; j < m; ++j) {
      const double d = stations[j] - s;
      const double z = d / sigma;
      const double kj = std::exp(-0.5 * (z * z)) * weights[j];
      const double d2 = d * d;
      S[0] += kj;
      S[1] += kj * d;
      S[2] += kj * d2;
      S[3] += kj * d2 * d;
      S[4] += kj * d2 * d2;
      for (size_t c = 0; c < D; ++c) {
        const double v = values[j][c];
        B[c][0] += kj * v;
        B[c][1] += kj * d * v;
        B[c][2] += kj * d2 * v;
      }
    }
    // The normal matrix needs just five power sums, shared by all D components. The 1e-9 keeps it
    // solvable with fewer than three distinct stations in reach; far from every station the sums
    // vanish and the result tends to 0.
    const std::array<double, 9> A{S[0] + 1e-9, S[1], S[2], S[1], S[2] + 1e-9, S[3], S[2], S[3], S[4] + 1e-9};
    for (size_t c = 0; c < D; ++c) out[k][c] = solve3(A, B[c])[0];
  }
  return out;
}

// The template body lives here, so each size used elsewhere needs its own instantiation.
template std::vector<std::array<double, 1>> local_quadratic<1>(std::span<const double>, std::span<const double>,
                                                               double, std::span<const double>,
                                                               std::span<const std::array<double, 1>>);
template std::vector<std::array<double, 3>> local_quadratic<3>(std::span<const double>, std::span<const double>,
                                                               double, std::span<const double>,
                                                               std::span<const std::array<double, 3>>);

// Fits a smooth line through the cusps, sampled every 0.25 mm, then refits it with weights that
// fade for teeth far from it. Teeth in fixed keep the weight 10 throughout, so the line stays
// close to them. With fewer than three points the ordered points come back unfitted.
std::vector<Vec3> cusp_line(const Cusps& cusps, std::span<const Fdi> order, double sigma_mm,
                            std::span<const Fdi> fixed) {
  auto [points, labels] = order_points(cusps, order);
  if (points.size() < 3) return points;
  const std::vector<double> t = arc(points);
  // The tiny surplus makes the samples reach the last station when the length is a multiple of the
  // step: 10 mm gives 41 samples, from 0 to 10, instead of 40.
  const double span = t.back() + 1e-9 - t.front();
  const double cnt = std::max(std::ceil(span * 4.0), 0.0);
  // A line longer than any arch (the driver bounds its input) is left unfitted.
  if (!(cnt <= 1'000'000.0)) return points;
  std::vector<double> samples(static_cast<size_t>(cnt));
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = t.front() + 0.25 * static_cast<double>(k);
  std::vector<bool> is_fixed(points.size());
  std::vector<double> w(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    is_fixed[i] = std::find(fixed.begin(), fixed.end(), labels[i]) != fixed.end();
    w[i] = is_fixed[i] ? 10.0 : 1.0;
  }
  std::vector<Vec3> line = local_quadratic<3>(samples, t, sigma_mm, w, std::span<const Vec3>(points));
  // A sorted list without repeats gives each tooth a compact index for the sums below.
  std::vector<Fdi> teeth = labels;
  std::sort(teeth.begin(), teeth.end());
  teeth.erase(std::unique(teeth.begin(), teeth.end()), teeth.end());
  std::vector<size_t> tooth_of(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    tooth_of[i] = static_cast<size_t>(std::lower_bound(teeth.begin(), teeth.end(), labels[i]) - teeth.begin());
  double sc = 0.0;
  // Every pass measures the offsets from the line of the pass before, so a tooth that was pulling
  // the line toward itself loses influence step by step.
  for (int pass = 0; pass < 5; ++pass) {
    const std::vector<double> r = offsets_3d(line, points);
    std::vector<double> sum(teeth.size(), 0.0), count(teeth.size(), 0.0);
    for (size_t i = 0; i < points.size(); ++i) {
      sum[tooth_of[i]] += r[i];
      count[tooth_of[i]] += 1.0;
    }
    std::vector<double> res(teeth.size());
    // Offsets are averaged per tooth, so both cusps of a molar share one weight.
    for (size_t k = 0; k < teeth.size(); ++k) res[k] = sum[k] / count[k];
    // The scale is set once, from the first fit, so that later passes judge by the same measure.
    // It comes from the teeth with digits 3 to 5, or from all teeth if fewer than two of those are
    // present, and is at least 0.6.
    if (pass == 0) {
      std::vector<double> mid;
      for (size_t k = 0; k < teeth.size(); ++k) {
        const unsigned p = teeth[k].get() % 10u;
        if (p >= 3 && p <= 5) mid.push_back(res[k]);
      }
      if (mid.size() < 2) mid = res;
      sc = std::max(6.0 * median(mid), 0.6);
    }
    std::vector<double> tw(teeth.size());
    for (size_t k = 0; k < teeth.size(); ++k) {
      // Weight falls smoothly from about 1 on the line to 0.001 at sc and beyond. With sc = 1.8 an
      // offset of 0.9 gives q = 0.5, g = 0.75 and a weight of 0.5635. The small rest keeps the
      // weights above zero.
      const double q = std::clamp(res[k] / sc, 0.0, 1.0);
      const double g = 1.0 - q * q;
      tw[k] = g * g + 0.001;
    }
    for (size_t i = 0; i < points.size(); ++i) w[i] = is_fixed[i] ? 10.0 : tw[tooth_of[i]];
    line = local_quadratic<3>(samples, t, sigma_mm, w, std::span<const Vec3>(points));
  }
  const size_t n = line.size();
  // The end directions below span four steps, which takes at least five samples.
  if (n <= 4) return line;
  auto direction = [](const Vec3& a, const Vec3& b) {
    const Vec2 g{a[0] - b[0], a[1] - b[1]};
    // Dividing all three components by the horizontal length makes each added step 0.25 mm long in
    // stations, while the height goes on at the slope of the end.
    const double L = std::max(norm(g), 1e-9);
    return Vec3{g[0] / L, g[1] / L, (a[2] - b[2]) / L};
  };
  const Vec3 ds = direction(line[0], line[4]);
  const Vec3 de = direction(line[n - 1], line[n - 5]);
  std::vector<Vec3> out;
  out.reserve(n + 32);
  // Extends both ends straight by 16 steps, or 4 mm. At the start k counts down, so that the
  // farthest point comes first and the line stays in order.
  for (int k = 16; k >= 1; --k) out.push_back(add(line[0], scale(ds, 0.25 * k)));
  out.insert(out.end(), line.begin(), line.end());
  for (int k = 1; k <= 16; ++k) out.push_back(add(line[n - 1], scale(de, 0.25 * k)));
  return out;
}

// The non-descending sequence closest to y in weighted least squares, by pooling neighbours that
// are out of order, then limited to [lo, hi]. Weights should be positive, since pooled means
// divide by their sum.
std::vector<double> isotonic(std::span<const double> y, std::span<const double> w, double lo, double hi) {
  struct Block {
    double mean, weight;
    size_t count;
  };
  std::vector<Block> st;
  const size_t n = std::min(y.size(), w.size());
  for (size_t i = 0; i < n; ++i) {
    Block b{y[i], w[i], 1};
    // Merges backwards until the order holds again. For 1, 3, 2 with equal weights the 2 joins the
    // 3 as a block of mean 2.5, which may stay behind 1, and the result is 1, 2.5, 2.5.
    while (!st.empty() && !(b.mean >= st.back().mean)) {
      const Block t = st.back();
      st.pop_back();
      b.mean = (t.mean * t.weight + b.mean * b.weight) / (b.weight + t.weight);
      b.weight += t.weight;
      b.count += t.count;
    }
    st.push_back(b);
  }
  std::vector<double> out;
  out.reserve(n);
  // Limiting after pooling cannot upset the order, because the same bounds apply to each block.
  for (const Block& b : st)
    for (size_t k = 0; k < b.count; ++k) out.push_back(std::fmin(std::fmax(b.mean, lo), hi));
  return out;
}

// Moves the free teeth in each gap between fixed ones, which keep their positions. Equal positions
// mean no space between teeth, so closing spaces gives a whole run one shared value. x, w and
// fixed run in parallel.
Chain solve_chain(std::span<const double> x, std::span<const double> w, const std::vector<bool>& fixed, bool close_spaces,
                  double distal_mm) {
  Chain c;
  const int64_t n = static_cast<int64_t>(x.size());
  c.positions.assign(x.begin(), x.end());
  // The virtual anchors -1 and n close off the open ends, so every run of free teeth lies between
  // two anchors.
  std::vector<int64_t> anchors{-1};
  for (int64_t i = 0; i < n; ++i)
    if (fixed[static_cast<size_t>(i)]) anchors.push_back(i);
  anchors.push_back(n);
  auto& pos = c.positions;
  for (size_t k = 0; k + 1 < anchors.size(); ++k) {
    const int64_t lo = anchors[k], hi = anchors[k + 1];
    if (hi - lo - 1 <= 0) continue;
    const size_t a = static_cast<size_t>(lo + 1), b = static_cast<size_t>(hi);  // free teeth [a, b)
    // At an open end the run may move at most distal_mm past its outermost tooth. pos[a] still
    // holds its input value here, as earlier rounds wrote only to their own runs.
    const double m = lo >= 0 ? pos[static_cast<size_t>(lo)] : pos[a] - distal_mm;
    const double M = hi < n ? pos[static_cast<size_t>(hi)] : pos[b - 1] + distal_mm;
    const std::span<const double> xs = x.subspan(a, b - a), ws = w.subspan(a, b - a);
    // The limits have crossed, so the run lacks m - M of room. With m = 10 and M = 8 the shortage
    // is 2, which is recorded with the two anchors, -1 or n standing for an open end. The teeth
    // are then held between 8 and 10, which is why M is the lower bound in the clamp.
    if (std::isfinite(m) && std::isfinite(M) && m - M > 1e-9) {
      c.crowded.push_back({lo, static_cast<uint64_t>(hi), m - M});
      c.residual_mm += m - M;
      const std::vector<double> v = isotonic(xs, ws, -kInf, kInf);
      for (size_t i = 0; i < v.size(); ++i) pos[a + i] = std::fmin(std::fmax(v[i], M), m);
    } else if (!close_spaces) {
      const std::vector<double> v = isotonic(xs, ws, m, M);
      for (size_t i = 0; i < v.size(); ++i) pos[a + i] = v[i];
    } else {
      double O;
      // With a single fixed neighbour the run closes up against it.
      if (lo == -1 && hi < n && std::isfinite(M)) {
        O = M;
      } else if (lo >= 0 && hi == n && std::isfinite(m)) {
        O = m;
      } else {
        double sw = 0.0, swx = 0.0;
        for (size_t i = 0; i < xs.size(); ++i) {
          swx += ws[i] * xs[i];
          sw += ws[i];
        }
        // Otherwise the run gathers at its weighted mean, kept within its limits, so the heavier
        // teeth move less.
        O = std::fmin(std::fmax(swx / sw, m), M);
      }
      for (size_t i = a; i < b; ++i) pos[i] = O;
      // Between two fixed teeth the room cannot be closed, only collected: with m = 3 and M = 5 a
      // space of 2 remains and is reported.
      if (lo >= 0 && hi < n) c.open_space_mm += M - m;
    }
  }
  return c;
}

// Fits one polynomial to the points in a frame whose x axis is the chord from the first to the
// last point, and samples it from margin_mm before the chord to margin_mm after it. Any input it
// cannot fit gives an empty line. The height is constant, the mean of all points.
std::vector<Vec3> poly_line(std::span<const Vec3> points, int degree, double step_mm, double margin_mm) {
  const size_t m = points.size();
  // A polynomial of a given degree needs one point more than its degree. The negated comparisons
  // also turn away NaN.
  if (degree < 1 || m < static_cast<size_t>(degree) + 1 || !(step_mm > 0.0) || !(margin_mm >= 0.0)) return {};
  for (const Vec3& p : points)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return {};
  const Vec2 o = xy(points.front());
  Vec2 u = sub(xy(points.back()), o);
  const double chord = norm(u);
  if (!(chord > 1e-6)) return {};
  u = scale(u, 1.0 / chord);
  const Vec2 v{-u[1], u[0]};
  constexpr double kFoldMm = 2.0;
  std::vector<double> x(m), y(m);
  double z = 0.0;
  for (size_t i = 0; i < m; ++i) {
    const Vec2 d = sub(xy(points[i]), o);
    x[i] = dot(d, u);
    y[i] = dot(d, v);
    z += points[i][2];
    // Crowded neighbours may stand side by side; an arch that turns back is
    // no function of x.
    if (i > 0 && !(x[i] > x[i - 1] - kFoldMm)) return {};
  }
  z /= static_cast<double>(m);
  // Powers of x scaled to [-1, 1]: raw millimetres to the fifth power would
  // leave the system badly conditioned.
  const double mid = 0.5 * chord, half = 0.5 * chord;
  const size_t k = static_cast<size_t>(degree) + 1;
  std::vector<double> a(m * k);
  for (size_t i = 0; i < m; ++i) {
    double pw = 1.0;
    // Row i holds the powers 0 to degree of the scaled x. On a chord of 40 the point at x = 10 has
    // the scaled value (10 - 20) / 20 = -0.5.
    for (size_t c = 0; c < k; ++c, pw *= (x[i] - mid) / half) a[i * k + c] = pw;
  }
  const std::vector<double> coef = archform::lstsq(a, m, k, y);
  // Bounded by the chord and margin; the caller's step sets the count.
  const double lo = -margin_mm, hi = chord + margin_mm;
  // A chord of 40 with a margin of 5 and a step of 0.5 gives 50 / 0.5 + 1 = 101 points. The last
  // may fall short of hi when the step does not divide the range.
  const size_t count = static_cast<size_t>(std::floor((hi - lo) / step_mm)) + 1;
  if (count > 100000) return {};
  std::vector<Vec3> out;
  out.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    const double xs = lo + static_cast<double>(j) * step_mm, t = (xs - mid) / half;
    double ys = 0.0;
    // Horner's scheme, from the highest power down. In the margins t lies outside [-1, 1], so the
    // curve is extrapolated there.
    for (size_t c = k; c-- > 0;) ys = ys * t + coef[c];
    const Vec2 p = add(o, add(scale(u, xs), scale(v, ys)));
    out.push_back({p[0], p[1], z});
  }
  return out;
}

// Stations count length in the x/y plane and leave height out; they start at 0, do not descend,
// and repeat where points coincide in the plane.
std::vector<double> arc(std::span<const Vec3> line) {
  std::vector<double> s;
  if (line.empty()) return s;
  s.reserve(line.size());
  s.push_back(0.0);
  for (size_t i = 1; i < line.size(); ++i)
    s.push_back(s.back() + std::hypot(line[i][0] - line[i - 1][0], line[i][1] - line[i - 1][1]));
  return s;
}

// Linear interpolation over ascending xs, holding the end values outside the range. Both spans
// must be non-empty and equally long.
double interp(double x, std::span<const double> xs, std::span<const double> ys) {
  if (x < xs.front()) return ys[0];
  if (x > xs.back()) return ys[xs.size() - 1];
  // upper_bound picks the last of several equal stations, so xs[i + 1] lies strictly above x and
  // the slope does not divide by zero.
  const size_t cnt = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
  const size_t i = cnt == 0 ? 0 : cnt - 1;
  if (i + 1 >= xs.size() || x == xs[i]) return ys[i];
  const double g = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
  double r = (x - xs[i]) * g + ys[i];
  // Infinite values can turn the first form into NaN; the same line taken from the right end may
  // still give a number, and two equal ends give their common value.
  if (std::isnan(r)) r = (x - xs[i + 1]) * g + ys[i + 1];
  if (std::isnan(r) && ys[i] == ys[i + 1]) r = ys[i];
  return r;
}

// Beyond either end the line goes on straight along its end segment, where interp alone would
// stand still. Needs at least two points.
Vec3 point_at(std::span<const Vec3> line, std::span<const double> stations, double s) {
  const size_t n = line.size();
  auto extend = [&](const Vec3& p, const Vec3& g, double ds) {
    // Only the horizontal length counts, so ds is measured in stations and the height follows the
    // segment's slope.
    const double L = std::max(std::hypot(g[0], g[1]), 1e-12);
    return add(p, scale(g, ds / L));
  };
  if (s <= stations[0]) return extend(line[0], sub(line[1], line[0]), s - stations[0]);
  if (s >= stations[n - 1]) return extend(line[n - 1], sub(line[n - 1], line[n - 2]), s - stations[n - 1]);
  thread_local std::vector<double> comp;
  Vec3 out;
  comp.resize(n);
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < n; ++i) comp[i] = line[i][static_cast<size_t>(c)];
    out[static_cast<size_t>(c)] = interp(s, stations, comp);
  }
  return out;
}

// The horizontal direction over a 1 mm window around s. It also works at the ends, because
// point_at extends the line there.
Vec2 tangent_at(std::span<const Vec3> line, std::span<const double> stations, double s) {
  const Vec3 a = point_at(line, stations, s + 0.5), b = point_at(line, stations, s - 0.5);
  const Vec2 g{a[0] - b[0], a[1] - b[1]};
  return scale(g, 1.0 / std::max(norm(g), 1e-12));
}

// Finds the nearest point of the line in the x/y plane and its station. The foot stays on the
// line, as u is clamped to each segment, and of equally near segments the first wins.
std::pair<double, Vec2> project(std::span<const Vec3> line, std::span<const double> stations, const Vec2& p) {
  if (line.size() < 2) return {0.0, {0.0, 0.0}};
  double best = kInf, station = 0.0;
  Vec2 foot{0.0, 0.0};
  bool any = false;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec2 a = xy(line[i]);
    const Vec2 g = sub(xy(line[i + 1]), a);
    // Keeps the division defined for a segment whose two points coincide in the plane.
    const double L2 = std::max(dot(g, g), 1e-12);
    const double u = std::clamp(dot(sub(p, a), g) / L2, 0.0, 1.0);
    const Vec2 f = add(a, scale(g, u));
    const Vec2 e = sub(p, f);
    const double d2 = dot(e, e);
    if (!any || d2 < best) {
      best = d2;
      foot = f;
      station = stations[i] + std::sqrt(L2) * u;
      any = true;
    }
  }
  return {station, foot};
}

// Returns the line starting at the end nearer to p; a tie leaves the order as it was.
std::vector<Vec3> oriented(std::span<const Vec3> line, const Vec2& p) {
  std::vector<Vec3> out(line.begin(), line.end());
  if (out.size() >= 2 && norm(sub(xy(out.back()), p)) < norm(sub(xy(out.front()), p)))
    std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Vec2> line_normals(std::span<const Vec3> line, const Vec2& centre) {
  const std::vector<double> st = arc(line);
  std::vector<Vec2> out(line.size());
  for (size_t k = 0; k < line.size(); ++k) {
    const Vec2 t = tangent_at(line, st, st[k]);
    // The sign of this cross product tells on which side of the tangent the centre lies, and the
    // normal is chosen to point away from it. For a tangent (1, 0) at a point above the centre c
    // is positive and the normal is (0, 1).
    const double c = t[0] * (line[k][1] - centre[1]) - t[1] * (line[k][0] - centre[0]);
    out[k] = c >= 0.0 ? Vec2{-t[1], t[0]} : Vec2{t[1], -t[0]};
  }
  return out;
}

std::vector<double> line_distance(std::span<const Vec3> line, std::span<const Vec3> points) {
  const std::vector<double> st = arc(line);
  std::vector<double> out(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const Vec2 q = xy(points[i]);
    const auto [s, foot] = project(line, st, q);
    out[i] = norm(sub(q, foot));
  }
  return out;
}

// Combines the distance in the plane with the height difference at the foot of the projection.
// With 3 in the plane and 4 in height the offset is 5. It can exceed the true 3D distance, as the
// foot is chosen without regard to height.
std::vector<double> offsets_3d(std::span<const Vec3> line, std::span<const Vec3> points) {
  const std::vector<double> st = arc(line);
  std::vector<double> zs(line.size());
  for (size_t k = 0; k < line.size(); ++k) zs[k] = line[k][2];
  std::vector<double> out(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const Vec2 q = xy(points[i]);
    const auto [s, foot] = project(line, st, q);
    const double z = st.empty() ? 0.0 : interp(s, st, zs);
    out[i] = std::hypot(norm(sub(foot, q)), points[i][2] - z);
  }
  return out;
}

// The mean of all cusp points of the given teeth, so a tooth with two points counts twice. Without
// any points the origin is returned.
Vec2 interior(const Cusps& cusps, std::span<const Fdi> teeth) {
  double sx = 0.0, sy = 0.0;
  size_t n = 0;
  for (Fdi f : teeth) {
    auto it = cusps.find(f);
    if (it == cusps.end()) continue;
    for (const Vec3& p : it->second) {
      sx += p[0];
      sy += p[1];
      ++n;
    }
  }
  if (n == 0) return {0.0, 0.0};
  return {sx / static_cast<double>(n), sy / static_cast<double>(n)};
}

// Sorts a copy and needs at least one value. An even count takes the mean of the middle two: 1, 2,
// 4, 9 gives 3.
double median(std::span<const double> values) {
  std::vector<double> v(values.begin(), values.end());
  std::sort(v.begin(), v.end(), total_less);
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace qva_algo::setup::line
