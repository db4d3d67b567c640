// Control visits on the 500,000-face upper fixture arch. Counters: err_mm
// and err_deg are the distance from the truth (for the registration the
// largest displacement of the model's vertices, for the teeth the largest
// error at a crown centroid over all fitted teeth), rms_mm the residual.
#include <benchmark/benchmark.h>

#include "setup.hpp"

namespace {

using namespace bench_visits;

void set_error(benchmark::State& st, std::pair<double, double> e) {
  st.counters["err_mm"] = e.first;
  st.counters["err_deg"] = e.second;
}

void BM_RegisterScan(benchmark::State& st) {
  const Setup& s = setup();
  ScanRegistration r;
  for (auto _ : st) {
    r = *register_scan(s.sc.expected.ref(), s.sc.scan.ref());
    benchmark::DoNotOptimize(r);
  }
  set_error(st, registration_error(s, r.transform));
  st.counters["rms_mm"] = r.rms_mm;
  st.counters["scan_vertices"] = static_cast<double>(s.sc.scan.vertices.size());
}
BENCHMARK(BM_RegisterScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fine stage alone: the target's index is built inside, as a peer
// library builds its own tree.
void BM_FineIcp(benchmark::State& st) {
  const Setup& s = setup();
  IcpFit f;
  for (auto _ : st) {
    const Target t = Target::make(s.fine_dst, s.fine_dst_n);
    f = icp(s.fine_src, std::span<const Vec3>(s.fine_src_n), t, s.coarse, 40, 0.7);
    benchmark::DoNotOptimize(f);
  }
  set_error(st, registration_error(s, f.transform));
  st.counters["start_err_mm"] = registration_error(s, s.coarse).first;
  st.counters["rms_mm"] = f.rms_mm;
}
BENCHMARK(BM_FineIcp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Track(benchmark::State& st) {
  const Setup& s = setup();
  const auto order = Fdi::permanent_arch(true);
  std::map<Fdi, ToothTracking> r;
  for (auto _ : st) {
    r = track(s.registered.points, s.registered.normals, s.sc.teeth, order, s.params);
    benchmark::DoNotOptimize(r);
  }
  std::pair<double, double> worst{0, 0};
  for (const ToothCloud& c : s.teeth) {
    const ToothInput& t = s.sc.teeth[c.tooth];
    if (!r.contains(t.fdi)) continue;
    const Mat4 fit = mul4(mul4(t.rest, r.at(t.fdi).achieved.to_mat4()), rigid_inverse(t.expected));
    const auto e = tooth_error(s, c, fit);
    worst = {std::max(worst.first, e.first), std::max(worst.second, e.second)};
  }
  set_error(st, worst);
  st.counters["teeth"] = static_cast<double>(r.size());
}
BENCHMARK(BM_Track)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each tooth's first fit alone, one after another, on the clouds of setup().
void BM_ToothIcp(benchmark::State& st) {
  const Setup& s = setup();
  std::vector<IcpFit> fits(s.teeth.size());
  for (auto _ : st) {
    for (size_t k = 0; k < s.teeth.size(); ++k) {
      const ToothCloud& c = s.teeth[k];
      const Target t = Target::make(c.scan, c.scan_n);
      fits[k] = icp(c.sample, std::span<const Vec3>(c.sample_n), t, identity4(), 60, 0.8);
    }
    benchmark::DoNotOptimize(fits);
  }
  std::pair<double, double> worst{0, 0};
  for (size_t k = 0; k < s.teeth.size(); ++k) {
    const auto e = tooth_error(s, s.teeth[k], fits[k].transform);
    worst = {std::max(worst.first, e.first), std::max(worst.second, e.second)};
  }
  set_error(st, worst);
  st.counters["teeth"] = static_cast<double>(s.teeth.size());
}
BENCHMARK(BM_ToothIcp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Run(benchmark::State& st) {
  const Setup& s = setup();
  for (auto _ : st) {
    auto out = run({s.sc.expected.ref(), s.sc.scan.ref(), s.sc.teeth, qva_testkit::Arch::Upper}, s.params);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Run)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
