/*
 * Simulates a two-axis turntable without hardware. SimRig holds the state behind one mutex,
 * including a simulated nanosecond clock, and AxisMotion computes an angle from that clock on
 * demand, so nothing runs in the background. The backend attaches one SimTurntable at a time to
 * its rig; the table's commands lock, check the link, tick the clock and then read or rewrite a
 * motion. While streaming is on, simulated time moves through advance alone; otherwise it also
 * follows the supplied clock.
 */
#include "qv_turntable/sim/sim.hpp"

#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"

namespace qv_turntable::sim {

namespace {

constexpr double kNsPerS = 1e9;

// Rounds up so that a motion is not declared finished early. NaN and positive infinity fail the
// first test and become the maximum; 9.2e18 lies just under the int64 limit, so the cast stays in
// range.
int64_t saturating_ns(double seconds) {
  const double ns = std::ceil(seconds * kNsPerS);
  if (!(ns < 9.2e18)) return std::numeric_limits<int64_t>::max();
  if (ns < -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ns);
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

qv_ble::BleError disconnected() { return qv_ble::BleError::of(qv_ble::BleErrorKind::Disconnected); }

std::unexpected<TurntableError> link_down() { return std::unexpected(TurntableError::from_ble(disconnected())); }

}  // namespace

TurntableInfo device_info() { return {std::string(kBackendId), std::string(kDeviceId), std::string(kDeviceName)}; }

// start_move indexes this list by position, so rotate has to stay first and tilt second.
std::vector<AxisInfo> device_axes() {
  return {
      AxisInfo{AxisKind::Rotate, std::nullopt, std::nullopt, false, Feedback::Polled},
      AxisInfo{AxisKind::Tilt, -30.0f, 30.0f, false, Feedback::Polled},
  };
}

int64_t AxisMotion::end_ns() const {
  const double span = std::fabs(static_cast<double>(to_deg) - static_cast<double>(from_deg));
  return saturating_add(start_ns, saturating_ns(span / static_cast<double>(speed_deg_s)));
}

// Interpolates linearly: from 10 to -20 at 5 deg/s, two seconds give a travel of 10 against a span
// of -30, so the angle is 0. Up to start_ns a pending move reads from_deg, and from its end on
// exactly to_deg.
float AxisMotion::angle_at(int64_t t_ns) const {
  if (t_ns >= end_ns()) return to_deg;
  const double elapsed = t_ns > start_ns ? static_cast<double>(t_ns - start_ns) / kNsPerS : 0.0;
  const double travel = static_cast<double>(speed_deg_s) * elapsed;
  const double span = static_cast<double>(to_deg) - static_cast<double>(from_deg);
  if (std::fabs(span) <= travel) return to_deg;
  return static_cast<float>(static_cast<double>(from_deg) + std::copysign(travel, span));
}

// --- rig -------------------------------------------------------------------

SimRig::SimRig(std::shared_ptr<const qv_base::Clock> clock) : clock_(std::move(clock)) {
  in_.last_tick = clock_->now();
}

std::shared_ptr<SimRig> SimRig::create(std::shared_ptr<const qv_base::Clock> clock) {
  if (!clock) clock = qv_base::system_clock();
  return std::shared_ptr<SimRig>(new SimRig(std::move(clock)));
}

// The caller must hold mu_. last_tick moves on even while streaming, or the whole streamed period
// would be added in one jump once streaming ends.
void SimRig::tick(Inner& in) {
  const auto now = clock_->now();
  if (!in.streaming && now > in.last_tick) {
    const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(now - in.last_tick).count();
    in.sim_ns = saturating_add(in.sim_ns, d);
  }
  in.last_tick = now;
}

void SimRig::set_streaming(bool streaming) {
  std::lock_guard lock(mu_);
  // Settles the elapsed time under the old mode before the flag changes.
  tick(in_);
  in_.streaming = streaming;
}

// Steps simulated time by hand. Resetting last_tick discards the real time since the last tick, so
// it is not counted on top of the step. Zero, negative and NaN steps move nothing, and the cap of
// 9e9 seconds keeps the nanosecond product below the int64 limit.
std::pair<float, float> SimRig::advance(double dt_s) {
  std::lock_guard lock(mu_);
  if (dt_s > 0.0) in_.sim_ns = saturating_add(in_.sim_ns, static_cast<int64_t>(std::llround(std::fmin(dt_s, 9e9) * kNsPerS)));
  in_.last_tick = clock_->now();
  return {in_.rotate.angle_at(in_.sim_ns), in_.tilt.angle_at(in_.sim_ns)};
}

std::pair<float, float> SimRig::pose() {
  std::lock_guard lock(mu_);
  tick(in_);
  return {in_.rotate.angle_at(in_.sim_ns), in_.tilt.angle_at(in_.sim_ns)};
}

double SimRig::clock_s() {
  std::lock_guard lock(mu_);
  tick(in_);
  return static_cast<double>(in_.sim_ns) / kNsPerS;
}

bool SimRig::attached() {
  std::lock_guard lock(mu_);
  return in_.attached;
}

bool SimRig::link_up() {
  std::lock_guard lock(mu_);
  return in_.link_up;
}

// With n of 3, two accepted moves succeed and the third reports a lost link; only start_move
// counts down. Zero cuts the link at once.
void SimRig::inject_link_drop(uint32_t n, bool allow_reconnect) {
  std::lock_guard lock(mu_);
  if (n == 0) {
    in_.link_up = false;
    in_.drop_after.reset();
  } else {
    in_.drop_after = n;
  }
  in_.reconnect_fails = !allow_reconnect;
}

// --- backend ---------------------------------------------------------------

SimTurntableBackend::SimTurntableBackend() : rig_(SimRig::create()), fast_(false) {}

SimTurntableBackend::SimTurntableBackend(std::shared_ptr<SimRig> rig, bool fast)
    : rig_(rig ? std::move(rig) : SimRig::create()), fast_(fast) {}

TurntableResult<std::vector<TurntableInfo>> SimTurntableBackend::list(std::chrono::nanoseconds) {
  return std::vector<TurntableInfo>{device_info()};
}

// A successful open restores the link, but axis motions, a pending drop count and the reconnect
// setting carry over from earlier use of the rig.
TurntableResult<std::unique_ptr<Turntable>> SimTurntableBackend::open(std::string_view id) {
  if (id != kDeviceId) return std::unexpected(TurntableError::not_found(std::string(id)));
  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (in.attached) return std::unexpected(TurntableError::busy());
  rig_->tick(in);
  in.attached = true;
  in.fast = fast_;
  in.link_up = true;
  return std::make_unique<SimTurntable>(rig_);
}

// --- table -----------------------------------------------------------------

SimTurntable::~SimTurntable() {
  std::lock_guard lock(rig_->mu_);
  rig_->in_.attached = false;
}

// The range is checked before the link, so a refused target uses up no drop count. Rotate targets
// are absolute and not wrapped: 0 to 720 is two full turns.
TurntableResult<void> SimTurntable::start_move(AxisKind axis, float target) {
  const AxisInfo info = device_axes()[axis == AxisKind::Rotate ? 0 : 1];
  const double x = target;
  if (!std::isfinite(target) || (info.min_deg && x < static_cast<double>(*info.min_deg) - kRangeTolerance) ||
      (info.max_deg && x > static_cast<double>(*info.max_deg) + kRangeTolerance))
    return std::unexpected(TurntableError::out_of_range(axis, target, info.min_deg, info.max_deg));

  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (!in.link_up) return link_down();
  rig_->tick(in);
  AxisMotion& m = in.motion(axis);
  // Reads the present angle before the other fields change, since angle_at depends on them; a new
  // target in mid-move thus continues without a jump.
  m.from_deg = m.angle_at(in.sim_ns);
  m.start_ns = in.sim_ns;
  m.to_deg = target;
  if (in.drop_after) {
    if (*in.drop_after > 1) {
      --*in.drop_after;
    } else {
      in.drop_after.reset();
      // The motion is already set, so this move runs even though the caller sees a disconnect.
      in.link_up = false;
      return link_down();
    }
  }
  return {};
}

// The delta counts from the present angle, not the pending target: 30 degrees into a move to 90, a
// delta of 10 aims at 40. The lock is released before start_move, which takes it again.
TurntableResult<void> SimTurntable::move_by(AxisKind axis, float delta) {
  if (!std::isfinite(delta)) return std::unexpected(TurntableError::invalid_params("move by " + qv_base::num_plain(delta)));
  float current;
  {
    std::lock_guard lock(rig_->mu_);
    auto& in = rig_->in_;
    if (!in.link_up) return link_down();
    rig_->tick(in);
    current = in.motion(axis).angle_at(in.sim_ns);
  }
  return start_move(axis, current + delta);
}

TurntableResult<void> SimTurntable::move_to(AxisKind axis, float angle) { return start_move(axis, angle); }

TurntableResult<void> SimTurntable::set_speed(AxisKind axis, float speed) {
  if (!std::isfinite(speed) || !(speed > 0.0f))
    return std::unexpected(TurntableError::invalid_params("speed " + qv_base::num_plain(speed) + " deg/s"));
  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (!in.link_up) return link_down();
  rig_->tick(in);
  AxisMotion& m = in.motion(axis);
  // Restarts the motion here so that past travel keeps its old speed. Three seconds at 10 deg/s
  // stay 30 degrees; without this, a change to 20 would turn them into 60.
  m.from_deg = m.angle_at(in.sim_ns);
  m.start_ns = in.sim_ns;
  m.speed_deg_s = std::fmin(std::fmax(speed, kMinSpeed), kMaxSpeed);
  return {};
}

TurntableResult<void> SimTurntable::stop() {
  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (!in.link_up) return link_down();
  rig_->tick(in);
  for (AxisMotion* m : {&in.rotate, &in.tilt}) {
    const float now_deg = m->angle_at(in.sim_ns);
    m->from_deg = now_deg;
    m->to_deg = now_deg;
    m->start_ns = in.sim_ns;
  }
  return {};
}

// Only sets the targets and returns; rotate unwinds all its turns, so from 720 it goes back
// through two.
TurntableResult<void> SimTurntable::home() {
  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (!in.link_up) return link_down();
  rig_->tick(in);
  for (AxisMotion* m : {&in.rotate, &in.tilt}) {
    m->from_deg = m->angle_at(in.sim_ns);
    m->start_ns = in.sim_ns;
    m->to_deg = 0.0f;
  }
  return {};
}

TurntableResult<std::optional<float>> SimTurntable::position(AxisKind axis) {
  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (!in.link_up) return link_down();
  rig_->tick(in);
  return std::optional<float>(in.motion(axis).angle_at(in.sim_ns));
}

// Polls with a pause of one millisecond, rereading the end because another thread may change the
// motion. The settled test comes ahead of cancel and timeout, so an axis at rest succeeds even
// with a zero timeout. The lock is released before the callback and the sleep.
TurntableResult<void> SimTurntable::wait_settled(AxisKind axis, std::chrono::nanoseconds timeout,
                                                 const CancelFn& cancel) {
  const auto& clock = *rig_->clock_;
  const auto start = clock.now();
  // A time-out too long to add counts as no deadline.
  const auto deadline = timeout > std::chrono::hours(24 * 365 * 100) ? qv_base::Clock::time_point::max() : start + timeout;
  for (;;) {
    {
      std::lock_guard lock(rig_->mu_);
      auto& in = rig_->in_;
      if (!in.link_up) return link_down();
      rig_->tick(in);
      const int64_t end = in.motion(axis).end_ns();
      // Fast mode jumps the shared clock to this axis's end, which carries the other axis forward
      // too.
      if (in.fast && !in.streaming && end > in.sim_ns) in.sim_ns = end;
      if (in.sim_ns >= end) return {};
    }
    if (cancel && cancel()) return std::unexpected(TurntableError::cancelled());
    if (clock.now() >= deadline)
      return std::unexpected(TurntableError::timeout(std::string(axis_name(axis)) + " still moving after " +
                                                     duration_text(timeout)));
    clock.sleep_for(std::chrono::milliseconds(1));
  }
}

ProbeFn SimTurntable::probe() const {
  // Captures the rig and not the table, so the probe can outlive the table; it answers even with
  // the link down.
  auto rig = rig_;
  return std::make_shared<const std::function<Angles()>>([rig]() {
    std::lock_guard lock(rig->mu_);
    auto& in = rig->in_;
    rig->tick(in);
    const bool moving = in.sim_ns < in.rotate.end_ns() || in.sim_ns < in.tilt.end_ns();
    return Angles{in.rotate.angle_at(in.sim_ns), in.tilt.angle_at(in.sim_ns), moving};
  });
}

LinkFn SimTurntable::link() const {
  auto rig = rig_;
  return std::make_shared<const std::function<bool()>>([rig]() { return rig->link_up(); });
}

// Ignores the timeout and answers at once. A drop does not pause the motions, so the angles may
// have moved on meanwhile.
TurntableResult<void> SimTurntable::reconnect(std::chrono::nanoseconds, const CancelFn& cancel) {
  if (cancel && cancel()) return std::unexpected(TurntableError::cancelled());
  std::lock_guard lock(rig_->mu_);
  auto& in = rig_->in_;
  if (in.reconnect_fails)
    return std::unexpected(TurntableError::from_ble(qv_ble::BleError::of(qv_ble::BleErrorKind::NotFound)));
  in.link_up = true;
  return {};
}

}  // namespace qv_turntable::sim
