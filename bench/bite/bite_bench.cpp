// The bite registration's full search on the test pair: a one-sided buccal
// scan whose first pass finds no acceptable fit, so the wide pass runs; the
// counters give the recovery error of each displaced case and the CPU
// seconds of all threads per registration. Then the contact
// map of the bench pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include <sys/resource.h>

#include "qva_algo/bite/bite.hpp"
#include "setup.hpp"

namespace {

using namespace bench_bite;

// CPU seconds of every thread of the process so far.
double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
using qv_case::Pose;

struct TestArches {
  bite::BiteArch lower;
  bite::BiteArch upper;
  qva_testkit::BiteScan raw;
};

const TestArches& test_arches() {
  static const TestArches t = [] {
    const auto pair = *qva_testkit::make_pair({});
    return TestArches{*bite::BiteArch::create(model_of(pair.lower)), *bite::BiteArch::create(model_of(pair.upper)),
                      qva_testkit::make_bite(pair, {})};
  }();
  return t;
}

struct Move {
  double deg;
  Vec3 axis;
  Vec3 t;
};
constexpr Move kMoves[] = {{0.0, {0, 0, 1}, {0, 0, 0}},   {20.0, {0, 0, 1}, {5, 0, 0}},
                           {-20.0, {1, 0, 0}, {0, 5, 0}}, {15.0, {1, 1, 1}, {3, -4, 0}},
                           {20.0, {0, 1, 0}, {0, 0, -5}}, {10.0, {-1, 2, 0.5}, {-2, 2, 2}}};

void BM_RegisterWide(benchmark::State& state) {
  const auto& t = test_arches();
  const Move& m = kMoves[state.range(0)];
  const double h = m.deg * std::numbers::pi / 360.0;
  const Vec3 u = normalize(m.axis);
  const Pose move = Pose::make(m.t, {u[0] * std::sin(h), u[1] * std::sin(h), u[2] * std::sin(h), std::cos(h)});
  std::vector<Vec3> pts;
  for (const auto& p : t.raw.mesh.vertices) pts.push_back(move.apply_point({p[0], p[1], p[2]}));
  std::vector<Tri> faces;
  for (const auto& f : t.raw.mesh.faces) faces.push_back({f[0], f[1], f[2]});
  const auto scan = *bite::BiteScan::create("bite", pts, faces);
  std::optional<bite::Registration> reg;
  const double cpu0 = process_cpu_s();
  for (auto _ : state) {
    auto r = bite::register_bite(t.lower, t.upper, std::span(&scan, 1), {});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    reg = std::move(*r);
  }
  state.counters["cpu_s"] = (process_cpu_s() - cpu0) / double(state.iterations());
  const Mat4 truth = mul4(t.raw.to_pair.to_mat4(), move.inverse().to_mat4());
  double err = 0.0;
  for (const auto& p : pts) err = std::max(err, norm(sub(apply_point(reg->scan_poses[0], p), apply_point(truth, p))));
  const Mat3 a = rot_of(reg->scan_poses[0]), b = rot_of(truth);
  double tr = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) tr += a[r][c] * b[r][c];
  state.counters["err_mm"] = err;
  state.counters["err_deg"] = std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / std::numbers::pi;
  state.counters["good"] = reg->verdict == "good" ? 1 : 0;
}
BENCHMARK(BM_RegisterWide)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ContactMap(benchmark::State& state) {
  const auto& p = bench_pair();
  for (auto _ : state) benchmark::DoNotOptimize(contact_map(p.lower, p.upper));
  state.counters["vertices"] = double(p.lower.vertices.size() + p.upper.vertices.size());
}
BENCHMARK(BM_ContactMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-vertex queries alone, the crown surfaces built beforehand: the
// part an Embree scene would replace.
void BM_ContactQueries(benchmark::State& state) {
  const auto& p = bench_pair();
  const auto ls = *p.lower.crown_surface();
  const auto us = *p.upper.crown_surface();
  for (auto _ : state) {
    benchmark::DoNotOptimize(arch_contacts(p.lower, p.upper, us));
    benchmark::DoNotOptimize(arch_contacts(p.upper, p.lower, ls));
  }
}
BENCHMARK(BM_ContactQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
