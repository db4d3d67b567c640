// The main road of every case as it stands, end to end on the 500,000-face
// scan-like upper arch of the test kit: import of the STL file (read, clean,
// rescale, orient), finishing (cleaning, hole filling, decimation to the
// tolerance), automatic seeding and tooth segmentation, each stage timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "qv_case/import.hpp"
#include "qv_geom/finish.hpp"
#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"

namespace {

using namespace qva_algo;
using Clock = std::chrono::steady_clock;

// The scan written once per run into a folder of its own, removed when the
// program ends (it is 25 MB).
struct ScanFile {
  std::filesystem::path dir, file;
  // Runs on the first call of scan_file(), ahead of the timing loop, so making and writing the
  // fixture is not measured.
  ScanFile() {
    qva_testkit::ArchParams p;
    p.arch = anatomy::Arch::Upper;
    p.target_faces = qva_testkit::kBenchFaces;
    const qva_testkit::ArchFixture f = *qva_testkit::make_arch(p);
    // The process id keeps programs running at the same time from sharing, and deleting, each
    // other's folder.
    dir = std::filesystem::temp_directory_path() / ("qv-main-road-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    file = dir / "upper.stl";
    if (!qva_testkit::write_scan(f.mesh, file)) {
      // Cleaned up by hand because abort() runs no destructors, and this object's would not run
      // anyway before its constructor has finished.
      std::filesystem::remove_all(dir);
      std::abort();
    }
  }
  ~ScanFile() {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the program.
    std::filesystem::remove_all(dir, ec);
  }
  // A copy would delete the folder in its destructor while the original still needs it.
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;
};

const std::filesystem::path& scan_file() {
  static const ScanFile scan;
  return scan.file;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_MainRoadUpper500k(benchmark::State& state) {
  const auto& file = scan_file();
  double t_import = 0, t_finish = 0, t_seed = 0, t_segment = 0;
  size_t faces_in = 0, faces_finished = 0, teeth = 0, seeds = 0;
  for (auto _ : state) {
    // The clock is restarted before each stage, so the work between stages, such as copying the
    // vertices, is in the benchmark's total but in none of the stage counters.
    auto t = Clock::now();
    auto scan = qv_case::import::prepare(file, qv_jobs::JobCtx::detached());
    if (!scan) {
      // A failed stage ends the benchmark at once, as each later stage needs the result of the one
      // before. No counters are set then.
      state.SkipWithError(scan.error().message().c_str());
      return;
    }
    t_import += seconds_since(t);
    faces_in = scan->mesh->faces.size();

    t = Clock::now();
    auto finished = qv_geom::finish::finish_mesh(
        *scan->mesh, qv_geom::finish::FinishParams{}, [](qv_geom::finish::FinishStage) {}, [] { return false; });
    if (!finished) {
      state.SkipWithError(finished.error().message().c_str());
      return;
    }
    t_finish += seconds_since(t);
    // Refers into finished, which must therefore live until segmentation is done.
    const qv_mesh::TriMesh& m = finished->mesh;
    faces_finished = m.faces.size();
    std::vector<Vec3> vertices;
    vertices.reserve(m.vertices.size());
    // Keeps the vertex order, so the indices in m.faces remain valid for the copy.
    for (const auto& v : m.vertices) vertices.push_back({v[0], v[1], v[2]});

    t = Clock::now();
    auto seeded = autoseed::run({vertices, m.faces, anatomy::Arch::Upper, false}, autoseed::Params{});
    if (!seeded) {
      state.SkipWithError(seeded.error().message().c_str());
      return;
    }
    t_seed += seconds_since(t);
    seeds = seeded->seeds.size();

    t = Clock::now();
    const segmentation::Input in{vertices, m.faces, seeded->seeds, nullptr, anatomy::Arch::Upper};
    auto out = segmentation::run(in, segmentation::Params{});
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    t_segment += seconds_since(t);
    teeth = out->teeth;
  }
  // The times are sums over the iterations and become averages here; the counts below are those of
  // the last iteration.
  const double n = double(state.iterations());
  state.counters["import_s"] = t_import / n;
  state.counters["finish_s"] = t_finish / n;
  state.counters["seed_s"] = t_seed / n;
  state.counters["segment_s"] = t_segment / n;
  state.counters["faces_in"] = double(faces_in);
  state.counters["faces_finished"] = double(faces_finished);
  state.counters["seeds"] = double(seeds);
  state.counters["teeth"] = double(teeth);
}
// Wall time, like the stage clocks, so the total can be set against their sum.
BENCHMARK(BM_MainRoadUpper500k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
