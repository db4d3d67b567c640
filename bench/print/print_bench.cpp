// Slicing a full build plate of the Saturn 4 Ultra 16K: 12 aligner-like
// shells (a thin inverted-U wall swept along a dental arch, about 250,000
// triangles each, 3 million in all) sliced at 50 µm straight into a GOO file.
// Reports the layers, the file size and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <vector>

#include "qv_base/version.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_print/goo/goo.hpp"
#include "qv_print/slice/slice.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One shell: the closed profile (outer arc over the crown, inner arc back,
// 0.75 mm apart) swept along a parabolic arch; the two ends are closed by
// strips between the arcs. `ns` samples along the arch, `na` per arc.
qv_mesh::TriMesh shell(double cx, double cy, uint32_t ns, uint32_t na, double phase) {
  const double width = 46.0, depth = 34.0, wall = 0.75, lift = 3.0;
  qv_mesh::TriMesh m;
  const uint32_t np = 2 * na;  // outer arc then inner arc
  for (uint32_t i = 0; i < ns; ++i) {
    const double s = double(i) / (ns - 1) * 2.0 - 1.0;  // -1 .. 1 along the arch
    const double x = cx + s * width / 2, y = cy + depth / 2 - depth * s * s;
    // Unit normal of the arch curve in the plane.
    double tx = width / 2, ty = -2.0 * depth * s;
    const double tl = std::hypot(tx, ty);
    tx /= tl;
    ty /= tl;
    const double nx = -ty, ny = tx;
    // Crown height waves with the teeth.
    const double crown = 9.0 + 1.2 * std::sin(s * 14 * kPi + phase);
    const double half = 4.0 + 0.8 * std::cos(s * 7 * kPi);
    for (uint32_t k = 0; k < np; ++k) {
      const bool outer = k < na;
      const double t = outer ? double(k) / (na - 1) : 1.0 - double(k - na) / (na - 1);
      const double a = kPi * t;  // 0 .. pi across the profile
      const double r = outer ? half : half - wall;
      const double h = outer ? crown : crown - wall;
      const double u = -std::cos(a) * r, v = std::sin(a) * h;
      m.vertices.push_back({float(x + nx * u), float(y + ny * u), float(lift + v)});
    }
  }
  auto at = [&](uint32_t i, uint32_t k) { return i * np + k % np; };
  for (uint32_t i = 0; i + 1 < ns; ++i)
    for (uint32_t k = 0; k < np; ++k) {
      m.faces.push_back({at(i, k), at(i + 1, k), at(i + 1, k + 1)});
      m.faces.push_back({at(i, k), at(i + 1, k + 1), at(i, k + 1)});
    }
  // End caps: strips between outer point k and inner point np-1-k.
  for (uint32_t k = 0; k + 1 < na; ++k) {
    const uint32_t o0 = k, o1 = k + 1, i0 = np - 1 - k, i1 = np - 2 - k;
    m.faces.push_back({at(0, o0), at(0, o1), at(0, i1)});
    m.faces.push_back({at(0, o0), at(0, i1), at(0, i0)});
    const uint32_t l = ns - 1;
    m.faces.push_back({at(l, o0), at(l, i1), at(l, o1)});
    m.faces.push_back({at(l, o0), at(l, i0), at(l, i1)});
  }
  if (qv_mesh::solid_topology(m).volume < 0)
    for (auto& f : m.faces) std::swap(f[1], f[2]);
  return m;
}

const std::vector<qv_mesh::TriMesh>& plate() {
  static const std::vector<qv_mesh::TriMesh> shells = [] {
    std::vector<qv_mesh::TriMesh> v;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col)
        v.push_back(shell(28.0 + col * 52.0, 22.0 + row * 38.0, 625, 100, row * 4 + col));
    return v;
  }();
  return shells;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Slicing alone (layers dropped): the slicer's own memory, two batches of
// layers at most. Runs first, so its peak is not the GOO file's; the peak
// of the process only grows, so the 8-thread pool goes before the full one.
void BM_SlicePlateOnly(benchmark::State& state) {
  const auto& shells = plate();
  std::vector<std::reference_wrapper<const qv_mesh::TriMesh>> refs(shells.begin(), shells.end());
  const auto profile = qv_print::profile::saturn_4_ultra_16k();
  const double rss_before = peak_rss_mb();
  size_t runs = 0;
  // Arg: pool threads (0: one per logical processor); fewer threads run first.
  tbb::task_arena arena(state.range(0) > 0 ? int(state.range(0)) : tbb::task_arena::automatic);
  for (auto _ : state) {
    arena.execute([&] {
      auto v = qv_print::slice::slice_plate(refs, profile, 50, [&](uint32_t, qv_print::slice::SlicedLayer l) {
        runs += l.runs.size();
        return qv_print::goo::GooResult<void>{};
      });
      benchmark::DoNotOptimize(v);
    });
  }
  state.counters["threads"] = arena.max_concurrency();
  state.counters["runs_per_pass"] = double(runs) / double(state.iterations());
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["rss_before_MB"] = rss_before;
}
BENCHMARK(BM_SlicePlateOnly)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SlicePlateToGoo(benchmark::State& state) {
  const auto& shells = plate();
  std::vector<std::reference_wrapper<const qv_mesh::TriMesh>> refs(shells.begin(), shells.end());
  size_t tris = 0, mesh_bytes = 0;
  for (const auto& m : shells) {
    tris += m.faces.size();
    mesh_bytes += m.faces.size() * sizeof(qv_mesh::Face) + m.vertices.size() * sizeof(qv_mesh::Vec3f);
  }
  const auto profile = qv_print::profile::saturn_4_ultra_16k();
  const uint32_t layer_um = 50;
  const double rss_before = peak_rss_mb();
  size_t goo_bytes = 0;
  uint32_t layers = 0;
  double volume = 0;
  for (auto _ : state) {
    layers = qv_print::slice::layer_count(refs, layer_um);
    qv_print::goo::JobSettings job;
    job.resin_name = "bench";
    job.layer_um = layer_um;
    auto header = qv_print::goo::Header::create(profile, job, layers, qv_base::kVersion, "bench");
    auto w = qv_print::goo::GooWriter::create({}, *header, job);
    auto v = qv_print::slice::slice_plate(refs, profile, layer_um,
                                          [&](uint32_t, qv_print::slice::SlicedLayer l) { return w->write_layer(l.runs); });
    if (!v) {
      state.SkipWithError(v.error().message().c_str());
      return;
    }
    volume = *v;
    auto bytes = std::move(*w).finish();
    goo_bytes = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["triangles"] = double(tris);
  state.counters["layers"] = layers;
  state.counters["volume_mm3"] = volume;
  state.counters["goo_MB"] = double(goo_bytes) / 1e6;
  state.counters["mesh_MB"] = double(mesh_bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["rss_before_MB"] = rss_before;
}
BENCHMARK(BM_SlicePlateToGoo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
