// meshoptimizer's simplifier on the same 2,000,000-face shell, to the same
// absolute error and to a fifth of it (its error bound is relative to the
// mesh extent and measured differently, so its deviation is reported too),
// and at the deviation our reduction reaches at 10 um: the same work for
// the time ratio against BM_ReduceShell. The other way round, ours at the
// deviation the peer reaches at its 10 um setting.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <optional>

#include "qva_algo/shell/measure.hpp"
#include "qva_algo/shell/reduce.hpp"
#include "shell_fixture.hpp"

namespace {

const std::vector<unsigned>& shell_indices() {
  static const std::vector<unsigned> idx = [] {
    std::vector<unsigned> v;
    for (const auto& f : shell_bench::full_shell().faces) v.insert(v.end(), f.begin(), f.end());
    return v;
  }();
  return idx;
}

float shell_extent() {
  const auto box = *shell_bench::full_shell().aabb();
  float extent = 0;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, box.max[a] - box.min[a]);
  return extent;
}

// meshoptimizer at a relative error, as a mesh on the shell's vertices.
qv_mesh::TriMesh simplified(float err) {
  const auto& m = shell_bench::full_shell();
  const auto& idx = shell_indices();
  std::vector<unsigned> out(idx.size());
  const size_t n = meshopt_simplify(out.data(), idx.data(), idx.size(), &m.vertices[0][0], m.vertices.size(),
                                    sizeof(m.vertices[0]), 0, err, 0, nullptr);
  qv_mesh::TriMesh r;
  r.vertices = m.vertices;
  for (size_t i = 0; i + 2 < n; i += 3) r.faces.push_back({out[i], out[i + 1], out[i + 2]});
  return r;
}

void report(benchmark::State& state, const qv_mesh::TriMesh& r) {
  const auto& m = shell_bench::full_shell();
  state.counters["faces_in"] = double(m.faces.size());
  state.counters["faces_out"] = double(r.faces.size());
  state.counters["max_dev_um"] = 1000 * qva_algo::shell::deviation(m, r).value_or(-1);
  const auto v = r.validate();
  state.counters["open_edges"] = double(v.boundary_edges);
  state.counters["crossing_pairs"] = double(qva_algo::shell::crossing_pairs(r).size());
}

void BM_MeshoptSimplifyShell(benchmark::State& state) {
  const auto& m = shell_bench::full_shell();
  const auto& idx = shell_indices();
  const float err = 0.001f * float(state.range(0)) / shell_extent();  // argument: micrometres
  std::vector<unsigned> out(idx.size());
  size_t n = 0;
  for (auto _ : state)
    n = meshopt_simplify(out.data(), idx.data(), idx.size(), &m.vertices[0][0], m.vertices.size(),
                         sizeof(m.vertices[0]), 0, err, 0, nullptr);
  qv_mesh::TriMesh r;
  r.vertices = m.vertices;
  for (size_t i = 0; i + 2 < n; i += 3) r.faces.push_back({out[i], out[i + 1], out[i + 2]});
  report(state, r);
}

// The largest error target whose result deviates no more than our reduction
// at 10 um does (bisection on the target, untimed), then timed there. When
// even a zero target deviates more, "same_deviation" is 0 and the zero target
// is timed: no setting of the peer does the same work.
struct PeerSetting {
  float error = 0.0f;
  double our_deviation = 0.0;
  bool same = false;
};

void BM_MeshoptShellAtOurDeviation(benchmark::State& state) {
  const auto& m = shell_bench::full_shell();
  static const std::optional<PeerSetting> setting = [&]() -> std::optional<PeerSetting> {
    const auto ours = qva_algo::shell::reduce(m, 0.01);
    if (!ours) return std::nullopt;
    const auto target = qva_algo::shell::deviation(m, *ours);
    if (!target) return std::nullopt;
    auto within = [&](float err) {
      const auto dev = qva_algo::shell::deviation(m, simplified(err));
      return dev && *dev <= *target;
    };
    PeerSetting s{0.0f, *target, within(0.0f)};
    if (!s.same) return s;
    float lo = 0.0f, hi = 0.01f / shell_extent();
    for (int step = 0; step < 10; ++step) {
      const float mid = 0.5f * (lo + hi);
      if (within(mid)) lo = mid;
      else hi = mid;
    }
    s.error = lo;
    return s;
  }();
  if (!setting) {
    state.SkipWithError("our reduction failed");
    return;
  }
  const auto& idx = shell_indices();
  std::vector<unsigned> out(idx.size());
  size_t n = 0;
  for (auto _ : state)
    n = meshopt_simplify(out.data(), idx.data(), idx.size(), &m.vertices[0][0], m.vertices.size(),
                         sizeof(m.vertices[0]), 0, setting->error, 0, nullptr);
  qv_mesh::TriMesh r;
  r.vertices = m.vertices;
  for (size_t i = 0; i + 2 < n; i += 3) r.faces.push_back({out[i], out[i + 1], out[i + 2]});
  report(state, r);
  state.counters["our_dev_um"] = 1000 * setting->our_deviation;
  state.counters["error_um"] = 1000 * double(setting->error) * double(shell_extent());
  state.counters["same_deviation"] = setting->same ? 1 : 0;
}
BENCHMARK(BM_MeshoptShellAtOurDeviation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Our reduction bounded by the deviation meshoptimizer reaches at its 10 um
// setting (measured untimed): the same deviation, for the ratio against
// BM_MeshoptSimplifyShell/10.
void BM_ReduceShellAtPeerDeviation(benchmark::State& state) {
  const auto& m = shell_bench::full_shell();
  static const auto peer = qva_algo::shell::deviation(m, simplified(0.01f / shell_extent()));
  if (!peer) {
    state.SkipWithError("the peer's deviation could not be measured");
    return;
  }
  std::optional<qv_mesh::TriMesh> r;
  for (auto _ : state) {
    auto out = qva_algo::shell::reduce(m, *peer);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    r = std::move(*out);
  }
  report(state, *r);
  state.counters["peer_dev_um"] = 1000 * *peer;
}
BENCHMARK(BM_ReduceShellAtPeerDeviation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MeshoptSimplifyShell)->Arg(10)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
