/*
 * Checks the iCalendar text written from wear calendars, octet by octet where the format demands
 * it. The series helper runs the scheduler for a short input, to_ics or to_ics_many writes the
 * result, and the tests search the raw text, the unfolded lines or the event count that
 * validate_ics returns. That count is the number of aligner events plus one closing event per
 * calendar. A fixed stamp or clock keeps DTSTAMP predictable where it is compared. The last test
 * hands a file to Python's icalendar package, so that the writer and validator are not judged only
 * by each other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "qva_algo/schedule/ics.hpp"

namespace qva_algo::schedule {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }
const Clock kClock = [] { return int64_t{20094} * 86400 + 14 * 3600 + 30 * 60 + 5; };  // 2025-01-06 14:30:05

// passive_to is the total length of the series, not the number of passive rows: series(11, 12) has
// 11 active aligners and one passive. Zero turns passive rows off. The IPR step sits at stage 1,
// so it shows up in the first aligner's text.
Calendar series(uint32_t n, uint32_t passive_to = 0, std::vector<std::string> attachments = {},
                const char* start = "2025-01-06") {
  Input in;
  in.n_active = n;
  in.passive = passive_to > 0;
  in.n_total = passive_to;
  in.attachments = std::move(attachments);
  in.ipr = {{0.2, 1, {fdi(11), fdi(21)}}};
  Params p;
  p.start_date = start;
  return run(in, p).value();
}

// Splits at the bare newlines that unfold leaves in place of CRLF, so a long property is compared
// as one line. The text has to end with a newline, since the loop steps from one to the next.
std::vector<std::string> lines_of(const std::string& ics) {
  std::vector<std::string> out;
  const std::string u = unfold(ics);
  for (size_t from = 0; from < u.size();) {
    const size_t at = u.find('\n', from);
    out.push_back(u.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

TEST(Ics, EmptyAndStamp) {
  const std::string empty = to_ics_many({}, kClock);
  EXPECT_EQ(empty, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvex//Aligners//EN\r\nCALSCALE:GREGORIAN\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(validate_ics(empty), 0u);
  const std::string one = to_ics(series(0), IcsOptions{}, kClock);
  EXPECT_NE(one.find("DTSTAMP:20250106T143005Z\r\n"), std::string::npos);
  // A calendar without rows still closes, on its start day.
  EXPECT_NE(one.find("UID:qv-case--2025-01-06-check@quorvex\r\n"), std::string::npos);
  // With no rows the single event is the closing one; its UID carries the date and "check" instead
  // of an aligner number, and the empty label leaves two hyphens in a row.
  EXPECT_EQ(validate_ics(one), 1u);
  IcsOptions fixed;
  fixed.stamp = "20250101T000000Z";
  // A stamp in the options takes precedence over the clock passed beside it.
  EXPECT_NE(to_ics(series(1), fixed, kClock).find("DTSTAMP:20250101T000000Z"), std::string::npos);
}

TEST(Ics, EventsTextsAndFolding) {
  IcsOptions o;
  o.label = "upper arch";
  o.stamp = "20250101T000000Z";
  const Calendar c = series(20, 0, {"13, 23"});
  const std::string ics = to_ics(c, o);
  const auto lines = lines_of(ics);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "UID:qv-case-upper_arch-7@quorvex"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "UID:qv-case-upper_arch-2025-10-13-check@quorvex"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SUMMARY:upper arch: start aligner 1/20"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DESCRIPTION:Tomorrow: change to aligner 2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SUMMARY:upper arch: end of the series - final check and scan"),
            lines.end());
  // The folded description of the first aligner.
  const std::string folded =
      "DESCRIPTION:Wear the aligner 1 (upper arch) at least 22 hours a day until 1\r\n"
      " 9/01/2025. Before: bond the attachments (13\\, 23)\\; IPR 11|21 0.20 mm.\r\n";
  // The first physical line is exactly 75 octets, so the fold falls inside the date, between the 1
  // and the 9 of 19. The space that opens the next line belongs to the fold and disappears on
  // unfolding.
  EXPECT_NE(ics.find(folded), std::string::npos);
  EXPECT_EQ(unfold(folded),
            "DESCRIPTION:Wear the aligner 1 (upper arch) at least 22 hours a day until 19/01/2025. Before: bond the "
            "attachments (13\\, 23)\\; IPR 11|21 0.20 mm.\n");
  EXPECT_EQ(validate_ics(ics), 21u);
  // from / to select aligner positions; the closing event always stays.
  o.from = 3;
  o.to = 5;
  // Positions 3, 4 and 5 are both ends included, which makes three events plus the closing one.
  EXPECT_EQ(validate_ics(to_ics(c, o)), 4u);

  // Italian passive rows and a visit.
  IcsOptions it;
  it.label = "arcata superiore";
  it.lang = Lang::It;
  it.stamp = "20250101T000000Z";
  it.visit = Date{2025, 7, 1};
  IcsOptions upper;
  upper.label = "upper arch";
  // Twelve aligners of 14 days from 2024-12-17 take 168 days, so the last one is worn through
  // 2025-06-02, the date expected below.
  const std::string both = to_ics_many({{series(11, 12, {}, "2024-12-17"), it}, {series(2), upper}});
  const auto bl = lines_of(both);
  // One file has one PRODID, and here its language is that of the first calendar, although the
  // second is English.
  EXPECT_EQ(bl[2], "PRODID:-//Quorvex//Aligners//IT");
  EXPECT_NE(std::find(bl.begin(), bl.end(),
                      "DESCRIPTION:Indossare l'allineatore passivo 12 (arcata superiore) almeno 22 ore al giorno "
                      "fino al 02/06/2025."),
            bl.end());
  EXPECT_NE(std::find(bl.begin(), bl.end(),
                      "SUMMARY:arcata superiore: visita di controllo e scansione (analisi della situazione e nuovi "
                      "allineatori)"),
            bl.end());
  EXPECT_NE(std::find(bl.begin(), bl.end(), "SUMMARY:upper arch: start aligner 1/2"), bl.end());
  // The visit date changes the closing event's text but adds no event: 12 aligners and one
  // closing, then 2 and one.
  EXPECT_EQ(validate_ics(both), 12u + 1u + 2u + 1u) << validate_ics(both).error();
}

TEST(Ics, FoldingAtTheOctetLimit) {
  IcsOptions o;
  o.stamp = "20250101T000000Z";
  // "SUMMARY:" + label + ": start aligner 1/1" at exactly 75 and 76 octets.
  const size_t fixed_part = std::string("SUMMARY:: start aligner 1/1").size();
  // The fixed part is 27 octets, so 48 letters fill the line to 75 and it stays whole. One more
  // letter makes 76, and only the final 1 moves to the next line.
  o.label = std::string(75 - fixed_part, 'a');
  std::string ics = to_ics(series(1), o);
  EXPECT_NE(ics.find("SUMMARY:" + o.label + ": start aligner 1/1\r\n"), std::string::npos);
  o.label += "a";
  ics = to_ics(series(1), o);
  EXPECT_NE(ics.find(": start aligner 1/\r\n 1\r\n"), std::string::npos);
  // A two-octet letter across the boundary (octets 75 and 76) moves whole
  // to the next line.
  o.label = std::string(66, 'b') + "\xc3\xa8";
  // "SUMMARY:" and the 66 letters take 74 octets, which leaves room for just half of the two-octet
  // letter.
  ics = to_ics(series(1), o);
  EXPECT_NE(ics.find("SUMMARY:" + std::string(66, 'b') + "\r\n \xc3\xa8: start aligner 1/1\r\n"), std::string::npos);
  EXPECT_TRUE(validate_ics(ics)) << validate_ics(ics).error();
  for (size_t from = 0; from < ics.size();) {
    const size_t at = ics.find("\r\n", from);
    const std::string phys = ics.substr(from, at - from);
    // The limit counts the leading space of a continued line but not the CRLF.
    EXPECT_LE(phys.size(), 75u);
    // No line starts with a continuation octet.
    if (phys.size() > 1 && phys[0] == ' ') {
      EXPECT_NE(static_cast<unsigned char>(phys[1]) & 0xc0, 0x80);
    }
    from = at + 2;
  }
}

// CR, LF and ';' in the case name or the labels cannot add lines to the file.
TEST(Ics, InjectionIsDefused) {
  IcsOptions o;
  o.name = "evil\r\nBEGIN:VEVENT\r\nUID:x";
  o.label = "lab;el\nEND:VCALENDAR\r";
  o.stamp = "20250101T000000Z";
  const std::string ics = to_ics(series(2), o);
  // Two aligners and the closing event: the BEGIN:VEVENT inside the name must not count as a
  // fourth.
  EXPECT_EQ(validate_ics(ics), 3u) << ics;
  EXPECT_NE(ics.find("UID:qv-evil__BEGIN_VEVENT__UID_x-lab_el_END_VCALENDAR_-1@quorvex\r\n"), std::string::npos) << ics;
  for (const auto& l : lines_of(ics)) {
    EXPECT_NE(l, "END:VCALENDAR\r");
    EXPECT_NE(l.rfind("BEGIN:VEVENT", 0) == 0 && l != "BEGIN:VEVENT", true);
  }
  // CRLF becomes one escaped newline, not two, and a lone CR or LF becomes one as well.
  EXPECT_EQ(escape_text("a\\b;c,d\ne\r\nf\rg"), "a\\\\b\\;c\\,d\\ne\\nf\\ng");
  // Replacement goes by character, not by octet: blank, accented letter and blank give three
  // underscores although the letter has two octets. Dot, underscore and hyphen are kept.
  EXPECT_EQ(uid_part("arcata \xc3\xa8 1.2_x-y"), "arcata___1.2_x-y");
}

TEST(Ics, ValidatorFailures) {
  IcsOptions o;
  o.stamp = "20250101T000000Z";
  const std::string good = to_ics(series(2), o);
  // Changes only the first occurrence in the valid text, so each row below breaks a single spot.
  // The searched text must be present in it.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  std::string lf = good;
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.replace(p, 2, "\n");
  struct Row {
    std::string text, want;
  };
  // Each row pairs a broken text with the exact message. "CALSCALE:" and 67 letters make 76
  // octets, one over the limit. Without END:VALARM the alarm is still open when END:VEVENT
  // arrives; a bare BEGIN opens nothing, so the END:VALARM after it meets the event instead. A
  // second BEGIN:VCALENDAR is closed by the only END, which leaves the outer one open.
  const std::vector<Row> rows = {
      {lf, "not a VCALENDAR with CRLF line ends"},
      {replace("CALSCALE:GREGORIAN", "CALSCALE:" + std::string(67, 'G')),
       "line longer than 75 octets: CALSCALE:" + std::string(67, 'G')},
      {replace("CALSCALE:GREGORIAN", "CALSCALE:GREG\rORIAN"), "a bare CR or LF"},
      {replace("END:VALARM\r\nEND:VEVENT", "END:VEVENT"), "unbalanced END:VEVENT"},
      {replace("DTSTAMP:20250101T000000Z\r\nDTSTART", "DTSTART"), "a VEVENT without DTSTAMP"},
      {replace("UID:qv-case--2@quorvex", "UID:qv-case--1@quorvex"), "duplicate UID:qv-case--1@quorvex"},
      // A missing END:VEVENT surfaces at the calendar's end.
      {replace("END:VALARM\r\nEND:VEVENT\r\n", "END:VALARM\r\n"), "unbalanced END:VCALENDAR"},
      {replace("CALSCALE:GREGORIAN", "BEGIN:VCALENDAR"), "unclosed component"},
      {replace("VERSION:2.0", "VERSION:2.1"), "VERSION:2.0 and PRODID are required"},
      {replace("PRODID:-//Quorvex//Aligners//EN\r\n", ""), "VERSION:2.0 and PRODID are required"},
      // Bare names have no value part to read.
      {replace("END:VALARM", "END"), "unbalanced END:"},
      {replace("BEGIN:VALARM", "BEGIN"), "unbalanced END:VALARM"},
  };
  for (const Row& r : rows) {
    const auto v = validate_ics(r.text);
    ASSERT_FALSE(v) << r.want;
    EXPECT_EQ(v.error(), r.want);
  }
  // A bare UID line still passes as the property, so both aligners and the closing event are
  // counted.
  EXPECT_EQ(validate_ics(replace("UID:qv-case--2@quorvex", "UID")), 3u);
}

// The written file as a phone calendar would read it.
TEST(Ics, ReadByPythonIcalendar) {
  IcsOptions o;
  o.label = "upper; arch,\r\nBEGIN:VEVENT";
  o.name = "case 7";
  const std::string ics = to_ics_many({{series(20, 0, {"13", "23"}), o}, {series(3), IcsOptions{}}}, kClock);
  // 20 aligners and a closing event, then 3 and another. The differing case names keep the UIDs of
  // the two calendars apart.
  ASSERT_EQ(validate_ics(ics), 25u);
  std::random_device rd;
  // Process id and a random number keep test runs on the same machine out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qva-ics-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "visits.ics", out = dir / "out.txt", script = dir / "read.py";
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // Python opens it; the script below is written the same way.
  std::ofstream(file, std::ios::binary) << ics;
  std::ofstream(script) << R"(import sys
from icalendar import Calendar
cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())
events = [c for c in cal.walk() if c.name == 'VEVENT']
alarms = [c for c in cal.walk() if c.name == 'VALARM']
print(len(events), len(alarms))
print(events[0]['UID'])
print(events[0].decoded('DTSTART').isoformat())
print(events[19].decoded('DTSTART').isoformat())
print(str(events[20]['SUMMARY']).replace('\r', '<CR>').replace('\n', '<LF>'))
print(str(events[0]['SUMMARY']).replace('\r', '<CR>').replace('\n', '<LF>'))
)";
  // Python's error output goes into the same file, so a failed import or parse shows up in the
  // assertion message.
  const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' > '" + out.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cleaning up comes before the assertion, because a failed ASSERT leaves the test at once and
  // would keep the directory.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(rc, 0) << got << "python3-icalendar must be installed (scripts/setup.sh)";
  // 23 alarms match the 20 and 3 aligner events. The twentieth starts 19 times 14, or 266, days
  // after 6 January, on 29 September. The CRLF in the label reads back as one LF inside the
  // summary, not as a new line of the file.
  EXPECT_EQ(got,
            "25 23\n"
            "qv-case_7-upper__arch___BEGIN_VEVENT-1@quorvex\n"
            "2025-01-06\n"
            "2025-09-29\n"
            "upper; arch,<LF>BEGIN:VEVENT: end of the series - final check and scan\n"
            "upper; arch,<LF>BEGIN:VEVENT: start aligner 1/20\n")
      << got;
}

}  // namespace
}  // namespace qva_algo::schedule
