/*
 * Basic mesh operations for the segmentation steps: edge lists, neighbour tables, connected parts,
 * welding of doubled vertices and a summation with a fixed order. Results depend on the input
 * alone and not on the number of threads. Functions that take index pairs check them and report
 * the first one out of range.
 */
#include "qva_algo/segmentation/mesh.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "qv_jobs/parallel.hpp"

namespace qva_algo::segmentation::mesh {

// Puts the lower vertex first so that both directions of an edge become equal, then sorts and
// drops repeats. The result is in ascending order.
std::vector<Edge> unique_edges(std::span<const Tri> tris) {
  std::vector<Edge> e;
  e.reserve(tris.size() * 3);
  for (const Tri& t : tris)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t[k], b = t[(k + 1) % 3];
      e.push_back({std::min(a, b), std::max(a, b)});
    }
  std::sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end()), e.end());
  return e;
}

// Packs all neighbour lists into one array: those of vertex v lie from offsets[v] up to, not
// including, offsets[v + 1], in the order of the edges.
SegResult<NeighbourTable> vertex_neighbours(size_t n, std::span<const Edge> edges) {
  for (size_t i = 0; i < edges.size(); ++i)
    if (edges[i][0] >= n || edges[i][1] >= n)
      return std::unexpected(SegmentationError::invalid("edge " + std::to_string(i) + " names a vertex beyond " +
                                                        std::to_string(n) + " vertices"));
  NeighbourTable t;
  t.offsets.assign(n + 1, 0);
  for (const Edge& e : edges) {
    // Counts one place higher than the vertex, so the running sum below turns counts directly into
    // start positions.
    ++t.offsets[e[0] + 1];
    ++t.offsets[e[1] + 1];
  }
  for (size_t i = 0; i < n; ++i) t.offsets[i + 1] += t.offsets[i];
  t.neighbours.resize(t.offsets[n]);
  // A separate write position per vertex, as offsets itself must stay unchanged for the caller.
  std::vector<size_t> cur(t.offsets.begin(), t.offsets.end() - 1);
  for (const Edge& e : edges) {
    t.neighbours[cur[e[0]]++] = e[1];
    t.neighbours[cur[e[1]]++] = e[0];
  }
  return t;
}

namespace {
size_t find_root(std::vector<size_t>& parent, size_t x) {
  while (parent[x] != x) {
    // Links each visited element to its grandparent, which keeps later searches short.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}
}  // namespace

SegResult<std::vector<size_t>> components(size_t n, std::span<const std::pair<uint32_t, uint32_t>> pairs) {
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].first >= n || pairs[i].second >= n)
      return std::unexpected(SegmentationError::invalid("pair " + std::to_string(i) + " names an element beyond " +
                                                        std::to_string(n)));
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  for (const auto& [u, w] : pairs) {
    const size_t ru = find_root(parent, u), rw = find_root(parent, w);
    // The smaller root wins, so a part's id ends up as its lowest element. Callers may thus use
    // ids as indices below n.
    if (ru != rw) parent[std::max(ru, rw)] = std::min(ru, rw);
  }
  std::vector<size_t> id(n);
  for (size_t i = 0; i < n; ++i) id[i] = find_root(parent, i);
  return id;
}

// Merges vertices at exactly equal positions and renumbers the faces. Returns nothing when there
// is nothing to merge, so the caller keeps its own mesh.
std::optional<Welded> weld_coincident(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  const size_t n = vertices.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Position, then index: a strict total order, so the sort is the same on
  // any number of threads.
  qv_jobs::par_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Vec3 &p = vertices[a], &q = vertices[b];
    if (p[0] != q[0]) return p[0] < q[0];
    if (p[1] != q[1]) return p[1] < q[1];
    if (p[2] != q[2]) return p[2] < q[2];
    return a < b;
  });
  std::vector<uint32_t> first(n);
  size_t merged = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && vertices[order[j]] == vertices[order[i]]) ++j;
    // The run is sorted by index, so its first entry is the lowest vertex and stands for the
    // others.
    for (size_t k = i; k < j; ++k) first[order[k]] = order[i];
    merged += j - i - 1;
    i = j;
  }
  if (merged == 0) return std::nullopt;
  Welded w;
  w.merged = merged;
  w.to_welded.resize(n);
  w.vertices.reserve(n - merged);
  for (size_t v = 0; v < n; ++v) {
    if (first[v] == v) {
      w.to_welded[v] = static_cast<uint32_t>(w.vertices.size());
      w.vertices.push_back(vertices[v]);
    } else {
      // first[v] is below v here, so its new number has already been set.
      w.to_welded[v] = w.to_welded[first[v]];
    }
  }
  w.faces.reserve(faces.size());
  for (const Tri& t : faces) {
    const Tri m{w.to_welded[t[0]], w.to_welded[t[1]], w.to_welded[t[2]]};
    const bool was_proper = t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    const bool proper = m[0] != m[1] && m[1] != m[2] && m[0] != m[2];
    // Drops a triangle that collapsed through the merge but keeps one that already named a vertex
    // twice. Face numbers can therefore shift.
    if (proper || !was_proper) w.faces.push_back(m);
  }
  return w;
}

// Sums blocks of up to 128 values in eight parallel partial sums and joins larger halves pairwise,
// which keeps rounding errors small. The order of the additions fixes the last bits of the result,
// so regrouping them would change the weights built from it.
double np_sum(std::span<const double> v) {
  const size_t n = v.size();
  if (n < 8) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = v[j];
    size_t i = 8;
    for (; i + 8 <= n; i += 8)
      for (int j = 0; j < 8; ++j) r[j] += v[i + j];
    double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) s += v[i];
    return s;
  }
  size_t h = n / 2;
  // The first half is a multiple of 8: 200 values split into 96 and 104.
  h -= h % 8;
  return np_sum(v.first(h)) + np_sum(v.subspan(h));
}

}  // namespace qva_algo::segmentation::mesh
