#pragma once
// Tooth segmentation of one arch scan: every vertex gets the FDI number of
// its tooth or 0 for gum, from one mark per tooth.
//
// The run simplifies the scan, partitions the simplified faces by seeded
// random walks on a fold-weighted face graph, carries the face labels to the
// full scan, cleans them into one region per label and, when asked, redraws
// the borders at full resolution. Results are the same bits on any number of
// threads.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/segmentation/clean.hpp"
#include "qva_algo/segmentation/error.hpp"
#include "qva_algo/segmentation/faces.hpp"
#include "qva_algo/segmentation/mesh.hpp"
#include "qva_algo/segmentation/refine.hpp"
#include "qva_algo/segmentation/transfer.hpp"

namespace qva_algo::segmentation {

using anatomy::Arch;

struct Params {
  static constexpr uint64_t kTargetFaces = 30000;
  static constexpr double kEtaConvex = 0.2;
  static constexpr double kSigma = 1.0;

  std::optional<Arch> arch;  // which arches a caller segments; a run uses Input::arch
  uint64_t target_faces = kTargetFaces;
  double eta_convex = kEtaConvex;
  double sigma = kSigma;
  bool refine = true;

  // The range checks, in field order.
  SegResult<void> validate() const;
  bool operator==(const Params&) const = default;
};

struct SimplifiedScan {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
};

struct Input {
  std::span<const Vec3> vertices;
  std::span<const Tri> faces;
  std::span<const Seed> seeds;               // of both arches; the other arch's are ignored
  const SimplifiedScan* simplified = nullptr;  // used instead of decimating when given
  Arch arch = Arch::Upper;
};

struct Output {
  FaceDiagnostics diagnostics;
  std::vector<uint16_t> labels;
  std::vector<uint16_t> unrefined_labels;
  std::vector<uint16_t> face_labels;  // per simplified face
  std::vector<Vec3> simplified_vertices;
  std::vector<Tri> simplified_faces;
  uint64_t teeth = 0;
};

enum class Phase : uint8_t { Simplify = 0, First = 1, Transfer = 2, Borders = 3, Cleanup = 4 };

// Answers whether to go on after reaching a phase.
using Progress = std::function<bool(Phase)>;

SegResult<Output> run_with_progress(const Input& input, const Params& params, const Progress& progress);
SegResult<Output> run(const Input& input, const Params& params);

// The mesh checks of a run, reported for the simplified scan.
SegResult<void> check_mesh(std::span<const Vec3> vertices, std::span<const Tri> faces);

// The simplification of a run: a copy when the scan has no more than
// `target_faces` triangles, else the quadric decimation to that count.
SegResult<SimplifiedScan> decimate(std::span<const Vec3> vertices, std::span<const Tri> faces,
                                   uint64_t target_faces);

// The nearest vertex of every seed, by label (a later seed wins a shared
// label). Refuses seeds on a mesh without vertices.
SegResult<std::map<uint16_t, size_t>> seed_vertices(std::span<const Vec3> vertices, std::span<const Seed> seeds);

using clean::clean_vertex_labels;
using faces::segment_faces;
using mesh::unique_edges;
using refine::refine_boundaries;
using transfer::transfer_labels;

}  // namespace qva_algo::segmentation

namespace qva_algo::segmentation {

inline auto json_record(qv_json::Tag<Params>) {
  return qv_json::record<Params>("Params", qv_json::field_or_empty("arch", &Params::arch),
                                 qv_json::field_or("target_faces", &Params::target_faces, Params::kTargetFaces),
                                 qv_json::field_or("eta_convex", &Params::eta_convex, Params::kEtaConvex),
                                 qv_json::field_or("sigma", &Params::sigma, Params::kSigma),
                                 qv_json::field_or("refine", &Params::refine, true));
}

inline auto json_record(qv_json::Tag<FaceDiagnostics>) {
  return qv_json::record<FaceDiagnostics>(
      "FaceDiagnostics", qv_json::field("faces", &FaceDiagnostics::faces),
      qv_json::field("cg_iterations", &FaceDiagnostics::cg_iterations),
      qv_json::field("cg_residual", &FaceDiagnostics::cg_residual),
      qv_json::field_or_empty("seed_shift_mm", &FaceDiagnostics::seed_shift_mm),
      qv_json::field("gum_seed_faces", &FaceDiagnostics::gum_seed_faces),
      qv_json::field("tooth_seed_faces", &FaceDiagnostics::tooth_seed_faces));
}

// JSON Schemas of the parameters and of the diagnostics.
qv_json::Value params_schema();
qv_json::Value diagnostics_schema();

// The diagnostics as the segmentation command stores them: a generic value,
// whose object keeps its keys in name order.
qv_json::Value diagnostics_json(const FaceDiagnostics& d);

}  // namespace qva_algo::segmentation
