// The stop-and-capture reconstruction of twelve stops at each of two tilts
// of the typodont on the simulated rig, full 800 x 600 frames, at 0.1 mm,
// with and without the refinement; counters give the mesh's RMS distance
// to the model.
#include <benchmark/benchmark.h>

#include "rig_scan.hpp"

namespace {

using namespace bench_tracking;

void BM_Reconstruct12x2Stops800x600(benchmark::State& state) {
  const auto& scan = rig_scan();
  const ReconstructOptions options{0.1f, 1.0f, state.range(0) != 0};
  std::optional<Reconstruction> last;
  for (auto _ : state) {
    auto r = qv_scanner::reconstruct::reconstruct(scan.kept, options, nullptr, nullptr);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    last = std::move(*r);
  }
  const auto& rep = last->report;
  state.counters["rms_to_model_mm"] = rms_to_model(scan, last->mesh.vertices);
  state.counters["faces"] = static_cast<double>(rep.faces);
  state.counters["volume_MiB"] = rep.memory_mb;
  state.counters["refine_s"] = rep.refine_s;
  state.counters["fuse_s"] = rep.fuse_s;
  state.counters["extract_s"] = rep.extract_s;
  state.counters["rejected"] = static_cast<double>(rep.rejected_stops);
}
BENCHMARK(BM_Reconstruct12x2Stops800x600)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
