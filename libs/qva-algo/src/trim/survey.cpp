/*
 * Measures and reshapes closed loops of points, where the last point joins the first. Most
 * functions stand alone and hand back new data; the shared theme is that indices, angles or
 * distances wrap around the seam. loop_z turns points into angles about a centre and leaves the
 * lookup to interp_periodic, while round_tabs refines a loop and passes it to round_direct.
 * Distances are taken in plan, and the third coordinate is treated as a height over that plan.
 */
#include "qva_algo/trim/survey.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::trim::survey {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double plan_dist(const Vec3& a, const Vec3& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

size_t cyc(ptrdiff_t i, size_t n) {
  // The second modulo handles negative indices: -1 with n = 5 gives 4. n must not be zero.
  const auto m = static_cast<ptrdiff_t>(n);
  return static_cast<size_t>(((i % m) + m) % m);
}

// One pass of the disc closing on the loop's own points.
std::vector<double> round_direct(std::span<const Vec3> p, double r) {
  // Raises the heights by a disc of radius r and lowers the result by the same disc, which fills
  // notches too narrow for it. In a long row of height 3 with spacing 1 and r = 2, a single point
  // at 0 comes up to about 2.73.
  const size_t n = p.size();
  std::vector<double> s(n, 0.0);
  for (size_t i = 1; i < n; ++i) s[i] = s[i - 1] + plan_dist(p[i - 1], p[i]);
  const double len = s[n - 1] + plan_dist(p[n - 1], p[0]);
  const auto gap = [&](size_t i, size_t k) {
    const double d = std::fabs(s[i] - s[k]);
    // Distance along the loop, taken the shorter way round.
    return std::fmin(d, len - d);
  };
  const auto cap = [&](double g) { return std::sqrt(std::max(r * r - g * g, 0.0)); };
  std::vector<double> up(n, -kInf);
  for (size_t i = 0; i < n; ++i) {
    double best = -kInf;
    for (size_t m = 0; m < n; ++m) {
      const double g = gap(i, m);
      if (!(g <= r)) continue;
      const double v = p[m][2] + cap(g);
      if (v > best) best = v;
    }
    up[i] = best;
  }
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    double c = kInf;
    for (size_t j = 0; j < n; ++j) {
      const double g = gap(i, j);
      if (!(g <= r)) continue;
      const double v = up[j] - cap(g);
      if (v < c) c = v;
    }
    const double z = p[i][2];
    // The closing never lowers a point, and a NaN result leaves the height alone.
    out[i] = std::isnan(c) ? z : std::max(z, c);
  }
  return out;
}

}  // namespace

Survey survey_loop(std::span<const Vec3> points, size_t n, double depth, double band, std::optional<Vec2> centre) {
  Survey out;
  if (centre) {
    out.centre = *centre;
  } else {
    double sx = 0.0, sy = 0.0;
    for (const Vec3& p : points) sx += p[0], sy += p[1];
    const double k = static_cast<double>(std::max<size_t>(points.size(), 1));
    out.centre = {sx / k, sy / k};
  }
  // Without points only the centre is set, and the three lists stay empty.
  if (points.empty()) return out;
  const Vec2 c = out.centre;
  out.points.reserve(n);
  out.reach.reserve(n);
  out.dirs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double th = (static_cast<double>(i) * num::kTwoPi) / static_cast<double>(n);
    const double co = std::cos(th), si = std::sin(th);
    // Coordinates in a frame turned by th: proj is the distance outwards from the centre and lat
    // the position across it.
    const auto proj = [&](const Vec3& p) { return (p[0] - c[0]) * co + (p[1] - c[1]) * si; };
    const auto lat = [&](const Vec3& p) { return (p[1] - c[1]) * co - (p[0] - c[0]) * si; };
    size_t ext = 0;
    double reach = -kInf;
    for (size_t k = 0; k < points.size(); ++k) {
      const double t = proj(points[k]);
      // The first of several equally far points is kept.
      if (t > reach) reach = t, ext = k;
    }
    const double ue = lat(points[ext]);
    double zsum = 0.0;
    size_t count = 0;
    for (const Vec3& p : points) {
      // The height is a mean over the points near the extreme one, at most depth behind it and
      // band to its side, so a single point does not decide it alone. The plan position stays that
      // of the extreme point.
      if (proj(p) >= reach - depth && std::fabs(lat(p) - ue) <= band) zsum += p[2], ++count;
    }
    out.points.push_back({points[ext][0], points[ext][1], zsum / static_cast<double>(std::max<size_t>(count, 1))});
    out.reach.push_back(reach);
    out.dirs.push_back({co, si});
  }
  return out;
}

std::vector<double> loop_z(std::span<const Vec3> loop, Vec2 centre, std::span<const Vec2> queries) {
  std::vector<double> xs, ys, qs;
  xs.reserve(loop.size());
  ys.reserve(loop.size());
  for (const Vec3& p : loop) {
    // Both loop points and queries are reduced to their angle, so their distance from the centre
    // has no influence, and the loop may start anywhere.
    xs.push_back(std::atan2(p[1] - centre[1], p[0] - centre[0]));
    ys.push_back(p[2]);
  }
  qs.reserve(queries.size());
  for (const Vec2& q : queries) qs.push_back(std::atan2(q[1] - centre[1], q[0] - centre[0]));
  return interp_periodic(qs, xs, ys, num::kTwoPi);
}

std::vector<double> interp_periodic(std::span<const double> queries, std::span<const double> xs,
                                    std::span<const double> ys, double period) {
  const size_t m = std::min(xs.size(), ys.size());
  if (m == 0) return std::vector<double>(queries.size(), kNaN);
  std::vector<std::pair<double, double>> pairs(m);
  for (size_t j = 0; j < m; ++j) pairs[j] = {num::wrap_period(xs[j], period), ys[j]};
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return num::total_less(a.first, b.first); });
  std::vector<double> ex, ey;
  ex.reserve(m + 2);
  ey.reserve(m + 2);
  // Copies of the last and first knot are added one period away, so queries across the seam are
  // interpolated too. With period 10 and knots at 1 and 9, a query at 9.5 lies a quarter of the
  // way from the knot at 9 to the one at 1.
  ex.push_back(pairs.back().first - period);
  ey.push_back(pairs.back().second);
  for (const auto& [x, y] : pairs) ex.push_back(x), ey.push_back(y);
  ex.push_back(pairs.front().first + period);
  ey.push_back(pairs.front().second);
  std::vector<double> out;
  out.reserve(queries.size());
  for (double q : queries) {
    const double b = num::wrap_period(q, period);
    const auto c = static_cast<size_t>(std::upper_bound(ex.begin(), ex.end(), b) - ex.begin());
    // Keeps idx - 1 and idx inside the m + 2 knots. Knots at the same angle give no slope, and y0
    // is returned.
    const size_t idx = std::clamp<size_t>(c, 1, m + 1);
    const double x0 = ex[idx - 1], y0 = ey[idx - 1], x1 = ex[idx], y1 = ey[idx];
    out.push_back(x1 - x0 <= 0.0 ? y0 : y0 + (y1 - y0) * (b - x0) / (x1 - x0));
  }
  return out;
}

std::vector<double> circular_smooth(std::span<const double> values, size_t window) {
  const size_t n = values.size();
  // A loop shorter than the window would count values twice, so it comes back unchanged.
  if (n < window || n == 0) return {values.begin(), values.end()};
  const auto h = static_cast<ptrdiff_t>(window / 2);
  std::vector<double> med(n), win;
  for (size_t i = 0; i < n; ++i) {
    win.clear();
    // The median takes 2 * h + 1 values, so an even window of 4 uses five. It removes lone spikes,
    // and the three-point mean afterwards softens the steps it leaves.
    for (ptrdiff_t d = -h; d <= h; ++d) win.push_back(values[cyc(static_cast<ptrdiff_t>(i) + d, n)]);
    med[i] = num::median(win);
  }
  std::vector<double> out(n);
  for (size_t j = 0; j < n; ++j) out[j] = ((med[j] + med[cyc(static_cast<ptrdiff_t>(j) - 1, n)]) + med[(j + 1) % n]) / 3.0;
  return out;
}

double median(std::span<double> values) { return num::median(values); }

std::vector<double> slope_floor(std::span<const double> values, double slope) {
  const size_t n = values.size();
  if (!(slope > 0.0) || n < 3) return {values.begin(), values.end()};
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    double best = -kInf;
    for (size_t k = 0; k < n; ++k) {
      const size_t a = i > k ? i - k : k - i;
      // Each value casts a tent that falls by slope per sample, the shorter way round, and the
      // highest tent wins. With slope 3, the loop 0, 0, 10, 0, 0, 0 becomes 4, 7, 10, 7, 4, 1. No
      // value drops, since k = i contributes the value itself.
      const double v = values[k] - slope * static_cast<double>(std::min(a, n - a));
      if (v > best) best = v;
    }
    out[i] = best;
  }
  return out;
}

std::vector<double> round_tabs(std::span<const Vec3> loop, double radius, size_t subdivisions) {
  const size_t n = loop.size();
  std::vector<double> z(n);
  for (size_t i = 0; i < n; ++i) z[i] = loop[i][2];
  if (!(radius > 0.0) || n < 3) return z;
  const size_t k = std::max<size_t>(subdivisions, 1);
  if (k == 1) return round_direct(loop, radius);
  std::vector<Vec3> dense;
  // Extra points along the edges let the disc rest between vertices too. Vertex i ends up at index
  // i * k, which is how its result is read back below.
  dense.reserve(n * k);
  for (size_t i = 0; i < n; ++i) {
    const Vec3& a = loop[i];
    const Vec3& b = loop[(i + 1) % n];
    for (size_t j = 0; j < k; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(k);
      dense.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
    }
  }
  const std::vector<double> d = round_direct(dense, radius);
  for (size_t i = 0; i < n; ++i) {
    const double v = d[i * k];
    if (!std::isnan(v)) z[i] = std::max(z[i], v);
  }
  return z;
}

std::vector<Vec2> loop_smooth_plan(std::span<const Vec2> plan, Vec2 centre, size_t passes) {
  const size_t n = plan.size();
  std::vector<Vec2> u(n);
  for (size_t i = 0; i < n; ++i) u[i] = sub(plan[i], centre);
  std::vector<Vec2> next(n);
  for (size_t p = 0; p < passes && n > 0; ++p) {
    for (size_t i = 0; i < n; ++i) {
      const Vec2& a = u[(i + n - 1) % n];
      const Vec2& b = u[(i + 1) % n];
      // Weights of a quarter, a half and a quarter, written to a second buffer so that a pass
      // reads old positions only. Loops shrink: a square with corners at plus and minus 1 has them
      // at 0.5 after one pass.
      for (int c = 0; c < 2; ++c) next[i][c] = (((u[i][c] + u[i][c]) + a[c]) + b[c]) * 0.25;
    }
    std::swap(u, next);
  }
  for (size_t i = 0; i < n; ++i) u[i] = add(u[i], centre);
  return u;
}

std::pair<double, double> loop_nearest(std::span<const Vec3> loop, double x, double y) {
  const size_t n = loop.size();
  // The first result is a signed distance, positive inside and negative outside, so an empty loop
  // counts as infinitely far outside.
  if (n == 0) return {-kInf, kNaN};
  double best = kInf, height = kNaN;
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    const Vec3& a = loop[i];
    const Vec3& b = loop[(i + 1) % n];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    double t = ((x - a[0]) * ex + (y - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-12);
    t = std::clamp(t, 0.0, 1.0);
    const double d = std::hypot(x - (a[0] + t * ex), y - (a[1] + t * ey));
    // The height is interpolated at the closest point of the edge. The first edge is always
    // accepted, so the result does not stay at its start values.
    if (d < best || i == 0) best = d, height = a[2] + t * (b[2] - a[2]);
    // Counts crossings of a ray towards larger x. The division is reached only when the edge ends
    // lie on different sides of y, so their y values differ.
    if ((y < a[1]) != (y < b[1]) && x < a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) inside = !inside;
  }
  return {inside ? best : -best, height};
}

std::vector<std::vector<Vec3>> bridge_contacts(std::span<const std::vector<Vec3>> loops, double width) {
  std::vector<std::vector<Vec3>> out;
  out.reserve(loops.size());
  for (size_t a = 0; a < loops.size(); ++a) {
    // Works on a copy while neighbours are read from the input, so the order of the loops does not
    // matter. Only heights change.
    std::vector<Vec3> p = loops[a];
    const size_t n = p.size();
    if (n == 0) {
      out.push_back(std::move(p));
      continue;
    }
    double lx = kInf, ly = kInf, hx = -kInf, hy = -kInf;
    for (const Vec3& q : p) lx = std::min(lx, q[0]), ly = std::min(ly, q[1]), hx = std::max(hx, q[0]), hy = std::max(hy, q[1]);
    // The box, widened by the contact width, discards points that cannot be close enough before
    // the pairwise search.
    lx -= width, ly -= width, hx += width, hy += width;
    std::vector<std::array<float, 2>> others;
    for (size_t b = 0; b < loops.size(); ++b) {
      if (b == a) continue;
      for (const Vec3& q : loops[b])
        if (q[0] >= lx && q[0] <= hx && q[1] >= ly && q[1] <= hy)
          others.push_back({static_cast<float>(q[0]), static_cast<float>(q[1])});
    }
    if (others.empty()) {
      out.push_back(std::move(p));
      continue;
    }
    std::vector<char> contact(n, 0);
    size_t touching = 0;
    for (size_t i = 0; i < n; ++i) {
      const float px = static_cast<float>(p[i][0]), py = static_cast<float>(p[i][1]);
      float dmin = std::numeric_limits<float>::infinity();
      for (const auto& o : others) {
        const float dx = px - o[0], dy = py - o[1];
        dmin = std::min(dmin, std::sqrt(dx * dx + dy * dy));
      }
      if (static_cast<double>(dmin) <= width) contact[i] = 1, ++touching;
    }
    // Without contact there is nothing to bridge, and with contact everywhere there is no free
    // point to take a height from.
    if (touching == 0 || touching == n) {
      out.push_back(std::move(p));
      continue;
    }
    std::vector<double> seg(n);
    for (size_t j = 0; j < n; ++j) seg[j] = plan_dist(p[j], p[(j + 1) % n]);
    // Starting at a free point keeps a contact run from being split by the start of the array. The
    // check above guarantees that one exists.
    size_t f = 0;
    while (contact[f]) ++f;
    size_t l = 0;
    while (l < n) {
      if (!contact[(f + l) % n]) {
        ++l;
        continue;
      }
      size_t u = l;
      while (u < n && contact[(f + u) % n]) ++u;
      // b and e are the free points before and after the run. They coincide if the loop has a
      // single free point, and the run then becomes level.
      const size_t b = (f + l + n - 1) % n, e = (f + u) % n;
      const size_t run = u - l;
      std::vector<double> cum(run + 1);
      double acc = 0.0;
      for (size_t m = 0; m <= run; ++m) acc += seg[(b + m) % n], cum[m] = acc;
      const double total = cum[run];
      const double zb = p[b][2], ze = p[e][2];
      for (size_t m = 0; m < run; ++m) {
        // Heights are spread by plan length. With zb = 2, ze = 4 and segments of 1, 1 and 2, the
        // two points between get 2.5 and 3.
        const double t = total > 0.0 ? cum[m] / total : 0.5;
        p[(f + l + m) % n][2] = (1.0 - t) * zb + t * ze;
      }
      l = u;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace qva_algo::trim::survey
