/*
 * Pins down the parameter record of the bases: its JSON writer and reader, the range check and the
 * schema. Values travel from Params through to_json to text and back through read_params, which
 * fills absent keys with defaults. Reading and range checking are separate steps: read_params
 * judges keys and types, while check reports the first value out of range. The schema is compared
 * with the writer, so a changed default has to show in both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/study_base/params.hpp"

namespace qva_algo::study_base {
namespace {

using qv_json::Value;

// Dereferences the parse result unchecked, so the text must be valid JSON; the malformed cases
// below are wrong in content, not in syntax.
Value parsed(const char* text) { return *qv_json::parse(text); }

TEST(StudyBaseParams, DefaultWriterListsEveryKeyInByteOrder) {
  // Compared as text, so key order, the .0 on whole doubles and null for an empty optional are all
  // part of the format.
  EXPECT_EQ(to_json(Params{}).dump(),
            R"({"art_fraction":0.3333333333333333,"art_thickness_mm":null,"back_margin_mm":2.0,)"
            R"("base_thickness_mm":10.0,"canine_clear_mm":2.0,"eu_heels":false,"eu_side_angle_deg":null,)"
            R"("front_angle_deg":25.0,"heel_angle_deg":115.0,"heel_length_mm":10.0,"labial_clear_mm":2.0,)"
            R"("lower_side_angle_deg":65.0,"m_base_mm":3.0,"side_angle_deg":65.0,"side_clear_mm":2.5,)"
            R"("style":"european","sulcus_reach_mm":8.0,"tolerance_mm":0.02,"total_height_mm":70.0,)"
            R"("vestibule_clear_mm":3.0,"voxel_mm":0.25})");
  EXPECT_EQ(Params{}.art_fraction, 1.0 / 3.0);
  Params nan;
  nan.m_base_mm = std::nan("");
  const Value w = to_json(nan);
  EXPECT_TRUE(w["m_base_mm"].is_null());
  EXPECT_FALSE(read_params(w).has_value());  // null is not a number
}

TEST(StudyBaseParams, ReaderAcceptsObjectsArraysAndTheTaggedStyle) {
  EXPECT_EQ(*read_params(parsed("{}")), Params{});
  EXPECT_EQ(*read_params(parsed("[]")), Params{});
  Params abo;
  abo.style = Style::Abo;
  EXPECT_EQ(*read_params(parsed(R"({"style":"abo"})")), abo);
  // An array is read by position in declaration order, and style is the first field. A short array
  // leaves the remaining fields at their defaults.
  EXPECT_EQ(*read_params(parsed(R"(["abo"])")), abo);
  EXPECT_EQ(*read_params(parsed(R"({"style":{"abo":null}})")), abo);
  // Null is accepted here because the field is optional; the same null for total_height_mm is
  // refused below.
  EXPECT_EQ(read_params(parsed(R"({"art_thickness_mm":null})"))->art_thickness_mm, std::nullopt);
  EXPECT_EQ(read_params(parsed(R"({"total_height_mm":70})"))->total_height_mm, 70.0);
  EXPECT_EQ(read_params(parsed(R"({"eu_side_angle_deg":75.5})"))->eu_side_angle_deg, 75.5);
  // Round trip of a record with every optional given.
  Params all;
  all.art_thickness_mm = 12.5;
  all.eu_side_angle_deg = 70;
  all.eu_heels = true;
  EXPECT_EQ(*read_params(to_json(all)), all);
}

TEST(StudyBaseParams, ReaderRefusals) {
  // The words are matched as substrings, so wording around them may change. Style names are
  // case-sensitive, the tagged form takes null as its only content, and 1 does not pass for true.
  // The long array has 22 elements for 21 fields.
  const struct {
    const char* json;
    std::vector<const char*> words;  // each must appear in the message
  } cases[] = {
      {R"({"colour":1})", {"colour", "style", "total_height_mm", "tolerance_mm"}},
      {R"({"style":"ABO"})", {"ABO", "european", "abo"}},
      {R"({"style":3})", {"enum Style"}},
      {R"({"style":{"abo":1}})", {"enum Style"}},
      {R"({"total_height_mm":null})", {"null"}},
      {R"({"eu_heels":1})", {"boolean"}},
      {R"(["abo",70,0.3,null,10,3,2,65,65,115,10,25,2.5,2,2,3,null,false,8,0.25,0.02,1])", {"22", "fewer elements"}},
      {"\"abo\"", {"struct Params"}},
  };
  for (const auto& c : cases) {
    const auto r = read_params(parsed(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    for (const char* w : c.words) EXPECT_NE(r.error().message().find(w), std::string::npos) << r.error().message();
  }
  // The unknown-key message lists the keys in declaration order.
  const std::string m = read_params(parsed(R"({"colour":1})")).error().message();
  // Both pairs run against alphabetical order, so a sorted key list would fail here.
  EXPECT_LT(m.find("total_height_mm"), m.find("art_fraction"));
  EXPECT_LT(m.find("voxel_mm"), m.find("tolerance_mm"));
}

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(StudyBaseParams, CheckMessagesInOrder) {
  // Each edit starts from the defaults, so one row tests one rule. Angle limits are inclusive: 91
  // and 170 pass, 90 does not. Negative zero passes as zero, while infinity and NaN are refused
  // even where a large value would be allowed. With voxel_mm and total_height_mm both 0, only the
  // height is reported, since it is checked first. The European side angle is checked even when
  // the style is Abo.
  const struct {
    void (*edit)(Params&);
    const char* message;  // empty: passes
  } cases[] = {
      {[](Params&) {}, ""},
      {[](Params& p) { p.art_fraction = 1; }, "art_fraction must be between 0 and 1, got 1"},
      {[](Params& p) { p.art_fraction = 0.999; }, ""},
      {[](Params& p) { p.heel_angle_deg = 90; }, "heel_angle_deg must be within 91..170 degrees, got 90"},
      {[](Params& p) { p.heel_angle_deg = 91; }, ""},
      {[](Params& p) { p.heel_angle_deg = 170; }, ""},
      {[](Params& p) { p.front_angle_deg = 0; }, ""},
      {[](Params& p) { p.side_angle_deg = 30; }, ""},
      {[](Params& p) { p.side_angle_deg = 90; }, ""},
      {[](Params& p) { p.side_angle_deg = 29.9; }, "side_angle_deg must be within 30..90 degrees, got 29.9"},
      {[](Params& p) { p.m_base_mm = -0.0; }, ""},
      {[](Params& p) { p.m_base_mm = -0.1; }, "m_base_mm must be zero or positive, got -0.1"},
      {[](Params& p) { p.tolerance_mm = 0; }, ""},
      {[](Params& p) { p.tolerance_mm = inf; }, "tolerance_mm must be zero or positive, got inf"},
      {[](Params& p) { p.voxel_mm = 0; }, "voxel_mm must be positive, got 0"},
      {[](Params& p) { p.voxel_mm = std::nan(""); }, "voxel_mm must be positive, got NaN"},
      {[](Params& p) { p.voxel_mm = 0, p.total_height_mm = 0; }, "total_height_mm must be positive, got 0"},
      {[](Params& p) { p.art_thickness_mm = 0; }, "art_thickness_mm must be positive, got 0"},
      {[](Params& p) { p.art_fraction = 0.5, p.art_thickness_mm.reset(); }, ""},
      {[](Params& p) { p.eu_side_angle_deg = 95, p.style = Style::Abo; },
       "eu_side_angle_deg must be within 30..90 degrees, got 95"},
      {[](Params& p) { p.lower_side_angle_deg = -inf; },
       "lower_side_angle_deg must be within 30..90 degrees, got -inf"},
  };
  for (const auto& c : cases) {
    Params p;
    c.edit(p);
    const auto e = check(p);
    if (*c.message == 0) {
      EXPECT_FALSE(e.has_value()) << e->message();
    } else {
      ASSERT_TRUE(e.has_value()) << c.message;
      EXPECT_EQ(e->kind, StudyBaseError::Kind::Message);
      EXPECT_EQ(e->message(), c.message);
    }
  }
  // An error from the geometry library keeps its own text and gains the prefix "geometry: ".
  EXPECT_EQ(StudyBaseError::geometry(qv_geom::GeomError::invalid("bad")).message(), "geometry: invalid input: bad");
}

TEST(StudyBaseParams, SchemaDescribesEveryField) {
  const Value s = params_schema();
  EXPECT_EQ(s["description"], "Parameters of the bases (defaults from the clinical table).");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["properties"].size(), 21u);
  // No key is required because the reader has a default for each, as the empty object above shows.
  EXPECT_FALSE(s.contains("required"));
  const Value defaults = to_json(Params{});
  for (const auto& [k, prop] : s["properties"].items()) {
    // The schema default must equal what the writer emits for a default record, including null for
    // the optional fields.
    EXPECT_EQ(prop["default"], defaults[k]) << k;
    EXPECT_TRUE(prop["description"].is_string()) << k;
  }
  EXPECT_EQ(s["properties"]["style"]["$ref"], "#/$defs/Style");
  // The line break inside the description is part of the expected text.
  EXPECT_EQ(s["properties"]["eu_side_angle_deg"]["description"],
            "European: angle of the sides to the back line (degrees); default\nalong the buccal segments of the upper "
            "arch.");
  const Value& style = s["$defs"]["Style"];
  EXPECT_EQ(style["description"], "Style of the base.");
  ASSERT_EQ(style["oneOf"].size(), 2u);
  EXPECT_EQ(style["oneOf"][0]["const"], "european");
  EXPECT_EQ(style["oneOf"][1]["description"], "American Board of Orthodontics: 70 mm pair, 65°/115° heptagon.");
}

}  // namespace
}  // namespace qva_algo::study_base
