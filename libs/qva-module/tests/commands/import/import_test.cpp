/*
 * Follows a scan file into a case and then the recognition of its arch. Parameters pass through
 * read_import_params and import_request before import_scans changes a state in place;
 * run_import_scans takes the raw parameters and returns a new state with a report. run_detect_arch
 * then works on the scans already in a case and may move those whose role is provisional. Scan
 * files are written to a TempDir, and patches of 999 and 1000 faces probe the two sides of the
 * face limit.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../fixtures.hpp"
#include "cases.hpp"
#include "qv_i18n/i18n.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"

namespace {

using namespace qva_module::commands::import;
using namespace qva_module_test;
using qv_case::RoleSource;
using qv_json::Value;

qv_jobs::JobCtx ctx() { return qv_jobs::JobCtx::detached(); }

qv_case::CaseState empty_case() { return qv_case::CaseState(qv_case::Case::make("P1")); }

TEST(ImportParams, RolesOfTheRequest) {
  // The request's role is only a default for files without one: a.stl takes "upper" from it.
  // "auto" is a choice of its own, so b.stl ends with no role and is left to the recognition.
  auto p = read_import_params(Value::parse(R"({"files":[{"path":"a.stl"},{"path":"b.stl","role":"auto"}],"role":"upper"})"));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  auto r = import_request(*p);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->files[0].role, ScanRole::Upper);
  EXPECT_EQ(r->files[1].role, std::nullopt);

  auto bite = import_request(*read_import_params(Value::parse(R"({"path":"x.ply","role":"bite"})")));
  ASSERT_TRUE(bite.has_value());
  EXPECT_EQ(bite->files.at(0).role, ScanRole::Bite);
  // The array form gives the fields by position: path, files, role. The null keeps the place of
  // files, so "lower" lands on the role.
  auto arr = import_request(*read_import_params(Value::parse(R"(["a.stl",null,"lower"])")));
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->files.at(0).path, "a.stl");
  EXPECT_EQ(arr->files.at(0).role, ScanRole::Lower);
}

TEST(ImportParams, RefusalsNameTheFault) {
  const std::string path_or_files = "Give exactly one of path (one file) or files (a list of files).";
  // One file over the limit is refused before any is read (none exists).
  std::string many = R"({"files":[)";
  // Runs to the limit inclusive: i = 0 to 24 gives 25 files. The expected text spells out both
  // numbers and has to follow if kMaxImportFiles changes.
  for (size_t i = 0; i <= qv_case::import::kMaxImportFiles; ++i) many += (i ? "," : "") + std::string(R"({"path":"/nowhere/s.stl"})");
  many += "]}";
  // The table holds bare char pointers, so path_or_files and many must be complete by now and stay
  // unchanged until the loop ends. An empty files list next to a path still counts as given, hence
  // the first refusal.
  const struct {
    const char* params;
    const char* text;  // the whole text, or its start with "parameters: "
  } cases[] = {
      {R"({"path":"a.stl","files":[]})", path_or_files.c_str()},
      {"{}", path_or_files.c_str()},
      {"null", path_or_files.c_str()},
      {R"({"files":[]})", "The list of files is empty: give at least one file."},
      {many.c_str(), "25 files were given: an import takes at most 24 files."},
      {R"({"path":"a.stl","colour":1})", "parameters: unknown field `colour`"},
      {R"({"path":"a.stl","role":"jaw"})", "parameters: unknown variant `jaw`"},
      {R"({"files":[{"path":"a.stl","x":1}]})", "parameters: unknown field `x`"},
      {R"({"files":[{"role":"upper"}]})", "parameters: missing field `path`"},
  };
  for (const auto& c : cases) {
    auto r = run_import_scans(empty_case(), Value::parse(c.params), ctx());
    ASSERT_FALSE(r.has_value()) << c.params;
    EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid) << c.params;
    EXPECT_TRUE(r.error().text.starts_with(c.text)) << c.params << ": " << r.error().text;
  }
}

TEST(ImportScans, NothingImportedGivesEachReasonOnce) {
  TempDir dir;
  // One name in two folders: the same reason twice.
  for (const char* d : {"a", "b"}) {
    std::filesystem::create_directories(dir.path / d);
    std::ofstream(dir.path / d / "scan.xyz") << "x";
  }
  // The text breaks off inside its first facet, so this failure carries a detail, unlike the two
  // .xyz files. The stream is a temporary that closes at the end of the statement, so the text is
  // on disk before the import.
  std::ofstream(dir.path / "c.stl") << "solid c\nfacet normal 0 0 1\n";
  const Value params = {{"files", Value::array({Value{{"path", (dir.path / "a" / "scan.xyz").string()}},
                                                Value{{"path", (dir.path / "b" / "scan.xyz").string()}},
                                                Value{{"path", (dir.path / "c.stl").string()}}})}};
  // A first import into a throwaway case yields the reasons, so the expected text is built from
  // the report and no wording is fixed here. The two .xyz files differ only in their folder and
  // share one reason, which the joined text must not repeat.
  qv_case::CaseState probe = empty_case();
  const auto report = import_scans(probe, *import_request(*read_import_params(params)), ctx()).report;
  ASSERT_EQ(report.failed.size(), 3u);
  ASSERT_FALSE(report.failed[0].detail.has_value());
  ASSERT_TRUE(report.failed[2].detail.has_value());
  auto r = run_import_scans(empty_case(), params, ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Failed);
  EXPECT_EQ(r.error().text, "No scan was imported. " + report.failed[0].reason + " " + report.failed[2].reason + " (" +
                                *report.failed[2].detail + ")");
}

// Files of the patch with an explicit role: the recognition is not asked.
Value import_patch(const TempDir& dir, const std::vector<std::pair<size_t, std::string>>& files) {
  Value list = Value::array();
  for (const auto& [faces, role] : files) {
    // Role and face count make up the name; the same pair twice in one list would write to the
    // same file.
    const auto p = dir.path / ("patch-" + role + "-" + std::to_string(faces) + ".stl");
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // has one to return.
    EXPECT_TRUE(qva_testkit::write_scan(patch(faces), p).has_value());
    list.push_back(Value{{"path", p.string()}, {"role", role}});
  }
  return Value{{"files", list}};
}

TEST(ImportScans, ArchScansOfAThousandFacesAreClosedOnAThreeMillimetreBase) {
  TempDir dir;
  // One face below the limit: the scan is imported as it is, without a base, and no module state
  // is created for it.
  auto small = run_import_scans(empty_case(), import_patch(dir, {{999, "upper"}}), ctx());
  ASSERT_TRUE(small.has_value()) << small.error().message();
  EXPECT_TRUE(small->second.at("bases").empty());
  EXPECT_EQ(small->second.at("faces"), 999);
  EXPECT_EQ(small->first.module(qva_model::kAlignersModuleId), nullptr);

  auto r = run_import_scans(empty_case(), import_patch(dir, {{1000, "upper"}}), ctx());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  ASSERT_EQ(out.at("bases").size(), 1u);
  const Value& b = out.at("bases")[0];
  EXPECT_EQ(b.at("watertight"), true) << b.dump();
  EXPECT_EQ(b.at("height_mm"), 3.0);
  EXPECT_FALSE(b.contains("not_closed"));
  // The report counts the faces of the closed mesh, while the record below keeps those of the scan
  // alone, 1000. The face check of run_detect_arch relies on that record to leave the base out.
  EXPECT_EQ(b.at("faces_added").get<uint64_t>() + 1000, out.at("faces").get<uint64_t>());
  EXPECT_EQ(out.at("mesh"), out.at("imported")[0].at("mesh"));
  EXPECT_TRUE(out.at("detections").empty());

  const auto& state = r->first;
  ASSERT_EQ(state.case_.scans.size(), 1u);
  const auto& s = aligners(state);
  ASSERT_EQ(s.scan_bases.size(), 1u);
  const auto& [ref, rec] = *s.scan_bases.begin();
  EXPECT_EQ(ref, state.case_.scans[0].mesh);
  EXPECT_EQ(rec.faces, 1000u);
  EXPECT_EQ(rec.closed_by, qva_model::ClosedBy::Import);
  EXPECT_EQ(state.blobs.size(), 1u) << "the open mesh leaves the store";
}

TEST(ImportScans, CancelDuringTheClosingRestoresTheCase) {
  TempDir dir;
  qv_case::CaseState state = empty_case();
  // An upper scan is already there, so the import would replace it and the cancel has to bring it
  // back. Both new patches have 1000 faces, because one of 999 would not be closed.
  place(state, patch(), ScanRole::Upper, RoleSource::Explicit, "old.stl");
  const qv_case::CaseState before = state;
  const Value params = import_patch(dir, {{1000, "upper"}, {1000, "lower"}});
  const auto job = ctx();
  std::vector<size_t> asked;
  const ScanImport got = import_scans(state, *import_request(*read_import_params(params)), job, [&](size_t i) {
    asked.push_back(i);
    // The callback is asked with 0 and then with 1. Cancelling at 1 comes after the first file's
    // turn, so the checks below also cover the undoing of work already done.
    if (i == 1) job.cancel_token().cancel();
  });
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(got.report.cancelled);
  EXPECT_TRUE(got.report.imported.empty());
  EXPECT_TRUE(got.closures.empty());
  EXPECT_EQ(state.case_, before.case_);
  EXPECT_EQ(state.blobs.debug(), before.blobs.debug());
  EXPECT_TRUE(state.modules.empty());
}

TEST(ImportScans, ReplacingAnArchNamesWhatItCleared) {
  TempDir dir;
  Fixture f;
  qv_case::CaseState state = f.with_state();
  place(state, patch(), ScanRole::Upper, RoleSource::Explicit, "old.stl");
  auto r = run_import_scans(state, import_patch(dir, {{1000, "upper"}}), ctx());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->second.at("replaced"), true);
  std::set<std::string> cleared;
  for (const auto& n : r->second.at("module_cleared")) cleared.insert(n.get<std::string>());
  EXPECT_TRUE(cleared.contains("crowns") && cleared.contains("gingiva")) << r->second.at("module_cleared").dump();
  EXPECT_TRUE(aligners(r->first).crowns.empty());
  EXPECT_EQ(aligners(r->first).scan_bases.size(), 1u);
}

TEST(ImportScans, ClearedListTexts) {
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  // Known ids turn into translated names, an unknown one is passed through as it is, and the order
  // is kept.
  const std::vector<std::string> ids = {"labels", "crowns", "no_such_part"};
  EXPECT_EQ(cleared_list(ids), "teeth and gum, 3D teeth, no_such_part");
}

// --- arch recognition --------------------------------------------------------

qv_mesh::TriMesh fixture_mesh(qva_testkit::Arch a) {
  // Takes the labels off a copy of the mesh, so the recognition has only the shape to go by.
  qv_mesh::TriMesh m = qva_testkit::test_arch(a).mesh;
  m.vertex_labels.reset();
  m.face_labels.reset();
  return m;
}

TEST(DetectArch, ParametersAndEmptyCases) {
  qv_case::CaseState bite_only = empty_case();
  place(bite_only, patch(), ScanRole::Bite, RoleSource::Explicit, "bite.stl");
  // Null, an empty object and an empty array each mean no parameters. The second loop uses the
  // same unusable case, so its "parameters: " texts show that the parameters are checked before
  // the scans.
  for (const char* p : {"null", "{}", "[]"}) {
    auto r = run_detect_arch(bite_only, Value::parse(p), ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "The case has no upper or lower scan: import one first.") << p;
  }
  for (const char* p : {R"({"x":1})", "[1]", "true", "3", R"("a")"}) {
    auto r = run_detect_arch(bite_only, Value::parse(p), ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << p << ": " << r.error().text;
  }
}

TEST(DetectArch, TheFaceCheckCountsTheScanWithoutItsBase) {
  qv_case::CaseState state = empty_case();
  const auto s999 = place(state, patch(999), ScanRole::Upper, RoleSource::Explicit, "small.stl");
  auto r = run_detect_arch(state, Value(), ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The selected file does not look like a dental scan: small.stl has only 999 faces.");

  qv_case::CaseState ok = empty_case();
  place(ok, patch(1000), ScanRole::Upper, RoleSource::Explicit, "enough.stl");
  auto fine = run_detect_arch(ok, Value(), ctx());
  ASSERT_TRUE(fine.has_value()) << fine.error().message();
  EXPECT_EQ(fine->second.at("scans")[0].at("outcome"), "unchanged");
  EXPECT_TRUE(fine->second.at("moved").empty());
  EXPECT_EQ(fine->second.at("world_frame_reset"), false);

  // A closed scan of 1500 faces whose own part is 800.
  qv_case::CaseState closed = empty_case();
  const auto sc = place(closed, patch(1000), ScanRole::Lower, RoleSource::Explicit, "based.stl");
  qva_model::AlignersState s;
  // The placed mesh has 1000 faces and would pass on its own; the 800 in its record, the scan
  // without its base, decides. The record is found by the mesh reference, so sc.mesh must be the
  // key.
  s.scan_bases[sc.mesh] = {500, 800, false, qva_model::ClosedBy::Import};
  put(closed, s);
  auto based = run_detect_arch(closed, Value(), ctx());
  ASSERT_FALSE(based.has_value());
  EXPECT_EQ(based.error().text, "The selected file does not look like a dental scan: based.stl has only 800 faces.");
}

TEST(DetectArch, TwoProvisionalScansOnTheWrongArchesSwap) {
  qv_case::CaseState state = empty_case();
  place(state, fixture_mesh(qva_testkit::Arch::Lower), ScanRole::Upper, RoleSource::Provisional, "scan-a.stl");
  place(state, fixture_mesh(qva_testkit::Arch::Upper), ScanRole::Lower, RoleSource::Provisional, "scan-b.stl");
  // A pose other than the default, so that the reset after the move can be seen.
  state.case_.world_frame.from_case = qv_case::Pose::make({1.0, 2.0, 3.0}, {0.0, 0.0, 0.0, 1.0});
  auto r = run_detect_arch(state, Value(), ctx());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  ASSERT_EQ(out.at("scans").size(), 2u);
  for (const auto& row : out.at("scans")) {
    EXPECT_EQ(row.at("outcome"), "resolved") << row.dump();
    EXPECT_NE(row.at("from"), row.at("to"));
    const bool weak = is_weak(*qv_json::read<ArchSource>(row.at("detection").at("source")));
    EXPECT_EQ(row.at("role_source"), weak ? "detected_unsure" : "detected");
  }
  EXPECT_EQ(out.at("moved").size(), 2u);
  EXPECT_EQ(out.at("world_frame_reset"), true);
  const auto& scans = r->first.case_.scans;
  // The upper scan stands first after the swap, so scan-b, placed second, is now at index 0.
  EXPECT_EQ(scans[0].role, ScanRole::Upper);
  EXPECT_EQ(scans[0].source_name, "scan-b.stl");
  EXPECT_EQ(scans[1].source_name, "scan-a.stl");
  EXPECT_EQ(r->first.case_.world_frame, qv_case::WorldFrame{});

  // Settled now: a second run changes nothing.
  auto again = run_detect_arch(r->first, Value(), ctx());
  ASSERT_TRUE(again.has_value());
  for (const auto& row : again->second.at("scans")) EXPECT_EQ(row.at("outcome"), "unchanged");
  EXPECT_TRUE(again->second.at("moved").empty());
}

TEST(DetectArch, AProvisionalScanOfATakenArchIsAConflict) {
  qv_case::CaseState state = empty_case();
  place(state, fixture_mesh(qva_testkit::Arch::Upper), ScanRole::Upper, RoleSource::Explicit, "mine.stl");
  // The shape says upper, but an explicit scan holds that arch and is not pushed out. This scan
  // stays provisional on lower, and both "to" and the warning name lower, the arch it keeps, not
  // the one recognised.
  place(state, fixture_mesh(qva_testkit::Arch::Upper), ScanRole::Lower, RoleSource::Provisional, "other.stl");
  auto r = run_detect_arch(state, Value(), ctx());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& row = r->second.at("scans")[1];
  EXPECT_EQ(row.at("outcome"), "conflict");
  EXPECT_EQ(row.at("to"), "lower");
  EXPECT_EQ(row.at("role_source"), "provisional");
  EXPECT_TRUE(r->second.at("moved").empty());
  ASSERT_EQ(r->second.at("warnings").size(), 1u);
  EXPECT_EQ(r->second.at("warnings")[0].at("code"), "arch_conflict");
  EXPECT_EQ(r->second.at("warnings")[0].at("args").at("role"), "lower");
}

TEST(DetectArch, TheFileNameIsTriedFirst) {
  // The patch is a plain dome, so the arch comes from "lower" in the name, which counts with full
  // confidence.
  auto named = detect(patch(), "patient_lower.stl");
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(named->source, ArchSource::FileName);
  EXPECT_EQ(named->arch, qva_algo::anatomy::Arch::Lower);
  EXPECT_EQ(named->confidence, 1.0);
}

TEST(RequireSettled, OnlyAProvisionalArchIsRefused) {
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  qv_case::Scan s;
  s.role = ScanRole::Lower;
  s.source_name = "jaw.stl";
  // An unsure detection is enough to go on; a provisional role is not.
  s.role_source = RoleSource::DetectedUnsure;
  EXPECT_TRUE(require_settled(s).has_value());
  s.role_source = RoleSource::Provisional;
  auto r = require_settled(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid);
  EXPECT_EQ(r.error().text,
            "The arch of jaw.stl is not confirmed yet: it is only a guess (lower arch). Open the Import scans panel "
            "and press Confirm next to the scan, or choose the right arch.");
}

}  // namespace
