#pragma once
// A clock that only moves when told to, or by the time a wait asks for.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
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

namespace qv_diagnostics::testing {

// A clock the test moves in step with the one thread that waits on it:
// time only advances to the waiter's deadline (or by a given amount while
// it waits), so a wake-up is never late or early.
class StepClock final : public service::Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard g(m_);
    return t_;
  }
  std::chrono::system_clock::time_point wall() override {
    std::lock_guard g(m_);
    return std::chrono::system_clock::from_time_t(1767225600) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(t_ - t0_);
  }
  void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d) override {
    {
      std::lock_guard g(m_);
      target_ = t_ + d;
      ++gen_;
    }
    changed_.notify_all();
    // One short real wait: the caller looks at its state again after each
    // one (so a notification between two polls is never lost) and comes
    // back with the same deadline while time stands still.
    cv.wait_for(lock, std::chrono::milliseconds(1));
    {
      std::lock_guard g(m_);
      target_.reset();
      ++gen_;
    }
    changed_.notify_all();
  }
  // Seconds since the clock was made.
  double elapsed() {
    std::lock_guard g(m_);
    return std::chrono::duration<double>(t_ - t0_).count();
  }
  // Waits until the thread waits, moves time forward by `d` (at most to
  // its deadline) and waits until it woke.
  bool advance(std::chrono::seconds d, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    std::unique_lock l(m_);
    if (!changed_.wait_for(l, patience, [&] { return target_.has_value(); })) return false;
    t_ = std::min(t_ + d, *target_);
    // The waiter looks at the new time (and at what happened meanwhile)
    // before time moves again.
    const uint64_t g = gen_;
    return changed_.wait_for(l, std::chrono::seconds(5), [&] { return gen_ != g; });
  }
  // Waits until the thread waits.
  bool idle() {
    std::unique_lock l(m_);
    return changed_.wait_for(l, std::chrono::seconds(5), [&] { return target_.has_value(); });
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  std::chrono::steady_clock::time_point t_ = t0_;
  std::optional<std::chrono::steady_clock::time_point> target_;
  uint64_t gen_ = 0;
};

}  // namespace qv_diagnostics::testing
