// The automatic turntable scan: its plan's steps, the two acquisitions, the
// judgement and the finish.
#include "qv_scanner/rig/jobs/auto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_geom/finish.hpp"
#include "qv_scanner/reconstruct/reconstruct.hpp"

namespace qv_scanner::rig::jobs {

namespace {

constexpr auto kLoopTimeout = 60s;
constexpr auto kEndTimeout = 60s;
// A view counts as misplaced when under this share of it lies on the model.
constexpr float kMisplacedCoverage = 0.1f;

// Saturates instead of casting directly, since converting a float outside the target range is
// undefined. Negative values and NaN give 0.
uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Stops per pass in stop-and-capture: ceil(|rotation| / step) + 1.
uint32_t stops_per_pass(float rotation_deg, float step_deg) {
  // The extra one is the stop at the start angle: 360 degrees in steps of 7.5 are 48 moves and 49
  // stops.
  return to_u32(std::ceil(std::fabs(rotation_deg) / step_deg)) + 1;
}

// Ten seconds for each frame and two more on top: 3 frames give 50 seconds.
std::chrono::nanoseconds capture_timeout(uint32_t frames) { return std::chrono::seconds(10) * (int64_t{frames} + 2); }

void store_quality(Ctx& ctx, const ScanQuality& q) {
  ctx.job().with_status([&](RigJobStatus& s) { s.quality = q; });
}

}  // namespace

// Must match the progress steps the job reports: one for the tilt of each pass, then one per stop
// or one for the whole continuous turn, and six phases of the finish. Five tilts with 49 stops and
// a finish give 5 * 50 + 6 = 256.
uint32_t auto_steps(const AutoPlan& plan) {
  const uint32_t p = plan.stops ? stops_per_pass(plan.rotation_deg, plan.stops->step_deg) + 1 : 2;
  return static_cast<uint32_t>(plan.tilts_deg.size()) * p + (plan.finish ? 6 : 0);
}

// The 10 percent in the text is kMisplacedCoverage written out, so the two must change together.
std::string CalibrationCheck::detail(float tilt_deg) const {
  return fmt::format(
      "{} of the first {} views of the pass at {}° are not where the calibration puts them (registration refused, "
      "under {}% of each on the model at the turntable pose): the scanner or the turntable moved since it was measured",
      bad, tested, qv_base::num_plain(tilt_deg), 10);
}

// Runs one pass per tilt: move, settle, wait while paused, capture at the angle read back. The
// status is updated after each stop, and any failed move or capture ends the scan with its error.
ScanResult<ScanQuality> auto_stops(Ctx& ctx, const AutoPlan& plan, float step_deg, uint32_t frames_per_stop) {
  const float v = plan.deg_per_s.value_or(30.0f);
  if (auto r = ctx.set_speeds(v, plan.has_tilt); !r) return std::unexpected(std::move(r.error()));
  const auto settle = ctx.settle_time(plan.settle);
  const auto step_timeout = rotation_timeout(step_deg, v);
  const auto cap_timeout = capture_timeout(frames_per_stop);
  const uint32_t m = stops_per_pass(plan.rotation_deg, step_deg);
  const float sigma = plan.rotation_deg > 0.0f ? 1.0f : -1.0f;
  const float span = std::fabs(plan.rotation_deg);
  const auto cancel = ctx.cancel_check();

  ScanQuality q;
  std::vector<float> residuals;
  CalibrationCheck check;
  for (size_t pass = 0; pass < plan.tilts_deg.size(); ++pass) {
    const float tau = plan.tilts_deg[pass];
    ctx.link().set_hold(true);
    ctx.step(tau);
    if (plan.has_tilt)
      if (auto r = ctx.run_move(AxisKind::Tilt, tau, kTiltTimeout, true); !r) return std::unexpected(std::move(r.error()));
    auto r0 = ctx.rotation();
    if (!r0) return std::unexpected(std::move(r0.error()));
    const float c = plan.has_tilt ? tau : 0.0f;
    std::optional<uint64_t> first_fused;
    for (uint32_t j = 0; j < m; ++j) {
      if (j > 0) {
        // Targets are counted from the start angle of the pass and not from the last position, so
        // errors of single moves do not add up. The last one is cut to the span: 100 degrees in
        // steps of 45 stop at 0, 45, 90 and 100.
        const float target = *r0 + sigma * std::min(static_cast<float>(j) * step_deg, span);
        if (auto r = ctx.run_move(AxisKind::Rotate, target, step_timeout, true); !r)
          return std::unexpected(std::move(r.error()));
      }
      if (auto r = ctx.sleep(settle, true); !r) return std::unexpected(std::move(r.error()));
      if (auto r = ctx.wait_unpaused(); !r) return std::unexpected(std::move(r.error()));
      // The capture gets the angle the table reports after settling, not the target.
      auto a = ctx.rotation();
      if (!a) return std::unexpected(std::move(a.error()));
      auto o = ctx.link().capture({*a, c, frames_per_stop, 1, true}, cap_timeout, cancel);
      if (!o) return std::unexpected(std::move(o.error()));
      ctx.step();
      ++q.stops;
      if (o->stop) {
        ++q.fused;
        // Only the first pass is tested, leaving out the stop numbered 0. The condition lets the
        // count reach 6 and then freezes it.
        if (pass == 0 && *o->stop != 0 && check.tested <= 5) {
          ++check.tested;
          if (o->paired_fraction && o->flagged && *o->paired_fraction < kMisplacedCoverage) ++check.bad;
        }
        if (!first_fused) first_fused = *o->stop;
      }
      if (o->flagged) ++q.flagged_stops;
      if (o->rms_mm) residuals.push_back(*o->rms_mm);
      store_quality(ctx, q);
      // Five misplaced views out of six mean that the calibration no longer fits, so the scan ends
      // early instead of running through all the passes. A single good view among the six is
      // tolerated.
      if (check.tested == 6 && check.bad >= 5)
        return std::unexpected(ScanError::of(ScanErrorKind::CalibrationOutdated, check.detail(plan.tilts_deg[0])));
    }
    // Closing the loop needs a pass that comes back to its start, hence nearly a full turn, and a
    // fused stop to close on.
    if (first_fused && span >= 359.0f) {
      auto loop = ctx.link().close_loop(*first_fused, kLoopTimeout, cancel);
      if (!loop) return std::unexpected(std::move(loop.error()));
      if (loop->error_deg) q.loop_error_deg.push_back(*loop->error_deg);
    }
  }
  if (!residuals.empty()) {
    float sum = 0.0f;
    for (float r : residuals) sum += r;
    q.mean_rms_mm = sum / static_cast<float>(residuals.size());
  }
  const bool loop_bad = std::any_of(q.loop_error_deg.begin(), q.loop_error_deg.end(),
                                    [](float e) { return std::fabs(e) > 1.0f; });
  // Weak results only set a warning here: a mean residual above 0.4 mm or a loop error above 1
  // degree either way. Whether the scan fails is left to judge().
  if ((q.mean_rms_mm && *q.mean_rms_mm > 0.4f) || loop_bad) q.warning = "scan-quality-weak";
  return q;
}

ScanResult<ScanQuality> auto_continuous(Ctx& ctx, const AutoPlan& plan) {
  float v = 0.0f;
  if (plan.deg_per_s) {
    v = *plan.deg_per_s;
  } else {
    float fps = ctx.link().fps();
    const auto start = ctx.clock().now();
    // The frame rate may still be zero at the start, so it is polled every 50 ms for up to 5
    // seconds.
    while (!(fps > 0.0f) && ctx.clock().now() - start < 5s) {
      if (auto r = ctx.sleep(50ms, true); !r) return std::unexpected(std::move(r.error()));
      fps = ctx.link().fps();
    }
    // Aims at 2 degrees per frame: 10 frames per second give 20 degrees per second, 20 would give
    // 40 and are cut to 30, and an unknown rate falls back to 4.
    v = std::clamp(fps > 0.0f ? 2.0f * fps : 4.0f, 4.0f, 30.0f);
  }
  if (auto r = ctx.set_speeds(v, plan.has_tilt); !r) return std::unexpected(std::move(r.error()));
  const auto settle = ctx.settle_time(plan.settle);
  const auto turn_timeout = rotation_timeout(plan.rotation_deg, v);
  ScanQuality q;
  for (const float tau : plan.tilts_deg) {
    ctx.link().set_hold(true);
    ctx.step(tau);
    if (plan.has_tilt)
      if (auto r = ctx.run_move(AxisKind::Tilt, tau, kTiltTimeout, true); !r) return std::unexpected(std::move(r.error()));
    if (auto r = ctx.sleep(settle, true); !r) return std::unexpected(std::move(r.error()));
    if (auto r = ctx.wait_unpaused(); !r) return std::unexpected(std::move(r.error()));
    auto r0 = ctx.rotation();
    if (!r0) return std::unexpected(std::move(r0.error()));
    // The counters are read just before the hold is lifted and again after it is set, so only the
    // differences during the turn are added, not frames from the tilt move or the settling.
    const uint64_t f0 = ctx.link().frames(), u0 = ctx.link().fused_frames();
    ctx.link().set_hold(false);
    ctx.step();
    if (auto r = ctx.run_move(AxisKind::Rotate, *r0 + plan.rotation_deg, turn_timeout, true); !r)
      return std::unexpected(std::move(r.error()));
    ctx.link().set_hold(true);
    q.frames += ctx.link().frames() - f0;
    q.fused += ctx.link().fused_frames() - u0;
    store_quality(ctx, q);
  }
  // The warning starts below 60 percent fused, well above the 25 percent under which judge() fails
  // the scan.
  if (q.frames > 0 && static_cast<double>(q.fused) < 0.6 * static_cast<double>(q.frames)) q.warning = "scan-quality-weak";
  return q;
}

// Decides whether the scan is good enough to keep. A continuous scan is judged only if it has
// frames. With stops at least half must be fused, and none fused always fails: of 49 stops 24 are
// too few and 25 pass.
ScanResult<void> judge(const ScanQuality& q, bool continuous) {
  if (continuous) {
    if (q.frames > 0 && static_cast<float>(q.fused) / static_cast<float>(q.frames) < 0.25f)
      return std::unexpected(
          ScanError::of(ScanErrorKind::ScanQualityLow, fmt::format("{} of {} frames fused", q.fused, q.frames)));
    return {};
  }
  if (q.fused == 0 || static_cast<double>(q.fused) < 0.5 * std::max<double>(q.stops, 1.0))
    return std::unexpected(ScanError::of(
        ScanErrorKind::ScanQualityLow,
        fmt::format("{} of {} stops fused, {} only at the turntable pose", q.fused, q.stops, q.flagged_stops)));
  return {};
}

// Ends the acquisition, rebuilds a mesh from the kept stops and then repairs it. The order
// matters, since the rebuild works on what end_acquisition returns. The same cancel check is
// handed to all three stages.
ScanResult<void> finish_scan(Ctx& ctx, const FinishSettings& f) {
  const auto cancel = ctx.cancel_check();
  auto kept = ctx.link().end_acquisition(kEndTimeout, cancel);
  if (!kept) return std::unexpected(std::move(kept.error()));
  ctx.job().release();
  auto phase = [&](RigJobPhase p) {
    ctx.job().with_status([&](RigJobStatus& s) {
      // The step is capped at the planned total, so extra stage reports cannot push the progress
      // past the end.
      s.step = std::min(s.step + 1, s.steps);
      s.phase = p;
    });
  };
  const reconstruct::ReconstructOptions opts{f.resolution_mm, 1.0f, f.refine};
  auto rebuilt = reconstruct::reconstruct(
      **kept, opts,
      [&](reconstruct::ReconstructStage s) {
        phase(s == reconstruct::ReconstructStage::Refine  ? RigJobPhase::Refine
              : s == reconstruct::ReconstructStage::Fuse ? RigJobPhase::Fuse
                                                         : RigJobPhase::Extract);
      },
      cancel);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  // Stored before the repair starts, so the report is in the status even if the repair fails or is
  // cancelled.
  ctx.job().with_status([&](RigJobStatus& s) { s.reconstruction = rebuilt->report; });
  // The settings of the "finish" mesh repair with its defaults.
  const qv_geom::finish::FinishParams params{};
  auto finished = qv_geom::finish::finish_mesh(
      rebuilt->mesh, params,
      [&](qv_geom::finish::FinishStage s) {
        phase(s == qv_geom::finish::FinishStage::Clean       ? RigJobPhase::Clean
              : s == qv_geom::finish::FinishStage::FillHoles ? RigJobPhase::FillHoles
                                                             : RigJobPhase::Optimise);
      },
      cancel);
  if (!finished) return std::unexpected(ScanError::from(std::move(finished.error())));
  ctx.job().with_status([&](RigJobStatus& s) { s.finish = finished->report; });
  // Both meshes are handed over together and only after everything succeeded, so a failed repair
  // delivers neither.
  ctx.job().put_meshes(std::move(rebuilt->mesh), std::move(finished->mesh));
  return {};
}

ScanResult<Job> start_auto(SharedTable table, std::shared_ptr<session::Shared> shared, AutoPlan plan) {
  const uint32_t n = auto_steps(plan);
  // The plan is captured by value, so the job works on its own copy and does not depend on the
  // caller's.
  return spawn(RigJobKind::Auto, n, std::move(table), std::move(shared), [plan](Ctx& ctx) -> ScanResult<void> {
    auto q = plan.stops ? auto_stops(ctx, plan, plan.stops->step_deg, plan.stops->frames_per_stop)
                        : auto_continuous(ctx, plan);
    if (!q) return std::unexpected(std::move(q.error()));
    // The tilt goes home before the judgement, so it also happens when the scan is then rejected.
    if (plan.has_tilt) ctx.tilt_home();
    auto j = judge(*q, !plan.stops);
    // Stored again because the warning is set only after the last update inside the acquisition,
    // and before the return so that a rejected scan still shows its numbers.
    store_quality(ctx, *q);
    if (!j) return j;
    if (!plan.finish) return {};
    return finish_scan(ctx, *plan.finish);
  });
}

}  // namespace qv_scanner::rig::jobs
