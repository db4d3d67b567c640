/*
 * Drives mesh import from files on disk to the changed case. The tests of prepare and prepare_with
 * look at one file at a time: its failure code, clean-up counts, units and warnings. Those of
 * import_files run a whole request against a CaseState and compare the report with the scans,
 * blobs and module data left behind. The fixture gives each test its own directory and job
 * context, and meshes are written there first because import takes paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "qv_case/import.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_mesh/io.hpp"
#include "test_module.hpp"

namespace {

using namespace qv_case;
using namespace qv_case::import;
namespace fs = std::filesystem;

// A flat grid of 2 * n * n faces, `width` units wide.
qv_mesh::TriMesh grid(float width, uint32_t n) {
  // The grid has (n + 1) * (n + 1) vertices and is half as deep as it is wide, so its width is the
  // largest extent that the size checks can see.
  qv_mesh::TriMesh m;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) m.vertices.push_back({width * x / n, width * y / n * 0.5f, 0.0f});
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      // Rows are n + 1 vertices apart. For n = 32, x = 0, y = 1 this gives a = 33, b = 34, c = 66,
      // d = 67; both triangles share the diagonal a-d and wind the same way.
      uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      m.faces.push_back({a, b, d});
      m.faces.push_back({a, d, c});
    }
  return m;
}

// Owns a scratch directory that lives for one test, so file names may repeat between tests.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random draws go into the name to keep test processes running at the same time out of
    // each other's directory.
    dir_ = fs::temp_directory_path() / ("qv-case-import-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path stl(const std::string& name, const qv_mesh::TriMesh& m) {
    fs::path p = dir_ / name;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a path.
    EXPECT_TRUE(qv_mesh::io::write(p, m, qv_mesh::io::MeshFormat::Stl));
    return p;
  }
  fs::path text(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is handed out. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path dir_;
  qv_jobs::JobCtx ctx_ = qv_jobs::JobCtx::detached();
};

// Turns the codes into their JSON names and keeps their order, so tests can compare both the set
// and the sequence of warnings.
std::vector<std::string> codes(const std::vector<ImportWarning>& ws) {
  std::vector<std::string> out;
  for (const auto& w : ws) out.emplace_back(qv_json::text_of(w.code));
  return out;
}

TEST_F(Import, PrepareFailures) {
  auto txt = prepare(text("notes.txt", "hello"), ctx_);
  ASSERT_FALSE(txt);
  EXPECT_EQ(txt.error().code(), "unsupported");
  EXPECT_EQ(txt.error().detail_text(), std::nullopt);

  auto missing = prepare(dir_ / "missing.stl", ctx_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "unreadable");
  EXPECT_EQ(missing.error().name, "missing.stl");
  EXPECT_EQ(missing.error().detail_text(), std::make_error_code(std::errc::no_such_file_or_directory).message());

  // Binary STL has 84 bytes of header and count before its 50-byte facets, so 90 bytes cannot hold
  // one whole facet.
  auto damaged = prepare(text("bad.stl", std::string(90, '\x01')), ctx_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code(), "invalid");
  EXPECT_FALSE(damaged.error().detail.empty());

  // Both faces repeat a vertex, so clean-up leaves no face at all. The file itself is readable,
  // hence "empty" and not "invalid".
  qv_mesh::TriMesh degenerate({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 1, 1}});
  auto empty = prepare(stl("flat.stl", degenerate), ctx_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "empty");

  auto cancelled_ctx = qv_jobs::JobCtx::detached();
  cancelled_ctx.cancel_token().cancel();
  // The file does not exist, yet the code is "cancelled" and not "unreadable": cancellation is
  // looked at before the file is.
  auto c = prepare(dir_ / "never-opened.stl", cancelled_ctx);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), "cancelled");
}

TEST_F(Import, PrepareCleansAndWarns) {
  qv_mesh::TriMesh m = grid(40, 32);  // 2048 faces, millimetres
  m.faces.push_back(m.faces[10]);     // duplicate
  m.faces.push_back({0, 0, 1});       // degenerate
  // STL stores loose corners without indices, so the two bad faces have to be recognised by
  // position after reading. 2050 faces go in and 2048 remain.
  auto p = prepare(stl("scan.stl", m), ctx_);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->degenerate, 1u);
  EXPECT_EQ(p->duplicate, 1u);
  EXPECT_EQ(p->mesh->faces.size(), 2048u);
  EXPECT_EQ(p->source_units, Units::Millimeters);
  // The single entry also shows that 2048 faces at a width of 40 draw no size, unit or polygon
  // warning.
  ASSERT_EQ(codes(p->warnings), std::vector<std::string>{"bad_faces_removed"});
  EXPECT_EQ(p->warnings[0].args, (std::map<std::string, std::string>{{"degenerate", "1"}, {"duplicate", "1"}, {"name", "scan.stl"}}));
}

TEST_F(Import, UnitsAndSizes) {
  // A width of 0.1 is taken for metres. With the flag true it becomes 0.1 * 1000 = 100; with false
  // the numbers stay and the doubt is reported as warnings.
  const fs::path metres = stl("m.stl", grid(0.1f, 32));
  auto norm = prepare_with(metres, {true}, ctx_);
  ASSERT_TRUE(norm);
  EXPECT_EQ(norm->source_units, Units::Meters);
  ASSERT_EQ(codes(norm->warnings), std::vector<std::string>{"rescaled"});
  EXPECT_EQ(norm->warnings[0].args.at("factor"), "1000");
  EXPECT_EQ(norm->warnings[0].args.at("units"), "m");
  EXPECT_FLOAT_EQ(norm->mesh->aabb()->max[0], 100.0f);

  auto kept = prepare_with(metres, {false}, ctx_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->source_units, Units::Millimeters);
  EXPECT_EQ(codes(kept->warnings), (std::vector<std::string>{"units_suspect", "tiny"}));
  EXPECT_EQ(kept->warnings[1].args.at("size"), "0.10");

  // The size is judged before it is rounded for display: 4.999 still counts as tiny although the
  // text reads "5.00", while exactly 5.0 does not.
  auto nearly = prepare_with(stl("a.stl", grid(4.999f, 32)), {false}, ctx_);
  ASSERT_TRUE(nearly);
  EXPECT_EQ(nearly->warnings.back().args.at("size"), "5.00");
  auto five = prepare_with(stl("b.stl", grid(5.0f, 32)), {false}, ctx_);
  ASSERT_TRUE(five);
  EXPECT_EQ(codes(five->warnings), std::vector<std::string>{"units_suspect"});

  // 2 * 22 * 22 = 968 faces, few enough for the warning.
  auto low = prepare(stl("low.stl", grid(40, 22)), ctx_);  // 968 faces
  ASSERT_TRUE(low);
  ASSERT_EQ(codes(low->warnings), std::vector<std::string>{"low_polygons"});
  EXPECT_EQ(low->warnings[0].args.at("faces"), "968");
}

TEST_F(Import, ObjIsTurnedZUpAndObjectsCounted) {
  // OBJ indices start at 1 and run on across objects, so the second face uses 4 5 6. The largest
  // y, 40, ends up as z, and the largest z, 10, as y = -10.
  std::string obj = "o first\nv 0 0 0\nv 40 0 0\nv 0 40 0\nf 1 2 3\no second\nv 0 0 10\nv 40 0 10\nv 0 40 10\nf 4 5 6\n";
  auto p = prepare(text("two.obj", obj), ctx_);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->format, MeshFormat::Obj);
  // (x, y, z) -> (x, -z, y): the Y-up top becomes +z.
  EXPECT_FLOAT_EQ(p->mesh->aabb()->max[2], 40.0f);
  EXPECT_FLOAT_EQ(p->mesh->aabb()->min[1], -10.0f);
  // Searched by code instead of compared as a list, since so small a mesh may draw other warnings
  // as well.
  auto c = codes(p->warnings);
  EXPECT_NE(std::find(c.begin(), c.end(), "obj_objects_merged"), c.end());
  for (const auto& w : p->warnings) {
    if (w.code == WarningCode::ObjObjectsMerged) {
      EXPECT_EQ(w.args.at("objects"), "2");
    }
  }
  auto one = prepare(text("one.obj", "v 0 0 0\nv 40 0 0\nv 0 40 0\nf 1 2 3\n"), ctx_);
  ASSERT_TRUE(one);
  c = codes(one->warnings);
  EXPECT_EQ(std::find(c.begin(), c.end(), "obj_objects_merged"), c.end());
}

TEST_F(Import, UnweldedSeamsAreReportedAndWelded) {
  // Two pieces stored apart along their shared edge, as a scan exported in
  // pieces, the second repeating the first's triangle along the seam: both
  // points of the seam are held twice and, joined naively, the seam edge
  // would be shared by three faces.
  const std::string obj =
      "v 0 0 0\nv 40 0 0\nv 0 40 0\nv 40 0 0\nv 40 40 0\nv 0 40 0\nv 0 0 0\n"
      "f 1 2 3\nf 4 5 6\nf 7 4 6\n";
  // Seven stored points fall on four positions, three of them held twice: (0,0,0), (40,0,0) and
  // (0,40,0). After welding, the third face equals the first and is dropped, which leaves two
  // faces.
  auto p = prepare(text("pieces.obj", obj), ctx_);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->mesh->vertices.size(), 4u);
  EXPECT_EQ(p->mesh->faces.size(), 2u);
  // Keys are sorted index pairs, so an edge counts as the same one whichever way a face runs along
  // it.
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const auto& f : p->mesh->faces)
    for (int k = 0; k < 3; ++k) ++edges[std::minmax(f[k], f[(k + 1) % 3])];
  for (const auto& [e, count] : edges) EXPECT_LE(count, 2);
  const auto seam = std::find_if(p->warnings.begin(), p->warnings.end(),
                                 [](const auto& w) { return w.code == WarningCode::UnweldedSeams; });
  ASSERT_NE(seam, p->warnings.end());
  EXPECT_EQ(seam->args.at("positions"), "3");
  EXPECT_EQ(seam->key, "case-import-warn-unwelded-seams");
  EXPECT_NE(seam->message().find("pieces.obj: 3 points are stored more than once"), std::string::npos)
      << seam->message();

  // The same square with its seam points already shared must not draw the warning.
  auto welded = prepare(text("one.obj", "v 0 0 0\nv 40 0 0\nv 0 40 0\nv 40 40 0\nf 1 2 3\nf 2 4 3\n"), ctx_);
  ASSERT_TRUE(welded);
  const auto c = codes(welded->warnings);
  EXPECT_EQ(std::find(c.begin(), c.end(), "unwelded_seams"), c.end());
}

TEST_F(Import, FileNames) {
  // A trailing slash is ignored. A path without a usable last name, such as "/" or "a/..", comes
  // back whole, and a byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(file_name("/a/b/Upper.stl"), "Upper.stl");
  EXPECT_EQ(file_name("/a/b/"), "b");
  EXPECT_EQ(file_name("/"), "/");
  EXPECT_EQ(file_name(""), "");
  EXPECT_EQ(file_name("a/.."), "a/..");
  EXPECT_EQ(file_name("dir/\xff.stl"), "\xEF\xBF\xBD.stl");
}

TEST_F(Import, EmptyRequest) {
  CaseState st(Case::make(""));
  // Neither files nor a classifier are needed; the job still ends at full progress with no label
  // left over.
  ImportReport r = import_files(st, {}, nullptr, ctx_);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.imported.empty() && r.failed.empty() && r.warnings.empty());
  EXPECT_EQ(ctx_.progress().fraction, 1.0f);
  EXPECT_FALSE(ctx_.progress().label);
}

TEST_F(Import, RunsAllStages) {
  CaseState st(Case::make(""));
  int classified = 0;
  RoleClassifier classify = [&](const PreparedScan& p) -> std::optional<Detection> {
    ++classified;
    return Detection{p.name == "first.stl" ? ScanRole::Upper : ScanRole::Lower, 0.8f};
  };
  // The five files take different routes: unsupported type, role from the name, role from the
  // classifier, role given by the caller, and bite from the name. The failure of a.txt does not
  // stop the rest.
  ImportRequest req{{{text("a.txt", "x"), std::nullopt},
                     {stl("upper.stl", grid(40, 32)), std::nullopt},
                     {stl("first.stl", grid(41, 32)), std::nullopt},
                     {stl("m.stl", grid(0.1f, 32)), ScanRole::Bite},
                     {stl("bite_small.stl", grid(0.1f, 32)), std::nullopt}}};
  ImportReport r = import_files(st, req, classify, ctx_);
  EXPECT_EQ(classified, 1);  // upper.stl has its name hint; bites are not guessed
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].code, "unsupported");
  ASSERT_EQ(r.imported.size(), 4u);
  EXPECT_EQ(r.imported[0].role, ScanRole::Upper);
  EXPECT_EQ(r.imported[0].role_source, RoleSource::FileName);
  EXPECT_EQ(r.imported[1].role, ScanRole::Lower);  // its guess was taken: the other arch
  EXPECT_EQ(r.imported[1].role_source, RoleSource::Provisional);
  EXPECT_EQ(r.imported[2].source_units, Units::Millimeters);  // bite scans are never rescaled
  EXPECT_EQ(r.imported[3].source_units, Units::Millimeters);
  // Warnings of the two small bite scans come first, in file order; arch_conflict follows because
  // roles are settled after the files are prepared.
  EXPECT_EQ(codes(r.warnings), (std::vector<std::string>{"units_suspect", "tiny", "units_suspect", "tiny", "arch_conflict"}));
  EXPECT_TRUE(r.replaced_roles.empty());
  // Both bite scans are kept next to the two arches, so a second bite does not replace the first.
  EXPECT_EQ(st.case_.scans.size(), 4u);
  EXPECT_EQ(st.case_.scans[0].source_name, "upper.stl");
  EXPECT_EQ(st.case_.scans[0].mesh, r.imported[0].mesh);
  EXPECT_TRUE(st.blobs.contains(r.imported[0].mesh));
}

TEST_F(Import, WarningsOfFailedFilesAreDropped) {
  CaseState st(Case::make(""));
  // Both names point to the upper arch, and neither file wins. With 32 faces each they are far
  // below the 968 that draw low_polygons, so an empty warning list means theirs were discarded.
  ImportRequest req{{{stl("a_upper.stl", grid(3, 4)), std::nullopt}, {stl("b_upper.stl", grid(3, 4)), std::nullopt}}};
  ImportReport r = import_files(st, req, nullptr, ctx_);
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[1].code, "role_clash");
  EXPECT_EQ(r.failed[1].reason, "b_upper.stl: more than one file of this import is meant as upper arch. Say which file goes there.");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.cleanup, CleanupCounts{});
  EXPECT_TRUE(st.case_.scans.empty());
}

TEST_F(Import, CancellationLeavesTheCaseUntouched) {
  CaseState st(Case::make(""));
  ImportReport first = import_files(st, {{{stl("upper.stl", grid(40, 32)), std::nullopt}}}, nullptr, ctx_);
  ASSERT_EQ(first.imported.size(), 1u);
  st.set_module("aligners", ModuleState::make<qv_case_test::TestModule>());
  // A copy taken after the first import and the module set-up, so the comparison below covers a
  // case that is not empty.
  const Case before = st.case_;
  const size_t blobs_before = st.blobs.size();

  // A cancellation that is already requested when the import starts: files
  // are read only when they are regular, so no reader can be held mid-read.
  auto job = qv_jobs::JobCtx::detached();
  job.cancel_token().cancel();
  // Run to the end, this request would replace the upper scan, add others and report a failure, so
  // each list in the report has something it could wrongly contain.
  ImportRequest req{{{stl("upper2.stl", grid(42, 32)), std::nullopt},
                     {stl("bite.stl", grid(40, 32)), std::nullopt},
                     {stl("lower.stl", grid(40, 32)), std::nullopt},
                     {text("x.txt", ""), std::nullopt},
                     {stl("b2.stl", grid(40, 32)), ScanRole::Bite}}};
  ImportReport r = import_files(st, req, nullptr, job);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.imported.empty() && r.failed.empty() && r.warnings.empty() && r.moved.empty() &&
              r.replaced_roles.empty() && r.module_cleared.empty());
  EXPECT_EQ(r.cleanup, CleanupCounts{});
  EXPECT_EQ(st.case_, before);
  EXPECT_EQ(st.blobs.size(), blobs_before);
  // The module must not have been told about scans that never arrived.
  EXPECT_TRUE(st.module_data<qv_case_test::TestModule>("aligners")->calls.empty());
  auto json = to_json(r);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["cancelled"], true);
}

TEST_F(Import, ReplacementReachesModulesAndReport) {
  CaseState st(Case::make(""));
  // Imported before the module is set, so the module meets this scan only when it is replaced.
  import_files(st, {{{stl("upper.stl", grid(40, 32)), std::nullopt}}}, nullptr, ctx_);
  st.set_module("aligners", ModuleState::make<qv_case_test::TestModule>());
  // The name new.stl holds no hint; the role given in the request is what makes it replace
  // upper.stl.
  ImportReport r = import_files(st, {{{stl("new.stl", grid(44, 32)), ScanRole::Upper}}}, nullptr, ctx_);
  ASSERT_EQ(r.imported.size(), 1u);
  EXPECT_EQ(r.replaced_roles, std::vector<ScanRole>{ScanRole::Upper});
  EXPECT_EQ(r.module_cleared, std::vector<std::string>{"segmentation"});
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].message(), "new.stl replaces upper.stl as upper arch.");
  EXPECT_EQ(st.case_.scans.size(), 1u);
  // The replaced mesh leaves the store together with its scan.
  EXPECT_EQ(st.blobs.size(), 1u);
}

}  // namespace
