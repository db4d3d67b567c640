// The turntable commands of the scan controller: connection, status, the
// calibration matching rule, manual motions and the start of rig jobs.
#include <fmt/format.h>

#include <cmath>

#include "qv_base/numtext.hpp"
#include "qv_scanner/control/controller.hpp"
#include "qv_scanner/rig/jobs/calibrate.hpp"

namespace qv_scanner::control {

using qv_json::Value;
using qv_turntable::AxisInfo;
using qv_turntable::AxisKind;
using qv_turntable::Turntable;
using qv_turntable::TurntableBackend;
using qv_turntable::TurntableError;
using qv_turntable::TurntableResult;
namespace rc = rig::control;
namespace jobs = rig::jobs;

namespace {

ScanError invalid(std::string text) { return ScanError::of(ScanErrorKind::InvalidParams, std::move(text)); }
std::string num(float v) { return qv_base::num_plain(v); }
constexpr auto kSearch = std::chrono::seconds(3);

// Moves the value out, or turns the table error into a ScanError. A void result has no value to
// move, hence the compile-time branch.
template <class T>
ScanResult<T> from_table(TurntableResult<T> r) {
  if (!r) return std::unexpected(ScanError::from(std::move(r.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

Value started(uint32_t steps) {
  Value r = Value::object();
  r["started"] = true;
  r["steps"] = uint64_t{steps};
  return r;
}

// NaN fails both comparisons and so counts as out of range.
bool in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace

// --- connection and status --------------------------------------------------

ScanResult<Value> ScanController::connect_table(const rc::ConnectParams& p) {
  const bool fast = p.options && p.options->fast.value_or(false);
  std::optional<std::string> chosen = p.backend;
  // The fast option implies the sim backend when none is named. After this line chosen has a value
  // whenever fast is set, which the next test relies on.
  if (!chosen && fast) chosen = std::string(qv_turntable::sim::kBackendId);
  if (fast && *chosen != qv_turntable::sim::kBackendId)
    return std::unexpected(invalid("options only apply to the sim backend"));
  // Jobs and the watcher use the table, so they end before it is released. The old connection is
  // gone from here on, even if opening the new one fails.
  reap_rig(true);
  rig_.table.reset();

  // The sim backend is built here because it needs this controller's sim_rig_; other ids are
  // looked up in the registry.
  auto resolve = [&](std::string_view id, bool sim_fast) -> TurntableResult<std::unique_ptr<TurntableBackend>> {
    if (id == qv_turntable::sim::kBackendId)
      return std::make_unique<qv_turntable::sim::SimTurntableBackend>(sim_rig_, sim_fast);
    return qv_turntable::backend(id);
  };
  auto sim_open = [&]() -> TurntableResult<std::unique_ptr<Turntable>> {
    return qv_turntable::sim::SimTurntableBackend(sim_rig_, false).open(qv_turntable::sim::kDeviceId);
  };
  auto open = [&]() -> TurntableResult<std::unique_ptr<Turntable>> {
    if (chosen) {
      auto b = resolve(*chosen, fast);
      if (!b) return std::unexpected(std::move(b.error()));
      // A named device is opened directly, without the availability check and the search that
      // otherwise pick the first table listed.
      if (p.device) return (*b)->open(*p.device);
      if (auto a = (*b)->availability(); !a) return std::unexpected(std::move(a.error()));
      auto l = (*b)->list(kSearch);
      if (!l) return std::unexpected(std::move(l.error()));
      if (l->empty()) return std::unexpected(TurntableError::not_found(*chosen + " (no table)"));
      return (*b)->open(l->front().id);
    }
    if (p.device) {
      if (*p.device == qv_turntable::sim::kDeviceId) return sim_open();
      // Without a backend name, each real backend in turn is asked to open the device. If all
      // refuse, the last one's error is returned; not_found remains for the case that there was
      // none to ask.
      std::optional<TurntableError> last;
      for (auto& b : qv_turntable::backends()) {
        if (b->id() == qv_turntable::sim::kBackendId) continue;
        auto t = b->open(*p.device);
        if (t) return t;
        last = std::move(t.error());
      }
      return std::unexpected(last.value_or(TurntableError::not_found(*p.device)));
    }
    // With neither name given, the first available backend that lists a table decides, and a
    // failure to open that table is returned as it is. Backends that are unavailable or whose
    // search fails are skipped, and if no table is found the simulated one is opened.
    for (auto& b : qv_turntable::backends()) {
      if (b->id() == qv_turntable::sim::kBackendId || !b->availability()) continue;
      auto l = b->list(kSearch);
      if (l && !l->empty()) return b->open(l->front().id);
    }
    return sim_open();
  };
  auto t = open();
  if (!t) {
    // The dropped table's calibration must not keep cropping frames.
    apply_rig();
    return std::unexpected(ScanError::from(std::move(t.error())));
  }
  // Everything needed from the table is read before the move into TableSlot, after which t no
  // longer holds it.
  rc::Connected c;
  c.info = (*t)->info();
  c.axes = (*t)->axes();
  c.angles = (*t)->probe();
  c.link = (*t)->link();
  c.handle = std::make_shared<jobs::TableSlot>(std::move(*t));
  rig_.table = std::move(c);
  // Comes before the reply is built, because it decides whether the session has a calibration and
  // thus what "calibrated" says.
  apply_rig();
  Value out = Value::object();
  out["axes"] = qv_json::to_value(rig_.table->axes).value_or(Value::array());
  out["calibrated"] = session_.rig_calibration().has_value();
  out["turntable"] = qv_json::to_value(rig_.table->info).value_or(Value());
  return out;
}

// Gives the session the calibration that fits the connected table and scanner, or none. It must
// run after each change of table, scanner or calibration, since the session keeps what it was last
// given.
void ScanController::apply_rig() {
  (void)rig_.refresh();
  const auto device = session_.status().device;
  const std::optional<std::string> serial = device ? device->serial : std::nullopt;
  const auto& cal = rig_.calibration;
  std::optional<rig::RigCalibration> given;
  // The table id must match, but a serial unknown on either side is accepted. A calibration for
  // scanner A1 is refused for B2 and taken for a scanner that reports no serial.
  if (rig_.table && cal && cal->turntable_id == rig_.table->info.id &&
      (!cal->scanner_serial || !serial || *cal->scanner_serial == *serial))
    given = *cal;
  session_.set_rig(std::move(given), rig_.table ? rig_.table->angles : nullptr);
  // A calibration of this very scanner orients its IMU, with or without a table.
  std::optional<Quatf> imu;
  // Stricter than the rule above: both serials must be known and equal, as the mounting of the IMU
  // belongs to one scanner.
  if (cal && serial && cal->scanner_serial && *cal->scanner_serial == *serial) imu = cal->camera_from_imu();
  session_.set_imu_alignment(imu);
}

// Without a table only the calibration job and the outdated flag are filled in; the rest keeps its
// defaults.
rig::TurntableStatus ScanController::turntable_status() const {
  rig::TurntableStatus st;
  if (rig_.calibration_job) st.calibration_job = rig_.calibration_job->status();
  st.calibration_outdated = rig_.calibration_outdated;
  if (!rig_.table) return st;
  const auto& t = *rig_.table;
  // A table that supplies no link check counts as connected.
  st.connected = t.link && *t.link ? (*t.link)() : true;
  st.info = t.info;
  st.axes = t.axes;
  bool moving = false;
  if (t.angles && *t.angles) {
    const auto a = (*t.angles)();
    st.rotate_deg = a.rotate_deg;
    st.tilt_deg = a.tilt_deg;
    moving = a.moving;
  }
  // The table's own moving flag is included, so a motion that neither a watcher nor a job follows
  // still shows as busy.
  st.busy = rig_.watcher_running() || rig_.job_holds_table() || moving;
  st.calibrated = session_.rig_calibration().has_value();
  return st;
}

ScanResult<Value> ScanController::turntable_status_json() const {
  Value v = rig::turntable_status_json(turntable_status());
  if (!v.is_object()) return std::unexpected(ScanError::of(ScanErrorKind::Device, "turntable status is not an object"));
  return v;
}

// --- manual motions ---------------------------------------------------------

ScanResult<void> ScanController::manual(std::vector<AxisKind> axes,
                                        const std::function<TurntableResult<void>(Turntable&)>& op) {
  // A job commands the table itself, so manual commands are refused while it holds it. This and
  // the connection check come before the watcher is touched.
  if (rig_.job_holds_table()) return std::unexpected(ScanError::from(TurntableError::busy()));
  auto c = rig_.connected();
  if (!c) return std::unexpected(std::move(c.error()));
  const jobs::SharedTable handle = (*c)->handle;
  std::vector<AxisKind> list;
  if (rig_.watcher) {
    // stop returns the axes still being watched, and they go into the new watcher. If rotation is
    // under watch and a tilt move follows, both are watched afterwards.
    list = rig_.watcher->stop();
    rig_.watcher.reset();
  }
  TurntableResult<void> r;
  {
    // The lock covers just the command and is released before the new watcher starts on the same
    // handle.
    auto lk = jobs::lock(*handle);
    r = op(*handle->table);
  }
  // After a failed command its axes are not added, but those of the earlier motion stay in the
  // list.
  if (r)
    for (const AxisKind a : axes)
      if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  // Empty when nothing was moving and the command moves nothing, as with a speed change; no
  // watcher is started then.
  if (!list.empty()) {
    auto w = rc::Watcher::start(handle, std::move(list));
    if (!w) return std::unexpected(std::move(w.error()));
    rig_.watcher.emplace(std::move(*w));
  }
  return from_table(std::move(r));
}

// --- rig jobs ---------------------------------------------------------------

ScanResult<Value> ScanController::calibrate(const rc::CalibrateParams& p) {
  auto pre = job_prerequisites();
  if (!pre) return std::unexpected(std::move(pre.error()));
  (void)rig_.refresh();
  const uint32_t steps = p.steps.value_or(24), frames = p.frames_per_stop.value_or(3);
  const float step_deg = p.step_deg.value_or(15.0f), settle = p.settle_s.value_or(0.5f);
  // The product is limited as well as its factors: the defaults give 24 x 15 = 360 degrees and 36
  // x 5 = 180 is just allowed, while 36 x 120 = 4320 is refused.
  const float total = static_cast<float>(steps) * step_deg;
  if (!(steps >= 3 && steps <= 36 && in_range(step_deg, 5.0f, 120.0f) && in_range(total, 180.0f, 1080.0f) &&
        frames >= 1 && frames <= 10 && in_range(settle, 0.0f, 30.0f)))
    return std::unexpected(invalid(fmt::format(
        "{} steps of {} degrees, {} frames per stop, settle {} s: steps 3 to 36, step_deg 5 to 120, 180 to 1080 "
        "degrees in all, 1 to 10 frames, settle 0 to 30 s",
        steps, num(step_deg), frames, num(settle))));
  // The session is reset below, so a scan that is running or paused must be stopped first.
  const ScanState st = session_.status().state;
  if (st != ScanState::Connected && st != ScanState::Stopped)
    return std::unexpected(ScanError::invalid_state("calibrate", st));
  jobs::CalibrationPlan plan;
  if (auto tilt = qv_turntable::axis_of(pre->axes, AxisKind::Tilt)) {
    // A missing limit counts as 30 degrees either way. The tilt is half the smaller side and at
    // most 15: limits of -30 and 30 give 15, limits of -10 and 20 give 5.
    const float upper = tilt->max_deg.value_or(30.0f), lower = tilt->min_deg.value_or(-30.0f);
    plan.tilt_deg = std::fmin(0.5f * std::fmin(upper, -lower), 15.0f);
  }
  plan.steps = steps;
  plan.step_deg = step_deg;
  plan.frames_per_stop = frames;
  plan.settle = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(settle));
  if (auto d = session_.status().device) plan.scanner_serial = d->serial;
  plan.turntable_id = pre->info.id;
  plan.rig_dir = rig_.rig_dir;
  // Counted now because the plan is moved into the job below.
  const uint32_t n = jobs::calibration_steps(plan);

  session_.reset();
  // The calibration about to be replaced must not act on the new frames, but the table angles are
  // still needed. Both failure paths below call apply_rig to give it back.
  session_.set_rig(std::nullopt, rig_.table->angles);
  if (auto s = session_.start_with(true); !s) {
    apply_rig();
    return std::unexpected(std::move(s.error()));
  }
  auto job = jobs::start_calibration(pre->table, session_.shared(), std::move(plan));
  if (!job) {
    session_.reset();
    apply_rig();
    return std::unexpected(std::move(job.error()));
  }
  // Kept apart from the job itself, so that its status can be read after reap_rig has cleared
  // rig_.job.
  rig_.calibration_job = job->shared();
  rig_.job.reset();
  rig_.job.emplace(rig::RigJobKind::Calibrate, std::move(*job));
  return started(n);
}

ScanResult<Value> ScanController::auto_scan(const jobs::AutoParams& p) {
  auto pre = job_prerequisites();
  if (!pre) return std::unexpected(std::move(pre.error()));
  const ScanState before = session_.status().state;
  // A scan that is running or paused keeps the calibration it already has; otherwise the current
  // match is applied before calibrated is read.
  if (before != ScanState::Scanning && before != ScanState::Paused) apply_rig();
  const bool calibrated = session_.rig_calibration().has_value();
  if (!calibrated && !p.allow_uncalibrated.value_or(false))
    return std::unexpected(ScanError::of(ScanErrorKind::RigUncalibrated));

  jobs::AutoPlan plan;
  const auto tilt_axis = qv_turntable::axis_of(pre->axes, AxisKind::Tilt);
  plan.has_tilt = tilt_axis.has_value();
  // Tilts given by the caller and the default ones both go through the range check below, so on a
  // table limited to -15 the default of -20 is refused.
  if (p.tilts_deg) {
    if (p.tilts_deg->empty() || p.tilts_deg->size() > 12) return std::unexpected(invalid("tilts_deg needs 1 to 12 tilts"));
    plan.tilts_deg = *p.tilts_deg;
  } else {
    plan.tilts_deg = plan.has_tilt ? std::vector<float>{-20, -10, 0, 10, 20} : std::vector<float>{0};
  }
  for (const float t : plan.tilts_deg) {
    // Without a tilt axis 0 is the only tilt that can be asked for.
    if (!plan.has_tilt) {
      if (t != 0.0f) return std::unexpected(ScanError::from(TurntableError::no_axis(AxisKind::Tilt)));
      continue;
    }
    const double x = t;
    const auto& a = *tilt_axis;
    // The margin of 0.001 degrees absorbs rounding: 30.0005 passes a limit of 30. A limit the
    // table does not report is not tested.
    if (!std::isfinite(t) || (a.min_deg && x < static_cast<double>(*a.min_deg) - 0.001) ||
        (a.max_deg && x > static_cast<double>(*a.max_deg) + 0.001))
      return std::unexpected(ScanError::from(TurntableError::out_of_range(AxisKind::Tilt, t, a.min_deg, a.max_deg)));
  }
  plan.rotation_deg = p.rotation_deg.value_or(360.0f);
  // Up to three turns either way are allowed; zero would not move at all.
  if (!(std::isfinite(plan.rotation_deg) && plan.rotation_deg != 0.0f && std::fabs(plan.rotation_deg) <= 1080.0f))
    return std::unexpected(invalid(fmt::format("rotation_deg {} not in [-1080, 1080] or zero", num(plan.rotation_deg))));
  if (p.deg_per_s && !(std::isfinite(*p.deg_per_s) && *p.deg_per_s > 0.0f))
    return std::unexpected(invalid("deg_per_s must be positive"));
  plan.deg_per_s = p.deg_per_s;
  const float settle = p.settle_s.value_or(0.5f);
  if (!in_range(settle, 0.0f, 30.0f)) return std::unexpected(invalid(fmt::format("settle_s {} not in [0, 30]", num(settle))));
  plan.settle = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(settle));
  // Stopping at each position needs a calibration even when allow_uncalibrated is set. If no mode
  // is given, the next line picks stops for a calibrated rig and continuous turning otherwise.
  if (p.mode == jobs::AutoModeParam::StopAndCapture && !calibrated)
    return std::unexpected(ScanError::of(ScanErrorKind::RigUncalibrated));
  const bool stops = p.mode ? *p.mode == jobs::AutoModeParam::StopAndCapture : calibrated;
  if (stops) {
    const float step = p.step_deg.value_or(7.5f);
    const uint32_t frames = p.frames_per_stop.value_or(3);
    if (!(in_range(step, 2.0f, 45.0f) && frames >= 1 && frames <= 10))
      return std::unexpected(invalid(
          fmt::format("step_deg {} not in [2, 45] or frames_per_stop {} not in [1, 10]", num(step), frames)));
    plan.stops = jobs::StopsMode{step, frames};
  }
  // Checked in both modes, though only a scan with stops uses it for the finishing step, which is
  // on by default.
  const float res = p.resolution_mm.value_or(0.1f);
  if (!in_range(res, 0.05f, 1.0f))
    return std::unexpected(invalid(fmt::format("resolution_mm {} not in [{}, {}]", num(res), num(0.05f), num(1.0f))));
  if (stops && p.finish.value_or(true)) plan.finish = jobs::FinishSettings{res, p.refine.value_or(true)};

  // The session is first changed here, after all parameters have passed, so a refused request
  // leaves a running scan as it was. A running scan is taken over by setting held, a paused one is
  // refused.
  const ScanState st = session_.status().state;
  if (st == ScanState::Connected || st == ScanState::Stopped) {
    if (auto s = session_.start_with(true); !s) return std::unexpected(std::move(s.error()));
  } else if (st == ScanState::Scanning) {
    session_.shared()->held.store(true);
  } else {
    return std::unexpected(ScanError::invalid_state("start the automatic scan", st));
  }
  // As in calibrate, counted before the plan is moved away.
  const uint32_t n = jobs::auto_steps(plan);
  auto job = jobs::start_auto(pre->table, session_.shared(), std::move(plan));
  if (!job) {
    // As the calibration path does: nothing keeps holding the acquisition
    // for a job that never started.
    session_.shared()->held.store(false);
    (void)session_.stop();
    apply_rig();
    return std::unexpected(std::move(job.error()));
  }
  // auto_status reads this copy, which outlives rig_.job.
  rig_.auto_job = job->shared();
  rig_.job.reset();
  rig_.job.emplace(rig::RigJobKind::Auto, std::move(*job));
  return started(n);
}

// --- dispatch ---------------------------------------------------------------

ScanResult<Value> ScanController::execute_rig(std::string_view name, const Value& params) {
  auto fail = [](ScanError e) -> ScanResult<Value> { return std::unexpected(std::move(e)); };
  auto none = [&]() -> ScanResult<void> {
    auto p = parse<NoParams>(params);
    if (!p) return std::unexpected(std::move(p.error()));
    return {};
  };
  if (name == "turntable.devices") return rc::turntable_devices(params);
  if (name == "turntable.connect") {
    auto p = parse<rc::ConnectParams>(params);
    if (!p) return fail(std::move(p.error()));
    return connect_table(*p);
  }
  if (name == "turntable.disconnect") {
    if (auto r = none(); !r) return fail(std::move(r.error()));
    // The order matters: jobs and the watcher let go of the table, then it is released, and then
    // apply_rig takes its calibration and angles from the session.
    reap_rig(true);
    rig_.table.reset();
    apply_rig();
    return Value::object();
  }
  if (name == "turntable.move") {
    auto p = parse<rc::MoveParams>(params);
    if (!p) return fail(std::move(p.error()));
    // The two flags are equal when both or neither are given, so one test covers both mistakes.
    if (p->by_deg.has_value() == p->to_deg.has_value()) return fail(invalid("give exactly one of by_deg and to_deg"));
    const rc::MoveParams m = *p;
    auto r = manual({m.axis}, [&](Turntable& t) {
      return m.by_deg ? t.move_by(m.axis, *m.by_deg) : t.move_to(m.axis, *m.to_deg);
    });
    if (!r) return fail(std::move(r.error()));
    return turntable_status_json();
  }
  if (name == "turntable.speed") {
    auto p = parse<rc::SpeedParams>(params);
    if (!p) return fail(std::move(p.error()));
    const rc::SpeedParams s = *p;
    // No axes are passed because a speed change starts no motion; a watcher already at work is
    // replaced by one for the same axes.
    auto r = manual({}, [&](Turntable& t) { return t.set_speed(s.axis, s.deg_per_s); });
    if (!r) return fail(std::move(r.error()));
    return turntable_status_json();
  }
  if (name == "turntable.stop") {
    if (auto r = none(); !r) return fail(std::move(r.error()));
    // Cancels the job and the watcher first, so that no further move is commanded after the stop.
    // It does not go through manual, which would refuse while a job holds the table.
    reap_rig(true);
    auto c = rig_.connected();
    if (!c) return fail(std::move(c.error()));
    TurntableResult<void> r;
    {
      auto lk = jobs::lock(*(*c)->handle);
      r = (*c)->handle->table->stop();
    }
    if (!r) return fail(ScanError::from(std::move(r.error())));
    return turntable_status_json();
  }
  if (name == "turntable.home") {
    if (auto r = none(); !r) return fail(std::move(r.error()));
    auto c = rig_.connected();
    if (!c) return fail(std::move(c.error()));
    // Homing may move any axis, so all of them are put under watch.
    std::vector<AxisKind> kinds;
    for (const AxisInfo& a : (*c)->axes) kinds.push_back(a.kind);
    auto r = manual(std::move(kinds), [](Turntable& t) { return t.home(); });
    if (!r) return fail(std::move(r.error()));
    return turntable_status_json();
  }
  if (name == "turntable.status") {
    if (auto r = none(); !r) return fail(std::move(r.error()));
    return turntable_status_json();
  }
  if (name == "turntable.calibrate") {
    auto p = parse<rc::CalibrateParams>(params);
    if (!p) return fail(std::move(p.error()));
    return calibrate(*p);
  }
  if (name == "turntable.calibration") {
    if (auto r = none(); !r) return fail(std::move(r.error()));
    // Here a failed refresh is returned to the caller, since the calibration itself is what was
    // asked for.
    if (auto r = rig_.refresh(); !r) return fail(std::move(r.error()));
    return rig::calibration_json(rig_.calibration);
  }
  if (name == "scan.auto") {
    auto p = parse<jobs::AutoParams>(params);
    if (!p) return fail(std::move(p.error()));
    return auto_scan(*p);
  }
  return fail(invalid("unknown turntable command " + std::string(name)));
}

}  // namespace qv_scanner::control
