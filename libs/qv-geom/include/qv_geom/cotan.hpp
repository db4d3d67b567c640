#pragma once
// Discrete operators of a triangle mesh: edge list, cotangent weights,
// Laplacians, lumped mass and harmonic fields. Sequential except for the
// solve behind `harmonic_field`.
//
// Faces that name a vertex at or above the vertex count are refused with
// InvalidInput before any work.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/sparse.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::cotan {

using Edge = std::array<uint32_t, 2>;  // a <= b

// Distinct face edges (min, max), sorted ascending.
std::vector<Edge> unique_edges(const qv_mesh::TriMesh& mesh);

// Half the sum of the cotangents of the angles facing each edge, clamped to
// [lo, hi]. `edges` must hold every face edge in ascending order.
GeomResult<std::vector<double>> cotan_weights(const qv_mesh::TriMesh& mesh, std::span<const Edge> edges,
                                              double lo, double hi);

// L = D - W for per-edge weights; one weight per edge.
GeomResult<sparse::CsrMatrix> laplacian_from_edges(size_t n, std::span<const Edge> edges,
                                                   std::span<const double> weights);

// Cotangent Laplacian with weights clamped to [0.05, 10].
GeomResult<sparse::CsrMatrix> cotan_laplacian(const qv_mesh::TriMesh& mesh);
// Graph Laplacian: degree on the diagonal, -1 per neighbour.
GeomResult<sparse::CsrMatrix> uniform_laplacian(const qv_mesh::TriMesh& mesh);

// One third of the area of every face added to each of its corners.
GeomResult<std::vector<double>> mass_barycentric(const qv_mesh::TriMesh& mesh);

// Solves L x = 0 on the free vertices for each field, holding the fixed ones
// at the field's values. A missed tolerance is reported in the solution.
GeomResult<sparse::PcgSolution> harmonic_field(const qv_mesh::TriMesh& mesh, std::span<const size_t> fixed,
                                               sparse::Vectors fields, const sparse::PcgParams& params);

}  // namespace qv_geom::cotan
