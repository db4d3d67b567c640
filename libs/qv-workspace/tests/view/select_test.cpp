/*
 * Checks how a picked point becomes a component, how that selection is drawn and dragged, and how
 * the drag ends as command parameters. A pick yields a component, selection_frame turns the
 * component and any drag or preview into meshes and a gizmo, and transform_params turns the
 * finished delta into JSON in case coordinates. The Selection object carries copies and the
 * preview from one frame to the next, so the order of the selection_frame calls matters. The
 * fixture's case is shared and read-only; tests that need another case change a copy.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/scene.hpp"
#include "qv_workspace/view/select.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;
using qv_viewport::GizmoDelta;
using qv_viewport::Pick;

struct Selecting : ::testing::Test {
  StatePtr state = test::small_staged();
  const qv_case::Scan& scan(ScanRole r) const { return *state->case_.scan(r); }
  // One label per vertex of the labelled mesh, indexed by the same vertex numbers as the scan's
  // faces. Label 0 is used below for gum, other values for tooth numbers.
  const std::vector<uint16_t>& labels(ScanRole r) const {
    return *state->mesh(test::aligners_of(*state).labels.at(r))->vertex_labels;
  }
  // The first face of the upper scan whose corners all carry `label`.
  uint32_t face_with(uint16_t label) const {
    const auto& m = *state->mesh(scan(ScanRole::Upper).mesh);
    const auto& l = labels(ScanRole::Upper);
    for (uint32_t f = 0; f < m.faces.size(); ++f)
      if (l[m.faces[f][0]] == label && l[m.faces[f][1]] == label && l[m.faces[f][2]] == label) return f;
    // No face qualifies. Callers must check for this value before they use the result as a face
    // index.
    return UINT32_MAX;
  }
  // The module and the inputs live only for this call; the view keeps just the meshes built from
  // them.
  ViewState view_at_stage0() {
    test::SceneModule module;
    SceneInputs in;
    in.state = state;
    in.module = &module;
    ViewState v;
    v.meshes = view::scene_meshes(in).meshes;
    v.scene_generation = 1;
    return v;
  }
};

TEST_F(Selecting, PickedIdsDecodeToComponents) {
  const uint64_t up = ids::scan_id(scan(ScanRole::Upper).id);
  const uint32_t tooth_face = face_with(11), gum_face = face_with(0);
  ASSERT_NE(tooth_face, UINT32_MAX);
  ASSERT_NE(gum_face, UINT32_MAX);
  // The upper scan's id appears twice with different faces, since only the label under the point
  // decides between tooth and scan. The ids of teeth and gingiva name their component themselves,
  // so face 0 does for them. Copies, markers and ghosts select nothing.
  const struct {
    uint64_t id;
    uint32_t face;
    std::optional<Component> want;
  } cases[] = {
      {up, tooth_face, Component::tooth(11)},  // a labelled point selects its tooth
      {up, gum_face, Component::of_scan(scan(ScanRole::Upper).id)},
      {ids::tooth_id(36), 0, Component::tooth(36)},
      {ids::gingiva_id(ScanRole::Lower), 0, Component::gingiva(ScanRole::Lower)},
      {ids::copy_id(11), 0, std::nullopt},
      {ids::kMarkers, 0, std::nullopt},
      {up | ids::kGhostBits, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Pick p;
    p.entry = c.id;
    p.face = c.face;
    // The first corner has the largest weight, but all three corners of the chosen faces carry the
    // same label, so the result does not hang on which corner is consulted.
    p.bary = {0.6f, 0.2f, 0.2f};
    EXPECT_EQ(select::component_at(*state, p), c.want) << std::hex << c.id;
  }
  // A bite scan selects nothing.
  qv_case::CaseState with_bite = *state;
  // The bite scan keeps the upper scan's mesh and the pick below hits a face labelled 11, so only
  // the role can be the reason that nothing is selected.
  qv_case::Scan bite = scan(ScanRole::Upper);
  bite.id = qv_json::Uuid::new_v4();
  bite.role = ScanRole::Bite;
  with_bite.case_.scans.push_back(bite);
  Pick p;
  p.entry = ids::scan_id(bite.id);
  p.face = tooth_face;
  EXPECT_FALSE(select::component_at(with_bite, p));
}

// One Selection passes through rest, drag, release and mode changes. Each step relies on what the
// previous call left in it, so the blocks cannot be reordered freely.
TEST_F(Selecting, DragPreviewMovesTheToothCopyAndTheGizmo) {
  ViewState v = view_at_stage0();
  Selection sel;
  sel.selected = Component::tooth(11);
  const uint32_t stage = test::aligners_of(*state).stages[0].index;
  auto f = select::selection_frame(sel, v, *state, false, stage, false);
  ASSERT_EQ(sel.tooth_copies.size(), 1u);  // no 3D tooth shown: a copy of its part of the scan
  // A reference into the selection's own list, not a copy of the mesh. Its transform serves below
  // as the resting position against which the drag is measured.
  const auto& copy = sel.tooth_copies[0].mesh;
  EXPECT_EQ(copy.id, ids::copy_id(11));
  EXPECT_EQ(f.meshes.size(), v.meshes.size() + 1);
  EXPECT_EQ(f.selected_ids, std::vector<uint64_t>{ids::copy_id(11)});
  ASSERT_TRUE(f.gizmo);
  EXPECT_TRUE(f.upload);
  const auto pivot = f.gizmo->first;
  // Every vertex of the copy is one of the tooth's scan vertices.
  size_t tooth_vertices = 0;
  for (uint16_t l : labels(ScanRole::Upper)) tooth_vertices += l == 11;
  // The copy is built from whole triangles of the label, so vertices at the tooth's edge may drop
  // out. Hence an upper bound and a loose lower one instead of an exact count.
  EXPECT_LE(copy.mesh->vertices.size(), tooth_vertices);
  EXPECT_GT(copy.mesh->vertices.size(), tooth_vertices / 2);

  // Nothing changed: nothing to send again.
  EXPECT_FALSE(select::selection_frame(sel, v, *state, false, stage, false).upload);

  GizmoDelta d = GizmoDelta::identity(pivot);
  d.translation = {1.5f, -0.5f, 2};
  d.rotation = qv_viewport::axis_angle({0, 0, 1}, 0.2f);
  sel.drag = d;
  f = select::selection_frame(sel, v, *state, false, stage, false);
  EXPECT_TRUE(f.upload);
  const auto& moved = f.meshes.back();
  EXPECT_EQ(moved.id, ids::copy_id(11));
  // The drag matrix stands on the left, so it acts after the copy's own transform, in view
  // coordinates.
  EXPECT_EQ(moved.transform, d.matrix() * copy.transform);
  // The scan under the copy must not move with it.
  for (size_t i = 0; i < v.meshes.size(); ++i) EXPECT_EQ(f.meshes[i].transform, v.meshes[i].transform);
  const auto want = qv_viewport::transform_point(d.matrix(), pivot);
  EXPECT_EQ(f.gizmo->first, want);

  // Released while a job runs: the preview holds; once nothing runs it goes.
  sel.drag.reset();
  // The last argument of selection_frame says whether a job is running. With true the preview
  // still moves the copy; with false the call itself clears the preview, and the copy is back at
  // rest because this case never received the move.
  sel.preview = d;
  f = select::selection_frame(sel, v, *state, false, stage, true);
  EXPECT_EQ(f.meshes.back().transform, d.matrix() * copy.transform);
  f = select::selection_frame(sel, v, *state, false, stage, false);
  EXPECT_FALSE(sel.preview);
  EXPECT_EQ(f.meshes.back().transform, copy.transform);

  // Stage 0 may not move a tooth: no gizmo; nor in scale mode without a 3D tooth.
  EXPECT_FALSE(select::selection_frame(sel, v, *state, false, 0, false).gizmo);
  sel.gizmo_mode = qv_viewport::GizmoMode::Scale;
  EXPECT_FALSE(select::selection_frame(sel, v, *state, false, stage, false).gizmo);
  // A scan: move and rotate only.
  sel.selected = Component::of_scan(scan(ScanRole::Lower).id);
  EXPECT_FALSE(select::selection_frame(sel, v, *state, false, stage, false).gizmo);
  // The same scan that has no gizmo in scale mode gets one here, and loses it again when the
  // fourth argument reports an open tool.
  sel.gizmo_mode = qv_viewport::GizmoMode::Rotate;
  EXPECT_TRUE(select::selection_frame(sel, v, *state, false, stage, false).gizmo);
  EXPECT_FALSE(select::selection_frame(sel, v, *state, true, stage, false).gizmo);  // a tool is open
}

// An identity delta yields no parameters at all, and a pure scale leaves out the move member, so a
// command carries only what changed.
TEST_F(Selecting, TransformParamsInCaseCoordinates) {
  const auto tooth = Component::tooth(11);
  EXPECT_FALSE(select::transform_params(*state, tooth, 3, GizmoDelta::identity({1, 2, 3})));
  GizmoDelta scale = GizmoDelta::identity({1, 2, 3});
  // 1.25 is exact in float and in double, so the JSON value can be compared with EXPECT_EQ.
  scale.scale = 1.25f;
  auto p = select::transform_params(*state, tooth, 3, scale);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["component"], "tooth");
  EXPECT_EQ((*p)["fdi"], 11);
  EXPECT_EQ((*p)["stage"], 3);
  EXPECT_EQ((*p)["scale"], 1.25);
  EXPECT_FALSE(p->contains("move"));

  // With a world pose, a view translation becomes the case translation.
  qv_case::CaseState c = *state;
  // z = sin 45° and w = cos 45° make a quarter turn about z from case to world. Going back turns
  // (1, 0, 0) by -90° into (0, -1, 0), which is the translation expected below.
  c.case_.world_frame.from_case = qv_case::Pose::make({0, 0, 0}, {0, 0, std::sin(M_PI / 4), std::cos(M_PI / 4)});
  GizmoDelta move = GizmoDelta::identity({0, 0, 0});
  move.translation = {1, 0, 0};
  p = select::transform_params(c, Component::gingiva(ScanRole::Upper), 0, move);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["component"], "gingiva");
  EXPECT_EQ((*p)["arch"], "upper");
  const auto& t = (*p)["move"]["t"];
  EXPECT_NEAR(t[0].get<double>(), 0, 1e-6);  // world +x is case -y under a quarter turn
  EXPECT_NEAR(t[1].get<double>(), -1, 1e-6);
  auto s = select::target_params(*state, Component::of_scan(scan(ScanRole::Lower).id), 0);
  EXPECT_EQ((*s)["scan_id"], scan(ScanRole::Lower).id.to_string());
}

TEST_F(Selecting, ArchMovesTakeEveryShownMeshOfTheArch) {
  ViewState v = view_at_stage0();
  // The selection of meshes goes by id alone, so empty meshes with an id are enough.
  qv_viewport::ViewMesh gum, t11, t31, overlay;
  gum.id = ids::gingiva_id(ScanRole::Upper);
  t11.id = ids::tooth_id(11);
  t31.id = ids::tooth_id(31);
  overlay.id = ids::tooth_id(21) | ids::kOverlayBit;
  for (auto* m : {&gum, &t11, &t31, &overlay}) v.meshes.push_back(*m);
  const auto up = select::moving_ids(*state, Component::gingiva(ScanRole::Upper), v.meshes);
  // The ids come in the order of the view's meshes: the scan first, then those appended above.
  // Tooth 31 is left out as it belongs to the lower arch, while the overlay of tooth 21 moves with
  // the upper one.
  const std::vector<uint64_t> want{ids::scan_id(scan(ScanRole::Upper).id), gum.id, t11.id, overlay.id};
  EXPECT_EQ(up, want);
  EXPECT_EQ(select::moving_ids(*state, Component::tooth(31), v.meshes), std::vector<uint64_t>{t31.id});
  EXPECT_TRUE(select::shown_ids(*state, Component::of_scan(qv_json::Uuid::new_v4()), v.meshes).empty());
  // The arch is its first scan: another scan of the role stays where it is.
  qv_case::CaseState two = *state;
  qv_case::Scan extra = scan(ScanRole::Upper);
  extra.id = qv_json::Uuid::new_v4();
  // Appended behind the existing upper scan, which therefore remains the first of its role.
  two.case_.scans.push_back(extra);
  qv_viewport::ViewMesh other;
  other.id = ids::scan_id(extra.id);
  v.meshes.push_back(other);
  EXPECT_EQ(select::moving_ids(two, Component::gingiva(ScanRole::Upper), v.meshes), want);
  EXPECT_EQ(select::moving_ids(two, Component::of_scan(scan(ScanRole::Upper).id), v.meshes), want);
}

TEST_F(Selecting, AToothExistsByItsCrownItsFrameOrOnlyItsMark) {
  const auto& a = test::aligners_of(*state);
  ASSERT_FALSE(a.tooth_frames.empty());
  EXPECT_TRUE(select::exists(Component::tooth(a.tooth_frames.begin()->first.get()), *state));
  // A number with nothing yet: then only its mark.
  uint8_t bare = 0;
  // Third molars and second primary molars, the likeliest numbers to be free. The last free one
  // wins, and 0 means that none was found.
  for (uint8_t n : {18, 28, 38, 48, 55, 65, 75, 85}) {
    const auto f = *qv_case::Fdi::try_from(n);
    const bool seeded = std::any_of(a.seeds.begin(), a.seeds.end(), [&](const auto& s) { return s.fdi == f; });
    if (!a.crowns.contains(f) && !a.tooth_frames.contains(f) && !seeded) bare = n;
  }
  ASSERT_NE(bare, 0);
  EXPECT_FALSE(select::exists(Component::tooth(bare), *state));
  qva_model::AlignersState marked = a;
  marked.seeds.push_back({*qv_case::Fdi::try_from(bare), {1, 2, 3}});
  // The mark goes into a copy of the case, so the tooth has neither crown nor frame and exists by
  // its seed alone.
  qv_case::CaseState s = *state;
  s.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(marked));
  EXPECT_TRUE(select::exists(Component::tooth(bare), s));
}

TEST_F(Selecting, RegionCopyIsDrawnLikeItsScanAndLeavesPicksToIt) {
  ViewState v = view_at_stage0();
  const qv_viewport::ViewMesh* upper = nullptr;
  for (const auto& m : v.meshes)
    if (m.id == ids::scan_id(scan(ScanRole::Upper).id)) upper = &m;
  ASSERT_TRUE(upper);
  // Half opacity and pickable differ from what the copy is expected to have by chance: the opacity
  // must be taken over, the pickable flag must not.
  qv_viewport::ViewMesh see_through = *upper;
  see_through.opacity = 0.5f;
  see_through.pickable = true;
  const auto& l = labels(ScanRole::Upper);
  const uint16_t tooth = l[state->mesh(scan(ScanRole::Upper).mesh)->faces[face_with(11)][0]];
  const auto copy = select::region_copy(see_through, l, l.size(), uint8_t(tooth));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->id, ids::copy_id(uint8_t(tooth)));
  EXPECT_EQ(copy->opacity, 0.5f);
  EXPECT_FALSE(copy->pickable);
  EXPECT_TRUE(copy->visible);
  // A label that no whole triangle carries gives no copy.
  EXPECT_FALSE(select::region_copy(see_through, l, l.size(), 99));
}

}  // namespace
}  // namespace qv_workspace
