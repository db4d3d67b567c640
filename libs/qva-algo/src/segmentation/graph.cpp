/*
 * Turns a triangle list into a graph of faces whose link weights say how easily a label crosses
 * each edge. face_graph checks the triangles, computes normals and areas, pairs faces over shared
 * edges, optionally smooths the normals, and then derives folds and weights. Slot k of a face
 * means the same edge in adjacency, folds and weights. The unchecked helpers trust their indices,
 * so the public functions check them first.
 */
#include "qva_algo/segmentation/graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "qva_algo/segmentation/mesh.hpp"
#include "qv_jobs/parallel.hpp"

namespace qva_algo::segmentation::graph {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double length(const Vec3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

// Returns the error for the first bad vertex number, or nothing when all are in range.
std::optional<SegmentationError> check_tris(size_t nv, std::span<const Tri> tris) {
  for (size_t f = 0; f < tris.size(); ++f)
    for (uint32_t v : tris[f])
      if (v >= nv)
        return SegmentationError::invalid("triangle " + std::to_string(f) + " names vertex " + std::to_string(v) +
                                          " of " + std::to_string(nv));
  return std::nullopt;
}

// The cross product of two sides gives the normal's direction, and half its length is the area.
// Both vectors are resized here, so the caller need not size them.
void normals_unchecked(std::span<const Vec3> vs, std::span<const Tri> tris, std::vector<Vec3>& n,
                       std::vector<double>& area) {
  n.resize(tris.size());
  area.resize(tris.size());
  for (size_t f = 0; f < tris.size(); ++f) {
    const Vec3& a = vs[tris[f][0]];
    const Vec3 u = sub(vs[tris[f][1]], a), w = sub(vs[tris[f][2]], a);
    const Vec3 c{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double q = (c[0] * c[0] + c[1] * c[1]) + c[2] * c[2];
    const double r = std::sqrt(q);
    // A triangle without area keeps its zero vector instead of being divided by zero. With area 0
    // it also adds nothing to its neighbours when they are smoothed.
    n[f] = q > 0.0 ? Vec3{c[0] / r, c[1] / r, c[2] / r} : c;
    area[f] = r * 0.5;
  }
}

// One pass replaces each normal by the area-weighted sum of itself and its neighbours, scaled back
// to unit length. It writes to a new vector, so a face never sees a neighbour's value from the
// same pass.
std::vector<Vec3> smooth_unchecked(std::span<const Vec3> n, std::span<const double> a,
                                   std::span<const std::array<uint32_t, 3>> adj) {
  std::vector<Vec3> out(n.size());
  // Each face reads only the last pass: any split gives the same bits.
  qv_jobs::par_pieces(n.size(), 4096, [&](size_t b, size_t e) {
    for (size_t f = b; f < e; ++f) {
      Vec3 s{0.0, 0.0, 0.0};
      auto term = [&](uint32_t g) -> Vec3 {
        if (g == kNoNeighbour) return {0.0, 0.0, 0.0};
        return {a[g] * n[g][0], a[g] * n[g][1], a[g] * n[g][2]};
      };
      const Vec3 t0 = term(adj[f][0]), t1 = term(adj[f][1]), t2 = term(adj[f][2]);
      const bool h0 = adj[f][0] != kNoNeighbour, h1 = adj[f][1] != kNoNeighbour, h2 = adj[f][2] != kNoNeighbour;
      for (int c = 0; c < 3; ++c) {
        // A missing neighbour adds nothing, not even a zero (which would turn
        // a -0 into +0).
        double v;
        if (h0 && h1) v = t0[c] + t1[c];
        else if (h0) v = t0[c];
        else if (h1) v = t1[c];
        else v = 0.0;
        const bool any = h0 || h1;
        if (h2) v = any ? t2[c] + v : t2[c];
        s[c] = (any || h2) ? v + a[f] * n[f][c] : a[f] * n[f][c];
      }
      // The floor keeps a sum that cancels out from dividing by zero; a zero vector stays zero.
      const double len = std::max(length(s), 1e-12);
      out[f] = {s[0] / len, s[1] / len, s[2] / len};
    }
  });
  return out;
}

uint64_t saturating_count(double m) {
  if (!(m > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, so whatever passes this line fits the cast, which
  // would be undefined for larger values. NaN and negative input ended at 0 above.
  if (m >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(m);
}

}  // namespace

SegResult<std::pair<std::vector<Vec3>, std::vector<double>>> tri_normals(std::span<const Vec3> vertices,
                                                                        std::span<const Tri> tris) {
  if (auto e = check_tris(vertices.size(), tris)) return std::unexpected(*e);
  std::pair<std::vector<Vec3>, std::vector<double>> out;
  normals_unchecked(vertices, tris, out.first, out.second);
  return out;
}

// Finds neighbours by sorting half-edges, numbered 3 * face + slot, so that those on the same edge
// lie side by side. Vertex numbers must be below vertex_count, or different edges could share a
// key.
std::vector<std::array<uint32_t, 3>> face_adjacency(std::span<const Tri> tris, size_t vertex_count) {
  const size_t nh = tris.size() * 3;
  const uint64_t n = vertex_count;
  std::vector<uint64_t> key(nh);
  for (size_t f = 0; f < tris.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const uint64_t u = tris[f][k], w = tris[f][(k + 1) % 3];
      // Smaller vertex first, so both directions match: with 100 vertices, 7 to 3 and 3 to 7 both
      // give 307.
      key[3 * f + k] = std::min(u, w) * n + std::max(u, w);
    }
  std::vector<uint32_t> order(nh);
  std::iota(order.begin(), order.end(), 0u);
  // Ties broken by index: the order of the stable sort, on all threads.
  qv_jobs::par_sort(order.begin(), order.end(),
                    [&](uint32_t x, uint32_t y) { return key[x] != key[y] ? key[x] < key[y] : x < y; });
  std::vector<std::array<uint32_t, 3>> adj(tris.size(), {kNoNeighbour, kNoNeighbour, kNoNeighbour});
  for (size_t i = 0; i < nh;) {
    size_t j = i + 1;
    while (j < nh && key[order[j]] == key[order[i]]) ++j;
    // Only an edge used exactly twice links two faces. Open edges, and edges shared by three or
    // more, keep kNoNeighbour.
    if (j - i == 2) {
      const uint32_t h0 = order[i], h1 = order[i + 1];
      // Half-edge 14 is face 4, slot 2; each side is entered in the slot of its own edge.
      adj[h0 / 3][h0 % 3] = h1 / 3;
      adj[h1 / 3][h1 % 3] = h0 / 3;
    }
    i = j;
  }
  return adj;
}

// The checked entry to a single smoothing pass; the neighbour numbers are tested because the pass
// reads them directly.
SegResult<std::vector<Vec3>> smooth_face_normals(std::span<const Vec3> normals, std::span<const double> areas,
                                                 std::span<const std::array<uint32_t, 3>> adjacency) {
  if (areas.size() != normals.size() || adjacency.size() != normals.size())
    return std::unexpected(SegmentationError::invalid("normals, areas and adjacency differ in length"));
  for (size_t f = 0; f < adjacency.size(); ++f)
    for (uint32_t g : adjacency[f])
      if (g != kNoNeighbour && g >= normals.size())
        return std::unexpected(SegmentationError::invalid("face " + std::to_string(f) + " has neighbour " +
                                                          std::to_string(g) + " beyond the face count"));
  return smooth_unchecked(normals, areas, adjacency);
}

SegResult<FaceGraph> face_graph(std::span<const Vec3> vertices, std::span<const Tri> tris, double eta_convex,
                                double sigma, double smooth_mm) {
  if (auto e = check_tris(vertices.size(), tris)) return std::unexpected(*e);
  const size_t nf = tris.size();
  FaceGraph g;
  std::vector<Vec3> normals;
  std::vector<double> areas;
  normals_unchecked(vertices, tris, normals, areas);
  g.centres.resize(nf);
  std::vector<std::array<double, 3>> lens(nf);
  std::vector<double> all_lens;
  all_lens.reserve(3 * nf);
  for (size_t f = 0; f < nf; ++f) {
    const Vec3 &a = vertices[tris[f][0]], &b = vertices[tris[f][1]], &c = vertices[tris[f][2]];
    for (int i = 0; i < 3; ++i) g.centres[f][i] = (c[i] + (b[i] + a[i])) / 3.0;
    // Listed in slot order, so lens[f][k] is the length of the edge behind adjacency[f][k].
    lens[f] = {length(sub(b, a)), length(sub(c, b)), length(sub(a, c))};
    for (double l : lens[f]) all_lens.push_back(l);
  }
  g.adjacency = face_adjacency(tris, vertices.size());

  double mean_len = 1e-9;
  // Averages over three sides per face, so an edge shared by two faces counts twice. The floor
  // keeps the division below finite when all sides have no length.
  if (nf > 0) mean_len = std::fmax(mesh::np_sum(all_lens) / static_cast<double>(3 * nf), 1e-9);
  if (smooth_mm > 0.0) {
    // The pass count grows with the square of the wanted distance in edge lengths: 1 mm over edges
    // of 0.25 mm gives q = 4 and 64 passes.
    const double q = smooth_mm / mean_len;
    const uint64_t passes = saturating_count(std::nearbyint(q * q * 4.0));
    for (uint64_t p = 0; p < passes; ++p) {
      std::vector<Vec3> next = smooth_unchecked(normals, areas, g.adjacency);
      // A pass that changes nothing is a fixed point: the rest would repeat it.
      const bool same = next == normals;
      normals = std::move(next);
      if (same) break;
    }
  }

  g.folds.assign(nf, {0.0, 0.0, 0.0});
  g.weights.assign(nf, {0.0, 0.0, 0.0});
  std::vector<double> ds;
  ds.reserve(3 * nf);
  for (size_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t o = g.adjacency[f][k];
      if (o == kNoNeighbour) continue;
      const Vec3 &nf_ = normals[f], &ng = normals[o];
      double t = (nf_[0] * ng[0] + nf_[1] * ng[1]) + nf_[2] * ng[2];
      // Rounding can push the product of two unit vectors just past 1, which would make the fold
      // negative.
      t = std::clamp(t, -1.0, 1.0);
      const Vec3 &cf = g.centres[f], &cg = g.centres[o];
      // Positive when the normals lean towards each other, as in a groove. There the fold counts
      // in full, while a ridge is scaled by eta_convex: a right angle gives 1 in a groove and 0.2
      // on a ridge with eta_convex 0.2. Swapping the two faces gives the same value.
      const double s = ((cg[0] - cf[0]) * (nf_[0] - ng[0]) + (cg[1] - cf[1]) * (nf_[1] - ng[1])) +
                       (cg[2] - cf[2]) * (nf_[2] - ng[2]);
      const double e = s > 0.0 ? 1.0 : eta_convex;
      const double d = e * (1.0 - t);
      g.folds[f][k] = d;
      ds.push_back(d);
    }
  double j = 1.0;
  // Folds are divided by their mean, so 1 means an average fold on this mesh. The floor handles a
  // mesh that is flat throughout, and j stays 1 when no faces are linked.
  if (!ds.empty()) j = std::fmax(mesh::np_sum(ds) / static_cast<double>(ds.size()), 1e-12);
  for (size_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k) {
      if (g.adjacency[f][k] == kNoNeighbour) continue;
      const double fold = g.folds[f][k] / j;
      const double l = lens[f][k];
      g.folds[f][k] = fold;
      // With sigma 1, an edge of 0.5 mm and an average fold gives 0.5 * exp(-1), about 0.18. The
      // floor keeps a link over an edge with length above zero however sharp the fold, so no part
      // is cut off. Both faces compute the same weight, which the symmetric solvers need.
      g.weights[f][k] = std::fmax(l * std::exp(-fold / sigma), l * 1e-8);
    }
  return g;
}

}  // namespace qva_algo::segmentation::graph
