// JSON forms of tooth numbers, roles, blob references, poses and scans, and
// of the containers keyed by them: what the readers accept and the exact
// messages of what they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/case.hpp"
#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"

namespace {

using namespace qv_case;
using qv_json::from_text;
using qv_json::to_text;

// n must be a valid tooth number, because the result is dereferenced unchecked.
Fdi tooth(uint8_t n) { return *Fdi::try_from(n); }

// Gives the error message of reading text as T, or "(read)" on success, a marker that differs from
// the messages expected below.
template <class T>
std::string error_of(const std::string& text) {
  auto r = from_text<T>(text);
  if (r) return "(read)";
  return r.error().message();
}

struct ReadRow {
  std::string text;
  std::string error;  // empty: reads
};

// The accepted values mark the edges of the FDI scheme: quadrants 1 to 4 have teeth 1 to 8, and
// quadrants 5 to 8 have teeth 1 to 5, so 48 and 85 read while 49 and 86 do not. The number must be
// a u8 first: 300 and -11 fail there, whereas 19 fits and fails the tooth check afterwards. 1e1
// counts as floating point although its value is whole.
TEST(ToothJson, ValuesAndMemberNames) {
  const ReadRow values[] = {
      {"11", ""}, {"18", ""}, {"48", ""}, {"51", ""}, {"55", ""}, {"81", ""}, {"85", ""},
      {"\"11\"", "invalid type: string \"11\", expected u8"},
      {"11.0", "invalid type: floating point `11.0`, expected u8"},
      {"1e1", "invalid type: floating point `10.0`, expected u8"},
      {"-11", "invalid value: integer `-11`, expected u8"},
      {"300", "invalid value: integer `300`, expected u8"},
      {"null", "invalid type: null, expected u8"},
      {"19", "invalid FDI tooth number: 19"}, {"0", "invalid FDI tooth number: 0"},
      {"10", "invalid FDI tooth number: 10"}, {"49", "invalid FDI tooth number: 49"},
      {"56", "invalid FDI tooth number: 56"}, {"86", "invalid FDI tooth number: 86"},
      {"90", "invalid FDI tooth number: 90"},
  };
  for (const ReadRow& r : values) {
    auto f = from_text<Fdi>(r.text);
    EXPECT_EQ(f ? "" : f.error().message(), r.error) << r.text;
  }
  using Map = std::map<Fdi, double>;
  // Only the canonical digits name a tooth.
  for (const char* name : {"011", "+11", "11.0", "11 ", " 11", "1e1", "", "x"})
    EXPECT_NE(error_of<Map>(std::string(R"({")") + name + R"(":1})"), "(read)") << name;
  // Member names pass the same two checks as values: 19 fails as a tooth, -11 already as u8.
  EXPECT_EQ(error_of<Map>(R"({"11":1,"19":2})"), "invalid FDI tooth number: 19");
  EXPECT_EQ(error_of<Map>(R"({"-11":1})"), "invalid value: integer `-11`, expected u8");
  EXPECT_EQ(error_of<Map>("[]"), "invalid type: sequence, expected a map");

  auto m = from_text<Map>(R"({"12":0.5,"11":2})");
  ASSERT_TRUE(m);
  // Read in the order 12, 11 and written by tooth number; the integer 2 comes back as 2.0 because
  // the map holds doubles.
  EXPECT_EQ(*to_text(*m), R"({"11":2.0,"12":0.5})");
  EXPECT_EQ(qv_json::dump(*qv_json::to_value(*m)), R"({"11":2.0,"12":0.5})");
  EXPECT_EQ(*to_text(tooth(11)), "11");
  EXPECT_EQ(*to_text(Map{}), "{}");
}

// A pair is an array of exactly two teeth, and the messages for too few and too many elements
// differ. Equal teeth are accepted in a pair and in a list, and both keep their order.
TEST(ToothJson, ContainersAndNonFiniteNumbers) {
  using Pair = std::pair<Fdi, Fdi>;
  auto p = from_text<Pair>("[12,11]");
  ASSERT_TRUE(p);
  EXPECT_EQ(*to_text(*p), "[12,11]");
  EXPECT_TRUE(from_text<Pair>("[11,11]"));
  EXPECT_EQ(error_of<Pair>("[11]"), "invalid length 1, expected an array of length 2");
  EXPECT_EQ(error_of<Pair>("[11,12,13]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error_of<Pair>("{}"), "invalid type: map, expected an array of length 2");
  EXPECT_EQ(error_of<Pair>("[11,19]"), "invalid FDI tooth number: 19");

  auto list = from_text<std::vector<Fdi>>("[21,11,21]");
  ASSERT_TRUE(list);
  EXPECT_EQ(*to_text(*list), "[21,11,21]");
  EXPECT_EQ(error_of<std::vector<Fdi>>("11"), "invalid type: integer `11`, expected a sequence");

  EXPECT_EQ(*from_text<std::optional<Fdi>>("null"), std::nullopt);
  EXPECT_EQ(*to_text(std::optional<Fdi>{}), "null");
  EXPECT_EQ(*to_text(std::vector<std::tuple<Fdi, double, double>>{{tooth(11), 0.4, 2.5}}), "[[11,0.4,2.5]]");

  // NaN and infinity are both written as null, which does not read back as f64, so such a map does
  // not survive a round trip. Tooth 11 is found first although 21 is listed first here, and a
  // tooth stands in the path as a bare number.
  std::map<Fdi, double> speeds{{tooth(21), NAN}, {tooth(11), INFINITY}};
  EXPECT_EQ(*to_text(speeds), R"({"11":null,"21":null})");
  EXPECT_EQ(qv_json::find_non_finite(speeds), "[11]");
  EXPECT_EQ(error_of<decltype(speeds)>(*to_text(speeds)), "invalid type: null, expected f64");
}

// A role is a string, or an object with one member that has the role as its name and null as its
// value. Names match exactly, without trimming or folding of case. An empty object and one with
// two members get the same message.
TEST(RoleJson, Forms) {
  const ReadRow rows[] = {
      {R"("upper")", ""},
      {R"({"upper":null})", ""},
      {R"("Upper")", "unknown variant `Upper`, expected one of `upper`, `lower`, `bite`"},
      {R"("UPPER")", "unknown variant `UPPER`, expected one of `upper`, `lower`, `bite`"},
      {R"(" upper")", "unknown variant ` upper`, expected one of `upper`, `lower`, `bite`"},
      {R"({"upper":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"upper":null,"lower":null})", "invalid value: map, expected map with a single key"},
      {R"({"top":1})", "unknown variant `top`, expected one of `upper`, `lower`, `bite`"},
      {R"(0)", "invalid type: integer `0`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["upper"])", "invalid type: sequence, expected string or map"},
  };
  for (const ReadRow& r : rows) {
    auto role = from_text<ScanRole>(r.text);
    EXPECT_EQ(role ? "" : role.error().message(), r.error) << r.text;
  }
  EXPECT_EQ(*from_text<ScanRole>(R"({"bite":null})"), ScanRole::Bite);

  using ArchMap = std::map<ScanRole, BlobRef>;
  const std::string a(64, 'a'), b(64, 'b');
  auto m = from_text<ArchMap>(R"({"bite":")" + b + R"(","upper":")" + a + R"("})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  // The text has bite first; the map follows the order of the ScanRole values instead.
  EXPECT_EQ(m->begin()->first, ScanRole::Upper);
  // Compact text in role order; a JSON value in name order.
  EXPECT_EQ(*to_text(*m), R"({"upper":")" + a + R"(","bite":")" + b + R"("})");
  EXPECT_EQ(qv_json::dump(*qv_json::to_value(*m)), R"({"bite":")" + b + R"(","upper":")" + a + R"("})");
  EXPECT_EQ(error_of<ArchMap>("null"), "invalid type: null, expected a map");
  EXPECT_EQ(error_of<ArchMap>(R"({"0":")" + a + R"("})"), "unknown variant `0`, expected one of `upper`, `lower`, `bite`");
  EXPECT_EQ(error_of<ArchMap>(R"({"upper":")" + a + R"(","lower":"x"})"), "invalid blob reference: \"x\"");

  // The scan triples of the view key.
  std::string triples;
  write_scan_triples(triples, {});
  EXPECT_EQ(triples, "[]");
  // Cleared so that the next comparison sees just the text of the second call.
  triples.clear();
  write_scan_triples(triples, {{ScanRole::Lower, BlobRef{}, Pose{}}});
  EXPECT_EQ(triples, R"([["lower",")" + std::string(64, '0') + R"(",{"t":[0.0,0.0,0.0],"q":[0.0,0.0,0.0,1.0]}]])");
  EXPECT_EQ(scan_role_name(ScanRole::Bite), "bite");
  // The key parser on its own gives the same message as the map reader above.
  EXPECT_EQ(scan_role_from_key("0").error().message(), "unknown variant `0`, expected one of `upper`, `lower`, `bite`");
  EXPECT_EQ(*scan_role_from_json(qv_json::Value("lower")), ScanRole::Lower);
  std::map<ScanRole, std::vector<double>> lines{{ScanRole::Lower, {1.0, NAN}}};
  // The path joins the quoted role name with the index of the NaN, 1 for the second element.
  EXPECT_EQ(qv_json::find_non_finite(lines), R"(["lower"][1])");
}

TEST(BlobJson, ReferencesAndMaps) {
  const std::string up = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  std::string low = up;
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Digests read in either case and are written in lower case, so the output may differ from the
  // input.
  EXPECT_EQ(*to_text(*from_text<BlobRef>('"' + up + '"')), '"' + low + '"');
  // The first three rows just miss the form: 63 digits, 65 digits, and 64 characters with a g at
  // the end. The message quotes the input as JSON, so a quote inside it is escaped.
  const ReadRow rows[] = {
      {'"' + low.substr(1) + '"', "invalid blob reference: \"" + low.substr(1) + "\""},
      {'"' + low + "0\"", "invalid blob reference: \"" + low + "0\""},
      {"\"" + low.substr(1) + "g\"", "invalid blob reference: \"" + low.substr(1) + "g\""},
      {R"("")", R"(invalid blob reference: "")"},
      {R"("a\"b")", R"(invalid blob reference: "a\"b")"},
      {"5", "invalid type: integer `5`, expected a string"},
  };
  for (const ReadRow& r : rows) EXPECT_EQ(error_of<BlobRef>(r.text), r.error) << r.text;

  // Sorted by digest bytes, which is the order of the lower-case names;
  // names differing only in case are one blob, and the value read last stays.
  using Counts = std::map<BlobRef, uint32_t>;
  const std::string z = std::string(63, 'f') + "0";
  // low and up are the same digest, with counts 1 and 2. Names are read in byte order, capitals
  // before small letters, so up is read first and low overwrites it: 1 stays although 2 comes
  // later in the text. z makes the second entry.
  auto c = from_text<Counts>(R"({")" + low + R"(":1,")" + up + R"(":2,")" + z + R"(":3})");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ(c->begin()->second, 1u);  // "0123...ABCDEF" sorts before "0123...abcdef"
  EXPECT_EQ(*to_text(*c), R"({")" + low + R"(":1,")" + z + R"(":3})");
  EXPECT_EQ(error_of<Counts>(R"({")" + low + R"(":-1})"), "invalid value: integer `-1`, expected u32");

  using Moves = std::map<std::string, Pose>;
  // Plain string names are taken as they are, with no check of their form.
  auto moves = from_text<Moves>(R"({"not a uuid":{"t":[1,2,3],"q":[0,0,0,1]}})");
  ASSERT_TRUE(moves);
  EXPECT_EQ(moves->begin()->first, "not a uuid");
  EXPECT_EQ(error_of<Moves>("[]"), "invalid type: sequence, expected a map");
  // A quote inside a name is escaped in the path.
  EXPECT_EQ(qv_json::find_non_finite(Moves{{"a\"b", Pose{{0, NAN, 0}, {0, 0, 0, 1}}}}), R"(["a\"b"].t[1])");
}

// The first three texts spell one pose: members in either order, with the unknown r skipped, and
// an array by position with t before q.
TEST(PoseJson, Readers) {
  auto a = from_text<Pose>(R"({"q":[0,0,0,1],"r":5,"t":[1,2,3]})");
  auto b = from_text<Pose>(R"({"t":[1,2,3],"q":[0,0,0,1]})");
  auto c = from_text<Pose>(R"([[1,2,3],[0,0,0,1]])");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(a->t, (Vec3{1.0, 2.0, 3.0}));
  // Kept as read: zero and non-unit quaternions.
  EXPECT_EQ(from_text<Pose>(R"({"t":[0,0,0],"q":[0,0,0,0]})")->q, (Quat{0, 0, 0, 0}));
  EXPECT_EQ(from_text<Pose>(R"({"t":[0,0,0],"q":[0,0,0,2]})")->q, (Quat{0, 0, 0, 2}));
  // With both members absent, t is named. A list that is too short is told the count it needs, one
  // that is too long is told to have fewer elements; this holds for the pose array as well as for
  // t and q. A quoted number is not converted.
  const ReadRow rows[] = {
      {R"({"q":[0,0,0,1]})", "missing field `t`"},
      {R"({})", "missing field `t`"},
      {R"({"t":[0,0,0]})", "missing field `q`"},
      {R"([[1,2,3]])", "invalid length 1, expected struct Pose with 2 elements"},
      {R"([])", "invalid length 0, expected struct Pose with 2 elements"},
      {R"([[1,2,3],[0,0,0,1],[0]])", "invalid length 3, expected fewer elements in array"},
      {R"({"t":[1,2],"q":[0,0,0,1]})", "invalid length 2, expected a sequence of 3 f64 values"},
      {R"({"t":[1,2,3],"q":[0,0,0,1,0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"t":[1,"1",3],"q":[0,0,0,1]})", "invalid type: string \"1\", expected f64"},
      {R"({"t":{},"q":[0,0,0,1]})", "invalid type: map, expected a sequence of 3 f64 values"},
      {R"({"t":[0,0,0],"q":5})", "invalid type: integer `5`, expected a sequence of 4 f64 values"},
      {R"(5)", "invalid type: integer `5`, expected struct Pose"},
  };
  for (const ReadRow& r : rows) EXPECT_EQ(error_of<Pose>(r.text), r.error) << r.text;

  const Pose nan{{0, 0, NAN}, {0, 0, 0, 1}};
  // A pose with a NaN can be written, as null, but the result is refused on reading.
  EXPECT_EQ(*to_text(nan), R"({"t":[0.0,0.0,null],"q":[0.0,0.0,0.0,1.0]})");
  EXPECT_EQ(error_of<Pose>(*to_text(nan)), "invalid type: null, expected f64");
  // Both t and q hold a NaN; t is searched first.
  EXPECT_EQ(qv_json::find_non_finite(Pose{{NAN, 0, 0}, {0, 0, NAN, 1}}), "t[0]");
}

TEST(ScanJson, Reader) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string mesh = '"' + std::string(64, 'c') + '"';
  const std::string pose = R"({"t":[0,0,0],"q":[0,0,0,1]})";
  // Builds a scan object without role_source, so its default applies unless extra supplies one.
  // extra lands just before the closing brace and must begin with a comma if it is not empty.
  auto obj = [&](const std::string& extra, bool with_id = true, bool with_mesh = true) {
    std::string s = "{";
    if (with_id) s += R"("id":")" + id + R"(",)";
    s += R"("role":"lower","source_name":"demo","source_units":"mm","import_xform":)" + pose;
    if (with_mesh) s += R"(,"mesh":)" + mesh;
    return s + extra + "}";
  };
  auto units = [&](const std::string& u) {
    std::string t = obj("");
    // Replaces the four characters of "mm" with its quotes, so u must be a complete JSON value.
    return t.replace(t.find(R"("mm")"), 4, u);
  };
  auto s = from_text<Scan>(obj(R"(,"notes":[1,{"x":2}])"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->role_source, RoleSource::Explicit);
  // The default is written out although the input did not have the member.
  EXPECT_NE(to_text(*s)->find(R"("role_source":"explicit")"), std::string::npos);

  std::string upper_id = id;
  for (char& ch : upper_id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The tail starts at the first quote followed by a comma, the one that closes the id, so the
  // upper-case id takes the place of the original.
  auto up = from_text<Scan>(R"({"id":")" + upper_id + obj("").substr(obj("").find("\",")));
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->id.to_string(), id);

  // Holds the seven fields by position and leaves off the closing bracket, so that a row below can
  // add an eighth element.
  const std::string five = R"([")" + id + R"(","lower","detected","demo","mm",)" + pose + "," + mesh;
  auto arr = from_text<Scan>(five + "]");
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->role_source, RoleSource::Detected);

  // The short array has two elements, yet the message says length 3: role_source, the third field,
  // has a default, so the first one really missed is source_name at index 3. When id and mesh are
  // both absent, id is named.
  const ReadRow rows[] = {
      {obj("", true, false), "missing field `mesh`"},
      {obj("", false, false), "missing field `id`"},
      {R"([")" + id + R"(","lower"])", "invalid length 3, expected struct Scan with 7 elements"},
      {five + ",1]", "invalid length 8, expected fewer elements in array"},
      {R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {obj(R"(,"role_source":"Explicit")"),
       "unknown variant `Explicit`, expected one of `explicit`, `file_name`, `detected`, `detected_unsure`, "
       "`provisional`"},
      {obj(R"(,"role_source":{"detected":1})"), "invalid type: integer `1`, expected unit"},
      {units("1"), "invalid type: integer `1`, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected struct Scan"},
  };
  for (const ReadRow& r : rows) EXPECT_EQ(error_of<Scan>(r.text), r.error) << r.text;
  // The object form with null works for role_source and source_units as it does for roles.
  EXPECT_EQ(from_text<Scan>(obj(R"(,"role_source":{"detected":null})"))->role_source, RoleSource::Detected);
  EXPECT_EQ(from_text<Scan>(units(R"({"cm":null})"))->source_units, Units::Centimeters);
}

}  // namespace
