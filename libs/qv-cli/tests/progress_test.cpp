// The progress lines of a long command: quiet until the job tells a share,
// never a lower share than the last line, the time left once the rate can
// be told, and lines on the stream from the reporting thread.
#include "qv_cli/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace qv_cli {
namespace {

TEST(ProgressLines, NeverStepBackAndTellTheTimeLeft) {
  std::ostringstream err;
  const auto ctx = qv_jobs::JobCtx::detached();
  ProgressLines lines(err, "aligners.output.report", ctx, std::chrono::milliseconds(0), [] { return 0.0; });
  EXPECT_EQ(lines.look(1.0), std::nullopt) << "no share told yet";
  ctx.set_fraction(0.1f);
  EXPECT_EQ(lines.look(2.0), "aligners.output.report: 10 %");
  EXPECT_EQ(lines.look(2.5), std::nullopt) << "the same text again";
  ctx.set_fraction(0.5f);
  EXPECT_EQ(lines.look(10.0), "aligners.output.report: 50 % (about 10 s left)");
  ctx.set_fraction(0.3f);  // a job that stepped back
  EXPECT_EQ(lines.look(20.0), "aligners.output.report: 50 % (about 20 s left)");
  ctx.set_fraction(1.0f);
  EXPECT_EQ(lines.look(21.0), "aligners.output.report: 100 %");
  EXPECT_EQ(err.str(), "") << "looks by hand write nothing";
}

TEST(ProgressLines, TheThreadWritesChangedLinesOnly) {
  std::ostringstream err;
  const auto ctx = qv_jobs::JobCtx::detached();
  {
    ProgressLines lines(err, "x", ctx, std::chrono::milliseconds(5));
    ctx.set_fraction(0.25f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(err.str(), "x: 25 %\n");
}

}  // namespace
}  // namespace qv_cli
