#pragma once
// Calendar days of the proleptic Gregorian calendar, without time or zone;
// day arithmetic through the count of days since 1970-01-01.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"

namespace qva_algo::schedule {

// Current time in whole seconds since 1970-01-01 00:00:00 UTC.
using Clock = std::function<int64_t()>;
int64_t system_seconds();

struct Date {
  int32_t year = 1970;
  uint32_t month = 1;
  uint32_t day = 1;

  // "YYYY-MM-DD" with optional leading zeros and surrounding white space;
  // years 1 to 9999 only.
  static std::optional<Date> parse(std::string_view text);
  // The UTC day of the clock; a clock before 1970 gives 1970-01-01.
  static Date today(const Clock& clock = system_seconds);
  static Date from_days(int64_t days);

  std::string to_iso() const;   // "2025-01-05"
  std::string dmy() const;      // "05/01/2025"
  std::string compact() const;  // "20250105"
  int64_t days() const;
  Date add_days(int64_t n) const { return from_days(days() + n); }

  auto operator<=>(const Date&) const = default;
};

bool is_leap(int64_t year);
uint32_t days_in_month(int64_t year, uint32_t month);

}  // namespace qva_algo::schedule

namespace qv_json {
// The ISO text.
template <>
struct Codec<qva_algo::schedule::Date> {
  static void write(Sink& s, const qva_algo::schedule::Date& d);
  static Result<qva_algo::schedule::Date> read(const Value& v);
};
}  // namespace qv_json
