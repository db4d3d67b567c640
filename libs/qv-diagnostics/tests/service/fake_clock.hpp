#pragma once
// A clock that only moves when told to, or by the time a wait asks for.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qv_diagnostics/service/service.hpp"

namespace qv_diagnostics::testing {

class FakeClock final : public service::Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard g(m_);
    return t_;
  }
  std::chrono::system_clock::time_point wall() override {
    std::lock_guard g(m_);
    return w0_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(t_ - t0_);
  }
  void wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d) override {
    advance(d);
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard g(m_);
    t_ += d;
  }
  // Seconds since the clock was made.
  double elapsed() {
    std::lock_guard g(m_);
    return std::chrono::duration<double>(t_ - t0_).count();
  }
  uint64_t unix_now() { return static_cast<uint64_t>(std::chrono::system_clock::to_time_t(wall())); }

 private:
  std::mutex m_;
  const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  std::chrono::steady_clock::time_point t_ = t0_;
  const std::chrono::system_clock::time_point w0_ = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01
};

}  // namespace qv_diagnostics::testing
