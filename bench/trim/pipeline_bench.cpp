// The trim of one stage on the 500,000-face arches: the whole pipeline per
// arch and edge mode on the 0.1 mm shell, the equator field on its plan
// grid, and the overhang distance against the plain scan of the border.
// The trim runs count the CPU seconds of every thread (cpu_s) beside the
// wall and the load average at their start.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "qva_algo/trim/cut/build.hpp"
#include "qva_algo/trim/cut/cutter.hpp"
#include "qva_algo/trim/cut/model.hpp"
#include "qva_algo/trim/cut/pipeline.hpp"
#include "qva_testkit/arch.hpp"
#include "../common/usage.hpp"

namespace {

using qv_bench::cpu_seconds;
using qv_bench::load_average;

using namespace qva_algo;
using namespace qva_algo::trim;

constexpr double kClearance = 0.1, kWall = 0.75;

struct Case {
  qva_testkit::ArchFixture fx;
  model::ModelParts parts;
  qv_geom::sdf::SdfGrid shell;
  double shell_seconds = 0.0;
  TrimInput input() const {
    return {shell, parts.tooth_mesh, parts.gum_mesh, parts.crown_mesh, parts.teeth, parts.border,
            kClearance, kWall, nullptr, {}, false};
  }
};

const Case& arch_case(bool upper) {
  static const auto make = [](bool up) {
    qva_testkit::ArchParams p;
    p.arch = up ? anatomy::Arch::Upper : anatomy::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    p.closed = true;
    Case c{*qva_testkit::make_arch(p), {}, {}};
    std::vector<Vec3> v;
    for (const auto& q : c.fx.mesh.vertices) v.push_back({q[0], q[1], q[2]});
    c.parts = *model::parts(v, c.fx.mesh.faces, *c.fx.mesh.vertex_labels, {}, std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    c.shell = *model::untrimmed_shell(c.fx.mesh, 0.1, 0.0, kClearance, kWall, nullptr, 0.0);
    c.shell_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return c;
  };
  static const Case lower = make(false);
  static const Case upper_case = make(true);
  return upper ? upper_case : lower;
}

// range(0): 0 lower, 1 upper; range(1): the mode.
void BM_TrimRun(benchmark::State& state) {
  const Case& c = arch_case(state.range(0) == 1);
  Params p;
  p.mode = static_cast<Mode>(state.range(1));
  int64_t g = -1;
  size_t faces = 0, plugs = 0, slots = 0;
  state.counters["load_avg"] = load_average();
  const double c0 = cpu_seconds();
  for (auto _ : state) {
    auto r = run(c.input(), p);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    g = r->genus;
    faces = r->mesh.faces.size();
    plugs = r->plugs;
    slots = r->slots.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::string(state.range(0) == 1 ? "upper " : "lower ") + std::string(qv_json::text_of(p.mode)));
  state.counters["genus"] = double(g);
  state.counters["faces"] = double(faces);
  state.counters["plugs"] = double(plugs);
  state.counters["slots"] = double(slots);
  state.counters["shell_s"] = c.shell_seconds;
  state.counters["cpu_s"] = cpu_seconds() - c0;
}
BENCHMARK(BM_TrimRun)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The equator mode's surface alone (fine field and coarse blend).
void BM_EquatorSurface(benchmark::State& state) {
  const Case& c = arch_case(state.range(0) == 1);
  const TrimInput in = c.input();
  const auto box = *bounds(in.tooth_mesh, in.gum_mesh);
  const auto parts = *EquatorParts::make(in, 0.0, qva_model::InsertionAxis::PerTooth, kWall, box);
  const double step = 0.225;
  const grid::PlanGrid g{{parts.bounds.min[0] - 2, parts.bounds.min[1] - 2},
                         {parts.bounds.max[0] + 2, parts.bounds.max[1] + 2},
                         size_t(std::ceil((parts.bounds.max[0] - parts.bounds.min[0] + 4) / step)) + 1,
                         size_t(std::ceil((parts.bounds.max[1] - parts.bounds.min[1] + 4) / step)) + 1};
  for (auto _ : state) {
    auto h = parts.surface(g, {}, {kClearance + kWall, kClearance, 0.0}, kWall);
    benchmark::DoNotOptimize(h);
  }
  state.counters["nodes"] = double(g.size());
}
BENCHMARK(BM_EquatorSurface)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Distance of 0.1 mm nodes to a mask border: buckets (range 1) against the
// scan of every border node per query (range 0), same f32 results.
void BM_GridDistance(benchmark::State& state) {
  const size_t nx = 800, ny = 700;
  const grid::PlanGrid g{{-40, -35}, {39.9, 34.9}, nx, ny};
  const auto nodes = g.nodes();
  std::vector<uint8_t> mask(g.size(), 0);
  std::vector<size_t> free;
  // Sixteen crown outlines along an arch, free nodes in a 2 mm band round them.
  for (size_t k = 0; k < g.size(); ++k) {
    double best = 1e9;
    for (int t = 0; t < 16; ++t) {
      const double a = M_PI * (t + 0.5) / 16.0;
      best = std::min(best, std::hypot(nodes[k][0] - 25 * std::cos(a), nodes[k][1] - 25 * std::sin(a)) - 4.0);
    }
    if (best < 0) mask[k] = 1;
    else if (best < 2.3) free.push_back(k);
  }
  std::vector<double> d;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      d = cutter::grid_distance(nodes, mask, free, nx, ny);
    } else {
      std::vector<std::array<float, 2>> border;
      for (size_t k = 0; k < g.size(); ++k) {
        const size_t i = k / ny, j = k % ny;
        if (mask[k] && (i == 0 || j == 0 || i + 1 == nx || j + 1 == ny || !mask[k - 1] || !mask[k + 1] ||
                        !mask[k - ny] || !mask[k + ny]))
          border.push_back({float(nodes[k][0]), float(nodes[k][1])});
      }
      d.assign(free.size(), 0.0);
      for (size_t q = 0; q < free.size(); ++q) {
        float best = std::numeric_limits<float>::infinity();
        const float x = float(nodes[free[q]][0]), y = float(nodes[free[q]][1]);
        for (const auto& b : border) best = std::min(best, (x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]));
        d[q] = std::sqrt(best);
      }
    }
    benchmark::DoNotOptimize(d);
  }
  state.counters["queries"] = double(free.size());
}
BENCHMARK(BM_GridDistance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
