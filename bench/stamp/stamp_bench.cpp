// Stamping one stage model (embossed) and one printed shell (engraved) of
// the closed 500,000-face upper fixture arch with the local method, and the
// site search alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "qva_algo/stamp/stamp.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::stamp;

// A failed fixture aborts the process, since callers get a plain reference and have no error to
// test. The mesh is closed, which shell() relies on to get two closed walls.
const qv_mesh::TriMesh& model() {
  static const qv_mesh::TriMesh mesh = [] {
    qva_testkit::ArchParams p;
    p.target_faces = qva_testkit::kBenchFaces;
    p.closed = true;
    auto f = qva_testkit::make_arch(p);
    if (!f) {
      std::fprintf(stderr, "fixture: %s\n", f.error().message().c_str());
      std::abort();
    }
    return std::move(f->mesh);
  }();
  return mesh;
}

// The model's surface as the inner wall, an offset 0.8 mm out as the outer.
const qv_mesh::TriMesh& shell() {
  static const qv_mesh::TriMesh mesh = [] {
    const auto& m = model();
    qv_mesh::TriMesh s;
    const auto n = m.compute_vertex_normals();
    const auto nv = static_cast<uint32_t>(m.vertices.size());
    s.vertices = m.vertices;
    // Outer vertex i lands at index nv + i, which the second face loop below counts on.
    for (size_t i = 0; i < nv; ++i)
      s.vertices.push_back({m.vertices[i][0] + 0.8f * n[i][0], m.vertices[i][1] + 0.8f * n[i][1],
                            m.vertices[i][2] + 0.8f * n[i][2]});
    // The inner wall is wound the other way so that its normals point out of the material, into
    // the cavity: face 0, 1, 2 becomes 0, 2, 1, while its outer copy keeps the order as nv, nv +
    // 1, nv + 2.
    for (const auto& f : m.faces) s.faces.push_back({f[0], f[2], f[1]});
    for (const auto& f : m.faces) s.faces.push_back({f[0] + nv, f[1] + nv, f[2] + nv});
    return s;
  }();
  return mesh;
}

// Gathers the labelled vertices into one site per tooth, in ascending label order because the map
// is sorted. Label 0 belongs to no tooth and is left out.
const std::vector<ToothSite>& sites() {
  static const std::vector<ToothSite> out = [] {
    const auto& m = model();
    std::map<uint16_t, ToothSite> by;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      const uint16_t l = (*m.vertex_labels)[i];
      if (l == 0) continue;
      by[l].tooth = *qv_case::Fdi::try_from(uint8_t(l));
      by[l].points.push_back({m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]});
    }
    std::vector<ToothSite> v;
    for (auto& [l, s] : by) v.push_back(std::move(s));
    return v;
  }();
  return out;
}

// Fixed text and height keep the work the same from run to run; only the kind differs between
// benchmarks.
Params params(Kind kind) {
  Params p;
  p.date = "2026-10-13";
  p.number = 5;
  p.height = 0.45;
  p.kind = kind;
  return p;
}

// The sites come from model() even when a shell is stamped; they fit because the shell's inner
// wall reuses the model's vertices. An outcome other than a Stamped result skips the benchmark, so
// a refusal is not reported as a fast run.
void stamp_once(benchmark::State& state, const qv_mesh::TriMesh& mesh, Kind kind) {
  const Input in{sites(), &mesh, std::nullopt, Arch::Upper};
  const Params p = params(kind);
  uint64_t added = 0;
  for (auto _ : state) {
    auto out = run(in, p);
    if (!out || !std::holds_alternative<std::unique_ptr<Stamped>>(*out)) {
      state.SkipWithError("no stamp");
      return;
    }
    added = std::get<std::unique_ptr<Stamped>>(*out)->triangles_added;
    benchmark::DoNotOptimize(out);
  }
  state.counters["faces"] = double(mesh.faces.size());
  state.counters["added"] = double(added);
}

void BM_StampModelArch500k(benchmark::State& state) { stamp_once(state, model(), Kind::Model); }
void BM_StampShellArch500k(benchmark::State& state) { stamp_once(state, shell(), Kind::Shell); }

// Takes the same input and parameters as the model stamp, so the two times can be set against each
// other.
void BM_LocateArch500k(benchmark::State& state) {
  const Input in{sites(), &model(), std::nullopt, Arch::Upper};
  const Params p = params(Kind::Model);
  for (auto _ : state) {
    auto l = locate(in, p);
    benchmark::DoNotOptimize(l);
  }
}

BENCHMARK(BM_StampModelArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StampShellArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LocateArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
