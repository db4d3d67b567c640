// The membrane under the crowns and the interdental flags.
#include <algorithm>
#include <cmath>
#include <string>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/gingiva/gum.hpp"

namespace qva_algo::gingiva {

namespace geom = reconstruct::geom;
namespace solve = reconstruct::solve;

namespace {

// Marks vertices without a row. The free flags are tested before a row is read, so this value does
// not reach the matrix.
constexpr uint32_t kNoRow = UINT32_MAX;

}  // namespace

// Builds one matrix for four solves over the free vertices: x, y, z and a depth. Every edge has
// weight one, so a free vertex settles near the mean of its neighbours, while fixed vertices enter
// through the right-hand side only.
GumResult<MembraneSystem> membrane_system(std::span<const Vec3> vertices, std::span<const Edge> edges,
                                          const std::vector<bool>& free) {
  const size_t n = vertices.size();
  if (free.size() != n)
    return std::unexpected(
        GingivaError::invalid(std::to_string(free.size()) + " flags for " + std::to_string(n) + " vertices"));
  // The loops below index by edge ends without a test of their own, so an error here has to stop
  // the build.
  auto degree = geom::edge_degree(edges, n);
  if (!degree) return std::unexpected(GingivaError::invalid(degree.error().message()));

  MembraneSystem s;
  std::vector<uint32_t> row(n, kNoRow);
  for (size_t i = 0; i < n; ++i)
    if (free[i]) {
      row[i] = uint32_t(s.free.size());
      s.free.push_back(uint32_t(i));
    }
  const size_t m = s.free.size();

  std::vector<solve::Triplet> t;
  t.reserve(m);
  // The degree counts fixed neighbours as well. A free vertex with six neighbours, two of them
  // fixed, gets 6 plus kMembraneEps here, four entries of -1, and two positions on the right-hand
  // side.
  for (size_t k = 0; k < m; ++k) t.push_back({k, k, double((*degree)[s.free[k]]) + kMembraneEps});
  for (const Edge& e : edges)
    if (free[e[0]] && free[e[1]]) t.push_back({row[e[0]], row[e[1]], -1.0});
  // The mirrored entries keep the matrix symmetric, which the conjugate gradient solver needs.
  for (const Edge& e : edges)
    if (free[e[0]] && free[e[1]]) t.push_back({row[e[1]], row[e[0]], -1.0});
  auto a = solve::csr_from_triplets(m, t);
  if (!a) return std::unexpected(GingivaError::invalid(a.error().message()));
  s.matrix = std::move(*a);

  // Fixed neighbours, summed as the first end and as the second end apart.
  std::vector<Vec3> first(m, Vec3{0, 0, 0}), second(m, Vec3{0, 0, 0});
  for (const Edge& e : edges)
    if (free[e[0]] && !free[e[1]]) first[row[e[0]]] = add(first[row[e[0]]], vertices[e[1]]);
  for (const Edge& e : edges)
    if (free[e[1]] && !free[e[0]]) second[row[e[1]]] = add(second[row[e[1]]], vertices[e[0]]);
  for (int c = 0; c < 4; ++c) {
    s.rhs[c].resize(m);
    s.start[c].resize(m);
  }
  for (size_t k = 0; k < m; ++k) {
    const Vec3& p = vertices[s.free[k]];
    for (int c = 0; c < 3; ++c) {
      // The small term ties each vertex to its own position. It matches the extra on the diagonal,
      // and without it a free patch with no fixed neighbour would have no unique solution.
      s.rhs[c][k] = kMembraneEps * p[c] + (second[k][c] + first[k][c]);
      s.start[c][k] = p[c];
    }
    // A source of one at every free vertex, with fixed neighbours counting as depth 0, gives a
    // depth that grows away from the rim.
    s.rhs[3][k] = 1.0;
    s.start[3][k] = 0.0;
  }
  return s;
}

// Entry k of positions and of depth belongs to vertex free[k]. Without free vertices the result is
// empty and nothing is solved.
GumResult<Membrane> solve_membrane(std::span<const Vec3> vertices, std::span<const Edge> edges,
                                   const std::vector<bool>& free, const Cancel& cancel) {
  auto sys = membrane_system(vertices, edges, free);
  if (!sys) return std::unexpected(sys.error());
  Membrane out;
  out.free = std::move(sys->free);
  if (out.free.empty()) return out;
  auto x = solve::pcg_solve_many_par(sys->matrix, sys->rhs, sys->start, {3000, 1e-4}, cancel);
  if (!x) return std::unexpected(GingivaError::invalid(x.error().message()));
  // Two levels: an error is a failed solve, an empty value a cancelled one.
  if (!*x) return std::unexpected(GingivaError::cancelled());
  const auto& cols = **x;
  out.positions.resize(out.free.size());
  for (size_t k = 0; k < out.free.size(); ++k) out.positions[k] = {cols[0][k], cols[1][k], cols[2][k]};
  out.depth = cols[3];
  return out;
}

std::vector<bool> interdental(std::span<const uint16_t> labels, std::span<const Edge> edges, size_t count) {
  std::vector<bool> flags(count, false);
  const size_t n = labels.size();
  std::vector<double> any(n);
  for (size_t i = 0; i < n; ++i) any[i] = labels[i] != 0 ? 1.0 : 0.0;
  auto union_field = geom::smooth_scalar(any, edges, 6, 0.5);
  // Edges that do not fit the labels give no flags instead of an error. The per-tooth smoothing
  // below relies on this test when it dereferences its result.
  if (!union_field) return flags;
  const std::vector<double>& u = *union_field;
  if (std::none_of(u.begin(), u.end(), [](double v) { return v > 0.5; })) return flags;

  std::vector<uint16_t> teeth;
  for (uint16_t l : labels)
    if (l != 0) teeth.push_back(l);
  std::sort(teeth.begin(), teeth.end());
  teeth.erase(std::unique(teeth.begin(), teeth.end()), teeth.end());
  const auto fields = qv_jobs::par_map(teeth.size(), 1, [&](size_t t) {
    std::vector<double> own(n);
    for (size_t i = 0; i < n; ++i) own[i] = labels[i] == teeth[t] ? 1.0 : 0.0;
    return *geom::smooth_scalar(own, edges, 6, 0.5);  // the edges passed the union's check
  });
  std::vector<double> most(n, 0.0);
  for (const auto& f : fields)
    for (size_t i = 0; i < n; ++i)
      if (f[i] > most[i]) most[i] = f[i];
  for (size_t i = 0; i < std::min(n, count); ++i) flags[i] = u[i] > 0.5 && most[i] <= 0.5;
  return flags;
}

}  // namespace qva_algo::gingiva
