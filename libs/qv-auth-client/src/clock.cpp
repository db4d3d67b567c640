/*
 * Supplies one shared clock that reads the steady clock for intervals and the system clock for
 * Unix time.
 */
#include "qv_auth_client/clock.hpp"

namespace qv_auth_client {

namespace {
class SystemClock final : public Clock {
 public:
  Instant mono() const override { return std::chrono::steady_clock::now(); }
  uint64_t unix_seconds() const override {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Times before 1970 become 0, since the unsigned cast would wrap them.
    return s.count() < 0 ? 0 : static_cast<uint64_t>(s.count());
  }
};
}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto c = std::make_shared<const SystemClock>();
  return c;
}

}  // namespace qv_auth_client
