/*
 * Checks how scene_meshes turns a case and a set of view switches into the list of meshes to draw,
 * each with an id, a colouring and flags for visible and pickable. The tests look meshes up by id,
 * so the id scheme has its own test, as do upload preparation and colour conversion. The fixture
 * supplies a staged case and a module double that counts how often its stage scene is asked for.
 * Each test changes a few switches and checks which meshes appear, which share the stored geometry
 * and how they are coloured.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/scene.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;
using qv_viewport::ViewMesh;

TEST(MeshIds, ScanIdReadsTheUuidHalvesBigEndian) {
  const auto a = *qv_json::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(ids::scan_id(a), 0x2222222222222222ull);  // (0x0011..77 ^ 0x8899..ff) >> 2
  const auto b = *qv_json::Uuid::parse("ffffffff-ffff-ffff-0000-000000000000");
  EXPECT_EQ(ids::scan_id(b), 0x3fffffffffffffffull);  // bits 63 and 62 stay clear
  const auto c = *qv_json::Uuid::parse("00000000-0000-0001-0000-000000000100");
  // The halves combine to 0x101, and the shift drops its two lowest bits, leaving 0x40.
  EXPECT_EQ(ids::scan_id(c), 0x0000000000000101ull >> 2);
  // Each kind sets its own high bit: 60 for teeth, 59 for gingiva and 58 for copies. The same
  // tooth number can then be used for a tooth and its copy without a clash.
  EXPECT_EQ(ids::tooth_id(11), (1ull << 60) + 11);
  EXPECT_EQ(ids::gingiva_id(ScanRole::Lower), (1ull << 59) + 2);
  EXPECT_EQ(ids::copy_id(36), 0x0400000000000000ull + 36);
}

TEST(SceneUploads, ScansShownFirstArePreparedNotTheBite) {
  qv_case::CaseState c{qv_case::Case::make("PREP")};
  // The height changes with each scan, so no two of them hold the same geometry.
  float z = 0;
  for (auto role : {ScanRole::Upper, ScanRole::Lower, ScanRole::Bite}) {
    qv_case::Scan scan;
    scan.id = qv_json::Uuid::new_v4();
    scan.role = role;
    scan.mesh = c.blobs.insert(qv_mesh::TriMesh({{0, 0, z}, {1, 0, z}, {0, 1, z}}, {{0, 1, 2}}));
    z += 1;
    c.case_.scans.push_back(scan);
  }
  view::prepare_scan_uploads(c);
  for (const auto& scan : c.case_.scans)
    EXPECT_EQ(qv_viewport::take_prepared_geometry(*c.mesh(scan.mesh)).has_value(), scan.role != ScanRole::Bite);
}

TEST(SceneColours, UnmultipliedStraightAndLinearOutline) {
  // An opaque colour is only scaled, 51 / 255 = 0.2, with no sRGB decoding.
  EXPECT_EQ(view::scene_color({255, 0, 51, 255}), (qv_scene::Color{1, 0, 0.2f, 1}));
  // Premultiplied half-transparent red: unmultiplied back to full red.
  const auto c = view::scene_color({64, 0, 0, 128});
  EXPECT_FLOAT_EQ(c.r, 128.0f / 255.0f);  // 64 x 255/128 + 0.5, truncated
  EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
  // Unlike scene_color, outline_color decodes to linear light: 188 / 255 is about 0.737 encoded
  // but 0.503 linear.
  const auto o = view::outline_color({188, 188, 188, 255});
  EXPECT_NEAR(o.r, 0.5029f, 1e-3);  // sRGB 188 decodes to about 0.503
  EXPECT_EQ(o.a, 1.0f);
}

// GoogleTest builds a new fixture for each test, so a replaced state, module entries or counted
// stage calls do not reach the next one.
struct Scene : ::testing::Test {
  std::shared_ptr<const qv_case::CaseState> state = test::small_staged();
  test::SceneModule module;
  // Starts from the default switches and fills in only state and module, so each test shows just
  // what it changes. The module is passed as a plain pointer and is valid only while the fixture
  // lives.
  SceneInputs in() {
    SceneInputs i;
    i.state = state;
    i.module = &module;
    return i;
  }
  // The result points into s.meshes, so it is valid only while that list lives unchanged. Null
  // means that no mesh has the id, which several tests expect.
  static const ViewMesh* find(const SceneMeshes& s, uint64_t id) {
    for (const auto& m : s.meshes)
      if (m.id == id) return &m;
    return nullptr;
  }
  // Dereferences the lookup unchecked, so the case must hold a scan with that role.
  const qv_case::Scan& scan(ScanRole r) const { return *state->case_.scan(r); }
};

TEST_F(Scene, ScansAtStageZeroShareTheStoredMeshes) {
  ASSERT_TRUE(state);
  auto i = in();
  // Colours without a selected tooth let the scan be coloured from its labels and the palette,
  // with no colour list of its own.
  i.colours = true;
  const SceneMeshes s = view::scene_meshes(i);
  EXPECT_TRUE(s.ready);
  ASSERT_EQ(s.meshes.size(), 2u);
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower}) {
    const ViewMesh* m = find(s, ids::scan_id(scan(r).id));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mesh, state->mesh(scan(r).mesh));  // same pointer: no new upload
    EXPECT_TRUE(std::holds_alternative<qv_scene::LabelsWith>(m->coloring));
    EXPECT_TRUE(m->visible && m->pickable);
  }
  EXPECT_EQ(module.stage_calls, 0);
}

TEST_F(Scene, StageOverlaysMarkersAndGhosts) {
  const auto& s = test::aligners_of(*state);
  auto i = in();
  // A later stage than the first, so the teeth have moved and the upper scan needs a posed mesh of
  // its own.
  i.stage = s.stages[1].index;
  i.overlay_stage0 = true;
  i.marks = true;
  i.show_target = true;
  // Hiding the lower arch keeps its meshes in the list with visible off, but its seeds are left
  // out of the markers.
  i.lower = false;
  const SceneMeshes out = view::scene_meshes(i);
  // Only scans: the module's stage scene is never asked for.
  EXPECT_EQ(module.stage_calls, 0);
  const uint64_t up = ids::scan_id(scan(ScanRole::Upper).id), low = ids::scan_id(scan(ScanRole::Lower).id);
  const ViewMesh* posed = find(out, up);
  ASSERT_TRUE(posed);
  EXPECT_NE(posed->mesh, state->mesh(scan(ScanRole::Upper).mesh));
  // The overlay's id is the scan's id with one more bit set, so both can be in the list together.
  // It draws the unmoved stored mesh at a quarter opacity.
  const ViewMesh* overlay = find(out, up | ids::kOverlayBit);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->mesh, state->mesh(scan(ScanRole::Upper).mesh));
  EXPECT_FLOAT_EQ(overlay->opacity, 0.25f);
  EXPECT_FALSE(overlay->pickable);
  EXPECT_FALSE(find(out, low | ids::kOverlayBit)->visible);  // the hidden arch
  const ViewMesh* ghost = find(out, up | ids::kGhostBits);
  ASSERT_TRUE(ghost);
  const auto& labels = *state->mesh(s.labels.at(ScanRole::Upper))->vertex_labels;
  // Ghost faces index the scan's labels directly, so the ghost has to keep the scan's vertex
  // numbering. A face with even one gum corner is cut.
  for (const auto& f : ghost->mesh->faces) ASSERT_TRUE(labels[f[0]] && labels[f[1]] && labels[f[2]]);
  EXPECT_LT(ghost->mesh->faces.size(), posed->mesh->faces.size());  // the gum is cut off
  // Markers: the seeds of the shown (upper) arch only, 0.8 mm octahedra.
  const ViewMesh* marks = find(out, ids::kMarkers);
  ASSERT_TRUE(marks);
  size_t upper_seeds = 0;
  // The bool adds 1 for an upper seed and 0 for a lower one.
  for (const auto& seed : s.seeds) upper_seeds += seed.fdi.is_upper();
  EXPECT_EQ(marks->mesh->vertices.size(), 6 * upper_seeds);
  EXPECT_EQ(marks->mesh->faces.size(), 8 * upper_seeds);
  EXPECT_FALSE(marks->pickable);
  const auto& v = marks->mesh->vertices;
  // Corners 0 and 1 of a marker are opposite each other along x, so they lie 2 x 0.8 = 1.6 apart.
  EXPECT_NEAR(v[0][0] - v[1][0], 1.6f, 1e-5);
}

TEST_F(Scene, SelectedToothDimsAllButItsOwnLabel) {
  auto i = in();
  // The colours switch stays off here; the selection alone is enough to give both scans a colour
  // per vertex.
  i.selected_tooth = 11;
  const SceneMeshes out = view::scene_meshes(i);
  const auto& s = test::aligners_of(*state);
  const auto palette = overlay::palette();
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower}) {
    const ViewMesh* m = find(out, ids::scan_id(scan(r).id));
    const auto* vc = std::get_if<qv_scene::VertexColors>(&m->coloring);
    ASSERT_TRUE(vc);
    const auto& labels = *state->mesh(s.labels.at(r))->vertex_labels;
    for (size_t k = 0; k < labels.size(); ++k) {
      // The comparison works both ways: vertices of tooth 11 must have exactly their palette
      // colour, and all others, the whole lower arch included, must differ from it.
      const bool kept = r == ScanRole::Upper && labels[k] == 11;
      ASSERT_EQ((*vc->colors)[k] == palette.color_of(labels[k]), kept) << k;
    }
  }
}

TEST_F(Scene, ContactColoursOnlyWhenTheyFitTheScan) {
  auto cc = std::make_shared<ContactColors>();
  const size_t n_up = state->mesh(scan(ScanRole::Upper).mesh)->vertices.size();
  cc->upper_colors = std::make_shared<const std::vector<qv_scene::Color>>(n_up, qv_scene::Color{1, 0, 0, 1});
  // Three colours cannot match the lower scan's vertex count. Such a list must be ignored, and the
  // scan falls back to one solid colour while the upper scan still uses its own.
  cc->lower_colors = std::make_shared<const std::vector<qv_scene::Color>>(3, qv_scene::Color{1, 0, 0, 1});
  auto i = in();
  i.contacts = cc;
  const SceneMeshes out = view::scene_meshes(i);
  EXPECT_TRUE(std::holds_alternative<qv_scene::VertexColors>(find(out, ids::scan_id(scan(ScanRole::Upper).id))->coloring));
  EXPECT_TRUE(std::holds_alternative<qv_scene::Solid>(find(out, ids::scan_id(scan(ScanRole::Lower).id))->coloring));
}

TEST_F(Scene, FocusScanShowsOnlyThatScan) {
  auto i = in();
  i.focus_scan = scan(ScanRole::Lower).id;
  // Markers are switched on to show that a focused scan suppresses them.
  i.marks = true;
  const SceneMeshes out = view::scene_meshes(i);
  EXPECT_FALSE(find(out, ids::kMarkers));
  EXPECT_TRUE(find(out, ids::scan_id(scan(ScanRole::Lower).id))->visible);
  const ViewMesh* up = find(out, ids::scan_id(scan(ScanRole::Upper).id));
  EXPECT_FALSE(up->visible);
  // The hidden scan stays in the list and keeps its pickable flag, so code that picks has to look
  // at visible as well.
  EXPECT_TRUE(up->pickable);
}

TEST_F(Scene, ModuleTeethReplaceTheirScanUnlessOutOfDate) {
  // Two scene entries: tooth 11 and the upper gingiva, both standing in for
  // the upper scan; one entry without a role.
  qv_case::CaseState c = *state;
  qva_model::AlignersState s = test::aligners_of(c);
  // Both meshes go into the copy's blob store, so the entries can be resolved only against a state
  // made from that copy.
  const auto tooth = c.blobs.insert(qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  const auto gum = c.blobs.insert(qv_mesh::TriMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}}));
  s.gingiva[ScanRole::Upper] = gum;
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  state = std::make_shared<const qv_case::CaseState>(c);
  // An entry with a role is flagged as replacing that arch's scan; one without a role is an
  // addition that replaces nothing.
  auto entry = [](qv_case::BlobRef b, std::optional<ScanRole> role, std::optional<uint8_t> fdi) {
    qv_scene::SceneEntry e{qv_scene::MeshItem{qv_scene::Solid{{0, 1, 0, 1}}, b, {}, true}, nullptr, std::nullopt,
                           role.has_value(), role};
    if (fdi) e.tooth = *qv_case::Fdi::try_from(*fdi);
    return e;
  };
  module.entries = {entry(tooth, ScanRole::Upper, 11), entry(gum, ScanRole::Upper, std::nullopt),
                    entry(tooth, std::nullopt, std::nullopt)};
  auto i = in();
  i.teeth = true;
  i.stage = s.stages[0].index;
  SceneMeshes out = view::scene_meshes(i);
  EXPECT_EQ(module.stage_calls, 1);  // the teeth move with the stage
  EXPECT_FALSE(find(out, ids::scan_id(scan(ScanRole::Upper).id)));
  // No entry names the lower arch, so its scan stays.
  EXPECT_TRUE(find(out, ids::scan_id(scan(ScanRole::Lower).id)));
  const ViewMesh* t = find(out, ids::tooth_id(11));
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::holds_alternative<qv_scene::Solid>(t->coloring));
  // The entry asks for green, but with the colours off a tooth takes the enamel colour from the
  // inputs.
  EXPECT_EQ(std::get<qv_scene::Solid>(t->coloring).color, i.enamel);  // tooth colours off
  EXPECT_TRUE(find(out, ids::gingiva_id(ScanRole::Upper)));
  // The third entry has neither tooth nor role, so its id comes from its position in the list,
  // index 2.
  EXPECT_TRUE(find(out, ids::kEntryBit | 2));
  // With the 3D teeth off the scan comes back and the replacing entries go.
  i.teeth = false;
  // Assigning to out replaces its mesh list, so t and other pointers found in the old one must not
  // be used after this.
  out = view::scene_meshes(i);
  EXPECT_TRUE(find(out, ids::scan_id(scan(ScanRole::Upper).id)));
  EXPECT_FALSE(find(out, ids::tooth_id(11)));
  EXPECT_TRUE(find(out, ids::kEntryBit | 2));
}

}  // namespace
}  // namespace qv_workspace
