#pragma once
// Building the generated gum of one arch from its labelled scan: the scan is
// cut along every crown's margin, the crown side is pulled onto a membrane
// spanned by the margin and the gum, and the membrane is lowered under the
// crowns. Results are the same bits on any number of threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/gingiva/params.hpp"
#include "qva_algo/gingiva/surface.hpp"
#include "qva_algo/reconstruct/geom.hpp"
#include "qva_algo/reconstruct/solve.hpp"

namespace qva_algo::gingiva {

using Edge = reconstruct::geom::Edge;
using Cancel = std::function<bool()>;
using Progress = std::function<void(float)>;

// ---- Membrane ---------------------------------------------------------------

// Weak pull of a free vertex towards where it was scanned.
inline constexpr double kMembraneEps = 1e-4;

// The umbrella system over the free vertices: one matrix, four right-hand
// sides (x, y, z and the depth field's unit source) and their starts.
struct MembraneSystem {
  std::vector<uint32_t> free;  // ascending; row k is free[k]
  reconstruct::solve::CsrMatrix matrix;
  std::array<std::vector<double>, 4> rhs;
  std::array<std::vector<double>, 4> start;
};

struct Membrane {
  std::vector<uint32_t> free;
  std::vector<Vec3> positions;
  std::vector<double> depth;
};

// Refuses a flag list of another length than the vertices and an edge
// beyond them.
GumResult<MembraneSystem> membrane_system(std::span<const Vec3> vertices, std::span<const Edge> edges,
                                          const std::vector<bool>& free);
// The free vertices at the mean of their neighbours (held by the fixed
// ones) and a depth field rising away from the fixed vertices.
GumResult<Membrane> solve_membrane(std::span<const Vec3> vertices, std::span<const Edge> edges,
                                   const std::vector<bool>& free, const Cancel& cancel);

// ---- Papillae -----------------------------------------------------------------

// `count` flags; set for scan vertices on the teeth's side of the margin that
// no single tooth claims. All false for edges beyond the labels.
std::vector<bool> interdental(std::span<const uint16_t> labels, std::span<const Edge> edges, size_t count);

// ---- The gum surface ------------------------------------------------------------

// Grows assigned labels into unassigned vertices by majority vote over the
// edges (ties to the smaller label), at most 500 passes. Edges beyond the
// list are ignored.
void fill_unassigned(std::vector<std::optional<uint16_t>>& assigned, std::span<const Edge> edges);

// `progress` gets 0.1 (membrane), 0.85 (papillae) and 1.0; `cancel` is asked
// between the stages and inside the membrane solve.
GumResult<GumSurface> gum_surface_with_progress(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                std::span<const uint16_t> labels, const Params& params,
                                                const Progress& progress, const Cancel& cancel);
GumResult<GumSurface> gum_surface(std::span<const Vec3> vertices, std::span<const Face> faces,
                                  std::span<const uint16_t> labels, const Params& params);

}  // namespace qva_algo::gingiva
