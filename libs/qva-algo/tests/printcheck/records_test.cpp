/*
 * Pins the exact output of the print check's result records: the sentences in Italian and English,
 * the JSON form, and the reading of the options that steer the check. The records are filled in by
 * hand, so no mesh is examined here and a failure points to formatting or parsing alone. The
 * sentences and the JSON dump are compared whole, so a change of wording, key or number format has
 * to be made here as well.
 */
#include "qva_algo/printcheck/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qva_algo::printcheck {
namespace {

Problem of(Code c, int64_t n = 0) {
  Problem p;
  p.code = c;
  p.count = n;
  return p;
}

TEST(PrintCheckRecords, ProblemTexts) {
  EXPECT_EQ(of(Code::Genus, 1).text(Lang::En), "1 hole through the wall");
  EXPECT_EQ(of(Code::Genus, 2).text(Lang::En), "2 holes through the wall");
  Problem g = of(Code::Genus, 2);
  // Values picked for rounding to one decimal: 1.25 is exact in binary and its tie goes to the
  // even 1.2, -0.04 must print as 0.0 without a minus sign, and 30.06 goes up to 30.1. The Italian
  // text separates with semicolons because the comma is its decimal mark.
  g.at = {{1.25, -0.04, 3}, {10, 20, 30.06}};
  EXPECT_EQ(g.text(Lang::It),
            "2 fori passanti nella parete, vicino a (1,2; 0,0; 3,0), (10,0; 20,0; 30,1) (mm, coordinate del file)");
  EXPECT_EQ(g.text(Lang::En),
            "2 holes through the wall, near (1.2, 0.0, 3.0), (10.0, 20.0, 30.1) (mm, coordinates of the file)");
  Problem t = of(Code::TooThin);
  t.min_mm = 0.4;
  t.limit_mm = 0.5;
  EXPECT_EQ(t.text(Lang::It), "parete di 0,40 mm, sotto il minimo di 0,50 mm");
  Problem f = of(Code::DoesNotFit);
  f.size_mm = {210.3, 95, 40.2};
  f.plate_mm = *CheckOptions{}.build_plate_mm;
  EXPECT_EQ(f.text(Lang::En), "size 210.3 x 95.0 x 40.2 mm does not fit the build plate 204 x 110 x 220 mm");
  EXPECT_EQ(of(Code::Flap, 3).text(Lang::It), "3 vertici del guscio lontani dai denti (lembo)");
  EXPECT_EQ(of(Code::Empty).text(Lang::En), "empty file");
  EXPECT_EQ(of(Code::NonPositiveVolume).text(Lang::En), "volume not positive (inverted normals)");
  EXPECT_EQ(of(Code::BoundaryEdges, 3).text(Lang::En), "3 open edges");
}

TEST(PrintCheckRecords, JsonKeysInByteOrderAndNulls) {
  PrintCheck c;
  // JSON has no NaN, so this volume must come out as null, like the optionals left empty in this
  // record.
  c.volume_mm3 = std::numeric_limits<double>::quiet_NaN();
  c.self_intersections = 12;
  c.intersecting_pairs = {{1, 2}};
  Reach r;
  Fin fin;
  fin.at = {0.2, 1, 2};
  r.fins = {fin};
  c.reach = r;
  Problem g = of(Code::Genus, 1);
  g.at = {{1, 2, 3}};
  c.problems = {g, of(Code::Empty)};
  EXPECT_EQ(qv_json::dump(to_json(c)),
            "{\"boundary_edges\":0,\"bounds_max\":[0.0,0.0,0.0],\"bounds_min\":[0.0,0.0,0.0],\"degenerate\":0,"
            "\"fits_plate\":null,\"flipped_edges\":0,\"genus\":null,\"intersecting_pairs\":[[1,2]],"
            "\"min_thickness_mm\":null,\"nonmanifold_edges\":0,\"ok\":false,\"pieces\":0,\"problems\":[{\"at\":[[1.0,"
            "2.0,3.0]],\"code\":\"genus\",\"count\":1},{\"code\":\"empty\"}],\"reach\":{\"fins\":[{\"at\":[0.2,1.0,2.0],"
            "\"fdi\":null,\"max_mm\":0.0,\"vertices\":0}],\"limit_mm\":0.0,\"max_mm\":0.0,\"median_mm\":0.0,\"n_bar\":0,"
            "\"n_far\":0,\"p9999_mm\":0.0},\"self_intersections\":12,\"size_mm\":[0.0,0.0,0.0],\"triangles\":0,"
            "\"vertices\":0,\"volume_mm3\":null}");
}

TEST(PrintCheckRecords, OptionsReader) {
  EXPECT_EQ(read_options(qv_json::Value::object()), CheckOptions{});
  const auto o = read_options(qv_json::parse(R"({"min_thickness_mm":0.6,"build_plate_mm":null,"max_genus":null,
                                                 "thickness_samples":300,"self_intersections":false})")
                                  .value());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->min_thickness_mm, 0.6);
  // An explicit null empties an option, whereas leaving the key out keeps its default. The two
  // optionals are tested for presence, so a max_genus of 0 would fail here.
  EXPECT_FALSE(o->build_plate_mm || o->max_genus || o->self_intersections);
  EXPECT_EQ(o->thickness_samples, 300u);
  // A near miss of a real key is refused by name, so a misspelt option cannot silently leave the
  // default in force.
  const auto bad = read_options(qv_json::parse(R"({"min_thickness":0.6})").value());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("unknown field `min_thickness`")) << bad.error().text;
  EXPECT_FALSE(read_options(qv_json::parse(R"({"build_plate_mm":[1,2]})").value()));
  EXPECT_FALSE(read_options(qv_json::parse(R"({"max_genus":-1})").value()));
  EXPECT_FALSE(read_options(qv_json::parse("[]").value()));
  const auto schema = options_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"].size(), 5u);
  EXPECT_EQ(schema["properties"]["min_thickness_mm"]["description"],
            "Wall that no part of a shell may be thinner than (mm); `None` skips\nthe thickness (a model is solid).");
}

}  // namespace
}  // namespace qva_algo::printcheck
