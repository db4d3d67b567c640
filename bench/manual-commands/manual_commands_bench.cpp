// The tooth brush command on the 500,000-face test-kit arch: one stroke of
// five points (radius 1.5 mm) as the workspace sends it, which builds the
// scan index (k-d tree, adjacency, normals) and dabs every half radius, then
// stores the arch's new colours. A second benchmark lands strokes on an undo
// stack with the workspace's budget and counts the strokes it keeps.
#include <benchmark/benchmark.h>

#include <cmath>

#include "qv_command/undo.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using qv_json::Value;

struct Bench {
  qv_case::CaseState state{qv_case::Case::make("BENCH")};
  std::vector<qv_mesh::Vec3f> marks;
  std::vector<qv_mesh::Vec3f> spots;  // scan vertices spread over the arch
};

const Bench& bench_case() {
  static const Bench b = [] {
    Bench out;
    qva_testkit::ArchParams p;
    p.target_faces = qva_testkit::kBenchFaces;
    const auto fx = qva_testkit::make_arch(p).value();
    qv_case::Scan scan;
    scan.role = qv_case::ScanRole::Upper;
    scan.source_name = "upper.stl";
    scan.mesh = out.state.blobs.insert(fx.mesh);
    out.state.case_.scans.push_back(scan);
    qva_model::AlignersState s;
    s.labels[qv_case::ScanRole::Upper] = scan.mesh;
    s.seeds = fx.seeds;
    out.state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(s));
    for (const auto& sd : fx.seeds)
      out.marks.push_back({float(sd.position[0]), float(sd.position[1]), float(sd.position[2])});
    const size_t n = fx.mesh.vertices.size();
    for (size_t i = 0; i < 400; ++i) out.spots.push_back(fx.mesh.vertices[(i * 104729) % n]);
    return out;
  }();
  return b;
}

// A stroke of five points from `m`, 1 mm apart.
Value stroke(const qv_mesh::Vec3f& m, uint8_t label) {
  Value pts = Value::array();
  for (int k = 1; k <= 4; ++k) pts.push_back(Value::array({m[0] + k * 1.0, m[1], m[2]}));
  return {{"label", label},
          {"centre", Value::array({m[0], m[1], m[2]})},
          {"radius_mm", 1.5},
          {"stroke", pts}};
}

void BM_BrushStroke(benchmark::State& state) {
  const Bench& b = bench_case();
  const auto brush = qva_module::commands::find("aligners.preparation.segmentation.manual-brush");
  size_t changed = 0;
  for (auto _ : state) {
    auto r = brush->execute(b.state, stroke(b.marks[4], 12), qv_jobs::JobCtx::detached());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    changed = r->second["changed_vertices"].get<size_t>();
    benchmark::DoNotOptimize(r);
  }
  state.counters["changed_vertices"] = double(changed);
  state.counters["scan_vertices"] = double(b.state.blobs.get(b.state.case_.scans[0].mesh)->vertices.size());
}
BENCHMARK(BM_BrushStroke)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Strokes kept on an undo stack of the workspace's budget (1 GiB), each
// stroke on a new spot so that every one stores new colours.
void BM_UndoStrokesKept(benchmark::State& state) {
  const Bench& b = bench_case();
  const auto brush = qva_module::commands::find("aligners.preparation.segmentation.manual-brush");
  size_t kept = 0;
  double bytes_per_stroke = 0.0;
  for (auto _ : state) {
    qv_command::UndoStack undo(std::make_shared<const qv_case::CaseState>(b.state), qv_command::kUndoBudgetBytes);
    const uint64_t start = undo.memory_bytes();
    for (size_t i = 0; i < 160; ++i) {
      auto r = brush->execute(*undo.current(), stroke(b.spots[i], uint8_t(i % 2 ? 21 : 11)),
                             qv_jobs::JobCtx::detached());
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      undo.push("stroke", std::make_shared<const qv_case::CaseState>(std::move(r->first)));
      if (i == 0) bytes_per_stroke = double(undo.memory_bytes() - start);
    }
    kept = undo.versions().size() - 1;
    state.counters["MB_kept"] = double(undo.memory_bytes()) / 1e6;
  }
  state.counters["strokes_kept"] = double(kept);
  state.counters["MB_per_stroke"] = bytes_per_stroke / 1e6;
}
BENCHMARK(BM_UndoStrokesKept)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
