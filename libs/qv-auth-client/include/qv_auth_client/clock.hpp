#pragma once
// The clocks the client reads: a monotonic one for lifetimes, caches and
// deadlines, and the system clock for token claims. Tests move them forward.
#include <chrono>
#include <cstdint>
#include <memory>

namespace qv_auth_client {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant mono() const = 0;
  // Whole seconds since the Unix epoch; 0 when the clock reads earlier.
  virtual uint64_t unix_seconds() const = 0;
};

// The machine's clocks.
std::shared_ptr<const Clock> system_clock();

}  // namespace qv_auth_client
