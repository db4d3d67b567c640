/*
 * Hands out one shared clock based on steady_clock, whose readings never go backwards; a zero or
 * negative sleep returns at once.
 */
#include "qv_base/clock.hpp"

#include <thread>

namespace qv_base {

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) const override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
};
}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace qv_base
