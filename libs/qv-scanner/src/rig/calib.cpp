// Calibration records, measures and depth statistics.
#include "qv_scanner/rig/calib.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "../constants.hpp"

namespace qv_scanner::rig {

namespace {

using qv_scanner::detail::kNaN;
// NaN fails the first comparison and infinity the second; 0 stands for no measurement.
bool valid(float z) { return z > 0.0f && std::isfinite(z); }

// Converting an out-of-range float to an integer is undefined, so NaN and negatives become 0 and
// values from 2^32 upwards the maximum.
uint32_t sat_count(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}

// A null image counts as length 0, which makes the common length 0. The pixel loops of the callers
// then have nothing to visit and do not dereference it.
size_t common_length(const std::vector<DepthImage>& images) {
  if (images.empty()) return 0;
  size_t n = std::numeric_limits<size_t>::max();
  for (const auto& im : images) n = std::min(n, im ? im->size() : size_t{0});
  return n;
}

// IEEE total order key of a float.
int32_t total_key(float v) {
  // The bit patterns of negative floats grow as the value falls, so their lower 31 bits are
  // flipped to restore the order. -0 gets key -1 and sorts just below +0 with key 0; NaN gets a
  // fixed place too, which keeps sorting well defined.
  const int32_t b = std::bit_cast<int32_t>(v);
  return b < 0 ? static_cast<int32_t>(b ^ 0x7FFFFFFF) : b;
}

}  // namespace

Background Background::from_frames(const std::vector<DepthImage>& images, float tolerance_mm) {
  return from_frames_with(images, tolerance_mm, 0.6f);
}

// Stores for each pixel the farthest depth that enough frames agree on. With 4 frames and fraction
// 0.6, need is ceil(2.4) = 3; depths 900, 899, 898.5 and 700 with a tolerance of 2 give 900.
// Pixels without such agreement stay NaN.
Background Background::from_frames_with(const std::vector<DepthImage>& images, float tolerance_mm, float fraction) {
  Background b;
  b.tolerance_mm = tolerance_mm;
  const size_t L = common_length(images);
  // At least 2, so a single frame cannot establish a background by itself.
  const size_t need = std::max<uint32_t>(2, sat_count(std::ceil(static_cast<float>(images.size()) * fraction)));
  b.depth.assign(L, kNaN);
  qv_jobs::par_pieces(L, 4096, [&](size_t begin, size_t end) {
    std::vector<float> vals;
    vals.reserve(images.size());
    for (size_t i = begin; i < end; ++i) {
      vals.clear();
      for (const auto& im : images)
        if (valid((*im)[i])) vals.push_back((*im)[i]);
      if (vals.size() < need) continue;
      // Sorted from far to near, so the first candidate with enough support is also the farthest,
      // and nearer objects seen in some frames lose to what is behind them.
      std::sort(vals.begin(), vals.end(), std::greater<float>());
      // The run of values within tolerance of candidate c is contiguous.
      size_t lo = 0, hi = 0;
      // lo and hi only move forward as v falls, so the search is linear once the values are
      // sorted.
      for (size_t c = 0; c < vals.size(); ++c) {
        const float v = vals[c];
        while (lo < c && vals[lo] - v > tolerance_mm) ++lo;
        if (hi < c) hi = c;
        while (hi + 1 < vals.size() && v - vals[hi + 1] <= tolerance_mm) ++hi;
        // v - v is 0 here, so the test fails just for a negative or NaN tolerance; the count is
        // then 0 and the pixel stays unknown.
        const size_t count = std::fabs(v - v) <= tolerance_mm ? hi - lo + 1 : 0;
        if (count >= need) {
          b.depth[i] = v;
          break;
        }
      }
    }
  });
  return b;
}

uint64_t Background::known() const {
  return static_cast<uint64_t>(std::count_if(depth.begin(), depth.end(), [](float v) { return std::isfinite(v); }));
}

qv_json::Value report_json(const CalibrationReport& r) {
  ExactValueSink sink;
  qv_json::write(sink, r);
  return sink.take();
}

namespace calib {

tracking::TrackParams track_params() {
  // The values are positional and must follow the field order of TrackParams. register_view uses
  // this one set for both sampling and tracking.
  return {6, 150, 8000, 0.002, {3.0f, 1.2f, 0.5f}, 0.2f, 0.3f, 5.0f, 5.0f, 220, 4.0f, 30.0f};
}

// Back-projects every step-th valid pixel through the pinhole model: with fx 1000, cx 640, column
// 740 and depth 500, x is 50. The step runs over the flat index and not over rows and columns. A
// step or width of 0 is raised to 1, which avoids an endless loop and a division by zero.
std::vector<Vec3f> points(std::span<const float> depth, const CameraIntrinsics& k, uint32_t step) {
  const size_t s = std::max<uint32_t>(step, 1), w = std::max<uint32_t>(k.width, 1);
  std::vector<Vec3f> out;
  for (size_t i = 0; i < depth.size(); i += s) {
    const float z = depth[i];
    if (!valid(z)) continue;
    const float col = static_cast<float>(i % w), row = static_cast<float>(i / w);
    out.push_back({(col - k.cx) / k.fx * z, (row - k.cy) / k.fy * z, z});
  }
  return out;
}

// Takes a copy because nth_element reorders it. For an even count the upper middle value is
// returned, so 1, 2, 3, 4 gives 3; median_depth averages the two instead.
std::optional<float> median(std::vector<float> values) {
  if (values.empty()) return std::nullopt;
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end(), [](float a, float b) { return total_key(a) < total_key(b); });
  return *mid;
}

TsdfVolume single_view(std::span<const float> depth, const CameraIntrinsics& k) {
  TsdfVolume v(kSingleView);
  // The identity pose makes the volume's frame the camera frame of this one view.
  v.integrate(depth, k, to_mat4(Rigid::identity()));
  return v;
}

tracking::TrackResult register_view(const TsdfVolume& v, std::span<const float> depth, const CameraIntrinsics& k,
                                    const Rigid& predicted) {
  const auto p = track_params();
  const auto s = tracking::sample_frame(depth, k, p);
  return tracking::track_frame(v, s, k, predicted, p);
}

// Keeps the points that, moved by pose into the other camera, land on a pixel whose depth there
// agrees within 1 mm. Points behind that camera, outside its image or on a pixel without depth are
// dropped; the survivors are returned in their original coordinates.
std::vector<Vec3f> consistent(std::vector<Vec3f> pts, const Rigid& pose, const CameraIntrinsics& k,
                              std::span<const float> other) {
  std::erase_if(pts, [&](const Vec3f& p) {
    const Vec3f q = pose.apply(p);
    if (!(q[2] > 0.0f)) return true;
    // The negated comparisons below also catch NaN, which must not reach the conversion to size_t.
    const float u = std::round((k.fx * q[0]) / q[2] + k.cx), v = std::round((k.fy * q[1]) / q[2] + k.cy);
    if (!(u >= 0.0f) || !(v >= 0.0f) || u >= static_cast<float>(k.width) || v >= static_cast<float>(k.height))
      return true;
    const size_t idx = static_cast<size_t>(u) + static_cast<size_t>(v) * k.width;
    if (idx >= other.size()) return true;
    const float e = other[idx];
    return !(std::isfinite(e) && std::fabs(e - q[2]) <= 1.0f);
  });
  return pts;
}

// Fits a circle to the points as seen along d, which must be a unit vector, and returns its centre
// in space. Whenever the fit is not well determined the mean m is returned instead, so the caller
// always gets a point.
Vec3f circle_centre(const std::vector<Vec3f>& pts, const Vec3f& d) {
  const size_t n = pts.size();
  Vec3f m{0, 0, 0};
  for (const auto& p : pts) m = add3(m, p);
  m = scale3(m, 1.0f / static_cast<float>(std::max<size_t>(n, 1)));
  // s takes the sign of d[2], so s + d[2] is never near 0 and v and w stay well defined. For d =
  // (0, 0, 1), a is -0.5, v is (0, 1, 0) and w is (-1, 0, 0).
  const float s = std::isnan(d[2]) ? d[2] : (std::signbit(d[2]) ? -1.0f : 1.0f);
  const float a = -1.0f / (s + d[2]);
  const float b = d[0] * d[1] * a;
  const Vec3f v{b, s + d[1] * d[1] * a, -d[1]};
  const Vec3f w = cross3(d, v);
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxz = 0, syz = 0, sz = 0, meansq = 0;
  for (const auto& p : pts) {
    const Vec3f q = sub3(p, m);
    const double x = dot3(q, v), y = dot3(q, w), z = x * x + y * y;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
    sxz += x * z;
    syz += y * z;
    sz += z;
    meansq += z;
  }
  meansq /= static_cast<double>(std::max<size_t>(n, 1));
  // Fewer than three points, or points within about 1 mm of their mean, do not determine a circle.
  if (n < 3 || !(meansq >= 1.0)) return m;
  const double nn = static_cast<double>(n);
  // Least squares for x² + y² + Dx + Ey + F = 0. The solution sol holds D, E and F, so the centre
  // is (-D/2, -E/2) and the squared radius is cx² + cy² - F.
  const double A[3][3] = {{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, nn}};
  const double rhs[3] = {-sxz, -syz, -sz};
  const double c00 = A[1][1] * A[2][2] - A[1][2] * A[2][1];
  const double c01 = A[1][2] * A[2][0] - A[1][0] * A[2][2];
  const double c02 = A[1][0] * A[2][1] - A[1][1] * A[2][0];
  const double det = A[0][0] * c00 + A[0][1] * c01 + A[0][2] * c02;
  // Points nearly on a line make the determinant vanish; the negated test rejects NaN as well.
  if (!(std::fabs(det) >= 1e-9)) return m;
  const double adj[3][3] = {{c00, A[0][2] * A[2][1] - A[0][1] * A[2][2], A[0][1] * A[1][2] - A[0][2] * A[1][1]},
                            {c01, A[0][0] * A[2][2] - A[0][2] * A[2][0], A[0][2] * A[1][0] - A[0][0] * A[1][2]},
                            {c02, A[0][1] * A[2][0] - A[0][0] * A[2][1], A[0][0] * A[1][1] - A[0][1] * A[1][0]}};
  double sol[3];
  for (int j = 0; j < 3; ++j) sol[j] = (adj[j][0] * rhs[0] + adj[j][1] * rhs[1] + adj[j][2] * rhs[2]) / det;
  const double cx = -sol[0] / 2, cy = -sol[1] / 2;
  const double r = std::sqrt(std::max(cx * cx + cy * cy - sol[2], 0.0));
  if (!std::isfinite(r)) return m;
  // A nearly straight arc can fit a huge circle, so the radius is limited by the spread: with
  // meansq 4 the squared radius may be at most 200.
  if (r * r > 25.0 * meansq + 100.0) return m;
  Vec3f out;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(m[k] + v[k] * cx + w[k] * cy);
  return out;
}

// Finds the height of the platter surface along the axis and returns the axis point at that height
// together with the up direction.
ScanResult<std::pair<Vec3f, Vec3f>> platter(const AxisFit& axis, const std::vector<Vec3f>& pts) {
  const Vec3f c = axis.point, e = axis.dir;
  // The camera is at the origin, so of the two axis directions the one leading from c towards the
  // camera's side is taken as up.
  const Vec3f u = dot3(e, c) <= 0.0f ? e : scale3(e, -1.0f);
  std::vector<float> heights;
  for (const auto& p : pts) {
    const Vec3f q = sub3(p, c);
    const float h = dot3(q, u);
    if (!std::isfinite(h)) continue;
    const Vec3f radial = sub3(q, scale3(u, h));
    // Only points within 80 mm of the axis count, 6400 being the square of 80.
    if (dot3(radial, radial) <= 6400.0f) heights.push_back(h);
  }
  if (heights.size() < 100)
    return std::unexpected(
        ScanError::of(ScanErrorKind::Calibration, "too few points near the axis: put an object on the platter"));
  const auto [lo_it, hi_it] = std::minmax_element(heights.begin(), heights.end());
  const float lo = *lo_it, hi = *hi_it;
  // Bins are 0.5 mm high, so a range of 10 mm gives 21 of them and the topmost point has its own
  // bin.
  const size_t bins = static_cast<size_t>(std::floor((hi - lo) * 2.0f)) + 1;
  std::vector<uint32_t> count(bins, 0);
  for (float h : heights) count[std::min(bins - 1, static_cast<size_t>(std::floor((h - lo) * 2.0f)))]++;
  const uint32_t peak = *std::max_element(count.begin(), count.end());
  // Takes the lowest bin holding at least a fifth of the peak. Stray points below the surface are
  // passed over, and an object standing above it does not win even if its bin is fuller.
  size_t j = 0;
  while (j < bins && 5ull * count[j] < peak) ++j;
  // The window is the chosen bin and one more on each side: for lo = -10 and j = 4 it runs from
  // -8.5 to -7.
  const float lower = lo + (static_cast<float>(j) - 1.0f) * 0.5f, upper = lower + 1.5f;
  std::erase_if(heights, [&](float h) { return !(lower <= h && h < upper); });
  const float height = median(heights).value_or(0.0f);
  return std::pair{add3(c, scale3(u, height)), u};
}

std::vector<float> median_depth(const std::vector<DepthImage>& images) {
  const size_t L = common_length(images), n = images.size();
  // A pixel needs a depth in more than half of the images, 3 of 5 for example; with one or two
  // images all of them must have it.
  const size_t need = n < 3 ? n : n / 2 + 1;
  std::vector<float> out(L, kNaN);
  qv_jobs::par_pieces(L, 4096, [&](size_t begin, size_t end) {
    std::vector<float> vals;
    vals.reserve(n);
    for (size_t i = begin; i < end; ++i) {
      vals.clear();
      for (const auto& im : images)
        if (valid((*im)[i])) vals.push_back((*im)[i]);
      const size_t m = vals.size();
      if (m == 0 || m < need) continue;
      if (m == 1) {
        out[i] = vals[0];
        continue;
      }
      std::sort(vals.begin(), vals.end());
      out[i] = m % 2 ? vals[m / 2] : (vals[m / 2 - 1] + vals[m / 2]) * 0.5f;
    }
  });
  return out;
}

// Removes the background from every stop, then whatever lies far from the middle of the remaining
// points. Rejected pixels become NaN, so the images keep their size. Every stop must hold a depth
// image.
std::vector<std::vector<float>> object_depths(const std::vector<CalibrationStop>& stops, const Background& b,
                                              const CameraIntrinsics& k) {
  std::vector<std::vector<float>> out;
  out.reserve(stops.size());
  for (const auto& s : stops) {
    const auto& d = *s.depth;
    std::vector<float> o(d.size(), kNaN);
    for (size_t i = 0; i < d.size(); ++i)
      if (valid(d[i]) && !b.is_background(i, d[i])) o[i] = d[i];
    out.push_back(std::move(o));
  }
  std::vector<float> samples;
  for (const auto& o : out)
    for (size_t i = 0; i < o.size(); i += 7)
      if (std::isfinite(o[i])) samples.push_back(o[i]);
  const auto m = median(std::move(samples));
  if (!m) return out;
  std::vector<Vec3f> pts;
  for (const auto& o : out) {
    auto p = points(o, k, 11);
    pts.insert(pts.end(), p.begin(), p.end());
  }
  // The median depth on the optical axis serves as centre if the coarser sampling above found no
  // point.
  Vec3f c{0, 0, *m};
  if (!pts.empty()) {
    std::vector<float> xs, ys, zs;
    for (const auto& p : pts) {
      xs.push_back(p[0]);
      ys.push_back(p[1]);
      zs.push_back(p[2]);
    }
    c = {*median(std::move(xs)), *median(std::move(ys)), *median(std::move(zs))};
  }
  const size_t w = std::max<uint32_t>(k.width, 1);
  for (auto& o : out) {
    for (size_t i = 0; i < o.size(); ++i) {
      const float v = o[i];
      if (!std::isfinite(v)) continue;
      const float col = static_cast<float>(i % w), row = static_cast<float>(i / w);
      const Vec3f P{(col - k.cx) / k.fx * v, (row - k.cy) / k.fy * v, v};
      const Vec3f dp = sub3(P, c);
      // With a median depth of 500, a pixel at 570 is dropped by the first limit; the second one
      // also cuts what is too far off sideways.
      if (!(std::fabs(v - *m) <= 60.0f && std::sqrt(dot3(dp, dp)) <= 80.0f)) o[i] = kNaN;
    }
  }
  return out;
}

}  // namespace calib
}  // namespace qv_scanner::rig
