// `quorvex-cli run --in upper.stl --in lower.stl --cmd aligners.auto` on
// the fused fixture pair without tooth marks, as a new user would run it,
// without an export and with the full export of the print files
// (`export_dir` with `shells`: printable models and trimmed aligners at
// draft quality, the report and the manifest). The export is then checked
// as a user would: the manifest verified by the library and by b3sum, every
// printed aligner a closed outward solid, the report present; a failed
// check stops the benchmark with an error.
// Counters: the seconds of every step the pipeline reports, and the whole
// run; with the export the files, the verified files and the closed
// aligners. Arguments: faces per arch, export (0 or 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_mesh/stl.hpp"
#include "qva_algo/export/manifest.hpp"
#include "qva_testkit/pair.hpp"
#include "qva_testkit/write.hpp"

namespace {

namespace fs = std::filesystem;
using qv_json::Value;

std::vector<uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when the package checks out, else what is wrong.
std::string check_package(const fs::path& folder, const fs::path& scratch, benchmark::State& state) {
  const auto checked = qva_algo::export_::manifest::verify(folder);
  if (!checked) return "the manifest cannot be read";
  if (checked->listed == 0 || checked->verified != checked->listed || !checked->missing.empty() ||
      !checked->mismatched.empty() || !checked->unlisted.empty())
    return "the manifest does not verify";
  state.counters["verified"] = static_cast<double>(checked->verified);
  const auto text = bytes_of(folder / "manifest.json");
  const Value manifest = Value::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  const fs::path sums = scratch / "manifest.b3";
  {
    std::ofstream out(sums);
    for (const auto& f : manifest["files"]) out << std::string(f["blake3"]) << "  " << std::string(f["name"]) << "\n";
  }
  const std::string b3 = "cd '" + folder.string() + "' && b3sum --check --quiet '" + sums.string() + "'";
  if (std::system(b3.c_str()) != 0) return "b3sum refuses the manifest";
  size_t closed = 0, aligners = 0;
  for (const auto& f : manifest["files"]) {
    const std::string name = f["name"];
    if (!name.starts_with("stampa_resina/")) continue;
    ++aligners;
    auto mesh = qv_mesh::io::stl::read(bytes_of(folder / name), 0.0f);
    if (!mesh) return name + " cannot be read";
    const auto topo = qv_mesh::solid_topology(*mesh);
    if (topo.genus && topo.volume > 0) ++closed;
  }
  state.counters["aligner_files"] = static_cast<double>(aligners);
  state.counters["closed_aligners"] = static_cast<double>(closed);
  if (aligners == 0 || closed != aligners) return "an aligner is not a closed solid";
  if (!fs::is_regular_file(folder / "report.html") || fs::file_size(folder / "report.html") == 0)
    return "no report";
  return {};
}

void BM_AutoPipeline(benchmark::State& state) {
  const bool with_export = state.range(1) != 0;
  const auto dir = fs::temp_directory_path() / ("qv-bench-auto-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  qva_testkit::PairParams p;
  p.target_faces = static_cast<uint64_t>(state.range(0));
  const auto pair = qva_testkit::make_pair(p);
  if (!pair) {
    state.SkipWithError("no fixture pair");
    return;
  }
  auto bare = [](qv_mesh::TriMesh m) {
    m.vertex_labels.reset();
    m.face_labels.reset();
    return m;
  };
  const auto up = dir / "upper.stl", lo = dir / "lower.stl", out_dir = dir / "export";
  if (!qva_testkit::write_scan(bare(pair->upper.mesh), up) || !qva_testkit::write_scan(bare(pair->lower.mesh), lo)) {
    state.SkipWithError("fixtures not written");
    return;
  }
  const std::string cmd =
      with_export ? "aligners.auto=" + Value{{"export_dir", out_dir.string()}, {"shells", true}}.dump() : "aligners.auto";
  for (auto _ : state) {
    fs::remove_all(out_dir);
    std::istringstream in;
    std::ostringstream out, err;
    const auto t0 = std::chrono::steady_clock::now();
    const int status = qv_cli::run({"run", "--in", up.string(), "--in", lo.string(), "--cmd", cmd}, in, out, err);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) {
      state.SkipWithError(err.str().c_str());
      break;
    }
    const Value v = Value::parse(out.str());
    const Value& results = v["results"];
    const Value& report = results[results.size() - 1]["output"];
    std::map<std::string, int> seen;
    for (const auto& s : report["steps"]) {
      const std::string id = s["id"];
      // A step that runs per arch is counted per run: "...check", "...check#2".
      std::string key = id.substr(id.find('.') + 1);
      if (const int n = ++seen[key]; n > 1) key += "#" + std::to_string(n);
      state.counters[key] = s["seconds"].get<double>();
    }
    state.counters["total_s"] = total;
    state.counters["steps"] = static_cast<double>(report["steps"].size());
    if (with_export) {
      const Value& exported = report["steps"][report["steps"].size() - 1]["output"];
      state.counters["files"] = static_cast<double>(exported["files"].size());
      if (const std::string wrong = check_package(out_dir, dir, state); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        break;
      }
    }
    if (std::getenv("QV_BENCH_AUTO_OUT")) std::cerr << report.dump(1) << "\n";
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AutoPipeline)
    ->ArgNames({"faces", "export"})
    ->Args({50'000, 0})
    ->Args({50'000, 1})
    ->Args({500'000, 0})
    ->Args({500'000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
