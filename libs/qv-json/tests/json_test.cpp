/*
 * Pins down the behaviour of the qv_json library with GoogleTest, using two small record types and
 * an enum that are described to it through Tag overloads. Data mostly goes from text to a typed
 * value and back, and the tests compare exact output and exact error wording, so a reworded
 * message breaks them. Later tests cover number limits, nesting depth, generic values, the search
 * for non-finite numbers, UUIDs and strict reading. Apart from the shared types and two helpers
 * the tests keep no common state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "qv_json/json.hpp"
#include "qv_json/strict.hpp"
#include "qv_json/uuid.hpp"

namespace demo {

enum class Color { Red, Green, Blue };
// These lowercase names are what JSON carries: "Red" is refused as an unknown variant. The refusal
// message lists the names, so renaming one changes texts that several tests compare in full.
constexpr auto json_enum(qv_json::Tag<Color>) {
  return qv_json::enumeration<Color>("Color", {{Color::Red, "red"}, {Color::Green, "green"}, {Color::Blue, "blue"}});
}

struct Inner {
  std::array<double, 3> v{};
  // Compares doubles with ==, so -0.0 equals 0.0 and a record holding NaN never equals itself; the
  // round trip below therefore uses finite numbers only.
  bool operator==(const Inner&) const = default;
};
// Lives in the namespace of Inner so that argument-dependent lookup through Tag<Inner> can find it
// from library code.
inline auto json_record(qv_json::Tag<Inner>) { return qv_json::record<Inner>("Inner", qv_json::field("v", &Inner::v)); }

// zeta is declared first but sorts last, which lets the tests tell declaration order in record
// text from the sorted keys of a generic value.
struct Outer {
  std::string zeta;
  std::string note;
  Color color = Color::Red;
  std::vector<Inner> items;
  // JSON keys are strings, so the number is written as "21" and must read back as a plain decimal
  // from 0 to 255.
  std::map<uint8_t, Inner> by_tooth;
  std::map<Color, double> by_color;
  std::optional<double> extra;
  bool operator==(const Outer&) const = default;
};
// Only zeta and items are required. The order of the fields here is the order of writing, of the
// missing-field check and of the positional array form, so moving one changes accepted input as
// well as output.
inline auto json_record(qv_json::Tag<Outer>) {
  using namespace qv_json;
  // A default covers an absent key only: "note":null is still a type error. An absent color reads
  // as Blue although a fresh Outer holds Red, and an empty extra leaves its key out of the text.
  return record<Outer>("Outer", field("zeta", &Outer::zeta), field_or_empty("note", &Outer::note),
                       field_or("color", &Outer::color, Color::Blue), field("items", &Outer::items),
                       field_or_empty("by_tooth", &Outer::by_tooth), field_or_empty("by_color", &Outer::by_color),
                       optional_field("extra", &Outer::extra));
}

}  // namespace demo

namespace {

using demo::Color;
using demo::Inner;
using demo::Outer;
using qv_json::from_text;
using qv_json::to_text;

// Gives "(ok)" for a successful read, which matches no expected message, so an input accepted by
// mistake shows up as a text mismatch and error() is never asked of a good result.
std::string read_error(std::string_view text) {
  auto r = from_text<Outer>(text);
  return r ? std::string("(ok)") : r.error().message();
}

TEST(JsonRecord, WritesEveryFieldInDeclarationOrder) {
  Outer o;
  o.zeta = "z";
  o.items = {Inner{{1.0, 0.5, -0.0}}};
  // Inserted as 21 then 11, but the map orders keys by number, so "11" is written first. The
  // values also cover exponent form, 1e-7 and 1e16, and the ".0" that marks 3 as a floating-point
  // number.
  o.by_tooth = {{21, Inner{{1e-7, 1e16, 3}}}, {11, Inner{}}};
  EXPECT_EQ(*to_text(o),
            R"({"zeta":"z","note":"","color":"red","items":[{"v":[1.0,0.5,-0.0]}],)"
            R"("by_tooth":{"11":{"v":[0.0,0.0,0.0]},"21":{"v":[1e-7,1e16,3.0]}},"by_color":{}})");
  o.extra = 2.5;
  EXPECT_NE(to_text(o)->find(R"("extra":2.5)"), std::string::npos);
}

TEST(JsonRecord, RoundTripsAndFillsDefaults) {
  // Keys arrive out of declaration order, and the unknown one is skipped together with its nested
  // content.
  auto r = from_text<Outer>(R"({"items":[],"zeta":"a","unknown":{"deep":[1,2,{"x":null}]}})");
  // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not called
  // on a successful result.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->zeta, "a");
  EXPECT_EQ(r->note, "");
  EXPECT_EQ(r->color, Color::Blue);  // declared default, not the first value
  EXPECT_FALSE(r->extra);

  Outer o;
  // Covers a quote, a backslash, a newline, a control character and a non-ASCII letter, which need
  // different treatment in JSON text.
  o.zeta = "q\"\\\n\x01é";
  o.color = Color::Green;
  // 0.1 and 1.0 / 3.0 have no exact binary form, so the equality below holds only if enough digits
  // are written to restore the same double.
  o.items = {Inner{{0.1, 1.0 / 3.0, 1e300}}};
  o.by_color = {{Color::Blue, 1.5}, {Color::Red, -2}};
  o.extra = 7;
  auto back = from_text<Outer>(*to_text(o));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, o);
}

TEST(JsonRecord, ReadErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Key "300" is a number beyond 255 and so an invalid value, while "x" and "011" do not count as
  // numbers and are reported as strings of the wrong type. An enum may be a string or an object
  // with one key whose value is null, hence "expected string or map".
  const Case cases[] = {
      // First missing required key in declaration order, after all values.
      {R"({})", "missing field `zeta`"},
      {R"({"zeta":"a"})", "missing field `items`"},
      {R"({"items":[{"v":[1,2]}]})", "invalid length 2, expected an array of length 3"},
      {R"({"zeta":"a","items":[],"note":null})", "invalid type: null, expected a string"},
      {R"({"zeta":"a","items":[],"color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
      {R"({"zeta":"a","items":[],"color":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"zeta":"a","items":[],"by_tooth":{"300":{"v":[1,2,3]}}})", "invalid value: integer `300`, expected u8"},
      {R"({"zeta":"a","items":[],"by_tooth":{"x":{"v":[1,2,3]}}})", "invalid type: string \"x\", expected u8"},
      {R"({"zeta":"a","items":[],"by_tooth":{"011":{"v":[1,2,3]}}})", "invalid type: string \"011\", expected u8"},
      {R"("text")", "invalid type: string \"text\", expected struct Outer"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Outer"},
      {R"(true)", "invalid type: boolean `true`, expected struct Outer"},
      {R"({"zeta":"a","zeta":"b","items":[]})", "duplicate field `zeta`"},
      {R"({"zeta":"a","items":[{"v":[1,2,3],"v":[1,2,3]}]})", "duplicate field `v`"},
      // Defaulted fields count as read: zeta, note and color, then items.
      {R"(["a"])", "invalid length 3, expected struct Outer with 7 elements"},
      {R"({"zeta":"a","items":[],"color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"zeta":"a","items":[],"color":{"red":null,"blue":null}})", "invalid value: map, expected map with a single key"},
      {R"({"zeta":"a","items":[],"color":{"pink":1}})", "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"zeta":"a","items":[],"color":{"red":{}}})", "invalid type: map, expected unit"},
      {R"({"zeta":"a","items":[{"v":[1,2,3,4]}]})", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
  // Inner has one field, so its array form takes one element; the message gives the full length
  // found, 2, not the number of surplus elements.
  EXPECT_EQ(qv_json::from_text<Inner>(R"([[1,2,3],4])").error().message(), "invalid length 2, expected fewer elements in array");
}

TEST(JsonRecord, ArrayOfFieldsFormAndEnumObjectForm) {
  // Elements fill fields by position: zeta, note, color, items. In the last one the outer brackets
  // are the items list, the next are an Inner in array form and the innermost are its v. The array
  // may stop there because the remaining fields have defaults.
  auto r = from_text<Outer>(R"(["a","n",{"green":null},[[[1,2,3]]]])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->color, Color::Green);
  // Must stop the test on a wrong size, since the next line indexes the first element.
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].v[2], 3.0);
  EXPECT_EQ(r->by_color.size(), 0u);
}

TEST(JsonSet, AscendingOnWriteAnyOrderOnRead) {
  // The repeated "blue" collapses without an error, and writing follows enumerator order, so red
  // comes before blue.
  auto r = qv_json::from_text<std::set<Color>>(R"(["blue","red","blue"])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::set<Color>{Color::Red, Color::Blue}));
  EXPECT_EQ(*to_text(*r), R"(["red","blue"])");
  // An object with a null value is a valid form of a single enum value, but not of a set.
  EXPECT_EQ(qv_json::from_text<std::set<Color>>(R"({"red":null})").error().message(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(qv_json::from_text<std::set<Color>>(R"(["red","pink"])").error().message(),
            "unknown variant `pink`, expected one of `red`, `green`, `blue`");
}

TEST(JsonNumbers, IntegerAndFloatRules) {
  using qv_json::read;
  using qv_json::Value;
  EXPECT_EQ(*read<uint32_t>(Value(4294967295u)), 4294967295u);
  EXPECT_EQ(read<uint32_t>(Value(-1)).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read<uint8_t>(Value(11.5)).error().message(), "invalid type: floating point `11.5`, expected u8");
  // Even a whole-valued float is refused for an integer type, while the next check shows that an
  // integer is accepted for a double.
  EXPECT_EQ(read<uint8_t>(Value(11.0)).error().message(), "invalid type: floating point `11.0`, expected u8");
  EXPECT_EQ(*read<double>(Value(3)), 3.0);
  // 1e300 exceeds the float range of about 3.4e38 and is refused instead of becoming infinity.
  EXPECT_EQ(read<float>(Value(1e300)).error().message(), "invalid value: floating point `1e300`, expected f32");
  // Single precision keeps its own shortest form in text and in values.
  EXPECT_EQ(*to_text(0.1f), "0.1");
  // Plainly widening 0.1f to double would print as 0.10000000149011612, so the conversion to a
  // value has to keep the short form.
  EXPECT_EQ(qv_json::dump(*qv_json::to_value(0.1f)), "0.1");
  // Non-finite numbers are written as null.
  EXPECT_EQ(*to_text(std::vector<double>{std::nan(""), -INFINITY, 2}), "[null,null,2.0]");
  // The smallest subnormal, the largest finite double, a sum that is not exactly 0.3, and a small
  // negative number; each must survive text exactly.
  const double hard[] = {5e-324, 1.7976931348623157e308, 0.1 + 0.2, -123456.789e-30};
  for (double d : hard) EXPECT_EQ(*from_text<double>(*to_text(d)), d);
  EXPECT_FALSE(qv_json::parse("1e400"));
}

TEST(JsonParse, DepthLimitIsAReadError) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(qv_json::parse(nested(qv_json::kMaxDepth, '[', ']')));
  // One level past the limit must fail, which together with the check above fixes the boundary
  // exactly.
  auto deep = qv_json::parse(nested(qv_json::kMaxDepth + 1, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit exceeded"), std::string::npos);
  // Far beyond any stack: refused without recursion, objects too.
  std::string objects;
  // Each step opens one more object, and the closing braces added below make the text well formed,
  // so depth is the only reason to refuse it.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(qv_json::parse(objects + "1" + std::string(200000, '}')));
  EXPECT_FALSE(qv_json::parse(std::string(1000000, '[')));
  EXPECT_FALSE(from_text<Outer>(nested(100000, '[', ']')));
}

TEST(JsonParse, SyntaxErrors) {
  // Includes text after a complete value, "[1] 2", and a string holding a byte that is not UTF-8;
  // both must fail like ordinary syntax errors.
  const char* bad[] = {"", "{", "[1,]", "{\"a\" 1}", "nul", "[1] 2", "\"\xff\"", "{'a':1}"};
  for (const char* t : bad) {
    auto r = qv_json::parse(t);
    ASSERT_FALSE(r) << t;
    EXPECT_FALSE(r.error().message().empty());
    // nlohmann::json starts its exception texts with this prefix, which must not reach the caller.
    EXPECT_FALSE(r.error().message().starts_with("[json.exception")) << r.error().message();
  }
}

TEST(JsonValue, GenericObjectsKeepKeysSortedByBytes) {
  auto v = qv_json::parse(R"({"b":1,"a":{"z":true,"Z":null},"\u00e9":2,"B":[1.5,"x"]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(qv_json::dump(*v), R"({"B":[1.5,"x"],"a":{"Z":null,"z":true},"b":1,"é":2})");
  // A record turned into a value has the same keys, sorted.
  Outer o;
  o.zeta = "z";
  auto val = qv_json::to_value(o);
  ASSERT_TRUE(val);
  EXPECT_EQ(qv_json::dump(*val), R"({"by_color":{},"by_tooth":{},"color":"red","items":[],"note":"","zeta":"z"})");
}

TEST(JsonText, PrettyStyle) {
  auto v = qv_json::parse(R"({"a":[],"b":{},"c":[1,{"d":"e"}]})");
  // Empty containers stay on one line, and the text ends without a newline.
  EXPECT_EQ(qv_json::dump(*v, qv_json::Style::Pretty),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"e\"\n    }\n  ]\n}");
}

TEST(JsonText, InvalidTextsCannotBeWritten) {
  auto r = to_text(std::filesystem::path("a\xff.stl"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
  // 0xC3 opens a two-byte sequence whose second byte is absent, so the writer reports an error.
  EXPECT_FALSE(to_text(std::string("\xc3")));
  // The lone 0xff gives one U+FFFD, and the cut-off sequence e2 82 gives one for both bytes
  // together; the complete four-byte character passes unchanged.
  EXPECT_EQ(qv_json::utf8_lossy("a\xff\xe2\x82z\xf0\x9f\x98\x80"), "a\uFFFD\uFFFDz\U0001F600");
}

TEST(JsonCheck, FindsFirstNonFiniteWithItsPath) {
  const double nan = std::nan("");
  Outer o;
  EXPECT_EQ(qv_json::find_non_finite(o), std::nullopt);
  o.items = {Inner{{1, 2, 3}}, Inner{{1e308, -0.0, nan}}};
  // Adds a second bad number, yet items[1] is still reported because items is declared before
  // by_tooth; clearing items then reveals this one.
  o.by_tooth = {{21, Inner{{INFINITY, 0, 0}}}};
  EXPECT_EQ(qv_json::find_non_finite(o), "items[1].v[2]");
  o.items.clear();
  EXPECT_EQ(qv_json::find_non_finite(o), "by_tooth[21].v[0]");
  o.by_tooth.clear();
  o.by_color = {{Color::Green, nan}};
  // Map keys appear as they are written: enum names in quotes, integers bare as in by_tooth[21].
  EXPECT_EQ(qv_json::find_non_finite(o), "by_color[\"green\"]");
  EXPECT_EQ(qv_json::find_non_finite(nan), "(root)");
  std::map<std::string, double> odd{{"a\"b\\", nan}};
  EXPECT_EQ(qv_json::find_non_finite(odd), R"(["a\"b\\"])");
  auto doc = qv_json::parse(R"({"k":[0,{"m":1}]})");
  (*doc)["k"][1]["m"] = -INFINITY;
  // Keys of a generic object are quoted in brackets even at the root, unlike the bare field names
  // of a record.
  EXPECT_EQ(qv_json::find_non_finite(*doc), "[\"k\"][1][\"m\"]");
  // A failure of the writer is reported with its own message.
  std::vector<std::filesystem::path> paths{"ok", "bad\xff"};
  // A returned text is therefore not necessarily a path: it can also be the writer's error
  // message.
  EXPECT_EQ(qv_json::find_non_finite(paths), "path contains invalid UTF-8 characters");
  // A true result means that a problem was found, the reverse of a read result.
  auto found = qv_json::check_finite(std::vector<double>{1, nan});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->message(), "non-finite number");
}

TEST(JsonUuid, RandomVersion4AndTextForms) {
  std::set<qv_json::Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    auto u = qv_json::Uuid::new_v4();
    std::string t = u.to_string();
    ASSERT_EQ(t.size(), 36u);
    // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, and holds the version. Index 19
    // holds the variant, whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
    EXPECT_EQ(qv_json::Uuid::parse(t), u);
    seen.insert(u);
  }
  // Version 4 leaves 122 random bits, so a repeat among 64 values points to a broken generator,
  // not to chance.
  EXPECT_EQ(seen.size(), 64u);
  auto up = qv_json::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(qv_json::Uuid::parse("67e5504410b1426f9247bb680e5fe0c8"), up);
  EXPECT_EQ(qv_json::Uuid::parse("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), up);
  EXPECT_EQ(qv_json::Uuid::parse("urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"), up);
  // Wrong in turn: empty, one digit short, a wrong separator, a non-hex digit, mismatched
  // brackets, and the urn prefix before digits without hyphens.
  for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
                          "g7e55044-10b1-426f-9247-bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8]",
                          "urn:uuid:67e5504410b1426f9247bb680e5fe0c8"})
    EXPECT_FALSE(qv_json::Uuid::parse(bad)) << bad;
  for (const char* bad : {"x", "g7e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    const std::string m = qv_json::read<qv_json::Uuid>(qv_json::Value(bad)).error().message();
    EXPECT_TRUE(m.starts_with("UUID parsing failed: ")) << m;
  }
  EXPECT_EQ(qv_json::read<qv_json::Uuid>(qv_json::Value(5)).error().message(),
            "invalid type: integer `5`, expected a formatted UUID string");
}

}  // namespace

namespace {

TEST(JsonStrict, RefusesUnknownKeysAtEveryDepthAndReadsTheRest) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  };
  // The same unknown keys that from_text skips are refused here, also inside items and when the
  // outer record is in array form.
  const Case cases[] = {
      {R"({"zeta":"a","items":[{"v":[1,2,3]}]})", nullptr},
      {R"(["a","n","red",[]])", nullptr},
      {R"({"zeta":"a","items":[],"unknown":1})", "unknown field `unknown`"},
      {R"({"zeta":"a","items":[{"v":[1,2,3],"w":0}]})", "unknown field `w`, expected `v`"},
      {R"(["a","n","red",[{"v":[1,2,3],"w":0}]])", "unknown field `w`, expected `v`"},
      {R"({"zeta":"a"})", "missing field `items`"},
  };
  for (const auto& c : cases) {
    auto v = qv_json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = qv_json::read_strict<Outer>(*v);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // Searches for the expected text within the message, so a case may give only a part of it.
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << ": " << r.error().message();
  }
}

}  // namespace
