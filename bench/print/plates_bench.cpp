// Nesting of many footprints, preparation of three hollow horseshoe shells
// of some 300,000 triangles each, and the GOO output of their plate.
#include <benchmark/benchmark.h>

#include <random>

#include "print_fixture.hpp"
#include "qv_mesh/sink.hpp"
#include "qv_print/layout/layout.hpp"

using namespace qv_print;

namespace {

// The fixed seed gives each run the same footprints, so timings can be compared. A footprint takes
// its height from the generator first, then the two half axes rx and ry, then 24 angles; changing
// that order changes all the shapes that follow.
std::vector<part::Footprint> footprints(int n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> size(4.0f, 30.0f), angle(0.0f, 6.2831853f), height(1.0f, 40.0f);
  std::vector<part::Footprint> out;
  for (int i = 0; i < n; ++i) {
    part::Footprint fp{"f" + std::to_string(i), {}, height(rng)};
    const float rx = size(rng), ry = size(rng);
    for (int k = 0; k < 24; ++k) {
      const float a = angle(rng);
      // The points lie on an ellipse with half axes of 4 to 30, but in the order drawn, not sorted
      // by angle. Joined as they stand they would cross, so they are a point set and not an
      // outline.
      fp.points.push_back({rx * std::cos(a), ry * std::sin(a)});
    }
    out.push_back(std::move(fp));
  }
  return out;
}

// Built on the first call and kept for the rest of the process. Both shell benchmarks call this
// before their timed loops, so making the mesh is not measured.
const std::vector<part::PrintPart>& shells() {
  static const std::vector<part::PrintPart> parts = [] {
    const auto h = print_fixture::horseshoe(1000, 75);  // about 300,000 triangles
    std::vector<part::PrintPart> p;
    for (int i = 0; i < 3; ++i) p.push_back({"shell" + std::to_string(i), h, std::nullopt});
    return p;
  }();
  return parts;
}

}  // namespace

static void BM_Nest(benchmark::State& state) {
  const auto fps = footprints(int(state.range(0)));
  const auto prof = profile::saturn_4_ultra_16k();
  size_t plates = 0;
  for (auto _ : state) {
    auto r = layout::nest(fps, prof, 3.0f, 4.0f);
    plates = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["plates"] = double(plates);
}
BENCHMARK(BM_Nest)->Arg(20)->Arg(80)->Unit(benchmark::kMillisecond);

static void BM_PrepareThreeShells(benchmark::State& state) {
  const auto& parts = shells();
  state.counters["faces"] = double(parts[0].mesh.faces.size());
  for (auto _ : state) {
    auto r = job::prepare(parts, print_fixture::job());
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
// Real time is reported because work done on pool threads would not show in the CPU time of the
// main thread.
BENCHMARK(BM_PrepareThreeShells)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

static void BM_WriteShellPlate(benchmark::State& state) {
  auto prepared = job::prepare(shells(), print_fixture::job()).value();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    // Emptying the buffer keeps the size read after the loop to that of one file. clear() keeps
    // the capacity, so the second pass need not grow the buffer again.
    bytes.clear();
    qv_mesh::io::VectorSink sink(bytes);
    auto s = job::write_plate_with(prepared.plates[0], print_fixture::job(), sink, {}, {}, "2026-12-27 00:00:00");
    if (!s) state.SkipWithError(s.error().message().c_str());
    state.counters["layers"] = double(s->layers);
  }
  state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_WriteShellPlate)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
