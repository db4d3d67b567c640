// Closing the open 500,000-face upper fixture arch on a flat base, as every
// import of an open scan does, and the analysis of its openings alone; the
// same arch with a hole through its middle, as a scan that missed the palate.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <cstdio>

#include "qva_algo/scan_base/openings.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;

// Built once on first use and also the source of the holed arch below. The reason for a failure is
// printed before the abort.
const qv_mesh::TriMesh& arch500k() {
  static const qv_mesh::TriMesh mesh = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Upper;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_arch(p);
    if (!f) {
      std::fprintf(stderr, "fixture: %s\n", f.error().message().c_str());
      std::abort();
    }
    return std::move(f->mesh);
  }();
  return mesh;
}

void BM_MakeBaseArch500k(benchmark::State& state) {
  const auto& mesh = arch500k();
  // The direction is found before the loop, so the time is that of make_base alone. It is
  // dereferenced directly, so the mesh must have one.
  const Vec3 dir = *scan_base::occlusal_direction(mesh);
  for (auto _ : state) {
    auto b = scan_base::make_base(mesh, dir, 3.0);
    benchmark::DoNotOptimize(b);
  }
  state.counters["faces"] = double(mesh.faces.size());
}
BENCHMARK(BM_MakeBaseArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Faces within 17 mm of the vertex nearest the arch's centre in plan are
// removed: the hole filler's patch gets about 33,000 new vertices.
const qv_mesh::TriMesh& holed_arch500k() {
  static const qv_mesh::TriMesh mesh = [] {
    qv_mesh::TriMesh m = arch500k();
    // The mean of all vertices in x and y only; it has no height, which is why the nearest vertex
    // is looked up next to supply a full 3D point.
    double cx = 0.0, cy = 0.0;
    for (const auto& v : m.vertices) {
      cx += v[0];
      cy += v[1];
    }
    cx /= double(m.vertices.size());
    cy /= double(m.vertices.size());
    size_t centre = 0;
    // Starts above any real squared distance, so the first vertex is always taken; on a tie the
    // earlier one stays.
    double best = 1e300;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      const double dx = m.vertices[i][0] - cx, dy = m.vertices[i][1] - cy;
      if (dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        centre = i;
      }
    }
    const qv_mesh::Vec3f c = m.vertices[centre];
    std::vector<qv_mesh::Face> faces;
    std::vector<uint16_t> labels;
    for (size_t f = 0; f < m.faces.size(); ++f) {
      double d2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        // Tests the face's centroid, and in all three axes, so a face above or below the centre
        // counts its height too. The cast of the first term makes the whole sum double.
        const double mid = (double(m.vertices[m.faces[f][0]][a]) + m.vertices[m.faces[f][1]][a] +
                            m.vertices[m.faces[f][2]][a]) / 3.0;
        d2 += (mid - c[a]) * (mid - c[a]);
      }
      if (d2 <= 17.0 * 17.0) continue;
      faces.push_back(m.faces[f]);
      // Labels run parallel to faces, so a label is kept exactly when its face is.
      if (m.face_labels) labels.push_back((*m.face_labels)[f]);
    }
    // Only faces and labels are replaced. The vertex array stays whole, so the remaining indices
    // need no renumbering.
    m.faces = std::move(faces);
    if (m.face_labels) m.face_labels = std::move(labels);
    return m;
  }();
  return mesh;
}

void BM_MakeBaseHoledArch500k(benchmark::State& state) {
  const auto& mesh = holed_arch500k();
  const Vec3 dir = *scan_base::occlusal_direction(mesh);
  // The arena limits the parallel work started inside execute to the thread count given as the
  // benchmark's argument, so the same closing can be compared on 1 and 8 threads.
  tbb::task_arena arena(int(state.range(0)));
  size_t added = 0;
  for (auto _ : state)
    arena.execute([&] {
      auto b = scan_base::make_base(mesh, dir, 3.0);
      // An error and a successful result without a base both count as 0 added vertices. The value
      // reported is that of the last iteration.
      added = b && *b ? (*b)->sources.size() : 0;
      benchmark::DoNotOptimize(b);
    });
  state.counters["threads"] = double(state.range(0));
  state.counters["vertices_added"] = double(added);
}
BENCHMARK(BM_MakeBaseHoledArch500k)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

// The direction is again found outside the loop, since it has a benchmark of its own below.
void BM_OpeningsArch500k(benchmark::State& state) {
  const auto& mesh = arch500k();
  const Vec3 dir = *scan_base::occlusal_direction(mesh);
  for (auto _ : state) {
    auto o = scan_base::openings(mesh.vertices, mesh.faces, dir);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_OpeningsArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OcclusalDirectionArch500k(benchmark::State& state) {
  const auto& mesh = arch500k();
  for (auto _ : state) {
    auto d = scan_base::occlusal_direction(mesh);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_OcclusalDirectionArch500k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
