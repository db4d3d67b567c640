/*
 * Lets job code run complete turns, pauses and link losses without hardware or real time. Motion
 * is never simulated step by step: the table stores where and when an axis started, and computes
 * its angle from the clock on request. Sleeping is therefore what drives everything, since it
 * advances the time, fires the timed hooks and lets a test answer requests. Bench ties clock,
 * table, acquisition state and job context together so that all of them read the same time.
 */
#pragma once
// A turntable in memory, moving in the time of a test clock, and that clock:
// sleeps advance it at once and run the hooks that have come due, so a test
// can pause, resume or cancel at a given instant without real waiting.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_scanner/rig/jobs/jobs.hpp"
#include "qv_scanner/session/session.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_scanner::rig::jobs::testing {

using qv_turntable::AxisInfo;
using qv_turntable::TurntableResult;

class TestClock final : public qv_base::Clock {
 public:
  // Time starts an hour after the epoch, so subtracting a shorter span from an early instant does
  // not go below it.
  time_point now() const override { return start_ + duration(ns_.load()); }
  // The whole duration is added in one go before hooks run, so a hook sees the end of the sleep,
  // not its own due time: one due at 1234 ms inside a sleep from 1230 to 1240 runs at 1240. A zero
  // sleep still runs what is due.
  void sleep_for(duration d) const override {
    if (d.count() > 0) ns_.fetch_add(d.count());
    // Other threads (a job under test) get a chance to run.
    if (yield_) std::this_thread::sleep_for(std::chrono::microseconds(20));
    // Due hooks are moved out under the lock and run after it is released, so a hook may itself
    // call at() without deadlocking. The multimap hands them out by due time, equal times in the
    // order they were added.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lk(mu_);
      for (auto it = hooks_.begin(); it != hooks_.end() && it->first <= ns_.load();) {
        due.push_back(std::move(it->second));
        it = hooks_.erase(it);
      }
    }
    for (auto& f : due) f();
    if (on_sleep) on_sleep();
  }
  // Runs f at the first sleep that reaches `after` from now.
  void at(duration after, std::function<void()> f) const {
    std::lock_guard lk(mu_);
    hooks_.emplace(ns_.load() + after.count(), std::move(f));
  }
  duration elapsed() const { return duration(ns_.load()); }

  // Runs on every sleep, in the sleeping thread and after the timed hooks. It must not sleep on
  // this clock unconditionally, or it would call itself without end. Like yield_ it has no lock,
  // so set it before another thread uses the clock.
  std::function<void()> on_sleep;
  bool yield_ = false;

 private:
  time_point start_ = time_point{} + std::chrono::hours(1);
  mutable std::atomic<int64_t> ns_{0};
  mutable std::mutex mu_;
  mutable std::multimap<int64_t, std::function<void()>> hooks_;
};

// Two axes (the tilt -30 to 30, optional) moving at their speeds in the
// clock's time. `fail` may answer an error for an operation by name
// ("move_by", "move_to", "wait", "stop", "set_speed", "position").
class FakeTable final : public qv_turntable::Turntable {
 public:
  // The last commanded motion: from `from` at start_ns towards `to` at `speed` degrees per second.
  // An axis at rest is one whose time has run out or whose two ends are equal.
  struct Axis {
    float from = 0, to = 0, speed = 30;
    int64_t start_ns = 0;
  };
  struct Call {
    std::string op;
    AxisKind axis;
    float value;
  };

  FakeTable(std::shared_ptr<const TestClock> clock, bool tilt, bool with_link)
      : clock_(std::move(clock)), tilt_(tilt), with_link_(with_link) {}

  qv_turntable::TurntableInfo info() const override { return {"fake", "fake-table", "Fake table"}; }
  std::vector<AxisInfo> axes() const override {
    std::vector<AxisInfo> a{{AxisKind::Rotate, std::nullopt, std::nullopt, true, qv_turntable::Feedback::Polled}};
    if (tilt_) a.push_back({AxisKind::Tilt, -30.0f, 30.0f, false, qv_turntable::Feedback::Polled});
    return a;
  }
  TurntableResult<void> move_by(AxisKind axis, float d) override {
    // Commands are recorded before `fail` is asked, so calls_of also counts the ones that were
    // refused. A refused command leaves the motion as it was.
    record("move_by", axis, d);
    if (auto e = failing("move_by")) return std::unexpected(*e);
    // The distance is taken from the angle at this instant, also when the axis is still moving.
    start(axis, angle(axis) + d);
    return {};
  }
  TurntableResult<void> move_to(AxisKind axis, float target) override {
    record("move_to", axis, target);
    if (auto e = failing("move_to")) return std::unexpected(*e);
    start(axis, target);
    return {};
  }
  TurntableResult<void> set_speed(AxisKind axis, float v) override {
    record("set_speed", axis, v);
    if (auto e = failing("set_speed")) return std::unexpected(*e);
    axis_of(axis).speed = v;
    return {};
  }
  TurntableResult<void> stop() override {
    record("stop", AxisKind::Rotate, 0);
    if (auto e = failing("stop")) return std::unexpected(*e);
    // Starting a motion to the present angle freezes the axis there, which makes it settled at
    // once.
    for (auto k : {AxisKind::Rotate, AxisKind::Tilt}) start(k, angle(k));
    return {};
  }
  TurntableResult<void> home() override {
    record("home", AxisKind::Rotate, 0);
    start(AxisKind::Rotate, 0);
    start(AxisKind::Tilt, 0);
    return {};
  }
  TurntableResult<std::optional<float>> position(AxisKind axis) override {
    if (auto e = failing("position")) return std::unexpected(*e);
    if (no_position) return std::optional<float>();
    return std::optional<float>(angle(axis));
  }
  // The order of checks decides ties: an injected failure comes first, then arrival, then cancel,
  // then the deadline. A motion that has ended is thus reported as settled even if a cancel came
  // in at the same moment. `fail` is asked on every 1 ms poll, so it can break a wait midway.
  TurntableResult<void> wait_settled(AxisKind axis, std::chrono::nanoseconds timeout,
                                     const qv_turntable::CancelFn& cancel) override {
    const auto deadline = clock_->now() + timeout;
    for (;;) {
      if (auto e = failing("wait")) return std::unexpected(*e);
      if (now_ns() >= end_ns(axis_of(axis))) return {};
      if (cancel && cancel()) return std::unexpected(TurntableError::cancelled());
      if (clock_->now() >= deadline) return std::unexpected(TurntableError::timeout("still moving"));
      clock_->sleep_for(std::chrono::milliseconds(1));
    }
  }
  qv_turntable::ProbeFn probe() const override { return nullptr; }
  qv_turntable::LinkFn link() const override {
    if (!with_link_) return nullptr;
    // The closure holds its own share of the flag, so it stays valid even after the table is gone.
    auto up = link_up;
    return std::make_shared<const std::function<bool()>>([up] { return up->load(); });
  }
  TurntableResult<void> reconnect(std::chrono::nanoseconds, const qv_turntable::CancelFn& cancel) override {
    // Counted before the outcome is known, so cancelled and failed attempts are included.
    ++reconnects;
    if (cancel && cancel()) return std::unexpected(TurntableError::cancelled());
    if (reconnect_error) return std::unexpected(*reconnect_error);
    link_up->store(true);
    return {};
  }

  // Linear motion that stops exactly on the target: from 0 to 90 at 30 degrees per second it reads
  // 30 after 1 s and 90 from 3 s on. Returning `to` itself leaves no rounding error at rest.
  float angle(AxisKind k) const {
    const Axis& a = k == AxisKind::Rotate ? rotate_ : tilt_axis_;
    const double t = static_cast<double>(now_ns() - a.start_ns) * 1e-9;
    const double dist = std::fabs(static_cast<double>(a.to) - a.from);
    const double moved = a.speed * t;
    if (moved >= dist) return a.to;
    return static_cast<float>(a.from + (a.to > a.from ? moved : -moved));
  }
  std::vector<Call> calls_of(const std::string& op) const {
    std::lock_guard lk(mu_);
    std::vector<Call> out;
    for (const auto& c : calls_)
      if (c.op == op) out.push_back(c);
    return out;
  }

  std::function<std::optional<TurntableError>(const std::string&)> fail;
  std::optional<TurntableError> reconnect_error;
  std::shared_ptr<std::atomic<bool>> link_up = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> reconnects{0};
  bool no_position = false;

 private:
  Axis& axis_of(AxisKind k) { return k == AxisKind::Rotate ? rotate_ : tilt_axis_; }
  int64_t now_ns() const { return clock_->elapsed().count(); }
  int64_t end_ns(const Axis& a) const {
    // Rounded up to a whole nanosecond, so a wait does not end before the travel time has passed;
    // 90 degrees at 30 take 3e9 ns.
    return a.start_ns + static_cast<int64_t>(std::ceil(std::fabs(double(a.to) - a.from) / a.speed * 1e9));
  }
  void start(AxisKind k, float target) {
    Axis& a = axis_of(k);
    // The present angle has to be read before the target and start time are replaced, since it is
    // computed from them.
    a.from = angle(k);
    a.to = target;
    a.start_ns = now_ns();
  }
  void record(std::string op, AxisKind axis, float v) {
    std::lock_guard lk(mu_);
    calls_.push_back({std::move(op), axis, v});
  }
  std::optional<TurntableError> failing(const std::string& op) { return fail ? fail(op) : std::nullopt; }

  std::shared_ptr<const TestClock> clock_;
  bool tilt_;
  bool with_link_;
  Axis rotate_;
  Axis tilt_axis_{0, 0, 6.7f, 0};
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// One table, one acquisition state and a context over them, on the test clock.
struct Bench {
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  // Reads `clock`, so it has to be declared after it: members are initialised in declaration
  // order.
  std::shared_ptr<session::Shared> shared = [this] {
    auto s = std::make_shared<session::Shared>();
    s->clock = clock;
    return s;
  }();
  // Not owned: the table belongs to `slot`, and this pointer lets a test inspect and disturb it
  // while the job uses it.
  FakeTable* table = nullptr;
  SharedTable slot;
  std::shared_ptr<JobShared> job;
  std::optional<Ctx> ctx;

  explicit Bench(bool tilt = true, bool with_link = true, uint32_t steps = 100) {
    auto t = std::make_unique<FakeTable>(clock, tilt, with_link);
    // Taken before the unique_ptr is moved into the slot, after which `t` is empty.
    table = t.get();
    slot = std::make_shared<TableSlot>(std::move(t));
    job = std::make_shared<JobShared>(RigJobKind::Auto, steps);
    ctx.emplace(slot, session::RigLink(shared), job, table->link(), clock);
  }
};

}  // namespace qv_scanner::rig::jobs::testing
