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
#include "golden.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qv_workspace/view/draw.hpp"
#include "qv_workspace/view/inspector.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/select.hpp"
#include "qv_workspace/shell.hpp"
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
  EXPECT_GE(chips, 10u);  // 28 teeth; upper tips behind the lower arch are hidden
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

// The staged case with IPR planned on three upper contacts.
StatePtr with_ipr() {
  qv_case::CaseState c = *test::small_staged();
  auto s = test::aligners_of(c);
  auto f = [](uint8_t n) { return *qv_case::Fdi::try_from(n); };
  s.setup.ipr = {{{f(11), f(21)}, 0.3}, {{f(12), f(11)}, 0.2}, {{f(22), f(21)}, 0.25}};
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return std::make_shared<const qv_case::CaseState>(std::move(c));
}

TEST(CentreView, ChipsAndIprMarksFollowTheShownStage) {
  const StatePtr state = with_ipr();
  Joined j(state);
  ASSERT_TRUE(j.ws);
  j.ws->view.lower_on = false;  // the upper arch from below, nothing in front of it
  j.ws->view.ipr_on = true;
  uint32_t stage = 0;
  j.centre->hooks.stage = [&](const Workspace&) { return stage; };
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  const Vec2 size{640, 480};
  auto frame = [&] {
    return h.run(Script(size).idle(2), [&](qv_ui::Ui& ui) { j.centre_frame(ui); }).back();
  };
  const auto& al = test::aligners_of(*state);
  const auto& vp = *j.ws->view.viewport;
  // Each chip stands over its anchor moved to the stage (chips only ever
  // move up off each other); each IPR line at the middle of its contacts.
  auto check = [&](const qva_model::Stage* st) {
    const auto& drawn = j.centre->last.drawn;
    std::map<uint8_t, float> xs;
    for (const auto& c : drawn.chips) {
      const auto a = std::find_if(j.ws->view.anchors->anchors.begin(), j.ws->view.anchors->anchors.end(),
                                  [&](const auto& a) { return a.fdi == c.key; });
      EXPECT_NE(a, j.ws->view.anchors->anchors.end());
      const auto p = vp.screen_pos(vp.last_rect, st ? labels::posed_point(*state, st, a->fdi, a->point) : a->point);
      EXPECT_NEAR(c.rect.center().x, p.x, 1e-3) << int(c.key);
      EXPECT_LE(c.rect.max.y, p.y - 6 + 1e-3);
      xs[c.key] = p.x;
    }
    const auto marks = labels::ipr_marks(al, state->case_.world_frame.from_case);
    EXPECT_EQ(drawn.ipr.size(), marks.size());
    for (size_t i = 0; i < drawn.ipr.size(); ++i) {
      const auto& m = *std::find_if(marks.begin(), marks.end(),
                                    [&](const auto& m) { return m.amount_mm == drawn.ipr[i].amount_mm; });
      const auto pa = st ? labels::posed_point(*state, st, m.fdi_a, m.a) : m.a;
      const auto pb = st ? labels::posed_point(*state, st, m.fdi_b, m.b) : m.b;
      const auto at = vp.screen_pos(vp.last_rect, (pa + pb) * 0.5f);
      EXPECT_NEAR(drawn.ipr[i].at.x, at.x, 1e-3);
      EXPECT_NEAR(drawn.ipr[i].at.y, at.y, 1e-3);
      EXPECT_NEAR(drawn.ipr[i].chip.rect.width(), 36, 1e-4);
    }
    return xs;
  };
  j.ws->view.numbers_on = false;
  const auto first = frame();
  ASSERT_EQ(j.centre->last.drawn.ipr.size(), 3u);
  EXPECT_TRUE(j.centre->last.drawn.chips.empty());
  for (const char* amount : {"0.30", "0.20", "0.25"})
    EXPECT_TRUE(std::any_of(first.paint.begin(), first.paint.end(), [&](const auto& op) {
      return op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text == amount;
    })) << amount;
  // IPR chips are never hit.
  for (const auto& c : j.centre->last.drawn.ipr)
    EXPECT_FALSE(labels::hit_test(j.centre->last.drawn, c.chip.rect.center()));

  j.ws->view.numbers_on = true;
  frame();
  const auto at0 = check(nullptr);
  EXPECT_GE(at0.size(), 10u);
  stage = al.stages.back().index;
  frame();
  const auto atn = check(overlay::stage(al, stage));
  size_t moved = 0;
  for (const auto& [fdi, x] : atn)
    if (at0.contains(fdi) && std::abs(at0.at(fdi) - x) > 2) ++moved;
  std::printf("chips moved by more than 2 px at stage %u: %zu of %zu\n", stage, moved, atn.size());
  // The hidden lower arch has no chips.
  for (const auto& [fdi, x] : atn) EXPECT_TRUE(overlay::upper_tooth(fdi)) << int(fdi);
  EXPECT_GE(moved, 4u);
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

TEST(SelectionInspector, TypedValueSendsOneAbsoluteMoveEscapeGivesUp) {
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
  const Component scan = Component::of_scan(ws.current()->case_.scan(qv_case::ScanRole::Lower)->id);
  ws.selection.selected = scan;
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);
  // The whole workspace frame: its keys must leave the typed Escape alone.
  ws.parts.inspector = [centre](Workspace& w, qv_ui::Ui& ui) { centre->selection_inspector(w, ui); };
  auto build = [&](qv_ui::Ui& ui) { ws.show(ui); };
  const Vec2 size{1280, 800};
  auto fields = [&] {
    const auto f = h.frame(Script(size).idle().frames()[0], build);
    std::vector<qv_ui::AccessNode> out;
    for (const auto& n : f.access.nodes())
      if (n.role == qv_ui::Role::Slider || (n.role == qv_ui::Role::TextField && n.rect.width() < 100))
        out.push_back(n);
    return out;
  };
  auto position = [&](int axis) {
    const auto s = inspector::readout_source(*ws.current(), scan, 0);
    return select::readout(s->move, s->pivot).position[size_t(axis)];
  };
  fields();  // the first frame still builds the scene: the card says the scan is hidden
  const auto before = fields();
  ASSERT_EQ(before.size(), 6u);
  const Vec2 x = before[0].rect.center(), y = before[1].rect.center();
  const double y0 = position(1), x0 = position(0);
  // Commands land as the frame polls its jobs: count them on the undo stack.
  const size_t t0 = ws.undo_stack.top();
  // Half a second of frames after each part, so that the next double click
  // is not taken for the third click of the one before.
  auto landed = [&] {
    EXPECT_TRUE(ws.wait_for_jobs(std::chrono::seconds(30)));
    h.run(Script(size).idle(30), build);
    return ws.undo_stack.top() - t0;
  };

  // Typed and Enter: one command; the view previews the number while typed.
  h.run(Script(size).double_click(y).idle(2), build);
  ASSERT_TRUE(centre->typing);
  EXPECT_EQ(centre->typing->row, inspector::Row::Position);
  EXPECT_EQ(centre->typing->axis, 1);
  EXPECT_EQ(fields()[1].role, qv_ui::Role::TextField);
  EXPECT_TRUE(ws.running.empty());  // the double click itself sends nothing
  h.run(Script(size).text(U"1.5").idle(), build);
  EXPECT_EQ(centre->typing->entry.text, "1.5");  // typed over the selected value
  ASSERT_TRUE(centre->edit);
  EXPECT_DOUBLE_EQ(centre->edit->value, 1.5);
  EXPECT_TRUE(ws.selection.drag);
  h.run(Script(size).key(qv_ui::Key::Enter).idle(), build);
  EXPECT_FALSE(centre->typing);
  EXPECT_FALSE(centre->edit);
  EXPECT_EQ(landed(), 1u);  // one command
  EXPECT_NEAR(position(1), 1.5, 1e-6);
  EXPECT_NEAR(position(0), x0, 1e-6);
  EXPECT_NE(y0, 1.5);

  // Escape: nothing sent, the preview gone, the selection kept.
  h.run(Script(size).double_click(x).idle(2).text(U"7").idle(), build);
  ASSERT_TRUE(centre->typing);
  EXPECT_TRUE(ws.selection.drag);
  h.run(Script(size).key(qv_ui::Key::Escape).idle(2), build);
  EXPECT_FALSE(centre->typing);
  EXPECT_FALSE(ws.selection.drag);
  EXPECT_EQ(landed(), 1u);
  EXPECT_EQ(ws.selection.selected, scan);

  // Text that is no number stays open, marked, and sends nothing; Enter on
  // the value as shown sends nothing either.
  h.run(Script(size).double_click(x).idle(2).text(U"abc").key(qv_ui::Key::Enter).idle(2), build);
  ASSERT_TRUE(centre->typing);
  EXPECT_TRUE(centre->typing->entry.invalid);
  EXPECT_EQ(landed(), 1u);
  h.run(Script(size).key(qv_ui::Key::Escape).idle(30).double_click(x).idle(2).key(qv_ui::Key::Enter).idle(2), build);
  EXPECT_FALSE(centre->typing);
  EXPECT_EQ(landed(), 1u);

  // Ctrl+click opens the entry too.
  {
    Script ctrl_click(size);
    ctrl_click.click(y).idle(2);
    for (auto in : ctrl_click.frames()) {
      in.modifiers.ctrl = true;
      h.frame(in, build);
    }
    ASSERT_TRUE(centre->typing);
    EXPECT_EQ(centre->typing->axis, 1);
    h.run(Script(size).key(qv_ui::Key::Escape).idle(30), build);
    EXPECT_FALSE(centre->typing);
  }

  // A click elsewhere takes the typed number, as a drag's release does.
  h.run(Script(size).double_click(x).idle(2).text(U"-2,25").idle().click({640, 760}).idle(2), build);
  EXPECT_FALSE(centre->typing);
  EXPECT_EQ(landed(), 2u);
  EXPECT_NEAR(position(0), -2.25, 1e-6);
}

TEST(SelectionInspector, TypedTextReadsAsANumber) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1.5", 1.5}, {" -2,25 ", -2.25}, {"+0.5", 0.5}, {".5", 0.5}, {"12", 12},
      {"", std::nullopt}, {"abc", std::nullopt}, {"1.5mm", std::nullopt}, {"1e3", std::nullopt},
      {"nan", std::nullopt}, {"--1", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(view::parse_typed(text), want) << text;
  EXPECT_EQ(view::entry_text(-0.001, 2), "0.00");
  EXPECT_EQ(view::entry_text(1.25, 1), "1.2");
  EXPECT_EQ(view::entry_text(-3.14159, 3), "-3.142");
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
  auto queue = j.ws->manual.feedback;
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
  ws.manual.tool = manual::Tool::Bite;
  frame();
  EXPECT_EQ(ws.view.solo_scan, ws.current()->case_.scan(qv_case::ScanRole::Lower)->id);  // slot 0: the lower arch
  ws.manual.bite.slot = 1;
  frame();
  EXPECT_EQ(ws.view.solo_scan, ws.current()->case_.scan(qv_case::ScanRole::Bite)->id);
  EXPECT_TRUE(ws.toasts.empty());
  // A point given, then the case changes under it (another command).
  ws.manual.bite.points[1].push_back({});
  frame();
  EXPECT_TRUE(ws.toasts.empty());
  ws.land_state("test", std::make_shared<const qv_case::CaseState>(*ws.current()), "x", std::nullopt);
  frame();
  frame();
  EXPECT_TRUE(ws.manual.bite.is_empty());
  EXPECT_EQ(ws.toast_keys(), std::vector<std::string>{"ws-bite-points-reset"});  // once
}

// The workspace's whole frame with the centre view at a middle stage, its
// number and IPR chips and the selection inspector in the inspector slot,
// advanced options on.
void render(const std::string& name, float width) {
  constexpr float kHeight = 800;
  const StatePtr state = with_ipr();
  Joined j(state, uint32_t(width), uint32_t(kHeight));
  ASSERT_TRUE(j.ws);
  j.ws->view.ipr_on = true;
  const auto& stages = test::aligners_of(*state).stages;
  const uint32_t stage = stages[stages.size() / 2].index;
  j.centre->hooks.stage = [stage](const Workspace&) { return stage; };
  // The upper scan selected: its outline in the view, its fields in the card.
  j.ws->selection.selected = Component::of_scan(j.ws->current()->case_.scan(qv_case::ScanRole::Upper)->id);
  view::CentreView* centre = j.centre;
  j.ws->parts.inspector = [centre](Workspace& ws, qv_ui::Ui& ui) { centre->selection_inspector(ws, ui); };
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);  // fields, legend and scale bar
  test::expect_golden(*j.gl, h, Vec2{width, kHeight}, [&](qv_ui::Ui& ui) { j.ws->show(ui); }, name);
}

TEST(CentreViewGolden, WorkspaceFrameWithChipsAndCardAtThreeWidths) {
  for (float w : {1280.0f, 1440.0f, 1600.0f}) render("ws-view-joined-" + std::to_string(int(w)), w);
}

// The tooth region opened from its block in the 3D-teeth card, in the
// window's own panels: the tooth in its colour, the rest of its scan
// dimmed, the margin line over the view and the block's figures.
TEST(CentreViewGolden, ToothRegionOpenedFromItsControls) {
  constexpr float kW = 1280, kH = 800;
  auto gl = qv_ui::harness::Offscreen::create({.width = uint32_t(kW), .height = uint32_t(kH), .samples = 0});
  ASSERT_TRUE(gl.has_value());
  (*gl)->bind();
  auto gpu = qv_viewport::GlGpu::create(4);
  ASSERT_TRUE(gpu.has_value());
  qv_viewport::GlTextureRegistry textures;
  auto o = shell::desktop_options(*gpu, &textures);
  o.log = [](const LogEvent&) {};
  auto made = Workspace::create(std::make_unique<qva_module::AlignersModule>(),
                                qv_project::Project::make({}, "2026-01-01T00:00:00Z", *test::small_staged()),
                                std::nullopt, std::move(o));
  ASSERT_TRUE(made);
  Workspace& ws = **made;
  auto* centre = dynamic_cast<view::CentreView*>(ws.view_link.get());
  ASSERT_TRUE(centre);
  ws.view.viewport->appearance.axis_corner.reset();
  ASSERT_TRUE(ws.select_command("aligners.teeth.build"));
  const uint8_t tooth = test::aligners_of(*ws.current()).tooth_frames.begin()->first.get();
  ws.selection.selected = Component::tooth(tooth);
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);
  auto build = [&](qv_ui::Ui& ui) { ws.show(ui); };
  const auto first = h.run(Script(Vec2{kW, kH}).idle(2), build).back();
  const auto* show = first.access.find("Show the region");
  ASSERT_TRUE(show) << first.access.dump();
  h.run(Script(Vec2{kW, kH}).click(show->rect.center()).idle(), build);
  ASSERT_TRUE(ws.region.shown);
  for (int i = 0; i < 2000 && !ws.region.cached; ++i) {
    h.run(Script(Vec2{kW, kH}).idle(), build);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ws.region.cached);
  const auto shown = h.run(Script(Vec2{kW, kH}).idle(), build).back();
  bool on = false;
  for (const auto& n : shown.access.nodes()) on = on || n.label.find("Region of tooth") != std::string::npos;
  EXPECT_TRUE(on) << shown.access.dump();
  test::expect_golden(**gl, h, Vec2{kW, kH}, build, "ws-region-view-1280");
}

}  // namespace
}  // namespace qv_workspace
