// Interproximal bridges and embrasure fills of the 500,000-face fixture
// arches, teeth cut from the scan by their labels, as the stage model of one
// stage needs them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "qva_algo/shell/bridge/bridges.hpp"
#include "qva_algo/shell/embrasure/fills.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;

// One arch cut into teeth. vertices, faces and teeth share one index per tooth, and each tooth's
// faces index its own vertex list, not the scan's.
struct Arch {
  std::vector<std::vector<Vec3>> vertices;
  std::vector<std::vector<Tri>> faces;
  std::vector<embrasure::Tooth> teeth;
  std::vector<Vec3> gum;
};

// Sorts the labelled faces into one mesh per tooth and collects the gum's vertices. A fixture that
// fails to build aborts the program, as there is no benchmark state here to report to.
Arch cut(qva_testkit::Arch which) {
  qva_testkit::ArchParams p;
  p.arch = which;
  p.target_faces = qva_testkit::kBenchFaces;
  auto fx = qva_testkit::make_arch(p);
  if (!fx) {
    std::fprintf(stderr, "fixture: %s\n", fx.error().message().c_str());
    std::abort();
  }
  const auto& m = fx->mesh;
  auto v3 = [&](uint32_t v) { return Vec3{m.vertices[v][0], m.vertices[v][1], m.vertices[v][2]}; };
  // Tooth label to index, given out in the order in which labels first appear among the faces.
  std::map<uint16_t, size_t> slot;
  // For each tooth, the scan's vertex index to the tooth's own.
  std::vector<std::map<uint32_t, uint32_t>> remap;
  std::vector<uint16_t> labels;
  Arch a;
  for (size_t f = 0; f < m.faces.size(); ++f) {
    const uint16_t l = (*m.face_labels)[f];
    if (l == 0) continue;
    auto [it, fresh] = slot.try_emplace(l, a.vertices.size());
    // All four lists grow together, so one index serves them all.
    if (fresh) a.vertices.emplace_back(), a.faces.emplace_back(), remap.emplace_back(), labels.push_back(l);
    const size_t t = it->second;
    Tri tri{};
    for (int k = 0; k < 3; ++k) {
      // The size before the push is the new vertex's index: with 5 vertices stored, the next gets
      // 5. A vertex used by faces of two teeth is copied into both.
      auto [r, added] = remap[t].try_emplace(m.faces[f][k], uint32_t(a.vertices[t].size()));
      if (added) a.vertices[t].push_back(v3(m.faces[f][k]));
      tri[k] = r->second;
    }
    a.faces[t].push_back(tri);
  }
  // Made only once all faces are sorted, when each tooth's lists are complete.
  for (size_t t = 0; t < labels.size(); ++t)
    a.teeth.push_back({*qv_case::Fdi::try_from(uint8_t(labels[t])), a.vertices[t], a.faces[t]});
  // The gum is chosen by vertex labels, the teeth above by face labels.
  for (size_t v = 0; v < m.vertices.size(); ++v)
    if ((*m.vertex_labels)[v] == 0) a.gum.push_back(v3(uint32_t(v)));
  return a;
}

// The first call cuts both arches, whichever is asked for; 0 gives the upper, any other value the
// lower.
const Arch& arch(int k) {
  static const Arch upper = cut(qva_testkit::Arch::Upper);
  static const Arch lower = cut(qva_testkit::Arch::Lower);
  return k == 0 ? upper : lower;
}

const bridge::BridgeParams kContact{std::nullopt, 0.8, 1.5, 0.8, 0.0};

void BM_Bridges(benchmark::State& state) {
  const Arch& a = arch(int(state.range(0)));
  size_t n = 0, faces = 0;
  for (auto _ : state) {
    auto b = bridge::bridges_by_pair(a.teeth, kContact);
    n = b.records.size();
    // Reset in each iteration so that the counter reports one run's faces.
    faces = 0;
    for (const auto& r : b.records) faces += r.solid.faces.size();
    benchmark::DoNotOptimize(b);
  }
  state.counters["teeth"] = double(a.teeth.size());
  state.counters["bridges"] = double(n);
  state.counters["bridge_faces"] = double(faces);
}
BENCHMARK(BM_Bridges)->ArgName("lower")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Fills(benchmark::State& state) {
  const Arch& a = arch(int(state.range(0)));
  const bool whole = state.range(1) != 0;
  size_t n = 0, faces = 0;
  for (auto _ : state) {
    auto f = embrasure::fills_of(a.teeth, a.gum, 0.2, whole);
    n = f.size();
    faces = 0;
    for (const auto& s : f) faces += s.faces.size();
    benchmark::DoNotOptimize(f);
  }
  state.counters["fills"] = double(n);
  state.counters["fill_faces"] = double(faces);
}
// Runs all four combinations of arch and whole, with five iterations each.
BENCHMARK(BM_Fills)->ArgNames({"lower", "whole"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

