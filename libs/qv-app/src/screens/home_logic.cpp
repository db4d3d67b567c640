/*
 * Works out the wording and sizes for the Home screen without drawing anything: the greeting, the
 * date, how long ago a project was touched, and the widths of columns and cards. Times and
 * available widths come in as arguments, and texts are looked up through qv_i18n keys. The
 * functions share no state; greeting() feeds day_part() into greeting_key(), and the others can be
 * called in any order.
 */
#include <algorithm>
#include <fmt/format.h>

#include "qv_app/screens/home.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens::home {

// `s` is seconds since midnight: 05:00 up to 12:00 is morning, 12:00 up to 18:00 afternoon. The
// rest is evening, so 02:00 (7200) is evening too.
DayPart day_part(int s) {
  if (s >= 18000 && s < 43200) return DayPart::Morning;
  if (s >= 43200 && s < 64800) return DayPart::Afternoon;
  return DayPart::Evening;
}

std::string_view greeting_key(DayPart part, bool named) {
  switch (part) {
    case DayPart::Morning: return named ? "home-greeting-morning" : "home-greeting-morning-anon";
    case DayPart::Afternoon: return named ? "home-greeting-afternoon" : "home-greeting-afternoon-anon";
    case DayPart::Evening: break;
  }
  return named ? "home-greeting-evening" : "home-greeting-evening-anon";
}

std::string greeting(const std::tm& t, const std::optional<std::string>& name) {
  const auto key = greeting_key(day_part(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec), name.has_value());
  if (name) return qv_i18n::tr_args(key, {{"name", *name}});
  return qv_i18n::tr(key);
}

std::string date_line(const std::tm& t) {
  static constexpr std::string_view kDays[] = {"weekday-sun", "weekday-mon", "weekday-tue", "weekday-wed",
                                               "weekday-thu", "weekday-fri", "weekday-sat"};
  const std::string weekday = qv_i18n::tr(kDays[std::clamp(t.tm_wday, 0, 6)]);
  const std::string month = qv_i18n::tr(fmt::format("month-{}", std::clamp(t.tm_mon, 0, 11) + 1));
  const std::string day = std::to_string(t.tm_mday);
  return qv_i18n::tr_args("home-date", {{"weekday", weekday}, {"day", day}, {"month", month}});
}

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

Columns columns(float w) {
  Columns c;
  // A width of 1184 gives 764 and 380. From 1020 down main stays at 600 while side shrinks, and
  // below 920 both sit at their minimums and together overrun `w`.
  c.main = std::max(w - 380.0f - 40.0f, 600.0f);
  c.side = std::max(std::min(w - c.main - 40.0f, 380.0f), 280.0f);
  return c;
}

CardWidths module_card_widths(float w, size_t installed, size_t total) {
  CardWidths c;
  c.installed = std::min(0.3f * w, 340.0f);
  const float gaps = 20.0f * static_cast<float>(total ? total - 1 : 0);
  // `installed` must not exceed `total`, as the subtraction is unsigned. The 1 avoids a division
  // by zero when every module is installed.
  const float planned = static_cast<float>(std::max<size_t>(total - installed, 1));
  c.planned = std::max((w - static_cast<float>(installed) * c.installed - gaps) / planned, 150.0f);
  return c;
}

float recent_card_width(float w) { return std::min(std::max((w - 60.0f) / 4.0f, 200.0f), 330.0f); }

std::string time_ago(int64_t now, int64_t touched) {
  // A touched time in the future counts as age 0, which reads as one minute.
  const int64_t age = now > touched && now > 0 ? now - touched : 0;
  if (age < 3600)
    return qv_i18n::tr_args("time-minutes-ago", {{"n", std::to_string(std::max<int64_t>(age / 60, 1))}});
  if (age < 86400) return qv_i18n::tr_args("time-hours-ago", {{"n", std::to_string(age / 3600)}});
  // Goes by elapsed time, 24 to 48 hours, not by calendar day.
  if (age < 172800) return qv_i18n::tr("time-yesterday");
  std::tm t{};
  const std::time_t tt = static_cast<std::time_t>(touched);
  if (!localtime_r(&tt, &t)) return {};
  const std::string month = qv_i18n::tr(fmt::format("month-{}", t.tm_mon + 1));
  // The first three characters, not bytes.
  size_t end = 0;
  for (int n = 0; n < 3 && end < month.size(); ++n) {
    ++end;
    while (end < month.size() && (static_cast<unsigned char>(month[end]) & 0xC0) == 0x80) ++end;
  }
  return fmt::format("{} {}", t.tm_mday, month.substr(0, end));
}

}  // namespace qv_app::screens::home
