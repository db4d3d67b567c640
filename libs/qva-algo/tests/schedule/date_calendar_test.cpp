/*
 * Pins calendar dates as text and as day counts from 1970-01-01, then the wear schedule that rests
 * on that arithmetic. Staged poses become an Input, which run combines with Params into a Calendar
 * whose rows, end date and to-do texts are compared with dates worked out by hand. Where the
 * current day matters, a lambda stands in for the clock, so the result does not depend on when the
 * test runs. Refused input is checked by error kind or by the full message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::schedule {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }
Date day(int32_t y, uint32_t m, uint32_t d) { return Date{y, m, d}; }

TEST(CalendarDate, ParseAndPrint) {
  // Blanks around the text and a plus sign are accepted, and month and day may have one digit.
  // 2000 is a leap year because 400 divides it; 1900 in the list below is not, so its 29 February
  // is refused.
  for (const char* ok : {"2024-02-29", "2000-02-29", " 2025-01-05 ", "2025-1-5", "+2025-01-05", "\t2025-01-05\n"})
    EXPECT_TRUE(Date::parse(ok)) << ok;
  EXPECT_EQ(Date::parse("2025-1-5")->to_iso(), "2025-01-05");
  EXPECT_EQ(*Date::parse("+2025-01-05"), day(2025, 1, 5));
  for (const char* bad : {"2023-02-29", "1900-02-29", "2025 -01-05", "2025-13-01", "2025-00-10", "2025-01-00",
                          "2025-01-32", "2025/01/05", "20250105", "2025-01-05-1", "2025--01", "-2025-01-05", "",
                          "2025-+-1", "99999999999-01-01"})
    EXPECT_FALSE(Date::parse(bad)) << bad;
  // Only years the calendar can show in four digits and count days from.
  const struct {
    const char* text;
    std::optional<Date> date;
  } limits[] = {
      {"0001-01-01", day(1, 1, 1)},     {"9999-12-31", day(9999, 12, 31)}, {"1-1-1", day(1, 1, 1)},
      {"0000-12-31", std::nullopt},     {"10000-01-01", std::nullopt},     {"2147483647-12-01", std::nullopt},
      {"4294967295-01-01", std::nullopt},
  };
  for (const auto& k : limits) EXPECT_EQ(Date::parse(k.text), k.date) << k.text;
  EXPECT_EQ(day(2025, 1, 5).dmy(), "05/01/2025");
  EXPECT_EQ(day(2025, 1, 5).compact(), "20250105");
  // Printing covers more years than parsing: 12025 keeps its five digits here, although parse
  // already refuses 10000.
  EXPECT_EQ(day(12025, 3, 1).to_iso(), "12025-03-01");
  // The minus sign takes one of the four places, so year -1 is padded to "-001".
  EXPECT_EQ(day(-1, 3, 1).to_iso(), "-001-03-01");
}

TEST(CalendarDate, DayArithmetic) {
  EXPECT_EQ(day(1970, 1, 1).days(), 0);
  // 1970 through 1999 hold 10957 days; 31 for January and 29 for the leap February make 11017.
  EXPECT_EQ(day(2000, 3, 1).days(), 11017);
  EXPECT_EQ(day(2025, 1, 5).days(), 20093);
  EXPECT_EQ(Date::from_days(-1), day(1969, 12, 31));
  EXPECT_EQ(day(2024, 2, 28).add_days(1), day(2024, 2, 29));
  EXPECT_EQ(day(2023, 2, 28).add_days(1), day(2023, 3, 1));
  EXPECT_EQ(day(2025, 3, 1).add_days(-1), day(2025, 2, 28));
  EXPECT_EQ(day(2024, 12, 31).add_days(1), day(2025, 1, 1));
  // The two conversions must undo each other on both sides of zero. 11016 is 2000-02-29 and
  // 2932896 is 9999-12-31, while -800000 lies before year 1, which parse refuses but the
  // arithmetic still has to carry.
  for (int64_t n : {-800000, -1, 0, 59, 11016, 20093, 2932896})
    EXPECT_EQ(Date::from_days(n).days(), n);
  // A clock before 1970 is held at the first day; rounding -5 seconds down would give 1969-12-31
  // instead.
  EXPECT_EQ(Date::today([] { return int64_t{-5}; }), day(1970, 1, 1));
  // 86399 is the last second of the day, so the date must not move on yet.
  EXPECT_EQ(Date::today([] { return int64_t{20093} * 86400 + 86399; }), day(2025, 1, 5));
}

qva_model::Stage stage(uint32_t index, std::map<Fdi, qv_case::Pose> poses, std::vector<qva_model::IprStep> ipr = {}) {
  return {index, std::move(poses), std::move(ipr)};
}
// The rotation is the identity quaternion with its real part last, so at(0) is a pose that moves
// nothing.
qv_case::Pose at(double x, double y = 0, double z = 0) { return qv_case::Pose::make({x, y, z}, {0, 0, 0, 1}); }

TEST(WearCalendar, StagesToInput) {
  // 11 moves at stages 1 to 3 and then holds; 36 first appears at stage 3;
  // 21 is the identity throughout; lower teeth do not count for the upper arch.
  std::vector<qva_model::Stage> st{
      stage(2, {{fdi(11), at(0.2)}, {fdi(21), at(0)}}, {{{fdi(11), fdi(21)}, 0.2}, {{fdi(31), fdi(41)}, 0.1}}),
      stage(1, {{fdi(11), at(0.1)}, {fdi(21), at(0)}, {fdi(31), at(5)}}),
      stage(3, {{fdi(11), at(0.3)}, {fdi(26), at(0, 0, 0.1)}}),
      stage(4, {{fdi(11), at(0.3)}}),
  };
  // The count is the last stage that changes something: stage 4 repeats 0.3 for 11, and the
  // absence of 26 there is not a movement.
  EXPECT_EQ(active_stages(anatomy::Arch::Upper, st), 3u);
  EXPECT_EQ(active_stages(anatomy::Arch::Lower, st), 1u);
  EXPECT_EQ(active_stages(anatomy::Arch::Upper, {}), 0u);
  EXPECT_EQ(active_stages(anatomy::Arch::Upper, {stage(5, {{fdi(11), at(0)}})}), 0u);
  const Input in = input_from_stages(anatomy::Arch::Upper, st, {"13", "23"});
  EXPECT_EQ(in.n_active, 3u);
  ASSERT_EQ(in.movements.at(fdi(11)).size(), 4u);  // cut to n_active + 1
  // The list above is out of order, 2, 1, 3, 4, so index 2 holding 0.2 shows that poses are placed
  // by stage number.
  EXPECT_EQ(in.movements.at(fdi(11))[2][0], 0.2);
  const auto& molar = in.movements.at(fdi(26));
  ASSERT_EQ(molar.size(), 4u);
  // A tooth that first appears at stage 3 is filled with the identity before it, so each list has
  // the same length.
  EXPECT_EQ(molar[2], Q{});
  EXPECT_EQ(molar[3][2], 0.1);
  ASSERT_EQ(in.ipr.size(), 1u);
  EXPECT_EQ(in.ipr[0].stage, 2u);
  EXPECT_EQ(in.attachments, (std::vector<std::string>{"13", "23"}));
  EXPECT_FALSE(in.passive);
}

TEST(WearCalendar, TheExampleSeries) {
  Input in;
  in.n_active = 20;
  in.attachments = {"13", "23"};
  in.ipr = {{0.2, 3, {fdi(11), fdi(21)}}};
  Params p;
  p.start_date = "2025-01-06";
  const Calendar c = run(in, p).value();
  ASSERT_EQ(c.rows.size(), 20u);
  EXPECT_EQ(c.rows[0].start, day(2025, 1, 6));
  EXPECT_EQ(c.rows[0].end, day(2025, 1, 19));
  EXPECT_EQ(c.rows[1].start, day(2025, 1, 20));
  // Days count from 0: the first row covers days 0 to 13, with both its start and end dates worn,
  // and the second begins on day 14.
  EXPECT_EQ(c.rows[1].first_day, 14u);
  EXPECT_EQ(c.total_days, 280u);
  // The end is the day after the last worn day: 20 rows of 14 days from 6 January run through 12
  // October.
  EXPECT_EQ(c.end, day(2025, 10, 13));
  EXPECT_EQ(c.rows[0].todo, (std::vector<std::string>{"bond the attachments (13, 23)"}));
  EXPECT_EQ(c.rows[2].todo, (std::vector<std::string>{"IPR 11|21 0.20 mm"}));
  EXPECT_EQ(next_visit(c, 0), day(2025, 1, 20));
  // A position past the last row falls back to the end of the calendar.
  EXPECT_EQ(next_visit(c, 99), day(2025, 10, 13));
  EXPECT_EQ(day_of_stage(c, 2.5), 35.0);
  EXPECT_EQ(day_of_stage(c, 1.0), 14.0);
  // Past the last row the day count goes on at the same pace: 280 days for 20 stages plus 5 times
  // 14 gives 350.
  EXPECT_EQ(day_of_stage(c, 25.0), 350.0);
  EXPECT_EQ(day_of_stage(c, NAN), 0.0);
  const std::string json = qv_json::to_text(c).value();
  EXPECT_NE(json.find(R"("start":"2025-01-06","offset":0,"end":"2025-10-13","total_days":280)"), std::string::npos)
      << json;
  in.offset = 10;
  p.lang = Lang::It;
  // Attachments are bonded at the start of treatment, so a series that continues after 10 aligners
  // does not list them again.
  EXPECT_EQ(run(in, p).value().rows[0].todo, std::vector<std::string>{});
  in.offset = 0;
  EXPECT_EQ(run(in, p).value().rows[0].todo[0], "applicare gli attachment (13, 23)");
}

TEST(WearCalendar, PoliciesPassiveAndErrors) {
  Params p;
  p.start_date = "2025-03-01";
  Input none;
  Calendar c = run(none, p).value();
  EXPECT_TRUE(c.rows.empty());
  EXPECT_EQ(c.end, c.start);
  none.passive = true;
  none.n_total = 5;
  p.policy = Policy::Adaptive;
  c = run(none, p).value();
  ASSERT_EQ(c.rows.size(), 5u);
  for (const Row& r : c.rows) {
    EXPECT_TRUE(r.passive);
    EXPECT_EQ(r.days, 14u);
  }
  // Adaptive: x and y moves and rotations of an incisor give 7 days; z gives
  // 14; a rotation of a molar gives 14.
  const double half_deg = 0.5 * std::numbers::pi / 180.0;
  std::map<Fdi, std::vector<Q>> mv{{fdi(11), {Q{}, Q{0.1, 0.1, 0, 0, 0, 0.02}, Q{0.1, 0.1, 0.1, 0, 0, 0.02}, Q{0.1, 0.1, 0.1, 0, 0, 0.02}}},
                                   {fdi(16), {Q{}, Q{}, Q{}, Q{0, 0, 0, 0, 0, half_deg}}}};
  // Stage 1 moves 11 in x and y with a small rotation, 7 days; stage 2 adds z, 14; stage 3 only
  // rotates the molar, 14; stage 4 lies past the lists and moves nothing, 7.
  EXPECT_EQ(stage_intervals(mv, 4, Policy::Adaptive, 14), (std::vector<uint32_t>{7, 14, 14, 7}));
  EXPECT_EQ(stage_intervals(mv, 2, Policy::Fixed, 10), (std::vector<uint32_t>{10, 10}));
  Input ten;
  ten.n_active = 4;
  ten.movements = mv;
  ten.passive = true;
  ten.n_total = 6;
  c = run(ten, p).value();
  // These passive rows last 7 days like the fourth stage before them, whereas the series above
  // without active stages gave its passive rows 14.
  EXPECT_EQ(c.rows[4].days, 7u);
  EXPECT_EQ(c.rows[5].days, 7u);
  EXPECT_TRUE(c.rows[5].passive);

  p.start_date = " 2025-03-01 ";
  EXPECT_TRUE(run(none, p));
  // A year past the calendar's once ran on into a wrapped negative year.
  p.start_date = "2147483647-12-01";
  EXPECT_EQ(run(ten, p).error().message(), "invalid start date \"2147483647-12-01\": expected YYYY-MM-DD");
  p.start_date = "2025-02-29";
  EXPECT_EQ(run(none, p).error().message(), "invalid start date \"2025-02-29\": expected YYYY-MM-DD");
  p.start_date = "a\"b\\\n\x01";
  // Quotes, backslashes and control characters are escaped in the message, so it stays on one line
  // whatever the input holds.
  EXPECT_EQ(run(none, p).error().message(), "invalid start date \"a\\\"b\\\\\\n\\u{1}\": expected YYYY-MM-DD");
  p.start_date.reset();
  EXPECT_EQ(run(none, p, [] { return int64_t{20093} * 86400; }).value().start, day(2025, 1, 5));
  // Zero days, and wear hours outside (0, 24], are refused.
  p.interval_days = 0;
  EXPECT_EQ(run(none, p).error().kind, ScheduleErrorKind::IntervalOutOfRange);
  p.interval_days = 14;
  for (double h : {0.0, -1.0, 24.5, std::nan("")}) {
    p.wear_hours = h;
    EXPECT_EQ(run(none, p).error().kind, ScheduleErrorKind::WearHoursOutOfRange) << h;
  }
  p.wear_hours = 24.0;
  EXPECT_TRUE(run(none, p));
  none.n_total = 4000000000u;
  EXPECT_EQ(run(none, p).error().kind, ScheduleErrorKind::TooManyAligners);
}

TEST(WearCalendar, ParamsJson) {
  EXPECT_EQ(Params::defaults(), Params{});
  auto p = read_params(qv_json::parse(R"({"policy": "adaptive", "lang": "it", "start_date": null})").value());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->policy, Policy::Adaptive);
  EXPECT_EQ(p->lang, Lang::It);
  EXPECT_EQ(p->interval_days, 14u);
  // An unknown key is an error rather than being ignored, in line with the schema's
  // additionalProperties of false.
  EXPECT_FALSE(read_params(qv_json::parse(R"({"days": 3})").value()));
  const auto bad = read_params(qv_json::parse(R"({"lang": "fr"})").value());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("en"), std::string::npos);
  EXPECT_FALSE(read_params(qv_json::parse(R"({"policy": 3})").value()));
  EXPECT_EQ(params_schema()["additionalProperties"], false);
}

}  // namespace
}  // namespace qva_algo::schedule
