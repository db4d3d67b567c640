/*
 * Checks what happens to a case when prepared scans are applied or committed and when a scan is
 * removed, with and without a lock on the arches. Fixture builds its state with a first apply and
 * then adds a world frame and a test module, so that the effects of a later call stand out. The
 * module logs the calls it gets, and frame_reset tells whether the frame went back to identity.
 * Scans are sorted by role, so scan(i) may mean a different scan after a call.
 */
#include <gtest/gtest.h>

#include "qv_case/import.hpp"
#include "fixtures.hpp"
#include "test_module.hpp"

namespace {

using namespace qv_case;
using namespace qv_case::import;
using qv_case_test::TestModule;

using qv_case_test::tri;

// The mesh is one triangle from tri(z). Equal z gives equal content and so one shared blob; scans
// that should not share a mesh need different z values.
PreparedScan prepared(const std::string& name, float z) {
  PreparedScan p;
  p.path = "/scans/" + name;
  p.name = name;
  p.mesh = std::make_shared<const qv_mesh::TriMesh>(tri(z));
  return p;
}

Placement placement(const std::string& name, float z, ScanRole role, std::vector<Uuid> replaces = {},
                    RoleSource source = RoleSource::Explicit) {
  return Placement{prepared(name, z), std::move(replaces), role, source};
}

// A state with scans made by a first import, a non-identity world frame and
// the test module.
struct Fixture {
  CaseState st{Case::make("p")};
  // The order matters: the first apply runs before the module is set and before the frame gets its
  // value, so a test starts with an empty call log and a frame that is not identity.
  Fixture(std::vector<Placement> first) {
    apply(st, std::move(first), {});
    st.case_.world_frame.from_case = Pose::make({1, 2, 3}, {0, 0, 0, 1});
    st.set_module("aligners", ModuleState::make<TestModule>());
  }
  TestModule& module() { return *st.module_data_mut<TestModule>("aligners"); }
  const Scan& scan(size_t i) const { return st.case_.scans.at(i); }
  bool frame_reset() const { return st.case_.world_frame.from_case == Pose::identity(); }
};

// A move is passed on purpose: without a placement it is not carried out either.
TEST(Apply, NoPlacementsLeavesTheStateAlone) {
  Fixture f({placement("u.stl", 0, ScanRole::Upper, {}, RoleSource::Provisional)});
  const Case before = f.st.case_;
  ScanMove move{f.scan(0).id, ScanRole::Upper, ScanRole::Lower};
  Applied a = apply(f.st, {}, std::span(&move, 1));
  EXPECT_TRUE(a.imported.empty() && a.replaced_roles.empty() && a.module_cleared.empty());
  EXPECT_EQ(f.st.case_, before);
}

// Upper is free, so nothing counts as replaced, the module gets no call and the frame stays.
TEST(Apply, FreeRoleResetsNothing) {
  Fixture f({placement("l.stl", 0, ScanRole::Lower)});
  Applied a = apply(f.st, {placement("u.stl", 1, ScanRole::Upper)}, {});
  ASSERT_EQ(a.imported.size(), 1u);
  EXPECT_EQ(a.imported[0].role, ScanRole::Upper);
  EXPECT_EQ(a.imported[0].faces, 1u);
  EXPECT_EQ(a.imported[0].vertices, 3u);
  EXPECT_TRUE(a.replaced_roles.empty());
  EXPECT_TRUE(a.module_cleared.empty());
  EXPECT_FALSE(f.frame_reset());
  EXPECT_TRUE(f.module().calls.empty());
  EXPECT_EQ(f.scan(0).role, ScanRole::Upper);  // sorted by role
  EXPECT_EQ(f.scan(0).import_xform, Pose::identity());
}

TEST(Apply, ReplacingAnArch) {
  Fixture f({placement("old.stl", 0, ScanRole::Upper)});
  // Copied before apply, because scan(0) is the new scan afterwards.
  const BlobRef old_mesh = f.scan(0).mesh;
  Applied a = apply(f.st, {placement("new.stl", 1, ScanRole::Upper, {f.scan(0).id})}, {});
  EXPECT_EQ(a.replaced_roles, std::vector<ScanRole>{ScanRole::Upper});
  EXPECT_EQ(a.module_cleared, std::vector<std::string>{"segmentation"});
  EXPECT_EQ(f.module().calls, std::vector<std::string>{"replaced upper"});
  EXPECT_TRUE(f.frame_reset());
  ASSERT_EQ(f.st.case_.scans.size(), 1u);
  EXPECT_EQ(f.scan(0).source_name, "new.stl");
  // The old scan held the last reference, so its blob goes with it.
  EXPECT_FALSE(f.st.blobs.contains(old_mesh));

  // A mesh that a module still names stays.
  Fixture g({placement("old.stl", 0, ScanRole::Upper)});
  const BlobRef kept = g.scan(0).mesh;
  g.module().meshes = {kept};
  apply(g.st, {placement("new.stl", 1, ScanRole::Upper, {g.scan(0).id})}, {});
  EXPECT_TRUE(g.st.blobs.contains(kept));
}

// The scan moves from upper to lower to make room, so nothing is replaced in the strict sense, yet
// both roles are reported as changed and the module hears of each. The moved scan keeps its
// provisional source.
TEST(Apply, MovesKeepIdsAndChangeBothRoles) {
  Fixture f({placement("p.stl", 0, ScanRole::Upper, {}, RoleSource::Provisional)});
  const Uuid id = f.scan(0).id;
  ScanMove move{id, ScanRole::Upper, ScanRole::Lower};
  Applied a = apply(f.st, {placement("u.stl", 1, ScanRole::Upper, {}, RoleSource::Detected)}, std::span(&move, 1));
  EXPECT_EQ(a.replaced_roles, (std::vector<ScanRole>{ScanRole::Upper, ScanRole::Lower}));
  const Scan* moved = f.st.case_.scan_by_id(id);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->role, ScanRole::Lower);
  EXPECT_EQ(moved->role_source, RoleSource::Provisional);
  EXPECT_EQ(f.module().calls, (std::vector<std::string>{"replaced upper", "replaced lower"}));
}

// The module is told about a bite as well, but the frame is reset for arches and not for this
// change.
TEST(Apply, BiteReplacementKeepsTheWorldFrame) {
  Fixture f({placement("b.stl", 0, ScanRole::Bite)});
  Applied a = apply(f.st, {placement("b2.stl", 1, ScanRole::Bite, {f.scan(0).id})}, {});
  EXPECT_EQ(a.replaced_roles, std::vector<ScanRole>{ScanRole::Bite});
  EXPECT_FALSE(f.frame_reset());
  EXPECT_EQ(f.module().calls, std::vector<std::string>{"replaced bite"});
  EXPECT_TRUE(a.module_cleared.empty());
}

// One module answers segmentation, the other teeth and segmentation; the result is their sorted
// union.
TEST(Apply, ClearedNamesOfSeveralModulesOnceAndSorted) {
  Fixture f({placement("u.stl", 0, ScanRole::Upper)});
  TestModule other;
  other.answer = {"teeth", "segmentation"};
  f.st.set_module("beta", ModuleState::make<TestModule>(other));
  Applied a = apply(f.st, {placement("n.stl", 1, ScanRole::Upper, {f.scan(0).id})}, {});
  EXPECT_EQ(a.module_cleared, (std::vector<std::string>{"segmentation", "teeth"}));
}

// The placements arrive as b1, u1, l1. Each goes behind the scans already in its group, so l0
// stays before l1 and b0 before b1.
TEST(Apply, NewScansFollowTheirRoleGroup) {
  Fixture f({placement("l0", 0, ScanRole::Lower), placement("b0", 1, ScanRole::Bite)});
  apply(f.st, {placement("b1", 2, ScanRole::Bite), placement("u1", 3, ScanRole::Upper), placement("l1", 4, ScanRole::Lower)},
        {});
  std::vector<std::string> order;
  for (const Scan& s : f.st.case_.scans) order.push_back(s.source_name);
  EXPECT_EQ(order, (std::vector<std::string>{"u1", "l0", "l1", "b0", "b1"}));
}

TEST(Apply, BlobsAndIdentity) {
  Fixture f({placement("u.stl", 0, ScanRole::Upper)});
  const BlobRef stray = f.st.blobs.insert(tri(9));  // referenced by nothing
  apply(f.st, {placement("u2.stl", 1, ScanRole::Upper, {f.scan(0).id})}, {});
  // Cleanup covers meshes that the change itself let go of; a blob that had no reference
  // beforehand stays.
  EXPECT_TRUE(f.st.blobs.contains(stray));

  // The same mesh imported twice: two scans, one blob, kept while one uses it.
  Fixture g({placement("a.stl", 5, ScanRole::Lower), placement("b.stl", 5, ScanRole::Bite)});
  ASSERT_EQ(g.st.case_.scans.size(), 2u);
  EXPECT_NE(g.scan(0).id, g.scan(1).id);
  EXPECT_EQ(g.scan(0).mesh, g.scan(1).mesh);
  EXPECT_EQ(g.st.blobs.size(), 1u);
  // The outer result tells a refusal from success, and the inner one is empty when no scan has the
  // id.
  auto r = remove_scan(g.st, g.scan(1).id);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(g.st.blobs.size(), 1u);
}

// A refused removal leaves no trace: the case equals its copy, and the log read later holds just
// the bite's removal, which the lock permits.
TEST(RemoveScan, CasesAndLockedArches) {
  Fixture f({placement("u.stl", 0, ScanRole::Upper), placement("b.stl", 1, ScanRole::Bite)});
  auto none = remove_scan(f.st, Uuid::new_v4());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  f.st.set_module("future", ModuleState::make<OpaqueModuleData>(9, qv_json::Value::object()));
  const Case before = f.st.case_;
  auto locked = remove_scan(f.st, f.scan(0).id);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code(), "arches_locked");
  EXPECT_EQ(locked.error().module, "future");
  EXPECT_EQ(f.st.case_, before);

  auto bite = remove_scan(f.st, f.scan(1).id);
  ASSERT_TRUE(bite && *bite);
  EXPECT_FALSE((*bite)->world_frame_reset);
  EXPECT_EQ((*bite)->scan.source_name, "b.stl");
  EXPECT_EQ((*bite)->module_cleared, std::vector<std::string>{"segmentation"});
  EXPECT_EQ(f.module().calls, std::vector<std::string>{"removed b.stl"});
  EXPECT_FALSE(f.frame_reset());
  // Two meshes before, one now: that of the remaining upper scan.
  EXPECT_EQ(f.st.blobs.size(), 1u);

  Fixture g({placement("u.stl", 0, ScanRole::Upper)});
  auto arch = remove_scan(g.st, g.scan(0).id);
  ASSERT_TRUE(arch && *arch);
  EXPECT_TRUE((*arch)->world_frame_reset);
  EXPECT_TRUE(g.frame_reset());
  EXPECT_EQ(g.st.blobs.size(), 0u);
}

// The lock refuses replacing upper, but not replacing a bite or filling the free lower arch.
TEST(Commit, RefusesArchChangesWhileLocked) {
  Fixture f({placement("u.stl", 0, ScanRole::Upper), placement("b.stl", 1, ScanRole::Bite)});
  f.st.set_module("future", ModuleState::make<OpaqueModuleData>(9, qv_json::Value::object()));
  const Case before = f.st.case_;
  auto refused = commit(f.st, {placement("n.stl", 2, ScanRole::Upper, {f.scan(0).id})}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "arches_locked");
  EXPECT_EQ(f.st.case_, before);
  EXPECT_TRUE(commit(f.st, {placement("b2.stl", 3, ScanRole::Bite, {f.scan(1).id})}, {}));
  EXPECT_TRUE(commit(f.st, {placement("l.stl", 4, ScanRole::Lower)}, {}));

  // roles_changed makes the same check by the roles it is given, so upper fails and bite passes on
  // one state.
  auto changed = roles_changed(f.st, {ScanRole::Upper}, f.st.referenced_blobs());
  ASSERT_FALSE(changed);
  EXPECT_TRUE(roles_changed(f.st, {ScanRole::Bite}, f.st.referenced_blobs()));
}

}  // namespace
