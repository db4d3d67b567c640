/*
 * Pins the observable behaviour of the settings records: their exact JSON bytes, the inputs and
 * error texts of their readers, their range checks, and their debug text and enum schemas. Text
 * goes in through from_text or read_error and comes back as a record or a message, while to_text
 * gives the bytes to compare. Range checks run separately on records already filled in, so a value
 * can read without error and still be reported by out_of_range. Expected strings are compared byte
 * for byte, so a change to a field's order, default or spelling has to be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_model/settings.hpp"

#include "codec_support.hpp"

namespace {

using namespace qva_model;
using qv_json::from_text;
using qv_json::to_text;

using qva_codec_test::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();

using qva_codec_test::read_error;

// Kept apart because it is compared twice: alone as a default StagingSettings, and spliced in as
// the "staging" member of the full Settings text. Keys stand in written order, and whole
// floating-point values keep their fraction, as in 2.0.
constexpr const char* kStagingDefault =
    R"({"step_linear_mm":0.25,"step_vertical_mm":0.25,"step_rotation_deg":2.0,"step_rotation_round_deg":1.5,)"
    R"("step_angular_deg":1.0,"max_crown_step_mm":0.33,"perio":"healthy","pattern":"auto","collision_check":true,)"
    R"("collision_tol_mm":0.1,"overcorrection":false})";

TEST(Settings, DefaultCompactBytes) {
  EXPECT_EQ(*to_text(StagingSettings{}), kStagingDefault);
  EXPECT_EQ(*to_text(TrimParams{}),
            R"({"mode":"smooth","margin_gap_mm":1.5,"recess_mm":0.0,"scallop_mm":1.5,"papilla_relief_mm":1.0,)"
            R"("equator_offset_mm":0.0,"extension_mm":2.0,"insertion_axis":"per_tooth"})");
  // The expected text shows two forms that are easy to break: an unset start_date is written as
  // null rather than left out, and art_fraction is written with 16 digits, enough to read back as
  // exactly 1.0 / 3.0.
  const std::string settings =
      std::string(R"({"staging":)") + kStagingDefault +
      R"(,"interval_days":14,"interval_policy":"fixed","start_date":null,"wear_hours":22.0,)"
      R"("shell_thickness_mm":1.0,"clearance_mm":0.0,"gum_clearance_mm":0.3,)"
      R"("study_base":{"style":"european","total_height_mm":70.0,"art_fraction":0.3333333333333333,)"
      R"("base_thickness_mm":10.0,"m_base_mm":3.0,"back_margin_mm":2.0,"side_angle_deg":65.0,)"
      R"("heel_angle_deg":115.0,"side_clear_mm":2.5,"vestibule_clear_mm":3.0},)"
      R"("find_teeth":{"third_molars":false,"missing":[]},)"
      R"("segmentation":{"target_faces":30000,"eta_convex":0.2,"sigma":1.0},)"
      R"("setup":{"align_scope":"all","line_sigma_mm":5.0,"normal_tol_mm":0.1,"rot_tol_deg":1.0,)"
      R"("post_normal_tol_mm":0.3,"post_rot_tol_deg":5.0,"pos_tol_mm":0.1,"contact_tol_mm":0.15,)"
      R"("fix_molars":false,"align_fixed":true,"fix_third":true,"midline":"keep","incisor_weight":4.0,)"
      R"("priority":"ipr_exp_pro","expansion_upper_mm":2.0,"expansion_lower_posterior_mm":2.0,)"
      R"("expansion_lower_canine_mm":0.0,"advance_max_mm":1.0,"retract_max_mm":2.0,"close_spaces":true,)"
      R"("ipr_zone":"anterior_premolars","ipr_surface_cap_mm":0.25,"enamel_fraction":0.5,"distal_max_mm":0.0,)"
      R"("leveling":"smooth","vertical_max_mm":1.0,"level_tol_mm":0.5,"level_canines":false,)"
      R"("adjust_step_mm":0.1,"adjust_step_deg":1.0},)"
      R"("stamp":{"enabled":true,"tooth":"M6R","face":"lingual","read":"inside","date":"production",)"
      R"("date_format":"DDMMYY","code":"","height_mm":0.7,"depth_mm":0.08,"min_wall_mm":0.35},)"
      R"("quality":"standard"})";
  EXPECT_EQ(*to_text(Settings{}), settings);
  // Empty object, empty array and the written default all read as the default.
  for (const char* t : {"{}", "[]", settings.c_str()}) {
    auto r = from_text<Settings>(t);
    // The assertion ends the test here on failure, so the next line never dereferences a result
    // that holds an error.
    ASSERT_TRUE(r) << t << ": " << r.error().message();
    EXPECT_EQ(*r, Settings{}) << t;
  }
}

TEST(Settings, ReadsObjectsArraysAndSpellings) {
  // An array fills the fields by position: {} goes to staging, 7 to interval_days, and fields past
  // the end of the array keep their defaults. Reordering the fields would therefore change what
  // stored arrays mean.
  auto s = from_text<Settings>(R"([{}, 7])");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->interval_days, 7u);
  EXPECT_EQ(s->staging, StagingSettings{});

  // Three allowances in one text: the unknown key "extra" is ignored, the integer 1 is accepted
  // for a floating-point field, and an enum may be given as an object whose single key is the
  // variant and whose value is null.
  auto st = from_text<StagingSettings>(R"({"pattern":"structured","extra":1,"step_linear_mm":1,"perio":{"stage2":null}})");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->pattern, StagingPattern::Structured);
  EXPECT_EQ(st->perio, PerioStage::Stage2);
  EXPECT_EQ(st->step_linear_mm, 1.0);
  EXPECT_EQ(from_text<StagingSettings>("[0.3]")->step_linear_mm, 0.3);

  // The two elements land in align_scope and line_sigma_mm; priority comes later, so it must still
  // hold its default.
  auto setup = from_text<SetupSettings>(R"(["anterior", 3])");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->align_scope, SetupScope::Anterior);
  EXPECT_EQ(setup->line_sigma_mm, 3.0);
  EXPECT_EQ(setup->priority, SpacePriority::IprExpPro);

  auto trim = from_text<TrimParams>(R"(["equator", 0.5])");
  ASSERT_TRUE(trim);
  EXPECT_EQ(trim->mode, TrimMode::Equator);
  EXPECT_EQ(trim->margin_gap_mm, 0.5);
  EXPECT_EQ(trim->extension_mm, 2.0);

  // The former spelling reads as standard and is written as "standard".
  EXPECT_EQ(*to_text(*from_text<Quality>(R"("final")")), R"("standard")");
  EXPECT_EQ(*from_text<Quality>(R"({"draft":null})"), Quality::Draft);

  auto stamp = from_text<StampSettings>("[false]");
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(stamp->enabled);
  EXPECT_EQ(stamp->tooth, StampTooth::FirstMolarRight);

  auto base = from_text<StudyBaseSettings>(R"({"style":"abo","total_height_mm":72})");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->style, StudyBaseStyle::Abo);
  EXPECT_EQ(base->total_height_mm, 72.0);
  // An exact comparison works because the omitted field keeps its default and is never parsed from
  // decimal text.
  EXPECT_EQ(base->art_fraction, 1.0 / 3.0);

  // The list keeps the order of the text, 18 before 11; reading does not sort it.
  EXPECT_EQ(from_text<FindTeethSettings>(R"({"missing":[18,11]})")->missing, (std::vector<uint8_t>{18, 11}));
  // An empty string is a present value, distinct from null, which leaves start_date unset. The
  // reader does not demand that the text look like a date.
  EXPECT_EQ(*from_text<Settings>(R"({"start_date":""})")->start_date, "");
  // Zero fits the unsigned type, so the reader accepts it; reading applies only the limits of the
  // type here.
  EXPECT_EQ(from_text<Settings>(R"({"interval_days":0})")->interval_days, 0u);
}

TEST(Settings, ReadErrors) {
  // The reader is held as a plain function pointer so that instances of read_error for different
  // record types can share one table.
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* error;
  };
  // "invalid type" means the wrong kind of JSON value, while "invalid value" means an integer that
  // does not fit: 14.0 is refused for a u32 as a floating point although it is whole, but -1 and
  // 300 fail on range. Variant names are case-sensitive, and the message lists two choices with
  // "or" but more with "one of". Array cases hold one element more than the record has fields,
  // such as 15 for the 14 of Settings. Null suits start_date but not a number.
  const Case cases[] = {
      {read_error<Settings>, "7", "invalid type: integer `7`, expected struct Settings"},
      {read_error<Settings>, "null", "invalid type: null, expected struct Settings"},
      {read_error<Settings>, R"("x")", "invalid type: string \"x\", expected struct Settings"},
      {read_error<Settings>, R"({"interval_days":14.5})", "invalid type: floating point `14.5`, expected u32"},
      {read_error<Settings>, R"({"interval_days":14.0})", "invalid type: floating point `14.0`, expected u32"},
      {read_error<Settings>, R"({"interval_days":-1})", "invalid value: integer `-1`, expected u32"},
      {read_error<Settings>, R"({"start_date":5})", "invalid type: integer `5`, expected a string"},
      {read_error<Settings>, R"({"wear_hours":null})", "invalid type: null, expected f64"},
      {read_error<Settings>, R"({"interval_policy":"weekly"})", "unknown variant `weekly`, expected `fixed` or `adaptive`"},
      {read_error<Settings>, R"({"staging":{"pattern":"zigzag"}})",
       "unknown variant `zigzag`, expected one of `auto`, `proportional`, `max_velocity`, `sequential_distal`, "
       "`structured`"},
      {read_error<Settings>, R"([{},14,"fixed",null,22,1,0,0.3,{},{},{},{},{},"standard",0])",
       "invalid length 15, expected fewer elements in array"},
      {read_error<StagingSettings>, R"({"perio":"Stage1"})",
       "unknown variant `Stage1`, expected one of `healthy`, `stage1`, `stage2`, `stage3`"},
      {read_error<StagingSettings>, R"({"perio":null})", "invalid type: null, expected string or map"},
      {read_error<StagingSettings>, R"({"collision_check":1})", "invalid type: integer `1`, expected a boolean"},
      {read_error<StagingSettings>, "[1,1,1,1,1,1,\"healthy\",\"auto\",true,1,false,1]",
       "invalid length 12, expected fewer elements in array"},
      {read_error<SetupSettings>, R"({"align_scope":"ALL"})",
       "unknown variant `ALL`, expected one of `anterior`, `premolars`, `all`"},
      {read_error<SetupSettings>, R"({"line_sigma_mm":null})", "invalid type: null, expected f64"},
      {read_error<SetupSettings>, "[1,2,3]", "invalid type: integer `1`, expected string or map"},
      {read_error<TrimParams>, R"({"mode":"Smooth"})",
       "unknown variant `Smooth`, expected one of `equator`, `straight`, `scalloped`, `smooth`"},
      {read_error<TrimParams>, R"({"margin_gap_mm":null})", "invalid type: null, expected f64"},
      {read_error<TrimParams>, "[\"smooth\",1,1,1,1,1,1,\"common\",1]", "invalid length 9, expected fewer elements in array"},
      {read_error<Quality>, R"("Standard")",
       "unknown variant `Standard`, expected one of `draft`, `light`, `final`, `standard`, `high`"},
      {read_error<Quality>, "3", "invalid type: integer `3`, expected enum Quality"},
      {read_error<StampSettings>, R"({"tooth":"m6r"})",
       "unknown variant `m6r`, expected one of `M6R`, `M6L`, `M7R`, `M7L`, `PM5R`, `PM5L`"},
      {read_error<StampSettings>, R"({"face":"Buccal"})", "unknown variant `Buccal`, expected `lingual` or `buccal`"},
      {read_error<StampSettings>, R"({"code":5})", "invalid type: integer `5`, expected a string"},
      {read_error<StampSettings>, R"({"height_mm":null})", "invalid type: null, expected f64"},
      {read_error<StampSettings>, "[true,\"M6R\",\"lingual\",\"inside\",\"start\",\"YYMMDD\",\"\",1,1,1,1]",
       "invalid length 11, expected fewer elements in array"},
      {read_error<StudyBaseSettings>, R"({"style":"ABO"})", "unknown variant `ABO`, expected `european` or `abo`"},
      {read_error<StudyBaseSettings>, R"({"style":null})", "invalid type: null, expected string or map"},
      {read_error<StudyBaseSettings>, "[\"abo\",1,2,3,4,5,6,7,8,9,10]",
       "invalid length 11, expected fewer elements in array"},
      {read_error<FindTeethSettings>, R"({"missing":[35,45,300]})", "invalid value: integer `300`, expected u8"},
      {read_error<SegmentationSettings>, R"({"target_faces":-5})", "invalid value: integer `-5`, expected u64"},
      {read_error<SegmentationSettings>, R"({"target_faces":30000.5})",
       "invalid type: floating point `30000.5`, expected u64"},
      {read_error<SegmentationSettings>, R"({"target_faces":30000.0})",
       "invalid type: floating point `30000.0`, expected u64"},
      {read_error<SegmentationSettings>, R"({"sigma":null})", "invalid type: null, expected f64"},
      // A key repeated in the text is refused, not silently overwritten.
      {read_error<Settings>, R"({"wear_hours":20,"wear_hours":22})", "duplicate field `wear_hours`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(Settings, StagingNumbersAndRanges) {
  StagingSettings s;
  EXPECT_EQ(s.number("max_crown_step_mm"), 0.33);
  // number() answers only for an exact name of a numeric field. An enum, a boolean, a different
  // capital letter and the empty string all give an empty result.
  for (const char* name : {"perio", "Step_linear_mm", "", "overcorrection"}) EXPECT_FALSE(s.number(name)) << name;
  EXPECT_FALSE(s.out_of_range());
  // Every row is found by name, and the table's names are the JSON keys.
  for (const auto& row : STAGING_RANGES) EXPECT_TRUE(s.number(row.name)) << row.name;

  struct Case {
    const char* name;
    double value;
    bool inside;
  };
  // The bounds have a tiny slack for rounding: 0.5000000005 passes, 5e-10 above 0.5, but
  // 0.50000001 fails, 1e-8 above it. NaN must be listed because it compares false with both
  // bounds, so a check asking only whether a value is below the minimum or above the maximum would
  // let it through.
  const Case cases[] = {
      {"step_linear_mm", 0.5000000005, true}, {"collision_tol_mm", -0.0000000005, true},
      {"step_linear_mm", 0.50000001, false},  {"step_linear_mm", 1.0, false},
      {"step_angular_deg", kNaN, false},      {"step_rotation_deg", -kInf, false},
      {"step_rotation_deg", 4.0, true},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps an earlier bad value from being the one reported.
    StagingSettings t;
    ASSERT_TRUE(t.set_number(c.name, c.value));
    EXPECT_EQ(!t.out_of_range(), c.inside) << c.name << " " << c.value;
  }
  // The first row outside in table order, not the worst one.
  s.step_angular_deg = kNaN;
  s.collision_tol_mm = 0.9;
  auto o = s.out_of_range();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "step_angular_deg");
  // NaN is unequal to itself, so EXPECT_EQ could not confirm that the offending value was passed
  // on.
  EXPECT_TRUE(std::isnan(o->value));
  EXPECT_EQ(o->min, 0.1);
  EXPECT_EQ(o->max, 3.0);

  StagingSettings t;
  // set_number reports whether the name is known, not whether the value is acceptable. It stores
  // 0.7 and returns true; only the later out_of_range call objects.
  EXPECT_TRUE(t.set_number("collision_tol_mm", 0.7));
  EXPECT_EQ(t.collision_tol_mm, 0.7);
  o = t.out_of_range();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "collision_tol_mm");
  EXPECT_EQ(o->value, 0.7);
  EXPECT_EQ(o->min, 0.0);
  EXPECT_FALSE(t.set_number("overcorrection", 1.0));
}

TEST(Settings, SetupNumbersAndRanges) {
  SetupSettings s;
  EXPECT_FALSE(s.out_of_range());
  EXPECT_EQ(s.number("adjust_step_deg"), 1.0);
  // Names are not trimmed or case-folded, so a leading space is enough to miss the field.
  for (const char* name : {"fix_molars", "LINE_SIGMA_MM", " line_sigma_mm", "priority"})
    EXPECT_FALSE(s.number(name)) << name;
  EXPECT_FALSE(s.set_number("priority", 1.0));
  for (const auto& row : SETUP_RANGES) {
    ASSERT_TRUE(s.number(row.name)) << row.name;
    // Each bound is inside; just beyond it is outside.
    for (double v : {row.min, row.max}) {
      SetupSettings t;
      // The result can be ignored: if nothing were stored, the record would keep its defaults,
      // which are in range, and the assertion after the step beyond the maximum would fail.
      t.set_number(row.name, v);
      EXPECT_FALSE(t.out_of_range()) << row.name << " " << v;
    }
    SetupSettings t;
    // The step of 1e-6 is far larger than the slack, so it must be caught for every row.
    t.set_number(row.name, row.max + 1e-6);
    auto o = t.out_of_range();
    ASSERT_TRUE(o) << row.name;
    EXPECT_EQ(o->name, row.name);
  }
  SetupSettings t;
  t.enamel_fraction = 0.1 - 5e-10;
  EXPECT_FALSE(t.out_of_range());
  // 0.0999 is 1e-4 under the minimum and is reported, while 5e-10 under it was still accepted.
  t.enamel_fraction = 0.0999;
  EXPECT_EQ(t.out_of_range()->name, "enamel_fraction");
  // enamel_fraction is still 0.0999 here, yet line_sigma_mm is the field reported, because its row
  // comes first in the table. Its excess of 2e-9 over 20.0 is already more than the slack allows.
  t.line_sigma_mm = 20.000000002;
  t.adjust_step_deg = 50;
  auto o = t.out_of_range();
  EXPECT_EQ(o->name, "line_sigma_mm");
  EXPECT_EQ(o->min, 1.0);
  EXPECT_EQ(o->max, 20.0);
  // The order of the parts in the enumerator gives the order of the sources: Exp, Pro, Ipr becomes
  // expansion, advancement, ipr.
  EXPECT_EQ(space_order(SpacePriority::ExpProIpr),
            (std::array{SpaceSource::Expansion, SpaceSource::Advancement, SpaceSource::Ipr}));
}

TEST(Settings, ProductionRanges) {
  auto v = [](const char* t) { return *qv_json::parse(t); };
  // value is used only when field is set. NaN there stands for an input that is absent or not a
  // number.
  struct Case {
    const char* group;
    const char* values;
    const char* field;  // nullptr: passes
    double value;
  };
  // Fields are checked in the group's own order, not that of the text: recess_mm is reported
  // although scallop_mm is written before it. A missing key, a string such as "3" and a group that
  // is not an object are all reported as NaN under the first field affected. Group names are
  // exact, so "Trim" and "colour" match no ranges and pass.
  const Case cases[] = {
      {"trim", R"({"margin_gap_mm":5.0000000005,"recess_mm":0,"scallop_mm":0,"papilla_relief_mm":0,)"
               R"("equator_offset_mm":0,"extension_mm":0})",
       nullptr, 0},
      {"trim", R"({"margin_gap_mm":5.01})", "margin_gap_mm", 5.01},
      {"trim", R"({"scallop_mm":9,"recess_mm":-0.1,"margin_gap_mm":0})", "recess_mm", -0.1},
      {"bite", R"({"thickness_mm":1,"min_thickness_mm":1,"opening_target_mm":1,"hinge_posterior_mm":30})",
       "hinge_posterior_mm", 30},
      {"bite", R"({"thickness_mm":1,"min_thickness_mm":1,"opening_target_mm":1,"hinge_posterior_mm":60,)"
               R"("hinge_height_mm":1,"equilibrate_teeth_per_side":7})",
       "equilibrate_teeth_per_side", 7},
      {"stamp", R"({"depth_mm":0.1,"min_wall_mm":0.3})", "height_mm", kNaN},
      {"shell", R"("thick")", "shell_thickness_mm", kNaN},
      {"ramps", R"({"width_mm":"3","depth_mm":1,"height_mm":1,"overbite_min_mm":2})", "width_mm", kNaN},
      {"quality", R"("anything")", nullptr, 0},
      {"Trim", R"({"margin_gap_mm":99})", nullptr, 0},
      {"colour", "{}", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto o = production_out_of_range(c.group, v(c.values));
    if (!c.field) {
      EXPECT_FALSE(o) << c.group << " " << c.values;
      continue;
    }
    ASSERT_TRUE(o) << c.group << " " << c.values;
    EXPECT_EQ(o->name, c.field);
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(o->value));
    else
      EXPECT_EQ(o->value, c.value);
  }
  auto o = production_out_of_range("bite", v(R"({"thickness_mm":1,"min_thickness_mm":1,"opening_target_mm":1,"hinge_posterior_mm":30})"));
  EXPECT_EQ(o->min, 40.0);
  EXPECT_EQ(o->max, 120.0);
  // The default records pass their groups, and each table row names a key
  // that the default record writes.
  const qv_json::Value defaults = {{"trim", *qv_json::to_value(TrimParams{})},
                                   {"stamp", *qv_json::to_value(StampSettings{})},
                                   {"shell", {{"shell_thickness_mm", 1.0}, {"clearance_mm", 0.0}, {"gum_clearance_mm", 0.3}}}};
  // A row whose key the default record did not write would be reported as NaN, so a pass also
  // proves that the names agree.
  for (const char* g : {"trim", "stamp", "shell"}) EXPECT_FALSE(production_out_of_range(g, defaults[g])) << g;
}

TEST(Settings, QualityLevelsCodeCheckAndLeafParams) {
  EXPECT_EQ(quality_detail_mm(Quality::Draft), 0.25);
  EXPECT_EQ(quality_tolerance_mm(Quality::High), 0.005);
  EXPECT_EQ(quality_tolerance_um(Quality::Standard), 10u);

  struct Case {
    const char* code;
    bool ok;
  };
  // The limit is eight characters: "12345678" passes and "123456789" does not. ASCII letters of
  // either case, digits and the hyphen are accepted, and an empty code is valid.
  const Case cases[] = {{"", true},         {"AB-12cd", true},  {"12345678", true}, {"123456789", false},
                        {"AB_1", false},    {" AB", false},     {"A.B", false},     {"ÀB", false},
                        {"a/b", false},     {"ABCDEFGH", true}, {"abc#", false}};
  for (const auto& c : cases) EXPECT_EQ(StampSettings::code_ok(c.code), c.ok) << c.code;

  FindTeethSettings f{true, {18, 28}};
  // leaf_params puts "missing" before "third_molars", the reverse of the order in the settings
  // text, so the two outputs are not interchangeable byte for byte.
  EXPECT_EQ(qv_json::dump(f.leaf_params()), R"({"missing":[18,28],"third_molars":true})");
}

TEST(Settings, NonFinitePaths) {
  Settings s;
  s.gum_clearance_mm = kInf;
  s.setup.rot_tol_deg = kNaN;
  // Both fields are bad, and the path names the one that comes first in written order. Infinity
  // counts as well as NaN, and nested fields are given as a dotted path.
  EXPECT_EQ(qv_json::find_non_finite(s), "gum_clearance_mm");
  s.gum_clearance_mm = 0.3;
  EXPECT_EQ(qv_json::find_non_finite(s), "setup.rot_tol_deg");
  // NaN is written as null, which no reader takes back.
  EXPECT_NE(to_text(s)->find(R"("rot_tol_deg":null)"), std::string::npos);
  s.setup.rot_tol_deg = 1.0;
  s.staging.step_vertical_mm = kInf;
  s.staging.collision_tol_mm = kInf;
  EXPECT_EQ(qv_json::find_non_finite(s), "staging.step_vertical_mm");
  // Resetting the whole sub-record clears both infinities at once. Each bad group must be restored
  // before the next is tried, or the earlier path could still be the one returned.
  s.staging = {};
  s.stamp.depth_mm = kNaN;
  s.stamp.min_wall_mm = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(s), "stamp.depth_mm");
  s.stamp = {};
  s.study_base.side_angle_deg = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(s), "study_base.side_angle_deg");
  s.study_base = {};
  s.segmentation.eta_convex = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(s), "segmentation.eta_convex");
  s.segmentation = {};
  EXPECT_FALSE(qv_json::find_non_finite(s));
}

TEST(Settings, DebugTextAndSchemas) {
  StagingSettings s;
  s.pattern = StagingPattern::MaxVelocity;
  // Debug text uses its own variant names, Healthy and MaxVelocity, not the JSON spellings
  // "healthy" and "max_velocity".
  EXPECT_EQ(debug_text(s),
            "StagingSettings { step_linear_mm: 0.25, step_vertical_mm: 0.25, step_rotation_deg: 2.0, "
            "step_rotation_round_deg: 1.5, step_angular_deg: 1.0, max_crown_step_mm: 0.33, perio: Healthy, "
            "pattern: MaxVelocity, collision_check: true, collision_tol_mm: 0.1, overcorrection: false }");
  EXPECT_NE(debug_text(Settings{}).find("start_date: None"), std::string::npos);
  EXPECT_NE(debug_text(Settings{}).find("date_format: DdMmYy"), std::string::npos);

  const auto sch = enum_schema<StagingPattern>();
  ASSERT_EQ(sch["oneOf"].size(), 5u);
  // Entries follow the order of the variants, the same as in the reader's error text: auto,
  // proportional, max_velocity, which puts this one at index 2.
  EXPECT_EQ(sch["oneOf"][2]["const"], "max_velocity");
  EXPECT_EQ(sch["oneOf"][2]["description"], "All teeth start together at maximum velocity (\"X\" pattern).");
  EXPECT_EQ(sch["description"], "How the movement is distributed over the aligners");
  EXPECT_EQ(schema_name<Quality>(true), "Nullable_Quality");
  // The schema lists only written spellings: "final" is not one.
  const auto q = enum_schema<Quality>(true);
  // Four written spellings plus one null entry make five. With "final" left out, "standard" moves
  // up to index 2, and the null entry added by the true argument comes last.
  ASSERT_EQ(q["oneOf"].size(), 5u);
  EXPECT_EQ(q["oneOf"][2]["const"], "standard");
  EXPECT_EQ(q["oneOf"][4]["type"], "null");
}

}  // namespace
