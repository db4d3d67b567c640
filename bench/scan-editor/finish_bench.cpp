// The mesh repairs of the scan editor on a scan-like arch of about 400,000
// faces with a ragged border and the small gum islands scanners leave:
// "finish" (clean, close every hole but the base, optimise within
// 0.015 mm), and hole filling alone after four holes are punched.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "qv_scanner/editor/editor.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qv_scanner::editor;

// Made once and shared. A fixture that cannot be made aborts the program, as there would be
// nothing to measure.
const qv_mesh::TriMesh& arch() {
  static const qv_mesh::TriMesh m = [] {
    qva_testkit::ArchParams p;
    p.target_faces = 418'000;
    p.ragged_border = true;
    auto a = qva_testkit::make_arch(p);
    if (!a) std::abort();
    return std::move(a->mesh);
  }();
  return m;
}

// The arch with four holes of 1.5 mm at crown centres.
const qv_mesh::TriMesh& holed() {
  static const qv_mesh::TriMesh m = [] {
    qva_testkit::ArchParams p;
    p.target_faces = 400'000;
    auto a = qva_testkit::make_arch(p);
    if (!a) std::abort();
    std::vector<qv_mesh::Vec3f> centres;
    // Takes seeds 0, 3, 6 and 9, which spreads the holes along the arch; with fewer than ten seeds
    // there are fewer holes.
    for (size_t i = 0; i < a->seeds.size() && centres.size() < 4; i += 3) {
      const auto& p = a->seeds[i].position;
      centres.push_back({float(p[0]), float(p[1]), float(p[2])});
    }
    qv_mesh::TriMesh out;
    // All vertices are kept so that the face indices stay valid; those inside the holes are simply
    // no longer used by a face.
    out.vertices = a->mesh.vertices;
    for (const auto& f : a->mesh.faces) {
      bool keep = true;
      for (uint32_t v : f)
        for (const auto& c : centres) {
          const auto d = qv_mesh::sub(a->mesh.vertices[v], c);
          // One vertex closer than 1.5 mm to a centre drops the whole face, so a hole reaches
          // slightly past that radius and has a jagged rim. Squared lengths are compared, here
          // against 2.25, to avoid the root.
          if (qv_mesh::dot(d, d) < 1.5f * 1.5f) keep = false;
        }
      if (keep) out.faces.push_back(f);
    }
    return out;
  }();
  return m;
}

void run(benchmark::State& state, const qv_mesh::TriMesh& mesh, const MeshOp& op) {
  // Holds the report of the latest iteration; the counters below come from it and are not
  // averages.
  qv_json::Value last;
  for (auto _ : state) {
    // The repair changes the editor's mesh, so every iteration gets a fresh copy with the clock
    // stopped. Otherwise the second one would repair a mesh that is already repaired.
    state.PauseTiming();
    ScanEditor e(qv_mesh::PointCloud{});
    e.set_mesh(mesh);
    state.ResumeTiming();
    auto r = e.apply_mesh(op);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    last = std::move(*r);
  }
  state.counters["faces_in"] = double(mesh.faces.size());
  state.counters["faces_out"] = last.at("faces").get<double>();
  // Only some reports carry this nested object, so it is looked for before its fields are read. A
  // hole count at the top level is picked up separately below.
  if (last.contains("finish")) {
    const auto& f = last.at("finish");
    state.counters["holes_filled"] = f.at("holes_filled").get<double>();
    state.counters["islands_removed"] = f.at("islands_removed").get<double>();
    state.counters["boundary_loops"] = f.at("boundary_loops").get<double>();
    state.counters["clean_s"] = f.at("clean_s").get<double>();
    state.counters["holes_s"] = f.at("holes_s").get<double>();
    state.counters["optimise_s"] = f.at("optimise_s").get<double>();
  }
  if (last.contains("holes_filled")) state.counters["holes_filled"] = last.at("holes_filled").get<double>();
}

void BM_Finish400k(benchmark::State& s) { run(s, arch(), mesh_op::Finish{}); }
void BM_FinishHoled400k(benchmark::State& s) { run(s, holed(), mesh_op::Finish{}); }
void BM_FillHoles400k(benchmark::State& s) { run(s, holed(), mesh_op::FillHoles{100000}); }

BENCHMARK(BM_Finish400k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FinishHoled400k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FillHoles400k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
