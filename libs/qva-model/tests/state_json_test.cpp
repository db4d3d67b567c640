// The treatment state's JSON: the exact compact bytes, round trips, what is
// left out, the positional form, the reader's errors and the non-finite walk.
#include <cmath>
#include <limits>

#include "state_support.hpp"

namespace qva_state_test {
namespace {

// Gives the written form of a single nested record, so its exact bytes can be checked without a
// whole state around it.
template <class T>
std::string text_of(const T& v) {
  return qv_json::to_text(v).value();
}

TEST(StateJson, DefaultStateCompactBytes) {
  const AlignersState s;
  // The comparison is byte for byte, so member order, spacing and number format all count. A new
  // member that is written while empty changes this text and, with it, any key hashed from it.
  EXPECT_EQ(s.compact_json(), read_data("aligners_default.json"));
  // Appends: a content key hashes these bytes after a prefix of its own.
  std::string buf = "[";
  // The buffer already holds a bracket, which must still be there afterwards. An implementation
  // that cleared its target would pass a test with an empty buffer and fail this one.
  s.write_compact(buf);
  EXPECT_EQ(buf, "[" + s.compact_json());
  EXPECT_TRUE(s.compact_json().starts_with(
      R"({"seeds":[],"missing":[],"dirty":[],"labels":{},"tooth_frames":{},"diagnosis":)"));
}

TEST(StateJson, EmptyObjectAndEmptyArrayReadAsDefault) {
  // A record can be read by name or by position, and both forms let missing members fall back to
  // their defaults. Neither empty form is an error for the state.
  for (const char* text : {"{}", "[]"}) {
    auto s = AlignersState::deserialize(json(text));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*s, AlignersState{}) << text;
  }
}

TEST(StateJson, FullStateRoundTrips) {
  const AlignersState s = full_state();
  const std::string text = s.compact_json();
  // Every member is written, in declaration order.
  size_t at = 0;
  // The search for each key starts where the previous one was found. A key that occurs just
  // earlier in the text gives npos, so members written out of order are caught as well as missing
  // ones.
  for_each_field<AlignersState>([&](const auto& f) {
    const std::string key = "\"" + std::string(f.name) + "\":";
    const size_t pos = text.find(key, at);
    EXPECT_NE(pos, std::string::npos) << f.name << " after " << at;
    if (pos != std::string::npos) at = pos;
  });

  // Comparing the states shows that nothing is lost in reading. Writing the result again and
  // comparing the text also shows that the form is stable, which matters where the bytes are
  // hashed.
  auto back = qv_json::from_text<AlignersState>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->compact_json(), text);

  // The same trip through a Value tree instead of text, since to_json and deserialize can be
  // called without going through the compact writer.
  auto value = s.to_json();
  ASSERT_TRUE(value);
  auto again = AlignersState::deserialize(*value);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, s);
}

TEST(StateJson, MembersLeftOutWhenEmpty) {
  AlignersState s;
  // The two doubt maps differ: the segmentation doubts are written even when empty, the numbering
  // doubts are left out.
  EXPECT_NE(s.compact_json().find(R"("segmentation_doubts":{})"), std::string::npos);
  EXPECT_EQ(s.compact_json().find("numbering_doubts"), std::string::npos);

  s.tooth_speed[tooth(21)] = 0.5;
  EXPECT_NE(s.compact_json().find(R"("tooth_speed":{"21":0.5})"), std::string::npos);

  // The view is written while shown or while it keeps an aligner.
  EXPECT_EQ(s.compact_json().find("aligner_view"), std::string::npos);
  // The two reasons for writing the view are tried one at a time: shown with no aligner, then
  // hidden with one. Testing them together would not tell whether either suffices.
  s.aligner_view.shown = true;
  EXPECT_NE(s.compact_json().find(R"("aligner_view":{"shown":true,"bases":[]})"), std::string::npos);
  s.aligner_view.shown = false;
  s.aligner_view.bases.push_back(AlignerBase{});
  EXPECT_NE(s.compact_json().find(R"("aligner_view":{"shown":false,"bases":[{)"), std::string::npos);
}

TEST(StateJson, ReadingDetails) {
  // Null reads as absent for the two optional members.
  auto s = AlignersState::deserialize(json(R"({"bite_report":null,"export_dir":null,"extra":[1,2]})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, AlignersState{});
  // The unknown member is not written back.
  EXPECT_EQ(s->compact_json(), AlignersState{}.compact_json());

  // Positional: the first three fields, the rest from the default state.
  auto p = AlignersState::deserialize(json(R"([[{"fdi":11,"position":[1,2,3]}],[21,11,11],[46]])"));
  ASSERT_TRUE(p) << p.error().message();
  AlignersState expected;
  expected.seeds = {seed(11, 1, 2, 3)};
  expected.missing = {tooth(11), tooth(21)};
  expected.dirty = {tooth(46)};
  EXPECT_EQ(*p, expected);

  // Blob references read in either case and are written in lower case.
  const std::string upper_hex(64, 'A');
  auto b = AlignersState::deserialize(json(R"({"labels":{"upper":")" + upper_hex + R"("}})"));
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->labels.at(kUpper), blob(0xaa));
  EXPECT_NE(b->compact_json().find(std::string(64, 'a')), std::string::npos);

  // Stored values are not range-checked: a tooth speed of 7 stays 7.
  auto r = AlignersState::deserialize(json(R"({"tooth_speed":{"21":7}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tooth_speed.at(tooth(21)), 7.0);
}

TEST(StateJson, NestedRecordForms) {
  // Empty teeth basis: every key written, labels as null.
  auto basis = qv_json::read<TeethBasis>(json("{}"));
  ASSERT_TRUE(basis);
  EXPECT_EQ(text_of(*basis), R"({"labels":null,"seeds":[],"missing":[],"occlusal_flipped":false})");
  // In the positional form the first element is the labels, given as null, and the three missing
  // ones take their defaults. The result equals the basis read from an empty object.
  EXPECT_EQ(qv_json::read<TeethBasis>(json("[null]")).value(), *basis);

  // An integer is accepted where a double is stored, so 3 reads as 3.0. The reverse does not hold:
  // the error table rejects 3.0 for an unsigned count.
  auto run = qv_json::read<SegmentationRun>(json(R"({"teeth":14,"seconds":3})"));
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, (SegmentationRun{14, 3.0}));

  auto seed_arr = qv_json::read<Seed>(json("[11,[1.0,2.0,3.0]]"));
  ASSERT_TRUE(seed_arr);
  EXPECT_EQ(*seed_arr, seed(11, 1, 2, 3));
  // The unknown "note" is skipped and not written back, and the integer coordinates come out as
  // 0.0. Text that was read can therefore differ from what is written, though the values are
  // equal.
  EXPECT_EQ(text_of(qv_json::read<Seed>(json(R"({"fdi":85,"position":[0,0,0],"note":1})")).value()),
            R"({"fdi":85,"position":[0.0,0.0,0.0]})");

  // The empty diagnosis: three nulls, no edits; an empty edit still counts.
  Diagnosis d = qv_json::read<Diagnosis>(json("{}")).value();
  EXPECT_EQ(text_of(d),
            R"({"arches":{},"bolton_anterior":null,"bolton_overall":null,"complexity_score":null,"details":{}})");
  // The null member reads as not set, which leaves an edit record with nothing in it. "edits" is
  // still written, because the test is whether the map has entries and not whether an entry holds
  // a value. In the text above the map was empty and the key is missing.
  d.edits[kUpper] = qv_json::read<ArchEdits>(json(R"({"discrepancy_mm":null})")).value();
  EXPECT_TRUE(d.edits[kUpper].is_empty());
  EXPECT_TRUE(text_of(d).ends_with(R"("details":{},"edits":{"upper":{}}})"));
  EXPECT_EQ(qv_json::read<ArchDetails>(json("{}")).value(), ArchDetails{});
  // Fourteen elements are required in the positional form. The 7 in third place must land in
  // width_md, which pins the field order; swapping two number fields would otherwise still read
  // without an error.
  EXPECT_EQ(qv_json::read<ToothMeasures>(json(R"([[0,0,0],[0,0,0],7,0,0,[0,0,0],[0,0,0],[0,0,0],[0,0,0],
                                             [0,0,0],[0,0,0],0,0,-1])"))
                .value()
                .width_md,
            7.0);
  // Role maps come back in role order.
  auto arches = qv_json::read<Diagnosis>(json(R"({"arches":{"lower":[1,2,3],"upper":[4,5,6]}})")).value();
  EXPECT_TRUE(text_of(arches).starts_with(R"({"arches":{"upper":{)"));

  // Setup: drawn only when there is one, between lines and results.
  qva_model::Setup setup = qv_json::read<qva_model::Setup>(json("{}")).value();
  EXPECT_EQ(text_of(setup), R"({"poses":{},"locked":[],"ipr":[],"lines":{},"results":{}})");
  // The drawn key sits in the middle of the record, so the whole text is compared with and without
  // it. That fixes its place between its neighbours as well as its absence when empty.
  setup.drawn[kUpper] = {{1, 2, 3}};
  EXPECT_EQ(text_of(setup),
            R"({"poses":{},"locked":[],"ipr":[],"lines":{},"drawn":{"upper":[[1.0,2.0,3.0]]},"results":{}})");

  // Two of the three elements suffice, because the list of IPR steps has a default. Index and
  // poses have none: leaving one out is an error, as the stage rows of the table below show.
  Stage stage = qv_json::read<Stage>(json("[3,{}]")).value();
  EXPECT_EQ(stage.index, 3u);
  EXPECT_EQ(text_of(stage), R"({"index":3,"poses":{},"ipr":[]})");
  // Just the aligner count is given; the other members take the defaults spelled out here, and the
  // unknown key is ignored.
  EXPECT_EQ(qv_json::read<StagingSummary>(json(R"({"aligners":12,"what":1})")).value(),
            (StagingSummary{12, StagingPattern::Auto, "", {}, 0, false}));
  EXPECT_EQ(qv_json::read<IprStep>(json(R"({"between":[13,12],"amount_mm":1})")).value(),
            (IprStep{{tooth(13), tooth(12)}, 1.0}));

  // Free notes come back unchanged and in order.
  SetupSummary sum = qv_json::read<SetupSummary>(json(R"({"notes":[{"kind":"a","x":[1,"b"]},4,"s",null]})")).value();
  EXPECT_EQ(qv_json::dump(qv_json::to_value(sum).value()["notes"]), R"([{"kind":"a","x":[1,"b"]},4,"s",null])");
}

// One row of the error table. The instances of error_of share one signature, so a plain function
// pointer lets a single table mix different record types.
struct ErrorCase {
  const char* what;
  std::string (*read)(std::string_view);
  std::string text;
  const char* expected;
};

// Success returns a marker instead of a message. A bad input that is accepted by mistake then
// fails its comparison with a readable "(read)" rather than by touching an error that does not
// exist.
template <class T>
std::string error_of(std::string_view text) {
  auto r = qv_json::from_text<T>(text);
  return r ? "(read)" : r.error().message();
}

TEST(StateJson, ReaderErrors) {
  // A well-formed blob reference, used where the key of a map entry is the part at fault. With a
  // bad value as well, the row would not show which of the two was reported.
  const std::string hex(64, 'b');
  // Every field's value in declaration order, then one more.
  Value positional = Value::array();
  const Value full = full_state().to_json().value();
  // Each field is looked up by name in the written form, so the full state has to fill the members
  // that are left out when empty. The lookup would find nothing for one that is missing.
  for_each_field<AlignersState>([&](const auto& f) { positional.push_back(full.at(std::string(f.name))); });
  // The exact length must read back correctly before the extra element is added. This shows that
  // the later error comes from the 35th element and not from one of the 34 before it.
  EXPECT_EQ(AlignersState::deserialize(positional).value(), full_state());
  positional.push_back(nullptr);
  const std::string too_long = qv_json::dump(positional);
  // Messages are compared in full, so their wording is part of what callers can rely on. A
  // positional record that is too short names the record and its full size, while one that is too
  // long says "fewer elements"; a named record reports the first required member it lacks. Tooth
  // numbers fail in two ways: 300 does not fit a byte and is refused as a number, while 19 fits
  // and is refused as a tooth.
  const ErrorCase cases[] = {
      {"state not a record", error_of<AlignersState>, "5", "invalid type: integer `5`, expected struct AlignersState"},
      {"state repeated key", error_of<AlignersState>, R"({"seeds":[],"seeds":[]})", "duplicate field `seeds`"},
      {"state too long", error_of<AlignersState>, too_long, "invalid length 35, expected fewer elements in array"},
      {"bite flag null", error_of<AlignersState>, R"({"bite_registered":null})",
       "invalid type: null, expected a boolean"},
      {"list as map", error_of<AlignersState>, R"({"seeds":{}})", "invalid type: map, expected a sequence"},
      {"role key", error_of<AlignersState>, R"({"labels":{"left":")" + hex + R"("}})",
       "unknown variant `left`, expected one of `upper`, `lower`, `bite`"},
      {"tooth key", error_of<AlignersState>, R"({"crowns":{"19":")" + hex + R"("}})",
       "invalid FDI tooth number: 19"},
      {"blob value", error_of<AlignersState>, R"({"crowns":{"11":"xyz"}})", "invalid blob reference: \"xyz\""},
      {"blob key", error_of<AlignersState>, R"({"crown_scanned":{"abc":1}})", "invalid blob reference: \"abc\""},
      {"tooth not a byte", error_of<AlignersState>, R"({"missing":[11,300]})",
       "invalid value: integer `300`, expected u8"},
      {"export dir", error_of<AlignersState>, R"({"export_dir":5})", "invalid type: integer `5`, expected a string"},
      {"bite report method", error_of<AlignersState>, R"({"bite_report":{}})", "missing field `method`"},
      {"seed short", error_of<Seed>, "[11]", "invalid length 1, expected struct Seed with 2 elements"},
      {"seed 19", error_of<Seed>, R"({"fdi":19,"position":[0,0,0]})", "invalid FDI tooth number: 19"},
      {"seed 49", error_of<Seed>, R"({"fdi":49,"position":[0,0,0]})", "invalid FDI tooth number: 49"},
      {"seed 56", error_of<Seed>, R"({"fdi":56,"position":[0,0,0]})", "invalid FDI tooth number: 56"},
      {"seed 90", error_of<Seed>, R"({"fdi":90,"position":[0,0,0]})", "invalid FDI tooth number: 90"},
      {"seed 0", error_of<Seed>, R"({"fdi":0,"position":[0,0,0]})", "invalid FDI tooth number: 0"},
      {"frame pose", error_of<ToothFrame>, R"({"center_of_resistance":[0,0,0]})", "missing field `pose`"},
      {"frame centre", error_of<ToothFrame>, R"({"pose":{"t":[0,0,0],"q":[0,0,0,1]}})",
       "missing field `center_of_resistance`"},
      {"run teeth", error_of<SegmentationRun>, R"({"teeth":-1,"seconds":1})",
       "invalid value: integer `-1`, expected u32"},
      {"basis labels", error_of<TeethBasis>, R"({"labels":"abc"})", "invalid blob reference: \"abc\""},
      {"measures short", error_of<ToothMeasures>, "[[0,0,0],[0,0,0],1,1,1,[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],1,1]",
       "invalid length 13, expected struct ToothMeasures with 14 elements"},
      {"measures sign", error_of<ToothMeasures>,
       R"({"centroid":[0,0,0],"reference":[0,0,0],"width_md":1,"width_bl":1,"height":1,"tip":[0,0,0],"cej":[0,0,0],
          "crest":[0,0,0],"apex":[0,0,0],"contact_m":[0,0,0],"contact_d":[0,0,0],"rot_dev_deg":0,"axis_tilt_deg":0})",
       "missing field `md_sign`"},
      {"space", error_of<ArchSpace>, "{}", "missing field `available_mm`"},
      {"space short", error_of<ArchSpace>, "[1]", "invalid length 1, expected struct ArchSpace with 3 elements"},
      {"catcat float", error_of<ArchDetails>, R"({"catcat_score":3.0})",
       "invalid type: floating point `3.0`, expected u32"},
      {"catcat negative", error_of<ArchDetails>, R"({"catcat_score":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"diagnosis", error_of<Diagnosis>, R"("x")", "invalid type: string \"x\", expected struct Diagnosis"},
      {"edits", error_of<ArchEdits>, "true", "invalid type: boolean `true`, expected struct ArchEdits"},
      {"ipr tooth", error_of<IprStep>, R"({"between":[19,11],"amount_mm":1})", "invalid FDI tooth number: 19"},
      {"ipr tooth 9", error_of<IprStep>, R"({"between":[11,9],"amount_mm":1})", "invalid FDI tooth number: 9"},
      {"ipr three", error_of<IprStep>, R"({"between":[11,12,13],"amount_mm":1})",
       "invalid length 3, expected a tuple of size 2"},
      {"ipr amount", error_of<IprStep>, R"({"between":[11,12]})", "missing field `amount_mm`"},
      {"stage empty", error_of<Stage>, "[]", "invalid length 0, expected struct Stage with 3 elements"},
      {"stage index", error_of<Stage>, R"({"poses":{}})", "missing field `index`"},
      {"stage poses", error_of<Stage>, R"({"index":1})", "missing field `poses`"},
      {"stage long", error_of<Stage>, "[3,{},[],1]", "invalid length 4, expected fewer elements in array"},
      {"aligners float", error_of<StagingSummary>, R"({"aligners":20.5})",
       "invalid type: floating point `20.5`, expected u32"},
      {"aligners negative", error_of<StagingSummary>, R"({"aligners":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"pattern", error_of<StagingSummary>, R"({"pattern":"fast"})",
       "unknown variant `fast`, expected one of `auto`, `proportional`, `max_velocity`, `sequential_distal`, "
       "`structured`"},
      {"overcorrection", error_of<StagingSummary>, R"({"overcorrection":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"level", error_of<StagingSummary>, R"({"level":2})", "invalid type: integer `2`, expected a string"},
      {"setup role", error_of<qva_model::Setup>, R"({"lines":{"middle":[]}})",
       "unknown variant `middle`, expected one of `upper`, `lower`, `bite`"},
      {"setup", error_of<qva_model::Setup>, "7", "invalid type: integer `7`, expected struct Setup"},
      {"collision stage", error_of<CollisionLeft>, R"({"a":11,"b":21,"penetration_mm":0,"allowed_mm":0})",
       "missing field `stage`"},
      {"collision a", error_of<CollisionLeft>, R"({"stage":1,"b":21,"penetration_mm":0,"allowed_mm":0})",
       "missing field `a`"},
      {"collision b", error_of<CollisionLeft>, R"({"stage":1,"a":11,"penetration_mm":0,"allowed_mm":0})",
       "missing field `b`"},
      {"collision penetration", error_of<CollisionLeft>, R"({"stage":1,"a":11,"b":21,"allowed_mm":0})",
       "missing field `penetration_mm`"},
      {"collision allowed", error_of<CollisionLeft>, R"({"stage":1,"a":11,"b":21,"penetration_mm":0})",
       "missing field `allowed_mm`"},
  };
  // The tooth rule seen from both sides: quadrants 1 to 4 have teeth 1 to 8, and the primary
  // quadrants 5 to 8 have teeth 1 to 5. So 48 and 85 read, while 19, 49, 56 and 90 are refused.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.what;
  // Tooth numbers that are valid read.
  for (const char* ok : {R"({"fdi":85,"position":[0,0,0]})", R"({"fdi":48,"position":[0,0,0]})"})
    EXPECT_EQ(error_of<Seed>(ok), "(read)") << ok;
}

TEST(StateJson, NonFiniteWalk) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both states must come out clean first. If the full state already held a bad number, the walk
  // could report that one instead of the number planted below.
  EXPECT_EQ(AlignersState{}.find_non_finite(), std::nullopt);
  EXPECT_EQ(full_state().find_non_finite(), std::nullopt);

  // The path is the expected answer, and the function plants one bad number at that place. The
  // lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* path;
    void (*spoil)(AlignersState&, double);
  };
  // The rows fix how a path is spelled: list positions and tooth numbers stand bare in brackets,
  // while roles and the keys of free JSON are quoted. They reach through maps, lists, optional
  // members, pose arrays and free notes, so a branch the walk skips shows up as a missing path.
  // The indexes rely on the full state having at least two seeds and two stages.
  const Case cases[] = {
      {"tooth_speed[21]", [](AlignersState& s, double x) { s.tooth_speed[tooth(21)] = x; }},
      {"settings.staging.step_linear_mm", [](AlignersState& s, double x) { s.settings.staging.step_linear_mm = x; }},
      {"seeds[1].position[2]", [](AlignersState& s, double x) { s.seeds[1].position[2] = x; }},
      {"setup.results[\"upper\"].notes[0][\"mm\"]",
       [](AlignersState& s, double x) { s.setup.results[kUpper].notes[0]["mm"] = x; }},
      {"diagnosis.edits[\"upper\"].largest_space_mm",
       [](AlignersState& s, double x) { s.diagnosis.edits[kUpper].largest_space_mm = x; }},
      {"review[0].detail[\"deg\"]", [](AlignersState& s, double x) { s.review[0].detail["deg"] = x; }},
      {"stages[1].poses[11].q[3]", [](AlignersState& s, double x) { s.stages[1].poses[tooth(11)].q[3] = x; }},
      {"tooth_frames[11].center_of_resistance[0]",
       [](AlignersState& s, double x) { s.tooth_frames[tooth(11)].center_of_resistance[0] = x; }},
  };
  for (const auto& c : cases)
    for (double bad : {nan, -inf}) {
      // A fresh state for each round keeps exactly one bad number in it, so the path returned can
      // be compared with a single expected value. Both NaN and an infinity are tried, as a check
      // for NaN alone would let the second through.
      AlignersState s = full_state();
      c.spoil(s, bad);
      EXPECT_EQ(s.find_non_finite(), std::string(c.path));
    }

  // The cached aligners of the view are walked too.
  AlignersState s;
  // This starts from the default state, where the view is hidden. The walk must look at the stored
  // aligners whether or not the view is shown.
  s.aligner_view.bases.push_back(AlignerBase{});
  s.aligner_view.bases[0].seconds = nan;
  EXPECT_EQ(s.find_non_finite(), "aligner_view.bases[0].seconds");
  // A non-finite number is written as null.
  s.aligner_view.shown = true;
  // Writing does not fail on such a number, and the text no longer tells NaN from an infinity.
  // Code that needs to know has to call find_non_finite on the state itself, before the value is
  // turned into text.
  EXPECT_NE(s.compact_json().find(R"("seconds":null)"), std::string::npos);
}

}  // namespace
}  // namespace qva_state_test
