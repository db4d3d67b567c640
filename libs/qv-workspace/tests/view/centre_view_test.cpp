// The centre view joined to a workspace: the staged scan-like case drawn
// through the workspace's own frame on llvmpipe with its number chips, the
// selection card beside it at three widths against golden images
// (QV_UPDATE_GOLDENS=1 rewrites them); a click on a chip selects its tooth,
// a click on empty space clears it, an idle frame renders nothing again, and
// manual feedback appended from a job thread becomes toasts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fixture.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qv_workspace/view/draw.hpp"
#include "qv_workspace/view/inspector.hpp"
#include "qv_workspace/view/select.hpp"
#include "qva_module/module.hpp"

namespace qv_workspace {
namespace {

namespace fs = std::filesystem;
using qv_ui::Vec2;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;
using workspace::Workspace;

struct Joined {
  std::unique_ptr<qv_ui::harness::Offscreen> gl;
  std::shared_ptr<qv_viewport::Gpu> gpu;
  qv_viewport::GlTextureRegistry textures;
  std::unique_ptr<Workspace> ws;
  view::CentreView* centre = nullptr;

  explicit Joined(StatePtr state, uint32_t width = 16, uint32_t height = 16) {
    auto o = qv_ui::harness::Offscreen::create({.width = width, .height = height, .samples = 0});
    // setup.sh installs Mesa: no context here is a fault, not a reason to skip.
    EXPECT_TRUE(o.has_value());
    if (!o) return;
    gl = std::move(*o);
    gl->bind();
    auto g = qv_viewport::GlGpu::create(4);
    EXPECT_TRUE(g.has_value());
    if (!g) return;
    gpu = *g;
    workspace::Options opt;
    opt.viewport = std::make_unique<qv_viewport::Viewport>(gpu, &textures);
    auto link = std::make_unique<view::CentreView>(&textures);
    centre = link.get();
    opt.view = std::move(link);
    auto w = Workspace::create(std::make_unique<test::SceneModule>(),
                                        qv_project::Project::make({}, "2026-01-01T00:00:00Z", *state), std::nullopt,
                                        std::move(opt));
    EXPECT_TRUE(w.has_value());
    if (w) ws = std::move(*w);
    ws->view.viewport->appearance.axis_corner.reset();
    ws->view.numbers_on = true;
    ws->view.colours_on = true;
  }
  void centre_frame(qv_ui::Ui& ui) { centre->centre(*ws, ui); }
};

TEST(CentreView, ChipClickSelectsEmptyClickClearsIdleFrameRendersNothing) {
  Joined j(test::small_staged());
  ASSERT_TRUE(j.ws);
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  const Vec2 size{640, 480};
  auto build = [&](qv_ui::Ui& ui) { j.centre_frame(ui); };
  h.frame(Script(size).idle().frames()[0], build);
  EXPECT_TRUE(j.centre->last.rebuilt);
  ASSERT_TRUE(j.ws->view.viewport->last_result.rendered);
  const size_t chips = j.centre->last.drawn.chips.size();
  EXPECT_GE(chips, 20u);  // 28 teeth, some hidden behind the other arch
  EXPECT_LE(chips, 28u);

  // Nothing changed: no scene build and no render.
  h.frame(Script(size).idle().frames()[0], build);
  EXPECT_FALSE(j.centre->last.rebuilt);
  EXPECT_FALSE(j.ws->view.viewport->last_result.rendered);

  const auto chip = j.centre->last.drawn.chips[chips / 2];
  h.run(Script(size).click(chip.rect.center()).idle(), build);
  EXPECT_EQ(j.ws->selection.selected, Component::tooth(chip.key));
  h.run(Script(size).click({8, size.y - 8}).idle(), build);  // a corner of background
  EXPECT_FALSE(j.ws->selection.selected);
}

TEST(SelectionInspector, DraggedFieldPreviewsLiveAndReleaseSendsOneAbsoluteMove) {
  auto module = std::make_unique<test::SceneModule>();
  module->specs = qva_module::AlignersModule().command_specs();
  auto link = std::make_unique<view::CentreView>();
  view::CentreView* centre = link.get();
  workspace::Options opt;
  opt.view = std::move(link);
  auto w = Workspace::create_headless(std::move(module),
                                      qv_project::Project::make({}, "2026-01-01T00:00:00Z", *test::small_staged()),
                                      std::nullopt, std::move(opt));
  ASSERT_TRUE(w.has_value());
  Workspace& ws = **w;
  const Component tooth = Component::of_scan(ws.current()->case_.scan(qv_case::ScanRole::Lower)->id);
  ws.selection.selected = tooth;
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);
  auto build = [&](qv_ui::Ui& ui) { centre->selection_inspector(ws, ui); };
  const auto first = h.frame(Script({300, 600}).idle().frames()[0], build);
  std::vector<const qv_ui::AccessNode*> fields;
  for (const auto& n : first.access.nodes())
    if (n.role == qv_ui::Role::Slider) fields.push_back(&n);
  ASSERT_EQ(fields.size(), 6u) << first.access.dump();  // position and rotation
  const auto y = fields[1]->rect.center();
  const auto before = inspector::readout_source(*ws.current(), tooth, 0);
  ASSERT_TRUE(before);
  const double y0 = select::readout(before->move, before->pivot).position[1];

  // Half the drag: the field holds the edit and the view previews it.
  Script half({300, 600});
  half.move_to(y).press().move_to({y.x + 5, y.y}).move_to({y.x + 10, y.y});
  h.run(half, build);
  ASSERT_TRUE(centre->edit);
  EXPECT_GT(centre->edit->value, y0 + 0.1);  // 0.05 mm a point, less what the drag threshold takes
  EXPECT_LE(centre->edit->value, y0 + 0.5 + 1e-9);
  EXPECT_TRUE(ws.selection.drag);
  EXPECT_TRUE(ws.running.empty());
  const double value = centre->edit->value;
  h.run(Script({300, 600}).move_to({y.x + 10, y.y}).release().idle(), build);
  EXPECT_FALSE(centre->edit);
  EXPECT_FALSE(ws.selection.drag);
  ASSERT_EQ(ws.running.size(), 1u);  // one command for the whole drag
  ASSERT_TRUE(ws.wait_for_jobs(std::chrono::seconds(30)));
  const auto after = inspector::readout_source(*ws.current(), tooth, 0);
  ASSERT_TRUE(after);
  EXPECT_NEAR(select::readout(after->move, after->pivot).position[1], value, 1e-6);
  // Releasing a field that shows the value it holds sends nothing.
  h.run(Script({300, 600}).drag(y, y).idle(), build);
  EXPECT_TRUE(ws.running.empty());
}

TEST(CentreView, CaptionTable) {
  toolbar::CaseView both{true, true, true};
  toolbar::CaseView lower_only{false, true, true};
  const auto with = [](bool upper, bool lower, ViewChoice c) {
    ViewState v;
    v.upper_on = upper;
    v.lower_on = lower;
    v.view_choice = c;
    return v;
  };
  const struct {
    ViewState v;
    toolbar::CaseView c;
    std::optional<uint32_t> stage;
    const char* want;
  } cases[] = {
      {with(true, false, ViewChoice::Occlusal), both, 3, "Upper jaw, occlusal view from below, stage 03"},
      {with(true, true, ViewChoice::Occlusal), lower_only, std::nullopt, "Both jaws, occlusal view from above"},
      {with(false, true, ViewChoice::Occlusal), both, 12, "Lower jaw, occlusal view from above, stage 12"},
      {with(true, true, ViewChoice::Right), both, 0, "Both jaws, right view, stage 00"},
      {with(false, false, ViewChoice::Back), both, std::nullopt, "No jaw shown, back view"},
  };
  for (const auto& c : cases) EXPECT_EQ(view::caption_text(c.v, c.c, c.stage), c.want);
}

TEST(CentreView, FeedbackFromAJobThreadBecomesToastsInOrder) {
  Joined j(test::small_staged());
  ASSERT_TRUE(j.ws);
  auto queue = j.centre->manual->feedback;
  std::thread t([&] {
    std::lock_guard g(queue->lock);
    queue->items.push_back({"aligners.manual.brush", qv_json::Value::object()});
    queue->items.push_back({"aligners.preparation.numbering.clear-seeds", qv_json::Value{{"removed", 3}}});
  });
  t.join();
  Headless h;
  h.frame(Script({320, 240}).idle().frames()[0], [&](qv_ui::Ui& ui) { j.centre_frame(ui); });
  EXPECT_TRUE(queue->items.empty());
  std::vector<std::string> expected;
  for (const auto& [id, out] : std::vector<std::pair<std::string, qv_json::Value>>{
           {"aligners.manual.brush", qv_json::Value::object()},
           {"aligners.preparation.numbering.clear-seeds", qv_json::Value{{"removed", 3}}}}) {
    if (auto t = manual::feedback_toast(id, out)) expected.push_back(t->key);
    if (manual::changes_marks(id))
      for (const auto& m : manual::marks_toasts(out)) expected.push_back(m.key);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(j.ws->toast_keys(), expected);
}

TEST(CentreView, BiteToolShowsItsScanAloneAndDropsPointsOfAnotherVersion) {
  // The tools' tiny case: upper, lower and a bite scan.
  qv_case::CaseState c{qv_case::Case::make("BITE")};
  for (auto role : {qv_case::ScanRole::Upper, qv_case::ScanRole::Lower, qv_case::ScanRole::Bite}) {
    qv_case::Scan scan;
    scan.id = qv_json::Uuid::new_v4();
    scan.role = role;
    qv_mesh::TriMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    scan.mesh = c.blobs.insert(m);
    c.case_.scans.push_back(scan);
  }
  auto link = std::make_unique<view::CentreView>();
  view::CentreView* centre = link.get();
  workspace::Options opt;
  opt.view = std::move(link);
  auto w = Workspace::create_headless(std::make_unique<test::SceneModule>(),
                                      qv_project::Project::make({}, "2026-01-01T00:00:00Z", c), std::nullopt,
                                      std::move(opt));
  ASSERT_TRUE(w.has_value());
  Workspace& ws = **w;
  Headless h;
  auto frame = [&] { h.frame(Script({320, 240}).idle().frames()[0], [&](qv_ui::Ui& ui) { centre->centre(ws, ui); }); };
  centre->manual->tool = manual::Tool::Bite;
  frame();
  EXPECT_EQ(ws.view.solo_scan, ws.current()->case_.scan(qv_case::ScanRole::Lower)->id);  // slot 0: the lower arch
  centre->manual->bite.slot = 1;
  frame();
  EXPECT_EQ(ws.view.solo_scan, ws.current()->case_.scan(qv_case::ScanRole::Bite)->id);
  EXPECT_TRUE(ws.toasts.empty());
  // A point given, then the case changes under it (another command).
  centre->manual->bite.points[1].push_back({});
  frame();
  EXPECT_TRUE(ws.toasts.empty());
  ws.land_state("test", std::make_shared<const qv_case::CaseState>(*ws.current()), "x", std::nullopt);
  frame();
  frame();
  EXPECT_TRUE(centre->manual->bite.is_empty());
  EXPECT_EQ(ws.toast_keys(), std::vector<std::string>{"ws-bite-points-reset"});  // once
}

// The workspace's whole frame with the centre view, chips and the
// selection inspector in the inspector slot, advanced options on.
void render(const std::string& name, float width) {
  constexpr float kHeight = 800;
  Joined j(test::small_staged(), uint32_t(width), uint32_t(kHeight));
  ASSERT_TRUE(j.ws);
  // The upper scan selected: its outline in the view, its fields in the card.
  j.ws->selection.selected = Component::of_scan(j.ws->current()->case_.scan(qv_case::ScanRole::Upper)->id);
  view::CentreView* centre = j.centre;
  j.ws->parts.inspector = [centre](Workspace& ws, qv_ui::Ui& ui) { centre->selection_inspector(ws, ui); };
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);  // fields, legend and scale bar
  auto renderer = qv_ui::UiRenderer::create(h.context());
  ASSERT_TRUE(renderer.has_value());
  const auto in = Script(Vec2{width, kHeight}).idle().frames()[0];
  auto build = [&](qv_ui::Ui& ui) { j.ws->show(ui); };
  h.frame(in, build);
  ImDrawData* data = nullptr;
  h.frame(in, build, &data);
  j.gl->bind();  // the viewport drew into its own targets
  j.gl->clear({0, 0, 0, 1});
  (*renderer)->render(data);
  auto img = j.gl->read();
  ASSERT_TRUE(img.has_value());
  renderer->reset();
  ASSERT_TRUE(qv_ui::harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / j.gl->golden_key();
  const fs::path golden = dir / (name + ".png");
  if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
    return;
  }
  if (j.gl->golden_key().empty() || !fs::exists(golden))
    GTEST_SKIP() << "no golden image for the renderer \"" << j.gl->renderer() << "\"";
  auto want = qv_ui::harness::read_png(golden);
  ASSERT_TRUE(want.has_value());
  const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
  const auto d = qv_ui::harness::compare(*img, *want, tol);
  EXPECT_TRUE(d.within(tol)) << name << ": " << d.beyond << " pixels beyond";
}

TEST(CentreViewGolden, WorkspaceFrameWithChipsAndCardAtThreeWidths) {
  for (float w : {1280.0f, 1440.0f, 1600.0f}) render("ws-view-joined-" + std::to_string(int(w)), w);
}

}  // namespace
}  // namespace qv_workspace
