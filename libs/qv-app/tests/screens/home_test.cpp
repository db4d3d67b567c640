#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_app/screens/home.hpp"

namespace qv_app::screens::home {
namespace {

// The local zone is set for the test and put back afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2026-01-05 00:00:00 UTC, a Monday.
constexpr std::time_t kMonday5Jan = 1767571200;

TEST(HomeGreeting, FollowsTheLocalClockAtTheThresholds) {
  testing::english();
  // Rome is UTC+1 in January: local midnight is 23:00 UTC the day before.
  LocalZone zone("Europe/Rome");
  const std::time_t midnight = kMonday5Jan - 3600;
  struct Case {
    int local;  // seconds after local midnight
    const char* anon;
  };
  const Case cases[] = {{4 * 3600 + 3599, "Good evening."},  {5 * 3600, "Good morning."},
                        {11 * 3600 + 3599, "Good morning."}, {12 * 3600, "Good afternoon."},
                        {17 * 3600 + 3599, "Good afternoon."}, {18 * 3600, "Good evening."}};
  for (const auto& c : cases) {
    const std::tm t = local_time(midnight + c.local);
    EXPECT_EQ(greeting(t, std::nullopt), c.anon) << c.local;
  }
  EXPECT_EQ(greeting(local_time(midnight + 9 * 3600), "Ada"), "Good morning, Ada.");
}

TEST(HomeGreeting, DateLineNamesWeekdayDayAndMonth) {
  testing::english();
  LocalZone zone("UTC");
  EXPECT_EQ(date_line(local_time(kMonday5Jan + 12 * 3600)), "Monday 5 January");
  EXPECT_EQ(date_line(local_time(kMonday5Jan + 5 * 86400)), "Saturday 10 January");
  // In New York it is still Sunday the 4th.
  LocalZone ny("America/New_York");
  EXPECT_EQ(date_line(local_time(kMonday5Jan + 3600)), "Sunday 4 January");
}

TEST(HomeLayout, ColumnAndCardWidths) {
  struct {
    float w, main, side;
  } cols[] = {{1504, 1084, 380}, {1000, 600, 360}, {900, 600, 280}};
  for (auto c : cols) {
    EXPECT_FLOAT_EQ(columns(c.w).main, c.main) << c.w;
    EXPECT_FLOAT_EQ(columns(c.w).side, c.side) << c.w;
  }
  // One installed module and four planned ones.
  EXPECT_NEAR(module_card_widths(1084, 1, 5).installed, 325.2f, 1e-3);
  EXPECT_NEAR(module_card_widths(1084, 1, 5).planned, 169.7f, 1e-3);
  EXPECT_FLOAT_EQ(module_card_widths(600, 1, 5).installed, 180);
  EXPECT_FLOAT_EQ(module_card_widths(600, 1, 5).planned, 150);
  // No module installed: the four planned share the row.
  EXPECT_FLOAT_EQ(module_card_widths(1084, 0, 4).planned, (1084 - 60) / 4.0f);
  EXPECT_FLOAT_EQ(recent_card_width(1084), 256);
  EXPECT_FLOAT_EQ(recent_card_width(600), 200);
  EXPECT_FLOAT_EQ(recent_card_width(2000), 330);
}

TEST(HomeRecent, TimesAgo) {
  testing::english();
  LocalZone zone("UTC");
  const int64_t now = kMonday5Jan + 2 * 86400 + 10 * 3600;
  struct {
    int64_t age;
    const char* text;
  } cases[] = {{30, "1 min ago"},          {0, "1 min ago"},         {3599, "59 min ago"},
               {3600, "1 h ago"},          {86399, "23 h ago"},      {86400, "Yesterday"},
               {172799, "Yesterday"},      {172800, "5 Jan"},        {-500, "1 min ago"}};
  for (auto c : cases) EXPECT_EQ(time_ago(now, now - c.age), c.text) << c.age;
}

}  // namespace
}  // namespace qv_app::screens::home
