/*
 * Drives the trim-line command through its public entry points, from reading JSON parameters to
 * the trimmed STL on disk. The parameter tests call the reader, the schema and the settings
 * fallback directly, and the other tests run the whole command on a case built in memory. One
 * builder makes arches with labels and seeds for real trims; the other makes a case without
 * labels, where a run that passes its checks still ends in a known error. Tests that name an
 * output folder use a fixture with its own temporary path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "qv_mesh/io.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/trim.hpp"
#include "qva_testkit/arch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qva_module::commands::trim;
using qv_command::CommandError;
using qv_json::Value;
using qva_testkit::Arch;

// The tests compare this text as a whole, so a changed limit or wording in the command must be
// repeated here.
const std::string kRange =
    "thickness_mm 0.3..2, clearance_mm 0..0.3, gum_clearance_mm 0..1, voxel_mm 0.04..0.5 and blockout_mm 0..1";

// Closed arches with their four front teeth only, on coarse voxels, so that
// one trim stays short under the sanitisers. `open` arches lose a face.
qv_case::CaseState trim_case(std::vector<Arch> arches, std::vector<Arch> open = {}) {
  qv_case::CaseState state(qv_case::Case::make("DEMO"));
  qva_model::AlignersState s;
  for (Arch arch : arches) {
    qva_testkit::ArchParams p;
    p.arch = arch;
    p.closed = true;
    p.target_faces = 6'000;
    // The tens of the FDI numbers of the two quadrants of the arch. Adding 3 to 7 marks 33 to 37
    // and 43 to 47 as missing on the lower arch, which leaves 31, 32, 41 and 42, the keys the trim
    // test expects.
    const unsigned q1 = arch == Arch::Upper ? 10 : 30, q2 = arch == Arch::Upper ? 20 : 40;
    for (unsigned u = 3; u <= 7; ++u)
      for (unsigned q : {q1, q2}) p.missing.push_back(*qv_case::Fdi::try_from(uint8_t(q + u)));
    qva_testkit::ArchFixture fx = *qva_testkit::make_arch(p);
    // Removing one triangle opens the solid but leaves the vertices as they were, so the arch
    // still counts as segmented and only the closed-solid check can refuse it.
    if (std::find(open.begin(), open.end(), arch) != open.end()) fx.mesh.faces.pop_back();
    const auto role = arch == Arch::Upper ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower;
    // One blob serves as both the scan and its labels, because the fixture mesh already carries
    // the tooth labels.
    const qv_case::BlobRef ref = state.blobs.insert(fx.mesh);
    qv_case::Scan scan;
    scan.role = role;
    scan.source_name = arch == Arch::Upper ? "upper.stl" : "lower.stl";
    scan.mesh = ref;
    state.case_.scans.push_back(scan);
    s.labels[role] = ref;
    s.seeds.insert(s.seeds.end(), fx.seeds.begin(), fx.seeds.end());
  }
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return state;
}

// A case with aligner data but no arch labelled: every check that passes
// ends at the missing labels, before any geometry.
qv_case::CaseState unlabelled(const qva_model::Settings& settings = {}) {
  qv_case::CaseState state(qv_case::Case::make("DEMO"));
  qva_model::AlignersState s;
  s.settings = settings;
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return state;
}

// 0.5 is the largest voxel the command accepts. The other values lie inside their ranges, so a run
// with these parameters fails only for the reason its test sets up.
const Value kCoarse = {{"voxel_mm", 0.5}, {"thickness_mm", 1.5}, {"clearance_mm", 0.1}, {"mode", "scalloped"}};
// The extra entries are written last and so win over the shared ones. The shared value itself is
// copied and stays unchanged.
Value coarse(Value extra) {
  Value v = kCoarse;
  for (const auto& [k, x] : extra.items()) v[k] = x;
  return v;
}

// The job context is detached, since no test here watches progress or cancels a run.
auto run(const qv_case::CaseState& c, const Value& p) { return run_trim_line(c, p, qv_jobs::JobCtx::detached()); }

// The process id and the random number keep the folders of parallel test runs apart. Set-up only
// picks the path and does not create it, so a test can tell whether the command made the folder.
// Removing a path that does not exist is no error, so tests that write nothing end cleanly too.
class TrimLineCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qva-trim-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Null for the whole value gives the defaults. In an object, unknown keys are ignored, an integer
// is taken for a decimal field and a null leaves an optional field unset. An array fills the
// fields by position (arch, folder, mode) and fields beyond its end keep their defaults, here the
// 0.1 voxel.
TEST(TrimLineParams, ReaderTakesObjectsArraysAndNullsAndRefusesTheRest) {
  EXPECT_EQ(qva_module::commands::parse_params<TrimLineParams>(Value()).value(), TrimLineParams{});
  auto o = qv_json::read<TrimLineParams>(Value{{"arch", "upper"}, {"mode", Value()}, {"voxel_mm", 1}, {"other", 3},
                                                {"round_mm", 0.2}, {"insertion_axis", "common"}});
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->arch, qva_algo::teeth::Which::Upper);
  EXPECT_FALSE(o->mode);
  EXPECT_EQ(o->voxel_mm, 1.0);
  EXPECT_EQ(o->round_mm, 0.2);
  EXPECT_EQ(o->insertion_axis, qva_model::InsertionAxis::Common);
  auto a = qv_json::read<TrimLineParams>(Value::array({"lower", "/tmp/x", "smooth"}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->dir, "/tmp/x");
  EXPECT_EQ(a->mode, qva_algo::trim::Mode::Smooth);
  EXPECT_EQ(a->voxel_mm, 0.1);
  Value sixteen = Value::array();
  for (int i = 0; i < 16; ++i) sixteen.push_back(Value());
  // Null unsets an optional field such as the mode, but arch and voxel_mm have plain defaults and
  // refuse it.
  for (const Value& bad : {Value{{"arch", Value()}}, Value{{"voxel_mm", Value()}}, Value{{"mode", "wavy"}}, sixteen})
    EXPECT_FALSE(qv_json::read<TrimLineParams>(bad)) << bad.dump();
  // A bare number is neither object, array nor null. The reader's own error must come back through
  // the command as an invalid-parameter error with its prefix.
  auto r = run(unlabelled(), Value(3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
  EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  EXPECT_NE(r.error().text.find("struct TrimLineParams"), std::string::npos) << r.error().text;
}

TEST(TrimLineParams, SchemaListsEveryFieldWithItsDefault) {
  const Value s = trim_line_schema();
  EXPECT_EQ(s["title"], "TrimLineParams");
  EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema");
  ASSERT_EQ(s["properties"].size(), 15u);
  for (const auto& [k, p] : s["properties"].items()) {
    EXPECT_TRUE(p.contains("description")) << k;
    // Only arch and voxel_mm have a default of their own. A null default marks a value that may be
    // left out.
    EXPECT_EQ(p["default"], k == "arch" ? Value("all") : k == "voxel_mm" ? Value(0.1) : Value()) << k;
  }
  // Every field has a default, so the schema must not demand one.
  EXPECT_FALSE(s.contains("required"));
  for (const char* d : {"Which", "Mode", "InsertionAxis"}) EXPECT_TRUE(s["$defs"].contains(d)) << d;
  const auto cmd = qva_module::commands::find("aligners.production.trim-line");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->label_key, "aligners-cmd-trim-line");
  EXPECT_EQ(cmd->doc_key, "aligners-cmd-trim-line-doc");
}

// The first call gives no run values, so the case settings come through and round_mm stays empty.
// The second gives a mode, an extension and a rounding, and these win over the case.
TEST(TrimLineParams, TrimValuesFallBackToTheCaseSettings) {
  qva_model::TrimParams c;
  c.mode = qva_model::TrimMode::Equator;
  c.margin_gap_mm = 0.7;
  c.equator_offset_mm = -0.4;
  c.insertion_axis = qva_model::InsertionAxis::Common;
  auto t = resolve_trim(c, {});
  EXPECT_EQ(t.mode, qva_algo::trim::Mode::Equator);
  EXPECT_EQ(t.margin_gap_mm, 0.7);
  EXPECT_EQ(t.equator_offset_mm, -0.4);
  EXPECT_EQ(t.extension_mm, c.extension_mm);
  EXPECT_EQ(t.insertion_axis, qva_model::InsertionAxis::Common);
  EXPECT_FALSE(t.round_mm);
  TrimLineParams p;
  p.mode = qva_algo::trim::Mode::Straight;
  p.extension_mm = 3.0;
  p.round_mm = 0.1;
  t = resolve_trim(c, p);
  EXPECT_EQ(t.mode, qva_algo::trim::Mode::Straight);
  EXPECT_EQ(t.extension_mm, 3.0);
  EXPECT_EQ(t.round_mm, 0.1);
  // The case and the algorithm have separate mode types, so the two are compared by their text.
  // Equator, the mode set at the start, was checked above.
  for (auto m : {qva_model::TrimMode::Straight, qva_model::TrimMode::Scalloped, qva_model::TrimMode::Smooth}) {
    c.mode = m;
    EXPECT_EQ(qv_json::text_of(resolve_trim(c, {}).mode), qv_json::text_of(m));
  }
}

// No run here can succeed, since no arch is labelled. A value in range is therefore recognised by
// an error other than the range text. The limits count as inside: 2.0 passes and 2.01 fails, and
// -0.0 passes because it compares equal to 0.
TEST(TrimLineCommandChecks, ShellValuesAreRangeCheckedInclusively) {
  const auto c = unlabelled();
  struct Case {
    Value params;
    bool passes;
  };
  const Case cases[] = {
      {{{"thickness_mm", 2.0}}, true},  {{{"thickness_mm", 0.3}}, true},   {{{"thickness_mm", 2.01}}, false},
      {{{"clearance_mm", 0.0}}, true},  {{{"clearance_mm", -0.0}}, true},  {{{"clearance_mm", 0.3}}, true},
      {{{"clearance_mm", -0.01}}, false}, {{{"gum_clearance_mm", 1.0}}, true}, {{{"gum_clearance_mm", 1.01}}, false},
      {{{"voxel_mm", 0.04}}, true},     {{{"voxel_mm", 0.5}}, true},       {{{"voxel_mm", 0.03}}, false},
      {{{"blockout_mm", 1.0}}, true},   {{{"blockout_mm", 1.1}}, false},   {{{"blockout_mm", -0.1}}, false},
  };
  for (const auto& k : cases) {
    auto r = run(c, k.params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
    if (k.passes)
      EXPECT_NE(r.error().text, kRange) << k.params.dump();
    else
      EXPECT_EQ(r.error().text, kRange) << k.params.dump();
  }
  // A stored wall out of range fails unless the run gives its own.
  qva_model::Settings bad;
  // 2.5 lies above the limit of 2, so a run without parameters is refused. A thickness of 1.0
  // given with the run hides the stored value before the check.
  bad.shell_thickness_mm = 2.5;
  EXPECT_EQ(run(unlabelled(bad), Value()).error().text, kRange);
  EXPECT_NE(run(unlabelled(bad), Value{{"thickness_mm", 1.0}}).error().text, kRange);
}

// Trim values out of range are refused before the folder, the labels and
// any geometry: on a case without labels the trim's own text comes back.
TEST_F(TrimLineCommand, BadTrimValuesAreRefusedBeforeAnyWork) {
  const auto c = unlabelled();
  // Only the beginning is compared, because the real message goes on with the values of the run.
  const std::string range =
      "parameters out of range (margin_gap_mm -2..5, scallop_mm 0..4, papilla_relief_mm 0..3, "
      "equator_offset_mm -2..1.5, extension_mm 0..4, round_mm 0..1): Params { ";
  const Value bad[] = {
      {{"margin_gap_mm", -2.01}},   {{"margin_gap_mm", 5.5}},     {{"scallop_mm", -0.1}},
      {{"scallop_mm", 4.01}},       {{"papilla_relief_mm", 3.5}}, {{"papilla_relief_mm", -1}},
      {{"equator_offset_mm", -2.5}}, {{"equator_offset_mm", 1.51}}, {{"extension_mm", -0.01}},
      {{"extension_mm", 4.5}},      {{"round_mm", 2}},            {{"round_mm", -0.1}},
  };
  for (const Value& p : bad) {
    Value q = p;
    // The folder is named so that its absence afterwards shows that the refusal came before
    // anything was created.
    q["dir"] = (dir_ / "out").string();
    auto r = run(c, q);
    ASSERT_FALSE(r) << p.dump();
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid) << p.dump();
    EXPECT_TRUE(r.error().text.starts_with(range)) << p.dump() << ": " << r.error().text;
    EXPECT_FALSE(fs::exists(dir_ / "out")) << p.dump();
  }
  // The limits themselves pass on to the labels.
  auto edge = run(c, Value{{"margin_gap_mm", 5}, {"scallop_mm", 0}, {"round_mm", 1}, {"equator_offset_mm", -2}});
  ASSERT_FALSE(edge);
  // Reaching this message shows that all four limit values were accepted, since the range check
  // comes first.
  EXPECT_EQ(edge.error(), qva_module::commands::messages::none_segmented());
}

// With no arch named and none labelled, the general message comes back. When the run names an
// arch, the message names it too, even though the other arch could be trimmed.
TEST(TrimLineCommandChecks, ArchesWithoutLabels) {
  const auto none = unlabelled();
  const auto all = run(none, Value());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), qva_module::commands::messages::none_segmented());
  const auto lower_only = trim_case({Arch::Lower});
  const auto upper = run(lower_only, Value{{"arch", "upper"}});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), qva_module::commands::messages::not_segmented(Arch::Upper));
}

TEST_F(TrimLineCommand, TrimsTheLabelledArchIntoAClosedAlignerInCaseCoordinates) {
  const auto c = trim_case({Arch::Lower});
  // A file already there is replaced.
  fs::create_directories(dir_);
  // This text is not a mesh, so reading the file back below would not give the reported face count
  // if it were left in place.
  std::ofstream(dir_ / "lower_trimmed.stl") << "stale";
  auto r = run(c, coarse({{"dir", dir_.string()}}));
  ASSERT_TRUE(r) << r.error().message();
  // The command returns the case and its aligner data unchanged. Its findings are in the second
  // part of the result, keyed by arch.
  EXPECT_EQ(r->first.case_, c.case_);
  EXPECT_EQ(*r->first.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId),
            *c.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId));
  // The run names no arch, so all are meant, and an arch without labels is left out instead of
  // failing the run.
  EXPECT_FALSE(r->second.contains("upper"));
  const Value& low = r->second["lower"];
  EXPECT_EQ(low["mode"], "scalloped");
  EXPECT_EQ(low["fallback"], false);
  EXPECT_EQ(low["watertight"], true) << low.dump();
  EXPECT_EQ(low["manifold"], true);
  EXPECT_EQ(low["file"], (dir_ / "lower_trimmed.stl").string());
  EXPECT_EQ(low["papilla_relief_mm"], 0.0);

  // The lines are keyed by tooth and lie on the scan (case coordinates).
  const auto scan = c.blobs.require(c.case_.scan(qv_case::ScanRole::Lower)->mesh).value();
  // The box starts inverted, so the first vertex sets both ends. The 3 mm margin used below lets a
  // line leave the scan's box a little, but not lie in some far-off frame.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const auto& v : scan->vertices)
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], v[i]), hi[i] = std::max(hi[i], v[i]);
  ASSERT_TRUE(low["lines"].contains("31")) << low["lines"].dump();
  for (const auto& [k, line] : low["lines"].items()) {
    EXPECT_TRUE(k == "31" || k == "32" || k == "41" || k == "42") << k;
    ASSERT_FALSE(line.empty());
    for (const auto& p : line) {
      ASSERT_EQ(p.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        EXPECT_GT(p[i].get<double>(), lo[i] - 3.0);
        EXPECT_LT(p[i].get<double>(), hi[i] + 3.0);
      }
    }
  }

  auto back = qv_mesh::io::read_with(dir_ / "lower_trimmed.stl", qv_mesh::io::MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->faces.size(), low["faces"].get<size_t>());
  // The outside check with admesh runs only where the tool is installed; elsewhere the test ends
  // with the face count.
  if (std::system("command -v admesh > /dev/null 2>&1") == 0) {
    const fs::path txt = dir_ / "admesh.txt";
    ASSERT_EQ(std::system(("admesh " + (dir_ / "lower_trimmed.stl").string() + " > " + txt.string() + " 2>&1").c_str()), 0);
    std::ifstream in(txt);
    const std::string rep((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finds the label in the report, then reads the number after the next colon. A missing label
    // gives -1, which fails each of the checks below, so a changed report format cannot pass
    // unnoticed.
    auto value = [&](const std::string& label) {
      const auto at = rep.find(label);
      return at == std::string::npos ? -1.0 : std::atof(rep.c_str() + rep.find(':', at) + 1);
    };
    // Zero in each of these lines means that admesh had nothing to repair.
    for (const char* label : {"Edges fixed", "Facets removed", "Facets added", "Backwards edges", "Degenerate facets"})
      EXPECT_EQ(value(label), 0.0) << label << "\n" << rep;
    EXPECT_EQ(value("Number of parts"), 1.0) << rep;
    EXPECT_GT(value("Volume"), 0.0) << rep;
  }
}

TEST_F(TrimLineCommand, AFailingSecondArchKeepsTheFirstArchsFile) {
  // Lower first: an open upper scan fails after the lower aligner is written.
  const fs::path out = dir_ / "a" / "b";
  // The output folder is two levels below a path that does not exist yet, so the command has to
  // create the parents as well.
  auto r = run(trim_case({Arch::Lower, Arch::Upper}, {Arch::Upper}), coarse({{"dir", out.string()}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
  EXPECT_EQ(r.error().text, "the upper scan is not a closed solid: the trim needs the closed model of the stage");
  EXPECT_TRUE(fs::exists(out / "lower_trimmed.stl"));
  EXPECT_FALSE(fs::exists(out / "upper_trimmed.stl"));
  // An open lower scan stops the run before the upper arch.
  fs::remove_all(dir_);
  // The folder was cleared just before, so the emptiness check below speaks of this run alone. The
  // folder exists all the same, because it is created before the first arch is trimmed.
  r = run(trim_case({Arch::Lower, Arch::Upper}, {Arch::Lower}), coarse({{"dir", out.string()}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the lower scan is not a closed solid: the trim needs the closed model of the stage");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
