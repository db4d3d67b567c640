// The rig shared by a table driver, a scanner thread that paces the clock
// and watchers that probe the angles and the link, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qv_turntable/sim/sim.hpp"

namespace qv_turntable::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimRigThreads, DriverScannerAndWatchersShareTheRig) {
  auto clock = std::make_shared<qv_base::ManualClock>();
  auto rig = SimRig::create(clock);
  SimTurntableBackend backend(rig, /*fast=*/true);
  auto table = backend.open(kDeviceId);
  ASSERT_TRUE(table);
  auto probe = (*table)->probe();
  auto link = (*table)->link();
  std::atomic<bool> done{false};
  std::atomic<int> settled{0};
  std::atomic<int> running{0};
  constexpr int kThreads = 5;
  constexpr int kMoves = 1000;
  constexpr auto kNoDeadline = std::chrono::hours(24 * 365 * 101);
  // Every thread starts its work once all are up, so that they overlap.
  auto ready = [&] {
    ++running;
    while (running.load() < kThreads) std::this_thread::yield();
  };

  std::thread driver([&] {
    ready();
    for (int i = 0; i < kMoves; ++i) {
      if (i % 50 == 25) rig->inject_link_drop(1, true);
      if (!(*table)->move_by(AxisKind::Rotate, 7.5f)) {
        ASSERT_TRUE((*table)->reconnect(1s, {}));
      }
      (void)(*table)->move_to(AxisKind::Tilt, static_cast<float>(i % 61 - 30));
      // The manual clock moves only by the waits' own sleeps, so a time-out
      // would expire whenever the scanner thread is not scheduled for a few
      // milliseconds; the scanner's time steps end every wait instead.
      if ((*table)->wait_settled(AxisKind::Rotate, kNoDeadline, [&] { return false; })) ++settled;
    }
    done = true;
  });
  std::thread scanner([&] {
    ready();
    for (int i = 0; !done; ++i) {
      rig->set_streaming(i % 3 != 0);
      for (int k = 0; k < 10; ++k) rig->advance(0.1);
      std::this_thread::yield();
    }
    rig->set_streaming(false);
  });
  // Each watcher calls one kind of operation only, so that nothing but the
  // rig's own lock orders its accesses against the other threads.
  std::thread prober([&] {
    ready();
    while (!done) {
      const Angles a = (*probe)();
      EXPECT_TRUE(a.rotate_deg && a.tilt_deg);
      EXPECT_GE(*a.tilt_deg, -30.0f);
      EXPECT_LE(*a.tilt_deg, 30.0f);
    }
  });
  std::thread linker([&] {
    ready();
    while (!done) (void)(*link)();
  });
  std::thread clocker([&] {
    double last = 0.0;
    ready();
    while (!done) {
      const double now = rig->clock_s();
      EXPECT_GE(now, last);  // the shared clock never goes back
      last = now;
    }
  });
  driver.join();
  scanner.join();
  prober.join();
  linker.join();
  clocker.join();
  EXPECT_EQ(settled.load(), kMoves);
  table->reset();
  EXPECT_FALSE(rig->attached());
}

}  // namespace
}  // namespace qv_turntable::sim
