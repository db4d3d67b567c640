/*
 * Converts calendar dates between text, year-month-day fields and a count of days from 1970-01-01.
 * Text is trimmed, split and range-checked before a Date is made, and the JSON codec at the end
 * uses that same parser and the ISO writer. Day arithmetic rests on two inverse conversions that
 * count years from March, so that a leap day falls last in its year.
 */
#include "qva_algo/schedule/date.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

namespace qva_algo::schedule {

namespace {
// The years a date may name: four digits, and days from them that no
// calendar can carry out of a 32-bit year.
constexpr int32_t kMinYear = 1, kMaxYear = 9999;

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 400 gives 0, this
// gives -1. Values before the start of an era need that to land in the era below. b must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Unicode White_Space characters as UTF-8 sequences.
size_t space_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view wide[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                               "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (std::string_view w : wide)
    if (s.substr(i, w.size()) == w) return w.size();
  if (s.substr(i, 2) == "\xe2\x80" && i + 2 < s.size()) {
    const unsigned char d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x80 && d <= 0x8a) return 3;  // U+2000..U+200A
  }
  return 0;
}
std::string_view trim(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    const size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  for (;;) {
    bool cut = false;
    // Looks for a space of 1 to 3 octets that ends exactly at the end of the text, as a wide space
    // cannot be known by its last octet.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
      if (space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    if (!cut) return s;
  }
}
template <class T>
std::optional<T> read_int(std::string_view p) {
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  // from_chars takes a minus for signed types, so any sign left here is refused by hand; "+-5" and
  // "++5" fail too.
  if (p.empty() || p[0] == '+' || p[0] == '-') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}
std::string pad(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}
}  // namespace

int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t days_in_month(int64_t y, uint32_t m) {
  static constexpr uint32_t d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

std::optional<Date> Date::parse(std::string_view text) {
  text = trim(text);
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t dash = text.find('-', from);
    parts.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  // A minus before the year splits off an empty first part, so "-5-1-2" has four parts and fails
  // here.
  if (parts.size() != 3) return std::nullopt;
  auto y = read_int<int32_t>(parts[0]);
  auto m = read_int<uint32_t>(parts[1]);
  auto d = read_int<uint32_t>(parts[2]);
  // Years beyond four digits would run the day count of a calendar out of
  // the year's range and print in a form no reader takes.
  if (!y || *y < kMinYear || *y > kMaxYear) return std::nullopt;
  if (!m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return Date{*y, *m, *d};
}

Date Date::today(const Clock& clock) {
  const int64_t s = clock();
  // Times before 1970 count as day 0; 86399 is still 1970-01-01.
  return from_days(s < 0 ? 0 : s / 86400);
}

int64_t Date::days() const {
  // January and February belong to the year before, so 1970-01-01 runs as month 10 of 1969: era 4,
  // year 369 of the era, day 306 of the year, day 135080 of the era. 4 * 146097 + 135080 - 719468
  // is 0.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - 400 * era;
  const int64_t mp = month > 2 ? static_cast<int64_t>(month) - 3 : static_cast<int64_t>(month) + 9;
  const int64_t doy = floor_div(153 * mp + 2, 5) + static_cast<int64_t>(day) - 1;
  const int64_t doe = 365 * yoe + floor_div(yoe, 4) - floor_div(yoe, 100) + doy;
  return 146097 * era + doe - 719468;
}

Date Date::from_days(int64_t n) {
  const int64_t z = n + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - 146097 * era;
  // Takes out the leap days before dividing by 365. The last day of an era gives 146096 - 100 + 4
  // - 1 = 145999 and so year 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + 400 * era + (m <= 2 ? 1 : 0);
  return Date{static_cast<int32_t>(y), static_cast<uint32_t>(m), static_cast<uint32_t>(d)};
}

std::string Date::to_iso() const { return pad(year, 4) + "-" + pad(month, 2) + "-" + pad(day, 2); }
std::string Date::dmy() const { return pad(day, 2) + "/" + pad(month, 2) + "/" + pad(year, 4); }
std::string Date::compact() const { return pad(year, 4) + pad(month, 2) + pad(day, 2); }

}  // namespace qva_algo::schedule

namespace qv_json {
void Codec<qva_algo::schedule::Date>::write(Sink& s, const qva_algo::schedule::Date& d) {
  Codec<std::string>::write(s, d.to_iso());
}
Result<qva_algo::schedule::Date> Codec<qva_algo::schedule::Date>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a date YYYY-MM-DD"));
  // Zero padding is optional on reading: "2024-1-5" is taken and would be written back as
  // "2024-01-05".
  auto d = qva_algo::schedule::Date::parse(v.get<std::string>());
  if (!d) return std::unexpected(invalid_value(v, "a date YYYY-MM-DD"));
  return *d;
}
}  // namespace qv_json
