/*
 * Checks how a case's aligner state becomes a list of drawable entries at a given stage, and how
 * study models then take the place of an arch in that list. The tests edit a fixture's records,
 * turn them into a case state and build the scene from it with a gum weight cache. Entries come as
 * crowns, then gums, then study models, and the checks index into that order. The last argument of
 * `built_scene` chooses between waiting for the gum weights and returning at once, with `ready`
 * false while they are being computed.
 */
#include <gtest/gtest.h>

#include "../fixtures.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/scene/scene.hpp"

namespace {

using namespace qva_module;
using namespace qva_module_test;

const qv_scene::MeshItem& item(const scene::SceneEntry& e) { return *e.mesh_item(); }

void expect_near(const qv_case::Vec3& a, const qv_case::Vec3& b) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-9);
}

TEST(CaseScene, ToothPosesAreTheStagePoseInTheRestFrame) {
  Fixture f;
  f.s.tooth_frames.erase(fdi(21));
  f.s.stages[0].poses[fdi(21)] = turn_z(10, {1, 0, 0});
  scene::GumCache gums;
  // Stages count from 1 while `stages` is indexed from 0, so stage 1 reads `stages[0]`. Waiting
  // here gets the gum weights done, which the checks of the deformed gum below rely on.
  const auto built = scene::built_scene(f.with_state(), 1, gums, true);
  ASSERT_EQ(built.entries.size(), 3u);
  EXPECT_TRUE(built.ready);

  // A point q of the tooth's rest frame sits at R(q); at the stage it is at
  // R(S(q)): the world pose is R·S·R⁻¹.
  const Pose r = qva_algo::teeth::rest_pose(f.s.tooth_frames.at(fdi(11)));
  const Pose st = f.s.stages[0].poses.at(fdi(11));
  const Pose w = item(built.entries[0]).pose;
  // Three points not on one line fix a rigid motion, so agreement here means the whole pose is
  // right, not only its shift.
  for (const qv_case::Vec3& q : {qv_case::Vec3{1, 2, 3}, qv_case::Vec3{-4, 0.5, 7}, qv_case::Vec3{0, 0, 0}})
    expect_near(w.apply_point(r.apply_point(q)), r.apply_point(st.apply_point(q)));
  EXPECT_EQ(built.entries[0].tooth, fdi(11));
  EXPECT_TRUE(built.entries[0].replaces_scan);
  EXPECT_EQ(built.entries[0].role, ScanRole::Upper);
  // Tooth 21 has a stage pose but no frame: it stays put.
  EXPECT_EQ(item(built.entries[1]).pose, Pose::identity());

  // Palette: counting from 0, 11 takes colour 10 and 21 colour 8.
  const auto pal = qv_scene::LabelPalette::standard();
  // Both indices fit (number - 1) modulo 12: 11 gives 10, and 21 gives 20, which wraps to 8.
  EXPECT_EQ(std::get<qv_scene::Solid>(item(built.entries[0]).coloring).color, pal.colors[10]);
  EXPECT_EQ(std::get<qv_scene::Solid>(item(built.entries[1]).coloring).color, pal.colors[8]);

  // The gum follows tooth 11: a deformed copy with the stored blob.
  const auto& gum = built.entries[2];
  EXPECT_EQ(item(gum).blob, f.gum);
  EXPECT_EQ(std::get<qv_scene::Solid>(item(gum).coloring).color, scene::kGumColor);
  ASSERT_TRUE(gum.mesh);
  const auto stored = f.state.mesh(f.gum);
  ASSERT_EQ(gum.mesh->vertices.size(), stored->vertices.size());
  EXPECT_NE(gum.mesh->vertices[0], stored->vertices[0]);           // on the margin of 11
  EXPECT_EQ(gum.mesh->vertices[20], stored->vertices[20]);         // on the margin of 21
  EXPECT_EQ(gum.mesh->faces, stored->faces);
}

TEST(CaseScene, NoStageStageZeroAndUnknownStagesAreTheScannedCase) {
  Fixture f;
  f.s.study_models[ScanRole::Lower] = f.state.blobs.insert(tetra(7));
  f.s.gingiva[ScanRole::Bite] = f.gum;
  scene::GumCache gums;
  const auto state = f.with_state();
  const auto none = scene::built_scene(state, std::nullopt, gums, false);
  // Neither stage moves anything, so the scene must be ready at once even though the call does not
  // wait.
  for (std::optional<uint32_t> s : {std::optional<uint32_t>(0), std::optional<uint32_t>(7)}) {
    const auto b = scene::built_scene(state, s, gums, false);
    ASSERT_EQ(b.entries.size(), none.entries.size());
    EXPECT_TRUE(b.ready);
    for (size_t i = 0; i < b.entries.size(); ++i) {
      EXPECT_EQ(item(b.entries[i]).pose, Pose::identity());
      EXPECT_FALSE(b.entries[i].mesh);
    }
  }
  EXPECT_TRUE(gums.slots().keys().empty());  // nothing moved: no weights asked
  EXPECT_EQ(none.entries.back().role, ScanRole::Lower);
  EXPECT_EQ(std::get<qv_scene::Solid>(item(none.entries.back()).coloring).color, scene::kStudyModelColor);

  // The bite's gum never deforms, even at a moving stage.
  const auto moving = scene::built_scene(state, 1, gums, true);
  // Entries 0 and 1 are the crowns, 2 the upper gum and 3 the bite's. Both gums share one blob, so
  // it is the role that decides which of them is deformed.
  EXPECT_TRUE(moving.entries[2].mesh);
  EXPECT_EQ(moving.entries[3].role, ScanRole::Bite);
  EXPECT_FALSE(moving.entries[3].mesh);

  const qv_case::CaseState bare(qv_case::Case::make("P"));
  // A case without aligner state gives no entries and counts as ready, since nothing is left to
  // compute.
  const auto empty = scene::built_scene(bare, 1, gums, true);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_TRUE(empty.ready);
}

TEST(CaseScene, WithoutWaitingTheGumComesOnceItsWeightsAreDone) {
  Fixture f;
  scene::GumCache gums;
  const auto state = f.with_state();
  const auto first = scene::built_scene(state, 1, gums, false);
  EXPECT_FALSE(first.ready);
  // The gum's entry is there already, only without its moved copy, so it can be drawn undeformed
  // meanwhile.
  EXPECT_FALSE(first.entries[2].mesh);
  // Without this the next build could still find the weights being computed.
  gums.join();
  const auto later = scene::built_scene(state, 1, gums, false);
  EXPECT_TRUE(later.ready);
  EXPECT_TRUE(later.entries[2].mesh);

  // A gum without flags stays undeformed and the scene is ready.
  Fixture g;
  qv_mesh::TriMesh plain = *g.state.mesh(g.gum);
  plain.vertex_labels.reset();
  g.s.gingiva[ScanRole::Upper] = g.state.blobs.insert(plain);
  const auto flagless = g.with_state();
  // The result is dropped: this call only puts the gum to the cache, so that after the join the
  // second build finds the answer settled.
  scene::built_scene(flagless, 1, gums, false);
  gums.join();
  const auto b = scene::built_scene(flagless, 1, gums, false);
  EXPECT_TRUE(b.ready);
  EXPECT_FALSE(b.entries[2].mesh);
}

TEST(StudyModelView, ReplacesTheArchAndKeepsAlignerOverlays) {
  Fixture f;
  const auto up = f.state.blobs.insert(tetra(5)), low = f.state.blobs.insert(tetra(7));
  f.s.study_models[ScanRole::Upper] = up;
  f.s.study_models[ScanRole::Lower] = low;
  auto state = f.with_state();
  scene::GumCache gums;
  auto entries = scene::built_scene(state, std::nullopt, gums, true).entries;
  scene::SceneEntry aligner;
  // An overlay on the upper arch; the last field makes it not pickable, which is how the check
  // below recognises it. The lower gum added next is pickable and stays for another reason: its
  // arch is not replaced.
  aligner.kind = qv_scene::MeshItem{qv_scene::Solid{scene::kAlignerColor}, f.c11, Pose::identity(), false};
  aligner.role = ScanRole::Upper;
  entries.push_back(aligner);
  scene::SceneEntry lower_gum;
  lower_gum.kind = qv_scene::MeshItem{qv_scene::Solid{scene::kGumColor}, f.gum, Pose::identity(), true};
  lower_gum.role = ScanRole::Lower;
  entries.push_back(lower_gum);

  // The lower model's blob is not in the case: that arch is not replaced.
  state.blobs.retain_only({f.gum, f.c11, f.c21, up});
  const auto drawn = scene::study_models_drawn(state, entries, true);
  // Of the 7 entries, the two crowns and the upper gum give way to the upper model, which now
  // stands last, and the lower model's entry drops out with its blob: 7 - 3 - 1 = 3.
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_TRUE(drawn[0].mesh_item() && !drawn[0].mesh_item()->pickable);  // the overlay
  EXPECT_EQ(drawn[1].role, ScanRole::Lower);
  EXPECT_EQ(item(drawn[2]).blob, up);
  EXPECT_TRUE(drawn[2].replaces_scan);

  const auto hidden = scene::study_models_drawn(state, entries, false);
  // Both model entries go, the lower one too although its blob is gone, and the scanned arch they
  // would stand in for is kept: 7 - 2 = 5.
  EXPECT_EQ(hidden.size(), entries.size() - 2);
  for (const auto& e : hidden) EXPECT_FALSE(scene::is_study_model(f.s, e));
}

}  // namespace
