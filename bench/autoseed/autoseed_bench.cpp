// Automatic seeding of the 500,000-face scan-like fixture arches, end to end
// (arch frame, arch data, candidate search, checks), and the arch data alone.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using autoseed::Tri;

// Plain copy of a fixture's geometry in the types autoseed takes. The indices in f point into v,
// so both keep the fixture's order.
struct Scan {
  std::vector<Vec3> v;
  std::vector<Tri> f;
};

// Each arch is built on its first request and kept for the rest of the process. The returned
// reference stays valid when the other arch is added, because std::map never moves its nodes.
const Scan& scan(anatomy::Arch arch) {
  static std::map<anatomy::Arch, Scan> cache;
  auto it = cache.find(arch);
  if (it != cache.end()) return it->second;
  qva_testkit::ArchParams p;
  p.arch = arch;
  p.target_faces = qva_testkit::kBenchFaces;
  const auto fx = qva_testkit::make_arch(p);
  Scan s;
  for (const auto& q : fx->mesh.vertices) s.v.push_back({q[0], q[1], q[2]});
  for (const auto& f : fx->mesh.faces) s.f.push_back({f[0], f[1], f[2]});
  return cache.emplace(arch, std::move(s)).first->second;
}

void BM_Run(benchmark::State& state) {
  const auto arch = static_cast<anatomy::Arch>(state.range(0));
  // Fetched before the loop, so building the fixture is not timed.
  const Scan& s = scan(arch);
  size_t seeds = 0;
  for (auto _ : state) {
    auto r = autoseed::run({s.v, s.f, arch, false}, autoseed::Params{});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    // Overwritten by each iteration, so the counter gives the seeds of one run and not a sum.
    seeds = r->seeds.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["faces"] = static_cast<double>(s.f.size());
  state.counters["seeds"] = static_cast<double>(seeds);
}
BENCHMARK(BM_Run)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchData(benchmark::State& state) {
  const Scan& s = scan(anatomy::Arch::Upper);
  for (auto _ : state) benchmark::DoNotOptimize(autoseed::arch_data(s.v, s.f));
}
BENCHMARK(BM_ArchData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
