// `aligners.output.report` with shells on the shipped sample pair, planned by
// `aligners.auto` as a new user's first run does, at draft (argument 0) and
// standard quality (argument 2, the default one; many minutes on a loaded
// machine). Everything runs on at most eight threads (QV_EXPORT_THREADS sets
// fewer, to match the cores a run is pinned to). Counters: the wall and
// CPU seconds of the export alone (the plan is made once, before), the files
// written, the files the export's print check passed and failed (every model
// and aligner is checked, crossings included), and the manifest verified.
// The machine's load average at the start is reported beside them: CPU
// seconds rise when other work shares the cores.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <tbb/global_control.h>

#include "qv_cli/cli.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_project/read.hpp"
#include "qva_algo/export/manifest.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_module/commands/registry.hpp"
#include "../common/usage.hpp"
#include "plan.hpp"

namespace {

using qv_bench::cpu_seconds;
using qv_bench::load_average;

namespace fs = std::filesystem;
using qv_json::Value;

constexpr int kMaxThreads = 8;

int export_threads() {
  const char* t = std::getenv("QV_EXPORT_THREADS");
  const int n = t ? std::atoi(t) : 0;
  return n > 0 && n < kMaxThreads ? n : kMaxThreads;
}

fs::path scratch() { return fs::temp_directory_path() / ("qv-bench-sample-export-" + std::to_string(::getpid())); }

// The planned sample case, made once for every run.
const qv_case::CaseState* planned() {
  static const auto made = []() -> std::optional<qv_project::Project> {
    const fs::path dir = scratch();
    fs::create_directories(dir);
    const fs::path project = dir / "sample.qvprj";
    std::string err;
    if (qv_bench::plan_sample_pair(project, err) != 0) return std::nullopt;
    auto codecs = qv_project::ModuleCodecs{};
    qva_model::register_aligners_codec(codecs);
    auto loaded = qv_project::load(project, codecs);
    if (!loaded) return std::nullopt;
    return std::move(loaded->project);
  }();
  return made ? &made->state : nullptr;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_SampleExport(benchmark::State& st) {
  static const char* const kQuality[] = {"draft", "light", "standard", "high"};
  const char* quality = kQuality[st.range(0)];
  const int threads = export_threads();
  tbb::global_control cap(tbb::global_control::max_allowed_parallelism, size_t(threads));
  const qv_case::CaseState* state = planned();
  if (!state) return st.SkipWithError("the sample pair could not be planned");
  const auto command = qva_module::commands::find("aligners.output.report");
  if (!command) return st.SkipWithError("no report command");
  const fs::path dir = scratch() / quality;
  for (auto _ : st) {
    fs::remove_all(dir);
    st.counters["load_avg"] = load_average();
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = command->execute(*state,
                                    Value{{"dir", dir.string()}, {"quality", quality}, {"threads", threads},
                                          {"self_intersections", true}, {"generated", "2027-01-04"},
                                          {"start_date", "2027-01-05"}},
                                    qv_jobs::JobCtx::detached());
    st.counters["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.counters["cpu_s"] = cpu_seconds() - c0;
    if (!r) return st.SkipWithError(r.error().message().c_str());
    const Value summary = Value::parse(slurp(dir / "print_check.json"), nullptr, false)["summary"];
    if (!summary.is_object()) return st.SkipWithError("no print check written");
    st.counters["checked"] = double(summary["checked"].get<uint64_t>());
    st.counters["passed"] = double(summary["passed"].get<uint64_t>());
    st.counters["failed"] = double(summary["failed"].size());
    const auto v = qva_algo::export_::manifest::verify(dir);
    const bool ok = v && v->verified == v->listed && v->missing.empty() && v->mismatched.empty() &&
                    v->unlisted.empty();
    st.counters["verified"] = ok ? double(v->verified) : -1.0;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SampleExport)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
