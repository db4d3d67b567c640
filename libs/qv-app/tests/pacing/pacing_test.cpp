// The frame pacer on a manual clock: waits, input times and the
// two-second statistics windows.
#include <gtest/gtest.h>

#include "qv_app/pacing/pacing.hpp"

namespace qv_app::pacing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(FramePacer, WaitTable) {
  auto clock = std::make_shared<qv_base::ManualClock>();
  FramePacer p(clock);
  std::optional<double> t = 10.0;
  // The first frame neither waits nor moves the input time.
  p.pace(t);
  EXPECT_EQ(clock->elapsed(), 0ns);
  EXPECT_EQ(*t, 10.0);
  EXPECT_EQ(p.frames(), 1u);
  EXPECT_EQ(p.window_start(), clock->now());

  struct Step {
    nanoseconds gap;   // since the previous frame left the pacer
    nanoseconds wait;  // held back
    bool timed;        // the input carries a time
  };
  const Step steps[] = {{5ms, 11'666'666ns, true},
                        {20ms, 0ns, true},
                        {0ns, 16'666'666ns, false},
                        {16'666'666ns, 0ns, true},
                        {16ms, 666'666ns, true}};
  uint32_t held = 0;
  nanoseconds slept{0};
  for (const auto& s : steps) {
    clock->advance(s.gap);
    const auto before = clock->elapsed();
    std::optional<double> in;
    if (s.timed) in = 1.0;
    p.pace(in);
    EXPECT_EQ(clock->elapsed() - before, s.wait) << s.gap.count();
    if (s.timed) {
      EXPECT_DOUBLE_EQ(*in, 1.0 + duration<double>(s.wait).count()) << s.gap.count();
    } else {
      EXPECT_FALSE(in.has_value());
    }
    EXPECT_EQ(p.last(), clock->now());
    if (s.wait.count()) {
      ++held;
      slept += s.wait;
    }
    EXPECT_EQ(p.held(), held);
    EXPECT_EQ(p.slept(), slept);
  }
  EXPECT_EQ(p.frames(), 6u);
}

TEST(FramePacer, WindowsEndAfterTwoWholeSeconds) {
  auto clock = std::make_shared<qv_base::ManualClock>();
  FramePacer p(clock);
  p.pace();
  const auto start = clock->now();
  // 60 frames a second for 1.99 s: one window.
  while (clock->now() - start < 1990ms) p.pace();
  EXPECT_EQ(p.window_start(), start);
  EXPECT_GT(p.frames(), 100u);
  EXPECT_GT(p.held(), 100u);
  clock->advance(start + 2s - clock->now());
  p.pace();
  EXPECT_EQ(p.frames(), 0u);
  EXPECT_EQ(p.held(), 0u);
  EXPECT_EQ(p.slept(), 0ns);
  EXPECT_EQ(p.window_start(), clock->now());

  // A minute without frames: no wait, one long window closes.
  p.pace();
  clock->advance(60s);
  const auto before = clock->elapsed();
  p.pace();
  EXPECT_EQ(clock->elapsed(), before);
  EXPECT_EQ(p.frames(), 0u);
}

TEST(FramePacer, StatisticsLine) {
  EXPECT_EQ(stats_line(121, 2004ms, 17, 93'400us),
            "frames: 121 in 2.00 s (60.4 fps), 17 held back 93 ms in all (cap 16.7 ms)");
}

}  // namespace
}  // namespace qv_app::pacing
