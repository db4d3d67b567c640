// Mesh file reading and writing on a 1,000,000-face closed torus (500,000
// vertices), the size of a dense intraoral scan, and welding its soup.
// Set QV_MESH_IO_BENCH_DUMP to a folder to also leave the files there (for
// timing other readers on the same data).
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "qv_mesh/io.hpp"
#include "qv_mesh/obj.hpp"
#include "qv_mesh/ply.hpp"
#include "qv_mesh/stl.hpp"
#include "qv_mesh/weld.hpp"

using namespace qv_mesh;

namespace {

// Times reading, writing and welding of one shared torus that is built on first use. The read
// benchmarks take their input from file_of(), which encodes the torus in memory once per format,
// so they measure parsing without the disk. The write benchmarks go to a reused buffer, or to a
// temporary file for the STL file case. Reads and welds also compare element counts with the torus
// and report an error when they differ.
const TriMesh& torus() {
  static const TriMesh m = [] {
    const uint32_t n = 1000, k = 500;
    TriMesh t;
    t.vertices.reserve(n * k);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < k; ++j) {
        const float u = 6.2831853f * float(i) / float(n), v = 6.2831853f * float(j) / float(k);
        const float r = 30.0f + 10.0f * std::cos(v);
        t.vertices.push_back({r * std::cos(u), r * std::sin(u), 10.0f * std::sin(v)});
      }
    auto at = [&](uint32_t i, uint32_t j) { return (i % n) * k + (j % k); };
    t.faces.reserve(2 * n * k);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < k; ++j) {
        t.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        t.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    return t;
  }();
  return m;
}

const std::vector<uint8_t>& file_of(io::MeshFormat f) {
  static std::vector<uint8_t> files[3];
  // The format serves as the array index, so its value must stay below 3; a further format needs a
  // larger array.
  auto& out = files[f];
  // An empty slot means not encoded yet. The slots are filled without a lock, so calls must come
  // from one thread at a time.
  if (out.empty()) {
    if (!io::write_to(out, torus(), f)) std::abort();
    // Runs only when a slot is first filled, so a dump folder receives just the formats that the
    // selected read benchmarks ask for.
    if (const char* dir = std::getenv("QV_MESH_IO_BENCH_DUMP"))
      if (!io::write(std::filesystem::path(dir) / ("torus." + std::string(f.extension())), torus(), f)) std::abort();
  }
  return out;
}

void read_bench(benchmark::State& state, io::MeshFormat f, float tol) {
  const auto& bytes = file_of(f);
  for (auto _ : state) {
    auto m = io::read_bytes(bytes, f, tol);
    // The torus has no collapsed or repeated faces, so a correct read gives back the same face
    // count even after welding.
    if (!m || m->faces.size() != torus().faces.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  // The library multiplies this value by the iterations and divides by the time: 1,000,000 faces
  // read 10 times in 2 s show as 5,000,000 faces/s.
  state.counters["faces/s"] =
      benchmark::Counter(double(torus().faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void write_bench(benchmark::State& state, io::MeshFormat f) {
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear() keeps the capacity, so later iterations can write without growing the buffer again.
    out.clear();
    if (!io::write_to(out, torus(), f)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void write_file_bench(benchmark::State& state, io::MeshFormat f) {
  const auto path = std::filesystem::temp_directory_path() / ("qv-mesh-io-bench." + std::string(f.extension()));
  for (auto _ : state)
    if (!io::write(path, torus(), f)) state.SkipWithError("write failed");
  // Removed after the loop, so deletion is not timed; each iteration writes to the same path.
  std::filesystem::remove(path);
}

void BM_ReadStlBinary(benchmark::State& s) { read_bench(s, io::MeshFormat::Stl, 0.0f); }
void BM_ReadStlBinaryTolerant(benchmark::State& s) { read_bench(s, io::MeshFormat::Stl, 1e-6f); }
void BM_ReadPlyBinary(benchmark::State& s) { read_bench(s, io::MeshFormat::Ply, 0.0f); }
void BM_ReadObj(benchmark::State& s) { read_bench(s, io::MeshFormat::Obj, 0.0f); }
void BM_WriteStlBinary(benchmark::State& s) { write_bench(s, io::MeshFormat::Stl); }
void BM_WritePlyBinary(benchmark::State& s) { write_bench(s, io::MeshFormat::Ply); }
void BM_WriteObj(benchmark::State& s) { write_bench(s, io::MeshFormat::Obj); }
void BM_WriteStlFile(benchmark::State& s) { write_file_bench(s, io::MeshFormat::Stl); }

// Expands the indexed faces to three loose corners each, 3,000,000 points, dropping the sharing
// that a weld has to find again.
std::vector<Vec3f> soup() {
  std::vector<Vec3f> c;
  c.reserve(3 * torus().faces.size());
  for (const Face& f : torus().faces)
    for (uint32_t v : f) c.push_back(torus().vertices[v]);
  return c;
}

void weld_bench(benchmark::State& state, float tol) {
  // Static, so both weld benchmarks share one soup and building it stays outside the loop.
  static const std::vector<Vec3f> corners = soup();
  for (auto _ : state) {
    TriMesh m = io::weld::weld_soup(corners, tol);
    // Each torus vertex lies on six faces, so 3,000,000 corners must come back to 500,000
    // vertices. More would mean copies left apart, fewer that distinct points were merged.
    if (m.vertices.size() != torus().vertices.size()) state.SkipWithError("weld lost vertices");
    benchmark::DoNotOptimize(m);
  }
  state.counters["faces/s"] =
      benchmark::Counter(double(torus().faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_WeldSoupExact(benchmark::State& s) { weld_bench(s, 0.0f); }
// Neighbouring grid points are at least about 0.12 apart, far beyond this tolerance, so the
// expected vertex count is the same as for the exact weld.
void BM_WeldSoupTolerant(benchmark::State& s) { weld_bench(s, 1e-6f); }

}  // namespace

BENCHMARK(BM_ReadStlBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStlBinaryTolerant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlyBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStlBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePlyBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStlFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldSoupExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldSoupTolerant)->Unit(benchmark::kMillisecond);
