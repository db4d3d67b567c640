/*
 * Pins the text and numbers that the stamp parameters and label code must produce. JSON is read
 * into Params and written back, with exact reader messages for bad input; label_lines then expands
 * a template into lines, and layouts turns those into an ordered list of fallbacks. Layouts::make
 * joins both halves, since it checks the ranges of a Params, settles the date and measures each
 * candidate. The cases are tables of input and exact output, so rewording a message or reordering
 * fields breaks them by design.
 */
#include <gtest/gtest.h>

#include "qva_algo/stamp/label.hpp"
#include "qva_algo/stamp/params.hpp"

namespace qva_algo::stamp {
namespace {

// Success is folded into the string "ok", so accepted inputs can sit in the same table as rejected
// ones.
std::string read_error(std::string_view json) {
  auto r = qv_json::from_text<Params>(json);
  return r ? std::string("ok") : r.error().message();
}

TEST(StampParams, DefaultsRoundTrip) {
  const Params d = Params::defaults();
  EXPECT_EQ(d.height, 0.7);
  EXPECT_EQ(d.depth, 0.08);
  EXPECT_EQ(d.min_wall, 0.35);
  auto text = qv_json::to_text(d);
  ASSERT_TRUE(text);
  // The whole string is compared, which fixes the field order, null for unset optionals and the
  // `mode` tag written inside the placement object.
  EXPECT_EQ(*text,
            "{\"text\":\"{arch} {number} {passive}\\n{date}\\n{code}\",\"number\":1,\"passive\":false,\"code\":\"\","
            "\"date\":null,\"date_format\":\"DDMMYY\",\"height\":0.7,\"depth\":0.08,\"min_wall\":0.35,\"margin\":0.2,"
            "\"clearance\":0.0,\"kind\":\"model\",\"placement\":{\"mode\":\"tooth\",\"tooth\":\"M6R\",\"face\":"
            "\"lingual\",\"read\":\"inside\"},\"method\":\"local\",\"resolution_mm\":null}");
  EXPECT_EQ(qv_json::from_text<Params>(*text), d);
  // Missing fields take their defaults, so an empty map and an empty sequence both read as the
  // default Params.
  EXPECT_EQ(qv_json::from_text<Params>("{}"), d);
  EXPECT_EQ(qv_json::from_text<Params>("[]"), d);
  Params m = d;
  m.placement = ManualPlacement{{1, 2, 3}, {0, 0, 1}, {0, 1, 0}};
  m.date = "2026-10-13";
  m.resolution_mm = 0.03;
  EXPECT_EQ(qv_json::from_text<Params>(*qv_json::to_text(m)), m);
  // In sequence form the elements fill the fields in the order they are written out: "X" lands in
  // text and 7 in number.
  auto two = qv_json::from_text<Params>("[\"X\", 7]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->text, "X");
  EXPECT_EQ(two->number, 7u);
  // Three lenient forms are accepted: a tooth placement with only its mode fills the rest from
  // defaults, the integer 1 reads as the double 1.0, and an enum may be a map with one key and a
  // null value.
  auto p = qv_json::from_text<Params>(R"({"placement":{"mode":"tooth"},"height":1,"date_format":{"DD.MM.YY":null}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->placement, Placement(TeethPlacement{}));
  EXPECT_EQ(p->height, 1.0);
  EXPECT_EQ(p->date_format, DateFormat::DD_MM_YY);
}

TEST(StampParams, ReaderMessages) {
  // Unknown fields are refused at the top level but ignored inside a placement, as the `extra`
  // case reads "ok". In sequence form the tag is not counted, so ["manual",[0,0,0]] has length 1
  // of the 3 needed. The 16-element array is one longer than the 15 fields.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"heigth":1})",
       "unknown field `heigth`, expected one of `text`, `number`, `passive`, `code`, `date`, `date_format`, `height`, "
       "`depth`, `min_wall`, `margin`, `clearance`, `kind`, `placement`, `method`, `resolution_mm`"},
      {R"({"height":null})", "invalid type: null, expected f64"},
      {R"({"number":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"number":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"placement":{"mode":"manual","point":[0,0,0]}})", "missing field `normal`"},
      {R"({"placement":{"mode":"manual","point":[0,0,0],"normal":[0,0,1]}})", "missing field `up`"},
      {R"({"placement":{"tooth":"M6R"}})", "missing field `mode`"},
      {R"({"placement":{"mode":"Tooth"}})", "unknown variant `Tooth`, expected `tooth` or `manual`"},
      {R"({"placement":{"mode":"tooth","tooth":"m7l"}})",
       "unknown variant `m7l`, expected one of `M6R`, `M6L`, `M7R`, `M7L`, `PM5R`, `PM5L`"},
      {R"({"placement":{"mode":"tooth","face":null}})", "invalid type: null, expected string or map"},
      {R"({"placement":["manual",[0,0,0]]})", "invalid length 1, expected struct variant Placement::Manual with 3 elements"},
      {R"({"placement":5})", "invalid type: integer `5`, expected internally tagged enum Placement"},
      {R"({"kind":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"date_format":{}})", "invalid value: map, expected map with a single key"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]", "invalid length 16, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Params"},
      {R"({"placement":{"mode":"tooth","extra":1},"date":null})", "ok"},
      {R"({"placement":["tooth"]})", "ok"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(read_error(json), want) << json;
}

TEST(StampParams, ResolutionAndTeeth) {
  Params p;
  // The derived resolution is height / 24 held within 0.02..0.05. 0.3 / 24 = 0.0125 is raised to
  // 0.02, 0.7 / 24 is about 0.029 and stays, and 2.5 / 24, about 0.104, is lowered to 0.05.
  const std::pair<double, double> cases[] = {{0.3, 0.02}, {0.7, 0.7 / 24}, {2.5, 0.05}};
  for (auto [h, r] : cases) {
    p.height = h;
    EXPECT_DOUBLE_EQ(p.resolution(), r);
  }
  // An explicit resolution_mm is returned as it is, even above the 0.05 cap of the derived value.
  p.resolution_mm = 0.15;
  EXPECT_EQ(p.resolution(), 0.15);
  // The arch supplies the quadrant and the choice supplies side and position: a right first molar
  // in the lower arch is 46, a left second premolar in the upper arch is 25.
  EXPECT_EQ(fdi(ToothChoice::M6R, Arch::Lower).get(), 46);
  EXPECT_EQ(fdi(ToothChoice::PM5L, Arch::Upper).get(), 25);
  EXPECT_EQ(StampError::font("x").message(), "font: x");
  EXPECT_EQ(StampError::geometry("x").message(), "geometry: x");
  const auto schema = params_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  // This count must follow the field list in the unknown-field message above when a parameter is
  // added or removed.
  EXPECT_EQ(schema["properties"].size(), 15u);
  EXPECT_EQ(schema["properties"]["height"]["default"], 0.7);
}

TEST(StampLabel, CleanCodeAndLines) {
  // Codes are upper-cased, stripped of unwanted characters and only then cut to eight: in
  // "ab-12cd/ef.gh" the slash goes first, so E still fits as the eighth. Upper-casing can lengthen
  // the text, as sharp s becomes SS.
  const std::pair<const char*, const char*> codes[] = {
      {"ab-12cd/ef.gh", "AB-12CDE"}, {"stra\xc3\x9f" "e", "STRASSE"}, {"\xc3\xa9" "1", "1"},
      {"abcdefghijk", "ABCDEFGH"},   {"___", ""},                     {"", ""}};
  for (auto [in, out] : codes) EXPECT_EQ(clean_code(in), out) << in;

  const std::string dflt = Params{}.text;
  // `lines` is what label_lines must return; `cands` is what layouts must make from it, from the
  // fullest layout to the most compact.
  struct Case {
    std::string tmpl;
    Arch arch;
    uint32_t number;
    bool passive;
    const char* code;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> cands;
  };
  // Numbers are padded to two digits, runs of white space shrink to one space, and lines left
  // empty disappear. With three lines the fallbacks first drop the code line and then join the
  // other two; a single line has no fallback.
  const Case cases[] = {
      {dflt, Arch::Upper, 5, false, "", {"SUP 05", "131026"}, {{"SUP 05", "131026"}, {"SUP 05 131026"}}},
      {dflt, Arch::Upper, 5, true, "ab-12",
       {"SUP 05 P", "131026", "AB-12"},
       {{"SUP 05 P", "131026", "AB-12"}, {"SUP 05 P", "131026"}, {"SUP 05 P 131026"}}},
      {"{arch}{number}", Arch::Lower, 12, false, "", {"INF12"}, {{"INF12"}}},
      {"Case {number}", Arch::Lower, 5, false, "", {"CASE 05"}, {{"CASE 05"}}},
      {"a\t  b\r\n  c ", Arch::Lower, 5, false, "", {"A B", "C"}, {{"A B", "C"}, {"A B C"}}},
  };
  for (const auto& c : cases) {
    // The date goes in as finished text, so these cases depend on neither a clock nor a date
    // format.
    auto l = label_lines(c.tmpl, c.arch, c.number, c.passive, "131026", c.code);
    ASSERT_TRUE(l) << c.tmpl << ": " << l.error().message();
    EXPECT_EQ(*l, c.lines);
    EXPECT_EQ(layouts(*l), c.cands);
  }
  // Field names are case-sensitive, and an unclosed brace is reported up to the end of the text.
  // The accented e is reported in upper case because the text is upper-cased before its characters
  // are checked.
  const std::pair<const char*, const char*> bad[] = {
      {"{arch", "unknown field {arch in the text"},
      {"{ARCH}", "unknown field {ARCH} in the text"},
      {"{name} x", "unknown field {name} in the text"},
      {"{passive}", "the text is empty"},
      {"  \n\t\n", "the text is empty"},
      {"20\xc2\xb0", "the character '\xc2\xb0' cannot be stamped"},
      {"caf\xc3\xa9", "the character '\xc3\x89' cannot be stamped"},
      {"a}", "the character '}' cannot be stamped"},
  };
  for (auto [tmpl, msg] : bad) {
    auto l = label_lines(tmpl, Arch::Upper, 1, false, "131026", "");
    ASSERT_FALSE(l) << tmpl;
    EXPECT_EQ(l.error().message(), msg);
  }
  EXPECT_EQ(text_of({"A", "B"}), "A / B");
  EXPECT_EQ(text_of({"A"}), "A");
  EXPECT_EQ(date_text({2026, 10, 13}, DateFormat::DDMMYY), "131026");
  EXPECT_EQ(date_text({2007, 3, 5}, DateFormat::DDMMYY), "050307");
  EXPECT_EQ(date_text({2026, 10, 13}, DateFormat::DD_MM_YY), "13.10.26");
  EXPECT_EQ(date_text({2026, 10, 13}, DateFormat::YYMMDD), "261013");
  // Only the last two digits of the year are kept, so 2100 gives 00.
  EXPECT_EQ(date_text({2100, 1, 2}, DateFormat::YYMMDD), "000102");
}

TEST(StampLabel, RangesDateAndLayouts) {
  struct Case {
    void (*set)(Params&);
    const char* msg;
  };
  // The order of checks matters: the second case has a bad height and a bad date, and the height
  // must be reported. NaN must be refused although it compares false with both limits. A bad date
  // fails even when the text, here "X", never uses it.
  const Case cases[] = {
      {[](Params& p) { p.height = 3; }, "height 3 is outside 0.3..2.5"},
      {[](Params& p) { p.height = 0.29; p.date = "2026-13-01"; }, "height 0.29 is outside 0.3..2.5"},
      {[](Params& p) { p.height = std::nan(""); }, "height NaN is outside 0.3..2.5"},
      {[](Params& p) { p.depth = 0.31; }, "depth 0.31 is outside 0.02..0.3"},
      {[](Params& p) { p.min_wall = 1.5; }, "min_wall 1.5 is outside 0.2..1"},
      {[](Params& p) { p.margin = -0.5; }, "margin -0.5 is outside 0..2"},
      {[](Params& p) { p.clearance = 2.5; }, "clearance 2.5 is outside 0..2"},
      {[](Params& p) { p.resolution_mm = 0.005; }, "resolution_mm 0.005 is outside 0.01..0.2"},
      {[](Params& p) { p.date = "2026-13-01"; p.text = "X"; }, "bad date \"2026-13-01\""},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh defaults, so only the field it sets can cause the error.
    Params p;
    c.set(p);
    auto l = Layouts::make(p, Arch::Upper);
    ASSERT_FALSE(l) << c.msg;
    EXPECT_EQ(l.error().kind, StampErrorKind::Invalid);
    EXPECT_EQ(l.error().message(), c.msg);
  }
  Params p;
  p.number = 5;
  // No date: today from the injected clock (2026-10-13 12:00 UTC).
  auto l = Layouts::make(p, Arch::Upper, [] { return int64_t{1791892800}; });
  ASSERT_TRUE(l) << l.error().message();
  ASSERT_EQ(l->items.size(), 2u);
  EXPECT_EQ(l->items[0].lines, (std::vector<std::string>{"SUP 05", "131026"}));
  const auto sizes = l->sizes();
  // Item 1 joins both lines of item 0, so it is wider; being a single line, its height is about
  // the default letter height of 0.7.
  EXPECT_GT(sizes[1].first, sizes[0].first);
  EXPECT_NEAR(sizes[1].second, 0.7, 0.01);
}

}  // namespace
}  // namespace qva_algo::stamp
