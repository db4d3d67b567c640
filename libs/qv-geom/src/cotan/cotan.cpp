/*
 * Builds sparse Laplacian matrices, lumped vertex masses and harmonic fields for a triangle mesh.
 * The Laplacians start from a check of the face indices, reduce the faces to a sorted list of
 * undirected edges, weight these edges by clamped cotangents or by one, and assemble the matrix
 * from edges and weights. The sorted order matters, because the cotangent pass finds its edges by
 * binary search. Bad indices come back as errors, while broken agreements between caller and
 * callee go to QV_REQUIRE.
 */
#include "qv_geom/cotan.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "../sparse/contract.hpp"

namespace qv_geom::cotan {
namespace {

using qv_mesh::TriMesh;
using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
double length(const V3& a) { return std::sqrt(dot(a, a)); }

// Every corner must name an existing vertex: the kernels index the vertex
// arrays directly.
GeomResult<void> check_faces(const TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  for (size_t f = 0; f < mesh.faces.size(); ++f)
    for (uint32_t v : mesh.faces[f])
      if (v >= nv)
        return std::unexpected(
            GeomError::invalid(fmt::format("face {} vertex index must be below {}, got {}", f, nv, v)));
  return {};
}

// Widens the coordinates before any difference is taken, so that the cross and dot products are
// computed in double throughout.
std::vector<V3> positions(const TriMesh& mesh) {
  std::vector<V3> p(mesh.vertices.size());
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = {double(mesh.vertices[i][0]), double(mesh.vertices[i][1]), double(mesh.vertices[i][2])};
  return p;
}

// With a in the upper half, integer order is the order by a and then by b: (2, 9) sorts before (3,
// 0).
uint64_t key(uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | b; }

}  // namespace

// Puts the smaller index first, so that both faces at an edge give the same key, then sorts and
// drops repeats. Faces (0, 1, 2) and (2, 1, 3) give six sides and five edges, as 1-2 occurs twice.
// The ascending result is what cotan_weights needs for its search.
std::vector<Edge> unique_edges(const TriMesh& mesh) {
  std::vector<uint64_t> keys;
  keys.reserve(3 * mesh.faces.size());
  for (const auto& f : mesh.faces)
    for (int s = 0; s < 3; ++s) {
      const uint32_t a = f[s], b = f[(s + 1) % 3];
      keys.push_back(key(std::min(a, b), std::max(a, b)));
    }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Edge> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) out[i] = {uint32_t(keys[i] >> 32), uint32_t(keys[i])};
  return out;
}

// Gives an edge half the sum of the cotangents of the angles facing it, clamped to [lo, hi]; a
// border edge has one such angle. The edges must be sorted, with the smaller index first, and
// contain every side of the mesh. Two facing angles of 45 degrees give 0.5 + 0.5 = 1.
GeomResult<std::vector<double>> cotan_weights(const TriMesh& mesh, std::span<const Edge> edges, double lo,
                                              double hi) {
  if (auto ok = check_faces(mesh); !ok) return std::unexpected(ok.error());
  const std::vector<V3> p = positions(mesh);
  std::vector<double> w(edges.size(), 0.0), s(edges.size());
  auto find = [&](uint32_t a, uint32_t b) {
    const Edge e{std::min(a, b), std::max(a, b)};
    auto it = std::lower_bound(edges.begin(), edges.end(), e);
    QV_REQUIRE(it != edges.end() && *it == e, "triangle edge missing from the edge list");
    return size_t(it - edges.begin());
  };
  // One pass per corner slot fixes the order in which the two cotangents of
  // an interior edge are added.
  for (int k = 0; k < 3; ++k) {
    std::fill(s.begin(), s.end(), 0.0);
    for (const auto& f : mesh.faces) {
      const uint32_t i = f[k], j = f[(k + 1) % 3], l = f[(k + 2) % 3];
      const V3 e1 = sub(p[j], p[i]), e2 = sub(p[l], p[i]);
      double c = length(cross(e1, e2));
      // Keeps the division finite for a corner without area. The negated test also catches a NaN
      // length.
      if (!(c > 1e-12)) c = 1e-12;
      const size_t e = find(j, l);
      // Dot over cross length is cosine over sine, the cotangent at corner i, and it belongs to
      // the opposite edge (j, l).
      s[e] = s[e] + dot(e1, e2) / c;
    }
    for (size_t e = 0; e < w.size(); ++e) w[e] = w[e] + 0.5 * s[e];
  }
  if (!w.empty()) {
    QV_REQUIRE(lo <= hi, "cotan_weights: lower clamp must not exceed the upper one");
    for (double& v : w) {
      if (v < lo) v = lo;
      else if (v > hi) v = hi;
    }
  }
  return w;
}

// Sets each off-diagonal entry to minus the edge weight and the diagonal to the sum of the weights
// at the vertex, so that a row sums to zero up to rounding. A vertex without edges still gets a
// diagonal entry, of zero.
GeomResult<sparse::CsrMatrix> laplacian_from_edges(size_t n, std::span<const Edge> edges,
                                                   std::span<const double> weights) {
  QV_REQUIRE(edges.size() == weights.size(), "one weight per edge");
  for (size_t e = 0; e < edges.size(); ++e)
    for (uint32_t v : edges[e])
      if (v >= n)
        return std::unexpected(
            GeomError::invalid(fmt::format("edge {} vertex index must be below {}, got {}", e, n, v)));
  std::vector<double> first(n, 0.0), second(n, 0.0);
  for (size_t e = 0; e < edges.size(); ++e) {
    first[edges[e][0]] = first[edges[e][0]] + weights[e];
    second[edges[e][1]] = second[edges[e][1]] + weights[e];
  }
  std::vector<sparse::Triplet> t;
  t.reserve(n + 2 * edges.size());
  for (size_t v = 0; v < n; ++v) t.push_back({v, v, first[v] + second[v]});
  for (size_t e = 0; e < edges.size(); ++e) t.push_back({edges[e][0], edges[e][1], -weights[e]});
  for (size_t e = 0; e < edges.size(); ++e) t.push_back({edges[e][1], edges[e][0], -weights[e]});
  return sparse::CsrMatrix::from_triplets(n, t);
}

// The positive lower clamp keeps the off-diagonal entries negative even at obtuse angles: two
// facing angles of 120 degrees would give about -0.58, which is raised to 0.05.
GeomResult<sparse::CsrMatrix> cotan_laplacian(const TriMesh& mesh) {
  if (auto ok = check_faces(mesh); !ok) return std::unexpected(ok.error());
  const std::vector<Edge> edges = unique_edges(mesh);
  auto w = cotan_weights(mesh, edges, 0.05, 10.0);
  if (!w) return std::unexpected(w.error());
  return laplacian_from_edges(mesh.vertices.size(), edges, *w);
}

GeomResult<sparse::CsrMatrix> uniform_laplacian(const TriMesh& mesh) {
  if (auto ok = check_faces(mesh); !ok) return std::unexpected(ok.error());
  const std::vector<Edge> edges = unique_edges(mesh);
  const std::vector<double> w(edges.size(), 1.0);
  return laplacian_from_edges(mesh.vertices.size(), edges, w);
}

GeomResult<std::vector<double>> mass_barycentric(const TriMesh& mesh) {
  if (auto ok = check_faces(mesh); !ok) return std::unexpected(ok.error());
  const std::vector<V3> p = positions(mesh);
  std::vector<double> m(p.size(), 0.0);
  for (const auto& f : mesh.faces) {
    // The cross product is twice the area and each corner takes a third of the area, hence the 6.
    // Legs of length 1 at a right angle give 1/6 per corner.
    const double a = length(cross(sub(p[f[1]], p[f[0]]), sub(p[f[2]], p[f[0]]))) / 6.0;
    for (uint32_t v : f) m[v] = m[v] + a;
  }
  return m;
}

// Uses the clamped cotangent matrix; an index error is returned before any solving starts.
GeomResult<sparse::PcgSolution> harmonic_field(const TriMesh& mesh, std::span<const size_t> fixed,
                                               sparse::Vectors fields, const sparse::PcgParams& params) {
  auto l = cotan_laplacian(mesh);
  if (!l) return std::unexpected(l.error());
  return sparse::dirichlet_solve(*l, fixed, fields, std::nullopt, params);
}

}  // namespace qv_geom::cotan
