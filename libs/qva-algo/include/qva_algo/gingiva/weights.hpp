#pragma once
// How strongly each vertex of a gum surface follows each tooth: margin
// distances, papilla blending, the rigid collar, one cotangent-harmonic solve
// per tooth and the root zone. Results are the same bits on any number of
// threads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/gingiva/gum.hpp"
#include "qva_algo/gingiva/params.hpp"
#include "qva_algo/gingiva/surface.hpp"

namespace qva_algo::gingiva {

using qv_case::Fdi;

// ---- Margin distances -----------------------------------------------------------

// Label -> ascending tooth vertices sharing an edge with the gum, thinned
// evenly to at most `max_per_tooth`. Edges beyond the labels are ignored.
using MarginMap = std::map<uint16_t, std::vector<size_t>>;
MarginMap margin_vertices(std::span<const uint16_t> labels, std::span<const Edge> edges, size_t max_per_tooth);

// Row-major points x sets: the distance to the set's nearest point for points
// inside the set's box grown by `radius`, else +inf.
std::vector<double> distance_matrix(std::span<const Vec3> points, std::span<const std::vector<Vec3>> sets,
                                    double radius);

// ---- Cotangent harmonic solve -------------------------------------------------------

// Half the sum of the cotangents opposite each listed edge, clamped to
// [lo, hi]. Faces naming a missing vertex are skipped.
std::vector<double> cotan_weights(std::span<const Vec3> vertices, std::span<const Face> faces,
                                  std::span<const Edge> edges, double lo, double hi);

struct EdgeSystem {
  std::vector<Edge> edges;
  std::vector<double> weight;  // per edge
  std::vector<double> degree;  // per vertex: the sum of its edges' weights

  static EdgeSystem create(std::span<const Vec3> vertices, std::span<const Face> faces);
};

// One tooth's system over its free vertices, the others held at their values.
struct ToothSystem {
  std::vector<uint32_t> free;  // ascending
  reconstruct::solve::CsrMatrix matrix;
  std::vector<double> rhs;
  std::vector<double> start;
};
// None without a free vertex. Flags and values shorter than the vertices
// count as fixed at 0.
std::optional<ToothSystem> tooth_system(const EdgeSystem& edges, const std::vector<bool>& free,
                                        std::span<const double> current);

struct ToothSolve {
  size_t tooth = 0;
  std::vector<uint32_t> free;
  std::vector<double> values;
};
std::optional<ToothSolve> solve_tooth_weights(size_t tooth, const EdgeSystem& edges, const std::vector<bool>& free,
                                              std::span<const double> current);

// ---- Skinning weights ------------------------------------------------------------------

struct GumWeights {
  std::vector<Fdi> teeth;
  // Vertex-major: weights[v * teeth.size() + t], each in [0, 1], rows
  // summing to at most 1.
  std::vector<float> weights;
  bool operator==(const GumWeights&) const = default;
};

// The weights up to the smooth solves: margin and collar rows set, and per
// tooth the vertices its solve frees. Only for a surface without a base
// whose lists fit (anything else gets zero rows and nothing free).
struct WeightStage {
  std::vector<Fdi> teeth;
  std::vector<float> weights;
  std::vector<double> nearest;  // per vertex: the nearest listed margin
  EdgeSystem edges;
  std::vector<std::vector<bool>> free;  // per tooth
};
WeightStage weight_stage(const GumSurface& surface, std::span<const Fdi> teeth, const Params& params);
// The current values of one tooth's column, as its solve starts from them.
std::vector<double> tooth_column(const WeightStage& stage, size_t tooth);

// Base vertices get zero rows. A surface whose per-vertex lists or faces do
// not fit its vertices gets all-zero weights.
GumWeights gum_weights(const GumSurface& surface, std::span<const Fdi> teeth, const Params& params);

}  // namespace qva_algo::gingiva
