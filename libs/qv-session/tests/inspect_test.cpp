// The session's JSON view: paths, pointers and abbreviation.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qv_session/inspect.hpp"

namespace {

using qv_json::Value;
using qv_session::Session;
using qv_session_test::DemoModule;
using qv_session_test::error_text;
namespace ins = qv_session::inspect;

using qv_session_test::json;

// Fixes the shape of the view for an empty session: values not yet known are null rather than left
// out, and empty lists and objects are still present, so readers need not test for keys.
TEST(Inspect, FreshSession) {
  Session s;
  const Value v = s.inspect(std::nullopt).value();
  // Compares the whole object, so adding or renaming a project field means changing this text as
  // well.
  EXPECT_EQ(v["project"], json(R"({"created": null, "dirty": false, "load_issues": [], "modified": null,
                                   "path": null, "project_id": null, "read_only": false})"));
  EXPECT_EQ(v["scans"], Value::array());
  EXPECT_EQ(v["meshes"], Value::array());
  EXPECT_EQ(v["modules"], Value::object());
  EXPECT_EQ(v["registered_modules"], Value::array());
  EXPECT_EQ(v["undo"]["undo_depth"], 0);
  EXPECT_EQ(v["undo"]["redo_depth"], 0);
  EXPECT_TRUE(v["undo"]["undo_label"].is_null());
  EXPECT_TRUE(v["undo"]["redo_label"].is_null());
  EXPECT_EQ(v["case"]["id"], s.current()->case_.id.to_string());
  EXPECT_EQ(v["case"]["jaws"], "both");
  EXPECT_TRUE(v["case"]["world_frame"].contains("from_case"));
  // Scans are listed at the top level only and are taken out of the case object.
  EXPECT_FALSE(v["case"].contains("scans"));
  EXPECT_EQ(v["steps"], s.steps_json());
  EXPECT_EQ(v["view"], Value::object());
}

// A session with one imported box and 33 numbers in the demo module, one more than the 32 a list
// may have before it is abbreviated. This makes two undoable steps. dir_ is declared first, so the
// session is destroyed before the folder it imported from.
class InspectCase : public ::testing::Test {
 protected:
  InspectCase() {
    EXPECT_TRUE(s_.register_module(std::make_unique<DemoModule>()));
    auto r = s_.execute("case.import", Value{{"path", qv_session_test::write_box(dir_ / "upper.obj").string()}});
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_TRUE(s_.execute("demo.fill", json(R"({"n": 33})")));
  }
  qv_session_test::TempDir dir_;
  Session s_;
};

// Shows the two ways to name a place, dotted path and JSON pointer, and when the answer is
// shortened. No path, a blank one or "/" gives the abbreviated root; anything else gives the full
// value found there.
TEST_F(InspectCase, PathsAndPointers) {
  for (std::optional<std::string_view> p : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                            std::optional<std::string_view>("  "), std::optional<std::string_view>("/")}) {
    const Value root = s_.inspect(p).value();
    EXPECT_EQ(root["modules"]["demo"]["numbers"]["$len"], 33) << (p ? *p : "none");
    EXPECT_EQ(root["modules"]["demo"]["numbers"]["head"], json("[0, 1, 2, 3, 4, 5, 6, 7]"));
  }
  // Dots alone have no segments and so name the root too, but as an explicit path, which returns
  // it unshortened: 33 numbers instead of a $len and a head.
  for (std::string_view p : {".", ".."}) EXPECT_EQ(s_.inspect(p).value()["modules"]["demo"]["numbers"].size(), 33u);
  EXPECT_EQ(s_.inspect("modules.demo").value()["numbers"].size(), 33u);

  EXPECT_EQ(s_.inspect(" case ").value()["patient_code"], "");
  EXPECT_EQ(s_.inspect("scans.0.role").value(), "upper");
  EXPECT_EQ(s_.inspect("/scans/0").value(), s_.inspect("scans.0").value());
  // In a dotted path the slash and tilde are ordinary characters; in the pointer form on the next
  // line the caller has to write them as ~1 and ~0.
  EXPECT_EQ(s_.inspect("modules.demo.odd/key~").value(), 1);
  EXPECT_EQ(s_.inspect("/modules/demo/odd~1key~0").value(), 1);
  EXPECT_EQ(s_.inspect("registered_modules.0").value(),
            json(R"({"enabled": true, "id": "demo", "name": "demo-name", "version": "1.2.3"})"));
  // In turn: scans are not inside the case, an index may have neither a leading zero nor a sign,
  // index 1 is past the only scan, a string has no members, and ~2 is no valid escape. All end in
  // the same message instead of an exception.
  for (std::string_view p : {"case.scans", "scans.00", "/scans/+0", "scans.1", "/scans/0/role/x", "/modules/~2"}) {
    auto r = s_.inspect(p);
    EXPECT_EQ(error_text(r), "nothing at " + std::string(p)) << p;
  }
  // Spaces and tabs around the path are cut off before the lookup, and the message shows the
  // trimmed form.
  EXPECT_EQ(error_text(s_.inspect("  nope.x\t")), "nothing at nope.x");

  const Value undo = s_.inspect("undo").value();
  EXPECT_EQ(undo["undo_depth"], 2);
  EXPECT_EQ(undo["undo_label"], "demo-cmd-fill");
  EXPECT_GT(undo["memory_bytes"].get<uint64_t>(), 0u);
  // One step back moves demo.fill from the undo side to the redo side and leaves the import as the
  // next thing to undo, so the project still counts as changed.
  ASSERT_TRUE(s_.undo());
  const Value back = s_.inspect("undo").value();
  EXPECT_EQ(back["undo_label"], "session-cmd-case-import");
  EXPECT_EQ(back["redo_label"], "demo-cmd-fill");
  EXPECT_EQ(s_.inspect("project.dirty").value(), true);
}

// Checks the scan entry against the case itself, with the counts of the box written by write_box,
// and then the mesh list that shares its blob reference.
TEST_F(InspectCase, ScansAndMeshes) {
  const Value scan = s_.inspect("scans.0").value();
  const auto& c = s_.current()->case_;
  EXPECT_EQ(scan["id"], c.scans[0].id.to_string());
  EXPECT_EQ(scan["mesh"], c.scans[0].mesh.to_hex());
  EXPECT_EQ(scan["source_units"], "mm");
  EXPECT_EQ(scan["vertices"], 8);
  EXPECT_EQ(scan["faces"], 12);
  EXPECT_EQ(scan["aabb"]["max"].size(), 3u);
  // The key is there only when the mesh is not in the store, so its absence means the counts above
  // are real.
  EXPECT_FALSE(scan.contains("missing"));
  const Value meshes = s_.inspect("meshes").value();
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]["referenced"], true);
  EXPECT_EQ(meshes[0]["blob"], scan["mesh"]);

  // After a removal the blob is dropped from the state: nothing listed.
  ASSERT_TRUE(s_.execute("case.remove-scan", Value{{"scan_id", scan["id"]}}));
  EXPECT_EQ(s_.inspect("meshes").value(), Value::array());
}

// Tests the helper functions on their own, without a session.
TEST(InspectParts, MeshSummaryMergeAndAbbreviation) {
  qv_mesh::TriMesh m;
  // Without vertices there is no box, so it is null rather than a box of zeros.
  EXPECT_EQ(ins::mesh_json(m), json(R"({"aabb": null, "faces": 0, "vertices": 0})"));
  m.vertices = {{0.1f, -2.0f, 3.0f}, {1.0f, 5.0f, std::numeric_limits<float>::infinity()}};
  const Value s = ins::mesh_json(m);
  // Coordinates are floats widened to double, so 0.1f prints with its exact extra digits. The
  // minimum is taken per axis: 0.1 and -2 come from the first vertex.
  EXPECT_EQ(qv_json::dump(s["aabb"]["min"]), "[0.10000000149011612,-2.0,3.0]");
  // JSON has no infinity; the coordinate becomes null and the others keep their places.
  EXPECT_TRUE(s["aabb"]["max"][2].is_null());

  // On a shared key the second object wins, so b becomes 3. If either side is not an object, the
  // first comes back unchanged, as the next two lines show.
  EXPECT_EQ(ins::merge(json(R"({"a": 1, "b": 2})"), json(R"({"b": 3, "c": 4})")), json(R"({"a": 1, "b": 3, "c": 4})"));
  EXPECT_EQ(ins::merge(json("[1]"), json(R"({"b": 3})")), json("[1]"));
  EXPECT_EQ(ins::merge(json(R"({"a": 1})"), json("2")), json(R"({"a": 1})"));

  Value list32 = Value::array(), list33 = Value::array();
  for (int i = 0; i < 32; ++i) list32.push_back(i);
  list33 = list32;
  // The inner list is copied before the push, so it has 32 entries while the outer one reaches 33
  // and crosses the limit.
  list33.push_back(Value{{"inner", list33}});
  EXPECT_EQ(ins::abbreviate(list32), list32);
  const Value a = ins::abbreviate(Value{{"x", list33}, {"t", "text"}});
  EXPECT_EQ(a["x"]["$len"], 33);
  EXPECT_EQ(a["x"]["head"].size(), 8u);
  EXPECT_EQ(a["t"], "text");
  EXPECT_EQ(ins::abbreviate(Value::array({list33}))[0]["$len"], 33);  // at every depth

  EXPECT_EQ(ins::pointer("scans.0.role"), "/scans/0/role");
  // Empty segments are dropped, so leading, doubled and trailing dots don't matter. With nothing
  // but dots the result is the empty pointer, which means the whole document.
  EXPECT_EQ(ins::pointer("..a..b."), "/a/b");
  EXPECT_EQ(ins::pointer("..."), "");
  EXPECT_EQ(ins::pointer("a/b.~c"), "/a~1b/~0c");
}

// Builds by hand a state that a normal import would not leave: a module that can't be written, a
// stored mesh that no scan uses and a scan whose mesh is not stored. The view has to show each
// problem in its place and still deliver the rest.
TEST(InspectParts, UnwritableModuleStatesMissingAndUnusedBlobs) {
  Session s;
  qv_case::CaseState state(qv_case::Case::make("P"));
  qv_session_test::ListData bad;
  bad.fail_json = true;
  state.set_module("bad", qv_case::ModuleState::make<qv_session_test::ListData>(bad));
  qv_mesh::TriMesh unused;
  unused.vertices = {{1, 2, 3}};
  const auto unused_ref = state.blobs.insert(unused);
  qv_case::Scan scan;
  scan.id = qv_json::Uuid::new_v4();
  scan.role = qv_case::ScanRole::Bite;
  scan.source_name = "gone.stl";
  scan.mesh = qv_case::BlobRef::of_mesh(qv_mesh::TriMesh{});  // not in the store
  state.case_.scans.push_back(scan);
  // Puts the prepared state straight into the session, without going through a command.
  s.reset(std::move(state), {});

  const Value v = s.inspect(std::nullopt).value();
  // The error replaces only that module's entry; inspect as a whole still succeeds.
  EXPECT_EQ(v["modules"], json(R"({"bad": {"error": "cannot write the list"}})"));
  EXPECT_EQ(v["scans"][0]["missing"], true);
  EXPECT_FALSE(v["scans"][0].contains("vertices"));
  EXPECT_EQ(v["scans"][0]["role"], "bite");
  // The list follows the store, not the scans: the unused mesh appears, and the one the scan
  // misses does not.
  ASSERT_EQ(v["meshes"].size(), 1u);
  EXPECT_EQ(v["meshes"][0]["blob"], unused_ref.to_hex());
  EXPECT_EQ(v["meshes"][0]["referenced"], false);
  EXPECT_EQ(v["meshes"][0]["aabb"]["min"], json("[1.0, 2.0, 3.0]"));
}

}  // namespace
