// Saving and loading a project with two 500,000-face arch scans (about
// 250,000 vertices each, with normals), the size of dense intraoral scans.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "qv_project/read.hpp"
#include "qv_project/write.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_project;

// A wavy arch-like sheet of 2 * n * m faces with normals.
qv_mesh::TriMesh sheet(uint32_t n, uint32_t m, float phase) {
  qv_mesh::TriMesh t;
  // One more row and column of vertices than of cells: 1000 by 250 cells need 1001 * 251 = 251,251
  // vertices. Widening to size_t first keeps the product from wrapping at 32 bits.
  t.vertices.reserve(size_t{n + 1} * (m + 1));
  for (uint32_t i = 0; i <= n; ++i)
    for (uint32_t j = 0; j <= m; ++j) {
      const float u = 3.1415926f * float(i) / float(n), v = float(j) / float(m);
      const float r = 25.0f + 8.0f * v;
      // The sheet is a half ring with radius 25 to 33. The wave is scaled by v, so the inner edge
      // is flat and the outer one rises and falls by up to 4.
      t.vertices.push_back({r * std::cos(u), r * std::sin(u), 4.0f * std::sin(40.0f * u + phase) * v});
    }
  // Vertices are stored row by row; with m = 250, at(1, 0) is 251.
  auto at = [&](uint32_t i, uint32_t j) { return i * (m + 1) + j; };
  t.faces.reserve(size_t{2} * n * m);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < m; ++j) {
      t.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      t.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  // Normals are derived from the faces, so this must follow the loop above.
  t.update_normals();
  return t;
}

const Project& project() {
  static const Project p = [] {
    qv_case::CaseState st(qv_case::Case::make("BENCH"));
    const qv_case::ScanRole roles[] = {qv_case::ScanRole::Upper, qv_case::ScanRole::Lower};
    for (int k = 0; k < 2; ++k) {
      qv_case::Scan s;
      s.id = qv_json::Uuid::new_v4();
      s.role = roles[k];
      s.source_name = k == 0 ? "upper.stl" : "lower.stl";
      // The phase differs between the arches, so the project holds two different meshes and not
      // one stored twice.
      s.mesh = st.blobs.insert(sheet(1000, 250, float(k)));  // 500,000 faces
      st.case_.scans.push_back(s);
    }
    return Project::make(AppInfo{"bench", "0"}, "2024-01-01T00:00:00Z", std::move(st));
  }();
  return p;
}

fs::path target() { return fs::temp_directory_path() / "qv_project_bench.qvprj"; }

void BM_Save(benchmark::State& state) {
  const Project& p = project();
  for (auto _ : state) {
    auto r = save(target(), p);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  // Read after the loop, so that the file system query is not timed.
  state.counters["file_MB"] = double(fs::file_size(target())) / 1e6;
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
  // Lets this benchmark run alone under a filter: the file left by BM_Save is used if present,
  // otherwise one is written before timing starts.
  if (!fs::exists(target())) (void)save(target(), project());
  const ModuleCodecs codecs;
  for (auto _ : state) {
    auto r = load(target(), codecs);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  fs::remove(target());
  // fs::remove returns false for a file that does not exist, so a backup need not be there.
  fs::remove(target().string() + ".bak");
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
