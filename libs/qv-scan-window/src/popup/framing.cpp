/*
 * Picks the box a view should frame for a growing point cloud and decides when to frame again.
 * robust_box thins the points and trims outlying coordinates on each axis, falling back to bounds
 * when few samples remain. Follow::due weighs the current count and time against those of the last
 * framing, so that state must be updated after each framing.
 */
#include "qv_scan_window/popup/framing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv_scan_window::popup::framing {

namespace {
// Total order of f32 (as std::strong_order): -NaN < -inf < ... < +inf < NaN.
bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }

size_t nearest(double x) { return static_cast<size_t>(std::llround(x)); }
}  // namespace

std::optional<Box> robust_box(std::span<const Vec3> points) {
  const size_t n = points.size();
  // Rounding up keeps the samples within the limit: with a limit of 1000, 2500 points give stride
  // 3 and 834 samples.
  const size_t stride = n <= kMaxSamples ? 1 : (n + kMaxSamples - 1) / kMaxSamples;
  std::vector<Vec3> samples;
  samples.reserve(std::min(n, kMaxSamples));
  for (size_t i = 0; i < n; i += stride) {
    const Vec3 p = points[i];
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) samples.push_back(p);
  }
  if (samples.empty()) return std::nullopt;
  if (samples.size() < kRobustMin) return bounds(samples);
  const size_t m = samples.size();
  const size_t lo = nearest(0.02 * double(m - 1)), hi = nearest(0.98 * double(m - 1));
  Box b;
  std::vector<float> axis(m);
  for (int a = 0; a < 3; ++a) {
    auto pick = [&](size_t k) {
      // nth_element reorders axis, so each pick refills it.
      for (size_t i = 0; i < m; ++i) axis[i] = samples[i][a];
      std::nth_element(axis.begin(), axis.begin() + std::ptrdiff_t(k), axis.end(), total_less);
      return axis[k];
    };
    const float vlo = pick(lo), vhi = pick(hi);
    // The floor of 1 gives a flat axis some thickness.
    const float margin = std::max(0.05f * (vhi - vlo), 1.0f);
    b.min[a] = vlo - margin;
    b.max[a] = vhi + margin;
  }
  return b;
}

std::optional<Box> bounds(std::span<const Vec3> points) {
  if (points.empty()) return std::nullopt;
  Box b{points[0], points[0]};
  for (const Vec3& p : points) {
    b.min = qv_viewport::vmin(b.min, p);
    b.max = qv_viewport::vmax(b.max, p);
  }
  return b;
}

bool Follow::due(uint64_t count, Clock::time_point now) const {
  if (user_moved) return false;
  if (!last_time) return count > 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_time);
  if (!(count > last_count && elapsed.count() >= 1)) return false;
  // Crossing kRobustMin skips the 25% growth test, under which 1000 points wait for 1250.
  if (last_count < kRobustMin && count >= kRobustMin) return true;
  return float(count) >= 1.25f * float(last_count);
}

}  // namespace qv_scan_window::popup::framing
