// The manual editing commands through `run` on the upper arch of the fused
// fixture pair: every change undone and redone in place (each next command
// works on the redone case), the whole chain undone back to the saved case
// at the end, and the refusals one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_testkit/bite_case.hpp"
#include "support/run_env.hpp"

namespace {

using qv_json::Value;
namespace kit = qva_testkit::bite_case;

// A point as a JSON array of three numbers, the form used both for parameters and for comparing
// positions in the output.
Value p3(const std::array<double, 3>& p) { return Value::array({p[0], p[1], p[2]}); }

// Builds the argument list for `run` and counts the changing commands as it goes. The test derives
// the number of results and of final undos from these two lists, so commands should be added
// through cmd().
struct Script {
  std::vector<std::string> args;
  std::vector<std::string> ids;  // of the commands that change the case, in order
  // A changing command adds six strings: its own pair, then an undo and a redo pair. It therefore
  // gives three results, and leaves one version on the undo stack because the redo puts it back.
  void cmd(const std::string& id, const Value& params, bool changes = true) {
    args.push_back("--cmd");
    args.push_back(id + "=" + params.dump());
    // A query gets no undo and redo of its own and is not listed in ids; the caller has to count
    // it separately.
    if (!changes) return;
    ids.push_back(id);
    for (const char* u : {"edit.undo", "edit.redo"}) args.insert(args.end(), {"--cmd", u});
  }
};

// The upper arch of the fused fixture pair at 20,000 faces, as a case with
// its tooth colours, marks and truth tooth frames.
struct Upper {
  kit::BiteCase bc;
  qv_mesh::TriMesh mesh;
};
// Built on the first call and shared by both tests, since making the pair anew would repeat the
// work. It is const: a test that needs a different case takes a copy of bc.
const Upper& upper_case() {
  static const Upper u = [] {
    Upper out;
    qva_testkit::PairParams p;
    p.target_faces = 20'000;
    const auto pair = *qva_testkit::make_pair(p);
    kit::add_scan(out.bc.state, qv_case::ScanRole::Upper, pair.upper.mesh, "upper.stl");
    // Relies on add_scan having just appended the scan, so that back() is the upper one. The
    // labels entry points at the scan's own mesh, which carries the vertex labels.
    out.bc.s.labels[qv_case::ScanRole::Upper] = out.bc.state.case_.scans.back().mesh;
    out.bc.s.seeds = pair.upper.seeds;
    for (const auto& [t, truth] : pair.upper.teeth) out.bc.s.tooth_frames[t] = truth.frame;
    // Kept beside the case so that the tests can look up vertices and labels by index.
    out.mesh = pair.upper.mesh;
    return out;
  }();
  return u;
}

// Returns a copy of the aligners state. The case must hold that module, as the lookup and the
// downcast are dereferenced unchecked.
qva_model::AlignersState aligners(const qv_case::CaseState& c) {
  return *c.module(qva_model::kAlignersModuleId)->downcast_ref<qva_model::AlignersState>();
}

// One run carries the whole chain, so the commands depend on those before them: the teeth are
// rebuilt before they are scaled, and a mark is deleted before it is added again. The outputs are
// then checked in the order in which the commands were given.
TEST(ManualRun, HandEditsOfTheFusedArchWithUndoAndRedo) {
  const auto dir = qv_cli_test::fresh_dir("manual");
  const auto project = dir / "arch.qvprj";
  const kit::BiteCase& bc = upper_case().bc;
  const qv_case::CaseState start = bc.with_state();
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", start)));
  std::map<uint8_t, std::array<double, 3>> truth;
  // Tooth number to mark position. Reading a number that is not there with [] would add it at the
  // origin and change truth.size(), on which later counts rest.
  for (const auto& sd : bc.s.seeds) truth[sd.fdi.get()] = sd.position;
  const qv_mesh::TriMesh& scan = upper_case().mesh;
  // A gum vertex 9 mm from the mark of 17, for a speck of 21.
  uint32_t gum = 0;
  // Larger than any real difference, so the first gum vertex is accepted.
  double best = 1e30;
  for (uint32_t i = 0; i < scan.vertices.size(); ++i) {
    const auto& v = scan.vertices[i];
    // How far the vertex is from lying exactly 9 mm away: one at 9.2 mm scores 0.2 and beats one
    // at 8.5 mm, which scores 0.5.
    const double d = std::abs(std::hypot(v[0] - truth[17][0], v[1] - truth[17][1], v[2] - truth[17][2]) - 9.0);
    // Label 0 is gum. The strict comparison keeps the lower index on a tie.
    if ((*scan.vertex_labels)[i] == 0 && d < best) best = d, gum = i;
  }

  Script s;
  s.args = {"run", "--in", project.string()};
  const std::string brush = "aligners.preparation.segmentation.manual-brush";
  // Paints 12 around the mark of 11, so the vertices are taken from 11. The erase that follows
  // uses the same centre and radius and must hit the same vertices; the fill then gives the area
  // back to 11.
  s.cmd(brush, {{"label", 12}, {"centre", p3(truth[11])}, {"radius_mm", 1.5}});
  s.cmd(brush, {{"label", 12}, {"mode", "erase"}, {"centre", p3(truth[11])}, {"radius_mm", 1.5}});
  s.cmd(brush, {{"label", 11}, {"mode", "fill"}, {"centre", p3(truth[11])}});
  // A single vertex labelled 21 near tooth 17, on the other side of the arch. It is an island for
  // the border cleaning that comes next, which must report at least one.
  s.cmd(brush, {{"label", 21}, {"vertices", {gum}}});
  s.cmd("aligners.preparation.segmentation.clean-borders", Value());
  // 13 and 14 get their 3D teeth here, before the renumbering, which is expected to report both as
  // rebuilt. The scaling of 14 further down needs one too: a tooth without it is refused.
  s.cmd("aligners.manual.rebuild-tooth", {{"fdi", 13}});
  s.cmd("aligners.manual.rebuild-tooth", {{"fdi", 14}});
  s.cmd("aligners.preparation.numbering.renumber", {{"src", 13}, {"dst", 14}});
  // Takes the mark and the colour of 16 away. From here on 16 is left out of the sequence, the
  // region queries and the mark counts.
  s.cmd("aligners.preparation.numbering.mark-missing", {{"fdi", 16}});
  const std::string seeds = "aligners.preparation.numbering.place-seeds";
  // Adding a mark to a tooth that has one is refused, so 11 loses its mark first.
  s.cmd("aligners.preparation.numbering.delete-seed", {{"fdi", 11}});
  // Puts 11 at 3 mm along x from the mark of 21, a wrong place that must bring one warning. The
  // move back to its true position must bring none.
  s.cmd(seeds, {{"fdi", 11}, {"position", p3({truth[21][0] + 3.0, truth[21][1], truth[21][2]})}});
  s.cmd(seeds, {{"op", "move"}, {"fdi", 11}, {"position", p3(truth[11])}});
  s.cmd("aligners.preparation.numbering.clear-seeds", {{"arch", "upper"}});
  // The steps must name the teeth in the order the command expects, so the list comes from
  // numbering_sequence, with 16 passed as missing.
  Value steps = Value::array();
  for (qv_case::Fdi t : qva_algo::anatomy::numbering_sequence(qva_algo::anatomy::Arch::Upper, false,
                                                               std::vector<qv_case::Fdi>{*qv_case::Fdi::try_from(16)}))
    steps.push_back({{"kind", "point"}, {"fdi", t.get()}, {"position", p3(truth[t.get()])}});
  s.cmd("aligners.preparation.numbering.sequence", {{"steps", steps}});
  // Counted in strings, not commands: a query adds two, hence the division by two below.
  const size_t regions_from = s.args.size();
  // The map runs in ascending tooth number, so the region outputs come back in that order.
  for (const auto& [t, _] : truth)
    if (t != 16) s.cmd("aligners.manual.tooth-region", {{"fdi", t}}, false);
  const size_t regions = (s.args.size() - regions_from) / 2;
  const std::string move = "aligners.planning.movements";
  s.cmd(move, {{"fdi", 21}, {"torque_deg", 6}});
  // Six values set in one go and read back one by one at the end. None is zero and no two are
  // equal, so a mixed-up component would show.
  const Value exact{{"fdi", 21}, {"exact", true}, {"mesial_mm", 0.4}, {"buccal_mm", -0.2}, {"extrusion_mm", 0.1},
                    {"torque_deg", 6.0}, {"tip_deg", -2.0}, {"rotation_deg", 8.0}};
  s.cmd(move, exact);
  const std::string transform = "aligners.components.transform";
  s.cmd(transform, {{"component", "tooth"}, {"fdi", 14}, {"scale", 1.5}});
  // As a factor, 1.5 on top of 1.5 would give 2.25; as an absolute value it must leave the scale
  // at 1.5.
  s.cmd(transform, {{"component", "tooth"}, {"fdi", 14}, {"scale", 1.5}, {"absolute", true}});
  s.cmd(transform, {{"component", "tooth"}, {"fdi", 14}, {"reset", true}});
  s.cmd(transform, {{"component", "scan"}, {"arch", "upper"}, {"move", {{"t", {0.5, 0.0, 0.0}}}}});
  s.cmd(transform, {{"component", "scan"}, {"arch", "upper"}, {"reset", true}});
  // Taken after the last command. With the 21 changing commands above, the results number 84 plus
  // two for each region query.
  const size_t changes = s.ids.size();
  // Then every version undone (the region queries land one each).
  std::vector<std::string> forward = s.args;
  // A changing command nets one version after its undo and redo, and a query lands one as well, so
  // this many undos lead back to the start.
  for (size_t i = 0; i < changes + regions; ++i) forward.insert(forward.end(), {"--cmd", "edit.undo"});
  forward.insert(forward.end(), {"--save", (dir / "undone").string()});

  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(qv_cli::run(forward, in, out, err), 0) << err.str();
  const Value results = Value::parse(out.str())["results"];
  // Four results for a changing command (itself, undo, redo, final undo) and two for a query
  // (itself, final undo).
  ASSERT_EQ(results.size(), changes * 4 + regions * 2);
  std::vector<Value> outs;
  // Versions on the undo stack after the command being looked at.
  size_t depth = 0;
  // Covers the part before the final undos. The step is three results for a changing command and
  // one for a query, so it is taken in the body.
  for (size_t i = 0; i < changes * 3 + regions;) {
    outs.push_back(results[i]["output"]);
    if (results[i]["id"] == "aligners.manual.tooth-region") {
      ++i, ++depth;
      continue;
    }
    // For the first command depth becomes 1: its undo must report undo_depth 0 and redo_depth 1,
    // its redo the reverse.
    ++depth;
    EXPECT_EQ(results[i + 1]["output"], Value({{"done", true}, {"redo_depth", 1}, {"undo_depth", depth - 1}})) << i;
    EXPECT_EQ(results[i + 2]["output"], Value({{"done", true}, {"redo_depth", 0}, {"undo_depth", depth}})) << i;
    i += 3;
  }
  for (size_t i = changes * 3 + regions; i < results.size(); ++i) EXPECT_EQ(results[i]["output"]["done"], true) << i;
  // After the last undo the whole history is on the redo side.
  EXPECT_EQ(results.back()["output"], Value({{"done", true}, {"redo_depth", changes + regions}, {"undo_depth", 0}}));
  // outs holds the commands' own outputs without the undo and redo results, and k walks it in the
  // order of the s.cmd calls. Adding, removing or moving a command means changing the matching
  // outs[k++] as well, or the checks after it read the wrong output.
  size_t k = 0;
  const Value& paint = outs[k++];
  const Value& erase = outs[k++];
  const Value& fill = outs[k++];
  std::printf("paint: %s changed %zu; erase: changed %zu; fill 11: targeted %zu, changed %zu\n",
              paint["changed_teeth"].dump().c_str(), paint["changed_vertices"].get<size_t>(),
              erase["changed_vertices"].get<size_t>(), fill["targeted_vertices"].get<size_t>(),
              fill["changed_vertices"].get<size_t>());
  // 11 lost the vertices and 12 gained them, so both count as changed.
  EXPECT_EQ(paint["changed_teeth"], Value::array({11, 12}));
  EXPECT_EQ(erase["changed_vertices"], paint["changed_vertices"]);
  // The fill covers at least what the erase took out of 11.
  EXPECT_GE(fill["changed_vertices"].get<size_t>(), erase["changed_vertices"].get<size_t>());
  ++k;  // the speck
  const Value& clean = outs[k++];
  std::printf("clean: %s\n", clean.dump().c_str());
  EXPECT_GE(clean["upper"]["islands"].get<size_t>(), 1u);
  const Value& r13 = outs[k++];
  const Value& r14 = outs[k++];
  std::printf("rebuild 13: %s; rebuild 14: %s\n", r13["message"].get<std::string>().c_str(),
              r14["message"].get<std::string>().c_str());
  // A rebuild without resegment makes the tooth from the colours as they are.
  EXPECT_EQ(r13["labels_changed"], false);
  const Value& swap = outs[k++];
  std::printf("renumber 13 -> 14: %s\n", swap.dump().c_str());
  // 14 was already in use, so the two teeth trade numbers and both are rebuilt.
  EXPECT_EQ(swap["swap"], true);
  EXPECT_EQ(swap["rebuilt"], Value::array({13, 14}));
  const Value& missing = outs[k++];
  EXPECT_EQ(missing["seed"], true);
  EXPECT_GT(missing["labels"].get<size_t>(), 0u);
  // The output of delete-seed: no mark is left, so the position is null.
  EXPECT_EQ(outs[k++]["position"], Value());
  const Value& added = outs[k++];
  ASSERT_EQ(added["warnings"].size(), 1u);
  std::printf("add 11: %s\n", added["warnings"][0].get<std::string>().c_str());
  EXPECT_EQ(outs[k++]["warnings"], Value::array());
  const Value& cleared = outs[k++];
  // The mark of 16 went when the tooth was marked missing; 11 is back after its delete, add and
  // move, and counts.
  EXPECT_EQ(cleared["seeds_removed"].get<size_t>(), truth.size() - 1);
  const Value& seq = outs[k++];
  std::printf("sequence: %zu marks, next %s\n", seq["seeds_in_arch"].get<size_t>(), seq["next_fdi"].dump().c_str());
  EXPECT_EQ(seq["remaining"], Value::array());
  // The marks it stored are the truth marks, 16 (missing) left out.
  EXPECT_EQ(seq["assigned"].size(), truth.size() - 1);
  // Compared exactly, not within a tolerance: the positions went in as JSON text and must come
  // back without loss.
  for (const auto& a : seq["assigned"]) EXPECT_EQ(a["position"], p3(truth[a["fdi"].get<uint8_t>()])) << a;
  for (size_t r = 0; r < regions; ++r) {
    const Value& reg = outs[k++];
    std::printf("tooth %d: %s; margin %zu points, %.1f mm, closed %s\n", reg["fdi"].get<int>(),
                reg["message"].get<std::string>().c_str(), reg["margin"]["points"].get<size_t>(),
                reg["margin"]["length_mm"].get<double>(), reg["margin"]["closed"].dump().c_str());
    // A sound margin is one closed loop round the tooth; a second loop would mean a hole or a
    // stray patch in the region.
    EXPECT_EQ(reg["margin"]["closed"], true) << reg["fdi"];
    EXPECT_EQ(reg["margin"]["loops"].size(), 1u) << reg["fdi"];
  }
  const Value& moved = outs[k++];
  const Value& exacted = outs[k++];
  const Value& scaled = outs[k++];
  const Value& absolute = outs[k++];
  const Value& reset = outs[k++];
  EXPECT_EQ(scaled["scale"], 1.5);
  EXPECT_EQ(absolute["scale"], 1.5);
  EXPECT_EQ(reset["scale"], 1.0);
  std::printf("scale cycle of 14: %s, %s, %s\n", scaled["scale"].dump().c_str(), absolute["scale"].dump().c_str(),
              reset["scale"].dump().c_str());
  const Value& smove = outs[k++];
  const Value& shome = outs[k++];
  // The total is what the moves so far add up to: 0.5 mm along x after the move, and no rotation
  // after the reset.
  EXPECT_EQ(smove["total"]["translation_mm"][0], 0.5);
  EXPECT_EQ(shome["total"]["rotation_deg"], 0.0);

  // Clinical: a torque alone reads back as that torque; exact: the six
  // values read back from the pose stored.
  EXPECT_NEAR(moved["after"]["clinical"]["torque_deg"].get<double>(), 6.0, 1e-9);
  // This is the rotation_deg beside "clinical", not the one inside it. With a torque of 6 degrees
  // and nothing else, the tooth's turn is those same 6 degrees.
  EXPECT_NEAR(moved["after"]["rotation_deg"].get<double>(), 6.0, 1e-9);
  for (const char* c : {"mesial_mm", "buccal_mm", "extrusion_mm", "torque_deg", "tip_deg", "rotation_deg"})
    EXPECT_NEAR(exacted["after"]["clinical"][c].get<double>(), exact[c].get<double>(), 1e-9) << c;
  std::printf("clinical move of 21: %s\nexact move of 21: %s\n", moved["after"]["clinical"].dump().c_str(),
              exacted["after"]["clinical"].dump().c_str());

  // Every version undone: the saved case is the one the run started from.
  auto codecs = qv_project::ModuleCodecs{};
  // Comes before both loads, so that the aligners module is decoded into the AlignersState that
  // aligners() casts to.
  qva_model::register_aligners_codec(codecs);
  auto undone = qv_project::load(dir / "undone.qvprj", codecs);
  ASSERT_TRUE(undone);
  // Read back from its file instead of using `start`, so that both sides have been through the
  // same save and load.
  auto original = qv_project::load(project, codecs);
  ASSERT_TRUE(original);
  EXPECT_TRUE(aligners(undone->project.state) == aligners(original->project.state));
  EXPECT_EQ(undone->project.state.case_.scans, original->project.state.case_.scans);
  // Data that an undone command left referenced in the case would show up here.
  EXPECT_EQ(undone->project.state.referenced_blobs(), original->project.state.referenced_blobs());
  std::filesystem::remove_all(dir);
}

// Runs one command per row on the same project file and expects a failing status and the row's
// text on the error stream. The rows lean on what the case lacks: it has no lower scan, no 3D
// teeth or gingiva and no stages.
TEST(ManualRun, RefusalsThroughRunLeaveTheProject) {
  const auto dir = qv_cli_test::fresh_dir("manual-err");
  const auto project = dir / "arch.qvprj";
  // A copy, as the shared case is const and must stay as it is for the other test.
  kit::BiteCase bc = upper_case().bc;
  // 18 is marked missing while 28 is merely absent, so the rows can tell the two refusals apart.
  // It also leaves 28 as the one tooth still to number when third molars are included, which the
  // sequence rows expect.
  bc.s.missing.insert(*qv_case::Fdi::try_from(18));
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", bc.with_state())));
  std::map<uint8_t, std::array<double, 3>> truth;
  for (const auto& sd : bc.s.seeds) truth[sd.fdi.get()] = sd.position;
  // The first index past the end: valid vertices run from 0 to n - 1.
  const size_t n = upper_case().mesh.vertices.size();
  const std::string N = std::to_string(n);
  // Command, parameters and a piece of the expected message; the error stream may hold more around
  // it. A new row must break one rule at a time, or the check that runs first decides which
  // message comes out.
  const std::vector<std::tuple<std::string, Value, std::string>> cases{
      {"aligners.preparation.segmentation.manual-brush", Value(), "nothing to paint: give vertices, or a centre (and radius_mm)"},
      {"aligners.preparation.segmentation.manual-brush", {{"radius_mm", 25}}, "radius_mm must be between 0 and 20 mm"},
      {"aligners.preparation.segmentation.manual-brush", {{"label", 18}, {"vertices", {1}}}, "tooth 18 is marked missing: mark it present first"},
      {"aligners.preparation.segmentation.manual-brush", {{"vertices", {n}}}, "a vertex index is out of range (the upper scan has " + N + " vertices)"},
      {"aligners.preparation.segmentation.manual-brush", {{"mode", "fill"}, {"vertex", n}}, "vertex " + N + " is out of range"},
      {"aligners.preparation.segmentation.manual-brush", {{"vertex", 1}}, "vertex is only used by the fill mode"},
      {"aligners.preparation.segmentation.manual-brush", {{"stroke", {{0, 0, 0}}}}, "a stroke needs a centre as its first point"},
      {"aligners.preparation.segmentation.manual-brush", {{"mode", "fill"}}, "fill needs a vertex (or a centre) to start from"},
      {"aligners.preparation.segmentation.manual-brush", {{"label", 31}, {"arch", "upper"}}, "tooth 31 is not in the upper arch"},
      {"aligners.preparation.segmentation.manual-brush", {{"label", 53}}, "53 is a deciduous (milk) tooth"},
      {"aligners.preparation.segmentation.clean-borders", {{"rings", 4}}, "rings must be between 0 and 3"},
      {"aligners.preparation.segmentation.clean-borders", {{"fdi", 36}}, "the case has no lower scan"},
      {"aligners.preparation.numbering.renumber", {{"src", 11}, {"dst", 11}}, "the two numbers are the same"},
      {"aligners.preparation.numbering.renumber", {{"src", 11}, {"dst", 41}}, "teeth 11 and 41 are in different arches"},
      {"aligners.preparation.numbering.renumber", {{"src", 18}, {"dst", 17}}, "tooth 18 is marked missing: there is nothing to renumber"},
      {"aligners.preparation.numbering.renumber", {{"src", 28}, {"dst", 27}}, "tooth 28 does not exist: it has no tooth mark, colour or measures"},
      {"aligners.preparation.numbering.mark-missing", Value(), "0 is not a valid tooth number"},
      {"aligners.preparation.numbering.place-seeds", {{"fdi", 11}, {"position", {0, 0, 0}}}, "tooth 11 already has a tooth mark: move it, or delete it first"},
      {"aligners.preparation.numbering.place-seeds", {{"fdi", 28}}, "position is required to add or move a tooth mark"},
      {"aligners.preparation.numbering.place-seeds", {{"fdi", 18}, {"position", {0, 0, 0}}}, "tooth 18 is marked missing: mark it present first"},
      {"aligners.preparation.numbering.delete-seed", {{"fdi", 28}}, "tooth 28 has no tooth mark"},
      {"aligners.preparation.numbering.sequence", Value(), "give at least one step"},
      {"aligners.preparation.numbering.sequence", {{"third_molars", true}, {"steps", {{{"kind", "skip"}, {"fdi", 12}}}}}, "step 1 is for tooth 12, but the next tooth to number is 28"},
      {"aligners.preparation.numbering.sequence", {{"third_molars", true}, {"steps", {{{"kind", "skip"}}, {{"kind", "skip"}}}}}, "2 steps for 1 teeth left to number in the upper arch"},
      {"aligners.manual.rebuild-tooth", {{"fdi", 18}}, "tooth 18 is marked missing: mark it present first"},
      {"aligners.manual.rebuild-tooth", {{"fdi", 11}, {"vertices", Value::array()}}, "the selection is empty"},
      {"aligners.manual.rebuild-tooth", {{"fdi", 11}, {"vertices", {1, 2, 3}}}, "Tooth 11: region too small for a crown"},
      {"aligners.manual.rebuild-tooth", {{"fdi", 28}, {"resegment", true}}, "tooth 28 has no tooth mark"},
      {"aligners.manual.tooth-region", {{"fdi", 55}}, "55 is a deciduous (milk) tooth"},
      {"aligners.planning.movements", {{"fdi", 21}}, "no movement given: set a clinical component, a delta, exact values, reset or lock"},
      {"aligners.planning.movements", {{"fdi", 11}, {"mesial_mm", 3.0}, {"refuse_on_collision", true}}, "tooth 11 would collide with tooth 21"},
      {"aligners.planning.movements", {{"fdi", 21}, {"lock", true}, {"stage", 2}}, "lock only applies to the setup"},
      {"aligners.planning.movements", {{"fdi", 21}, {"exact", true}, {"rotation_deg", 200}}, "the exact values must be finite, the rotations below 180 degrees in all"},
      {"aligners.planning.movements", {{"fdi", 21}, {"tip_deg", 2}, {"stage", 2}}, "the case has no stage 2"},
      {"aligners.components.transform", Value(), "give the component: tooth, gingiva or scan"},
      {"aligners.components.transform", {{"component", "tooth"}, {"fdi", 11}, {"scale", 1.5}}, "tooth 11 has no 3D tooth: run 3D teeth first"},
      {"aligners.components.transform", {{"component", "gingiva"}, {"scale", 1.5}}, "only a tooth can be scaled"},
      {"aligners.components.transform", {{"component", "gingiva"}, {"arch", "upper"}, {"reset", true}}, "the upper arch has no gingiva: build the 3D teeth first"},
      {"aligners.components.transform", {{"component", "scan"}, {"scan_id", "nope"}, {"reset", true}}, "the case has no scan nope"},
      {"aligners.components.transform", {{"component", "tooth"}, {"fdi", 11}, {"stage", 0}, {"reset", true}}, "stage 0 is the initial position"},
  };
  std::istringstream in;
  for (const auto& [id, params, text] : cases) {
    std::ostringstream out, err;
    // The save is asked for on purpose: if a refused command did not stop the run, never.qvprj
    // would appear, which is checked after the loop.
    const int status = qv_cli::run({"run", "--in", project.string(), "--cmd", id + "=" + params.dump(), "--save",
                                    (dir / "never").string()},
                                   in, out, err);
    // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
    EXPECT_NE(status, 0) << id << " " << params.dump();
    EXPECT_NE(err.str().find(text), std::string::npos) << id << " " << params.dump() << ": " << err.str();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "never.qvprj"));
  std::filesystem::remove_all(dir);
}

}  // namespace
