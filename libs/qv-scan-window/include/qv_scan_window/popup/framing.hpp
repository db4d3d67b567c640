#pragma once
// Framing of the live view: the box the camera frames while the preview
// grows (a robust box that ignores stray points) and when it re-frames.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "qv_viewport/content/content.hpp"

namespace qv_scan_window::popup::framing {

using qv_viewport::Box;
using qv_viewport::Vec3;

inline constexpr size_t kMaxSamples = 16384;
inline constexpr size_t kRobustMin = 200;

// The 2 % / 98 % box of at most 16,384 finite samples, widened by 5 % of
// its extent (at least 1 mm a side); the plain box below 200 samples.
std::optional<Box> robust_box(std::span<const Vec3> points);
std::optional<Box> bounds(std::span<const Vec3> points);

struct Follow {
  using Clock = std::chrono::steady_clock;
  uint64_t last_count = 0;
  std::optional<Clock::time_point> last_time;
  bool user_moved = false;

  bool due(uint64_t count, Clock::time_point now) const;
  void framed(uint64_t count, Clock::time_point now) {
    last_count = count;
    last_time = now;
  }
  void reset() {
    user_moved = false;
    last_time.reset();
  }
};

}  // namespace qv_scan_window::popup::framing
