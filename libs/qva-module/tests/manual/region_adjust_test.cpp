// The region of a tooth, moving a tooth by hand, the component transforms
// and the registry list.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "case.hpp"
#include "qva_module/commands/components.hpp"
#include "qva_module/commands/manual.hpp"

namespace qva_manual_test {
namespace {

// The first two ids are repeated as literals in ElevenCommandsWithStrictSchemas, the last two as
// sample keys in SchemasPassTheMetaSchema. A renamed id has to follow there: a sample key that
// matches no command is passed over, and that command is then tried with an empty object.
constexpr const char* kRegion = "aligners.manual.tooth-region";
constexpr const char* kAdjust = "aligners.planning.movements";
constexpr const char* kTransform = "aligners.components.transform";

// The teeth come from the case's own frames, not from a fixed list, so the bounds are loose floors
// that fit each of them: more than 50 vertices, and one closed loop longer than 10 mm.
TEST(ManualRegion, EveryToothHasAClosedMarginAndAUsableRegion) {
  const CaseState& c = base_case();
  for (const auto& [t, _] : data(c).tooth_frames) {
    auto r = run(kRegion, c, {{"fdi", t.get()}});
    ASSERT_TRUE(r) << r.error().message();
    const Value& o = r->second;
    EXPECT_GT(o["vertices"].get<size_t>(), 50u) << int(t.get());
    EXPECT_EQ(o["margin"]["closed"], true) << int(t.get());
    EXPECT_EQ(o["margin"]["loops"].size(), 1u) << int(t.get());
    EXPECT_GT(o["margin"]["length_mm"].get<double>(), 10.0) << int(t.get());
    EXPECT_TRUE(o["region"]["errors"].empty()) << o["message"];
    // Without `detail` the answer has the vertex count but not the index list, which would be long
    // for a whole tooth.
    EXPECT_FALSE(o.contains("vertex_indices"));
  }
  auto d = run(kRegion, c, {{"fdi", 11}, {"detail", true}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->second["vertex_indices"].size(), d->second["vertices"].get<size_t>());
  EXPECT_EQ(d->second["margin"]["polylines"].size(), 1u);
  // Asking for a region must not store anything: a mesh kept along the way would raise the blob
  // count.
  EXPECT_TRUE(d->first.blobs.size() == c.blobs.size());
  // No region: refused text with the no-region issue; no frame: the reason instead of the check.
  auto none = run(kRegion, c, {{"fdi", 18}});
  // A tooth without a region is still an answer, with the reason in `message`; a missing scan or
  // missing colours fails the command, as the refusals below show.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->second["message"], "Tooth 18: tooth 18 has no region on the scan: paint it or give it a selection");
  AlignersState s = data(c);
  EXPECT_EQ(refusal(kRegion, c, Value()), "invalid: 0 is not a valid tooth number");
  EXPECT_EQ(refusal(kRegion, c, {{"fdi", 31}}), "invalid: the case has no lower scan");
  // The labels are cleared in a copy of the state, so the base case keeps its colours. The text is
  // searched, not compared whole, which leaves the words around it free.
  s.labels.clear();
  EXPECT_NE(refusal(kRegion, with(c, s), {{"fdi", 11}}).find("the upper arch has no tooth colours"), std::string::npos);
}

// Each run returns a new case and leaves the one it was given alone. So `r->first` is the case
// with 11 moved, while `c` can serve again as the unmoved start of later runs.
TEST(ManualAdjust, ClinicalAndExactMovesRoundTripAndCollisionsRefuse) {
  const CaseState& c = base_case();
  auto r = run(kAdjust, c, {{"fdi", 11}, {"mesial_mm", 0.5}, {"torque_deg", 10}});
  ASSERT_TRUE(r) << r.error().message();
  const Value clinical = r->second["after"]["clinical"];
  EXPECT_NEAR(clinical["torque_deg"].get<double>(), 10.0, 1e-6);
  // Collisions are reported beside an accepted move: the run succeeded although 11 now meets two
  // teeth, 12 listed first. Only `refuse_on_collision`, tried further down, turns them into a
  // refusal.
  EXPECT_EQ(r->second["collisions"].size(), 2u);
  EXPECT_EQ(r->second["collisions"][0]["with"], 12);
  // The clinical values written back with exact give the same pose.
  EXPECT_NEAR(clinical["mesial_mm"].get<double>(), 0.5, 1e-9);
  // The reading uses the parameter names as its keys, so it can go straight back in as input.
  // Setting -4 degrees of rotation beside the 10 of torque checks that angles combined in one pose
  // are read back separately, each as it was written.
  Value exact = clinical;
  exact["rotation_deg"] = -4.0;
  exact["fdi"] = 11;
  exact["exact"] = true;
  auto back = run(kAdjust, c, exact);
  ASSERT_TRUE(back);
  const Value again = back->second["after"]["clinical"];
  for (const char* k : {"mesial_mm", "buccal_mm", "extrusion_mm", "torque_deg", "tip_deg", "rotation_deg"})
    EXPECT_NEAR(again[k].get<double>(), exact[k].get<double>(), 1e-9) << k;
  // The readout written back unchanged keeps the pose to the last bit.
  Value same = clinical;
  same["fdi"] = 11;
  same["exact"] = true;
  // This run starts from the moved case, since there must be a stored pose to keep. A pose
  // computed again from its angles could differ in the last bits, which is why the check uses ==
  // and not the 1e-9 of the loop above.
  auto kept = run(kAdjust, r->first, same);
  ASSERT_TRUE(kept);
  // Copies: `data` gives the case state by value.
  const auto p0 = data(r->first).setup.poses.at(fdi(11));
  const auto p1 = data(kept->first).setup.poses.at(fdi(11));
  EXPECT_TRUE(p0.t == p1.t && p0.q == p1.q);
  // Exact zeros remove the setup pose; reset alone too.
  Value zero{{"fdi", 11}, {"exact", true}};
  // Components left out count as zero under `exact`, so naming only the tooth asks for no movement
  // at all. The entry must then be gone, not kept as a pose that does nothing.
  auto z = run(kAdjust, r->first, zero);
  ASSERT_TRUE(z);
  EXPECT_FALSE(data(z->first).setup.poses.contains(fdi(11)));
  // Pushing 11 far into 21 collides; with refuse_on_collision nothing is kept.
  const Value push{{"fdi", 11}, {"mesial_mm", 3.0}};
  auto hit = run(kAdjust, c, push);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->second["collides"], true);
  Value refuse = push;
  refuse["refuse_on_collision"] = true;
  const std::string text = refusal(kAdjust, c, refuse);
  // The first 45 characters end right after "tooth 21"; whatever detail follows is not fixed here,
  // but is printed on failure.
  EXPECT_EQ(text.substr(0, 45), "invalid: tooth 11 would collide with tooth 21") << text;

  // 13 is marked missing and 14 loses its frame, while 21 stays usable. Rows for 13 and 14 are
  // thus refused because of the tooth, and rows for 21 because of their parameters.
  AlignersState s = data(c);
  s.missing.insert(fdi(13));
  s.tooth_frames.erase(fdi(14));
  const CaseState m = with(c, s);
  // Two rows need a word. A quaternion of four zeros has no length to normalise, so it is no
  // rotation. Torque 130 and tip 130 are each below 180, but the limit is on both together: they
  // add up to 260, and even the root of their squares is about 184.
  const struct {
    Value params;
    std::string text;
  } cases[] = {
      {{{"fdi", 21}}, "invalid: no movement given: set a clinical component, a delta, exact values, reset or lock"},
      {{{"fdi", 13}, {"tip_deg", 1}}, "invalid: tooth 13 is marked missing"},
      {{{"fdi", 14}, {"tip_deg", 1}}, "invalid: tooth 14 is not measured: run 3D teeth first"},
      {{{"fdi", 21}, {"lock", true}, {"stage", 1}}, "invalid: lock only applies to the setup"},
      {{{"fdi", 21}, {"exact", true}, {"reset", true}}, "invalid: exact gives the whole movement: it does not go with delta or reset"},
      {{{"fdi", 21}, {"tip_deg", 1}, {"stage", 4}}, "invalid: the case has no stage 4"},
      {{{"fdi", 21}, {"delta", {{"q", {0, 0, 0, 0}}}}}, "invalid: delta is not a valid pose"},
      {{{"fdi", 21}, {"exact", true}, {"torque_deg", 130}, {"tip_deg", 130}},
       "invalid: the exact values must be finite, the rotations below 180 degrees in all"},
  };
  for (const auto& k : cases) EXPECT_EQ(refusal(kAdjust, m, k.params), k.text) << k.params.dump();
  // A near miss for `rotation_deg` must be refused by name; if it were ignored, the caller would
  // not learn that the value had no effect. The 47 characters stop after the comma, before the
  // rest of the message.
  EXPECT_EQ(refusal(kAdjust, m, {{"fdi", 21}, {"rotation", 1}}).substr(0, 47), "invalid: parameters: unknown field `rotation`, ");
  // A lock alone counts as a change, unlike the first row above, which gives just the tooth and is
  // refused.
  auto lock = run(kAdjust, m, {{"fdi", 21}, {"lock", true}});
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->second["locked"], true);
}

// One crown goes through scaling, a repeat, an absolute scale and a reset, then the scan through
// the same cycle with a move. The later steps start from the case an earlier one returned, so
// their order matters.
TEST(ComponentTransform, ScaleCycleAndScanMoves) {
  CaseState c = base_case();
  AlignersState s = data(c);
  // A closed tetrahedron with its faces wound outwards is the smallest solid that can stand in for
  // a crown. Its corners are known, so the mesh after the reset can be compared point by point.
  const qv_mesh::TriMesh crown({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  // The mesh goes into the blobs of `c` before `with(c, s)` builds the new case, so that the
  // reference in the state finds its mesh there.
  s.crowns[fdi(11)] = c.blobs.insert(crown);
  c = with(c, s);
  const Value scale{{"component", "tooth"}, {"fdi", 11}, {"scale", 1.5}};
  auto one = run(kTransform, c, scale);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->second["scale"], 1.5);
  // A plain scale multiplies the size already reached: 1.5 times 1.5 is 2.25, above the limit of
  // 2.
  EXPECT_EQ(refusal(kTransform, one->first, scale),
            "invalid: the size of tooth 11 must stay between 0.5 and 2 times the size it was built with");
  Value abs = scale;
  abs["absolute"] = true;
  auto again = run(kTransform, one->first, abs);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second["scale"], 1.5);
  // As an absolute value 1.5 is already reached, so the crown must keep the same blob and not be
  // scaled again.
  EXPECT_EQ(data(again->first).crowns.at(fdi(11)), data(one->first).crowns.at(fdi(11)));
  auto reset = run(kTransform, one->first, {{"component", "tooth"}, {"fdi", 11}, {"reset", true}});
  ASSERT_TRUE(reset);
  const AlignersState back = data(reset->first);
  // Full size is held as no entry at all, so a reset tooth looks like one that was never scaled.
  EXPECT_TRUE(back.components.tooth_scales.empty());
  const auto& m = *reset->first.blobs.get(back.crowns.at(fdi(11)));
  for (size_t i = 0; i < crown.vertices.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.vertices[i][k], crown.vertices[i][k], 1e-5);
  // Once the reset has put the crown back, nothing needs the scaled mesh, and its blob has to
  // leave the case. Otherwise each change of size would leave another mesh behind.
  EXPECT_FALSE(reset->first.blobs.contains(data(one->first).crowns.at(fdi(11))));

  // A scan move, the same move as a total, then back to the import.
  const Value move{{"component", "scan"}, {"arch", "upper"}, {"move", {{"t", {1.0, 0.0, 0.0}}}}};
  auto moved = run(kTransform, c, move);
  ASSERT_TRUE(moved) << moved.error().message();
  // The x of the first vertex is enough to follow the scan, since the move is a pure shift of 1.0
  // along x.
  const auto scan_at = [](const CaseState& x) { return x.blobs.get(x.case_.scan(ScanRole::Upper)->mesh)->vertices[0][0]; };
  EXPECT_NEAR(scan_at(moved->first), scan_at(c) + 1.0f, 1e-4);
  Value total = move;
  total["absolute"] = true;
  // As a total, 1.0 is already reached and the scan stays put; taken as a further move it would
  // end 2.0 from the import.
  auto same = run(kTransform, moved->first, total);
  ASSERT_TRUE(same);
  EXPECT_NEAR(scan_at(same->first), scan_at(moved->first), 1e-5);
  auto home = run(kTransform, same->first, {{"component", "scan"}, {"arch", "upper"}, {"reset", true}});
  ASSERT_TRUE(home);
  EXPECT_NEAR(scan_at(home->first), scan_at(c), 1e-4);
  EXPECT_TRUE(data(home->first).components.scan_moves.empty());
  EXPECT_EQ(home->second["total"]["rotation_deg"], 0.0);

  // Rows two and three differ in the change asked for: with `scale` the refusal about scaling
  // comes before the one about the stage. `absolute` only says how to read a change and is none
  // itself. 21 is refused because only 11 was given a crown above.
  const struct {
    Value params;
    std::string text;
  } cases[] = {
      {Value(), "invalid: give the component: tooth, gingiva or scan"},
      {{{"component", "scan"}, {"arch", "upper"}, {"stage", 3}, {"move", Value::object()}}, "invalid: stage applies to a tooth only"},
      {{{"component", "scan"}, {"arch", "upper"}, {"stage", 3}, {"scale", 2}},
       "invalid: only a tooth can be scaled: the gingiva and the scans can be moved and turned"},
      {{{"component", "tooth"}, {"fdi", 11}, {"absolute", true}}, "invalid: no change given: set move, scale or reset"},
      {{{"component", "tooth"}, {"fdi", 11}, {"move", {{"q", {0, 0, 0, 0}}}}}, "invalid: delta is not a valid pose"},
      {{{"component", "tooth"}, {"scale", 1.2}}, "invalid: give the tooth number: fdi"},
      {{{"component", "tooth"}, {"fdi", 21}, {"scale", 1.2}}, "invalid: tooth 21 has no 3D tooth: run 3D teeth first"},
      {{{"component", "tooth"}, {"fdi", 11}, {"stage", 0}, {"reset", true}},
       "invalid: stage 0 is the initial position: give an aligner (1 or more), or no stage for the final position"},
      {{{"component", "gingiva"}, {"reset", true}}, "invalid: give the arch of the gingiva: upper or lower"},
      {{{"component", "gingiva"}, {"arch", "upper"}, {"reset", true}}, "invalid: the upper arch has no gingiva: build the 3D teeth first"},
      {{{"component", "scan"}, {"reset", true}}, "invalid: give the arch or the scan_id of the scan"},
      {{{"component", "scan"}, {"scan_id", "x"}, {"reset", true}}, "invalid: the case has no scan x"},
      {{{"component", "scan"}, {"arch", "lower"}, {"reset", true}}, "invalid: the case has no lower scan"},
  };
  for (const auto& k : cases) EXPECT_EQ(refusal(kTransform, c, k.params), k.text) << k.params.dump();
  // A tooth move goes through the hand move of the final position.
  auto tm = run(kTransform, c, {{"component", "tooth"}, {"fdi", 11}, {"move", {{"t", {0.0, 0.0, 0.5}}}}});
  ASSERT_TRUE(tm) << tm.error().message();
  EXPECT_NEAR(tm->second["total"]["translation_mm"][2].get<double>(), 0.5, 1e-9);
  // `after` is also the key under which the movements command answers, here nested in `plan`.
  EXPECT_TRUE(tm->second["plan"].contains("after"));
}

TEST(ManualRegistry, ElevenCommandsWithStrictSchemas) {
  const auto list = qva_module::commands::manual::specs();
  // An ASSERT, because the loop indexes `ids` by the position in `list`: a longer list would read
  // past its end. The order is checked too, so a new command goes in at the same place here.
  ASSERT_EQ(list.size(), 11u);
  const std::vector<std::string_view> ids{
      "aligners.preparation.segmentation.manual-brush", "aligners.preparation.segmentation.clean-borders",
      "aligners.preparation.numbering.renumber",        "aligners.preparation.numbering.mark-missing",
      "aligners.preparation.numbering.place-seeds",     "aligners.preparation.numbering.delete-seed",
      "aligners.preparation.numbering.sequence",        "aligners.preparation.numbering.clear-seeds",
      "aligners.manual.rebuild-tooth",                  "aligners.manual.tooth-region",
      "aligners.planning.movements"};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    const Value s = list[i].schema();
    EXPECT_EQ(s["additionalProperties"], false) << ids[i];
    // No field is required by the schema, even where a command cannot do without it. The command
    // checks that itself and answers in its own words, such as "0 is not a valid tooth number".
    EXPECT_FALSE(s.contains("required")) << ids[i];
    EXPECT_TRUE(s["title"].is_string()) << ids[i];
    // Null, {} and [] all read as the defaults: the same refusal or the same result.
    const auto a = refusal(ids[i], base_case(), Value()), b = refusal(ids[i], base_case(), Value::object()),
               c = refusal(ids[i], base_case(), Value::array());
    // The three answers are compared with each other only, so the wording of each command stays
    // free.
    EXPECT_EQ(a, b) << ids[i];
    EXPECT_EQ(a, c) << ids[i];
    EXPECT_EQ(refusal(ids[i], base_case(), "x").substr(0, 32), "invalid: parameters: invalid typ") << ids[i];
  }
}

// Each schema is a valid draft 2020-12 schema that admits the parameters the
// commands accept and refuses an unknown key (python3-jsonschema).
TEST(ManualRegistry, SchemasPassTheMetaSchema) {
  auto list = qva_module::commands::manual::specs();
  for (const auto& c : qva_module::commands::components::specs()) list.push_back(c);
  // The null values show that optional fields may be given as null. A command without an entry is
  // tried with an empty object, which its schema must then accept.
  const std::map<std::string_view, Value> sample{
      {"aligners.preparation.segmentation.manual-brush",
       {{"label", 11}, {"mode", "fill"}, {"centre", {1, 2, 3}}, {"stroke", {{1, 2, 3}}}, {"vertex", 3}, {"only_over", nullptr}}},
      {"aligners.preparation.numbering.sequence",
       {{"arch", "upper"}, {"steps", {{{"kind", "point"}, {"position", {0, 0, 0}}, {"fdi", 17}}, {{"kind", "skip"}}}}}},
      {"aligners.planning.movements", {{"fdi", 11}, {"delta", {{"t", {0, 0, 1}}}}, {"lock", nullptr}}},
      {"aligners.components.transform", {{"component", "scan"}, {"arch", nullptr}, {"move", {{"q", {0, 0, 0, 1}}}}}},
  };
  Value in = Value::array();
  for (const auto& c : list) {
    auto it = sample.find(c.id);
    in.push_back({{"schema", c.schema()}, {"valid", it == sample.end() ? Value::object() : it->second}});
  }
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("qva-manual-schema-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before Python reads it. A named stream would have to be closed first.
  std::ofstream(dir / "in.json") << in.dump();
  // The script writes one pair for each schema, in input order: whether the sample is accepted,
  // and whether an unknown key is refused. `check_schema` raises on a schema that is itself
  // invalid.
  std::ofstream(dir / "run.py") << "import json, sys\n"
                                   "from jsonschema import Draft202012Validator as V\n"
                                   "out = []\n"
                                   "for c in json.load(open(sys.argv[1])):\n"
                                   "    V.check_schema(c['schema'])\n"
                                   "    v = V(c['schema'])\n"
                                   "    out.append([v.is_valid(c['valid']), not v.is_valid({'no_such_key': 1})])\n"
                                   "json.dump(out, open(sys.argv[2], 'w'))\n";
  const std::string cmd = "/usr/bin/python3 " + (dir / "run.py").string() + " " + (dir / "in.json").string() + " " +
                          (dir / "out.json").string();
  // An exception in the script, from a bad schema or a failed import, gives a non-zero exit status
  // and ends the test here, with its input still in the directory.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "out.json");
  std::stringstream ss;
  ss << f.rdbuf();
  const Value out = Value::parse(ss.str());
  // The results are already parsed, so the directory can go before the checks and a failed one
  // leaves no files behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(out.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(out[i], Value::array({true, true})) << list[i].id;
}

}  // namespace
}  // namespace qva_manual_test
