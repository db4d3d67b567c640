#include "qv_scanner/rig/jobs/auto.hpp"

#include <gtest/gtest.h>

#include "fake_rig.hpp"

namespace qv_scanner::rig::jobs {
namespace {

using namespace std::chrono_literals;
using session::CaptureRequest;
using session::StopOutcome;
using testing::Bench;

// Serves the rig slot from the test clock's sleeps, as the acquisition
// thread would: each capture is recorded and answered by `outcome`.
struct Acquisition {
  Bench& b;
  std::vector<CaptureRequest> captures;
  std::vector<uint64_t> loops;
  std::function<StopOutcome(size_t)> outcome = [](size_t i) {
    StopOutcome o;
    o.stop = i;
    return o;
  };
  std::optional<float> loop_error = 0.1f;

  // The hook keeps a pointer to this object, so it has to stay in place while the clock can still
  // sleep. The hook locks io_mutex itself, so a caller that slept while holding that mutex would
  // deadlock.
  explicit Acquisition(Bench& bench) : b(bench) {
    b.clock->on_sleep = [this] {
      auto& sh = *b.shared;
      std::lock_guard lk(sh.io_mutex);
      // An unread reply blocks the next request, so an answer is not overwritten before the scan
      // has taken it.
      if (!sh.io.request || sh.io.reply) return;
      auto [id, req] = std::move(*sh.io.request);
      sh.io.request.reset();
      if (auto* c = std::get_if<CaptureRequest>(&req)) {
        captures.push_back(*c);
        // The capture was pushed just before, so size - 1 is its own index: the first capture is
        // outcome 0, and the numbering runs on across tilts.
        sh.io.reply = std::pair{id, session::RigReply(outcome(captures.size() - 1))};
      } else if (auto* l = std::get_if<session::CloseLoopRequest>(&req)) {
        loops.push_back(l->first);
        session::LoopClosure lc;
        lc.error_deg = loop_error;
        sh.io.reply = std::pair{id, session::RigReply(lc)};
      }
    };
  }
  std::vector<float> angles() const {
    std::vector<float> a;
    for (const auto& c : captures) a.push_back(c.rotate_deg);
    return a;
  }
};

// With the settle time at 0 the clock advances only for motion and polling. Clearing stops on the
// result turns it into a continuous plan.
AutoPlan stops_plan(std::vector<float> tilts, float rotation, bool has_tilt) {
  AutoPlan p;
  p.tilts_deg = std::move(tilts);
  p.rotation_deg = rotation;
  p.has_tilt = has_tilt;
  p.settle = 0ms;
  p.stops = StopsMode{};
  return p;
}

TEST(AutoScan, StepCounts) {
  struct Case {
    AutoPlan plan;
    uint32_t steps;
  };
  AutoPlan defaults = stops_plan({-20, -10, 0, 10, 20}, 360, true);
  defaults.finish = FinishSettings{};
  AutoPlan continuous = defaults;
  continuous.stops.reset();
  continuous.finish.reset();
  AutoPlan one = continuous;
  one.tilts_deg = {0};
  AutoPlan odd = stops_plan({0}, 100, false);
  // Stops fall at 0, 45, 90 and 100 degrees, and the pass takes one step more than its stops,
  // giving 5. The full turn at 90 has 5 stops, so 6 steps for each of its two passes and 12 in
  // total.
  odd.stops->step_deg = 45;
  AutoPlan back = stops_plan({0, 0}, -360, false);
  back.stops->step_deg = 90;
  for (const auto& c : std::vector<Case>{{defaults, 256}, {continuous, 10}, {one, 2}, {odd, 5}, {back, 12}})
    EXPECT_EQ(auto_steps(c.plan), c.steps);
}

TEST(AutoScan, StopAnglesLoopsAndTilts) {
  struct Case {
    float rotation, step;
    std::vector<float> angles;
    bool loop;
  };
  // Stops are offsets from the starting 30 degrees, and the last one lands on the end of the
  // rotation even when the step does not divide it: 100 by 45 ends with a 10 degree move to 130.
  // Negative rotations count downwards. The loop closes from 359 degrees on, while 358.9 is still
  // an open arc.
  const std::vector<Case> cases{
      {100, 45, {30, 75, 120, 130}, false},
      {-360, 90, {30, -60, -150, -240, -330}, true},
      {359, 180, {30, 210, 389}, true},
      {358.9f, 180, {30, 210, 388.9f}, false},
  };
  for (const auto& c : cases) {
    Bench b(false);
    Acquisition acq(b);
    ASSERT_TRUE(b.ctx->run_move(AxisKind::Rotate, 30.0f, 60s, false));  // the pass starts where the table stands
    AutoPlan plan = stops_plan({0}, c.rotation, false);
    auto q = auto_stops(*b.ctx, plan, c.step, 2);
    ASSERT_TRUE(q) << q.error().message();
    const auto got = acq.angles();
    ASSERT_EQ(got.size(), c.angles.size()) << c.rotation;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.angles[i], 1e-3f) << c.rotation << " stop " << i;
    EXPECT_EQ(acq.loops.size(), c.loop ? 1u : 0u) << c.rotation;
    EXPECT_EQ(q->loop_error_deg.size(), c.loop ? 1u : 0u);
    EXPECT_EQ(q->stops, got.size());
    EXPECT_EQ(q->fused, got.size());
    EXPECT_EQ(acq.captures[0].frames, 2u);
    EXPECT_EQ(acq.captures[0].skip, 1u);
    EXPECT_TRUE(acq.captures[0].fuse);
    // One step beyond the stops, which agrees with the count auto_steps gives for a pass.
    EXPECT_EQ(b.job->status().step, got.size() + 1);
  }

  // With a tilt axis each pass tilts first and its stops carry the tilt; the
  // loop of each pass closes on its own first fused stop.
  Bench b(true);
  Acquisition acq(b);
  // A full turn at 120 degrees makes 4 stops, the last at the angle of the first. The second pass
  // carries on from 360 instead of winding back, so its final stop is at 720 and its first is
  // capture 4.
  auto q = auto_stops(*b.ctx, stops_plan({-20, 20}, 360, true), 120, 1);
  ASSERT_TRUE(q) << q.error().message();
  ASSERT_EQ(acq.captures.size(), 8u);
  EXPECT_EQ(acq.captures[0].tilt_deg, -20.0f);
  EXPECT_EQ(acq.captures[7].tilt_deg, 20.0f);
  EXPECT_FLOAT_EQ(acq.captures[7].rotate_deg, 720.0f);
  EXPECT_EQ(acq.loops, (std::vector<uint64_t>{0, 4}));
  EXPECT_EQ(b.job->status().tilt_deg, 20.0f);
  EXPECT_EQ(b.table->calls_of("set_speed").size(), 2u);  // rotation, and the tilt at 6.7
  EXPECT_FLOAT_EQ(b.table->calls_of("set_speed")[1].value, 6.7f);
  // The acquisition is still held after the last stop, so no frames are fused outside the
  // requested captures.
  EXPECT_TRUE(b.shared->held.load());
}

TEST(AutoScan, FirstPassCalibrationCheck) {
  // Views 1 to 6 of the first pass are tested (the first kept view never);
  // `bad` of them are flagged with under 10% on the model.
  for (const int bad : {5, 4}) {
    Bench b(true);
    Acquisition acq(b);
    acq.outcome = [&](size_t i) {
      StopOutcome o;
      o.stop = i;
      // Views 1 to `bad` are the misplaced ones. View 0 has nothing earlier to be compared with,
      // so it is left good.
      const bool misplaced = i >= 1 && i <= static_cast<size_t>(bad);
      o.flagged = misplaced || i >= 9;  // later views are never tested
      o.paired_fraction = misplaced || i >= 9 ? 0.05f : 0.8f;
      return o;
    };
    // A step of 45 gives 9 stops per pass, so view 9 is the first of the second pass. Flagging
    // views 9 to 17 shows that only the first pass decides.
    auto q = auto_stops(*b.ctx, stops_plan({-20, 0}, 360, true), 45, 1);
    if (bad == 5) {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().code(), "calibration-outdated");
      EXPECT_EQ(q.error().message(),
                "the turntable calibration no longer fits the rig: 5 of the first 6 views of the pass at -20° are not "
                "where the calibration puts them (registration refused, under 10% of each on the model at the "
                "turntable pose): the scanner or the turntable moved since it was measured");
      EXPECT_EQ(acq.captures.size(), 7u);  // failed at the stop that made six tested
      // The quality so far is published in the job status even when the scan fails, which lets a
      // caller see how far it got.
      EXPECT_EQ(b.job->status().quality->stops, 7u);
    } else {
      ASSERT_TRUE(q) << q.error().message();
      EXPECT_EQ(q->stops, 18u);
      // Four misplaced views in the first pass are tolerated, and the nine of the second pass are
      // still counted as flagged.
      EXPECT_EQ(q->flagged_stops, 4u + 9u);
    }
  }
}

TEST(AutoScan, QualityWarningsAndJudgement) {
  struct Rms {
    std::vector<float> rms;
    std::optional<float> loop;
    bool weak;
  };
  // Three stops take their rms in turn, so {0.5, 0.35} yields 0.5, 0.35 and 0.5, averaging 0.45
  // where 0.4 is still accepted. The loop error counts by its magnitude: -1.2 degrees is weak
  // although the rms is good.
  for (const auto& c : std::vector<Rms>{{{0.4f, 0.4f}, 0.1f, false}, {{0.5f, 0.35f}, 0.1f, true},
                                        {{0.1f, 0.1f}, -1.2f, true}}) {
    Bench b(false);
    Acquisition acq(b);
    acq.loop_error = c.loop;
    acq.outcome = [&](size_t i) {
      StopOutcome o;
      o.stop = i;
      o.rms_mm = c.rms[i % 2];
      return o;
    };
    auto q = auto_stops(*b.ctx, stops_plan({0}, 360, false), 180, 1);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->warning.has_value(), c.weak) << c.rms[0] << " " << *c.loop;
    EXPECT_TRUE(q->mean_rms_mm);
  }

  struct Judged {
    bool continuous;
    uint32_t stops, flagged;
    uint64_t frames, fused;
    const char* refusal;
  };
  // Stop scans need at least half of their stops fused: 24 of 49 is refused and 25 passes. Nothing
  // captured is treated differently by mode, as 0 of 0 frames passes but 0 of 0 stops does not.
  for (const auto& c : std::vector<Judged>{
           {true, 0, 0, 1000, 550, nullptr},
           {true, 0, 0, 1000, 200, "the automatic scan is unusable: 200 of 1000 frames fused"},
           {true, 0, 0, 0, 0, nullptr},
           {false, 49, 3, 0, 24, "the automatic scan is unusable: 24 of 49 stops fused, 3 only at the turntable pose"},
           {false, 49, 0, 0, 25, nullptr},
           {false, 0, 0, 0, 0, "the automatic scan is unusable: 0 of 0 stops fused, 0 only at the turntable pose"},
       }) {
    ScanQuality q;
    q.stops = c.stops;
    q.flagged_stops = c.flagged;
    q.frames = c.frames;
    q.fused = c.fused;
    auto r = judge(q, c.continuous);
    EXPECT_EQ(!r, c.refusal != nullptr) << c.fused;
    if (!r && c.refusal) {
      EXPECT_EQ(r.error().message(), c.refusal);
      EXPECT_EQ(r.error().code(), "scan-quality-low");
    }
  }
}

TEST(AutoScan, ContinuousSpeedFromTheFrameRate) {
  struct Case {
    float fps;
    float speed;
  };
  // The speed is twice the frame rate, that is 2 degrees per frame, held between 4 and 30: 10 fps
  // gives 20, 25 gives 30 instead of 50, and 1 gives 4. A missing frame rate ends at the lower
  // limit.
  for (const auto& c : std::vector<Case>{{10, 20}, {25, 30}, {1, 4}, {0, 4}}) {
    Bench b(true);
    {
      std::lock_guard lk(b.shared->live_mutex);
      b.shared->live.fps = c.fps;
    }
    // While the hold is off the acquisition receives frames and fuses half.
    b.clock->on_sleep = [&] {
      // The counters stand still while the hold is on, so frames in the result show that the scan
      // lifted it during the pass.
      if (b.shared->held.load()) return;
      std::lock_guard lk(b.shared->live_mutex);
      b.shared->live.frames += 2;
      b.shared->live.fused_frames += 1;
    };
    AutoPlan plan = stops_plan({5}, 90, true);
    plan.stops.reset();
    const auto before = b.clock->elapsed();
    auto q = auto_continuous(*b.ctx, plan);
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_FLOAT_EQ(b.table->calls_of("set_speed")[0].value, c.speed) << c.fps;
    EXPECT_GT(q->frames, 0u);
    EXPECT_EQ(q->fused * 2, q->frames);
    // Half of the frames fused is enough to finish but still earns the warning.
    EXPECT_EQ(q->warning, "scan-quality-weak");
    EXPECT_FLOAT_EQ(b.table->angle(AxisKind::Rotate), 90.0f);
    EXPECT_EQ(b.job->status().step, 2u);
    if (c.fps == 0) {
      EXPECT_GE(b.clock->elapsed() - before, 5s);  // waited for a frame rate first
    }
  }
}

}  // namespace
}  // namespace qv_scanner::rig::jobs
