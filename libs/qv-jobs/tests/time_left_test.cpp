#include "qv_jobs/time_left.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qv_jobs {
namespace {

TEST(TimeLeft, RateSinceTheFirstLookOnceEnoughHasPassed) {
  TimeLeft t;
  EXPECT_EQ(t.at(0.2f, 100.0), std::nullopt);  // starts the count at 20 %
  EXPECT_EQ(t.at(0.21f, 101.0), std::nullopt);  // too soon to tell
  EXPECT_EQ(t.at(0.6f, 102.0), std::nullopt);   // far enough, but under three seconds
  // 40 % more in 10 s: the remaining 40 % take another 10 s.
  ASSERT_TRUE(t.at(0.6f, 110.0));
  EXPECT_NEAR(*t.at(0.6f, 110.0), 10.0, 1e-4);
  // A fraction below the highest counts as the highest: no step back.
  EXPECT_FLOAT_EQ(t.best(), 0.6f);
  ASSERT_TRUE(t.at(0.1f, 120.0));
  EXPECT_NEAR(*t.at(0.1f, 120.0), 20.0, 1e-4);
  EXPECT_FLOAT_EQ(t.best(), 0.6f);
  EXPECT_EQ(t.at(std::numeric_limits<float>::quiet_NaN(), 121.0).has_value(), true);
  EXPECT_FLOAT_EQ(t.best(), 0.6f);
  EXPECT_EQ(t.at(1.0f, 130.0), 0.0);
}

TEST(TimeLeft, RoughTexts) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "a few seconds left"},     {9.9, "a few seconds left"},   {10.0, "about 10 s left"},
      {44.0, "about 40 s left"},       {89.0, "about 90 s left"},     {90.0, "about 2 min left"},
      {150.0, "about 3 min left"},     {1140.0, "about 19 min left"}, {1640.0, "about 25 min left"},
      {3600.0, "about 60 min left"},   {9300.0, "about 160 min left"}, {std::numeric_limits<double>::quiet_NaN(), "a few seconds left"},
      {std::numeric_limits<double>::infinity(), "about 100000000 min left"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(time_left_text(s), text) << s;
}

}  // namespace
}  // namespace qv_jobs
