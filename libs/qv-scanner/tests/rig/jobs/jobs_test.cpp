/*
 * Tests the machinery every rig job stands on: moves and sleeps that obey pause and cancel,
 * recovery from a lost link, and the thread that runs a job and tidies up after it. The Ctx tests
 * run in one thread, where the wait under test itself advances the clock and so triggers the
 * pause, cancel or failure planned for it. The spawn tests use a real second thread and read the
 * outcome through the shared job status after joining.
 */
#include "qv_scanner/rig/jobs/jobs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <stdexcept>

#include "fake_rig.hpp"

namespace qv_scanner::rig::jobs {
namespace {

using namespace std::chrono_literals;
using testing::Bench;
using qv_ble::BleError;
using qv_ble::BleErrorKind;

// The one error that counts as a lost link by its kind alone, without a link to watch.
TurntableError dropped() { return TurntableError::from_ble(BleError::of(BleErrorKind::Disconnected)); }

TEST(RigJobs, RotationTimeout) {
  struct Case {
    float angle, speed;
    std::chrono::nanoseconds want;
  };
  // The values follow 30 s plus the unsigned angle divided by a speed held between 0.1 and 3: 360
  // / 3 = 120 gives 150 s, 7.5 / 3 = 2.5 gives 32.5 s at speed 30 as well as at 3, and 10 / 0.1 =
  // 100 gives 130 s.
  for (const auto& c : std::vector<Case>{{360, 30, 150s},
                                         {-7.5f, 30, 32500ms},
                                         {10, 0.05f, 130s},  // the speed is raised to 0.1
                                         {7.5f, 3, 32500ms},
                                         {0, 30, 30s}})
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(rotation_timeout(c.angle, c.speed)),
              std::chrono::duration_cast<std::chrono::milliseconds>(c.want))
        << c.angle << " at " << c.speed;
}

TEST(RigJobs, RotationTargetsAreAbsoluteAndTinyOnesNotMoved) {
  Bench b;
  ASSERT_TRUE(b.ctx->run_move(AxisKind::Rotate, 90.0f, 60s, true));
  ASSERT_TRUE(b.ctx->run_move(AxisKind::Rotate, 90.04f, 60s, true));  // within 0.05: no motion
  ASSERT_TRUE(b.ctx->run_move(AxisKind::Rotate, 45.0f, 60s, true));
  const auto moves = b.table->calls_of("move_by");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FLOAT_EQ(moves[0].value, 90.0f);
  // The distance is measured from where the table stands, 90, and not from the skipped target
  // 90.04, so small skipped moves do not add up to an error.
  EXPECT_FLOAT_EQ(moves[1].value, -45.0f);
  EXPECT_FLOAT_EQ(*b.ctx->rotation(), 45.0f);
  ASSERT_TRUE(b.ctx->run_move(AxisKind::Tilt, -12.0f, 60s, false));
  EXPECT_FLOAT_EQ(b.table->angle(AxisKind::Tilt), -12.0f);
  // A table that cannot tell its rotation is a calibration error.
  b.table->no_position = true;
  auto r = b.ctx->rotation();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "turntable calibration: the turntable reports no rotation");
}

TEST(RigJobs, PauseStopsTheTableAndResumesToTheSameTarget) {
  Bench b;
  std::optional<RigJobState> seen;
  // 1 s into a 3 s turn the acquisition is paused; 2 s later it resumes.
  b.clock->at(1s, [&] { b.shared->paused.store(true); });
  b.clock->at(2s, [&] { seen = b.job->status().state; });
  b.clock->at(3s, [&] { b.shared->paused.store(false); });
  // At 30 degrees per second the table has done 30 degrees when it is stopped. The 2 s pause and
  // the remaining 60 degrees, another 2 s, bring the total to 5 s.
  ASSERT_TRUE(b.ctx->run_move(AxisKind::Rotate, 90.0f, 60s, true));
  EXPECT_EQ(seen, RigJobState::Paused);
  EXPECT_EQ(b.job->status().state, RigJobState::Running);
  EXPECT_EQ(b.table->calls_of("stop").size(), 1u);
  const auto moves = b.table->calls_of("move_by");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FLOAT_EQ(moves[0].value, 90.0f);
  EXPECT_NEAR(moves[1].value, 60.0f, 0.1f);  // from where it stopped to the same target
  EXPECT_FLOAT_EQ(b.table->angle(AxisKind::Rotate), 90.0f);
  EXPECT_NEAR(std::chrono::duration<double>(b.clock->elapsed()).count(), 5.0, 0.05);

  // A sleep obeying a pause is stretched, not restarted.
  Bench s;
  s.clock->at(100ms, [&] { s.shared->paused.store(true); });
  s.clock->at(1100ms, [&] { s.shared->paused.store(false); });
  ASSERT_TRUE(s.ctx->sleep(500ms, true));
  // The 500 ms keep running during the pause. They are over by the time it lifts at 1100 ms, so
  // the sleep returns right then and not after another 400 ms.
  EXPECT_NEAR(std::chrono::duration<double>(s.clock->elapsed()).count(), 1.1, 0.02);
}

TEST(RigJobs, CancelIsHonouredWithin10ms) {
  enum class Wait { Sleep, Paused, Move };
  for (const Wait w : {Wait::Sleep, Wait::Paused, Wait::Move}) {
    Bench b;
    std::optional<qv_base::Clock::time_point> raised;
    // This pause is never lifted, so only the cancel can end the wait.
    if (w == Wait::Paused) b.shared->paused.store(true);
    // Raised at 1234 ms, inside a wait's slice: the delay counts from there.
    const auto at = b.clock->now() + 1234ms;
    b.clock->at(1234ms, [&] {
      b.job->cancel();
      // The planned instant is stored, not the clock's reading, because the hook runs only once
      // the sleep has passed it; reading the clock here would hide part of the delay.
      raised = at;
    });
    // Each wait would last far beyond 1234 ms by itself, the move some 33 s for 1000 degrees at
    // 30, so a return this early can only come from the cancel.
    ScanResult<void> r = w == Wait::Sleep    ? b.ctx->sleep(60s, true)
                         : w == Wait::Paused ? b.ctx->wait_unpaused()
                                             : b.ctx->run_move(AxisKind::Rotate, 1000.0f, 60s, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "cancelled");
    ASSERT_TRUE(raised);
    EXPECT_LE(b.clock->now() - *raised, 10ms) << int(w);
    std::printf("cancel seen after %.1f ms (%s)\n",
                std::chrono::duration<double, std::milli>(b.clock->now() - *raised).count(),
                w == Wait::Sleep ? "sleep" : w == Wait::Paused ? "paused" : "move");
  }
}

TEST(RigJobs, TheEleventhLinkDropFailsAlthoughEachReconnectionWorked) {
  Bench b;
  // Every move's first command finds the link down; the reconnection brings it back.
  int calls = 0;
  b.table->fail = [&](const std::string& op) -> std::optional<TurntableError> {
    if (op != "move_by") return std::nullopt;
    // Odd calls drop the link and even ones succeed, so a move costs two commands and one
    // reconnection.
    if (++calls % 2 == 1) {
      b.table->link_up->store(false);
      return dropped();
    }
    return std::nullopt;
  };
  for (int i = 1; i <= 10; ++i) {
    // Each target is 10 degrees further on, so that a command is really sent; a target already
    // reached would skip move_by and never meet the dropped link.
    auto r = b.ctx->run_move(AxisKind::Rotate, 10.0f * i, 60s, false);
    ASSERT_TRUE(r) << i << ": " << r.error().message();
    EXPECT_EQ(b.job->status().reconnects, static_cast<uint32_t>(i));
  }
  // The drops add up over the whole context, and successful moves in between do not reset them.
  // The eleventh is refused before the table is asked to reconnect, which is why its own count
  // stays at 10.
  auto r = b.ctx->run_move(AxisKind::Rotate, 110.0f, 60s, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "ble-disconnected");
  EXPECT_EQ(r.error().message(),
            "Bluetooth device disconnected, reconnecting failed: the link dropped more than 10 times (Bluetooth "
            "device disconnected)");
  EXPECT_EQ(b.table->reconnects.load(), 10);
  const auto st = b.job->status();
  EXPECT_EQ(st.reconnects, 10u);
  EXPECT_FALSE(st.reconnecting);

  // A reconnection that fails names both errors.
  Bench f;
  // The drop happens on every speed command, but the retry is never reached because the
  // reconnection itself times out. The error leads with the reconnection's cause and puts the
  // original drop in brackets.
  f.table->fail = [&](const std::string& op) -> std::optional<TurntableError> {
    return op == "set_speed" ? std::optional(dropped()) : std::nullopt;
  };
  f.table->reconnect_error = TurntableError::timeout("no answer");
  auto e = f.ctx->set_speeds(30.0f, true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "Bluetooth device disconnected, reconnecting failed: turntable motion timed out: no answer (dropped: "
            "Bluetooth device disconnected)");
}

TEST(RigJobs, WhichErrorsCountAsALostLink) {
  struct Case {
    bool with_link;
    bool link_down;
    TurntableError error;
    bool reconnects;
    const char* code;
  };
  // Without a link to watch, only the error kind decides. With one, its state does: even a refusal
  // leads to a reconnection when the link is down, and an error on a link that stays up is
  // returned unchanged.
  const std::vector<Case> cases{
      {false, false, dropped(), true, nullptr},
      {false, false, TurntableError::timeout("slow"), false, "turntable-timeout"},
      {false, false, TurntableError::invalid_params("speed"), false, "invalid-params"},
      {true, true, TurntableError::refused("x"), true, nullptr},
      {true, false, TurntableError::protocol("garbled"), false, "turntable-protocol"},  // watched 6 s, stayed up
  };
  for (const auto& c : cases) {
    Bench b(true, c.with_link);
    // Only the first command fails, so after a reconnection the repeated command succeeds and the
    // caller sees no error.
    bool once = true;
    b.table->fail = [&](const std::string& op) -> std::optional<TurntableError> {
      if (op != "set_speed" || !once) return std::nullopt;
      once = false;
      if (c.link_down) b.table->link_up->store(false);
      return c.error;
    };
    auto r = b.ctx->set_speeds(20.0f, false);
    EXPECT_EQ(b.table->reconnects.load() == 1, c.reconnects) << c.error.message();
    if (c.code) {
      ASSERT_FALSE(r) << c.error.message();
      EXPECT_EQ(r.error().code(), c.code);
    } else {
      EXPECT_TRUE(r) << c.error.message();
    }
  }
}

TEST(RigJobThread, FrameEndsCancelledStopsTheTableAndSendsTheTiltHome) {
  Bench b;
  // Has to be set before the thread starts, which reads it without a lock. The short real sleeps
  // keep the job from racing through its hour of test time before this thread can cancel it.
  b.clock->yield_ = true;
  std::string name;
  auto job = spawn(RigJobKind::Calibrate, 7, b.slot, b.shared, [&](Ctx& ctx) -> ScanResult<void> {
    // Linux limits thread names to 16 bytes with the terminating zero, so the buffer holds the
    // longest one possible.
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    ctx.step(3.0f);
    // This sleep ignores pauses but still ends on a cancel.
    return ctx.sleep(3600s, false);
  });
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_FALSE(job->finished());
  job->shared()->cancel();
  // The join comes before `name` and the status are read, so the job thread can no longer be
  // writing them.
  auto shared = job->join();
  EXPECT_TRUE(job->finished());
  const auto st = shared->status();
  EXPECT_EQ(st.state, RigJobState::Cancelled);
  // A cancel is a state of its own and leaves no error behind.
  EXPECT_FALSE(st.error);
  EXPECT_EQ(st.step, 1u);
  EXPECT_EQ(st.tilt_deg, 3.0f);
  EXPECT_EQ(name, "qv-rig-calib");
  // The table is stopped first because the job may have been interrupted in mid-move; the tilt is
  // then sent to 0 by an absolute move.
  EXPECT_EQ(b.table->calls_of("stop").size(), 1u);
  const auto home = b.table->calls_of("move_to");
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].axis, AxisKind::Tilt);
  EXPECT_EQ(home[0].value, 0.0f);
  // The acquisition is left held, so nothing is fused until someone lifts the hold.
  EXPECT_TRUE(b.shared->held.load());

  // Success: done with step = steps; a failure keeps its code and text; a
  // released table is left alone.
  struct Case {
    ScanResult<void> result;
    bool release;
    RigJobState state;
    std::optional<std::string> error;
  };
  std::vector<Case> cases;
  cases.push_back({{}, false, RigJobState::Done, std::nullopt});
  cases.push_back({std::unexpected(ScanError::of(ScanErrorKind::ScanQualityLow, "1 of 9 stops fused")), true,
                   RigJobState::Failed, "scan-quality-low"});
  for (const auto& c : cases) {
    Bench e;
    e.clock->yield_ = true;
    auto j = spawn(RigJobKind::Auto, 5, e.slot, e.shared, [&](Ctx& ctx) {
      // Giving up the table before returning tells the end of the thread that another user may
      // have it now, so the failure must not send it a stop.
      if (c.release) ctx.job().release();
      return c.result;
    });
    ASSERT_TRUE(j);
    const auto s = j->join()->status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.phase, RigJobPhase::Acquire);
    if (c.state == RigJobState::Done) {
      // The job never called step, so the 5 comes from the successful end, which sets the count to
      // the total.
      EXPECT_EQ(s.step, 5u);
    }
    if (c.error) {
      EXPECT_EQ(s.error_detail, "the automatic scan is unusable: 1 of 9 stops fused");
    }
    // Neither case sends a stop: the one that succeeded has no motion to interrupt, and the other
    // no longer holds the table.
    EXPECT_TRUE(e.table->calls_of("stop").empty());
  }
}

TEST(RigJobThread, AThrowingJobReadsPanickedAfterJoin) {
  Bench b;
  b.clock->yield_ = true;
  auto job = spawn(RigJobKind::Auto, 3, b.slot, b.shared,
                   [](Ctx&) -> ScanResult<void> { throw std::runtime_error("boom"); });
  ASSERT_TRUE(job);
  // The exception does not reach the joining thread. It shows up as a failed status with a general
  // device error, and its own text, "boom", is not passed on.
  const auto st = job->join()->status();
  EXPECT_EQ(st.state, RigJobState::Failed);
  EXPECT_EQ(st.error, "device");
  EXPECT_EQ(st.error_detail, "the rig job thread panicked");
}

TEST(RigJobShared, ResultsAreTakenOnceAndFailRecordsTheError) {
  JobShared j(RigJobKind::Calibrate, 4);
  // A new job has no phase yet.
  EXPECT_FALSE(j.status().phase);
  EXPECT_FALSE(j.take_result());
  RigCalibration c;
  c.turntable_id = "t";
  j.put_result(c);
  // Taking moves the result out of the shared state, so a second caller gets nothing instead of a
  // copy.
  EXPECT_EQ(j.take_result(), c);
  EXPECT_FALSE(j.take_result());
  // Two empty meshes still count as a stored result: what matters is that they were put, not what
  // they hold.
  j.put_meshes({}, {});
  EXPECT_TRUE(j.take_meshes());
  EXPECT_FALSE(j.take_meshes());
  j.fail(ScanError::of(ScanErrorKind::Empty, "mesh"));
  const auto st = j.status();
  EXPECT_EQ(st.state, RigJobState::Failed);
  EXPECT_EQ(st.error, "empty");
  EXPECT_EQ(st.error_detail, "nothing to process: mesh");
  // Failing does not give up the table; that takes an explicit release, so the end of the job can
  // still stop the motion.
  EXPECT_TRUE(j.holds_table());
  j.release();
  EXPECT_FALSE(j.holds_table());
}

}  // namespace
}  // namespace qv_scanner::rig::jobs
