#pragma once
// Hole detection and filling: the boundary edge table of a mesh, one patch per
// hole (triangulation, refinement, fairing) and the merge of the patches into
// a copy of the mesh. Results do not depend on the number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/sparse.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::holefill {

using qv_mesh::Face;
using qv_mesh::Vec3f;

// Undirected edge key: (min << 32) | max.
inline uint64_t edge_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

struct Edges {
  std::vector<uint64_t> edges;        // distinct edge keys, ascending
  std::vector<uint32_t> face_counts;  // face sides carrying each edge
  std::vector<std::pair<uint32_t, uint32_t>> boundary;  // half-edges of count-1 edges, sorted
  size_t vertex_count = 0;

  Edges() = default;
  // Every face index must be below vertex_count (a mesh that passed check).
  Edges(std::span<const Face> faces, size_t vertex_count);

  // Faces carrying {a, b}; 0 when none does.
  uint32_t face_count(uint32_t a, uint32_t b) const;
  // Boundary half-edges chained into loops (or open chains), one per walk.
  std::vector<std::vector<uint32_t>> boundary_loops() const;
};

struct FillParams {
  size_t max_edges = std::numeric_limits<size_t>::max();  // largest hole closed, in boundary edges
  bool refine = true;
  bool fair = true;
  bool fair_curvature = true;  // only with `fair`
};

// Mesh neighbours of the border vertices of the holes being filled.
using OuterRing = std::unordered_map<uint32_t, std::vector<uint32_t>>;

// One hole's patch: indices below the mesh's vertex count N are mesh vertices,
// N + k is vertices[k].
struct Patch {
  std::vector<uint32_t> boundary;  // the loop reversed
  std::vector<Vec3f> vertices;
  std::vector<Face> faces;
};

std::optional<Patch> patch(std::span<const Vec3f> positions, const Edges& edges, std::span<const uint32_t> loop,
                           const OuterRing& ring, const FillParams& params);

// Splits long triangles at their centroids and relaxes the patch by flips.
void refine(std::span<const Vec3f> positions, const Edges& edges, std::span<const uint32_t> boundary,
            std::vector<Face>& triangles, std::vector<Vec3f>& new_vertices);

// Moves the new vertices to a smooth membrane and, with `fair_curvature`,
// continues the curvature of the surrounding surface into the patch.
void fair(std::span<const Vec3f> positions, std::span<const Face> triangles, std::vector<Vec3f>& new_vertices,
          std::span<const uint32_t> boundary, const OuterRing& ring, bool fair_curvature);

using Row3 = std::array<double, 3>;

// Row loops of the three-column solver stay on the calling thread below this
// many rows; from it on they run in chunks of 4096 rows.
inline constexpr size_t kRowsParallel = 32768;

// Per-column dot products over the shorter length.
Row3 dot3(std::span<const Row3> a, std::span<const Row3> b);
// y = A x, per column.
void mul_vec3(const sparse::CsrMatrix& a, std::span<const Row3> x, std::span<Row3> y);

// kernel(i, a[i], b[i]) for every row common to a and b.
template <class Kernel>
void rows2(std::span<Row3> a, std::span<Row3> b, Kernel&& kernel) {
  const size_t n = std::min(a.size(), b.size());
  auto run = [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) kernel(i, a[i], b[i]);
  };
  if (a.size() < kRowsParallel) run(0, n);
  else qv_jobs::par_pieces(n, sparse::kChunk, run);
}

// Jacobi-preconditioned CG on the three columns of A X = B together, each
// with its own steps and stopping test; X holds the start and the result.
void conjugate_gradient3(const sparse::CsrMatrix& a, std::span<const Row3> b, std::vector<Row3>& x);

// Fairing systems of this many unknowns or more are factorised: the iteration
// above takes about 0.4 steps per unknown on them and stops unconverged at its
// limit from about 7,000 unknowns on.
inline constexpr size_t kFactorRows = 1024;
// Largest factor that fairing lets `factor_solve3` build, in stored entries
// below the diagonal (12 bytes each); a larger system is iterated instead.
inline constexpr size_t kMaxFactorEntries = size_t(1) << 24;

// A X = B for symmetric positive definite A by sparse LDL^T in a fill-reducing
// order, serial and the same for any thread count. None when B has not one
// row per unknown, the factor would exceed `max_entries` (counted before it is
// allocated) or A turns out singular.
std::optional<std::vector<Row3>> factor_solve3(const sparse::CsrMatrix& a, std::span<const Row3> b,
                                               size_t max_entries);

struct Filled {
  qv_mesh::TriMesh mesh;
  size_t holes_filled = 0;
};

// Closes every hole of at most `max_edges` edges except the boundary loop of
// largest perimeter (the open border of a scan). The input is not changed.
GeomResult<Filled> fill_holes(const qv_mesh::TriMesh& mesh, const FillParams& params);

}  // namespace qv_geom::holefill
