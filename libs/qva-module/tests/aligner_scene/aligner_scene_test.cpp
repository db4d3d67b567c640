// Run under ThreadSanitizer too (see the architecture notes).
#include <gtest/gtest.h>

#include <atomic>

#include "../fixtures.hpp"
#include "qva_module/aligner_scene/aligner_scene.hpp"
#include "qva_module/scene/scene.hpp"

namespace {

using namespace qva_module;
using namespace qva_module_test;
using aligner_scene::Movements;

// Remembers what bind was given: the rest vertices are all that deform needs.
struct FakeBinding final : aligner_scene::Binding {
  size_t targets = 0;
  std::vector<qv_mesh::Vec3f> rest;
};

// Teeth move along x by their stage number; the aligner follows the first
// tooth's relative shift.
struct FakeBinder final : aligner_scene::Binder {
  // Equal to the key that Aligners::base writes, so bases match by default; a test changes it to
  // make them stale.
  std::string key = "key";
  // Atomic because bind can run on a cache worker while the test thread reads the count; mutable
  // because bind is const.
  mutable std::atomic<int> binds{0};

  std::string view_key(const qv_case::CaseState&, const AlignersState&) const override { return key; }
  // A pure shift with no rotation: at stage 2 each tooth of the arch moves by 2 along x.
  Movements stage_deltas(const AlignersState& s, ScanRole arch, uint32_t stage) const override {
    Movements out;
    for (const auto& [t, _] : s.crowns)
      if (scene::tooth_in(t, arch)) out[t] = Pose::make({double(stage), 0, 0}, {0, 0, 0, 1}).to_mat4();
    return out;
  }
  // Element 12 of the column-major matrix is the x shift. Stage 1 against base stage 0 gives 1 - 0
  // = 1; a tooth missing from the base keeps its full shift.
  Movements relative(const Movements& now, const Movements& base) const override {
    Movements out = now;
    for (auto& [t, m] : out)
      if (auto b = base.find(t); b != base.end()) m[12] -= b->second[12];
    return out;
  }
  std::shared_ptr<const aligner_scene::Binding> bind(std::span<const qv_mesh::Vec3f> aligner, std::span<const Fdi> teeth,
                                                     std::span<const qva_algo::Vec3> targets,
                                                     std::span<const float> weights) const override {
    binds.fetch_add(1);
    // There must be one weight per pair of target and tooth, so 4 targets and 2 teeth need 8
    // weights. A mismatch returns null and leaves the test without an aligner to draw.
    if (weights.size() != targets.size() * teeth.size()) return nullptr;
    auto b = std::make_shared<FakeBinding>();
    b->targets = targets.size();
    b->rest.assign(aligner.begin(), aligner.end());
    return b;
  }
  std::vector<qv_mesh::Vec3f> deform(const aligner_scene::Binding& b, const Movements& m) const override {
    // The cast is unchecked and relies on the binding coming from this class's own bind.
    const auto& f = static_cast<const FakeBinding&>(b);
    auto out = f.rest;
    const float dx = m.empty() ? 0.0f : float(m.begin()->second[12]);
    for (auto& v : out) v[0] += dx;
    return out;
  }
};

// Adds a binder, one aligner mesh and fresh caches to the shared fixture, so cache contents and
// bind counts start from nothing in each test.
struct Aligners : Fixture {
  std::shared_ptr<FakeBinder> binder = std::make_shared<FakeBinder>();
  qv_case::BlobRef aligner = state.blobs.insert(tetra(3));
  scene::GumCache gums;
  aligner_scene::BindCache binds;

  // Aligners are shown from the start but no base exists, so a test has to call base before
  // anything can appear.
  Aligners() { s.aligner_view.shown = true; }
  void base(ScanRole arch, uint32_t stage, qv_case::BlobRef mesh) {
    qva_model::AlignerBase b;
    b.arch = arch;
    b.stage = stage;
    b.mesh = mesh;
    b.key = "key";
    s.aligner_view.bases.push_back(b);
  }
  aligner_scene::Entries at(std::optional<uint32_t> stage, bool wait) {
    return aligner_scene::entries(with_state(), stage, gums, binds, binder, wait);
  }
};

// Removes one condition at a time: bases, the shown flag, the binder and a matching key. Each
// alone is enough to leave the scene empty.
TEST(AlignerScene, NothingWithoutBinderShownFlagOrBases) {
  Aligners a;
  EXPECT_TRUE(a.at(1, true).entries.empty());
  a.base(ScanRole::Upper, 1, a.aligner);
  a.s.aligner_view.shown = false;
  EXPECT_TRUE(a.at(1, true).entries.empty());
  a.s.aligner_view.shown = true;
  // A missing binder still reports ready, since there is nothing left to wait for.
  const auto none = aligner_scene::entries(a.with_state(), 1, a.gums, a.binds, nullptr, true);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_TRUE(none.ready);
  a.binder->key = "other";  // built under another design
  EXPECT_TRUE(a.at(1, true).entries.empty());
}

TEST(AlignerScene, ExactStageDrawsTheStoredMeshWithoutTheCaches) {
  Aligners a;
  a.base(ScanRole::Upper, 1, a.aligner);
  // Beyond the last active stage (1) the arch shows stage 1.
  for (uint32_t s : {1u, 5u}) {
    // Not waiting and still getting a ready entry shows that the stored mesh is used without
    // background work.
    const auto r = a.at(s, false);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_TRUE(r.ready);
    const auto& e = r.entries[0];
    // No mesh is attached to the entry, so it is drawn from its stored blob.
    EXPECT_FALSE(e.mesh);
    EXPECT_FALSE(e.mesh_item()->pickable);
    EXPECT_EQ(std::get<qv_scene::Solid>(e.mesh_item()->coloring).color, scene::kAlignerColor);
    EXPECT_EQ(e.role, ScanRole::Upper);
  }
  // Empty slots prove that neither cache was asked at all, not merely that it answered quickly.
  EXPECT_TRUE(a.gums.slots().keys().empty());
  EXPECT_TRUE(a.binds.slots().keys().empty());
  // An arch without active stages gets no aligner.
  a.base(ScanRole::Lower, 1, a.aligner);
  EXPECT_EQ(a.at(1, true).entries.size(), 1u);
}

// Follows the two background steps in order: the binding needs the gum data, so it starts only on
// the first call after that data is ready.
TEST(AlignerScene, AnotherStageIsDeformedOnceTheWorkersFinish) {
  Aligners a;
  a.base(ScanRole::Upper, 0, a.aligner);
  // The base is for stage 0 and the request for stage 1, so the stored mesh cannot be used as it
  // is.
  const auto first = a.at(1, false);
  EXPECT_TRUE(first.entries.empty());
  EXPECT_FALSE(first.ready);
  a.gums.join();
  const auto second = a.at(1, false);  // gum ready, binding now pending
  EXPECT_FALSE(second.ready);
  a.binds.join();
  const auto third = a.at(1, false);
  EXPECT_TRUE(third.ready);
  ASSERT_EQ(third.entries.size(), 1u);
  ASSERT_TRUE(third.entries[0].mesh);
  const auto stored = a.state.mesh(a.aligner);
  // The shift is exactly 1.0 because the fake moves teeth by stage number and the base lies one
  // stage back.
  EXPECT_EQ(third.entries[0].mesh->vertices[0][0], stored->vertices[0][0] + 1.0f);
  EXPECT_EQ(third.entries[0].mesh->faces, stored->faces);
  // Three calls lead to a single bind; the third finds the cached binding.
  EXPECT_EQ(a.binder->binds.load(), 1);
  // Waiting gives the same at once; no stage is stage 0, where the aligner
  // of stage 0 is exact.
  EXPECT_EQ(a.at(1, true).entries[0].mesh->vertices, third.entries[0].mesh->vertices);
  EXPECT_FALSE(a.at(std::nullopt, true).entries[0].mesh);
}

// With a crown mesh gone the binding cannot be set up. The scene must then be empty but ready, or
// a caller would keep asking for something that never arrives.
TEST(AlignerScene, MissingCrownMeshAddsNoBindingSlot) {
  Aligners a;
  a.base(ScanRole::Upper, 0, a.aligner);
  a.state.blobs.retain_only({a.gum, a.c11, a.aligner});  // 21's crown is gone
  // The second round would reveal a slot left behind by the first.
  for (int i = 0; i < 2; ++i) {
    const auto r = a.at(1, true);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_TRUE(r.ready);
  }
  EXPECT_TRUE(a.binds.slots().keys().empty());
  EXPECT_EQ(a.binder->binds.load(), 0);
}

TEST(AlignerScene, BindingCacheKeepsEightAndArchesComeUpperFirst) {
  Aligners a;
  for (int i = 0; i < 9; ++i) {
    a.s.aligner_view.bases.clear();
    // Each pass inserts a different mesh, so each needs its own binding. The ninth exceeds the
    // limit of eight and one has to make room.
    a.base(ScanRole::Upper, 0, a.state.blobs.insert(tetra(float(30 + i))));
    ASSERT_EQ(a.at(1, true).entries.size(), 1u);
    EXPECT_LE(a.binds.slots().keys().size(), 8u);
  }
  EXPECT_EQ(a.binds.slots().keys().size(), 8u);

  // Both arches at their own exact stage.
  a.s.crowns[fdi(31)] = a.c11;
  a.s.stages[0].poses[fdi(31)] = turn_z(3, {0, 0, 0});
  a.s.aligner_view.bases.clear();
  // The lower base is added first on purpose: the upper entry coming out first then shows that the
  // order does not follow insertion.
  a.base(ScanRole::Lower, 1, a.aligner);
  a.base(ScanRole::Upper, 1, a.aligner);
  const auto both = a.at(1, true);
  ASSERT_EQ(both.entries.size(), 2u);
  EXPECT_EQ(both.entries[0].role, ScanRole::Upper);
  EXPECT_EQ(both.entries[1].role, ScanRole::Lower);
}

}  // namespace
