#pragma once
// The iCalendar file (RFC 5545) of wear calendars: one all-day event per
// aligner change with a reminder at noon of the day before, and one closing
// event per calendar; its validator and line unfolding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::schedule {

struct IcsOptions {
  std::string name = "case";
  std::string label;
  std::optional<std::string> stamp = std::string();  // DTSTAMP; absent or empty: the clock
  std::optional<uint32_t> from;
  std::optional<uint32_t> to;
  std::optional<Date> visit;
  Lang lang = Lang::En;
};

std::string to_ics_many(const std::vector<std::pair<Calendar, IcsOptions>>& calendars,
                        const Clock& clock = system_seconds);
std::string to_ics(const Calendar& calendar, const IcsOptions& options, const Clock& clock = system_seconds);
// Backslash, ';', ',' and line breaks escaped for a TEXT value.
std::string escape_text(std::string_view text);
// Only [A-Za-z0-9._-] for UID parts: every other character becomes '_'.
std::string uid_part(std::string_view text);
std::string unfold(std::string_view text);
// The number of events, or the first problem found.
std::expected<uint64_t, std::string> validate_ics(std::string_view text);

}  // namespace qva_algo::schedule
