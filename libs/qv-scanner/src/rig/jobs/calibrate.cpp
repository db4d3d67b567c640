// The turntable calibration job.
#include "qv_scanner/rig/jobs/calibrate.hpp"

#include "qv_scanner/rig/calib.hpp"

namespace qv_scanner::rig::jobs {

// Drives the turntable through a calibration run: it captures depth at the starting rotation and
// after each of plan.steps equal turns, then, if the plan has a tilt angle, at plus and minus that
// tilt. The captures go to calib::measure, and its fit is packed with the IMU up vector into a
// RigCalibration. start_calibration runs this on a job thread through spawn. The step total has to
// match the ctx.step calls made in calibrate, or the progress would end early or late.
uint32_t calibration_steps(const CalibrationPlan& plan) { return plan.steps + 1 + (plan.tilt_deg ? 4 : 0); }

ScanResult<RigCalibration> calibrate(Ctx& ctx, const CalibrationPlan& plan) {
  constexpr float kSpeed = 30.0f;
  auto fail = [](ScanError e) -> ScanResult<RigCalibration> { return std::unexpected(std::move(e)); };
  if (auto r = ctx.set_speeds(kSpeed, plan.tilt_deg.has_value()); !r) return fail(std::move(r.error()));
  ctx.link().set_hold(true);
  if (plan.tilt_deg) {
    ctx.step(0.0f);
    if (auto r = ctx.run_move(AxisKind::Tilt, 0.0f, kTiltTimeout, false); !r) return fail(std::move(r.error()));
  }
  const auto settle = ctx.settle_time(plan.settle);
  const auto step_timeout = rotation_timeout(plan.step_deg, kSpeed);
  // Ten seconds for each frame plus two spare, so 5 frames get 70 s; widening to int64_t first
  // keeps the sum from wrapping.
  const auto cap_timeout = std::chrono::seconds(10) * (int64_t{plan.frames_per_stop} + 2);
  const auto cancel = ctx.cancel_check();
  auto r0 = ctx.rotation();
  if (!r0) return fail(std::move(r0.error()));

  std::vector<CalibrationStop> stops, tilt_stops;
  CameraIntrinsics k;
  float last = *r0;
  // Settles, reads where the table stands (unless given) and captures.
  auto capture = [&](std::optional<float> at, float tilt, std::vector<CalibrationStop>& into) -> ScanResult<void> {
    if (auto r = ctx.sleep(settle, false); !r) return r;
    float a = 0.0f;
    if (at) {
      a = *at;
    } else {
      auto p = ctx.rotation();
      if (!p) return std::unexpected(std::move(p.error()));
      a = *p;
    }
    auto o = ctx.link().capture({a, tilt, plan.frames_per_stop, 1, false}, cap_timeout, cancel);
    if (!o) return std::unexpected(std::move(o.error()));
    into.push_back({o->depth, a, tilt});
    k = o->intrinsics;
    last = a;
    return {};
  };
  if (auto r = capture(std::nullopt, 0.0f, stops); !r) return fail(std::move(r.error()));
  ctx.step();
  for (uint32_t j = 1; j <= plan.steps; ++j) {
    // Targets count from the starting angle, so an error at one stop does not add to the next:
    // from 12 with 30 degree steps, stop 3 aims at 102.
    if (auto r = ctx.run_move(AxisKind::Rotate, *r0 + static_cast<float>(j) * plan.step_deg, step_timeout, false); !r)
      return fail(std::move(r.error()));
    if (auto r = capture(std::nullopt, 0.0f, stops); !r) return fail(std::move(r.error()));
    ctx.step();
  }
  const auto imu = ctx.link().imu_up();
  // The tilt captures below overwrite k, so the value that belongs to the rotation stops is kept
  // here.
  const CameraIntrinsics rotation_k = k;
  if (plan.tilt_deg) {
    // The tilt stops reuse the last rotation reading and must follow the last rotation stop,
    // because measure_tilt takes stops.back() as its reference.
    const float r = last;
    for (const float t : {*plan.tilt_deg, -*plan.tilt_deg}) {
      ctx.step(t);
      if (auto m = ctx.run_move(AxisKind::Tilt, t, kTiltTimeout, false); !m) return fail(std::move(m.error()));
      if (auto c = capture(r, t, tilt_stops); !c) return fail(std::move(c.error()));
    }
    ctx.step(0.0f);
    if (auto m = ctx.run_move(AxisKind::Tilt, 0.0f, kTiltTimeout, false); !m) return fail(std::move(m.error()));
  }
  auto m = calib::measure(rotation_k, stops, tilt_stops);
  if (!m) {
    ctx.job().with_status([&](RigJobStatus& s) { s.calibration = m.error().report; });
    return fail(std::move(m.error().error));
  }
  ctx.job().with_status([&](RigJobStatus& s) { s.calibration = m->report; });
  RigCalibration c;
  c.turntable_id = plan.turntable_id;
  c.scanner_serial = plan.scanner_serial;
  c.created = rfc3339(std::chrono::system_clock::now());
  // The axis point on the platter: the origin of the rig's world frame.
  c.axis_point = m->platter_centre;
  c.axis_dir = m->axis.dir;
  c.platter_up = m->platter_up;
  c.fit_rms_deg = m->axis.rms_deg;
  c.fit_rms_mm = m->axis.rms_mm;
  // Not always the fitted gain: measure replaces it with 1 when a full turn closes.
  c.angle_gain = m->angle_gain;
  c.fit_pairs = static_cast<uint32_t>(m->axis.pairs);
  if (m->tilt) {
    c.tilt_axis_point = m->tilt->point;
    c.tilt_axis_dir = m->tilt->dir;
  }
  c.imu_up = imu;
  return c;
}

ScanResult<Job> start_calibration(SharedTable table, std::shared_ptr<session::Shared> shared, CalibrationPlan plan) {
  // 12 turns with a tilt give 17: levelling, first capture, 12 turns, two tilts and the return to
  // level.
  const uint32_t n = calibration_steps(plan);
  return spawn(RigJobKind::Calibrate, n, std::move(table), std::move(shared), [plan](Ctx& ctx) -> ScanResult<void> {
    auto c = calibrate(ctx, plan);
    if (!c) return std::unexpected(std::move(c.error()));
    // Saving comes before put_result, so a failed save ends the job with no result to take.
    if (plan.rig_dir)
      if (auto s = save_calibration(*plan.rig_dir, *c); !s) return std::unexpected(std::move(s.error()));
    ctx.job().put_result(std::move(*c));
    return {};
  });
}

}  // namespace qv_scanner::rig::jobs
