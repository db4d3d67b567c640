/*
 * Writes aligner schedules as iCalendar text and checks such text. Every output line passes
 * through content_line, which folds it and ends it with CRLF, so summaries and descriptions are
 * escaped first and handed over whole. The writer for one calendar hands its work to the one for
 * many. The checker tests the raw lines first, then unfolds them, walks the components with a
 * stack and returns the number of events.
 */
#include "qva_algo/schedule/ics.hpp"

#include <cstdio>
#include <set>

#include "qv_base/numtext.hpp"

namespace qva_algo::schedule {

namespace {

// UTF-8 length of the character starting with this octet (1 for stray octets).
size_t char_len(unsigned char c) {
  if (c >= 0xf0 && c < 0xf8) return 4;
  if (c >= 0xe0) return c < 0xf0 ? 3 : 1;
  if (c >= 0xc0) return 2;
  return 1;
}

// Folds a line so that no piece exceeds 75 octets, CRLF not counted. The space that opens a
// continuation counts as one, leaving 74 for text: 200 ASCII characters become pieces of 75, 74
// and 51. Characters are moved whole, so a fold does not cut a UTF-8 sequence.
void content_line(std::string& out, std::string_view line) {
  size_t count = 0;
  size_t i = 0;
  while (i < line.size()) {
    size_t n = std::min(char_len(static_cast<unsigned char>(line[i])), line.size() - i);
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(line[i + k]) & 0xc0) != 0x80) {
        n = k;
        break;
      }
    if (count + n > 75) {
      out += "\r\n ";
      count = 1;
    }
    out.append(line.substr(i, n));
    count += n;
    i += n;
  }
  out += "\r\n";
}

std::string two(int64_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

std::string stamp_now(const Clock& clock) {
  int64_t s = clock();
  // Clamped before the split, since a negative count would leave a negative remainder for the
  // time. 86399 comes out as 19700101T235959Z.
  if (s < 0) s = 0;
  const Date d = Date::from_days(s / 86400);
  const int64_t r = s % 86400;
  return d.compact() + "T" + two(r / 3600) + two(r / 60 % 60) + two(r % 60) + "Z";
}

// The tables below fill these fields by position, so both must keep this order. Spaces sit inside
// the fragments: the Italian lead ends in an apostrophe and joins the next word directly.
struct Texts {
  const char* summary;  // label, number, last
  const char* lead;
  const char* word_active;
  const char* word_passive;
  const char* middle;  // " at least "
  const char* hours;   // " hours a day until "
  const char* todo;
  const char* reminder;
  const char* visit;
  const char* end;
};
const Texts kEn{": start aligner ", "Wear the ", "aligner", "passive aligner", ") at least ", " hours a day until ",
                " Before: ", "Tomorrow: change to aligner ",
                "control visit and scan (review of the situation and new aligners)",
                "end of the series - final check and scan"};
const Texts kIt{": inizia allineatore ", "Indossare l'", "allineatore", "allineatore passivo", ") almeno ",
                " ore al giorno fino al ", " Prima: ", "Domani cambio allineatore ",
                "visita di controllo e scansione (analisi della situazione e nuovi allineatori)",
                "fine serie - controllo e scansione finale"};

}  // namespace

// Works in one pass over the input, so the backslashes it adds are not escaped again. CRLF, a lone
// CR and a lone LF each give one escaped line break.
std::string escape_text(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      case '\r':
        // A bare CR would end the content line in some readers.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      default: out += c;
    }
  }
  return out;
}

// Puts one underscore for each character outside the plain set, however many octets it has: "é"
// takes two octets and gives one "_".
std::string uid_part(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    out += ok ? static_cast<char>(c) : '_';
    i += ok ? 1 : std::min(char_len(c), text.size() - i);
  }
  return out;
}

std::string to_ics_many(const std::vector<std::pair<Calendar, IcsOptions>>& calendars, const Clock& clock) {
  std::string stamp;
  // The first calendar decides the stamp and the product language for the whole output; a missing
  // or empty stamp falls back to the clock.
  if (!calendars.empty() && calendars.front().second.stamp && !calendars.front().second.stamp->empty())
    stamp = *calendars.front().second.stamp;
  else
    stamp = stamp_now(clock);
  std::string out;
  auto line = [&](std::string_view l) { content_line(out, l); };
  line("BEGIN:VCALENDAR");
  line("VERSION:2.0");
  line(std::string("PRODID:-//Quorvex//Aligners//") +
       (!calendars.empty() && calendars.front().second.lang == Lang::It ? "IT" : "EN"));
  line("CALSCALE:GREGORIAN");
  for (const auto& [cal, opt] : calendars) {
    const Texts& t = opt.lang == Lang::It ? kIt : kEn;
    // No date goes into an aligner's UID, so a rescheduled aligner keeps its identity. Calendars
    // in one output need different name and label pairs, as equal UIDs are refused by
    // validate_ics.
    const std::string uid_base = "qv-" + uid_part(opt.name) + "-" + uid_part(opt.label) + "-";
    const std::string hours = qv_base::num_plain(cal.wear_hours);
    const uint32_t last = cal.n_total + cal.offset;
    for (const Row& r : cal.rows) {
      // Both bounds are inclusive and test r.aligner, while texts and UIDs use r.number.
      if (opt.from && r.aligner < *opt.from) continue;
      if (opt.to && r.aligner > *opt.to) continue;
      std::string desc = std::string(t.lead) + (r.passive ? t.word_passive : t.word_active) + " " +
                         std::to_string(r.number) + " (" + opt.label + t.middle + hours + t.hours + r.end.dmy() + ".";
      if (!r.todo.empty()) {
        desc += t.todo;
        for (size_t i = 0; i < r.todo.size(); ++i) desc += (i ? "; " : "") + r.todo[i];
        desc += ".";
      }
      line("BEGIN:VEVENT");
      line("UID:" + uid_base + std::to_string(r.number) + "@quorvex");
      line("DTSTAMP:" + stamp);
      line("DTSTART;VALUE=DATE:" + r.start.compact());
      // The end date of an all-day event is exclusive, so a single day ends on the next date.
      line("DTEND;VALUE=DATE:" + r.start.add_days(1).compact());
      line("SUMMARY:" + escape_text(opt.label + t.summary + std::to_string(r.number) + "/" + std::to_string(last)));
      line("DESCRIPTION:" + escape_text(desc));
      line("BEGIN:VALARM");
      // Counts back from the start of the day, so the alarm falls at noon the day before and fits
      // a text that says tomorrow.
      line("TRIGGER:-PT12H");
      line("ACTION:DISPLAY");
      line("DESCRIPTION:" + escape_text(t.reminder + std::to_string(r.number)));
      line("END:VALARM");
      line("END:VEVENT");
    }
    // This event is written once per calendar, even if the bounds drop every row. Without a visit
    // date it falls on the calendar's end and takes the closing text.
    const Date day = opt.visit.value_or(cal.end);
    line("BEGIN:VEVENT");
    line("UID:" + uid_base + day.to_iso() + "-check@quorvex");
    line("DTSTAMP:" + stamp);
    line("DTSTART;VALUE=DATE:" + day.compact());
    line("DTEND;VALUE=DATE:" + day.add_days(1).compact());
    line("SUMMARY:" + escape_text(opt.label + ": " + (opt.visit ? t.visit : t.end)));
    line("END:VEVENT");
  }
  line("END:VCALENDAR");
  return out;
}

std::string to_ics(const Calendar& calendar, const IcsOptions& options, const Clock& clock) {
  return to_ics_many({{calendar, options}}, clock);
}

// Turns CRLF into LF, then drops each LF that a space follows, together with that one space. A
// second space stays as text. "ab", CRLF, " c" gives "abc", and the remaining line ends come out
// as LF.
std::string unfold(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lf += '\n';
      ++i;
    } else {
      lf += text[i];
    }
  }
  std::string out;
  out.reserve(lf.size());
  for (size_t i = 0; i < lf.size(); ++i) {
    if (lf[i] == '\n' && i + 1 < lf.size() && lf[i + 1] == ' ') {
      ++i;
      continue;
    }
    out += lf[i];
  }
  return out;
}

std::expected<uint64_t, std::string> validate_ics(std::string_view text) {
  constexpr std::string_view head = "BEGIN:VCALENDAR\r\n", tail = "END:VCALENDAR\r\n";
  if (text.size() < 17 || !text.starts_with(head) || !text.ends_with(tail))
    return std::unexpected(std::string("not a VCALENDAR with CRLF line ends"));
  // The length limit applies to folded lines, so this has to run before unfolding. The text ends
  // in CRLF, so the last piece is empty and passes.
  for (size_t from = 0;;) {
    const size_t at = text.find("\r\n", from);
    const std::string_view line = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (line.size() > 75) return std::unexpected("line longer than 75 octets: " + std::string(line));
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(std::string("a bare CR or LF"));
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  const std::string unfolded = unfold(text);
  // The rest of a line after a prefix; empty for a bare name.
  auto after = [](std::string_view l, size_t n) { return l.size() > n ? l.substr(n) : std::string_view(); };
  std::vector<std::string> stack;
  std::set<std::string, std::less<>> uids;
  // Property names seen in the VEVENT opened last; no value once that event is closed.
  std::optional<std::vector<std::string>> props;
  uint64_t events = 0;
  bool version = false, prodid = false;
  for (size_t from = 0; from < unfolded.size();) {
    size_t at = unfolded.find('\n', from);
    if (at == std::string::npos) at = unfolded.size();
    std::string_view l(unfolded.data() + from, at - from);
    from = at + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) continue;
    // Cuts at the first colon or semicolon, so DTSTART;VALUE=DATE:20240105 counts as DTSTART.
    const std::string_view name = l.substr(0, std::min(l.find_first_of(":;"), l.size()));
    if (name == "END") {
      const std::string_view comp = after(l, 4);
      if (stack.empty() || stack.back() != comp) return std::unexpected("unbalanced END:" + std::string(comp));
      stack.pop_back();
      if (comp == "VEVENT") {
        std::optional<std::vector<std::string>> got = std::move(props);
        // Moving out of an optional leaves it engaged, so the reset is what marks the event as
        // closed. At an END:VEVENT it is already empty only if a nested VEVENT took the names.
        props.reset();
        if (!got) return std::unexpected(std::string("a VEVENT without UID"));
        for (const char* need : {"UID", "DTSTAMP", "DTSTART", "SUMMARY"})
          if (std::find(got->begin(), got->end(), need) == got->end())
            return std::unexpected(std::string("a VEVENT without ") + need);
      }
    } else if (name == "BEGIN") {
      const std::string comp(after(l, 6));
      stack.push_back(comp);
      if (comp == "VEVENT") {
        props.emplace();
        ++events;
      }
    } else if (!stack.empty() && stack.back() == "VEVENT") {
      // Only lines directly inside the event get here; within a nested VALARM the top of the stack
      // is another component.
      if (name == "UID") {
        const std::string value(after(l, 4));
        if (uids.contains(value)) return std::unexpected("duplicate " + std::string(l));
        uids.insert(value);
      }
      if (props) props->emplace_back(name);
    } else if (!stack.empty() && stack.back() == "VCALENDAR") {
      if (name == "PRODID") prodid = true;
      if (name == "VERSION" && l == "VERSION:2.0") version = true;
    }
  }
  if (!stack.empty()) return std::unexpected(std::string("unclosed component"));
  if (!version || !prodid) return std::unexpected(std::string("VERSION:2.0 and PRODID are required"));
  return events;
}

}  // namespace qva_algo::schedule
