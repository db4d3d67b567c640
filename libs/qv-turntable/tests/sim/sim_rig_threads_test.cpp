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

  std::thread driver([&] {
    for (int i = 0; i < 200; ++i) {
      if (i % 50 == 25) rig->inject_link_drop(1, true);
      if (!(*table)->move_by(AxisKind::Rotate, 7.5f)) ASSERT_TRUE((*table)->reconnect(1s, {}));
      (void)(*table)->move_to(AxisKind::Tilt, static_cast<float>(i % 61 - 30));
      if ((*table)->wait_settled(AxisKind::Rotate, 60s, [&] { return false; })) ++settled;
    }
    done = true;
  });
  std::thread scanner([&] {
    for (int i = 0; !done; ++i) {
      rig->set_streaming(i % 3 != 0);
      for (int k = 0; k < 10; ++k) rig->advance(0.1);
      std::this_thread::yield();
    }
    rig->set_streaming(false);
  });
  std::thread watcher([&] {
    while (!done) {
      const Angles a = (*probe)();
      EXPECT_TRUE(a.rotate_deg && a.tilt_deg);
      EXPECT_GE(*a.tilt_deg, -30.0f);
      EXPECT_LE(*a.tilt_deg, 30.0f);
      (void)(*link)();
      (void)rig->clock_s();
    }
  });
  driver.join();
  scanner.join();
  watcher.join();
  EXPECT_EQ(settled.load(), 200);
  table->reset();
  EXPECT_FALSE(rig->attached());
}

}  // namespace
}  // namespace qv_turntable::sim
