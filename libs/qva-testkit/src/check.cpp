/*
 * Measures how a mesh is labelled. label_report counts the distinct vertex labels and the
 * connected patches of equal label, first over vertices and then over faces, and tests each seed
 * against the label of its nearest vertex. Both patch counts use the same union-find: each element
 * starts as its own root, matching neighbours are joined, and the remaining roots are counted.
 * label_iou stands apart and scores two label lists against each other.
 */
#include "qva_testkit/check.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

namespace qva_testkit {
namespace {

struct Dsu {
  std::vector<uint32_t> p;
  explicit Dsu(size_t n) : p(n) { std::iota(p.begin(), p.end(), 0u); }
  uint32_t find(uint32_t x) {
    while (p[x] != x) x = p[x] = p[p[x]];
    return x;
  }
  void join(uint32_t a, uint32_t b) { p[find(a)] = find(b); }
  size_t roots() {
    size_t n = 0;
    for (uint32_t i = 0; i < p.size(); ++i) n += find(i) == i;
    return n;
  }
};

}  // namespace

LabelReport label_report(const ArchFixture& f) {
  const qv_mesh::TriMesh& m = f.mesh;
  LabelReport r;
  // Without both label sets the report keeps its default values, and the dereferences below are
  // not reached.
  if (!m.vertex_labels || !m.face_labels) return r;
  const auto& vl = *m.vertex_labels;
  const auto& fl = *m.face_labels;
  r.labels = std::set<uint16_t>(vl.begin(), vl.end()).size();

  Dsu vd(m.vertices.size());
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> edges;  // edge, face
  edges.reserve(3 * m.faces.size());
  for (uint32_t fi = 0; fi < m.faces.size(); ++fi) {
    const auto& t = m.faces[fi];
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t[k], b = t[(k + 1) % 3];
      if (vl[a] == vl[b]) vd.join(a, b);
      edges.push_back({{std::min(a, b), std::max(a, b)}, fi});
    }
  }
  r.vertex_regions = vd.roots();
  // Sorting by vertex pair puts faces that share an edge next to each other, whichever way each
  // face runs along it.
  std::sort(edges.begin(), edges.end());
  Dsu fd(m.faces.size());
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    for (size_t k = i + 1; k < j; ++k)
      if (fl[edges[k].second] == fl[edges[i].second]) fd.join(edges[k].second, edges[i].second);
    i = j;
  }
  r.face_regions = fd.roots();

  r.seeds_inside = true;
  for (const qva_model::Seed& s : f.seeds) {
    double best = std::numeric_limits<double>::infinity();
    size_t at = 0;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      const double dx = m.vertices[i][0] - s.position[0], dy = m.vertices[i][1] - s.position[1],
                   dz = m.vertices[i][2] - s.position[2];
      const double d = dx * dx + dy * dy + dz * dz;
      if (d < best) {
        best = d;
        at = i;
      }
    }
    // The empty test comes first so that vl is not indexed when there is no nearest vertex.
    if (m.vertices.empty() || vl[at] != s.fdi.get()) r.seeds_inside = false;
  }
  return r;
}

std::map<uint16_t, double> label_iou(std::span<const uint16_t> truth, std::span<const uint16_t> labels) {
  std::map<uint16_t, std::array<size_t, 3>> c;  // truth count, label count, both
  const size_t n = std::min(truth.size(), labels.size());
  for (size_t i = 0; i < n; ++i) {
    ++c[truth[i]][0];
    ++c[labels[i]][1];
    if (truth[i] == labels[i]) ++c[truth[i]][2];
  }
  std::map<uint16_t, double> out;
  // A key exists only because a count was raised, so the divisor is at least 1. Truth 1,1,2
  // against labels 1,2,2 gives label 1 the counts 2,1,1 and a score of 1/2.
  for (const auto& [l, k] : c) out[l] = double(k[2]) / double(k[0] + k[1] - k[2]);
  return out;
}

}  // namespace qva_testkit
