/*
 * Runs the simulated turntable on a hand-driven clock, so that poses come from exact arithmetic
 * instead of real waiting. Tables opened through the backend give the commands, while the rig
 * holds the pose, the link state and its own clock, and outlives each table. That clock follows
 * the wall clock, jumps ahead in fast mode or, while streaming, moves only by the frames fed to
 * advance. Unless a test sets a speed, rotation runs at 30 deg/s and tilt at 15 deg/s, from which
 * the expected poses are worked out.
 */
#include "qv_turntable/sim/sim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv_turntable::sim {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so each starts with a clock at zero, both axes at
// 0 and no table attached.
struct RigFixture : ::testing::Test {
  // Must stay declared before the rig, whose initialiser uses it; members are initialised in the
  // order of their declaration.
  std::shared_ptr<qv_base::ManualClock> clock = std::make_shared<qv_base::ManualClock>();
  std::shared_ptr<SimRig> rig = SimRig::create(clock);

  // The backend is a local that dies on return, so the table has to work without it. A failed open
  // is reported and gives nullptr, since ASSERT macros cannot be used in a function that returns a
  // value.
  std::unique_ptr<Turntable> open(bool fast = false) {
    SimTurntableBackend b(rig, fast);
    auto t = b.open(kDeviceId);
    EXPECT_TRUE(t) << t.error().message();
    return t ? std::move(*t) : nullptr;
  }
};

TEST_F(RigFixture, MotionFollowsTheWallClockWhenNobodyStreams) {
  auto t = open();
  EXPECT_EQ(rig->pose(), std::make_pair(0.0f, 0.0f));
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 90.0f));
  clock->advance(1500ms);
  // Half of the 3 s that 90 degrees take at 30 deg/s.
  EXPECT_EQ(rig->pose().first, 45.0f);
  EXPECT_TRUE((*t->probe())().moving);
  clock->advance(1500ms);
  EXPECT_EQ(rig->pose().first, 90.0f);
  // Time past the end of the move must leave the axis at its target.
  clock->advance(10s);
  EXPECT_EQ(*t->position(AxisKind::Rotate).value(), 90.0f);
  const Angles a = (*t->probe())();
  EXPECT_EQ(a, (Angles{90.0f, 0.0f, false}));
}

TEST_F(RigFixture, FastModeJumpsTheSharedClockToTheEndOfTheMove) {
  auto t = open(/*fast=*/true);
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 90.0f));
  ASSERT_TRUE(t->move_to(AxisKind::Tilt, 30.0f));  // 2 s at 15 deg/s
  int polls = 0;
  // The move needs 3 s but the limit is 1 s: fast mode jumps to the end, so neither the limit nor
  // the callback comes into play. The comma expression counts a call and then returns false.
  ASSERT_TRUE(t->wait_settled(AxisKind::Rotate, 1s, [&] { return ++polls, false; }));
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(rig->clock_s(), 3.0);
  // The jump is kept in the rig's own time; the manual clock underneath has not moved.
  EXPECT_EQ(clock->elapsed(), 0ns);
  EXPECT_EQ(rig->pose(), std::make_pair(90.0f, 30.0f));  // the tilt finished on the way
}

TEST_F(RigFixture, WhileStreamingOnlyFramesMoveTheClock) {
  auto t = open(/*fast=*/true);
  rig->set_streaming(true);
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 90.0f));
  clock->advance(10s);
  EXPECT_EQ(rig->pose().first, 0.0f);
  EXPECT_EQ(rig->advance(0.1).first, 3.0f);
  // Streaming overrides fast mode: the wait may not jump the clock, and with no frames arriving it
  // runs into its limit.
  auto w = t->wait_settled(AxisKind::Rotate, 50ms, {});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code(), "turntable-timeout");
  EXPECT_EQ(w.error().message(), "turntable motion timed out: rotate still moving after 50ms");
  // Starts at 1 because one frame was already fed above. The 30 frames of 0.1 s must add up to
  // exactly 3.0, so the steps may not pile up rounding errors.
  for (int i = 1; i < 30; ++i) rig->advance(0.1);
  EXPECT_EQ(rig->clock_s(), 3.0);
  EXPECT_TRUE(t->wait_settled(AxisKind::Rotate, 50ms, {}));
  // A negative or NaN step is ignored and returns the current pose, which keeps the clock from
  // going back.
  EXPECT_EQ(rig->advance(-1.0).first, 90.0f);
  EXPECT_EQ(rig->advance(std::numeric_limits<double>::quiet_NaN()).first, 90.0f);
  EXPECT_EQ(rig->clock_s(), 3.0);
  rig->set_streaming(false);
  // The wall clock takes over from 3.0 s. The 10 s that passed on it during streaming are not made
  // up, so 250 ms more give 3.25.
  clock->advance(250ms);
  EXPECT_EQ(rig->clock_s(), 3.25);
}

TEST_F(RigFixture, TargetsAreCheckedAgainstTheAxisRange) {
  auto t = open(true);
  // The range check leaves a small slack for rounding: 30.0005 passes, while 30.002 below is
  // refused.
  EXPECT_TRUE(t->move_to(AxisKind::Tilt, 30.0005f));
  EXPECT_TRUE(t->move_to(AxisKind::Rotate, 1000.0f));
  for (float bad : {30.002f, -30.002f}) {
    auto r = t->move_to(AxisKind::Tilt, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "turntable-out-of-range");
  }
  EXPECT_EQ(t->move_to(AxisKind::Tilt, 45.0f).error().message(),
            "tilt 45 degrees out of range [Some(-30.0), Some(30.0)]");
  // An axis without bounds still refuses NaN as a target.
  EXPECT_EQ(t->move_to(AxisKind::Rotate, NAN).error().message(), "rotate NaN degrees out of range [None, None]");
  EXPECT_EQ(t->move_by(AxisKind::Rotate, INFINITY).error().message(), "invalid parameter: move by inf");
  // move_by adds to where the axis is now.
  ASSERT_TRUE(t->wait_settled(AxisKind::Tilt, 1s, {}));
  // The tilt rests at 30.0005, so 5 more degrees would end at 35.0005, beyond the limit.
  EXPECT_EQ(t->move_by(AxisKind::Tilt, 5.0f).error().code(), "turntable-out-of-range");
  ASSERT_TRUE(t->move_by(AxisKind::Tilt, -50.0f));
  ASSERT_TRUE(t->wait_settled(AxisKind::Tilt, 1s, {}));
  // 30.0005 - 50 = -19.9995, which shows that the accepted target was kept as given and not pulled
  // back to 30.
  EXPECT_FLOAT_EQ(*t->position(AxisKind::Tilt).value(), -19.9995f);
}

TEST_F(RigFixture, SpeedsAreValidatedAndClamped) {
  auto t = open();
  for (float bad : {0.0f, -1.0f, INFINITY, NAN}) {
    auto r = t->set_speed(AxisKind::Rotate, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid-params");
  }
  EXPECT_EQ(t->set_speed(AxisKind::Rotate, -1.0f).error().message(), "invalid parameter: speed -1 deg/s");
  // Too high a speed is accepted and lowered to 720 deg/s, unlike zero, negative or non-finite
  // ones, which are errors.
  ASSERT_TRUE(t->set_speed(AxisKind::Rotate, 1000.0f));
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 720.0f));
  clock->advance(500ms);
  EXPECT_EQ(rig->pose().first, 360.0f);  // 720 deg/s
  // A change of speed goes on from where the axis is.
  ASSERT_TRUE(t->set_speed(AxisKind::Rotate, 0.1f));
  // 0.1 is raised to 0.5 deg/s, so 2 s add 1 degree to the 360 already covered. Applying the new
  // speed to the whole move would give 1.25 instead.
  clock->advance(2s);
  EXPECT_EQ(rig->pose().first, 361.0f);  // 0.5 deg/s
}

TEST_F(RigFixture, StopFreezesAndHomeReturnsBothAxes) {
  auto t = open();
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 90.0f));
  ASSERT_TRUE(t->move_to(AxisKind::Tilt, -30.0f));
  clock->advance(1s);
  ASSERT_TRUE(t->stop());
  clock->advance(5s);
  EXPECT_EQ(rig->pose(), std::make_pair(30.0f, -15.0f));
  EXPECT_FALSE((*t->probe())().moving);
  // Each axis returns at its own speed: 30 degrees at 30 deg/s and 15 at 15 deg/s both take 1 s,
  // so both are halfway after 500 ms.
  ASSERT_TRUE(t->home());
  clock->advance(500ms);
  EXPECT_EQ(rig->pose(), std::make_pair(15.0f, -7.5f));
  clock->advance(1s);
  EXPECT_EQ(rig->pose(), std::make_pair(0.0f, 0.0f));
}

TEST_F(RigFixture, InjectedLinkDropAfterThreeMoves) {
  auto t = open(true);
  // Fetched before the drop, the link check must still report the later changes of state.
  auto link = t->link();
  rig->inject_link_drop(3, /*allow_reconnect=*/true);
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 10.0f));
  ASSERT_TRUE(t->home());  // not a move command: does not count
  ASSERT_TRUE(t->move_by(AxisKind::Rotate, 10.0f));
  // The third counted move reports the lost link although the motion has begun, so an error here
  // does not mean that the platter stands still.
  auto third = t->move_to(AxisKind::Rotate, 30.0f);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code(), "ble-disconnected");
  EXPECT_FALSE((*link)());
  clock->advance(1s);
  EXPECT_EQ(rig->pose().first, 30.0f);  // the third move had started
  EXPECT_EQ(t->move_to(AxisKind::Rotate, 0.0f).error().code(), "ble-disconnected");
  EXPECT_EQ(t->set_speed(AxisKind::Rotate, 5.0f).error().code(), "ble-disconnected");
  EXPECT_EQ(t->stop().error().code(), "ble-disconnected");
  EXPECT_EQ(t->home().error().code(), "ble-disconnected");
  EXPECT_EQ(t->position(AxisKind::Rotate).error().code(), "ble-disconnected");
  EXPECT_EQ(t->wait_settled(AxisKind::Rotate, 1s, {}).error().code(), "ble-disconnected");
  EXPECT_TRUE((*t->probe())().rotate_deg.has_value());  // the probe ignores the link
  ASSERT_TRUE(t->reconnect(1s, {}));
  EXPECT_TRUE((*link)());
  EXPECT_TRUE(t->move_to(AxisKind::Rotate, 0.0f));
}

TEST_F(RigFixture, RefusedReconnectUntilAllowedOrReopened) {
  auto t = open();
  // A count of 0 drops the link at once, without waiting for a move.
  rig->inject_link_drop(0, /*allow_reconnect=*/false);
  EXPECT_FALSE(rig->link_up());
  EXPECT_EQ(t->reconnect(1s, {}).error().code(), "ble-not-found");
  // Cancellation wins over the refusal that the same call would otherwise report.
  EXPECT_EQ(t->reconnect(1s, [] { return true; }).error().code(), "cancelled");
  // A second injection replaces the reconnect permission; the link itself stays down until
  // reconnect is called.
  rig->inject_link_drop(0, true);
  EXPECT_TRUE(t->reconnect(1s, {}));
  rig->inject_link_drop(0, false);
  // The old table must go first: assigning directly would call open while it still holds the rig,
  // and that open would fail as busy.
  t.reset();
  t = open();
  EXPECT_TRUE(rig->link_up());
}

TEST_F(RigFixture, OneTableAtATimeUnderItsOwnId) {
  SimTurntableBackend b(rig, false);
  // The simulated table is listed even with a search time of zero.
  EXPECT_EQ(b.list(0s)->size(), 1u);
  for (std::string_view bad : {"", "sim", "SIM-TURNTABLE"}) {
    auto r = b.open(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "turntable-not-found");
    EXPECT_EQ(r.error().text, bad);
  }
  auto first = b.open(kDeviceId);
  ASSERT_TRUE(first);
  EXPECT_TRUE(rig->attached());
  EXPECT_EQ(b.open(kDeviceId).error().code(), "turntable-busy");
  EXPECT_EQ(b.list(0s)->at(0), device_info());
  ASSERT_TRUE((*first)->move_to(AxisKind::Rotate, 45.0f));
  // Destroys the table inside the result, which releases the rig for the next open.
  first->reset();
  EXPECT_FALSE(rig->attached());
  auto second = b.open(kDeviceId);
  ASSERT_TRUE(second);
  // No time passed between the move command and the closing of the first table, so the motion
  // itself runs on in the rig after its table is gone.
  clock->advance(10s);
  EXPECT_EQ(rig->pose().first, 45.0f);  // the platter is where the last table left it
  EXPECT_EQ((*second)->axes(), device_axes());
}

TEST_F(RigFixture, WaitGivesUpWhenCancelled) {
  auto t = open();
  ASSERT_TRUE(t->move_to(AxisKind::Rotate, 90.0f));
  int calls = 0;
  auto r = t->wait_settled(AxisKind::Rotate, 10s, [&] { return ++calls == 5; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "cancelled");
  EXPECT_EQ(calls, 5);
  // The callback is asked before each 1 ms sleep, so the fifth call ends the wait after four
  // sleeps.
  EXPECT_EQ(clock->elapsed(), 4ms);
  // Without cancellation the wall clock finishes the move.
  EXPECT_TRUE(t->wait_settled(AxisKind::Rotate, 10s, {}));
  EXPECT_EQ(rig->pose().first, 90.0f);
}

}  // namespace
}  // namespace qv_turntable::sim
