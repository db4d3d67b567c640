/*
 * Checks the message parser and formatter on small inline sources. The tests cover how patterns,
 * references and variants turn into text, which syntax errors are reported and at which line, and
 * how a chain of resources is searched. The formatting tables go through one helper that also
 * turns any unexpected parse error into a test failure.
 */
#include "qv_i18n/fluent.hpp"

#include <gtest/gtest.h>

namespace qv_i18n::fluent {
namespace {

// A parse error is recorded as a failure but formatting goes on, so the report shows the resulting
// text as well. A message that does not exist gives "<absent>", which keeps it apart from an empty
// text.
std::string fmt(std::string_view src, std::string_view id, const Args& args = {}) {
  std::vector<ParseError> errors;
  Resource r = Resource::parse(src, &errors);
  for (const auto& e : errors) ADD_FAILURE() << "unexpected parse error " << e.text() << " in:\n" << src;
  auto text = format(std::span(&r, 1), id, args.empty() ? nullptr : &args);
  if (!text) return "<absent>";
  return *text;
}

// One table row: the source, the message to format, its arguments and the expected text; name
// labels the row when it fails.
struct Case {
  const char* name;
  const char* src;
  const char* id;
  Args args;
  const char* want;
};

TEST(Fluent, FormatsPatterns) {
  const Case cases[] = {
      {"plain", "a = Hello", "a", {}, "Hello"},
      {"trailing spaces dropped", "a = Hello   \n", "a", {}, "Hello"},
      {"spaces before the value", "a   =    Hi", "a", {}, "Hi"},
      {"variable", "a = Hi { $name }!", "a", {{"name", "Ann"}}, "Hi Ann!"},
      {"variable without spaces", "a = Hi {$name}!", "a", {{"name", "Ann"}}, "Hi Ann!"},
      {"missing variable", "a = Hi { $name }!", "a", {}, "Hi {$name}!"},
      {"value on the next line", "a =\n    Line one\n    line two\n", "a", {}, "Line one\nline two"},
      {"common indent removed",
       "a = First\n    second\n      third\n\n    fourth\n\n\nb = x",
       "a",
       {},
       "First\nsecond\n  third\n\nfourth"},
      {"block placeable at column 0", "a = x\n{ $v }\n", "a", {{"v", "1"}}, "x\n1"},
      {"string literals and escapes", R"(a = { "{" }x{ "\"\\" } { "\u00E9\U01F600" })", "a", {},
       "{x\"\\ \xC3\xA9\xF0\x9F\x98\x80"},
      {"number literal", "a = { -1.50 } mm", "a", {}, "-1.50 mm"},
      {"nested placeable", "a = { { $v } }", "a", {{"v", "in"}}, "in"},
      {"reference with the caller's arguments", "b = Undo { $x }\na = [{ b }]", "a", {{"x", "move"}},
       "[Undo move]"},
      {"missing reference", "a = see { nothing }", "a", {}, "see {nothing}"},
      {"self reference", "a = x{ a }y", "a", {}, "x{???}y"},
      {"cycle through two messages", "a = <{ b }>\nb = ({ a })", "a", {}, "<({???})>"},
      {"the same message twice is no cycle", "b = B\na = { b }{ b }", "a", {}, "BB"},
      {"comments, blank lines, CRLF", "# c\r\n## group\r\n### file\r\n\r\na = one\r\n  two\r\n", "a", {},
       "one\ntwo"},
      {"no bidi marks around arguments", "a = <{ $v }>", "a", {{"v", "x"}}, "<x>"},
      {"unknown message", "a = x", "b", {}, "<absent>"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(c.src, c.id, c.args), c.want) << c.name;
}

// Keys are compared as text, not as numbers or without regard to case: "2.0" does not match [2]
// and "One" does not match [one], so both take the default variant, as does a missing argument.
TEST(Fluent, SelectsVariantsByExactText) {
  // The text after the closing brace belongs to the message, so each result ends in " in total".
  // The [2] variant runs over two lines and loses its indent.
  const char* src =
      "items = { $n ->\n"
      "    [one] One item\n"
      "    [2] Two\n"
      "        items\n"
      "   *[other] { $n } items\n"
      "  } in total\n"
      "kind = { \"b\" ->\n"
      "    [a] A\n"
      "   *[b] B\n"
      "}\n";
  const struct {
    Args args;
    const char* want;
  } cases[] = {
      {{{"n", "one"}}, "One item in total"},
      {{{"n", "2"}}, "Two\nitems in total"},
      {{{"n", "2.0"}}, "2.0 items in total"},
      {{{"n", "One"}}, "One items in total"},
      {{{"n", "7"}}, "7 items in total"},
      {{}, "{$n} items in total"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(src, "items", c.args), c.want);
  EXPECT_EQ(fmt(src, "kind"), "B");
}

// Each source puts one faulty entry beside good ones, so exactly one error is expected and both a
// and c must survive it.
TEST(Fluent, ReportsSyntaxErrorsAndKeepsTheOtherEntries) {
  const struct {
    const char* src;
    size_t line;
    const char* reason_part;
  } cases[] = {
      {"a = ok\nb\nc = fine", 2, "expected '='"},
      {"a = ok\n-term = x\nc = fine", 2, "terms"},
      {"a = ok\nb = x\n    .attr = y\nc = fine", 3, "attributes"},
      {"a = ok\nb = { NUMBER($n) }\nc = fine", 2, "functions"},
      {"a = ok\nb = { -t }\nc = fine", 2, "terms"},
      {"a = ok\nb = { m.attr }\nc = fine", 2, "attributes"},
      {"a = ok\nb = { $n ->\n    [x] X\n}\nc = fine", 4, "default variant"},
      {"a = ok\nb = { $n ->\n   *[x] X\n   *[y] Y\n}\nc = fine", 4, "more than one default"},
      {"a = ok\nb = { $n -> [x] X }\nc = fine", 2, "line end after '->'"},
      {"a = ok\nb = { $n ->\n   *[x] X }\nc = fine", 3, "unbalanced"},
      {"a = ok\nb = { a ->\n   *[x] X\n}\nc = fine", 2, "cannot select"},
      {"a = ok\nb = { \"open\nc = fine", 2, "unterminated"},
      {"a = ok\nb = x } y\nc = fine", 2, "unbalanced"},
      {"a = ok\nb = { $v\nc = fine", 3, "expected '}'"},
      {"a = ok\nb =\nc = fine", 2, "no value"},
      {"a = ok\n#b comment\nc = fine", 2, "space after"},
      {"a = ok\n# note\n    stray\nc = fine", 3, "indented"},
      {"a = ok\n1b = x\nc = fine", 2, "expected a message"},
      {"a = ok\na = again\nc = fine", 2, "defined twice"},
  };
  for (const auto& c : cases) {
    std::vector<ParseError> errors;
    Resource r = Resource::parse(c.src, &errors);
    // Must stop the test here, since the next lines read errors[0].
    ASSERT_EQ(errors.size(), 1u) << c.src;
    EXPECT_EQ(errors[0].line, c.line) << c.src;
    EXPECT_NE(errors[0].reason.find(c.reason_part), std::string::npos) << c.src << " -> " << errors[0].text();
    EXPECT_EQ(r.ids(), (std::vector<std::string>{"a", "c"})) << c.src;
    // In the row that defines a twice, this shows that the first definition stays.
    EXPECT_EQ(*format(std::span(&r, 1), "a"), "ok");
  }
}

TEST(Fluent, FallsBackMessageByMessageAlongTheChain) {
  // The first resource has priority. "both" exists in each, so the second one's text is never
  // used.
  const Resource chain[] = {
      Resource::parse("greet = Ciao { $who }\nboth = { only-en } e { greet }"),
      Resource::parse("greet = Hello { $who }\nonly-en = English only\nboth = unused"),
  };
  const Args args{{"who", "Ann"}};
  EXPECT_EQ(*format(chain, "greet", &args), "Ciao Ann");
  EXPECT_EQ(*format(chain, "only-en", &args), "English only");
  // References inside a message also search the whole chain: only-en is found in the second
  // resource, while greet is taken from the first.
  EXPECT_EQ(*format(chain, "both", &args), "English only e Ciao Ann");
  // At this level an unknown message gives no value; returning the key itself is left to
  // DomainLoader.
  EXPECT_FALSE(format(chain, "nowhere").has_value());
}

}  // namespace
}  // namespace qv_i18n::fluent
