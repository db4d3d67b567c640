// Decimation of a 1,000,000-face scan to 30,000 faces and within 0.015 mm,
// and the whole finishing pipeline on a raw copy of it. Counters: the output
// face count and the two-sided vertex-to-surface Hausdorff distance (mm) to
// the input surface. "/threads:1" variants run in a one-thread arena.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "../common/arena.hpp"
#include "qv_geom/finish.hpp"
#include "qv_geom/qem.hpp"
#include "scan.hpp"

using namespace qv_geom;

namespace {

const bench_scan::TriMesh& cap() {
  static const auto m = bench_scan::scan_surface();
  return m;
}
const bench_scan::TriMesh& raw() {
  static const auto m = bench_scan::raw_scan();
  return m;
}

qem::DecimateParams to_faces(size_t faces, size_t target) { return qem::to_fraction(double(target) / double(faces), true); }

qem::DecimateParams within(double t) { return qem::to_tolerance(t); }

// The decimation step of scan finishing.
qem::DecimateParams finishing(double t) {
  qem::DecimateParams p = within(t);
  p.max_valence = 12;
  p.max_normal_angle_deg = 8;
  p.max_edge = 0.3;
  p.keep_labels = false;
  p.check_midpoints = true;
  return p;
}

using bench_arena::run;

// FNV-1a over the output mesh, the vertex map, the collapse count and the
// largest cost: the same decimation gives the same digest.
uint64_t digest(const qem::Decimation& d) {
  uint64_t h = 1469598103934665603ull;
  auto feed = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  feed(d.mesh.vertices.data(), d.mesh.vertices.size() * sizeof(d.mesh.vertices[0]));
  feed(d.mesh.faces.data(), d.mesh.faces.size() * sizeof(d.mesh.faces[0]));
  feed(d.vertex_map.data(), d.vertex_map.size() * sizeof(uint32_t));
  const uint64_t collapses = d.collapses;
  feed(&collapses, sizeof collapses);
  feed(&d.max_cost, sizeof d.max_cost);
  return h;
}

// Decimates `m` with `p`, counting faces and, when asked, the Hausdorff
// distance to the input.
void decimation(benchmark::State& state, const bench_scan::TriMesh& m, const qem::DecimateParams& p,
                bool with_hausdorff) {
  std::optional<qem::Decimation> last;
  run(state, [&] {
    last.reset();
    last = std::move(*qem::decimate(m, p));
  });
  state.counters["faces_in"] = double(m.faces.size());
  state.counters["faces_out"] = double(last->mesh.faces.size());
  if (with_hausdorff) state.counters["hausdorff_mm"] = bench_scan::hausdorff(last->mesh, m);
  char label[32];
  std::snprintf(label, sizeof label, "out %016llx", static_cast<unsigned long long>(digest(*last)));
  state.SetLabel(label);
}
void decimation(benchmark::State& state, const qem::DecimateParams& p) { decimation(state, cap(), p, true); }

void BM_DecimateTo30kFaces(benchmark::State& state) { decimation(state, to_faces(cap().faces.size(), 30000)); }
void BM_DecimateWithin15um(benchmark::State& state) { decimation(state, within(0.015)); }
void BM_DecimateFinishingStep(benchmark::State& state) { decimation(state, finishing(0.015)); }

// A 100 x 100 vertex grid (19,602 faces, 0.1 mm spacing) that is exactly
// flat, or carries a 0.01 mm wave: coplanar faces make every collapse cost
// zero, the hardest case for the tolerance check.
const bench_scan::TriMesh& grid(bool wave) {
  auto make = [](bool w) {
    constexpr uint32_t n = 100;
    bench_scan::TriMesh m;
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        const double x = i * 0.1, y = j * 0.1;
        const double z = w ? 0.01 * std::sin(x * 1.7) * std::cos(y * 1.3) : 0.0;
        m.vertices.push_back({float(x), float(y), float(z)});
      }
    for (uint32_t j = 0; j + 1 < n; ++j)
      for (uint32_t i = 0; i + 1 < n; ++i) {
        const uint32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
        m.faces.push_back({a, b, d});
        m.faces.push_back({a, d, c});
      }
    return m;
  };
  static const auto flat = make(false), waved = make(true);
  return wave ? waved : flat;
}

qem::DecimateParams grid_params() {
  qem::DecimateParams p = within(0.015);
  p.ratio = 0.1;
  return p;
}

void BM_DecimateFlatGrid(benchmark::State& state) { decimation(state, grid(false), grid_params(), false); }
void BM_DecimateWavedGrid(benchmark::State& state) { decimation(state, grid(true), grid_params(), false); }

void BM_FinishMesh(benchmark::State& state) {
  const auto& m = raw();
  std::optional<finish::Finished> last;
  run(state, [&] {
    last.reset();
    last = std::move(*finish::finish_mesh(m, finish::FinishParams{}, [](finish::FinishStage) {}, [] { return false; }));
  });
  const auto& r = last->report;
  state.counters["faces_in"] = double(m.faces.size());
  state.counters["faces_out"] = double(r.faces_after);
  state.counters["holes_filled"] = double(r.holes_filled);
  state.counters["clean_s"] = r.clean_s;
  state.counters["holes_s"] = r.holes_s;
  state.counters["denoise_s"] = r.denoise_s;
  state.counters["optimise_s"] = r.optimise_s;
  // Distance to the clean surface it was made from.
  state.counters["to_cap_mm"] = bench_scan::directed(last->mesh, cap());
}

}  // namespace

BENCHMARK(BM_DecimateTo30kFaces)->ArgName("threads")->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecimateWithin15um)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecimateFinishingStep)->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecimateFlatGrid)->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecimateWavedGrid)->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FinishMesh)->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
