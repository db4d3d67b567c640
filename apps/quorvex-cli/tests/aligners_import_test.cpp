// The aligner import through the program: an open arch scan whose file
// name tells nothing, imported by `run`, recognised from its geometry and
// closed into a solid that admesh finds watertight.
#include <gtest/gtest.h>

#include <cerrno>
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
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"

namespace {

namespace fs = std::filesystem;
using qv_json::Value;

using cli_test::Ran;
using cli_test::run_cli;

// Collects the member names as a set, so two outputs compare equal whatever the order of their
// members or the values they hold.
std::set<std::string> keys_of(const Value& o) {
  std::set<std::string> k;
  for (const auto& [name, v] : o.items()) k.insert(name);
  return k;
}

// Finds the first occurrence of the label, then reads the number after the next colon. atof skips
// the padding and stops at the first character that is not part of a number, so "Number of parts :
// 1" gives 1. A missing label gives -1, which fails the checks for 0, for 1 and for a positive
// value alike. The label must have a colon after it in the report.
double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

class AlignersImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep the folders of test processes running at the same
    // time apart.
    dir_ = fs::temp_directory_path() / ("qv-cli-aligners-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The open upper fixture under a name that names no arch.
  fs::path write_fixture(const std::string& name) {
    qv_mesh::TriMesh m = qva_testkit::test_arch(qva_testkit::Arch::Upper).mesh;
    // Drops the labels from this copy, so the writer is handed bare geometry and the recognition
    // cannot lean on them.
    m.vertex_labels.reset();
    m.face_labels.reset();
    const fs::path p = dir_ / name;
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a path
    // does not allow.
    EXPECT_TRUE(qva_testkit::write_scan(m, p).has_value());
    return p;
  }

  fs::path dir_;
};

TEST_F(AlignersImport, OpenScanIsRecognisedAndClosedWatertight) {
  const fs::path scan = write_fixture("scan-0001.stl");
  const fs::path project = dir_ / "case.qvprj";
  // Built as a JSON value and dumped, so that any character in the path that needs escaping is
  // escaped in the command.
  const Value params = {{"path", scan.string()}};
  Ran r = run_cli({"run", "--cmd", "aligners.case.import-scans=" + params.dump(), "--save", project.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value all = Value::parse(r.out);
  const Value& out = all.at("results").at(0).at("output");

  // Stops the test here on another count, because the next line indexes the first detection.
  ASSERT_EQ(out.at("detections").size(), 1u) << out.dump(1);
  const Value& d = out.at("detections")[0];
  EXPECT_EQ(d.at("arch"), "upper");
  // "scan-0001.stl" names no arch, so the upper arch has to come from something other than the
  // name.
  EXPECT_NE(d.at("source"), "file_name");
  EXPECT_GT(d.at("confidence").get<double>(), 0.0);
  EXPECT_EQ(out.at("role"), "upper");
  // Either certainty passes: what matters is that the role was detected rather than given.
  EXPECT_TRUE(out.at("role_source") == "detected" || out.at("role_source") == "detected_unsure") << out.dump(1);

  ASSERT_EQ(out.at("bases").size(), 1u);
  const Value& b = out.at("bases")[0];
  EXPECT_EQ(b.at("watertight"), true) << b.dump(1);
  EXPECT_EQ(b.at("height_mm"), 3.0);
  EXPECT_EQ(b.at("already_closed"), false);
  // Together with already_closed being false, this shows that the base was built during this
  // import and not found in the file.
  EXPECT_GT(b.at("faces_added").get<uint64_t>(), 0u);
  EXPECT_EQ(out.at("mesh"), out.at("imported")[0].at("mesh"));

  // The same file through the session's own import: the same members, less
  // the two of the module.
  Ran plain = run_cli({"run", "--cmd", "case.import=" + params.dump()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The comparison is on the exact set of names, so a member lost or added by either command fails
  // it, apart from the two inserted next.
  std::set<std::string> expected = keys_of(Value::parse(plain.out).at("results").at(0).at("output"));
  expected.insert("detections");
  expected.insert("bases");
  EXPECT_EQ(keys_of(out), expected);

  // The stored scan is the closed solid, recorded with its open part.
  qv_project::ModuleCodecs codecs;
  // Registered before the load, so the reader has the codec for the module data that is fetched
  // below.
  qva_model::register_aligners_codec(codecs);
  auto loaded = qv_project::load(project, codecs);
  ASSERT_TRUE(loaded.has_value());
  const auto& state = loaded->project.state;
  ASSERT_EQ(state.case_.scans.size(), 1u);
  const auto mesh = state.mesh(state.case_.scans[0].mesh);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->faces.size(), out.at("faces").get<uint64_t>());
  const auto* s = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->scan_bases.size(), 1u);
  // begin() relies on the size assertion just above.
  EXPECT_EQ(s->scan_bases.begin()->second.closed_by, qva_model::ClosedBy::Import);

  const fs::path stl = dir_ / "closed.stl", report = dir_ / "admesh.txt";
  // Writes the mesh read back from the saved project, so admesh judges what was stored and not
  // what the import reported about itself.
  ASSERT_TRUE(qv_mesh::io::write(stl, *mesh, qv_mesh::io::MeshFormat::Stl).has_value());
  const std::string cmd = "admesh '" + stl.string() + "' > '" + report.string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "admesh must be installed (scripts/setup.sh)";
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* label : {"Edges fixed", "Facets removed", "Facets added", "Facets reversed", "Backwards edges",
                            "Degenerate facets"})
    EXPECT_EQ(admesh_value(text, label), 0) << label << "\n" << text;
  EXPECT_EQ(admesh_value(text, "Number of parts"), 1) << text;
  EXPECT_GT(admesh_value(text, "Volume"), 0) << text;
}

TEST_F(AlignersImport, AFileThatFailsLeavesNothingAndSaysWhy) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it. The text breaks off after two of a vertex's three
  // coordinates.
  std::ofstream(dir_ / "broken.stl") << "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n";
  const Value params = {{"path", (dir_ / "broken.stl").string()}};
  Ran r = run_cli({"run", "--cmd", "aligners.case.import-scans=" + params.dump(), "--print"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("No scan was imported."), std::string::npos) << r.err << r.out;
}

}  // namespace
