/*
 * Times three parts of the trim's cutting code: building the untrimmed shell of a closed arch,
 * dividing an open labelled arch into its parts, and plugging the tunnel in an offset frame. The
 * two arch benchmarks share fixtures that are made once and fetched before the timed loop, so
 * generating them is not counted. The plug benchmark prepares its own small shell and model first,
 * so only the plugging is timed. The result counters come from the last iteration.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "cut_fixture.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qva_algo/trim/cut/model.hpp"
#include "qva_algo/trim/cut/repair.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::trim;

// The first call builds both arches, whichever one is asked for, and both stay in memory until the
// program ends.
const qva_testkit::ArchFixture& arch(bool closed) {
  static const auto make = [](bool c) {
    qva_testkit::ArchParams p;
    p.arch = anatomy::Arch::Lower;
    p.target_faces = qva_testkit::kBenchFaces;
    p.closed = c;
    return *qva_testkit::make_arch(p);
  };
  static const qva_testkit::ArchFixture open = make(false);
  static const qva_testkit::ArchFixture solid = make(true);
  return closed ? solid : open;
}

// The shell wall of the closed 500,000-face arch, 0.5 mm clearance, 0.75 mm wall.
void BM_UntrimmedShell(benchmark::State& state) {
  const auto& fx = arch(true);
  // Benchmark arguments are integers, so the voxel size is given in hundredths of a millimetre: 10
  // means 0.10 and 15 means 0.15.
  const double voxel = double(state.range(0)) / 100.0;
  size_t voxels = 0;
  for (auto _ : state) {
    auto g = model::untrimmed_shell(fx.mesh, voxel, 0.3, 0.05, 0.75, nullptr, 0.0);
    if (!g) state.SkipWithError(g.error().message().c_str());
    voxels = g->band_voxel_count();
    benchmark::DoNotOptimize(g);
  }
  state.counters["faces"] = double(fx.mesh.faces.size());
  state.counters["band_voxels"] = double(voxels);
}
BENCHMARK(BM_UntrimmedShell)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ModelParts(benchmark::State& state) {
  const auto& fx = arch(false);
  std::vector<Vec3> v;
  for (const auto& p : fx.mesh.vertices) v.push_back({p[0], p[1], p[2]});
  for (auto _ : state) {
    auto p = model::parts(v, fx.mesh.faces, *fx.mesh.vertex_labels, {}, std::nullopt);
    benchmark::DoNotOptimize(p);
  }
  state.counters["faces"] = double(fx.mesh.faces.size());
}
BENCHMARK(BM_ModelParts)->Unit(benchmark::kMillisecond);

// The outer surface 0.6 mm around a frame with a 2 mm hole, at 0.05 mm:
// one tunnel to plug.
void BM_PlugHoles(benchmark::State& state) {
  const auto f = cut_test::frame(4, 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}});
  const auto model = f.mesh();
  // The 0.8 reaches 0.2, or four voxels, past the 0.6 offset below. That offset narrows the 2 mm
  // hole to 0.8 mm, so the shell still has a tunnel to plug.
  auto field = *qv_geom::sdf::SdfGrid::from_mesh(model, 0.05f, 0.8f);
  (void)field.offset(0.6f);
  const auto shell = field.to_mesh();
  const qv_mesh::TriMesh* meshes[] = {&model};
  const auto m = *holes::Model::make(meshes);
  int64_t g = 0;
  for (auto _ : state) {
    auto p = holes::plug_holes(shell, m, WallSpec{0.6, 0.2, 0.0, 0.05}, false, 0);
    // The genus after plugging: 0 means the tunnel was closed, 1 that it is still there.
    g = p.genus;
    benchmark::DoNotOptimize(p);
  }
  state.counters["faces"] = double(shell.faces.size());
  state.counters["genus_after"] = double(g);
}
BENCHMARK(BM_PlugHoles)->Unit(benchmark::kMillisecond);

}  // namespace
