// Plain export of 2 arches x 30 stages of the 500,000-face fixture arches:
// every tooth moves a little at each stage. Counters: files and MB written
// per run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "qva_algo/export/plain.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::export_;
namespace fs = std::filesystem;

struct Arch1 {
  qva_testkit::ArchFixture fx;
  std::vector<uint16_t> labels;
  std::map<Fdi, Pose> rest;
  std::map<Fdi, int8_t> signs;
};

// Stages belong to the setup, not to an arch: one pose map per stage holds the teeth of both
// arches.
struct Setup {
  Arch1 upper, lower;
  std::vector<qva_model::Stage> stages;
};

Arch1 make(Arch arch) {
  qva_testkit::ArchParams p;
  p.arch = arch;
  p.target_faces = qva_testkit::kBenchFaces;
  Arch1 a{qva_testkit::make_arch(p).value(), {}, {}, {}};
  a.labels = *a.fx.mesh.vertex_labels;
  std::map<Fdi, qva_model::ToothFrame> frames;
  for (const auto& [t, truth] : a.fx.teeth) {
    frames.emplace(t, truth.frame);
    // Right-side teeth get -1, the others 1.
    a.signs.emplace(t, qva_algo::anatomy::is_right(t) ? -1 : 1);
  }
  a.rest = rest_poses(frames);
  return a;
}

// Built on the first call and kept for the whole process, so fixture generation stays outside the
// timed loop.
const Setup& setup() {
  static const Setup s = [] {
    Setup s{make(Arch::Upper), make(Arch::Lower), {}};
    for (uint32_t k = 1; k <= 30; ++k) {
      qva_model::Stage st;
      st.index = k;
      // Both arches write to the same map, so their tooth keys must differ or the lower pose would
      // replace the upper. The rest pose supplies only the key.
      for (const Arch1* a : {&s.upper, &s.lower})
        for (const auto& [t, r] : a->rest) {
          // Half the turn about y, as the quaternion (w last) needs: 0.004 rad per stage, so stage
          // 30 turns 0.12 rad with h = 0.06 and shifts x by 0.3.
          const double h = 0.5 * 0.004 * k;
          st.poses[t] = Pose::make({0.01 * k, 0.005 * k, 0.002 * k}, {0, std::sin(h), 0, std::cos(h)});
        }
      s.stages.push_back(std::move(st));
    }
    return s;
  }();
  return s;
}

void BM_PlainExport2x30(benchmark::State& st) {
  const Setup& s = setup();
  const ExportInput in{{{s.upper.fx.mesh, s.upper.labels, s.upper.rest, s.upper.signs, nullptr, Arch::Upper},
                        {s.lower.fx.mesh, s.lower.labels, s.lower.rest, s.lower.signs, nullptr, Arch::Lower}},
                       s.stages};
  // The process id keeps concurrent runs out of each other's output.
  const fs::path dir = fs::temp_directory_path() / ("qv-export-bench-" + std::to_string(::getpid()));
  Params p;
  p.dir = dir.string();
  p.start_date = "2025-06-02";
  uint64_t bytes = 0;
  size_t files = 0;
  for (auto _ : st) {
    auto r = run(in, p, {});
    if (!r) {
      st.SkipWithError(r.error().message().c_str());
      // Leaves the loop rather than the function, so the final removal still clears partial
      // output.
      break;
    }
    // Restarted each iteration: the counters describe the last run, not the sum of all three.
    bytes = 0;
    for (const auto& f : r->files) bytes += f.bytes;
    files = r->files.size();
    // Deletion is untimed, and the next iteration writes to a fresh directory.
    st.PauseTiming();
    fs::remove_all(dir);
    st.ResumeTiming();
  }
  fs::remove_all(dir);
  st.counters["files"] = static_cast<double>(files);
  st.counters["MB"] = static_cast<double>(bytes) / 1e6;
  st.counters["faces_per_arch"] = static_cast<double>(s.upper.fx.mesh.faces.size());
}
BENCHMARK(BM_PlainExport2x30)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

