/*
 * Checks two commands on small cases built in memory: one assigns a scan to an arch or turns its
 * occlusal side over, the other closes an open scan with a base. A test typically places scans,
 * stores marks or label meshes in the module state, runs a command by its id, then reads both the
 * report and the returned case. Much of it concerns data keyed by arch or by mesh reference, which
 * has to follow when a scan changes arch or gets a new mesh, while replaced meshes leave the blob
 * store.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../../fixtures.hpp"
#include "../import/cases.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/set_arch.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_module_test;
using qv_case::RoleSource;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;
using qva_model::Seed;

qv_jobs::JobCtx ctx() { return qv_jobs::JobCtx::detached(); }

// The result carries a new case and the input stays as it was. To run a second command on top of
// the first, pass the first result's case.
qv_command::CommandResult<qv_module_api::RunOutput> run(std::string_view id, const qv_case::CaseState& s,
                                                        const char* params) {
  return qva_module::commands::find(id)->execute(s, Value::parse(params), ctx());
}



std::vector<std::string> names(const Value& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n.get<std::string>());
  return out;
}

TEST(SetArch, ChoosingTheArchAScanHasConfirmsIt) {
  qv_case::CaseState state(qv_case::Case::make("P"));
  const auto sc = place(state, patch(), ScanRole::Lower, RoleSource::Provisional, "low.stl");
  // Moved by 1 along x so that the frame differs from the default; otherwise a reset would go
  // unnoticed in the last check.
  state.case_.world_frame.from_case = qv_case::Pose::make({1.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0});
  // No arch is given and the scan is named by the role it already has. Only the source of the role
  // changes, from provisional to explicit; nothing is renumbered, cleared or rebuilt.
  auto r = run("aligners.case.set-arch", state, R"({"scan":"lower"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(r->first.case_.scans[0].role_source, RoleSource::Explicit);
  EXPECT_EQ(out.at("renumbered"), false);
  EXPECT_TRUE(out.at("module_cleared").empty());
  EXPECT_TRUE(out.at("invalidated").empty());
  EXPECT_TRUE(out.at("teeth_build").is_null());
  EXPECT_TRUE(out.at("swapped").is_null());
  EXPECT_EQ(out.at("scan_id"), sc.id.to_string());
  EXPECT_EQ(r->first.case_.world_frame, state.case_.world_frame);
}

TEST(SetArch, SwappingTheArchesRenumbersAndRelabels) {
  qv_case::CaseState state(qv_case::Case::make("P"));
  const auto up = place(state, patch(), ScanRole::Upper, RoleSource::Detected, "a.stl");
  const auto low = place(state, patch(), ScanRole::Lower, RoleSource::Provisional, "b.stl");
  state.case_.world_frame.from_case = qv_case::Pose::make({1.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0});
  AlignersState s;
  // Changing arch mirrors the quadrant and keeps the side and the position: 1 trades with 4 and 2
  // with 3, so 13 becomes 43 and 36 becomes 26.
  s.seeds.push_back(Seed{fdi(13), {1.0, 2.0, 3.0}});
  s.seeds.push_back(Seed{fdi(36), {4.0, 5.0, 6.0}});
  qv_mesh::TriMesh labelled = patch();
  // Vertex 0 keeps 0, vertex 1 gets tooth 13 and vertex 2 gets 99, which is no tooth number. After
  // the swap they must read 0, 43 and 0: a label that cannot be renumbered is dropped.
  labelled.vertex_labels = std::vector<uint16_t>(labelled.vertices.size(), 0);
  (*labelled.vertex_labels)[1] = 13;
  (*labelled.vertex_labels)[2] = 99;
  const auto old_labels = state.blobs.insert(labelled);
  s.labels[ScanRole::Upper] = old_labels;
  // Set so that the swap has something to clear: a registered bite does not outlast a change of
  // arches.
  s.bite_registered = true;
  put(state, s);

  // Only the upper scan is named. The lower arch is taken, so its scan has to move to the upper
  // one, and the report lists it under "swapped".
  auto r = run("aligners.case.set-arch", state, R"({"scan":"upper","arch":"lower"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out.at("from"), "upper");
  EXPECT_EQ(out.at("to"), "lower");
  EXPECT_EQ(out.at("swapped"), (Value{{"scan_id", low.id.to_string()}, {"source_name", "b.stl"}, {"from", "lower"}, {"to", "upper"}}));
  EXPECT_EQ(out.at("renumbered"), true);
  EXPECT_EQ(out.at("world_frame_reset"), true);
  ASSERT_FALSE(out.at("module_cleared").empty());
  EXPECT_EQ(out.at("module_cleared")[0], "bite_registered");

  const auto& scans = r->first.case_.scans;
  ASSERT_EQ(scans.size(), 2u);
  // The upper scan comes first in the list, so the two entries trade places. Look scans up by id
  // or role after this command, not by an index kept from before.
  EXPECT_EQ(scans[0].id, low.id);
  EXPECT_EQ(scans[0].role, ScanRole::Upper);
  EXPECT_EQ(scans[1].id, up.id);
  for (const auto& sc : scans) EXPECT_EQ(sc.role_source, RoleSource::Explicit);
  EXPECT_EQ(r->first.case_.world_frame, qv_case::WorldFrame{});

  const auto& after = aligners(r->first);
  // Gathered in a set because the order of the marks after the swap is not part of the check.
  std::set<uint8_t> teeth;
  for (const auto& sd : after.seeds) teeth.insert(sd.fdi.get());
  EXPECT_EQ(teeth, (std::set<uint8_t>{43, 26}));
  EXPECT_FALSE(after.bite_registered);
  // The label entry moves to the other arch's key, and its mesh is stored anew because the numbers
  // in it changed.
  ASSERT_TRUE(after.labels.contains(ScanRole::Lower));
  EXPECT_FALSE(after.labels.contains(ScanRole::Upper));
  const auto mesh = r->first.mesh(after.labels.at(ScanRole::Lower));
  ASSERT_TRUE(mesh && mesh->vertex_labels);
  EXPECT_EQ((*mesh->vertex_labels)[0], 0);
  EXPECT_EQ((*mesh->vertex_labels)[1], 43);
  EXPECT_EQ((*mesh->vertex_labels)[2], 0);
  EXPECT_FALSE(r->first.blobs.contains(old_labels)) << "the old label mesh leaves the store";
}

TEST(SetArch, TurningTheOcclusalSideOverTwiceRestoresIt) {
  qv_case::CaseState state(qv_case::Case::make("P"));
  place(state, patch(), ScanRole::Upper, RoleSource::Explicit, "a.stl");
  auto once = run("aligners.case.set-arch", state, R"({"flip_occlusal":true})");
  ASSERT_TRUE(once.has_value()) << once.error().message();
  EXPECT_EQ(once->second.at("flipped"), true);
  EXPECT_EQ(once->second.at("occlusal_flipped"), true);
  // Parameters may also come as a list by position; the nulls leave the first two unset and the
  // third is flip_occlusal. The run starts from the first result, so two turns cancel out and the
  // stored state is false again.
  auto twice = run("aligners.case.set-arch", once->first, R"([null,null,true])");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->second.at("occlusal_flipped"), false);
}

TEST(SetArch, Refusals) {
  qv_case::CaseState none(qv_case::Case::make("P"));
  auto r = run("aligners.case.set-arch", none, "null");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the case has no scan");
  qv_case::CaseState both(qv_case::Case::make("P"));
  place(both, patch(), ScanRole::Upper, RoleSource::Explicit, "a.stl");
  place(both, patch(), ScanRole::Lower, RoleSource::Explicit, "b.stl");
  // With a single scan the arch can be left out, but with two the command asks instead of picking
  // one.
  r = run("aligners.case.set-arch", both, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the case has both arches: give the arch (upper or lower)");
  for (const char* p : {R"({"scan":"bite"})", R"({"wrong":1})"}) {
    r = run("aligners.case.set-arch", both, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with("parameters: ")) << r.error().text;
  }
}

// --- make-base ---------------------------------------------------------------

TEST(MakeBase, TheHeightIsCheckedFirst) {
  // This case has no scan, so a refusal about the height shows that it is checked before any scan
  // is looked for.
  qv_case::CaseState none(qv_case::Case::make("P"));
  for (const char* p : {R"({"height_mm":0.49})", R"({"height_mm":20.01})"}) {
    auto r = run("aligners.case.make-base", none, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with("The base height must be between 0.5 and 20 mm (got ")) << r.error().text;
  }
  // JSON has no NaN, so the function is called directly. NaN compares false with both limits,
  // which means a plain test for too small or too large would let it through.
  auto nan = qva_module::commands::set_arch::run_make_base(none, std::nan(""), std::nullopt, ctx());
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().text, "The base height must be between 0.5 and 20 mm (got NaN).");
  EXPECT_EQ(qva_module::commands::set_arch::height_error(25.0).text,
            "The base height must be between 0.5 and 20 mm (got 25).");
  // An explicit null is refused as a height, while leaving out the parameters gives the default of
  // 3 mm, as the next test shows.
  auto r = run("aligners.case.make-base", none, R"({"height_mm":null})");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("parameters: "));

  qv_case::CaseState one(qv_case::Case::make("P"));
  place(one, patch(), ScanRole::Lower, RoleSource::Explicit, "a.stl");
  // Both limits belong to the range. No arch is given, so the only scan, a lower one, is used.
  for (const char* p : {R"({"height_mm":0.5})", R"({"height_mm":20})"}) {
    auto ok = run("aligners.case.make-base", one, p);
    ASSERT_TRUE(ok.has_value()) << p << ": " << ok.error().message();
    EXPECT_EQ(ok->second.at("arch"), "lower");
  }
}

TEST(MakeBase, ClosesCarriesTheColoursOverAndRebuilds) {
  qv_case::CaseState state(qv_case::Case::make("P"));
  const auto sc = place(state, patch(), ScanRole::Upper, RoleSource::Explicit, "a.stl");
  AlignersState s;
  qv_mesh::TriMesh labelled = patch();
  // Every point of the open scan is labelled 11, so the points added by the base, which get 0, can
  // be told apart.
  labelled.vertex_labels = std::vector<uint16_t>(labelled.vertices.size(), 11);
  const auto labels = state.blobs.insert(labelled);
  s.labels[ScanRole::Upper] = labels;
  // This entry refers to the same label mesh as the labels map. Closing the scan replaces that
  // mesh, so both references have to be updated together.
  s.teeth_basis[ScanRole::Upper].labels = labels;
  put(state, s);

  auto r = run("aligners.case.make-base", state, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out.at("frame"), "scan");
  EXPECT_EQ(out.at("watertight"), true) << out.dump();
  EXPECT_EQ(out.at("labels_extended"), true);
  EXPECT_EQ(out.at("rebuilt"), false);
  EXPECT_EQ(out.at("height_mm"), 3.0);
  const auto& after = aligners(r->first);
  const auto& scan = r->first.case_.scans[0];
  ASSERT_EQ(after.scan_bases.size(), 1u);
  // The record is keyed by the closed mesh, not by the open one it was made from.
  EXPECT_EQ(after.scan_bases.at(scan.mesh).closed_by, qva_model::ClosedBy::Hand);
  const auto closed = r->first.mesh(scan.mesh);
  const auto lm = r->first.mesh(after.labels.at(ScanRole::Upper));
  // Labels belong to points by index, so the label mesh must grow with the scan. The first point
  // still has 11 and the last one, from the base, has 0.
  ASSERT_EQ(lm->vertex_labels->size(), closed->vertices.size());
  EXPECT_EQ((*lm->vertex_labels)[0], 11);
  EXPECT_EQ(lm->vertex_labels->back(), 0);
  EXPECT_EQ(after.teeth_basis.at(ScanRole::Upper).labels, after.labels.at(ScanRole::Upper));
  EXPECT_FALSE(r->first.blobs.contains(sc.mesh));
  EXPECT_FALSE(r->first.blobs.contains(labels));

  // Again: from the kept open part, one record left.
  auto again = run("aligners.case.make-base", r->first, R"({"arch":"upper","height_mm":5})");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->second.at("rebuilt"), true);
  // The scan is closed by now, but its record lets the command go back to the open part, so this
  // is a rebuild and not a solid to be left alone.
  EXPECT_EQ(again->second.at("already_closed"), false);
  const auto& twice = aligners(again->first);
  EXPECT_EQ(twice.scan_bases.size(), 1u);
  EXPECT_FALSE(again->first.blobs.contains(scan.mesh));
  // Without the faces just added, the 1000 of the open scan remain. If the second base had been
  // built on top of the first, the old base's faces would be counted here too.
  EXPECT_EQ(again->first.mesh(again->first.case_.scans[0].mesh)->faces.size() - again->second.at("faces_added").get<size_t>(),
            1000u);
}

TEST(MakeBase, TheToothMarksGiveTheBaseItsDirection) {
  const auto& fx = qva_testkit::test_arch(qva_testkit::Arch::Upper);
  qv_mesh::TriMesh scan = fx.mesh;
  // The fixture comes with its true labels. Removing them leaves the marks as the only source for
  // the direction.
  scan.vertex_labels.reset();
  scan.face_labels.reset();
  qv_case::CaseState state(qv_case::Case::make("P"));
  place(state, scan, ScanRole::Upper, RoleSource::Explicit, "a.stl");
  AlignersState s;
  s.seeds = fx.seeds;
  put(state, s);
  auto r = run("aligners.case.make-base", state, R"({"arch":"upper"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->second.at("frame"), "tooth_marks");
  EXPECT_EQ(r->second.at("watertight"), true) << r->second.dump();
  const auto& after = aligners(r->first);
  EXPECT_EQ(after.scan_bases.at(r->first.case_.scans[0].mesh).closed_by, qva_model::ClosedBy::ToothMarks);
  EXPECT_EQ(after.seeds, fx.seeds) << "nothing computed from the scan is cleared";

  // Three marks are not enough for an arch frame: the scan's own direction.
  s.seeds.resize(3);
  // The state still holds the open scan, because the earlier run returned a new case, so this is a
  // first closing and not a rebuild.
  put(state, s);
  auto few = run("aligners.case.make-base", state, "null");
  ASSERT_TRUE(few.has_value()) << few.error().message();
  EXPECT_EQ(few->second.at("frame"), "scan");
}

TEST(MakeBase, AClosedSolidAndBadColoursAreLeftAsTheyAre) {
  qv_case::CaseState solid(qv_case::Case::make("P"));
  place(solid, tetra(0), ScanRole::Upper, RoleSource::Explicit, "t.stl");
  auto r = run("aligners.case.make-base", solid, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->second.at("already_closed"), true);
  EXPECT_EQ(r->second.at("vertices_added"), 0);
  EXPECT_EQ(r->second.at("watertight"), true);
  // Nothing is written for a solid that is already closed: the case compares equal and no module
  // data is created.
  EXPECT_EQ(r->first.case_, solid.case_);
  EXPECT_EQ(r->first.modules.size(), 0u);

  qv_case::CaseState state(qv_case::Case::make("P"));
  place(state, patch(), ScanRole::Upper, RoleSource::Explicit, "a.stl");
  AlignersState s;
  qv_mesh::TriMesh wrong = patch(10);
  // Cut to 12 points against the 546 of the scan. Since labels match points by index they cannot
  // be carried over, and the command refuses.
  wrong.vertices.resize(12);
  wrong.vertex_labels = std::vector<uint16_t>(12, 11);
  s.labels[ScanRole::Upper] = state.blobs.insert(wrong);
  put(state, s);
  auto bad = run("aligners.case.make-base", state, "null");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "the tooth colours of the upper arch do not match the scan (12 colours, 546 points)");
}

}  // namespace
