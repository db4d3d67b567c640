/*
 * Times the shell pipeline on one generated lower arch: the whole stage run, the closed grid, the
 * face reduction and the crossing-pair search, which also gets random triangles. The arch and the
 * full-resolution shell are built on first use and kept in function-local statics; benchmarks
 * fetch them before their loops, so building them is not timed. Asking for the shell builds the
 * arch too. Sizes, deviations and partial times come out as counters.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/mesher.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/shell/build.hpp"
#include "qva_algo/shell/faces.hpp"
#include "qva_algo/shell/grids.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_algo/shell/reduce.hpp"
#include "qva_testkit/arch.hpp"
#include "shell_fixture.hpp"

namespace shell_bench {

using namespace qva_algo;
using namespace qva_algo::shell;
using qv_mesh::TriMesh;

// The view points at this object's gum, so the OwnedStage must outlive it and stay where it is;
// bench_stage meets that with a static.
ShellStage OwnedStage::view() const {
  ShellStage s;
  s.teeth = teeth;
  s.gum = &gum;
  s.fdis = fdis;
  return s;
}

const OwnedStage& bench_stage() {
  static const OwnedStage st = [] {
    qva_testkit::ArchParams p;
    p.arch = anatomy::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    const auto fx = *qva_testkit::make_arch(p);
    OwnedStage out;
    for (const auto& [fdi, truth] : fx.teeth) {
      const auto local = demo::tooth_mesh(fdi, 96);
      const Mat4 m = truth.frame.pose.to_mat4();
      TriMesh t;
      for (const Vec3& q : local.vertices) {
        const Vec3 w = map_point(m, q);
        t.vertices.push_back({float(w[0]), float(w[1]), float(w[2])});
      }
      // Placing a crown moves its vertices without dropping or reordering them, so the generator's
      // face indices still fit.
      t.faces = local.faces;
      out.teeth.push_back(std::move(t));
      out.fdis.push_back(fdi);
    }
    DenseCompaction c(fx.mesh.vertices.size());
    for (size_t f = 0; f < fx.mesh.faces.size(); ++f)
      if ((*fx.mesh.face_labels)[f] == 0) out.gum.faces.push_back(compact_face(fx.mesh.faces[f], fx.mesh.vertices, c));
    // compact_face fills c.out while the faces labelled 0 are renumbered, so the vertices are
    // taken only after the last face.
    out.gum.vertices = std::move(c.out);
    return out;
  }();
  return st;
}

const TriMesh& full_shell() {
  static const TriMesh m = [] {
    const OwnedStage& st = bench_stage();
    auto parts = model_parts(st.view(), 3.0);
    // Voxel, then closing radius, as in BM_ClosedGrid. Halving the voxel gives about four times
    // the faces, which moves every timing made on this mesh.
    auto grid = closed_grid_for(*parts, 0.145, 0.3, 1.0);  // about 2,000,000 faces
    auto wall = shell_grid(*grid, {0.75, 0.25, 0.0});
    return largest_pieces(wall->to_mesh(), 2);
  }();
  return m;
}

// The cube holds 8 cubic units per triangle whatever the count, so crossings grow roughly in step
// with the faces. For 200,000 faces the cube root is about 58.5 and the side about 117.
TriMesh soup(size_t faces, uint32_t seed) {
  std::mt19937 rng(seed);
  const float extent = 2.0f * std::cbrt(float(faces));
  std::uniform_real_distribution<float> c(0.0f, extent), d(-1.0f, 1.0f);
  TriMesh m;
  for (size_t f = 0; f < faces; ++f) {
    const float b[3] = {c(rng), c(rng), c(rng)};
    // Read before the corners are added: triangle 2 starts at vertex 6 and becomes 6, 7, 8.
    const uint32_t v = uint32_t(m.vertices.size());
    for (int k = 0; k < 3; ++k) m.vertices.push_back({b[0] + d(rng), b[1] + d(rng), b[2] + d(rng)});
    m.faces.push_back({v, v + 1, v + 2});
  }
  return m;
}

}  // namespace shell_bench

namespace {

using namespace shell_bench;

void BM_StageAt01mm(benchmark::State& state) {
  const auto& st = bench_stage();
  qva_algo::shell::Params p;  // 0.1 mm voxels, tolerance 0.01 mm
  const qva_algo::shell::Design d{0.75, 0.25, 0.3};
  for (auto _ : state) {
    auto r = qva_algo::shell::run(st.view(), p, d, {true, true, true});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    const auto& rep = r->report;
    for (const char* k : {"model", "blockout", "shell"}) {
      state.counters[std::string(k) + "_faces"] = double(rep.faces.at(k));
      state.counters[std::string(k) + "_full"] = double(rep.full_faces.at(k));
      // Micrometres, so a deviation equal to the 0.01 mm tolerance reads as 10.
      state.counters[std::string(k) + "_dev_um"] = 1000 * rep.deviation_mm.at(k);
      state.counters[std::string(k) + "_s"] = rep.seconds.at(k);
    }
    for (const char* k : {"parts", "bridges", "closing"}) state.counters[std::string(k) + "_s"] = rep.seconds.at(k);
  }
  state.counters["gum_faces"] = double(st.gum.faces.size());
}
BENCHMARK(BM_StageAt01mm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The sealed field of the bench stage's model at the export's draft voxel,
// with the closings of the scalloped (0.3 mm) and smooth (0.8 mm) trims:
// `sealed_s` the build, `full_s` the same closing from full samplings of
// both fields, run after it; `same` says the two grids agree bit for bit.
// `model_s` and `surface_s` time the model's closing (no reach) in full and
// for its surface alone; `same_surface` says both give the same mesh.
void BM_ClosedGrid(benchmark::State& state) {
  namespace b = qv_geom::sdf::build;
  using Clock = std::chrono::steady_clock;
  const auto& st = bench_stage();
  const auto parts = model_parts(st.view(), 3.0);
  if (!parts) return state.SkipWithError(parts.error().message().c_str());
  const float v = 0.25f, r = float(state.range(0)) / 10.0f;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto got = closed_grid_for(*parts, v, r, 1.0);
    if (!got) return state.SkipWithError(got.error().message().c_str());
    const auto t1 = Clock::now();
    const float bd = got->band;
    // The reference repeats the closing step by step. The first field must reach past r, because
    // the surface is extracted at distance r from the parts: with v = 0.25 and r = 0.3 it is
    // sampled out to 0.8.
    const auto g1 = b::sample(*parts, v, 2.0f * v + r, true);
    auto [verts, tris] = qv_geom::sdf::mesher::extract(g1->store, g1->band, g1->origin, v, r);
    // Sampled r wider than the band of the grid under test, since shifting the field back by r
    // uses up that much; both grids then end with band bd and can be compared bit for bit.
    auto g2 = b::sample(b::without_cavities(TriMesh(std::move(verts), std::move(tris))), v, bd + r, false);
    qv_geom::sdf::ops::shift_to(*g2, -r, bd);
    const auto t2 = Clock::now();
    // Block counts are compared first, then the raw bytes of the values, 4 per float; the smaller
    // size keeps memcmp inside both arrays.
    const bool same = g2->store.blocks == got->store.blocks &&
                      std::memcmp(g2->store.values.data(), got->store.values.data(),
                                  4 * std::min(g2->store.values.size(), got->store.values.size())) == 0 &&
                      g2->store.sorted_tiles() == got->store.sorted_tiles();
    // The model's closing (no reach) in full and for its surface alone.
    const auto t3 = Clock::now();
    auto model = closed_grid(*parts, v, r);
    const auto t4 = Clock::now();
    auto surface = closed_surface_grid(*parts, v, r);
    const auto t5 = Clock::now();
    if (!model || !surface) return state.SkipWithError("model field not built");
    state.counters["model_s"] = std::chrono::duration<double>(t4 - t3).count();
    state.counters["surface_s"] = std::chrono::duration<double>(t5 - t4).count();
    // Meshing both grids happens after t5, so it adds to the benchmark's own time but not to
    // model_s or surface_s.
    state.counters["same_surface"] = model->to_mesh() == surface->to_mesh() ? 1 : 0;
    state.counters["sealed_s"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["full_s"] = std::chrono::duration<double>(t2 - t1).count();
    state.counters["same"] = same ? 1 : 0;
    state.counters["blocks"] = double(got->store.blocks.size());
  }
  state.counters["faces"] = double(parts->faces.size());
}
BENCHMARK(BM_ClosedGrid)->Arg(3)->Arg(8)->ArgName("closing_x10")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ReduceShell(benchmark::State& state) {
  const auto& m = full_shell();
  for (auto _ : state) {
    auto r = qva_algo::shell::reduce(m, 0.01);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    state.counters["faces_out"] = double(r->faces.size());
    state.PauseTiming();
    // Measured with the timer paused, so only the reduction counts. A failed measurement shows as
    // -1000, the fallback of -1 times 1000.
    state.counters["max_dev_um"] = 1000 * qva_algo::shell::deviation(m, *r).value_or(-1);
    state.ResumeTiming();
  }
  state.counters["faces_in"] = double(m.faces.size());
}
BENCHMARK(BM_ReduceShell)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CrossingPairsSoup(benchmark::State& state) {
  const auto m = soup(size_t(state.range(0)), 5);
  size_t n = 0;
  for (auto _ : state) n = qva_algo::shell::crossing_pairs(m).size();
  state.counters["pairs"] = double(n);
}
BENCHMARK(BM_CrossingPairsSoup)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CrossingPairsShell(benchmark::State& state) {
  const auto& m = full_shell();
  size_t n = 0;
  for (auto _ : state) n = qva_algo::shell::crossing_pairs(m).size();
  state.counters["faces"] = double(m.faces.size());
  state.counters["pairs"] = double(n);
}
BENCHMARK(BM_CrossingPairsShell)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
