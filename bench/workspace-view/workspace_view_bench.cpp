// The workspace view on two 500,000-face scan-like arches (segmented,
// measured, set up and staged by the aligner module's staging command).
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "fixture.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/app/window.hpp"
#include "qv_project/write.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/save/project.hpp"
#include "qv_workspace/shell.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/view/centre.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/region.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qv_workspace;

const StatePtr& big_case() {
  static const StatePtr s = [] {
    auto c = test::staged_case(500'000);
    if (c)
      for (const auto& scan : c->case_.scans)
        std::fprintf(stderr, "scan %s: %zu faces\n", scan.source_name.c_str(), c->mesh(scan.mesh)->faces.size());
    return c;
  }();
  return s;
}

struct Gl {
  std::unique_ptr<qv_ui::harness::Offscreen> context;
  std::shared_ptr<qv_viewport::GlGpu> gpu;
};
Gl& gl() {
  static Gl g = [] {
    Gl out;
    // The window's size: the program's whole frame is drawn into it.
    auto o = qv_ui::harness::Offscreen::create({.width = 1600, .height = 960, .samples = 0});
    if (!o) return out;
    (*o)->bind();
    auto gpu = qv_viewport::GlGpu::create(4);
    if (!gpu) return out;
    out.context = std::move(*o);
    out.gpu = std::move(*gpu);
    return out;
  }();
  return g;
}

test::NoTextures g_textures;

centre::SceneRequest request(const StatePtr& s, const qv_module_api::Module* m, uint32_t stage) {
  centre::SceneRequest r;
  r.state = s;
  r.module = m;
  r.timeline_stage = stage;
  return r;
}

uint32_t mid_stage(const StatePtr& s) {
  const auto& st = test::aligners_of(*s).stages;
  return st[st.size() / 2].index;
}

// A command lands: a new version with the same meshes; the scene is built
// and handed to the viewport, which keeps every buffer.
void BM_SceneMeshesAfterCommand(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s) return state.SkipWithError("no case");
  test::SceneModule module;
  auto gpu = std::make_shared<test::CountingGpu>();
  ViewState v = ViewState::with_viewport(std::make_unique<qv_viewport::Viewport>(gpu, &g_textures));
  // 0: stage 0, plain; 1: stage 0, tooth colours; 2: a middle stage, the
  // scans posed (new meshes, uploaded again).
  v.colours_on = state.range(0) != 0;
  const uint32_t stage = state.range(0) == 2 ? mid_stage(s) : 0;
  centre::sync_scene(v, request(s, &module, stage));
  for (auto _ : state) {
    state.PauseTiming();
    auto next = std::make_shared<const qv_case::CaseState>(*s);
    state.ResumeTiming();
    centre::sync_scene(v, request(next, &module, stage));
  }
  state.counters["uploads"] = gpu->uploads;
}
BENCHMARK(BM_SceneMeshesAfterCommand)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One playback step: the scans re-posed at the next stage and uploaded.
void BM_PlaybackStep(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s || !gl().gpu) return state.SkipWithError("no case or no GL");
  test::SceneModule module;
  ViewState v = ViewState::with_viewport(std::make_unique<qv_viewport::Viewport>(gl().gpu, &g_textures));
  v.colours_on = true;
  const auto& stages = test::aligners_of(*s).stages;
  size_t k = 0;
  for (auto _ : state) {
    centre::sync_scene(v, request(s, &module, stages[k % stages.size()].index));
    glFinish();
    ++k;
  }
}
BENCHMARK(BM_PlaybackStep)->Unit(benchmark::kMillisecond)->Iterations(10);

// The first hover pick once the scans are shown: the picking trees are
// built in jobs as the content arrives; the pick waits for them.
void BM_FirstHoverPick(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s) return state.SkipWithError("no case");
  test::SceneModule module;
  auto jobs = qv_jobs::JobSystem::create(4).value();
  for (auto _ : state) {
    state.PauseTiming();
    ViewState v = ViewState::with_viewport(
        std::make_unique<qv_viewport::Viewport>(std::make_shared<test::CountingGpu>(), &g_textures, 16384, &jobs));
    v.viewport->set_view(qv_viewport::StdView::OcclusalLower);
    v.upper_on = false;
    centre::sync_scene(v, request(s, &module, 0));
    qv_viewport::ViewInput in;
    in.rect = {{0, 0}, {1280, 800}};
    v.viewport->ui(in);  // fits the camera
    v.viewport->content.wait_for_trees();  // "once the scan is shown": trees built off the UI thread
    state.ResumeTiming();
    benchmark::DoNotOptimize(v.viewport->pick_at(v.viewport->last_rect, {640, 400}));
  }
}
BENCHMARK(BM_FirstHoverPick)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same without waiting: the tree build the first pick would stall on
// when it came right after the content.
void BM_PickTreeBuild(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s) return state.SkipWithError("no case");
  test::SceneModule module;
  for (auto _ : state) {
    state.PauseTiming();
    ViewState v = ViewState::with_viewport(
        std::make_unique<qv_viewport::Viewport>(std::make_shared<test::CountingGpu>(), &g_textures));
    v.viewport->set_view(qv_viewport::StdView::OcclusalLower);
    v.upper_on = false;
    centre::sync_scene(v, request(s, &module, 0));
    qv_viewport::ViewInput in;
    in.rect = {{0, 0}, {1280, 800}};
    v.viewport->ui(in);
    state.ResumeTiming();
    benchmark::DoNotOptimize(v.viewport->pick_at(v.viewport->last_rect, {640, 400}));
  }
}
BENCHMARK(BM_PickTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Frames {
  test::SceneModule module;
  ViewState v;
  Selection sel;
  centre::SceneRequest r;
  qv_viewport::ViewInput in;
  Frames(const StatePtr& s)
      : v(ViewState::with_viewport(std::make_unique<qv_viewport::Viewport>(gl().gpu, &g_textures))),
        r(request(s, &module, mid_stage(s))) {
    v.colours_on = true;
    in.rect = {{0, 0}, {1280, 800}};
    frame();
  }
  // The view's share of a frame: scene upkeep, selection, the viewport.
  void frame() {
    bool region = false;
    centre::brush_layers(v, std::nullopt);
    centre::arch_visibility(v, r.state->case_);
    centre::sync_scene(v, r);
    centre::selection_to_viewport(sel, v, *r.state, false, r.timeline_stage, false, region);
    const auto resp = v.viewport->ui(in);
    centre::handle_input(sel, v, *r.state, resp, std::nullopt, false, r.timeline_stage, false);
  }
};

void BM_IdleFrame(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s || !gl().gpu) return state.SkipWithError("no case or no GL");
  Frames f(s);
  f.frame();
  for (auto _ : state) f.frame();
  state.counters["rendered"] = f.v.viewport->last_result.rendered;
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

// One playback step as the view's frame takes it: the scans re-posed at
// the next stage, uploaded and the view rendered (1280 x 800, 4x MSAA).
void BM_PlaybackStepFrame(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s || !gl().gpu) return state.SkipWithError("no case or no GL");
  Frames f(s);
  const auto& stages = test::aligners_of(*s).stages;
  size_t k = 0;
  for (auto _ : state) {
    f.r.timeline_stage = stages[++k % stages.size()].index;
    f.frame();
    glFinish();
  }
  state.counters["rendered"] = f.v.viewport->last_result.rendered;
}
BENCHMARK(BM_PlaybackStepFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OrbitFrame(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s || !gl().gpu) return state.SkipWithError("no case or no GL");
  Frames f(s);
  for (auto _ : state) {
    f.v.viewport->camera.orbit(0.01f, 0.0f);
    f.frame();
    glFinish();
  }
}
BENCHMARK(BM_OrbitFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// The big case with IPR planned on six contacts.
const StatePtr& big_case_ipr() {
  static const StatePtr s = []() -> StatePtr {
    if (!big_case()) return nullptr;
    qv_case::CaseState c = *big_case();
    auto a = test::aligners_of(c);
    auto f = [](uint8_t n) { return *qv_case::Fdi::try_from(n); };
    a.setup.ipr = {{{f(11), f(21)}, 0.3}, {{f(12), f(11)}, 0.2}, {{f(22), f(21)}, 0.2},
                   {{f(31), f(41)}, 0.25}, {{f(32), f(31)}, 0.1}, {{f(42), f(41)}, 0.1}};
    c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(a));
    return std::make_shared<const qv_case::CaseState>(std::move(c));
  }();
  return s;
}

// The whole centre view of a workspace frame, idle, through the toolkit
// (headless harness): scene check, selection, viewport, number chips with
// their occlusion picks, toolbar, cube and toasts; nothing re-rendered.
// 0: no chips; 1: number chips; 2: number and IPR chips at a middle stage.
void BM_JoinedIdleFrame(benchmark::State& state) {
  const StatePtr& s = state.range(0) == 2 ? big_case_ipr() : big_case();
  if (!s || !gl().gpu) return state.SkipWithError("no case or no GL");
  static qv_viewport::GlTextureRegistry registry;
  workspace::Options opt;
  opt.viewport = std::make_unique<qv_viewport::Viewport>(gl().gpu, &registry);
  auto link = std::make_unique<view::CentreView>(&registry);
  view::CentreView* centre = link.get();
  opt.view = std::move(link);
  auto ws = workspace::Workspace::create(std::make_unique<test::SceneModule>(),
                                         qv_project::Project::make({}, "2026-01-01T00:00:00Z", *s), std::nullopt,
                                         std::move(opt));
  if (!ws) return state.SkipWithError("no workspace");
  (*ws)->view.numbers_on = state.range(0) != 0;
  (*ws)->view.ipr_on = state.range(0) == 2;
  const uint32_t stage = state.range(0) == 2 ? mid_stage(s) : 0;
  centre->hooks.stage = [stage](const workspace::Workspace&) { return stage; };
  qv_ui::harness::Headless h;
  const auto in = qv_ui::harness::Script(qv_ui::Vec2{1280, 800}).idle().frames()[0];
  auto build = [&](qv_ui::Ui& ui) { centre->centre(**ws, ui); };
  h.frame(in, build);
  h.frame(in, build);
  for (auto _ : state) h.frame(in, build);
  state.counters["rendered"] = (*ws)->view.viewport->last_result.rendered;
  state.counters["chips"] = double(centre->last.drawn.chips.size());
  state.counters["ipr"] = double(centre->last.drawn.ipr.size());
}
BENCHMARK(BM_JoinedIdleFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Placing the labels again, as every frame does while the camera moves or
// after a playback step: posed anchors, one occlusion pick per candidate
// number chip and IPR mark, chip placement and painting; at a middle stage.
void BM_LabelPlacement(benchmark::State& state) {
  const StatePtr& s = big_case_ipr();
  if (!s || !gl().gpu) return state.SkipWithError("no case or no GL");
  static qv_viewport::GlTextureRegistry registry;
  workspace::Options opt;
  opt.viewport = std::make_unique<qv_viewport::Viewport>(gl().gpu, &registry);
  auto link = std::make_unique<view::CentreView>(&registry);
  view::CentreView* centre = link.get();
  opt.view = std::move(link);
  auto ws = workspace::Workspace::create(std::make_unique<test::SceneModule>(),
                                         qv_project::Project::make({}, "2026-01-01T00:00:00Z", *s), std::nullopt,
                                         std::move(opt));
  if (!ws) return state.SkipWithError("no workspace");
  auto& w = **ws;
  w.view.numbers_on = w.view.ipr_on = true;
  const uint32_t stage = mid_stage(s);
  centre->hooks.stage = [stage](const workspace::Workspace&) { return stage; };
  qv_ui::harness::Headless h;
  const auto in = qv_ui::harness::Script(qv_ui::Vec2{1280, 800}).idle().frames()[0];
  h.frame(in, [&](qv_ui::Ui& ui) { centre->centre(w, ui); });
  h.frame(in, [&](qv_ui::Ui& ui) { centre->centre(w, ui); });
  view::LabelsFrame f;
  f.viewport = w.view.viewport.get();
  f.rect = w.view.viewport->last_rect;
  f.numbers = f.ipr = true;
  f.stage = overlay::stage(test::aligners_of(*s), stage);
  view::LabelsResult out;
  for (auto _ : state)
    h.frame(in, [&](qv_ui::Ui& ui) { out = view::tooth_labels(ui, s, w.view.anchors, w.view.meshes, f); });
  state.counters["chips"] = double(out.drawn.chips.size());
  state.counters["ipr"] = double(out.drawn.ipr.size());
}
BENCHMARK(BM_LabelPlacement)->Unit(benchmark::kMillisecond);

// The tooth-region query of the aligner module (now run in a job: this is
// what the UI thread would stall for if it ran there).
void BM_ToothRegionQuery(benchmark::State& state) {
  const StatePtr& s = big_case();
  if (!s) return state.SkipWithError("no case");
  static qva_module::AlignersModule module;
  std::optional<qv_module_api::CommandSpec> spec;
  for (const auto& c : module.command_specs())
    if (c.id == kToothRegionCommand) spec = c;
  if (!spec) return state.SkipWithError("no tooth-region command");
  for (auto _ : state) {
    RegionState region;
    region.shown = true;
    auto r = region::region_data(region, Component::tooth(36), s, &*spec);
    if (!r || r->error) return state.SkipWithError(r ? r->error->c_str() : "none");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ToothRegionQuery)->Unit(benchmark::kMillisecond);

// The contact colours (run in a job by the view) of the testkit's pair in
// occlusion at 500,000 faces per arch.
void BM_ContactColours(benchmark::State& state) {
  static const StatePtr s = test::make_pair_case(500'000);
  for (auto _ : state) {
    auto r = overlay::contact_colors(*s);
    if (!r) return state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ContactColours)->Unit(benchmark::kMillisecond)->Iterations(2);

// The big case saved as a project, as the clinician's save leaves it.
struct SavedProject {
  std::filesystem::path dir, file;
  ~SavedProject() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};
const SavedProject& big_project() {
  static const SavedProject p = [] {
    SavedProject out;
    if (!big_case()) return out;
    out.dir = std::filesystem::temp_directory_path() / ("qv-ws-view-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out.dir);
    const auto project = qv_project::Project::make(qv_workspace::project::app_info(), "2026-01-01T00:00:00Z", *big_case());
    if (auto saved = qv_project::save(out.dir / "big.qvprj", project); saved) out.file = out.dir / "big.qvprj";
    return out;
  }();
  return p;
}

// Both scans drawn in the view: uploaded, visible, the camera fitted and
// the frame's image rendered and painted.
bool scans_on_screen(const qv_app::QuorvexApp& app) {
  if (!app.workspace || !app.workspace->view.viewport) return false;
  const qv_viewport::Viewport& vp = *app.workspace->view.viewport;
  if (!vp.last_result.rendered || !vp.last_result.image || !vp.content.fitted) return false;
  size_t scans = 0;
  for (const auto& e : vp.content.entries)
    if (e.drawn() && e.gpu_mesh && e.mesh && e.mesh->faces.size() >= 400'000) ++scans;
  return scans >= 2;
}

// From the open command (a recent project clicked on Home) to the first
// frame that shows both scans: the project read on its worker thread, the
// workspace entered, the scene built and uploaded, the view rendered and
// the whole frame drawn, as the window's loop does it (an idle window
// waits for the worker's wake-up; here a frame at most every millisecond).
// `longest_frame_ms` is the longest single frame on the UI thread meanwhile.
void BM_OpenProjectToFirstFrame(benchmark::State& state) {
  const auto& project = big_project();
  if (project.file.empty() || !gl().gpu) return state.SkipWithError("no saved project or no GL");
  static qv_viewport::GlTextureRegistry registry;
  const auto root = project.dir / "user";
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double longest = 0, workspace_at = 0, frames = 0, next_render = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    qv_ui::harness::Headless h;
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    auto renderer = qv_ui::UiRenderer::create(h.context());
    if (!renderer) return state.SkipWithError("no UI renderer");
    auto window = std::make_shared<qv_app::app::HeadlessWindow>();
    qv_app::app::AppSeams seams;
    seams.workspace_options = [] { return qv_workspace::shell::desktop_options(gl().gpu, &registry); };
    // As the window's start gives them: a renderer, and native dialogs
    // (none is opened here).
    auto deps = qv_app::app::AppDeps::headless(root);
    deps.render_state.emplace();
    deps.render_state->gpu = {gl().gpu, &registry};
    deps.render_state->name = gl().context->renderer();
    deps.native_dialogs = true;
    auto app = std::make_unique<qv_app::QuorvexApp>(std::move(deps), window, std::move(seams));
    qv_ui::FrameInput in;
    in.display_size = {1600, 960};
    const auto frame = [&] {
      ImDrawData* data = nullptr;
      h.frame(in, [&](qv_ui::Ui& ui) { app->show(ui); }, &data);
      window->end_frame();
      gl().context->bind();
      gl().context->clear({0, 0, 0, 1});
      (*renderer)->render(data);
    };
    for (int i = 0; i < 3; ++i) frame();  // Home, settled
    glFinish();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    app->open_project(project.file);
    bool shown = false, entered = false;
    while (!shown) {
      const auto f0 = Clock::now();
      frame();
      const auto f1 = Clock::now();
      longest = std::max(longest, ms(f1 - f0));
      ++frames;
      if (app->workspace && !entered) {
        entered = true;
        workspace_at += ms(f0 - t0);
      }
      shown = scans_on_screen(*app);
      if (!shown && !app->workspace) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!shown && f1 - t0 > std::chrono::seconds(120))
        return state.SkipWithError(app->workspace ? "the workspace showed no scans" : "the project did not open");
    }
    glFinish();
    state.PauseTiming();
    // The next frame that renders (the camera turned a little), for what
    // the first one paid once.
    const auto n0 = Clock::now();
    app->workspace->view.viewport->camera.orbit(0.01f, 0.0f);
    frame();
    glFinish();
    next_render += ms(Clock::now() - n0);
    app.reset();
    renderer->reset();
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["longest_frame_ms"] = longest;
  state.counters["workspace_frame_at_ms"] = workspace_at / n;
  state.counters["frames"] = frames / n;
  state.counters["next_render_ms"] = next_render / n;
}
BENCHMARK(BM_OpenProjectToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
