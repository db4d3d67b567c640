// Viewport frames on the demonstration arch: an idle frame (one key
// comparison, no render), building the draw list, and a full render of
// 1280 x 800 pixels on the offscreen context (llvmpipe here) through the
// OpenGL layer, finished with glFinish.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include "qv_ui/harness/offscreen.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "setup.hpp"

namespace bench_viewport {
namespace {

using namespace qv_viewport;

// Stands in for the GPU in the two benchmarks that time only the viewport's own work: uploads give
// empty handles, nothing is drawn, and render() just counts its calls without running the
// callback.
struct NullGpu : Gpu {
  struct Mesh : GpuMesh {};
  int64_t renders = 0;
  std::shared_ptr<GpuMesh> upload(const qv_mesh::TriMesh&, std::span<const uint32_t>) override {
    return std::make_shared<Mesh>();
  }
  void update_colors(GpuMesh&, std::span<const uint32_t>) override {}
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>&, const std::vector<std::array<uint8_t, 3>>*,
                                           const std::vector<Vec3>*) override {
    return nullptr;
  }
  std::shared_ptr<Targets> targets(uint32_t w, uint32_t h) override {
    auto t = std::make_shared<Targets>();
    t->width = w;
    t->height = h;
    // Only the size is filled in, so code that needs GL targets, such as the cast in BM_GlRender,
    // cannot be used with this class.
    return t;
  }
  void render(const FrameCallback&) override { ++renders; }
};

struct Registry : TextureRegistry {
  // Each registration answers with the same id, so ids cannot tell two targets apart here.
  uint64_t register_texture(const Targets&) override { return 1; }
  void update_texture(uint64_t, const Targets&) override {}
  void free_texture(uint64_t) override {}
};

std::shared_ptr<const qv_mesh::TriMesh> arch() {
  // The mesh is copied into shared ownership on the first call; later calls hand out the same
  // pointer, so the copy is not paid again.
  static auto m = std::make_shared<const qv_mesh::TriMesh>(demo_mesh());
  return m;
}

void show(Viewport& vp) {
  ViewMesh m;
  m.id = 1;
  m.mesh = arch();
  m.coloring = qv_scene::Solid{{0.92f, 0.88f, 0.80f, 1}};
  vp.content.set_meshes({m});
  vp.set_view(StdView::OcclusalLower);
}

ViewInput input() {
  ViewInput in;
  in.rect = {{0, 0}, {1280, 800}};
  return in;
}

void BM_IdleFrame(benchmark::State& state) {
  auto gpu = std::make_shared<NullGpu>();
  Registry reg;
  Viewport vp(gpu, &reg);
  show(vp);
  const ViewInput in = input();
  // This first frame runs before the loop, so whatever it has to render stays out of the timing.
  // The counter below still includes it: if no timed frame renders, "renders" keeps the value this
  // call left.
  vp.ui(in);
  for (auto _ : state) benchmark::DoNotOptimize(vp.ui(in));
  state.counters["renders"] = double(gpu->renders);
}

void BM_BuildFrame(benchmark::State& state) {
  auto gpu = std::make_shared<NullGpu>();
  Registry reg;
  Viewport vp(gpu, &reg);
  show(vp);
  vp.content.set_highlight(std::vector<uint64_t>{1}, {});
  vp.ui(input());
  // Calls build_frame directly, past the key comparison in ui() that would skip an unchanged
  // frame, so the draw list is built in each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(vp.build_frame(input().rect, 1, {1280, 800}));
}

void BM_GlRender(benchmark::State& state) {
  auto ctx = qv_ui::harness::Offscreen::create({.width = 16, .height = 16, .samples = 0});
  if (!ctx) {
    state.SkipWithError("no offscreen context");
    return;
  }
  (*ctx)->bind();
  // The context itself is 16 x 16 without multisampling; the sample count is asked for here, 4 for
  // Arg(1) and 1 for Arg(0). Being declared after ctx, gpu and the viewport are destroyed before
  // it, while the context still exists.
  auto gpu = GlGpu::create(state.range(0) ? 4 : 1);
  if (!gpu) {
    state.SkipWithError(gpu.error().c_str());
    return;
  }
  Registry reg;
  Viewport vp(*gpu, &reg);
  show(vp);
  vp.content.set_highlight(std::vector<uint64_t>{1}, {});  // with the outline pass
  ViewInput in = input();
  vp.ui(in);
  for (auto _ : state) {
    vp.camera.orbit(0.001f, 0);  // a changed key: one render per frame
    vp.ui(in);
    glFinish();
  }
  // Reports the count the targets really have, not the one requested. The cast holds because this
  // viewport was made with a GlGpu.
  state.counters["samples"] = double(static_cast<const GlTargets&>(*vp.targets).samples);
}

}  // namespace
}  // namespace bench_viewport

BENCHMARK(bench_viewport::BM_IdleFrame)->UseRealTime();
BENCHMARK(bench_viewport::BM_BuildFrame)->UseRealTime();
BENCHMARK(bench_viewport::BM_GlRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
