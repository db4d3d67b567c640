// The scan list's commands against their schemas, the removal lock, and
// the open test of arch scans run once per mesh in a job.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../save/fixture.hpp"
#include "qv_mesh/io.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/inspector/inspector.hpp"
#include "qv_workspace/scans/scans.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_module/commands/registry.hpp"

namespace {

namespace scans = qv_workspace::scans;
using qv_case::RoleSource;
using qv_case::ScanRole;
using qv_json::Value;

// [id, index, message] for each parameter object its schema refuses.
Value validate(const Value& batches) {
  // Removed on each return, also the early one, so the result must be read before leaving the
  // function.
  savetest::TempDir dir;
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Python opens it. The script below is written the same way.
  std::ofstream(dir.path / "in.json") << batches.dump();
  // Each error adds an entry, so one parameter object can appear several times. An invalid schema
  // makes check_schema raise, which ends the script with a failure status instead of a list.
  std::ofstream(dir.path / "run.py") << R"PY(import json, sys
from jsonschema import Draft202012Validator as V
out = []
for b in json.load(open(sys.argv[1])):
    V.check_schema(b["schema"])
    for i, p in enumerate(b["params"]):
        out += [[b["id"], i, e.message] for e in V(b["schema"]).iter_errors(p)]
json.dump(out, open(sys.argv[2], "w"))
)PY";
  const std::string cmd = "/usr/bin/python3 " + (dir.path / "run.py").string() + " " + (dir.path / "in.json").string() +
                          " " + (dir.path / "out.json").string();
  // The value returned here is not an empty array, so the caller's comparison fails and prints the
  // reason instead of passing without a check.
  if (std::system(cmd.c_str()) != 0) return Value{"python3-jsonschema did not run"};
  std::stringstream ss;
  ss << std::ifstream(dir.path / "out.json").rdbuf();
  return Value::parse(ss.str());
}

// The aligner module's commands are looked up first, and the built-in ones serve ids it does not
// know or has no schema for. An id found in neither throws.
Value schema_of(std::string_view id) {
  if (auto spec = qva_module::commands::find(id); spec && spec->schema) return spec->schema();
  return savetest::builtin(id).schema();
}

qv_mesh::TriMesh sample_mesh(std::string_view name) {
  auto m = qv_mesh::io::read_with(savetest::sample(name), qv_mesh::io::MeshFormat::Stl, 0.0f);
  EXPECT_TRUE(m);
  return std::move(*m);
}

// Checks each request twice: against the exact id and parameters expected, and against the schema
// of the command it names. The first catches a wrong choice of command, the second parameters the
// command would refuse.
TEST(ScanList, EveryCommandItStartsValidatesAgainstItsSchema) {
  auto b = savetest::aligners();
  const auto id = *qv_json::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  // A change from one arch to the other goes to the module's set-arch. A change to or from bite,
  // or to the same role, goes to the built-in set-role, which also needs the scan's id. The order
  // must match the list of wanted requests, since the two are compared by index.
  const std::vector<std::optional<scans::Request>> made = {
      scans::role_request(*b, id, ScanRole::Upper, ScanRole::Lower),
      scans::role_request(*b, id, ScanRole::Upper, ScanRole::Bite),
      scans::role_request(*b, id, ScanRole::Upper, ScanRole::Upper),
      scans::role_request(*b, id, ScanRole::Bite, ScanRole::Lower),
      scans::flip_request(*b, ScanRole::Lower),
      scans::remove_request(*b, id),
      scans::base_request(*b, ScanRole::Upper, 0.3f),
      scans::base_request(*b, ScanRole::Lower, 25.0f),
      scans::base_request(*b, ScanRole::Lower, std::numeric_limits<float>::quiet_NaN()),
  };
  // Base heights are brought into the range 0.5 to 20 mm: 0.3 becomes 0.5 and 25 becomes 20. NaN
  // cannot be clamped and becomes 3.
  const std::vector<scans::Request> want = {
      {"aligners.case.set-arch", {{"scan", "upper"}, {"arch", "lower"}}},
      {"case.set-role", {{"from", "upper"}, {"to", "bite"}, {"scan_id", "00112233-4455-6677-8899-aabbccddeeff"}}},
      {"case.set-role", {{"from", "upper"}, {"to", "upper"}, {"scan_id", "00112233-4455-6677-8899-aabbccddeeff"}}},
      {"case.set-role", {{"from", "bite"}, {"to", "lower"}, {"scan_id", "00112233-4455-6677-8899-aabbccddeeff"}}},
      {"aligners.case.set-arch", {{"scan", "lower"}, {"flip_occlusal", true}}},
      {"case.remove-scan", {{"scan_id", "00112233-4455-6677-8899-aabbccddeeff"}}},
      {"aligners.case.make-base", {{"arch", "upper"}, {"height_mm", 0.5}}},
      {"aligners.case.make-base", {{"arch", "lower"}, {"height_mm", 20.0}}},
      {"aligners.case.make-base", {{"arch", "lower"}, {"height_mm", 3.0}}},
  };
  ASSERT_EQ(made.size(), want.size());
  Value batches = Value::array();
  for (size_t i = 0; i < made.size(); ++i) {
    ASSERT_TRUE(made[i]) << i;
    EXPECT_EQ(*made[i], want[i]) << i;
    batches.push_back({{"id", made[i]->id}, {"schema", schema_of(made[i]->id)}, {"params", {made[i]->params}}});
  }
  // Only the first tuple spells out its optional type; the others can be bare braces because the
  // list takes its element type from the first.
  for (auto [arch, field, value] : {std::tuple{0, 0, std::optional<double>(1.5)}, {1, 3, std::nullopt}, {1, 2, -0.25}}) {
    auto p = qv_workspace::inspector::diagnosis_params(arch, field, value);
    ASSERT_TRUE(p);
    batches.push_back(
        {{"id", "aligners.diagnosis.edit-values"}, {"schema", schema_of("aligners.diagnosis.edit-values")}, {"params", {*p}}});
  }
  // An empty value is sent as null under its key, not left out, so the command can tell clearing a
  // value from not touching it.
  EXPECT_EQ(*qv_workspace::inspector::diagnosis_params(1, 3, std::nullopt),
            (Value{{"arch", "lower"}, {"values", {{"largest_space", nullptr}}}}));
  EXPECT_FALSE(qv_workspace::inspector::diagnosis_params(2, 0, 1.0));  // the schema has no bite arch
  // Field 3 is accepted above and 4 is refused, so an index past the end yields no request rather
  // than a wrong key.
  EXPECT_FALSE(qv_workspace::inspector::diagnosis_params(0, 4, 1.0));
  // An empty array means that the script ran and no schema refused anything.
  EXPECT_EQ(validate(batches), Value::array());

  // Without the module's set-arch command every change goes to the built-in.
  wstest::Built f = wstest::headless();
  // Flipping and adding a base have no built-in counterpart, so without the module they give no
  // request at all.
  EXPECT_EQ(scans::role_request(*f, id, ScanRole::Upper, ScanRole::Lower)->id, "case.set-role");
  EXPECT_FALSE(scans::flip_request(*f, ScanRole::Upper));
  EXPECT_FALSE(scans::base_request(*f, ScanRole::Upper, 3));
}

// The mesh goes into the case's blobs and the scan keeps only a reference to it. The returned copy
// lets a test use the id and the mesh reference after the state has been handed to a project.
qv_case::Scan scan_of(qv_case::CaseState& s, ScanRole role, std::string name, qv_mesh::TriMesh mesh) {
  qv_case::Scan sc;
  sc.id = qv_json::Uuid::new_v4();
  sc.role = role;
  sc.role_source = RoleSource::Provisional;
  sc.source_name = std::move(name);
  sc.mesh = s.blobs.insert(std::move(mesh));
  s.case_.scans.push_back(sc);
  return sc;
}

TEST(ScanRemoval, ArchesLockedByDataThisVersionCannotRead) {
  qv_case::CaseState s(qv_case::Case::make("P"));
  qv_mesh::TriMesh tri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const auto upper = scan_of(s, ScanRole::Upper, "upper.stl", tri);
  const auto bite = scan_of(s, ScanRole::Bite, "bite.stl", tri);
  // The data is kept opaque under a module id and names no scan. Its presence alone is enough to
  // lock the upper arch, while the bite scan stays free.
  s.set_module("ortho", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(4u, Value::object()));
  wstest::Built b = wstest::headless({}, qv_project::Project::make({}, "2026-01-01T00:00:00Z", s));

  const auto lock = scans::scan_removal_locked(*b, upper.id);
  ASSERT_TRUE(lock);
  EXPECT_NE(lock->find("ortho"), std::string::npos);
  EXPECT_FALSE(scans::scan_removal_locked(*b, bite.id));
  // A locked scan is answered with a toast carrying the same reason, and no confirmation opens.
  // For a free scan the confirmation holds its id, and nothing is removed yet.
  scans::ask_remove_scan(*b, upper.id);
  EXPECT_FALSE(b->remove_confirm);
  EXPECT_EQ(b->toast_details(), (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                    {"ws-toast-scan-locked", *lock}}));
  scans::ask_remove_scan(*b, bite.id);
  EXPECT_EQ(b->remove_confirm, bite.id);

  // Removal runs the built-in command and reports it.
  b->remove_confirm.reset();
  // Removes without going through the confirmation, which only the asking call opens.
  scans::remove_scan(*b, bite.id);
  wstest::settle(*b);
  ASSERT_EQ(b->current()->case_.scans.size(), 1u);
  EXPECT_EQ(b->toast_keys().back(), "ws-toast-scan-removed");
  // The detail still names the file, although the scan has already left the case.
  EXPECT_EQ(b->toasts.back().toast.detail, qv_workspace::t_args("ws-scan-removed-detail", {{"name", "bite.stl"}}));
  // Asking for a scan that is gone does nothing.
  scans::ask_remove_scan(*b, bite.id);
  EXPECT_FALSE(b->remove_confirm);
}

// Uses two meshes made from one sample, one closed and one with a hole, to check the answers, how
// many tests were started and what is remembered.
TEST(ScanBase, OpenTestRunsOncePerMeshOffTheUiThread) {
  const qv_mesh::TriMesh lower = sample_mesh("arch-lower.stl");
  auto dir = qva_algo::scan_base::occlusal_direction(lower);
  ASSERT_TRUE(dir);
  // The sample is given a base to obtain a closed mesh. Both the error and the optional result are
  // checked before use, and open_after being 0 confirms that no opening is left.
  auto based = qva_algo::scan_base::make_base(lower, *dir, 3.0);
  ASSERT_TRUE(based && *based);
  qv_mesh::TriMesh closed = (*based)->mesh;
  ASSERT_EQ((*based)->open_after, 0u);
  qv_mesh::TriMesh holed = closed;
  // Taking three faces away leaves edges with a face on one side only, which makes this copy open.
  holed.faces.erase(holed.faces.begin(), holed.faces.begin() + 3);

  qv_case::CaseState s(qv_case::Case::make("P"));
  const auto up = scan_of(s, ScanRole::Upper, "closed.stl", closed);
  const auto low = scan_of(s, ScanRole::Lower, "holed.stl", holed);
  auto b = savetest::aligners(qv_project::Project::make({}, "2026-01-01T00:00:00Z", s));

  // The first ask starts the test and answers nothing yet; later frames
  // take the answer without testing again.
  std::optional<scans::BaseStatus> su, sl;
  // Plays the part of frames that ask again until both answers are there. Both meshes are asked on
  // each pass, even when one is already answered, so a repeated test would show in the count
  // below. With a sleep of 1 ms per pass the loop gives up after no less than 30 s.
  for (int i = 0; i < 30000 && (!su || !sl); ++i) {
    su = scans::base_status(*b, up.mesh);
    sl = scans::base_status(*b, low.mesh);
    if (!su || !sl) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Read stands for a closed mesh here. An answer that never came leaves the optional empty and
  // fails the comparison too.
  EXPECT_EQ(su, scans::BaseStatus::Read);
  EXPECT_EQ(sl, scans::BaseStatus::Open);
  EXPECT_EQ(b->open_scans.tests_started(), 2u);
  // Only an open scan is offered the base button; an empty key means there is none.
  EXPECT_EQ(scans::base_look(*sl).button_key, "ws-import-base");
  EXPECT_EQ(scans::base_look(*su).button_key, "");

  // A mesh missing from the case counts as closed; pruning forgets meshes.
  const auto missing = qv_case::BlobRef::of_bytes(std::vector<uint8_t>{7});
  // Answered at the first call, without starting a test: the count is still 2 at the end.
  EXPECT_EQ(scans::base_status(*b, missing), scans::BaseStatus::Read);
  // Results for meshes outside the list are dropped. The count covers tests started so far, so
  // pruning does not lower it.
  b->open_scans.keep_only(std::vector<qv_case::BlobRef>{up.mesh});
  EXPECT_TRUE(b->open_scans.contains(up.mesh));
  EXPECT_FALSE(b->open_scans.contains(low.mesh));
  EXPECT_EQ(b->open_scans.tests_started(), 2u);

  // What the test costs on the UI thread it no longer runs on.
  const auto t0 = std::chrono::steady_clock::now();
  // The time is only printed and has no limit, so a slow machine cannot fail the test; what is
  // checked is that the mesh counts as closed.
  const bool open = qva_algo::scan_base::is_open(closed);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(open);
  std::cout << "  is_open on " << closed.faces.size() << " faces: " << ms << " ms\n";
}

}  // namespace
