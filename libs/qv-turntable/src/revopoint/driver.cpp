/*
 * Drives the dual-axis table over a BLE serial link: each request is written as a line and its
 * answer picked out of the replies that follow. Replies flow from the link through buffer_ into
 * pending_, and next_reply hands them out one by one, noting completion reports on the way. Both
 * axes also have a motion model under a mutex, which the rotation corrects with angles read from
 * the table while the tilt relies on prediction alone. Commands change the model after the table
 * has accepted them. Probes read that model, so they need no traffic.
 */
#include "qv_turntable/revopoint/driver.hpp"

#include <algorithm>
#include <cmath>

#include "qv_base/numtext.hpp"

namespace qv_turntable::revopoint {

namespace {

using namespace std::chrono_literals;
using qv_ble::BleError;
using qv_ble::BleErrorKind;

// Longest single sleep or receive inside a cancellable wait, and so roughly how late a cancel is
// noticed there.
constexpr Duration kSlice = 20ms;
// Time past the planned end after which wait_rotation accepts a standing table even away from its
// target.
constexpr Duration kSettleOverdue = 2s;
// With less time than this left, reconnect starts no further attempt and returns the last error.
constexpr Duration kReconnectMin = 2s;
constexpr Duration kReconnectAttempt = 20s;
constexpr Duration kReconnectPause = 1s;
constexpr Duration kOpenTimeout = 20s;
constexpr float kNearTargetDeg = 0.5f;
// Lets rounding errors through at the tilt limits: with an upper limit of 30, 30.0005 passes and
// 30.01 is refused.
constexpr float kTiltTolerance = 0.001f;
// Longest motion the model plans for; keeps end times representable.
constexpr double kMaxTravelS = 1.0e9;

std::unexpected<TurntableError> ble_error(BleError e) { return std::unexpected(TurntableError::from_ble(std::move(e))); }

// Clamps negative durations to zero, so a deadline already passed becomes a poll without waiting.
Duration positive(Duration d) { return d.count() > 0 ? d : Duration::zero(); }

// t + d, saturated so that any caller's time-out gives a usable deadline.
Instant after(Instant t, Duration d) {
  // Comparing with the room left before Instant::max() avoids the overflow that t + d itself could
  // cause.
  const auto limit = Instant::max() - t;
  if (d > limit) return Instant::max();
  return t + d;
}

bool usable_angle(float a) { return std::isfinite(a) && std::fabs(a) <= kMaxReportedDeg; }

}  // namespace

// --- motion model ------------------------------------------------------------

Instant AxisModel::end() const {
  // Computed in double, and rounded up to whole nanoseconds below, so the end does not fall before
  // the arrival. 90 degrees at 10 deg/s end 9 s after start.
  const double span = std::fabs(static_cast<double>(to_deg) - static_cast<double>(from_deg));
  double s = span / static_cast<double>(speed_deg_s);
  // Written as a negated comparison so that NaN is capped too, not just large or infinite times;
  // the integer conversion below needs a finite value.
  if (!(s <= kMaxTravelS)) s = kMaxTravelS;
  return start + Duration(static_cast<int64_t>(std::ceil(s * 1e9)));
}

// Position at t on a straight run from from_deg to to_deg: from_deg before the start, to_deg once
// the span is covered. From 0 to -90 at 10 deg/s, 3 s give a travel of 30 and copysign turns that
// into -30.
float AxisModel::predict(Instant t) const {
  float elapsed = 0.0f;
  if (t > start) {
    const auto ns = std::chrono::duration_cast<Duration>(t - start).count();
    // Whole seconds and the remainder are converted separately, because a float cannot hold a
    // large nanosecond count exactly.
    elapsed = static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
  }
  const float travel = speed_deg_s * elapsed;
  const float span = to_deg - from_deg;
  if (std::fabs(span) <= travel) return to_deg;
  return from_deg + std::copysign(travel, span);
}

// Restarts the run at t from where it is then, keeping target and speed. from_deg must be set
// first, since predict still needs the old start.
void AxisModel::rebase(Instant t) {
  from_deg = predict(t);
  start = t;
}

// --- table -------------------------------------------------------------------

RevopointTurntable::RevopointTurntable(std::unique_ptr<qv_ble::BleLink> link, TurntableInfo info, Timing timing,
                                       std::shared_ptr<const qv_base::Clock> clock)
    : info_(std::move(info)),
      link_(std::move(link)),
      timing_(timing),
      model_(std::make_shared<Model>()),
      link_state_(std::make_shared<LinkHolder>()),
      clock_(clock ? std::move(clock) : qv_base::system_clock()) {
  // Both axes start at an assumed 0 degrees with assumed speeds; create replaces the rotation with
  // a real reading, and set_speed replaces the speeds.
  const Instant t = now();
  model_->rotate = AxisModel{t, 0.0f, 0.0f, 10.0f};
  model_->tilt = AxisModel{t, 0.0f, 0.0f, 6.0f};
  link_state_->state = link_->state();
}

RevopointTurntable::~RevopointTurntable() {
  if (link_) link_->close();
}

TurntableResult<std::unique_ptr<RevopointTurntable>> RevopointTurntable::create(
    std::unique_ptr<qv_ble::BleLink> link, TurntableInfo info, Timing timing,
    std::shared_ptr<const qv_base::Clock> clock) {
  if (!link) return ble_error(BleError::of(BleErrorKind::NotFound));
  std::unique_ptr<RevopointTurntable> t(new RevopointTurntable(std::move(link), std::move(info), timing, std::move(clock)));
  // Silence comes back as a Protocol error and leaves the default limits in place; a refusal or a
  // link error makes opening fail.
  auto range = t->query(line::kQueryTiltRange);
  if (range) {
    const auto& n = *range;
    // A range the table cannot mean (non-finite) keeps the defaults, like silence.
    if (n.size() >= 2 && n[1] > n[0] && std::isfinite(n[0]) && std::isfinite(n[1])) t->tilt_limits_ = {n[0], n[1]};
  } else if (range.error().kind != TurntableErrorKind::Protocol) {
    return std::unexpected(range.error());
  }
  // Unlike the tilt range, the angle is required. It is unwrapped against the model's initial 0,
  // so a reported 350 becomes -10.
  auto a = t->read_angle();
  if (!a) return std::unexpected(a.error());
  {
    std::lock_guard lock(t->model_->mu);
    t->model_->rotate = AxisModel{t->now(), *a, *a, 10.0f};
  }
  return t;
}

std::vector<AxisInfo> RevopointTurntable::axes() const {
  return {
      AxisInfo{AxisKind::Rotate, std::nullopt, std::nullopt, true, Feedback::Notified},
      AxisInfo{AxisKind::Tilt, tilt_limits_.first, tilt_limits_.second, false, Feedback::None},
  };
}

std::string RevopointTurntable::debug() const {
  return "RevopointTurntable { info: TurntableInfo { backend: " + qv_json::quoted(info_.backend) +
         ", id: " + qv_json::quoted(info_.id) + ", name: " + qv_json::quoted(info_.name) + " }, tilt_limits: (" +
         qv_base::num_debug(tilt_limits_.first) + ", " + qv_base::num_debug(tilt_limits_.second) + ") }";
}

// Keeps replies that nobody was waiting for, dropping the oldest once kMaxUnsolicited is reached
// so the queue stays bounded.
void RevopointTurntable::stray(Reply r) {
  if (unsolicited_.size() >= kMaxUnsolicited) unsolicited_.pop_front();
  unsolicited_.push_back(std::move(r));
}

// --- request / answer ----------------------------------------------------------

TurntableResult<std::optional<Reply>> RevopointTurntable::next_reply(Duration timeout) {
  // Returns the oldest waiting reply, or an empty optional if none comes in time. A zero timeout
  // just collects what is already there. It may take model_->mu through unwrapped, so callers must
  // have released that lock.
  const Instant deadline = after(now(), positive(timeout));
  for (;;) {
    if (!pending_.empty()) {
      Reply r = std::move(pending_.front());
      pending_.pop_front();
      if (auto a = completion_angle(r)) {
        // A wild angle must never reach the motion model.
        if (!usable_angle(*a)) {
          const auto* ok = std::get_if<Reply::Ok>(&r.v);
          return std::unexpected(TurntableError::protocol("unusable angle in OK," + ok->text.value_or("")));
        }
        // Recorded here, whichever caller is reading, so a report that arrives during another
        // request is not lost. The time is that of taking it from the queue, not of its arrival.
        completion_ = std::pair{now(), unwrapped(*a)};
      }
      return std::optional<Reply>(std::move(r));
    }
    auto got = link_->recv(positive(deadline - now()));
    if (!got) return ble_error(got.error());
    if (*got) {
      for (auto& r : buffer_.push(**got)) pending_.push_back(std::move(r));
    } else {
      // An acknowledgement left without ";" is handed out once the link is quiet.
      const std::string& b = buffer_.bytes();
      // Other unfinished text stays in the buffer, so a later notification can still complete it.
      if (b.size() >= 4 && b.compare(0, 4, "+OK,") == 0) {
        if (auto r = buffer_.flush()) pending_.push_back(std::move(*r));
      } else {
        return std::optional<Reply>();
      }
    }
    // Replies that came in with the last bytes are still handed out after the deadline, hence the
    // check of pending_.
    if (now() >= deadline && pending_.empty()) return std::optional<Reply>();
  }
}

TurntableResult<void> RevopointTurntable::write(std::string_view line) {
  // Empties the queue before sending, so that a late answer to an earlier line is not taken for
  // the answer to this one. It also stamps old completion reports before the new command's send
  // time.
  for (;;) {
    auto r = next_reply(Duration::zero());
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    stray(std::move(**r));
  }
  // Keeps at least write_gap between two writes; the first write on a link goes out at once.
  if (last_write_) {
    const Instant ready = *last_write_ + timing_.write_gap;
    if (ready > now()) clock_->sleep_until(ready);
  }
  auto w = link_->write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  if (!w) return ble_error(w.error());
  last_write_ = now();
  return {};
}

TurntableResult<std::optional<std::string>> RevopointTurntable::command(std::string_view line) {
  if (auto w = write(line); !w) return std::unexpected(w.error());
  const Instant sent = now();
  // One fixed deadline for the whole exchange, so unrelated replies do not extend the wait.
  const Instant deadline = sent + timing_.reply_window;
  for (;;) {
    auto r = next_reply(positive(deadline - now()));
    if (!r) return std::unexpected(r.error());
    if (!*r) {
      // The completion report of the move also answers its command.
      if (completion_ && completion_->first >= sent) return std::optional<std::string>();
      return std::unexpected(TurntableError::protocol("no answer to " + std::string(line)));
    }
    Reply& reply = **r;
    if (auto* ok = std::get_if<Reply::Ok>(&reply.v)) {
      if (!ok->text) return std::optional<std::string>();
      // A completion report is an Ok with text, but the real acknowledgement may still follow. It
      // is set aside here, and next_reply has already noted its angle for the check above.
      if (completion_angle(reply)) {
        stray(std::move(reply));
        continue;
      }
      return std::optional<std::string>(std::move(*ok->text));
    }
    if (auto* f = std::get_if<Reply::Fail>(&reply.v))
      return std::unexpected(TurntableError::refused(std::string(line) + " -> " + f->text));
    stray(std::move(reply));
  }
}

// Waits for the first Data reply. An Ok does not answer a query and is set aside with the other
// strays; a Fail ends it as Refused.
TurntableResult<std::vector<float>> RevopointTurntable::query(std::string_view line) {
  if (auto w = write(line); !w) return std::unexpected(w.error());
  const Instant deadline = now() + timing_.reply_window;
  for (;;) {
    auto r = next_reply(positive(deadline - now()));
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(TurntableError::protocol("no data for " + std::string(line)));
    Reply& reply = **r;
    if (auto* d = std::get_if<Reply::Data>(&reply.v)) return std::move(d->values);
    if (auto* f = std::get_if<Reply::Fail>(&reply.v))
      return std::unexpected(TurntableError::refused(std::string(line) + " -> " + f->text));
    stray(std::move(reply));
  }
}

// Collects every reply until next_reply has none left to give. Fail replies are returned as
// entries, and silence gives an empty list instead of an error.
TurntableResult<std::vector<Reply>> RevopointTurntable::exchange_raw(std::string_view line) {
  if (auto w = write(line); !w) return std::unexpected(w.error());
  const Instant deadline = now() + timing_.reply_window;
  std::vector<Reply> out;
  for (;;) {
    auto r = next_reply(positive(deadline - now()));
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    out.push_back(std::move(**r));
  }
}

// --- angles --------------------------------------------------------------------

float RevopointTurntable::unwrapped(float reported) const {
  float p;
  {
    std::lock_guard lock(model_->mu);
    p = model_->rotate.predict(now());
  }
  // Adds the whole turns that bring the reported angle closest to the prediction. With a
  // prediction of 725 and a report of 10, round(715 / 360) is 2 and the result is 730. This holds
  // as long as the model is less than half a turn off.
  return reported + 360.0f * std::round((p - reported) / 360.0f);
}

TurntableResult<float> RevopointTurntable::read_angle() {
  auto n = query(line::kQueryAngle);
  if (!n) return std::unexpected(n.error());
  if (n->empty()) return std::unexpected(TurntableError::protocol("empty angle"));
  const float a = n->front();
  if (!usable_angle(a)) return std::unexpected(TurntableError::protocol("unusable angle " + qv_base::num_plain(a)));
  return unwrapped(a);
}

// Puts the rotation at rest at this angle. Clearing move_sent_ also retires the old completion
// report, which completion_after_move then ignores.
void RevopointTurntable::settled_at(float angle) {
  {
    std::lock_guard lock(model_->mu);
    model_->rotate.from_deg = model_->rotate.to_deg = angle;
    model_->rotate.start = now();
  }
  target_deg_.reset();
  move_sent_.reset();
}

// --- moves -----------------------------------------------------------------------

TurntableResult<void> RevopointTurntable::rotate_by(float d) {
  if (!std::isfinite(d)) return std::unexpected(TurntableError::invalid_params("rotate by " + qv_base::num_plain(d)));
  // The model is touched after the table has accepted the command, so a refused move leaves the
  // prediction as it was.
  if (auto c = command(cmd::turn_angle(d)); !c) return std::unexpected(c.error());
  float target;
  {
    std::lock_guard lock(model_->mu);
    const Instant t = now();
    auto& m = model_->rotate;
    // A step given during a move adds to that move's target, not to the current position: heading
    // for 90 and now at 40, a step of 30 gives 120.
    const float base = target_deg_ && t < m.end() ? *target_deg_ : m.predict(t);
    m.rebase(now());
    target = base + d;
    m.to_deg = target;
  }
  target_deg_ = target;
  move_sent_ = now();
  return {};
}

TurntableResult<void> RevopointTurntable::tilt_to(float x) {
  const auto [lo, hi] = tilt_limits_;
  // Out-of-range angles are refused, not clamped; NaN is caught by isfinite, as both comparisons
  // would let it pass.
  if (!std::isfinite(x) || x < lo - kTiltTolerance || x > hi + kTiltTolerance)
    return std::unexpected(TurntableError::out_of_range(AxisKind::Tilt, x, lo, hi));
  if (auto c = command(cmd::tilt_value(x)); !c) return std::unexpected(c.error());
  std::lock_guard lock(model_->mu);
  model_->tilt.rebase(now());
  model_->tilt.to_deg = x;
  return {};
}

TurntableResult<void> RevopointTurntable::move_by(AxisKind axis, float delta_deg) {
  if (axis == AxisKind::Rotate) return rotate_by(delta_deg);
  float to;
  {
    std::lock_guard lock(model_->mu);
    // Steps count from the commanded target, so two steps of 5 sent in quick succession add up to
    // 10. The lock ends with this block because tilt_to takes it again.
    to = model_->tilt.to_deg;
  }
  return tilt_to(to + delta_deg);
}

TurntableResult<void> RevopointTurntable::move_to(AxisKind axis, float angle_deg) {
  if (axis == AxisKind::Tilt) return tilt_to(angle_deg);
  // The table only turns by relative amounts: read where it is first.
  auto a = read_angle();
  if (!a) return std::unexpected(a.error());
  {
    std::lock_guard lock(model_->mu);
    model_->rotate.from_deg = *a;
    model_->rotate.start = now();
  }
  // While the model still counts as moving, rotate_by adds to target_deg_, so the base has to be
  // the angle just read and not the old target.
  target_deg_ = *a;
  // Both angles count whole turns, so going to 0 from 720 turns back twice.
  return rotate_by(angle_deg - *a);
}

TurntableResult<void> RevopointTurntable::set_speed(AxisKind axis, float v) {
  if (!std::isfinite(v) || !(v > 0.0f))
    return std::unexpected(TurntableError::invalid_params("speed " + qv_base::num_plain(v) + " deg/s"));
  if (axis == AxisKind::Tilt) {
    const uint32_t n = tilt_speed_value(v);
    if (auto c = command(cmd::tilt_speed(n)); !c) return std::unexpected(c.error());
    // Remembered once accepted, so that reconnect can send it again.
    tilt_speed_ = n;
    std::lock_guard lock(model_->mu);
    // Rebasing must come before the new speed; otherwise the time already elapsed would be counted
    // at that speed and the predicted angle would jump.
    model_->tilt.rebase(now());
    model_->tilt.speed_deg_s = static_cast<float>(n) / 9.0f;
    return {};
  }
  const uint32_t n = turn_speed_value(v);
  if (auto c = command(cmd::turn_speed(n)); !c) return std::unexpected(c.error());
  turn_speed_ = n;
  std::lock_guard lock(model_->mu);
  model_->rotate.rebase(now());
  // The model takes the speed the table was actually given, not the one asked for: a value of 36
  // seconds per turn is 10 deg/s.
  model_->rotate.speed_deg_s = 360.0f / static_cast<float>(n);
  return {};
}

TurntableResult<void> RevopointTurntable::stop() {
  if (auto c = command(line::kTurnStop); !c) return std::unexpected(c.error());
  if (auto c = command(line::kTiltStop); !c) return std::unexpected(c.error());
  {
    std::lock_guard lock(model_->mu);
    const Instant t = now();
    // The tilt gives no feedback, so its stopping place is the predicted angle; the rotation is
    // read from the table below.
    const float p = model_->tilt.predict(t);
    model_->tilt.from_deg = model_->tilt.to_deg = p;
    model_->tilt.start = t;
  }
  auto a = read_angle();
  if (!a) return std::unexpected(a.error());
  {
    std::lock_guard lock(model_->mu);
    model_->rotate.from_deg = model_->rotate.to_deg = *a;
    model_->rotate.start = now();
  }
  target_deg_.reset();
  move_sent_.reset();
  return {};
}

TurntableResult<void> RevopointTurntable::home() {
  if (auto c = command(line::kTurnToZero); !c) return std::unexpected(c.error());
  if (auto c = command(line::kTiltToZero); !c) return std::unexpected(c.error());
  float h;
  {
    std::lock_guard lock(model_->mu);
    const Instant t = now();
    auto& r = model_->rotate;
    // Zero is the nearest whole turn, which keeps the turn count: from a predicted 560,
    // round(1.56) is 2 and the target becomes 720.
    h = std::round(r.predict(t) / 360.0f) * 360.0f;
    r.rebase(t);
    r.to_deg = h;
    model_->tilt.rebase(t);
    model_->tilt.to_deg = 0.0f;
  }
  target_deg_ = h;
  move_sent_ = now();
  return {};
}

TurntableResult<std::optional<float>> RevopointTurntable::position(AxisKind axis) {
  if (axis == AxisKind::Tilt) {
    std::lock_guard lock(model_->mu);
    return std::optional<float>(model_->tilt.predict(now()));
  }
  auto a = read_angle();
  if (!a) return std::unexpected(a.error());
  Instant end;
  {
    std::lock_guard lock(model_->mu);
    // Taken before the model is changed, because moving from_deg and start shifts the computed
    // end.
    end = model_->rotate.end();
  }
  {
    std::lock_guard lock(model_->mu);
    const Instant t = now();
    model_->rotate.from_deg = *a;
    model_->rotate.start = t;
    // Once the planned end has passed, the reading becomes the target too and the axis counts as
    // at rest; before that the move keeps its target.
    if (t >= end) model_->rotate.to_deg = *a;
  }
  return std::optional<float>(*a);
}

// --- waiting ------------------------------------------------------------------------

bool RevopointTurntable::sleep_cancellable(Duration d, const CancelFn& cancel) {
  // Returns false when cancelled. A zero duration returns true without asking cancel, so callers
  // that need the check make it beforehand.
  const Instant until = now() + d;
  while (now() < until) {
    clock_->sleep_for(std::min(kSlice, until - now()));
    if (cancel && cancel()) return false;
  }
  return true;
}

// True if the latest report was taken in at or after the moment the current move was recorded,
// which rules out reports of earlier moves.
bool RevopointTurntable::completion_after_move() const {
  return completion_ && move_sent_ && *move_sent_ <= completion_->first;
}

TurntableResult<void> RevopointTurntable::wait_settled(AxisKind axis, std::chrono::nanoseconds timeout,
                                                       const CancelFn& cancel) {
  return axis == AxisKind::Tilt ? wait_tilt(timeout, cancel) : wait_rotation(timeout, cancel);
}

TurntableResult<void> RevopointTurntable::wait_tilt(Duration timeout, const CancelFn& cancel) {
  const Instant start = now();
  const Instant deadline = after(start, timeout);
  Instant settle;
  {
    std::lock_guard lock(model_->mu);
    // Waiting for the tilt is pure timing: the planned end plus a settling time. 30 degrees at 6
    // deg/s take 5 s plus tilt_settle.
    settle = model_->tilt.end() + timing_.tilt_settle;
  }
  // A time-out that cannot suffice fails at once instead of being slept through first.
  if (settle > deadline)
    return std::unexpected(TurntableError::timeout("tilt needs " + duration_text(settle - start) + ", more than " +
                                                   duration_text(timeout)));
  if (cancel && cancel()) return std::unexpected(TurntableError::cancelled());
  if (!sleep_cancellable(positive(settle - now()), cancel)) return std::unexpected(TurntableError::cancelled());
  std::lock_guard lock(model_->mu);
  model_->tilt.from_deg = model_->tilt.to_deg;
  model_->tilt.start = now();
  return {};
}

TurntableResult<void> RevopointTurntable::wait_rotation(Duration timeout, const CancelFn& cancel) {
  const Instant deadline = after(now(), timeout);
  Instant end;
  {
    std::lock_guard lock(model_->mu);
    // The end as planned on entry; the loop below keeps rebasing the model, which would move a
    // freshly computed end along.
    end = model_->rotate.end();
  }
  auto cancelled = [&] { return cancel && cancel(); };
  if (cancelled()) return std::unexpected(TurntableError::cancelled());
  std::optional<float> previous;
  for (;;) {
    // The quickest way out: the table reported the end of this move, so no further reading is
    // needed.
    if (completion_after_move()) {
      settled_at(completion_->second);
      return {};
    }
    auto a = read_angle();
    if (!a) return std::unexpected(a.error());
    const Instant t = now();
    const bool near = !target_deg_ || std::fabs(*a - *target_deg_) <= kNearTargetDeg;
    const bool overdue = t >= end + kSettleOverdue;
    // Without a report, two successive readings must agree, and the table must be near its target
    // or overdue. Heading for 90, two readings of 89.8 settle it, while two of 60 count only 2 s
    // after the planned end.
    if (previous && std::fabs(*a - *previous) <= timing_.still_tolerance_deg && (near || overdue)) {
      settled_at(*a);
      return {};
    }
    {
      std::lock_guard lock(model_->mu);
      // Lets probes follow the real angle while the target stays as it is.
      model_->rotate.from_deg = *a;
      model_->rotate.start = now();
    }
    // Checked after the reading, so even a zero time-out looks at the table once before giving up.
    if (t >= deadline)
      return std::unexpected(TurntableError::timeout("rotation still moving at " + qv_base::num_plain(*a) + " degrees"));
    const Instant poll_end = now() + timing_.poll_interval;
    if (cancelled()) return std::unexpected(TurntableError::cancelled());
    // Spends the poll interval receiving instead of sleeping, so a completion report ends it
    // early. next_reply stores the report; the reply itself is set aside.
    while (now() < poll_end && !completion_after_move()) {
      auto r = next_reply(std::min(kSlice, poll_end - now()));
      if (!r) return std::unexpected(r.error());
      if (*r) stray(std::move(**r));
      if (cancelled()) return std::unexpected(TurntableError::cancelled());
    }
    if (cancelled()) return std::unexpected(TurntableError::cancelled());
    previous = *a;
  }
}

// --- observers --------------------------------------------------------------------

ProbeFn RevopointTurntable::probe() const {
  // The function holds the model and the clock, not the table, so it stays usable after the table
  // is destroyed. Its moving flag comes from the planned end times.
  auto model = model_;
  auto clock = clock_;
  return std::make_shared<const std::function<Angles()>>([model, clock] {
    std::lock_guard lock(model->mu);
    const Instant t = clock->now();
    return Angles{model->rotate.predict(t), model->tilt.predict(t), t < model->rotate.end() || t < model->tilt.end()};
  });
}

LinkFn RevopointTurntable::link() const {
  // Shares the holder, whose state reconnect replaces, so functions handed out earlier report on
  // the new link.
  auto holder = link_state_;
  return std::make_shared<const std::function<bool()>>([holder] {
    std::lock_guard lock(holder->mu);
    return holder->state.is_connected();
  });
}

// --- reconnecting -------------------------------------------------------------------

TurntableResult<void> RevopointTurntable::reconnect(std::chrono::nanoseconds timeout, const CancelFn& cancel) {
  const Instant deadline = after(now(), timeout);
  if (!connector_) return std::unexpected(TurntableError::not_connected());
  link_->close();
  // The error returned if the time-out is too short for even one attempt.
  BleError last = BleError::of(BleErrorKind::Disconnected);
  auto cancelled = [&] { return cancel && cancel(); };
  for (;;) {
    if (cancelled()) return std::unexpected(TurntableError::cancelled());
    const Duration remaining = positive(deadline - now());
    if (remaining < kReconnectMin) return ble_error(last);
    // Cancel is not asked during an attempt, so its length is capped at kReconnectAttempt.
    auto fresh = connector_(std::min(remaining, kReconnectAttempt));
    if (!fresh || !*fresh) {
      last = fresh ? BleError::of(BleErrorKind::NotFound) : fresh.error();
      if (cancelled()) return std::unexpected(TurntableError::cancelled());
      if (!sleep_cancellable(kReconnectPause, cancel)) return std::unexpected(TurntableError::cancelled());
      continue;
    }
    {
      std::lock_guard lock(link_state_->mu);
      // The state must be fetched before the link is moved out of fresh on the way to link_.
      link_state_->state = (*fresh)->state();
    }
    link_ = std::move(*fresh);
    // Half-received text, queued replies, the write time and move tracking belong to the old link
    // and must be gone before the first query on the new one.
    buffer_.clear();
    pending_.clear();
    last_write_.reset();
    completion_.reset();
    target_deg_.reset();
    move_sent_.reset();
    // The model survives the reconnect, so the reading is unwrapped against it and keeps its turn
    // count. A failure from here on is returned without another attempt.
    auto a = read_angle();
    if (!a) return std::unexpected(a.error());
    {
      std::lock_guard lock(model_->mu);
      const Instant t = now();
      const Instant end = model_->rotate.end();
      model_->rotate.from_deg = *a;
      model_->rotate.start = t;
      // A move whose planned end still lies ahead keeps its target; otherwise the axis rests at
      // the angle read.
      if (end <= t) model_->rotate.to_deg = *a;
    }
    // Speeds are sent again if set_speed had succeeded on this table; otherwise the table's own
    // setting is left alone.
    if (turn_speed_)
      if (auto c = command(cmd::turn_speed(*turn_speed_)); !c) return std::unexpected(c.error());
    if (tilt_speed_)
      if (auto c = command(cmd::tilt_speed(*tilt_speed_)); !c) return std::unexpected(c.error());
    return {};
  }
}

// --- backend ------------------------------------------------------------------------

BleApi BleApi::system() {
  // The real Bluetooth calls, held as replaceable functions so that the backend can run on others.
  return BleApi{[] { return qv_ble::availability(); },
                [](Duration d, const qv_ble::NameFilter& f) { return qv_ble::scan(d, f); },
                [](std::string_view id, const qv_ble::SerialSpec& s, Duration t) { return qv_ble::connect_serial(id, s, t); }};
}

RevopointBackend::RevopointBackend(BleApi api, Timing timing, std::shared_ptr<const qv_base::Clock> clock)
    : api_(std::move(api)), timing_(timing), clock_(clock ? std::move(clock) : qv_base::system_clock()) {}

TurntableResult<void> RevopointBackend::availability() {
  if (auto a = api_.availability(); !a) return ble_error(a.error());
  return {};
}

TurntableResult<std::vector<TurntableInfo>> RevopointBackend::list(std::chrono::nanoseconds search) {
  // No time to search gives an empty list, not an error, and Bluetooth is not touched.
  if (search.count() <= 0) return std::vector<TurntableInfo>{};
  auto found = api_.scan(search, [](std::string_view n) { return name_matches(n); });
  if (!found) return ble_error(found.error());
  std::vector<TurntableInfo> out;
  for (const auto& d : *found)
    out.push_back(TurntableInfo{std::string(kBackendId), d.id, d.name.value_or(std::string(kDeviceName))});
  return out;
}

TurntableResult<std::unique_ptr<Turntable>> RevopointBackend::open(std::string_view id) {
  const auto spec = serial_spec();
  auto link = api_.connect(id, spec, kOpenTimeout);
  if (!link) return ble_error(link.error());
  TurntableInfo info{std::string(kBackendId), std::string(id), std::string(kDeviceName)};
  // If create fails, its half-built table is destroyed and closes the link.
  auto table = RevopointTurntable::create(std::move(*link), std::move(info), timing_, clock_);
  if (!table) return std::unexpected(table.error());
  // The connector owns copies of the connect function, the spec and the id, because the table may
  // outlive both this backend and the caller's string.
  auto connect = api_.connect;
  (*table)->with_connector([connect, spec, owned = std::string(id)](Duration t) { return connect(owned, spec, t); });
  return std::unique_ptr<Turntable>(std::move(*table));
}

}  // namespace qv_turntable::revopoint
