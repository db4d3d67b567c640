// `aligners.occlusion.bite-registration.icp` through `quorvex-cli run` on
// the fixture pair, the upper arch put 2.7 mm and 4 degrees off its place
// and the bite scan in its own coordinates: the whole free search, timed,
// with the registered upper arch's RMS distance from the truth as counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_testkit/bite_case.hpp"

namespace {

namespace kit = qva_testkit::bite_case;

void BM_IcpThroughRun(benchmark::State& state) {
  // The process id keeps two benchmark runs on one machine from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-bite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto project = dir / "bite.qvprj";
  kit::Options o;
  // The quaternion is ordered x, y, z, w and holds the half angle: sin 2° = 0.0348995 and cos 2° =
  // 0.9993908, a turn of 4° about z. The shift's length is sqrt(1.5² + 1² + 2²) = 2.69 mm.
  o.upper_move = qv_case::Pose::make({1.5, -1.0, 2.0}, {0.0, 0.0, 0.0348995, 0.9993908});
  o.bite_scans = {kit::fixture_bite().mesh};
  if (!qv_project::save(project, qv_project::Project::make({"bench", "bench"}, "2026-01-01T00:00:00Z",
                                                           kit::make(o).with_state()))) {
    state.SkipWithError("project not saved");
    return;
  }
  // They start as NaN so that a failed run or load cannot be read as a perfect fit of 0.
  double rms = NAN, fit_lower = NAN, fit_upper = NAN;
  for (auto _ : state) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = qv_cli::run({"run", "--in", project.string(), "--cmd",
                                    "aligners.occlusion.bite-registration.icp", "--save", (dir / "after").string()},
                                   in, out, err);
    if (status != 0) {
      state.SkipWithError(err.str().c_str());
      // Leaves the loop rather than the function, so the temporary directory is still removed
      // below.
      break;
    }
    const auto v = qv_json::Value::parse(out.str())["results"][0]["output"];
    fit_lower = v["scans"][0]["lower"]["rms_mm"].get<double>();
    fit_upper = v["scans"][0]["upper"]["rms_mm"].get<double>();
  }
  // The command was given "after" as save path and the project is read back from "after.qvprj".
  // Loading happens after the loop and is not timed.
  if (auto loaded = qv_project::load(dir / "after.qvprj", qv_project::ModuleCodecs{})) {
    const auto& c = loaded->project.state;
    const auto& truth = kit::fixture_pair().upper.mesh.vertices;
    const auto& got = c.blobs.get(c.case_.scan(qv_case::ScanRole::Upper)->mesh)->vertices;
    // Vertices are paired by index, so the saved upper mesh must keep the fixture's vertex count
    // and order. The squared offsets of all three axes are summed per vertex and divided by the
    // vertex count: if each vertex were 0.1 mm off, the result would be 0.1.
    double sum = 0.0;
    for (size_t i = 0; i < truth.size(); ++i)
      for (int k = 0; k < 3; ++k) sum += std::pow(double(got[i][k]) - double(truth[i][k]), 2);
    rms = std::sqrt(sum / double(truth.size()));
  }
  state.counters["upper_rms_to_truth_mm"] = rms;
  state.counters["fit_rms_lower_mm"] = fit_lower;
  state.counters["fit_rms_upper_mm"] = fit_upper;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IcpThroughRun)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
