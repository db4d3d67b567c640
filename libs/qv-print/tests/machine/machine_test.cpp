/*
 * Checks MachineParams::parse against the built-in DENTAL 45 text: the typed values it yields, the
 * line forms it takes, the exact message of each refusal, and the JSON round trip. Two kinds of
 * refusal are told apart: one for a line that cannot be read, which gives a line number, and one
 * for an entry that is missing or out of range, which gives only its key. Cases of the second kind
 * start from the built-in text with a line dropped or replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv_print/machine/machine.hpp"

namespace {

using qv_print::machine::LightSource;
using qv_print::machine::MachineParams;

// Drops each line that starts with the prefix and keeps the others with their line feeds. The text
// must end with a line feed, because the step to the next line goes by the one just found.
std::string without_line(std::string_view text, std::string_view prefix) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl - pos + 1);
    if (!line.starts_with(prefix)) out += line;
    pos = nl + 1;
  }
  return out;
}

// Swaps each line that starts with the prefix for with, which carries no line feed of its own. The
// same rule on the end of the text holds as for without_line.
std::string replaced_line(std::string_view text, std::string_view prefix, std::string_view with) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl - pos + 1);
    out += line.starts_with(prefix) ? std::string(with) + "\n" : std::string(line);
    pos = nl + 1;
  }
  return out;
}

// Gives "ok" for a text that parses, so a case accepted against expectation shows as a string
// mismatch.
std::string parse_error(std::string_view text) {
  auto r = MachineParams::parse("t", "t.gcode", text);
  return r ? std::string("ok") : r.error().message();
}

TEST(MachineParams, BuiltInDental45HasTheTypedValues) {
  const MachineParams m = MachineParams::dental_45();
  EXPECT_EQ(m.name, "DENTAL 45");
  EXPECT_EQ(m.source, "100MachineParams_DENTAL_45.gcode");
  EXPECT_EQ(m.z_travel_mm, 230);
  EXPECT_EQ(m.tilt_angle_deg, 140);
  EXPECT_EQ(m.tank_target_c, 45);
  EXPECT_EQ(m.preheat_target_c, 45);
  EXPECT_EQ(m.heat_cycle_limit_min, 35);
  EXPECT_EQ(m.light_source, LightSource::Combined);
  EXPECT_EQ(m.light_pwm, 255);
  EXPECT_EQ(m.vat_max_ml, 870);
  EXPECT_EQ(m.vat_min_level_mm, 4);
  EXPECT_EQ(m.vat_size_mm, (std::array<double, 2>{143, 244}));
  EXPECT_FALSE(m.resin_estimate);
  const qv_print::machine::TiltSpeeds s36{36, 36, 36, 36}, s72{72, 72, 72, 72}, s144{144, 144, 144, 144};
  EXPECT_EQ(m.slow, (qv_print::machine::Release{50, 8420, 4410, s36, s72}));
  EXPECT_EQ(m.fast, (qv_print::machine::Release{50, 8420, 2430, s36, s144}));
  EXPECT_EQ(m.estimate_correction_ms, 0);
  EXPECT_EQ(m.first_layers_rest_s, 0);
  ASSERT_EQ(m.entries.size(), 160u);
  EXPECT_TRUE(m.saved);
  const auto& e = m.entries[0];
  EXPECT_EQ(e.group, 0u);
  EXPECT_EQ(e.axis, 0u);
  EXPECT_EQ(e.letter, 'B');
  EXPECT_EQ(e.value, 230);
  EXPECT_EQ(e.text, "230.000000");
  EXPECT_EQ(e.comment, "Corsa asse Z (mm)");
  EXPECT_EQ(m.get(0, 1u, 'B'), 140.0);
  // The axis is part of the key: group 0 has a B under A0 and another under A1, so asking for B
  // with no axis finds nothing instead of picking one.
  EXPECT_EQ(m.get(0, std::nullopt, 'B'), std::nullopt);
  EXPECT_EQ(m.get(201, std::nullopt, 'D'), -10.0);
  // Every line of the text has a comment and ends with a line feed.
  const auto text = qv_print::machine::dental_45_text();
  // The 160 entries and the closing M5999 line make 161; the save line sets saved and adds no
  // entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 161);
  EXPECT_TRUE(text.ends_with("M5999 I0 ;Salva i parametri macchina\n"));
  for (const auto& p : m.entries) EXPECT_FALSE(p.comment.empty()) << p.key();
}

TEST(MachineParams, LineForms) {
  // A single word after the group is the value word even when it starts
  // with A; skipped lines still count. The built-in text supplies the rest.
  const std::string lines = "M5000 I6  A12\r\nM5000 I+0 A0 B1e3 ;  note  \r\n\n   \n; only a comment\nM5000 I0 A1 B1";
  // The three keys set in lines are taken out of the built-in text, since a key set twice is
  // refused. lines goes first, so its entries are entries[0] to entries[2].
  std::string base = without_line(qv_print::machine::dental_45_text(), "M5000 I6 A12");
  base = without_line(base, "M5000 I0 A0 B");
  base = without_line(base, "M5000 I0 A1 B");
  auto m = MachineParams::parse("n", "s", lines + "\n" + base);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->entries[0].group, 6u);
  // A12 is the only word after the group, so it is letter A with value 12 and no axis. In A0 B1e3
  // the first word is the axis and the second the value.
  EXPECT_EQ(m->entries[0].axis, std::nullopt);
  EXPECT_EQ(m->entries[0].letter, 'A');
  EXPECT_EQ(m->entries[0].value, 12);
  EXPECT_EQ(m->entries[0].comment, "");
  EXPECT_EQ(m->entries[1].axis, 0u);
  EXPECT_EQ(m->entries[1].value, 1000);
  // text keeps the number as it was written, next to the parsed 1000, and the comment loses the
  // blanks around it.
  EXPECT_EQ(m->entries[1].text, "1e3");
  EXPECT_EQ(m->entries[1].comment, "note");
  EXPECT_EQ(m->z_travel_mm, 1000);
  EXPECT_EQ(m->tilt_angle_deg, 1);
  EXPECT_EQ(m->entries[2].key(), "I0 A1 B");
  EXPECT_EQ(m->entries[0].key(), "I6 A");

  // CR LF line ends read like LF ends; no comment keeps the carriage return.
  std::string crlf;
  for (char c : qv_print::machine::dental_45_text()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto a = MachineParams::parse("DENTAL 45", "100MachineParams_DENTAL_45.gcode", crlf);
  ASSERT_TRUE(a);
  // parse was given the name and source that dental_45() carries, so the two values can be
  // compared whole.
  EXPECT_EQ(*a, MachineParams::dental_45());

  // Without a save line the file parses unsaved.
  auto u = MachineParams::parse("n", "s", without_line(qv_print::machine::dental_45_text(), "M5999"));
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->saved);
}

// Each text yields one message. Line errors come before missing entries: G28 is refused for its
// line although the text also lacks the required ones. The order among missing entries does not
// follow the text: with I7 F and I3 C both gone, I3 C is named, as it is for an empty text.
TEST(MachineParams, ErrorTable) {
  const std::string base(qv_print::machine::dental_45_text());
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"G28\n", "print-machine-params: line 1: G28 needs a group I<number>"},
      {"M5000 X1 B2\n", "print-machine-params: line 1: M5000 needs a group I<number>"},
      {"M5000 I-1 B2\n", "print-machine-params: line 1: M5000 needs a group I<number>"},
      {"M5000 I4294967296 B2\n", "print-machine-params: line 1: M5000 needs a group I<number>"},
      {"M5999 I1\n", "print-machine-params: line 1: M5999 takes only I0"},
      {"M5999 I0 B1\n", "print-machine-params: line 1: M5999 takes only I0"},
      {"m5000 I1 B1\n", "print-machine-params: line 1: m5000 is not a machine parameter command"},
      {"\n; c\n  \nM5000 I1 A0 B1 C2\n", "print-machine-params: line 4: M5000 needs one value after its group"},
      {"M5000 I1\n", "print-machine-params: line 1: M5000 needs one value after its group"},
      {"M5000 I1 X0 B1\n", "print-machine-params: line 1: X0 is not an axis A<number>"},
      {"M5000 I1 b1\n", "print-machine-params: line 1: b1 does not start with a letter"},
      {"M5000 I1 A0 1\n", "print-machine-params: line 1: 1 does not start with a letter"},
      {"M5000 I1 Bx\n", "print-machine-params: line 1: Bx: \"x\" is not a number"},
      {"M5000 I1 B\n", "print-machine-params: line 1: B: \"\" is not a number"},
      {"M5000 I1 Binf\n", "print-machine-params: line 1: Binf: \"inf\" is not a number"},
      {"M5000 I1 BNaN\n", "print-machine-params: line 1: BNaN: \"NaN\" is not a number"},
      {"M5000 I1 B1e999\n", "print-machine-params: line 1: B1e999: \"1e999\" is not a number"},
      {"M5000 I1 B1\"\n", "print-machine-params: line 1: B1\": \"1\\\"\" is not a number"},
      {"M5000 I0 A0 B1\nM5000 I0 A1 B1\nM5000 I0 A0 B1\n", "print-machine-params: line 3: I0 A0 B is set twice"},
      {"M5000 I7 E1\nM5000 I7 E2\n", "print-machine-params: line 2: I7 E is set twice"},
      {without_line(base, "M5000 I7 F"), "print-machine-params: I7 F: missing"},
      {without_line(without_line(base, "M5000 I7 F"), "M5000 I3 C"), "print-machine-params: I3 C: missing"},
      {"", "print-machine-params: I3 C: missing"},
      {replaced_line(base, "M5000 I3 C", "M5000 I3 C3"), "print-machine-params: I3 C: 3 is not 0, 1 or 2"},
      {replaced_line(base, "M5000 I3 C", "M5000 I3 C1.5"), "print-machine-params: I3 C: 1.5 is not 0, 1 or 2"},
      {replaced_line(base, "M5000 I4 C", "M5000 I4 C256"), "print-machine-params: I4 C: 256 is outside 0\u2013255"},
      {replaced_line(base, "M5000 I7 E", "M5000 I7 E250"), "print-machine-params: I7 E: 250 is outside 0\u2013100"},
      {replaced_line(base, "M5000 I0 A0 B", "M5000 I0 A0 B0.5"),
       "print-machine-params: I0 A0 B: 0.5 is outside 1\u201310000"},
      {replaced_line(base, "M5000 I212 A", "M5000 I212 A-1"),
       "print-machine-params: I212 A: -1 is outside 0\u2013600000"},
      {without_line(base, "M5000 I210 R"), "print-machine-params: I210 R: missing"},
      {without_line(base, "M5000 I0 A1 B"), "print-machine-params: I0 A1 B: missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text.substr(0, 60);

  // A fraction within the range is cut off, not rounded: 254.9 gives 254. I3 C differs, as 1.5 is
  // refused there.
  auto pwm = MachineParams::parse("n", "s", replaced_line(base, "M5000 I4 C", "M5000 I4 C254.9"));
  ASSERT_TRUE(pwm);
  EXPECT_EQ(pwm->light_pwm, 254);
}

TEST(MachineParams, JsonFormKeepsEveryEntry) {
  const MachineParams m = MachineParams::dental_45();
  auto v = qv_json::to_value(m);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 19u);
  EXPECT_EQ((*v)["light_source"], "combined");
  EXPECT_EQ((*v)["vat_size_mm"], qv_json::Value::parse("[143.0, 244.0]"));
  EXPECT_EQ((*v)["slow"]["after_speeds"]["release_high"], 72.0);
  const auto& first = (*v)["entries"][0];
  EXPECT_EQ(first["letter"], "B");
  EXPECT_EQ(first["axis"], 0);
  // An entry without an axis leaves the key out, so that reading it back can tell it from axis 0.
  EXPECT_FALSE((*v)["entries"][16].contains("axis"));  // I6 A12
  // Keys print in byte order.
  const std::string text = qv_json::dump(*v);
  EXPECT_LT(text.find("\"entries\""), text.find("\"estimate_correction_ms\""));
  auto back = qv_json::read<MachineParams>(*v);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

}  // namespace
