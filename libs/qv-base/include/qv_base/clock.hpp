#pragma once
// The seam through which code that paces, waits or keeps time reads the
// monotonic clock and sleeps, so that tests can run such code exactly and
// without real waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qv_base {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Non-positive durations return at once.
  virtual void sleep_for(duration d) const = 0;
  void sleep_until(time_point t) const { sleep_for(t - now()); }
};

// std::chrono::steady_clock and std::this_thread::sleep_for; one shared object.
std::shared_ptr<const Clock> system_clock();

// A clock that stands still until it is advanced; sleeping advances it by the
// slept time at once. Safe to use from several threads; it orders nothing
// but its own value (relaxed), so it hides no missing lock from the thread
// sanitiser.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1)) : start_(start) {}

  time_point now() const override { return start_ + duration(offset_ns_.load(std::memory_order_relaxed)); }
  void sleep_for(duration d) const override {
    if (d.count() > 0) offset_ns_.fetch_add(d.count(), std::memory_order_relaxed);
  }
  void advance(duration d) const { sleep_for(d); }
  // Total time slept or advanced since creation.
  duration elapsed() const { return duration(offset_ns_.load(std::memory_order_relaxed)); }

 private:
  time_point start_;
  mutable std::atomic<int64_t> offset_ns_{0};
};

}  // namespace qv_base
