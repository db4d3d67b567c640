// The production commands through the program on a small staged case with
// closed teeth and gum: every stage's shell, model and blockout checked
// closed, a stamp on a molar and two study models written and checked
// with admesh.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "run_cli.hpp"
#include "qv_mesh/io.hpp"
#include "qv_project/read.hpp"
#include "qva_model/state.hpp"
#include "qva_model/state_codec.hpp"
#include "qv_project/write.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

namespace fs = std::filesystem;
using qv_json::Value;

using cli_test::Ran;
using cli_test::run_cli;

// Takes the number after the colon that follows the label. A label that is not in the report gives
// -1, which matches neither the 0 nor the 1 expected below.
double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

// A file that cannot be opened gives an empty string, which admesh_value then answers with -1 for
// every label.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// admesh's verdict on an STL file: nothing to repair, one part.
void expect_admesh_closed(const fs::path& stl, const fs::path& dir) {
  // The report takes the STL's own name, as in upper.stl.admesh.txt, so files with different names
  // keep separate reports in one folder.
  const fs::path report = dir / (stl.filename().string() + ".admesh.txt");
  const std::string cmd = "admesh '" + stl.string() + "' > '" + report.string() + "' 2>&1";
  // A failure here returns from this helper only; the calling test records it and goes on with its
  // next line.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "admesh must be installed (scripts/setup.sh)";
  const std::string text = slurp(report);
  for (const char* label : {"Edges fixed", "Facets removed", "Facets added", "Facets reversed", "Backwards edges",
                            "Degenerate facets"})
    EXPECT_EQ(admesh_value(text, label), 0) << stl << " " << label << "\n" << text;
  EXPECT_EQ(admesh_value(text, "Number of parts"), 1) << stl << "\n" << text;
}

// About a minute on a quiet machine: run by hand with
// --gtest_also_run_disabled_tests (CI keeps to the module's own tests).
TEST(ProductionThroughRun, DISABLED_StagesStampAndStudyModels) {
  std::random_device rd;
  const fs::path dir =
      fs::temp_directory_path() / ("qv-cli-production-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  // The closing 2 goes with the three stages checked below: the starting position 0, then 1 and 2.
  qv_case::CaseState state = qva_testkit::print_case::print_case({{qva_testkit::Arch::Upper}, 40'000, 3, 2});
  const fs::path project = dir / "staged.qvprj";
  ASSERT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", state)));

  // Shell and blockout get the same settings, with a tolerance of a tenth of the voxel size.
  const Value coarse = {{"model_voxel_mm", 0.5}, {"shell_voxel_mm", 0.5}, {"tolerance_mm", 0.05}};
  const fs::path out = dir / "out";
  const Value stamp = {{"dir", out.string()}, {"date", "2026-10-13"}, {"number", 3}, {"text", "{arch} {number}"}, {"height", 0.5}};
  const Value study = {{"dir", out.string()}, {"voxel_mm", 0.5}, {"tolerance_mm", 0.05}};
  // Four commands in one run. Their outputs come back in the order given here, and the indices 0
  // to 3 below depend on it: shell, blockout, stamp, study models. A command added in between
  // shifts them.
  Ran r = run_cli({"run", "--in", project.string(), "--cmd", "aligners.production.shell.automatic=" + coarse.dump(),
                   "--cmd", "aligners.production.blockout=" + coarse.dump(), "--cmd",
                   "aligners.production.stamp=" + stamp.dump(), "--cmd", "aligners.output.study-models=" + study.dump()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const Value all = Value::parse(r.out);
  // This and the references below point into `all`, which must outlive them; the last one is still
  // read near the end of the test.
  const Value& shell = all.at("results").at(0).at("output");
  const Value& blockout = all.at("results").at(1).at("output");
  // Stages are keyed by their number as text, so the loop runs over strings.
  for (const char* n : {"0", "1", "2"}) {
    const Value& st = shell.at("upper").at(n);
    EXPECT_EQ(st.at("model").at("watertight"), true) << n;
    EXPECT_EQ(st.at("shell").at("watertight"), true) << n;
    EXPECT_EQ(st.at("model").at("components"), 1) << n;
    EXPECT_GE(st.at("wall_mm").at("min").get<double>(), 0.5) << n;
    EXPECT_EQ(blockout.at("upper").at(n).at("blockout").at("watertight"), true) << n;
  }
  const Value& stamped = all.at("results").at(2).at("output").at("upper");
  // Has to hold before the next line, which reads where the stamp was placed.
  ASSERT_EQ(stamped.at("stamped"), true) << stamped.dump();
  // In two-digit tooth numbering the first digit is the quadrant and the last the position, so
  // both 16 and 26 leave 6.
  EXPECT_EQ(stamped.at("placed").at("tooth").get<int>() % 10, 6);  // a first molar
  const Value& models = all.at("results").at(3).at("output");
  // The case was made with an upper arch alone, so no other may be listed.
  EXPECT_EQ(models.at("kept"), Value::array({"upper"}));
  for (const auto& f : models.at("files")) expect_admesh_closed(f.get<std::string>(), dir);
  std::printf("%s\n", r.out.c_str());

  // A closed arch (a model with its own base) stays closed under the stamp.
  qva_testkit::ArchParams ap;
  ap.arch = qva_testkit::Arch::Upper;
  ap.seed = 3;
  ap.target_faces = 40'000;
  // This is the difference from the first case: the arch comes with its base, so the stamp meets a
  // mesh that is already a solid.
  ap.closed = true;
  const qva_testkit::ArchFixture fx = qva_testkit::make_arch(ap).value();
  qv_case::CaseState closed(qv_case::Case::make("DEMO"));
  // The mesh is stored once. The same reference serves as the scan's mesh and as the labelled mesh
  // in the module's state below, so labels and scan cannot drift apart.
  const qv_case::BlobRef ref = closed.blobs.insert(fx.mesh);
  qv_case::Scan scan;
  scan.role = qv_case::ScanRole::Upper;
  scan.source_name = "upper.stl";
  scan.mesh = ref;
  closed.case_.scans.push_back(scan);
  qva_model::AlignersState cs;
  cs.labels[qv_case::ScanRole::Upper] = ref;
  cs.seeds = fx.seeds;
  // The module state is attached before the project is made from the case; what is set on `closed`
  // after the save would not reach the file that the program opens.
  closed.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(cs));
  const fs::path closed_project = dir / "closed.qvprj";
  ASSERT_TRUE(qv_project::save(closed_project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", closed)));
  // A folder of its own, so the second stamp does not write over the files of the first run.
  const fs::path out2 = dir / "closed";
  Ran c = run_cli({"run", "--in", closed_project.string(), "--cmd",
                   "aligners.production.stamp=" + Value{{"dir", out2.string()}, {"date", "2026-10-13"}, {"number", 3}, {"text", "{arch} {number}"}, {"height", 0.5}}.dump()});
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  const Value cst = Value::parse(c.out).at("results").at(0).at("output").at("upper");
  ASSERT_EQ(cst.at("stamped"), true) << cst.dump();
  // The same first molar position is expected as in the staged case.
  EXPECT_EQ(cst.at("placed").at("tooth").get<int>() % 10, 6);
  expect_admesh_closed(cst.at("file").get<std::string>(), dir);
  std::printf("%s\n", c.out.c_str());
  // Goes back to the first run: the study models' own report has to agree with what admesh found
  // in their files.
  EXPECT_EQ(models.at("report").at("arches").at("upper").at("watertight"), true);
  // Reached only when no ASSERT in this test has returned early; after such a stop the folder and
  // its reports stay on disk.
  fs::remove_all(dir);
}

}  // namespace
