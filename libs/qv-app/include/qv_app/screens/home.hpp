#pragma once
// The parts of the Home screen that need no window: the greeting, the
// column widths and the "how long ago" text of recent projects.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv_app::screens::home {

enum class DayPart { Morning, Afternoon, Evening };
// Morning 05:00 to 11:59:59, afternoon 12:00 to 17:59:59, evening else.
DayPart day_part(int seconds_since_midnight);
std::string_view greeting_key(DayPart part, bool named);
// The greeting for local time `t`; `name` is the signed-in user's name.
std::string greeting(const std::tm& t, const std::optional<std::string>& name);
// "{weekday} {day} {month}" in the current language.
std::string date_line(const std::tm& t);
std::tm local_time(std::time_t t);

struct Columns {
  float main = 0;
  float side = 0;
};
// Main and side column widths for the width inside the page's margins.
Columns columns(float width);

struct CardWidths {
  float installed = 0;
  float planned = 0;
};
// Module cards in a main column `width` wide, `installed` of `total`.
CardWidths module_card_widths(float width, size_t installed, size_t total);
float recent_card_width(float width);

// "{n} min ago", "{n} h ago", "Yesterday" (24 to 48 h) or "5 Jan".
std::string time_ago(int64_t now, int64_t touched);

}  // namespace qv_app::screens::home
