// The case commands: scan import, role change and scan removal.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qv_session/builtins.hpp"

namespace {

using namespace qv_session::builtins;
using qv_case::CaseState;
using qv_case::RoleSource;
using qv_case::ScanRole;
using qv_json::Value;
using qv_session_test::error_text;
using qv_session_test::TempDir;
using qv_session_test::write_box;
namespace imp = qv_case::import;

using qv_session_test::json;

// The commands are called directly, without a session: each takes a const state and returns a new
// one. Tests can therefore compare the state before and after, which is what undo relies on.
class CaseCommands : public ::testing::Test {
 protected:
  CaseCommands() { qv_session::loader(); }

  // Writes a small box mesh and returns its path. Calling it again with the same name gives the
  // same path, so tests also use it to build the expected text.
  std::string box(const std::string& name, float shift = 0) { return write_box(dir_ / name, shift).string(); }

  // Runs a case command and returns its new state (the test fails on an error).
  CaseState run(CommandResult<RunOutput> (*fn)(const CaseState&, const Value&, const qv_jobs::JobCtx&),
                const CaseState& state, const Value& params, Value* out = nullptr) {
    // EXPECT is used because an ASSERT cannot return from a function with a result. On an error
    // the given state comes back and `out` keeps its former value, so later checks may fail as
    // well.
    auto r = fn(state, params, qv_jobs::JobCtx::detached());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    if (!r) return state;
    if (out) *out = r->second;
    return std::move(r->first);
  }

  // A case with an upper scan (upper.obj), a lower scan (lower.obj) and the
  // given number of bite scans.
  CaseState with_scans(int bites) {
    // Roles are given explicitly, so no test depends on a role chosen by the import. The shifts 0,
    // 100, 200 and 300 keep the boxes apart.
    Value files = Value::array({Value{{"path", box("upper.obj")}, {"role", "upper"}},
                                Value{{"path", box("lower.obj", 100)}, {"role", "lower"}}});
    for (int i = 0; i < bites; ++i)
      files.push_back(Value{{"path", box("bite" + std::to_string(i) + ".obj", 200 + 100 * i)}, {"role", "bite"}});
    return run(run_import, CaseState(qv_case::Case::make("P")), Value{{"files", files}});
  }

  TempDir dir_;
};

TEST_F(CaseCommands, ImportRefusesBadParametersBeforeTouchingAnything) {
  const CaseState empty(qv_case::Case::make("P"));
  const std::string path_or_files =
      "invalid: Give exactly one of path (one file) or files (a list of files).";
  const std::string a = box("a.obj");
  // One file over the limit is refused before any is read.
  Value many = Value::array();
  // The `<=` makes one entry more than the limit: 25 with a limit of 24. Naming the same file each
  // time is enough, since the count is refused first.
  for (size_t i = 0; i <= qv_case::import::kMaxImportFiles; ++i) many.push_back(Value{{"path", a}});
  struct Case {
    Value params;
    std::string text;
  } cases[] = {
      {Value(nullptr), path_or_files},
      {json("{}"), path_or_files},
      {Value{{"path", a}, {"files", Value::array()}}, path_or_files},
      {Value{{"files", Value::array()}}, "invalid: The list of files is empty: give at least one file."},
      {Value{{"files", many}}, "invalid: 25 files were given: an import takes at most 24 files."},
      {Value{{"paths", a}}, "invalid: parameters: unknown field `paths`, expected one of `path`, `files`, `role`"},
      {Value{{"path", a}, {"role", "Upper"}},
       "invalid: parameters: unknown variant `Upper`, expected one of `auto`, `upper`, `lower`, `bite`"},
      {Value{{"files", Value::array({Value{{"role", "upper"}}})}}, "invalid: parameters: missing field `path`"},
  };
  // In the row with both `path` and an empty `files`, the error is about giving both, which shows
  // that this rule is checked before the empty list.
  for (const auto& c : cases) {
    auto r = run_import(empty, c.params, qv_jobs::JobCtx::detached());
    EXPECT_EQ(error_text(r), c.text) << c.params.dump();
  }
  EXPECT_TRUE(empty.case_.scans.empty());
}

TEST_F(CaseCommands, ImportRequestTakesEachEntrysOwnRoleOverTheDefault) {
  const std::vector<ImportFileParam> files = {{"a.stl", std::nullopt}, {"b.stl", RoleChoice::Auto},
                                              {"c.stl", RoleChoice::Bite}};
  // Three cases: an entry without a role takes the default, `auto` clears it so that the import
  // decides, and a named role wins. `auto` is thus not the same as leaving the role out.
  const auto req = import_request(files, ScanRole::Upper);
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0].role, ScanRole::Upper);
  EXPECT_EQ(req[1].role, std::nullopt);
  EXPECT_EQ(req[2].role, ScanRole::Bite);
  EXPECT_EQ(req[2].path, imp::Path("c.stl"));
}

TEST_F(CaseCommands, ImportOfOnePathGivesTheFirstScanAndTheReport) {
  const CaseState empty(qv_case::Case::make("P"));
  Value out;
  // A null `files` counts as not given, so it does not clash with `path`.
  const CaseState next = run(run_import, empty, Value{{"path", box("scan.obj")}, {"files", nullptr}}, &out);
  ASSERT_EQ(next.case_.scans.size(), 1u);
  EXPECT_TRUE(empty.case_.scans.empty());
  const auto& scan = next.case_.scans[0];
  EXPECT_EQ(out["scan_id"], scan.id.to_string());
  // The free arch that is chosen is not fixed here; the output just has to agree with the scan,
  // which must not be a bite.
  EXPECT_EQ(out["role"], qv_case::to_text(scan.role));  // no hint, no detector: a free arch
  EXPECT_NE(scan.role, ScanRole::Bite);
  EXPECT_EQ(out["role_source"], "provisional");
  EXPECT_EQ(out["source_name"], "scan.obj");
  EXPECT_EQ(out["source_units"], "mm");
  EXPECT_EQ(out["mesh"], scan.mesh.to_hex());
  // A box has 8 corners, and its 6 sides of 2 triangles each make 12 faces. Corners shared between
  // sides are counted once.
  EXPECT_EQ(out["vertices"], 8);
  EXPECT_EQ(out["faces"], 12);
  EXPECT_EQ(out["replaced"], false);
  EXPECT_EQ(out["imported"].size(), 1u);
  EXPECT_EQ(out["imported"][0]["path"], box("scan.obj"));
  EXPECT_TRUE(out["failed"].empty());
  EXPECT_EQ(out["cleanup"], json(R"({"degenerate": 0, "duplicate": 0})"));
  EXPECT_TRUE(out["module_cleared"].is_array());
  EXPECT_TRUE(out["moved"].is_array());
  EXPECT_TRUE(out["warnings"].is_array());
}

// One readable file is enough for success. The failure is listed in the output and does not become
// an error.
TEST_F(CaseCommands, ImportBatchSucceedsWhenOneFileIsImported) {
  const CaseState empty(qv_case::Case::make("P"));
  Value out;
  const Value files = Value::array({Value{{"path", (dir_ / "missing.stl").string()}}, Value{{"path", box("b.obj")}}});
  const CaseState next = run(run_import, empty, Value{{"files", files}, {"role", "lower"}}, &out);
  ASSERT_EQ(next.case_.scans.size(), 1u);
  // The top-level fields describe the first scan that was imported, not the first file given,
  // which is missing here.
  EXPECT_EQ(out["source_name"], "b.obj");
  // Comes from the role beside the list, as the entry itself names none.
  EXPECT_EQ(out["role"], "lower");
  ASSERT_EQ(out["failed"].size(), 1u);
  EXPECT_EQ(out["failed"][0]["path"], (dir_ / "missing.stl").string());
  EXPECT_EQ(out["failed"][0]["code"], "unreadable");
}

TEST_F(CaseCommands, ImportOfNothingFailsWithTheReasonsAndKeepsTheCase) {
  const CaseState empty(qv_case::Case::make("P"));
  // The same file twice gives two equal failures, which the message shows once. The file is not
  // even created: its extension alone gets it refused.
  const Value files = Value::array({Value{{"path", (dir_ / "x.txt").string()}}, Value{{"path", (dir_ / "x.txt").string()}}});
  auto r = run_import(empty, Value{{"files", files}}, qv_jobs::JobCtx::detached());
  EXPECT_EQ(error_text(r), "failed: No scan was imported. x.txt: unsupported file format. Use STL, OBJ or PLY.");
}

// Repeats are dropped only when they follow each other directly, so the order of the failures
// stays readable.
TEST_F(CaseCommands, FailureTextDropsOnlyRepeatedNeighbours) {
  auto failed = [](std::vector<std::pair<std::string, std::optional<std::string>>> items) {
    std::vector<imp::FailedImport> out;
    for (auto& [reason, detail] : items) out.push_back({"p", "invalid", reason, detail});
    return out;
  };
  EXPECT_EQ(failure_text(failed({{"A", {}}, {"A", {}}, {"A", {}}})), "No scan was imported. A");
  // The second A is kept, because B stands between the two.
  EXPECT_EQ(failure_text(failed({{"A", {}}, {"B", {}}, {"A", {}}})), "No scan was imported. A B A");
  // The detail is part of the comparison: `A (d)` and `A` have the same reason but are not the
  // same text.
  EXPECT_EQ(failure_text(failed({{"A", "d"}, {"A", {}}})), "No scan was imported. A (d) A");
}

// A case holds one scan per arch, so an import with the role of a filled arch takes its place
// instead of adding a second one.
TEST_F(CaseCommands, ImportOverAnArchReplacesIt) {
  const CaseState two = with_scans(0);
  const auto old_upper = two.case_.scan(ScanRole::Upper)->id;
  Value out;
  const CaseState next = run(run_import, two, Value{{"path", box("new.obj", 7)}, {"role", "upper"}}, &out);
  EXPECT_EQ(out["replaced"], true);
  EXPECT_EQ(next.case_.scan_by_id(old_upper), nullptr);
  // The former state still has the old scan, so undoing an import can bring it back.
  EXPECT_NE(two.case_.scan_by_id(old_upper), nullptr);
}

TEST_F(CaseCommands, CancelledImportLeavesTheCase) {
  const CaseState empty(qv_case::Case::make("P"));
  const auto ctx = qv_jobs::JobCtx::detached();
  // Cancelled before the call, so the result does not depend on timing.
  ctx.cancel_token().cancel();
  auto r = run_import(empty, Value{{"path", box("a.obj")}}, ctx);
  // Cancelling has its own error text without the `failed:` prefix, so callers can tell it from a
  // real failure.
  EXPECT_EQ(error_text(r), "cancelled");
}

TEST_F(CaseCommands, SetRoleConfirmsSwapsAndMovesScans) {
  // Confirming a provisional role changes only its source.
  const CaseState one = run(run_import, CaseState(qv_case::Case::make("P")), Value{{"path", box("scan.obj")}});
  // The test means something only if the role starts out as provisional, hence ASSERT.
  ASSERT_EQ(one.case_.scans[0].role_source, RoleSource::Provisional);
  const std::string role(qv_case::to_text(one.case_.scans[0].role));
  Value out;
  // The same role on both sides is the way to confirm it: no swap, no reset of the world frame and
  // no module data cleared.
  const CaseState confirmed = run(run_set_role, one, Value{{"from", role}, {"to", role}}, &out);
  EXPECT_EQ(confirmed.case_.scans[0].role_source, RoleSource::Explicit);
  EXPECT_TRUE(out["swapped"].is_null());
  EXPECT_EQ(out["world_frame_reset"], false);
  EXPECT_TRUE(out["module_cleared"].empty());
  EXPECT_EQ(out["role_source"], "explicit");

  // Upper to lower swaps the two arches; the upper scan stays first.
  CaseState two = with_scans(0);
  qv_session_test::ListData data;
  data.numbers = {1, 2};
  // Gives the case some module data, so that the role change below has something to clear.
  two.set_module("demo", qv_case::ModuleState::make<qv_session_test::ListData>(data));
  const auto upper = *two.case_.scan(ScanRole::Upper);
  const auto lower = *two.case_.scan(ScanRole::Lower);
  const CaseState swapped = run(run_set_role, two, json(R"({"from": "upper", "to": "lower"})"), &out);
  // The output is about the scan named by `from`; its partner is described under `swapped`.
  EXPECT_EQ(out["scan_id"], upper.id.to_string());
  EXPECT_EQ(out["swapped"], (Value{{"scan_id", lower.id.to_string()},
                                   {"source_name", "lower.obj"},
                                   {"from", "lower"},
                                   {"to", "upper"}}));
  EXPECT_EQ(out["world_frame_reset"], true);
  // Lists the cleared part, `numbers`, and not the id of the module, `demo`.
  EXPECT_EQ(out["module_cleared"], json(R"(["numbers"])"));
  // The list is ordered by role, so after the swap the former lower scan comes first.
  EXPECT_EQ(swapped.case_.scans[0].id, lower.id);
  EXPECT_EQ(swapped.case_.scans[0].role, ScanRole::Upper);
  EXPECT_EQ(swapped.case_.scans[1].id, upper.id);
  EXPECT_EQ(two.case_.scan(ScanRole::Upper)->id, upper.id);  // the given state is untouched

  // Lower to bite with one bite scan: no partner, no lower scan afterwards.
  const CaseState moved = run(run_set_role, with_scans(1), json(R"({"from": "lower", "to": "bite"})"), &out);
  // A bite scan is not exchanged while there is room for another one. The lower arch is simply
  // left empty.
  EXPECT_TRUE(out["swapped"].is_null());
  EXPECT_EQ(moved.case_.scan(ScanRole::Lower), nullptr);
  EXPECT_EQ(moved.case_.scans_of(ScanRole::Bite).size(), 2u);
  EXPECT_EQ(moved.case_.scans.back().role, ScanRole::Bite);
}

TEST_F(CaseCommands, SetRoleRefusals) {
  // Two bite scans are the maximum, so this case shows both the full limit and the need for a
  // scan_id.
  const CaseState two_bites = with_scans(2);
  const CaseState none(qv_case::Case::make("P"));
  // Ids are new on each run, so they are read from the case and built into the expected texts.
  const auto bite0 = two_bites.case_.scans_of(ScanRole::Bite)[0]->id.to_string();
  const auto upper = two_bites.case_.scan(ScanRole::Upper)->id.to_string();
  struct Case {
    const CaseState* state;
    Value params;
    std::string text;
  } cases[] = {
      {&none, Value(nullptr), "invalid: parameters: missing field `from`"},
      {&two_bites, json(R"({"from": "lower", "to": "bite"})"),
       "invalid: A case holds at most 2 bite scans: change the role of one of them first."},
      {&two_bites, json(R"({"from": "bite", "to": "upper"})"),
       "invalid: The case has more than one scan with the role bite: say which one with scan_id."},
      {&none, json(R"({"from": "lower", "to": "upper"})"), "invalid: The case has no scan with the role lower arch."},
      {&two_bites, Value{{"from", "bite"}, {"to", "upper"}, {"scan_id", "nope "}},
       "invalid: nope  is not a valid scan id."},
      {&two_bites, Value{{"from", "bite"}, {"to", "lower"}, {"scan_id", upper}},
       "invalid: The scan " + upper + " does not have the role bite."},
      {&none, Value{{"from", "upper"}, {"to", "lower"}, {"scan_id", upper}},
       "invalid: The scan " + upper + " does not have the role upper arch."},
  };
  // The row with the id `nope ` expects the blank in the message: errors quote the id as it was
  // given, even though blanks around it are ignored when it is read.
  for (const auto& c : cases)
    EXPECT_EQ(error_text(run_set_role(*c.state, c.params, qv_jobs::JobCtx::detached())), c.text) << c.params.dump();

  // An id with blanks around it is read; the bite scan becomes the upper one.
  Value out;
  // Works although both bite places are taken, because the upper arch is filled and the two scans
  // trade roles. There are still two bite scans afterwards.
  const CaseState next =
      run(run_set_role, two_bites, Value{{"from", "bite"}, {"to", "upper"}, {"scan_id", "  " + bite0 + "\t"}}, &out);
  EXPECT_EQ(out["scan_id"], bite0);
  EXPECT_EQ(next.case_.scans[0].id.to_string(), bite0);
  EXPECT_EQ(out["swapped"]["scan_id"], upper);
}

TEST_F(CaseCommands, ArchesLockedByUnreadableModuleDataRefuseArchChangesOnly) {
  CaseState locked = with_scans(1);
  // Stands for a module whose data, here at version 99, cannot be read. Such data can be kept but
  // not adapted to a changed arch.
  locked.set_module("future", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(99, Value::object()));
  const auto upper = locked.case_.scan(ScanRole::Upper)->id.to_string();
  const auto bite = locked.case_.scan(ScanRole::Bite)->id.to_string();

  // Just the start of the text is pinned. The removal below must then give exactly the same
  // message, so both commands refuse for the same reason.
  const std::string refused = error_text(run_set_role(locked, json(R"({"from": "upper", "to": "lower"})"),
                                                      qv_jobs::JobCtx::detached()));
  EXPECT_TRUE(refused.starts_with("invalid: This project holds data of the future module")) << refused;
  EXPECT_EQ(error_text(run_remove_scan(locked, Value{{"scan_id", upper}}, qv_jobs::JobCtx::detached())), refused);

  Value out;
  // A bite scan can go even now: the world frame is not reset, so the unreadable data is not
  // affected.
  const CaseState next = run(run_remove_scan, locked, Value{{"scan_id", bite}}, &out);
  EXPECT_EQ(out["role"], "bite");
  EXPECT_EQ(out["world_frame_reset"], false);
  EXPECT_EQ(next.case_.scans.size(), 2u);
}

TEST_F(CaseCommands, RemoveScan) {
  const CaseState two = with_scans(0);
  const auto lower = *two.case_.scan(ScanRole::Lower);
  Value out;
  const CaseState next = run(run_remove_scan, two, Value{{"scan_id", lower.id.to_string()}}, &out);
  // The whole output is compared, so a key that is added or dropped fails the test. Without module
  // data the cleared list is empty but present.
  EXPECT_EQ(out, (Value{{"scan_id", lower.id.to_string()},
                        {"source_name", "lower.obj"},
                        {"role", "lower"},
                        {"world_frame_reset", true},
                        {"module_cleared", Value::array()}}));
  EXPECT_EQ(next.case_.scans.size(), 1u);
  // The mesh data leaves the new state together with its scan, while the former state keeps it for
  // undo.
  EXPECT_FALSE(next.blobs.contains(lower.mesh));
  EXPECT_TRUE(two.blobs.contains(lower.mesh));

  // The leading blank is ignored when the id is read, so the error is about a scan not found, not
  // about a bad id. The message still quotes the blank.
  const std::string unknown = " " + qv_json::Uuid::new_v4().to_string();
  EXPECT_EQ(error_text(run_remove_scan(two, Value{{"scan_id", unknown}}, qv_jobs::JobCtx::detached())),
            "invalid: The case has no scan with the id " + unknown + ".");
  EXPECT_EQ(error_text(run_remove_scan(two, Value{{"scan_id", "x"}}, qv_jobs::JobCtx::detached())),
            "invalid: x is not a valid scan id.");
  EXPECT_EQ(error_text(run_remove_scan(two, Value(nullptr), qv_jobs::JobCtx::detached())),
            "invalid: parameters: missing field `scan_id`");
}

}  // namespace
