#pragma once
// Holds each frame back so that frames start at most 60 times a second,
// and keeps two-second windows of how often and how long it waited.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "qv_base/clock.hpp"

namespace qv_app::pacing {

class FramePacer {
 public:
  using Clock = qv_base::Clock;
  explicit FramePacer(std::shared_ptr<const Clock> clock = qv_base::system_clock()) : clock_(std::move(clock)) {}

  // Once per frame, before the frame reads its input: sleeps until a frame
  // period has passed since the previous frame left, and moves
  // `input_time` (the toolkit's input clock in seconds, when it has one)
  // on by the wait.
  void pace(std::optional<double>& input_time);
  void pace() {
    std::optional<double> none;
    pace(none);
  }

  std::optional<Clock::time_point> last() const { return last_; }
  std::optional<Clock::time_point> window_start() const { return window_start_; }
  uint32_t frames() const { return frames_; }
  uint32_t held() const { return held_; }
  std::chrono::nanoseconds slept() const { return slept_; }

 private:
  std::shared_ptr<const Clock> clock_;
  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> window_start_;
  uint32_t frames_ = 0;
  uint32_t held_ = 0;
  std::chrono::nanoseconds slept_{0};
};

// "frames: {} in {} s ({} fps), {} held back {} ms in all (cap {} ms)"
std::string stats_line(uint32_t frames, std::chrono::nanoseconds window, uint32_t held, std::chrono::nanoseconds slept);

}  // namespace qv_app::pacing
