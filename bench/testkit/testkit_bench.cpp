// Generation of the scan-like arch fixtures at benchmark size (500,000
// faces) and at test size, on the job pool of the calling thread.
#include <benchmark/benchmark.h>

#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_testkit;

void BM_MakeArch(benchmark::State& state) {
  ArchParams p;
  p.arch = state.range(0) == 0 ? Arch::Upper : Arch::Lower;
  p.target_faces = static_cast<uint64_t>(state.range(1));
  size_t faces = 0;
  for (auto _ : state) {
    auto f = make_arch(p);
    if (!f) state.SkipWithError(f.error().message().c_str());
    else faces = f->mesh.faces.size();
    benchmark::DoNotOptimize(f);
  }
  state.SetLabel(p.arch == Arch::Upper ? "upper" : "lower");
  state.counters["faces"] = double(faces);
}
BENCHMARK(BM_MakeArch)
    ->Args({0, int64_t(kBenchFaces)})
    ->Args({1, int64_t(kBenchFaces)})
    ->Args({0, int64_t(kTestFaces)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
