/*
 * Holds frames to a minimum period and reports the frame rate at debug level. Each call of pace
 * sleeps off what remains of the period, notes the time, and about every two seconds logs and
 * clears the counters.
 */
#include "qv_app/pacing/pacing.hpp"

#include <fmt/format.h>

#include "qv_diagnostics/layer/layer.hpp"
#include "qv_ui/toolkit/pacing.hpp"

namespace qv_app::pacing {
namespace {
constexpr std::string_view kTarget = "qv_app::pacing";
}

std::string stats_line(uint32_t frames, std::chrono::nanoseconds window, uint32_t held, std::chrono::nanoseconds slept) {
  const double secs = std::chrono::duration<double>(window).count();
  // An empty window reports 0 fps instead of dividing by zero; 120 frames in 2 s give 60.0.
  const double fps = secs > 0 ? frames / secs : 0.0;
  const double ms = std::chrono::duration<double, std::milli>(slept).count();
  const double cap = std::chrono::duration<double, std::milli>(qv_ui::pacing::kFramePeriod).count();
  return fmt::format("frames: {} in {:.2f} s ({:.1f} fps), {} held back {:.0f} ms in all (cap {:.1f} ms)", frames, secs,
                     fps, held, ms, cap);
}

void FramePacer::pace(std::optional<double>& input_time) {
  std::chrono::nanoseconds wait{0};
  if (last_) wait = qv_ui::pacing::frame_wait(clock_->now() - *last_);
  if (wait.count() > 0) {
    clock_->sleep_for(wait);
    // The input time is moved on by the time slept, so that it stays in step with the delayed
    // frame.
    if (input_time) *input_time += std::chrono::duration<double>(wait).count();
  }
  const auto now = clock_->now();
  // Taken after the sleep, so the next period counts from this frame's release.
  last_ = now;
  if (!window_start_) window_start_ = now;
  ++frames_;
  if (wait.count() > 0) {
    ++held_;
    slept_ += wait;
  }
  const auto length = now - *window_start_;
  // The cast truncates, so 1.9 s counts as 1 and the report comes once two full seconds have
  // passed.
  if (std::chrono::duration_cast<std::chrono::seconds>(length).count() > 1) {
    if (auto def = spdlog::default_logger_raw(); def && def->should_log(spdlog::level::debug))
      qv_diagnostics::layer::log(spdlog::level::debug, kTarget, stats_line(frames_, length, held_, slept_));
    window_start_ = now;
    frames_ = 0;
    held_ = 0;
    slept_ = std::chrono::nanoseconds{0};
  }
}

}  // namespace qv_app::pacing
