/*
 * Drives the turntable driver and its backend against an in-memory table and checks the exact
 * lines sent, the angles modelled and the errors returned. A command goes through FakeLink into
 * FakeTable, which moves its platter and queues timed answers; the driver's receive calls take
 * them out and move the shared ManualClock forward. Time therefore passes when the driver waits or
 * a test advances the clock, so long moves cost no real time. Knobs that affect opening have to be
 * set before the rig opens, the others before the command they disturb.
 */
#include "qv_turntable/revopoint/driver.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_table.hpp"

namespace qv_turntable::revopoint {
namespace {

using namespace std::chrono_literals;
using testing::FakeLink;
using testing::FakeTable;

struct DriverRig {
  // Table and driver must share this one clock, or answers would fall due at times the driver
  // never reaches. It is declared before table because table's initializer reads it.
  std::shared_ptr<qv_base::ManualClock> clock = std::make_shared<qv_base::ManualClock>();
  std::shared_ptr<FakeTable> table = std::make_shared<FakeTable>(clock);
  std::unique_ptr<RevopointTurntable> t;

  // Returns the result unchecked so that a test can examine a failed open. Constructing the
  // FakeLink also empties the table's outbox, so answers queued earlier are lost.
  TurntableResult<std::unique_ptr<RevopointTurntable>> create() {
    return RevopointTurntable::create(std::make_unique<FakeLink>(table),
                                      TurntableInfo{"revopoint-ble", "AA:BB:CC:DD:EE:FF", "REVO_DUAL_AXIS_TABLE"},
                                      Timing{}, clock);
  }
  // Sets the platter at rest at angle, since equal from and to mean no motion, then forgets the
  // lines sent while opening so that tests compare just their own. A failed ASSERT here leaves
  // this helper but not the calling test, and t stays null.
  void open(float angle = 0.0f) {
    table->from = table->to = angle;
    auto r = create();
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    t = std::move(*r);
    table->lines.clear();
  }
  Angles probe() const { return (*t->probe())(); }
  // The 300 s are manual time and cover the longest move made here: 540 degrees at 20 deg/s takes
  // 27 s.
  void settle() {
    auto w = t->wait_settled(AxisKind::Rotate, 300s, {});
    ASSERT_TRUE(w.has_value()) << w.error().debug();
  }
};

TEST(RevopointDriver, OpenReadsTheTiltRangeAndTheFirstAngle) {
  struct Case {
    std::string answer;
    std::optional<std::pair<float, float>> limits;  // none: open fails
  };
  // The empty answer makes the fake stay silent. Silence, a single number, a reversed pair and
  // infinite bounds each leave the range at -30 to 30, while an outright refusal fails the open.
  const Case cases[] = {
      {"", std::pair{-30.0f, 30.0f}},           {"+DATA=-20,45;", std::pair{-20.0f, 45.0f}},
      {"+DATA=5;", std::pair{-30.0f, 30.0f}},   {"+DATA=30,-30;", std::pair{-30.0f, 30.0f}},
      {"+DATA=-inf,inf;", std::pair{-30.0f, 30.0f}}, {"+FAIL;", std::nullopt},
  };
  for (const auto& c : cases) {
    DriverRig rig;
    rig.table->answers["+QR,TILTANGLE;"] = c.answer;
    auto r = rig.create();
    ASSERT_EQ(r.has_value(), c.limits.has_value()) << c.answer;
    if (!r) {
      EXPECT_EQ(r.error().code(), "turntable-refused");
      EXPECT_EQ(rig.table->links_made, 1);
      continue;
    }
    EXPECT_EQ((*r)->tilt_limits(), *c.limits) << c.answer;
    const auto axes = (*r)->axes();
    EXPECT_EQ(axes[1], (AxisInfo{AxisKind::Tilt, c.limits->first, c.limits->second, false, Feedback::None}));
  }
  DriverRig rig;
  rig.open();
  EXPECT_EQ(rig.t->axes()[0], (AxisInfo{AxisKind::Rotate, std::nullopt, std::nullopt, true, Feedback::Notified}));
  EXPECT_EQ(rig.t->info().name, "REVO_DUAL_AXIS_TABLE");
  EXPECT_EQ(rig.t->debug(),
            "RevopointTurntable { info: TurntableInfo { backend: \"revopoint-ble\", id: \"AA:BB:CC:DD:EE:FF\", name: "
            "\"REVO_DUAL_AXIS_TABLE\" }, tilt_limits: (-30.0, 30.0) }");
}

TEST(RevopointDriver, FirstAngleIsBroughtWithinHalfATurn) {
  // The range is half open, from -180 up to but not including 180: a reported 270 becomes 270 -
  // 360 = -90, and 180 itself becomes -180.
  const std::pair<float, float> cases[] = {{270, -90}, {180, -180}, {90, 90}, {359.5f, -0.5f}};
  for (auto [reported, angle] : cases) {
    DriverRig rig;
    rig.open(reported);
    EXPECT_EQ(rig.probe().rotate_deg, angle) << reported;
  }
}

TEST(RevopointDriver, UnusableAnglesNeverReachTheModel) {
  // 1e30 is finite and parses as a number, yet it is refused like NaN and infinity, so a plain
  // isfinite check would not be enough.
  for (std::string bad : {"+DATA=nan;", "+DATA=inf;", "+DATA=1e30;"}) {
    DriverRig rig;
    rig.table->answers["+QT,CHANGEANGLE;"] = bad;
    auto r = rig.create();
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code(), "turntable-protocol") << bad;
  }
  DriverRig rig;
  rig.open();
  rig.table->completion_text = "NaN";
  ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 10.0f));
  // Ten degrees at 10 deg/s take 1 s plus the 10 ms answer delay, so the NaN report is already due
  // when the wait begins to read.
  rig.clock->advance(2s);
  auto w = rig.t->wait_settled(AxisKind::Rotate, 5s, {});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().code(), "turntable-protocol");
  // The refused report must leave the model on its last usable angle, because the probe goes on
  // reading from it.
  const auto a = rig.probe();
  EXPECT_TRUE(std::isfinite(*a.rotate_deg));
}

TEST(RevopointDriver, RotationMovesAreRelativeOnTheWire) {
  DriverRig rig;
  rig.open(10.0f);
  // At rest the driver asks for the current angle first and sends the difference: 720 - 10 = 710.
  // The target itself is kept unreduced, so whole turns are not lost.
  ASSERT_TRUE(rig.t->move_to(AxisKind::Rotate, 720.0f));
  EXPECT_EQ(rig.table->lines, (std::vector<std::string>{"+QT,CHANGEANGLE;", "+CT,TURNANGLE=710.000000;"}));
  EXPECT_EQ(rig.t->target_deg(), 720.0f);
  ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 90.0f));  // still under way: adds to the target
  EXPECT_EQ(rig.table->lines.back(), "+CT,TURNANGLE=90.000000;");
  EXPECT_EQ(rig.t->target_deg(), 810.0f);
  EXPECT_TRUE(rig.probe().moving);
  rig.settle();
  // The table reports 90 on its own scale; the model counts the turns.
  EXPECT_EQ(rig.probe().rotate_deg, 810.0f);
  EXPECT_FALSE(rig.probe().moving);
  auto p = rig.t->position(AxisKind::Rotate);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, 810.0f);

  auto bad = rig.t->move_by(AxisKind::Rotate, NAN);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid parameter: rotate by NaN");
}

TEST(RevopointDriver, TiltMovesAreAbsoluteAndBounded) {
  DriverRig rig;
  rig.open();
  ASSERT_TRUE(rig.t->move_by(AxisKind::Tilt, 5.0f));
  ASSERT_TRUE(rig.t->move_by(AxisKind::Tilt, 5.0f));
  // The second step of 5 went out as 10 because it adds to the first target, not to the angle
  // reached so far. A value just past the limit is let through and sent unclamped: 30.0005 passes,
  // 30.002 below does not.
  ASSERT_TRUE(rig.t->move_to(AxisKind::Tilt, 30.0005f));
  EXPECT_EQ(rig.table->lines, (std::vector<std::string>{"+CR,TILTVALUE=5.000000;", "+CR,TILTVALUE=10.000000;",
                                                        "+CR,TILTVALUE=30.000500;"}));
  // Out-of-range targets are refused before anything is written, which the unchanged count of
  // three lines confirms further down.
  for (float x : {30.002f, -30.002f, INFINITY}) {
    auto r = rig.t->move_to(AxisKind::Tilt, x);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "turntable-out-of-range");
  }
  EXPECT_EQ(rig.t->move_to(AxisKind::Tilt, 30.002f).error().message(),
            "tilt 30.002 degrees out of range [Some(-30.0), Some(30.0)]");
  EXPECT_EQ(rig.table->lines.size(), 3u);
  // The tilt is never asked: its position is the prediction.
  auto p = rig.t->position(AxisKind::Tilt);
  ASSERT_TRUE(p.has_value());
  EXPECT_GT(**p, 0.0f);
  EXPECT_LT(**p, 30.0f);
  EXPECT_EQ(rig.table->lines.size(), 3u);
}

TEST(RevopointDriver, SpeedsFollowTheSentValues) {
  DriverRig rig;
  rig.open();
  // The rotation value is the number of seconds for a full turn, 360 / 10 = 36, and the fake
  // platter turns it back into a speed the same way.
  ASSERT_TRUE(rig.t->set_speed(AxisKind::Rotate, 10.0f));
  ASSERT_TRUE(rig.t->set_speed(AxisKind::Tilt, 6.0f));
  EXPECT_EQ(rig.table->lines, (std::vector<std::string>{"+CT,TURNSPEED=36;", "+CR,TILTSPEED=55;"}));
  // The model assumes the speed the sent value stands for: exactly 10 and 55/9 deg/s.
  ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 100.0f));
  rig.clock->advance(1s);
  EXPECT_EQ(rig.probe().rotate_deg, 10.0f);
  ASSERT_TRUE(rig.t->move_to(AxisKind::Tilt, 20.0f));
  // Measured as a difference, so the check does not depend on how far the modelled tilt had come
  // when move_to returned. At 55/9 deg/s the 20 degrees take over 3 s, so the next second is spent
  // at full speed.
  const float tilt0 = *rig.probe().tilt_deg;
  rig.clock->advance(1s);
  EXPECT_FLOAT_EQ(*rig.probe().tilt_deg - tilt0, 55.0f / 9.0f);
  EXPECT_TRUE(rig.probe().moving);

  for (float v : {0.0f, -1.0f, NAN, INFINITY}) {
    auto r = rig.t->set_speed(AxisKind::Rotate, v);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "invalid-params");
  }
  EXPECT_EQ(rig.t->set_speed(AxisKind::Tilt, 0.0f).error().message(), "invalid parameter: speed 0 deg/s");
}

TEST(RevopointDriver, HomeTargetsTheNearestWholeTurn) {
  // 190 / 360 is just over half a turn and rounds up to 360, while 170 rounds down to 0. -540 is
  // exactly one and a half turns back, and the tie goes away from zero to -720.
  const std::pair<float, float> cases[] = {{190, 360}, {170, 0}, {-540, -720}};
  for (auto [at, home] : cases) {
    DriverRig rig;
    rig.open();
    ASSERT_TRUE(rig.t->set_speed(AxisKind::Rotate, 20.0f));
    ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, at));
    rig.settle();
    ASSERT_EQ(rig.probe().rotate_deg, at);
    ASSERT_TRUE(rig.t->home());
    EXPECT_EQ(rig.t->target_deg(), home) << at;
    EXPECT_EQ(rig.table->lines.back(), "+CR,TOZERO;");
    // The longest way home is 180 degrees, 9 s at 20 deg/s, so both axes are at rest by then.
    rig.clock->advance(30s);
    EXPECT_EQ(rig.probe().rotate_deg, home);
    EXPECT_EQ(rig.probe().tilt_deg, 0.0f);
  }
}

TEST(RevopointDriver, StopComesToRestWhereTheTableIs) {
  DriverRig rig;
  rig.open();
  ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 90.0f));
  rig.table->lines.clear();
  ASSERT_TRUE(rig.t->stop());
  // Both axes are stopped before the angle is read; asked earlier, the platter would still be
  // turning and the answer would be out of date.
  EXPECT_EQ(rig.table->lines, (std::vector<std::string>{"+CT,STOP;", "+CR,STOP;", "+QT,CHANGEANGLE;"}));
  EXPECT_FALSE(rig.t->target_deg());
  const Angles a = rig.probe();
  EXPECT_FALSE(a.moving);
  // Writes are spaced 150 ms apart, so the platter has turned about 1.5 degrees when the stop
  // arrives: more than nothing, far less than the target.
  EXPECT_GT(*a.rotate_deg, 0.0f);
  EXPECT_LT(*a.rotate_deg, 90.0f);
}

TEST(RevopointDriver, WaitForTheRotation) {
  {  // completion report already handed out: no angle query
    DriverRig rig;
    rig.open();
    ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 10.0f));
    rig.clock->advance(2s);
    // Takes the completion report away from the wait that follows. The driver must remember having
    // seen it, or settle() would have to query the angle.
    ASSERT_TRUE(rig.t->next_reply(0ns));
    rig.table->lines.clear();
    rig.settle();
    EXPECT_TRUE(rig.table->lines.empty());
    EXPECT_FALSE(rig.t->target_deg());
  }
  {  // no completion report: two still readings half a second apart near the target
    DriverRig rig;
    rig.table->report_completion = false;
    rig.open();
    ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 10.0f));
    const auto start = rig.clock->now();
    rig.table->lines.clear();
    rig.settle();
    EXPECT_EQ(rig.probe().rotate_deg, 10.0f);
    // The travel takes about 1 s, and a wait that returned sooner would have taken a moving
    // platter for a settled one.
    EXPECT_GE(rig.clock->now() - start, 1s);
    EXPECT_GE(rig.table->lines.size(), 2u);
    for (const auto& l : rig.table->lines) EXPECT_EQ(l, "+QT,CHANGEANGLE;");
  }
  {  // zero time-out: one query, then the time-out with the angle reached so far
    DriverRig rig;
    rig.table->report_completion = false;
    rig.open();
    ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 90.0f));
    rig.table->lines.clear();
    auto r = rig.t->wait_settled(AxisKind::Rotate, 0ns, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "turntable-timeout");
    EXPECT_TRUE(r.error().message().starts_with("turntable motion timed out: rotation still moving at "));
    EXPECT_EQ(rig.table->lines.size(), 1u);
  }
  {  // cancelled between polls
    DriverRig rig;
    rig.open();
    ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 90.0f));
    int asked = 0;
    // The first three calls let the wait go on and the fourth ends it, which shows that the
    // callback is asked again between polls.
    auto r = rig.t->wait_settled(AxisKind::Rotate, 60s, [&] { return ++asked > 3; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "cancelled");
  }
}

TEST(RevopointDriver, WaitForTheTilt) {
  DriverRig rig;
  rig.open();
  // Opening makes two queries 150 ms apart, and the second is answered 10 ms later. That is the
  // 160 ms below, and 500 - 160 leaves 340.
  auto at_rest = rig.t->wait_settled(AxisKind::Tilt, 0ns, {});
  ASSERT_FALSE(at_rest.has_value());
  // Opening took 160 ms of the half second the tilt is given to settle.
  EXPECT_EQ(at_rest.error().message(), "turntable motion timed out: tilt needs 340ms, more than 0ns");

  ASSERT_TRUE(rig.t->move_to(AxisKind::Tilt, 12.0f));  // 2 s at 6 deg/s, settled 0.5 s later
  const auto t0 = rig.clock->now();
  // The tilt sends no completion report, so the remaining time is computed from the model: 12 / 6
  // + 0.5 = 2.5 s. A shorter time-out cannot succeed and is refused without waiting.
  auto short_wait = rig.t->wait_settled(AxisKind::Tilt, 2s, {});
  ASSERT_FALSE(short_wait.has_value());
  EXPECT_EQ(short_wait.error().message(), "turntable motion timed out: tilt needs 2.5s, more than 2s");
  EXPECT_EQ(rig.clock->now(), t0);  // failed at once

  ASSERT_TRUE(rig.t->wait_settled(AxisKind::Tilt, 3s, {}));
  EXPECT_EQ(rig.clock->now() - t0, 2500ms);
  EXPECT_EQ(rig.probe().tilt_deg, 12.0f);
  EXPECT_FALSE(rig.probe().moving);
  // The longest time-out a caller can pass still gives a deadline.
  EXPECT_TRUE(rig.t->wait_settled(AxisKind::Tilt, std::chrono::nanoseconds::max(), {}));
  EXPECT_TRUE(rig.t->wait_settled(AxisKind::Rotate, std::chrono::nanoseconds::max(), {}));
}

TEST(RevopointDriver, ReconnectRestoresTheSpeeds) {
  DriverRig rig;
  rig.open();
  auto link = rig.t->link();
  // Without a connector there is no way to get a new link, so the driver reports that and keeps
  // the one it has.
  EXPECT_EQ(rig.t->reconnect(10s, {}).error().code(), "turntable-not-connected");
  EXPECT_TRUE((*link)());  // left open

  int attempts = 0;
  int failures = 1;
  // Fails as long as failures is above zero, then hands out a new FakeLink to the same table. It
  // captures the counters by reference, so the test can change them between reconnects.
  rig.t->with_connector([&](std::chrono::nanoseconds timeout) -> qv_ble::BleResult<std::unique_ptr<qv_ble::BleLink>> {
    ++attempts;
    EXPECT_LE(timeout, 20s);
    if (failures-- > 0) return std::unexpected(qv_ble::BleError::of(qv_ble::BleErrorKind::NotFound));
    return std::make_unique<FakeLink>(rig.table);
  });
  ASSERT_TRUE(rig.t->set_speed(AxisKind::Rotate, 10.0f));
  ASSERT_TRUE(rig.t->set_speed(AxisKind::Tilt, 6.0f));
  ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 30.0f));
  // Zero makes the next line drop the link: the fake records that line but does not carry it out,
  // then sets the knob back to -1, so a later link works again.
  rig.table->drop_after_lines = 0;
  EXPECT_EQ(rig.t->move_by(AxisKind::Rotate, 30.0f).error().code(), "ble-disconnected");
  EXPECT_FALSE((*link)());
  EXPECT_EQ(rig.t->position(AxisKind::Rotate).error().code(), "ble-disconnected");

  rig.table->lines.clear();
  const auto t0 = rig.clock->now();
  auto r = rig.t->reconnect(30s, {});
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(attempts, 2);
  EXPECT_GE(rig.clock->now() - t0, 1s);  // the pause after the failed attempt
  EXPECT_TRUE((*link)());
  // The angle is read again first, then both speeds go out with the values sent before the loss.
  // The interrupted move is not resumed, hence no target.
  EXPECT_EQ(rig.table->lines,
            (std::vector<std::string>{"+QT,CHANGEANGLE;", "+CT,TURNSPEED=36;", "+CR,TILTSPEED=55;"}));
  EXPECT_FALSE(rig.t->target_deg());

  // Under two seconds left: the link is closed and nothing is tried.
  attempts = 0;
  auto quick = rig.t->reconnect(1900ms, {});
  ASSERT_FALSE(quick.has_value());
  EXPECT_EQ(quick.error().debug(), "Ble(Disconnected)");
  EXPECT_EQ(attempts, 0);
  EXPECT_FALSE((*link)());

  // With each attempt failing, the caller gets the error of the connector rather than a general
  // time-out.
  failures = 100;
  auto gave_up = rig.t->reconnect(5s, {});
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error().debug(), "Ble(NotFound)");
  EXPECT_EQ(rig.t->reconnect(60s, [] { return true; }).error().code(), "cancelled");
}

TEST(RevopointDriver, ObserversOutliveTheTable) {
  DriverRig rig;
  rig.open();
  ASSERT_TRUE(rig.t->move_by(AxisKind::Rotate, 20.0f));
  // Both observers hold what they need themselves. After the driver is destroyed the probe still
  // follows the last move on the clock: 20 degrees at 10 deg/s are done after 2 of the 10 s.
  auto probe = rig.t->probe();
  auto link = rig.t->link();
  rig.t.reset();
  EXPECT_FALSE((*link)());
  rig.clock->advance(10s);
  EXPECT_EQ((*probe)().rotate_deg, 20.0f);
  EXPECT_EQ((*probe)().tilt_deg, 0.0f);
}

TEST(RevopointBackend, ListsAndOpensThroughTheBluetoothLibrary) {
  auto clock = std::make_shared<qv_base::ManualClock>();
  auto table = std::make_shared<FakeTable>(clock);
  int scans = 0;
  std::vector<std::string> connected;
  BleApi api;
  api.availability = [] { return qv_ble::BleResult<void>{}; };
  api.scan = [&](std::chrono::nanoseconds, const qv_ble::NameFilter& f)
      -> qv_ble::BleResult<std::vector<qv_ble::BleDeviceInfo>> {
    ++scans;
    EXPECT_TRUE(f("REVO_DUAL_AXIS_TABLE"));
    EXPECT_FALSE(f("OTHER"));
    // The first device was found without a name; the backend must still list it, and gives it the
    // standard table name.
    return std::vector<qv_ble::BleDeviceInfo>{{"AA:BB:CC:DD:EE:01", std::nullopt, int16_t{-40}},
                                              {"AA:BB:CC:DD:EE:02", "REVO_DUAL_AXIS_TABLE", int16_t{-70}}};
  };
  api.connect = [&](std::string_view id, const qv_ble::SerialSpec& spec,
                    std::chrono::nanoseconds) -> qv_ble::BleResult<std::unique_ptr<qv_ble::BleLink>> {
    EXPECT_EQ(spec.write_chunk, 20u);
    connected.emplace_back(id);
    if (id == "00:00:00:00:00:00") return std::unexpected(qv_ble::BleError::of(qv_ble::BleErrorKind::NotFound));
    return std::make_unique<FakeLink>(table);
  };
  RevopointBackend b(api, Timing{}, clock);
  EXPECT_EQ(b.id(), "revopoint-ble");
  // A zero duration returns an empty list without starting a scan.
  EXPECT_TRUE(b.list(0s)->empty());
  EXPECT_EQ(scans, 0);
  auto found = b.list(2s);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<TurntableInfo>{{"revopoint-ble", "AA:BB:CC:DD:EE:01", "REVO_DUAL_AXIS_TABLE"},
                                               {"revopoint-ble", "AA:BB:CC:DD:EE:02", "REVO_DUAL_AXIS_TABLE"}}));

  EXPECT_EQ(b.open("00:00:00:00:00:00").error().code(), "ble-not-found");
  auto t = b.open("AA:BB:CC:DD:EE:02");
  ASSERT_TRUE(t.has_value()) << t.error().debug();
  EXPECT_EQ((*t)->info().id, "AA:BB:CC:DD:EE:02");
  table->drop_after_lines = 0;
  EXPECT_FALSE((*t)->home().has_value());
  // No connector is set here, unlike in the reconnect test above: the backend supplies one bound
  // to the id it opened. The three connections are the failed open, the good one and this one.
  ASSERT_TRUE((*t)->reconnect(10s, {}));
  EXPECT_EQ(connected.back(), "AA:BB:CC:DD:EE:02");
  EXPECT_EQ(connected.size(), 3u);
}

}  // namespace
}  // namespace qv_turntable::revopoint
