// Prepare and slice ten stage models (the plates they need are counted), as the print window's
// worker does it: the models of a case staged by the aligner module (the
// test kit's print case, lower arch, 10 stages, built by the module's
// shell provider at 0.5 mm), read from STL files, oriented, supported,
// placed and sliced into GOO bytes in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "qv_mesh/io.hpp"
#include "qv_print/profile/profile.hpp"
#include "qv_print_window/resin/resin.hpp"
#include "qv_print_window/work/prepare.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/export/shells/provider.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_print_window;
using qva_algo::anatomy::Arch;

constexpr uint32_t kModels = 10;

const std::vector<work::Source>& models() {
  static const std::vector<work::Source> s = [] {
    const fs::path dir = fs::temp_directory_path() / ("qv-pw-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto state = qva_testkit::print_case::print_case({{Arch::Lower}, 6'000, 3, kModels});
    const auto& st = *state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
    namespace ex = qva_module::commands::export_;
    const auto arches = ex::prepare(state, st).value();
    const auto in = ex::input(arches, st);
    ex::shells::Options o;
    o.voxel_mm = 0.5;
    o.tolerance_mm = 0.05;
    o.date = *qva_algo::schedule::Date::parse("2026-01-05");
    o.stamp = false;
    auto made = ex::shells::ShellProvider::make(state, st, in.series, o).value();
    auto& p = *std::get<std::unique_ptr<ex::shells::ShellProvider>>(made);
    std::vector<work::Source> out;
    for (uint32_t k = 1; k <= kModels; ++k) {
      const auto m = p.model(Arch::Lower, k).value().value();
      const fs::path f = dir / ("model_" + std::to_string(k) + ".stl");
      (void)qv_mesh::io::write(f, m, qv_mesh::io::MeshFormat::Stl).value();
      out.push_back({"M" + std::to_string(k), f});
    }
    return out;
  }();
  return s;
}

void BM_PrepareOnePlateOfTenStageModels(benchmark::State& state) {
  const auto& src = models();
  const resin::Resin r{"Model resin", 50, 2.5f, 30.0f, 4, 1.0f, 1.1f};
  auto job = qv_print::job::PrintJob::make(qv_print::profile::saturn_4_ultra_16k(), r.job_settings(), 2.0f, 2.0f, 1.1f);
  size_t plates = 0, layers = 0, faces = 0;
  std::string failure;
  for (auto _ : state) {
    work::CancelFlag c{false};
    work::Progress pr;
    auto p = work::prepare(src, job, c, pr);
    if (!p) {
      failure = p.error().detail;
      break;
    }
    plates = p->plates.size();
    layers = p->plates.front().summary.layers;
    faces = 0;
    for (const auto& pp : p->placed.plates)
      for (const auto& part : pp.parts) faces += part.mesh.faces.size();
    benchmark::DoNotOptimize(p->plates.front().goo.data());
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.counters["plates"] = double(plates);
  state.counters["layers"] = double(layers);
  state.counters["model_faces"] = double(faces);
}
BENCHMARK(BM_PrepareOnePlateOfTenStageModels)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
