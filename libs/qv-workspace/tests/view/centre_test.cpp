#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include "fixture.hpp"
#include "qv_workspace/view/centre.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;

TEST(CentreSteps, BrushForcesColoursAndNumbersThenGivesThemBack) {
  ViewState v;
  v.colours_on = false;
  v.numbers_on = true;
  centre::brush_layers(v, centre::kBrush);
  EXPECT_TRUE(v.colours_on && v.numbers_on);
  v.numbers_on = false;  // switched off by hand while the brush is open
  centre::brush_layers(v, centre::kBrush);
  EXPECT_FALSE(v.numbers_on);
  centre::brush_layers(v, std::nullopt);
  EXPECT_FALSE(v.colours_on);
  EXPECT_TRUE(v.numbers_on);
  EXPECT_FALSE(v.brush_layers);
}

TEST(CentreSteps, ArchVisibilityFollowsTheScans) {
  qv_case::Case c = qv_case::Case::make("P");
  qv_case::Scan low;
  low.role = ScanRole::Lower;
  c.scans = {low};
  ViewState v;
  v.lower_on = false;
  centre::arch_visibility(v, c);  // only a lower scan: it is shown, upper stays on
  EXPECT_TRUE(v.upper_on && v.lower_on);
  c.scans[0].role = ScanRole::Upper;
  v.upper_on = false;
  v.lower_on = true;
  centre::arch_visibility(v, c);
  EXPECT_TRUE(v.upper_on);
}

TEST(CentreSteps, ForcedScansAndTheSoloScanOfTheBiteTool) {
  ViewState v;
  EXPECT_TRUE(centre::effective_teeth(v, std::nullopt, false));
  for (uint8_t tool : {centre::kBrush, centre::kClean, centre::kSeeds, centre::kBite})
    EXPECT_FALSE(centre::effective_teeth(v, tool, false)) << int(tool);
  EXPECT_TRUE(centre::effective_teeth(v, uint8_t{7}, false));
  EXPECT_FALSE(centre::effective_study(v, std::nullopt, true));
  v.contacts_on = true;
  EXPECT_FALSE(centre::effective_teeth(v, std::nullopt, false));

  qv_case::Case c = qv_case::Case::make("P");
  qv_case::Scan up, low;
  up.id = qv_json::Uuid::new_v4();
  low.id = qv_json::Uuid::new_v4();
  up.role = ScanRole::Upper;
  low.role = ScanRole::Lower;
  c.scans = {up, low};
  EXPECT_EQ(centre::solo_scan(c, centre::kBite, 0), low.id);
  EXPECT_EQ(centre::solo_scan(c, centre::kBite, 2), up.id);
  EXPECT_FALSE(centre::solo_scan(c, centre::kBite, 1));  // no bite scan: nothing alone
  EXPECT_FALSE(centre::solo_scan(c, centre::kBite, 4));
  EXPECT_FALSE(centre::solo_scan(c, std::nullopt, 0));
}

TEST(CentreSteps, ASelectedToothGoesToStageZeroOnlyWithItsRegionShown) {
  const StatePtr s = test::small_staged();
  ViewState v;
  centre::SceneRequest r;
  r.state = s;
  r.timeline_stage = 5;
  r.overlay0 = true;
  r.selected = Component::tooth(11);
  SceneKey key;
  SceneInputs in = centre::scene_inputs(v, r, &key);
  EXPECT_EQ(in.stage, 5u);
  EXPECT_TRUE(in.teeth);
  EXPECT_TRUE(in.overlay_stage0);
  EXPECT_FALSE(in.selected_tooth);
  r.region_shown = true;
  in = centre::scene_inputs(v, r, &key);
  EXPECT_EQ(in.stage, 0u);
  EXPECT_FALSE(in.teeth || in.study || in.overlay_stage0);
  EXPECT_EQ(in.selected_tooth, 11);
  EXPECT_EQ(key.region_tooth, 11);
  r.selected = Component::gingiva(ScanRole::Upper);  // the region needs a tooth
  EXPECT_EQ(centre::scene_inputs(v, r, nullptr).stage, 5u);
}

struct SceneSync : ::testing::Test {
  std::shared_ptr<test::CountingGpu> gpu = std::make_shared<test::CountingGpu>();
  test::NoTextures textures;
  test::SceneModule module;
  ViewState v = ViewState::with_viewport(std::make_unique<qv_viewport::Viewport>(gpu, &textures));
  centre::SceneRequest request(StatePtr s) {
    centre::SceneRequest r;
    r.state = std::move(s);
    r.module = &module;
    return r;
  }
};

TEST_F(SceneSync, RebuildsOnlyWhenAnInputChangesAndKeepsGpuBuffers) {
  const StatePtr s = test::small_staged();
  auto r = request(s);
  auto first = centre::sync_scene(v, r);
  EXPECT_TRUE(first.rebuilt);
  EXPECT_TRUE(first.fit);  // the scans arrived
  EXPECT_EQ(gpu->uploads, 2);
  for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(centre::sync_scene(v, r).rebuilt);
  EXPECT_EQ(v.scene_generation, 1u);
  EXPECT_EQ(module.base_calls, 1);
  // Tooth colours: same meshes, new colours; nothing uploaded again.
  v.colours_on = true;
  EXPECT_TRUE(centre::sync_scene(v, r).rebuilt);
  EXPECT_EQ(gpu->uploads, 2);
  EXPECT_EQ(gpu->color_writes, 2);
  // A stage: posed scans are new meshes, but the camera is not fitted.
  r.timeline_stage = test::aligners_of(*s).stages[2].index;
  const auto staged = centre::sync_scene(v, r);
  EXPECT_TRUE(staged.rebuilt);
  EXPECT_FALSE(staged.fit);
  EXPECT_EQ(gpu->uploads, 4);
  // The same content in a new version rebuilds (a new version, an undo).
  auto r2 = request(std::make_shared<const qv_case::CaseState>(*s));
  r2.timeline_stage = r.timeline_stage;
  EXPECT_TRUE(centre::sync_scene(v, r2).rebuilt);
  EXPECT_FALSE(centre::sync_scene(v, r2).rebuilt);
  // A theme switched live: its enamel and aligner colours rebuild the scene.
  r2.enamel = {0.5f, 0.5f, 0.5f, 1};
  EXPECT_TRUE(centre::sync_scene(v, r2).rebuilt);
  r2.aligner = {0.1f, 0.2f, 0.3f, 1};
  EXPECT_TRUE(centre::sync_scene(v, r2).rebuilt);
  EXPECT_FALSE(centre::sync_scene(v, r2).rebuilt);
}

// Finding the teeth turns the case into its occlusal frame: every mesh moves
// with the world frame, and a camera fitted to the old place would show the
// arches off the view.
TEST_F(SceneSync, ANewWorldFrameFitsTheCameraAgain) {
  const StatePtr s = test::small_staged();
  const auto fitted = [&] {  // what the viewport's next frame does
    v.viewport->content.fit_pending = false;
    v.viewport->content.fitted = true;
  };
  EXPECT_TRUE(centre::sync_scene(v, request(s)).fit);
  fitted();
  auto turned = std::make_shared<qv_case::CaseState>(*s);
  turned->case_.world_frame.from_case = qv_case::Pose::from_mat4({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3, -40, 12, 1});
  const auto moved = centre::sync_scene(v, request(turned));
  EXPECT_TRUE(moved.rebuilt && moved.fit);
  EXPECT_TRUE(v.viewport->content.fit_pending);
  // A later version in the same frame (any other command, an undo back to
  // it) keeps the camera where the clinician put it.
  fitted();
  const auto same = centre::sync_scene(v, request(std::make_shared<const qv_case::CaseState>(*turned)));
  EXPECT_TRUE(same.rebuilt);
  EXPECT_FALSE(same.fit);
  EXPECT_FALSE(v.viewport->content.fit_pending);
}

TEST_F(SceneSync, AFreedVersionNeverMatchesTheKey) {
  auto s = std::make_shared<const qv_case::CaseState>(*test::small_staged());
  centre::sync_scene(v, request(s));
  const auto* address = s.get();
  s.reset();  // the version is gone; a new one may sit at the same address
  std::shared_ptr<const qv_case::CaseState> t;
  for (int i = 0; i < 64 && (!t || t.get() != address); ++i)
    t = std::make_shared<const qv_case::CaseState>(*test::small_staged());
  EXPECT_TRUE(centre::sync_scene(v, request(t)).rebuilt);
}

TEST_F(SceneSync, ContactColoursArrivingLaterRebuildTheScene) {
  const StatePtr s = test::pair_case();
  v.contacts_on = true;
  auto r = request(s);
  EXPECT_TRUE(centre::sync_scene(v, r).repaint_60ms);  // the job has not ended yet
  EXPECT_TRUE(centre::sync_scene(v, r).rebuilt);
  auto cc = std::make_shared<ContactColors>(overlay::contact_colors(*s).value());
  r.contacts = cc;
  EXPECT_TRUE(centre::sync_scene(v, r).rebuilt);
  EXPECT_FALSE(centre::sync_scene(v, r).rebuilt);
  EXPECT_TRUE(std::holds_alternative<qv_scene::VertexColors>(v.meshes[0].coloring));
}

TEST_F(SceneSync, IncompleteStageSceneIsAskedAgain) {
  const StatePtr s = test::small_staged();
  qv_scene::SceneEntry e{qv_scene::MeshItem{qv_scene::Solid{}, s->case_.scans[0].mesh, {}, true}, nullptr,
                         std::nullopt, false, std::nullopt};
  module.entries = {e};  // an entry without a role moves with the stage
  module.ready = false;
  auto r = request(s);
  r.timeline_stage = 1;
  EXPECT_TRUE(centre::sync_scene(v, r).repaint_60ms);
  EXPECT_TRUE(centre::sync_scene(v, r).rebuilt);
  module.ready = true;
  EXPECT_FALSE(centre::sync_scene(v, r).repaint_60ms);
  EXPECT_FALSE(centre::sync_scene(v, r).rebuilt);
}

TEST_F(SceneSync, ViewportOptionsAndTheViewCube) {
  v.fit_requested = true;
  centre::viewport_options(v, centre::kSeeds, 2, {20, 22, 26, 255}, {0, 120, 255, 255}, 2.5f);
  const auto& vp = *v.viewport;
  EXPECT_TRUE(vp.appearance.hover_pick);
  EXPECT_EQ(vp.appearance.fit_insets, (qv_viewport::Insets{16, 116, 16, 16}));
  EXPECT_FALSE(v.fit_requested);
  EXPECT_TRUE(vp.content.fit_pending);
  EXPECT_EQ(vp.appearance.selection_color.a, 1.0f);
  centre::viewport_options(v, uint8_t{7}, 0, {}, {}, 1);
  EXPECT_FALSE(vp.appearance.hover_pick);
  EXPECT_EQ(vp.appearance.fit_insets.top, 82);  // at least one row
  centre::cube_view(v, 5);
  EXPECT_EQ(v.view_choice, ViewChoice::Occlusal);
  EXPECT_EQ(vp.camera.orientation, qv_viewport::rotation(qv_viewport::StdView::OcclusalLower));
  EXPECT_TRUE(centre::points_per_mm(v, 600).has_value());
  ViewState headless;
  centre::cube_view(headless, 1);
  EXPECT_EQ(headless.view_choice, ViewChoice::Back);
  EXPECT_EQ(headless.pending_view, 1);
  EXPECT_FALSE(centre::points_per_mm(headless, 600));
}

TEST(ContactStep, RunsInAJobOncePerVersionAndReportsAFailureOnce) {
  auto jobs = qv_jobs::JobSystem::create(2).value();
  ViewState v;
  const StatePtr bare = std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P"));
  EXPECT_FALSE(centre::contact_step(v, bare, jobs).pending);  // layer off: nothing runs
  v.contacts_on = true;
  centre::ContactStep step;
  // The job's end is awaited by polling, as the frame does; the bound is
  // wall time, so a loaded or sanitised run waits as long as it needs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!step.toast && std::chrono::steady_clock::now() < until) {
    step = centre::contact_step(v, bare, jobs);
    if (step.pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(step.toast);
  EXPECT_EQ(step.toast->key, "ws-toast-contacts-unavailable");
  EXPECT_EQ(step.toast->detail, "no Aligners data");
  EXPECT_EQ(step.toast->level, 2);
  EXPECT_FALSE(v.contacts_on);
  EXPECT_FALSE(v.contact_cache.job || v.contact_cache.result);
  EXPECT_FALSE(centre::contact_step(v, bare, jobs).toast);  // once per attempt

  // A segmented pair: the colours arrive from the job and stay cached.
  const StatePtr s = test::pair_case();
  v.contacts_on = true;
  while (!step.colours && std::chrono::steady_clock::now() < until + std::chrono::seconds(60)) {
    step = centre::contact_step(v, s, jobs);
    if (!step.colours && !step.toast) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(step.toast) << *step.toast->detail;
  }
  ASSERT_TRUE(step.colours);
  EXPECT_EQ(centre::contact_step(v, s, jobs).colours, step.colours);
}

TEST(Input, ClicksHoverAndGizmoRelease) {
  const StatePtr s = test::small_staged();
  ViewState v;
  Selection sel;
  qv_viewport::ViewportResponse r;
  const uint64_t low = ids::scan_id(s->case_.scan(ScanRole::Lower)->id);
  qv_viewport::Pick scan_pick;
  scan_pick.entry = low;
  scan_pick.face = UINT32_MAX;  // no labels there: the scan itself
  r.hover = scan_pick;
  auto out = centre::handle_input(sel, v, *s, r, std::nullopt, false, 0, false);
  EXPECT_EQ(sel.hovered, Component::of_scan(s->case_.scan(ScanRole::Lower)->id));
  EXPECT_FALSE(out.selection_changed);
  // A label click selects the tooth; clicking it again changes nothing.
  EXPECT_TRUE(centre::handle_input(sel, v, *s, {}, uint8_t{21}, false, 0, false).selection_changed);
  EXPECT_EQ(sel.selected, Component::tooth(21));
  sel.drag = qv_viewport::GizmoDelta::identity({});
  EXPECT_FALSE(centre::handle_input(sel, v, *s, {}, uint8_t{21}, false, 0, false).selection_changed);
  EXPECT_TRUE(sel.drag);
  // Empty space clears it.
  qv_viewport::ViewportResponse empty;
  empty.clicked = qv_viewport::Pick{};
  EXPECT_TRUE(centre::handle_input(sel, v, *s, empty, std::nullopt, false, 0, false).selection_changed);
  EXPECT_FALSE(sel.selected);
  // With a tool open, hover and clicks go to the tool.
  sel.hovered = Component::tooth(11);
  centre::handle_input(sel, v, *s, empty, uint8_t{21}, true, 0, false);
  EXPECT_FALSE(sel.selected || sel.hovered);
  // Gizmo: dragging keeps the delta; the release gives the command.
  sel.selected = Component::tooth(11);
  qv_viewport::GizmoDelta d = qv_viewport::GizmoDelta::identity({});
  d.translation = {0.5f, 0, 0};
  qv_viewport::ViewportResponse drag;
  drag.gizmo = std::pair{qv_viewport::GizmoPhase::Dragging, d};
  EXPECT_TRUE(centre::handle_input(sel, v, *s, drag, std::nullopt, false, 2, false).repaint_now);
  EXPECT_EQ(sel.drag, d);
  drag.gizmo->first = qv_viewport::GizmoPhase::Finished;
  out = centre::handle_input(sel, v, *s, drag, std::nullopt, false, 2, false);
  ASSERT_TRUE(out.transform);
  EXPECT_EQ((*out.transform)["fdi"], 11);
  EXPECT_EQ(sel.preview, d);
  EXPECT_FALSE(sel.drag);
  sel.preview.reset();
  out = centre::handle_input(sel, v, *s, drag, std::nullopt, false, 2, true);  // another job runs
  EXPECT_TRUE(out.transform);  // the workspace refuses it with its busy toast
  EXPECT_FALSE(sel.preview);
}

TEST(Feedback, DrainTakesTheQueueAndAddsMarksToasts) {
  centre::FeedbackQueue q;
  q.items = {{"aligners.manual.brush", qv_json::Value::object()},
             {"aligners.preparation.numbering.place-seeds", qv_json::Value::object()}};
  int marks = 0;
  const auto toasts = centre::drain_feedback(
      q, [](const std::string& id, const qv_json::Value&) { return ViewToast{1, id, std::nullopt, false}; },
      [&](const qv_json::Value&) {
        ++marks;
        return std::vector<ViewToast>{{2, "ws-toast-marks-dropped", std::nullopt, false}};
      });
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0].key, "aligners.manual.brush");
  EXPECT_EQ(toasts[2].key, "ws-toast-marks-dropped");
  EXPECT_EQ(marks, 1);
  EXPECT_TRUE(q.items.empty());
}

TEST(StaleToolState, SequenceAndBitePointsFollowTheVersion) {
  const StatePtr a = std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P"));
  const StatePtr b = std::make_shared<const qv_case::CaseState>(*a);
  bool running = true;
  EXPECT_FALSE(centre::stale_sequence(running, StateRef(a), a));
  EXPECT_EQ(centre::stale_sequence(running, StateRef(a), b), "ws-manual-seq-stopped");
  EXPECT_FALSE(running);
  StateRef given;
  EXPECT_FALSE(centre::stale_bite_points(false, given, a));  // no points: the version is recorded
  EXPECT_FALSE(centre::stale_bite_points(true, given, a));
  EXPECT_EQ(centre::stale_bite_points(true, given, b), "ws-bite-points-reset");
  EXPECT_FALSE(centre::stale_bite_points(true, given, b));  // shown once
}

TEST(Anchors, OncePerVersionAndTeethFlag) {
  const StatePtr s = test::small_staged();
  ViewState v;
  const auto a = centre::anchors(v, s, false);
  EXPECT_EQ(centre::anchors(v, s, false), a);
  EXPECT_NE(centre::anchors(v, s, true), a);
  // One anchor per labelled tooth, at its crown's outermost height.
  const auto& st = test::aligners_of(*s);
  EXPECT_EQ(a->anchors.size(), st.tooth_frames.size());
  for (const auto& an : a->anchors) EXPECT_EQ(an.arch == ScanRole::Upper, overlay::upper_tooth(an.fdi)) << int(an.fdi);
}

}  // namespace
}  // namespace qv_workspace
