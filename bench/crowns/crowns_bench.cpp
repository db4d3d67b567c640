// Crown reconstruction of a whole 500,000-face fixture arch and of both
// arches of a 500,000-face pair side by side (every tooth in parallel on the
// job pool, as the automatic command runs them), and of single teeth on the
// calling thread. `cpu_s` is the process's CPU time per run: against the
// wall time it shows how many cores the run kept busy.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/pair.hpp"

namespace {

using namespace qva_algo::reconstruct;

struct Scan {
  std::vector<geom::Vec3> vertices;
  std::vector<geom::Face> faces;
  std::vector<uint16_t> labels;
  std::map<qv_case::Fdi, geom::Vec3> axes;
  LabelledArch arch() const { return {vertices, faces, labels, axes}; }
};

Scan scan_of(const qva_testkit::ArchFixture& f) {
  Scan s;
  for (const auto& v : f.mesh.vertices) s.vertices.push_back({v[0], v[1], v[2]});
  s.faces = f.mesh.faces;
  s.labels = *f.mesh.vertex_labels;
  for (const auto& [fdi, t] : f.teeth) s.axes[fdi] = t.frame.pose.apply_vector({0, 0, 1});
  return s;
}

[[noreturn]] void no_fixture(const qva_testkit::FixtureError& e) {
  std::fprintf(stderr, "fixture: %s\n", e.message().c_str());
  std::abort();
}

const Scan& arch500k() {
  static const Scan s = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_arch(p);
    if (!f) no_fixture(f.error());
    return scan_of(*f);
  }();
  return s;
}

const std::array<Scan, 2>& pair500k() {
  static const std::array<Scan, 2> s = [] {
    qva_testkit::PairParams p;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_pair(p);
    if (!f) no_fixture(f.error());
    return std::array<Scan, 2>{scan_of(f->upper), scan_of(f->lower)};
  }();
  return s;
}

// FNV-1a over every closed tooth's bits, so that a faster run can be seen
// to give the same solids.
uint64_t digest(const ClosedTeeth& teeth, uint64_t h = 14695981039346656037ull) {
  auto mix = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  };
  for (const auto& [fdi, t] : teeth) {
    const uint16_t f = fdi.get();
    mix(&f, sizeof f);
    mix(t.vertices.data(), t.vertices.size() * sizeof(geom::Vec3));
    mix(t.faces.data(), t.faces.size() * sizeof(geom::Face));
  }
  return h;
}

double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_ReconstructArch500k(benchmark::State& state) {
  const Scan& s = arch500k();
  size_t fill = 0;
  for (auto _ : state) {
    auto r = run(s.arch(), Params::defaults());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    fill = 0;
    for (const auto& [k, t] : *r) fill += t.info.fill_vertices;
    benchmark::DoNotOptimize(r);
  }
  state.counters["faces"] = double(s.faces.size());
  state.counters["teeth"] = double(s.axes.size());
  state.counters["fill_vertices"] = double(fill);
}
BENCHMARK(BM_ReconstructArch500k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Both arches side by side, their teeth sharing the pool.
void BM_ReconstructPair500k(benchmark::State& state) {
  const auto& s = pair500k();
  size_t teeth = 0, fill = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_s();
    auto r = qv_jobs::par_map(2, 1, [&](size_t i) { return run(s[i].arch(), Params::defaults()); });
    cpu += process_cpu_s() - c0;
    teeth = fill = 0;
    uint64_t h = 14695981039346656037ull;
    for (const auto& a : r) {
      if (!a) {
        state.SkipWithError(a.error().message().c_str());
        return;
      }
      teeth += a->size();
      for (const auto& [k, t] : *a) fill += t.info.fill_vertices;
      h = digest(*a, h);
    }
    std::fprintf(stderr, "solids digest %016llx\n", static_cast<unsigned long long>(h));
    benchmark::DoNotOptimize(r);
  }
  state.counters["faces"] = double(s[0].faces.size() + s[1].faces.size());
  state.counters["teeth"] = double(teeth);
  state.counters["fill_vertices"] = double(fill);
  state.counters["cpu_s"] = cpu / double(state.iterations());
}
BENCHMARK(BM_ReconstructPair500k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One tooth on the calling thread, as the rebuild-tooth command runs it.
void BM_ClosedTooth500k(benchmark::State& state) {
  const Scan& s = arch500k();
  const auto tooth = *qv_case::Fdi::try_from(static_cast<uint8_t>(state.range(0)));
  for (auto _ : state) {
    auto r = closed_tooth(s.arch(), tooth, s.axes.at(tooth), Params::defaults());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    state.counters["crown_vertices"] = double(r->info.crown_vertices);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClosedTooth500k)->Arg(31)->Arg(33)->Arg(34)->Arg(36)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
