// From two STL files without tooth marks to 3D teeth through
// `quorvex-cli run`: import, orientation, numbering, separation, check,
// tooth axes, crowns, gingiva and the teeth build, each run on the project
// the one before saved. Counters: each command's seconds (the run less a
// run that only loads and saves), the teeth found per arch, the worst and
// mean per-tooth label IoU against the truth, the open and non-manifold
// edges of every crown and gum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "qv_cli/cli.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_project/read.hpp"
#include "qva_model/state.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_testkit/pair.hpp"
#include "qva_testkit/write.hpp"

namespace {

namespace fs = std::filesystem;
using qv_json::Value;

// A vertex position used as a map key. Equality is exact, with no tolerance, so two points match
// only if their coordinates are equal as floats.
struct Key {
  float x, y, z;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  // Each axis gets its own odd multiplier before the XOR, so swapping x and y normally changes the
  // hash. Going through std::hash<float> keeps 0.0 and -0.0 on the same hash, which the map needs
  // because the two compare equal.
  size_t operator()(const Key& k) const {
    auto h = [](float f) { return std::hash<float>{}(f); };
    return h(k.x) * 73856093u ^ h(k.y) * 19349663u ^ h(k.z) * 83492791u;
  }
};

void BM_TeethCommandsThroughRun(benchmark::State& state) {
  // The process id in the name keeps two runs at the same time from writing into each other's
  // projects.
  const auto dir = fs::temp_directory_path() / ("qv-bench-teeth-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto pair = qva_testkit::make_pair({});
  if (!pair) {
    state.SkipWithError("no fixture pair");
    return;
  }
  // Takes the mesh by value, so the labels are removed from a copy and the pair keeps its own as
  // the truth for the scoring below.
  auto bare = [](qv_mesh::TriMesh m) {
    m.vertex_labels.reset();
    m.face_labels.reset();
    return m;
  };
  const auto up = dir / "upper.stl", lo = dir / "lower.stl";
  if (!qva_testkit::write_scan(bare(pair->upper.mesh), up) || !qva_testkit::write_scan(bare(pair->lower.mesh), lo)) {
    state.SkipWithError("fixtures not written");
    return;
  }
  const Value files{{"files", Value::array({Value{{"path", up.string()}, {"role", "upper"}},
                                            Value{{"path", lo.string()}, {"role", "lower"}}})}};
  // The order is part of the logic, since each command works on the project saved by the one
  // before. The code below also finds projects by position: step1 must be the numbering, and the
  // last two must be the gingiva and the teeth build. Adding or moving a step means checking those
  // indices.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"import", "aligners.case.import-scans=" + files.dump()},
      {"numbering", "aligners.preparation.numbering.automatic"},
      {"orientation", "aligners.preparation.orientation.automatic"},
      {"segmentation", "aligners.preparation.segmentation.automatic"},
      {"check", "aligners.preparation.segmentation.check={\"correct\":true}"},
      {"frames", "aligners.teeth.frames"},
      {"reconstruction", "aligners.preparation.reconstruction.automatic"},
      {"gingiva", "aligners.preparation.gingiva"},
      {"teeth_build", "aligners.teeth.build"},
  };
  // Runs the command line in this process and returns the wall seconds, or -1 when the exit status
  // is not zero. out_text then holds the error stream instead of the normal output, so the caller
  // can report it.
  auto run = [&](std::vector<std::string> args, std::string& out_text) {
    std::istringstream in;
    std::ostringstream out, err;
    const auto t0 = std::chrono::steady_clock::now();
    const int status = qv_cli::run(args, in, out, err);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out_text = status == 0 ? out.str() : err.str();
    return status == 0 ? s : -1.0;
  };
  std::map<std::string, double> seconds;
  Value outputs = Value::object();
  for (auto _ : state) {
    fs::path prev;
    for (size_t i = 0; i < steps.size(); ++i) {
      const fs::path next = dir / ("step" + std::to_string(i));
      std::vector<std::string> args{"run"};
      // The first step has no project to open. Later ones read the previous save with its
      // extension added: step 0 saves to "step0" and step 1 opens "step0.qvprj".
      if (!prev.empty()) args.insert(args.end(), {"--in", prev.string() + ".qvprj"});
      args.insert(args.end(), {"--cmd", steps[i].second, "--save", next.string()});
      std::string text;
      const double s = run(args, text);
      if (s < 0) {
        state.SkipWithError((steps[i].first + ": " + text).c_str());
        return;
      }
      // The baseline opens and saves the same input project with no command, so its time can be
      // taken off the step. The import has no input project, so its time stays whole.
      double base = 0.0;
      if (!prev.empty()) {
        std::string ignored;
        base = run({"run", "--in", prev.string() + ".qvprj", "--save", (dir / "base").string()}, ignored);
      }
      // A failed baseline returns -1, and the clamp keeps that from adding a second: 4.0 s with a
      // base of -1 stays 4.0, not 5.0.
      seconds[steps[i].first] = s - std::max(base, 0.0);
      outputs[steps[i].first] = Value::parse(text)["results"].back()["output"];
      prev = next;
    }
  }
  for (const auto& [k, s] : seconds) state.counters["s_" + k] = s;
  // The case after the teeth build: labels against the truth, solids.
  qv_project::ModuleCodecs codecs;
  // The codec is registered before the loads because the code below reads the aligners module data
  // out of the loaded projects.
  qva_model::register_aligners_codec(codecs);
  // With nine steps this is step7, saved by the gingiva command, and the next line opens step8,
  // saved by the teeth build. The labels are scored on the first, the crowns and gums on the
  // second.
  auto loaded = qv_project::load(dir / ("step" + std::to_string(steps.size() - 2) + ".qvprj"), codecs);
  auto built = qv_project::load(dir / ("step" + std::to_string(steps.size() - 1) + ".qvprj"), codecs);
  if (!loaded || !built) {
    state.SkipWithError("project not loaded");
    return;
  }
  const auto& c = loaded->project.state;
  const auto* s = c.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  double worst = 1.0, sum = 0.0;
  size_t n = 0, open = 0, nonmanifold = 0;
  for (auto [role, fx] : {std::pair{qv_case::ScanRole::Upper, &pair->upper}, std::pair{qv_case::ScanRole::Lower, &pair->lower}}) {
    // The truth is looked up by position, so the vertex order of the stored scan need not match
    // the fixture's. Where several fixture vertices share a position, the last one's label stands.
    std::unordered_map<Key, uint16_t, KeyHash> truth;
    for (size_t i = 0; i < fx->mesh.vertices.size(); ++i) {
      const auto& p = fx->mesh.vertices[i];
      truth[{p[0], p[1], p[2]}] = (*fx->mesh.vertex_labels)[i];
    }
    const auto lab = c.blobs.get(s->labels.at(role));
    std::map<uint16_t, std::array<size_t, 3>> counts;  // both, got only, truth only
    for (size_t i = 0; i < lab->vertices.size(); ++i) {
      const auto& p = lab->vertices[i];
      auto it = truth.find({p[0], p[1], p[2]});
      if (it == truth.end()) continue;  // a base point
      // A wrong label counts against two teeth: got 11 where 12 is true adds one to "got only" of
      // 11 and one to "truth only" of 12.
      const uint16_t got = (*lab->vertex_labels)[i], want = it->second;
      if (got == want) ++counts[got][0];
      else ++counts[got][1], ++counts[want][2];
    }
    for (const auto& [l, k] : counts) {
      // Label 0 gets no score of its own, but a tooth vertex confused with 0 has already been
      // counted against that tooth.
      if (l == 0) continue;
      // Intersection over union: 900 shared, 50 got only and 50 truth only give 900 / 1000 = 0.9.
      // The divisor cannot be zero, because an entry exists only once one of its counts has been
      // raised. A label absent from the truth scores 0.
      const double iou = double(k[0]) / double(k[0] + k[1] + k[2]);
      state.counters["iou_" + std::to_string(l)] = iou;
      worst = std::min(worst, iou), sum += iou, ++n;
    }
  }
  const auto& b = built->project.state;
  const auto* bs = b.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  // The edge counts are summed over the crowns, so a total of zero means that no crown has an open
  // or non-manifold edge.
  for (const auto& [t, ref] : bs->crowns) {
    const auto top = qv_mesh::solid_topology(*b.blobs.get(ref));
    open += top.boundary_edges, nonmanifold += top.non_manifold_edges;
  }
  size_t gum_open = 0, gum_nonmanifold = 0;
  for (const auto& [r, ref] : bs->gingiva) {
    const auto top = qv_mesh::solid_topology(*b.blobs.get(ref));
    gum_open += top.boundary_edges, gum_nonmanifold += top.non_manifold_edges;
  }
  // Each mark of the numbering against the nearest true mark.
  if (auto numbered = qv_project::load(dir / "step1.qvprj", codecs)) {
    // step1 is the project saved by the numbering. If it does not load, the three marks counters
    // are left out and the rest is still reported.
    const auto* ns = numbered->project.state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
    size_t right = 0;
    for (const auto& m : ns->seeds) {
      const qva_model::Seed* best = nullptr;
      double bd = INFINITY;
      // Both arches are searched, so a mark that lies nearest to a seed of the opposite arch is
      // compared with that seed's number.
      for (const auto* fx : {&pair->upper, &pair->lower})
        for (const auto& t : fx->seeds) {
          double d = 0;
          for (int k = 0; k < 3; ++k) d += std::pow(m.position[k] - t.position[k], 2);
          if (d < bd) bd = d, best = &t;
        }
      // bd is a squared distance, so 25.0 means closer than 5 units: an offset of (3, 0, 3) gives
      // 18 and passes, (3, 0, 4) gives exactly 25 and does not. Two marks near the same true seed
      // can both count as right.
      right += best && best->fdi == m.fdi && bd < 25.0;
    }
    state.counters["marks"] = double(ns->seeds.size());
    state.counters["marks_right"] = double(right);
    state.counters["marks_true"] = double(pair->upper.seeds.size() + pair->lower.seeds.size());
  }
  state.counters["iou_worst"] = worst;
  // With no tooth scored, the mean is reported as 0 instead of dividing by zero.
  state.counters["iou_mean"] = n ? sum / double(n) : 0.0;
  state.counters["crowns"] = double(bs->crowns.size());
  state.counters["crown_open_edges"] = double(open);
  state.counters["crown_nonmanifold_edges"] = double(nonmanifold);
  state.counters["gums"] = double(bs->gingiva.size());
  state.counters["gum_open_edges"] = double(gum_open);
  state.counters["gum_nonmanifold_edges"] = double(gum_nonmanifold);
  // When the variable is set, the last result's output of each step is written to that path as
  // JSON, which outlives the removal of the working directory below.
  if (const char* keep = std::getenv("QV_BENCH_TEETH_OUT")) {
    std::ofstream f(keep);
    f << outputs.dump(1);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_TeethCommandsThroughRun)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
