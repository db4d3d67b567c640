/*
 * Measures a mesh as a solid: edge defects, connected pieces, genus and signed volume. Vertices at
 * the same position are first merged, so triangles that store their own corners still join up.
 * Faces that survive the merge feed a sorted list of directed edges, from which the edge counts
 * come, and a union-find, from which the vertex and component counts come. Genus needs both sets
 * of counts, so it is computed after them. Volume is separate and uses the original positions and
 * faces.
 */
#include "qv_mesh/solid.hpp"

#include <algorithm>
#include <bit>

#include "union_find.hpp"

namespace qv_mesh {

namespace {

// Sorted arrays and union-find only: no hashing, so the result is the same
// on every run.
struct Keyed {
  // Bit patterns of the coordinates. Their order isn't numeric, but grouping only needs equal
  // positions to end up adjacent.
  std::array<uint32_t, 3> key;
  uint32_t vertex;
};

using detail::find_root;

}  // namespace

SolidTopology solid_topology(const TriMesh& mesh) {
  SolidTopology t;
  const size_t nv = mesh.vertices.size();

  // Weld by exact position; + 0.0f folds -0 into +0.
  std::vector<Keyed> keyed(nv);
  for (size_t i = 0; i < nv; ++i) {
    const Vec3f& p = mesh.vertices[i];
    keyed[i] = {{std::bit_cast<uint32_t>(p[0] + 0.0f), std::bit_cast<uint32_t>(p[1] + 0.0f),
                 std::bit_cast<uint32_t>(p[2] + 0.0f)},
                uint32_t(i)};
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
    if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
    if (a.key[2] != b.key[2]) return a.key[2] < b.key[2];
    // The tie-break makes the order total, so the result doesn't depend on how std::sort treats
    // equal keys.
    return a.vertex < b.vertex;
  });
  std::vector<uint32_t> weld(nv);
  uint32_t distinct = 0;
  for (size_t i = 0; i < nv; ++i) {
    // Sorted keys A, A, B get the ids 0, 0, 1, and weld_count becomes 2.
    if (i > 0 && keyed[i].key != keyed[i - 1].key) ++distinct;
    weld[keyed[i].vertex] = distinct;
  }
  const uint32_t weld_count = nv ? distinct + 1 : 0;
  keyed = {};

  std::vector<Face> kept;
  kept.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) {
    // A face naming a missing vertex is counted with the collapsed ones, and must be caught before
    // weld is indexed.
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) {
      ++t.degenerate_faces;
      continue;
    }
    const Face w{weld[f[0]], weld[f[1]], weld[f[2]]};
    if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) {
      ++t.degenerate_faces;
      continue;
    }
    kept.push_back(w);
  }
  t.faces = kept.size();

  // Directed edges from * 2^32 + to, sorted: a counting sort by origin, then
  // each (small) block of one origin by target. `block` also bounds the
  // binary search for a reverse edge to the block of its origin.
  std::vector<size_t> block(size_t(weld_count) + 1, 0);
  for (const Face& f : kept)
    for (uint32_t v : f) ++block[v + 1];
  for (uint32_t v = 0; v < weld_count; ++v) block[v + 1] += block[v];
  std::vector<uint64_t> directed(3 * kept.size());
  {
    // A separate set of write positions, because block is still needed unchanged for the sorts and
    // searches below.
    std::vector<size_t> fill(block.begin(), block.end() - 1);
    for (const Face& f : kept)
      for (int k = 0; k < 3; ++k) directed[fill[f[k]]++] = uint64_t(f[k]) << 32 | f[(k + 1) % 3];
  }
  for (uint32_t v = 0; v < weld_count; ++v)
    std::sort(directed.begin() + ptrdiff_t(block[v]), directed.begin() + ptrdiff_t(block[v + 1]));
  for (size_t i = 0; i < directed.size();) {
    size_t j = i;
    while (j < directed.size() && directed[j] == directed[i]) ++j;
    const uint64_t k = j - i;
    const uint32_t from = uint32_t(directed[i] >> 32), to = uint32_t(directed[i]);
    const uint64_t rev = uint64_t(to) << 32 | from;
    const auto [lo, hi] = std::equal_range(directed.begin() + ptrdiff_t(block[to]),
                                           directed.begin() + ptrdiff_t(block[to + 1]), rev);
    const uint64_t r = uint64_t(hi - lo);
    // Counts each undirected edge once. If both directions exist, the run with from < to does it;
    // otherwise the only direction present does. A total of 1 is a boundary, 2 an ordinary edge, 3
    // or more non-manifold.
    if (from < to || r == 0) {
      ++t.edges;
      const uint64_t total = k + r;
      if (total == 1) ++t.boundary_edges;
      if (total >= 3) ++t.non_manifold_edges;
    }
    // Neighbours with matching winding cross a shared edge in opposite directions, so a repeated
    // direction means that two faces disagree.
    if (k >= 2) ++t.flipped_edges;
    i = j;
  }
  directed = {};

  std::vector<uint32_t> parent(weld_count);
  for (uint32_t i = 0; i < weld_count; ++i) parent[i] = i;
  std::vector<bool> used(weld_count, false);
  for (const Face& f : kept) {
    const uint32_t r = find_root(parent, f[0]);
    for (int k = 1; k < 3; ++k) {
      const uint32_t s = find_root(parent, f[k]);
      if (s != r) parent[s] = r;
    }
    for (uint32_t v : f) used[v] = true;
  }
  for (uint32_t i = 0; i < weld_count; ++i)
    if (used[i]) {
      ++t.vertices;
      // One root per component. Merged vertices outside the kept faces are skipped, or each would
      // count as a component.
      t.components += parent[i] == i;
    }

  if (t.boundary_edges == 0 && t.non_manifold_edges == 0 && t.faces > 0) {
    // Euler's formula for closed surfaces, V - E + F = 2C - 2g, solved for g. A tetrahedron has 4
    // - 6 + 4 = 2, so genus 0; a torus has 0, so genus 1.
    const int64_t chi = int64_t(t.vertices) - int64_t(t.edges) + int64_t(t.faces);
    t.genus = int64_t(t.components) - (chi >> 1);
  }

  // Measuring from a point on the mesh keeps the products small when it lies far from the origin,
  // which limits rounding loss. The volume of a closed mesh doesn't depend on this choice.
  std::array<double, 3> o{0, 0, 0};
  if (!mesh.faces.empty() && mesh.faces[0][0] < nv) {
    const Vec3f& p = mesh.vertices[mesh.faces[0][0]];
    o = {p[0], p[1], p[2]};
  }
  double sum = 0.0;
  for (const Face& f : mesh.faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;
    std::array<std::array<double, 3>, 3> c;
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) c[k][a] = double(mesh.vertices[f[k]][a]) - o[a];
    const double x = c[1][1] * c[2][2] - c[1][2] * c[2][1];
    const double y = c[1][2] * c[2][0] - c[1][0] * c[2][2];
    const double z = c[1][0] * c[2][1] - c[1][1] * c[2][0];
    // Each term is six times the signed volume of the tetrahedron from o to the face, positive
    // when the face winds counterclockwise seen from outside.
    sum += c[0][0] * x + c[0][1] * y + c[0][2] * z;
  }
  t.volume = sum / 6.0;
  return t;
}

}  // namespace qv_mesh
