/*
 * Smooths per-vertex labels on a mesh graph and derives face labels from vertex labels.
 * clean_vertex_labels sets the order: vote among neighbours, keep one connected patch per label,
 * mark the other patches as -1, then fill those from their surroundings. Edges are checked against
 * the vertex count before they index anything, and bad indexes come back as errors.
 */
#include "qva_algo/segmentation/clean.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "qva_algo/segmentation/mesh.hpp"

namespace qva_algo::segmentation::clean {

namespace {

SegResult<void> check_edges(std::span<const Edge> edges, size_t n) {
  for (size_t i = 0; i < edges.size(); ++i)
    if (edges[i][0] >= n || edges[i][1] >= n)
      return std::unexpected(SegmentationError::invalid("edge " + std::to_string(i) + " names a vertex beyond " +
                                                        std::to_string(n) + " labels"));
  return {};
}

}  // namespace

// Each vertex gives its own label two votes, and each edge adds one from the far end. Only a
// strictly higher count replaces the best, so ties go to the lowest index: a vertex at 1 with two
// neighbours at 0 stands 2 to 2 and becomes 0.
SegResult<void> majority_filter(std::vector<uint32_t>& index, std::span<const Edge> edges, size_t k,
                                unsigned passes) {
  const size_t n = index.size();
  if (auto ok = check_edges(edges, n); !ok) return ok;
  for (uint32_t i : index)
    if (i >= std::max<size_t>(k, 1))
      return std::unexpected(SegmentationError::invalid("label index " + std::to_string(i) + " beyond " +
                                                        std::to_string(k) + " labels"));
  if (k <= 1) {
    std::fill(index.begin(), index.end(), 0u);
    return {};
  }
  std::vector<uint32_t> votes(n * k);
  std::vector<uint32_t> next(n);
  for (unsigned p = 0; p < passes; ++p) {
    std::fill(votes.begin(), votes.end(), 0u);
    for (size_t v = 0; v < n; ++v) votes[v * k + index[v]] += 2;
    for (const Edge& e : edges) {
      votes[size_t(e[0]) * k + index[e[1]]] += 1;
      votes[size_t(e[1]) * k + index[e[0]]] += 1;
    }
    for (size_t v = 0; v < n; ++v) {
      const uint32_t* row = &votes[v * k];
      uint32_t best = 0;
      for (uint32_t c = 1; c < k; ++c)
        if (row[c] > row[best]) best = c;
      // Results go to a second buffer so that a whole pass votes on the same state, whatever the
      // vertex order.
      next[v] = best;
    }
    index.swap(next);
  }
  return {};
}

// A negative label means unassigned. Each pass fills only vertices with an assigned neighbour, so
// labels advance by one edge per pass. It also succeeds when vertices stay negative, because
// nothing assigned touches them or the 500 passes are used up.
SegResult<void> fill_unassigned(std::vector<int32_t>& labels, std::span<const Edge> edges) {
  if (auto ok = check_edges(edges, labels.size()); !ok) return ok;
  for (int pass = 0; pass < 500; ++pass) {
    bool any = false;
    for (int32_t l : labels) any = any || l < 0;
    if (!any) return {};
    std::map<size_t, std::map<int32_t, uint32_t>> votes;
    for (const Edge& e : edges) {
      const int32_t la = labels[e[0]], lb = labels[e[1]];
      if (la < 0 && lb >= 0) ++votes[e[0]][lb];
      if (lb < 0 && la >= 0) ++votes[e[1]][la];
    }
    if (votes.empty()) return {};
    // All votes were counted before this loop writes. The maps are ordered, so equal counts give
    // the smallest label.
    for (const auto& [v, counts] : votes) {
      int32_t best = -1;
      uint32_t best_n = 0;
      for (const auto& [l, c] : counts)
        if (best < 0 || c > best_n) {
          best = l;
          best_n = c;
        }
      labels[v] = best;
    }
  }
  return {};
}

SegResult<std::vector<uint16_t>> clean_vertex_labels(std::span<const uint16_t> labels, std::span<const Edge> edges,
                                                     const std::map<uint16_t, size_t>& seed_vertices,
                                                     unsigned majority_passes) {
  const size_t n = labels.size();
  if (auto ok = check_edges(edges, n); !ok) return std::unexpected(ok.error());
  for (const auto& [label, v] : seed_vertices)
    if (v >= n)
      return std::unexpected(SegmentationError::invalid("seed vertex " + std::to_string(v) + " of tooth " +
                                                        std::to_string(label) + " is beyond " + std::to_string(n) +
                                                        " labels"));
  if (n == 0) return std::vector<uint16_t>{};

  // majority_filter needs dense indexes: labels 0, 17, 17, 36 give the table 0, 17, 36 and the
  // indexes 0, 1, 1, 2. As the table is sorted, its ties go to the smaller label.
  std::vector<uint16_t> table(labels.begin(), labels.end());
  std::sort(table.begin(), table.end());
  table.erase(std::unique(table.begin(), table.end()), table.end());
  std::vector<uint32_t> index(n);
  for (size_t v = 0; v < n; ++v)
    index[v] = static_cast<uint32_t>(std::lower_bound(table.begin(), table.end(), labels[v]) - table.begin());
  if (auto ok = majority_filter(index, edges, table.size(), majority_passes); !ok) return std::unexpected(ok.error());
  std::vector<int32_t> work(n);
  for (size_t v = 0; v < n; ++v) work[v] = table[index[v]];

  // Edges between different labels are left out, so that separate patches of one label get
  // separate component ids.
  std::vector<std::pair<uint32_t, uint32_t>> same;
  same.reserve(edges.size());
  for (const Edge& e : edges)
    if (work[e[0]] == work[e[1]]) same.emplace_back(e[0], e[1]);
  std::vector<size_t> comp = std::move(*mesh::components(n, same));

  std::map<int32_t, std::map<size_t, size_t>> sizes;
  for (size_t v = 0; v < n; ++v) ++sizes[work[v]][comp[v]];
  std::map<int32_t, size_t> kept;
  for (const auto& [label, per] : sizes) {
    size_t best = per.begin()->first, best_n = per.begin()->second;
    for (const auto& [id, count] : per)
      if (count > best_n) {
        best = id;
        best_n = count;
      }
    if (label != 0) {
      auto s = seed_vertices.find(static_cast<uint16_t>(label));
      // The seed's patch wins over a larger one, but only if the vote has not relabelled the seed
      // vertex. Label 0 goes by size alone.
      if (s != seed_vertices.end() && work[s->second] == label) best = comp[s->second];
    }
    kept[label] = best;
  }
  for (size_t v = 0; v < n; ++v)
    if (comp[v] != kept[work[v]]) work[v] = -1;
  if (auto ok = fill_unassigned(work, edges); !ok) return std::unexpected(ok.error());

  std::vector<uint16_t> out(n);
  // Vertices the fill did not reach are still -1 and become 0.
  for (size_t v = 0; v < n; ++v) out[v] = work[v] < 0 ? 0 : static_cast<uint16_t>(work[v]);
  return out;
}

SegResult<std::vector<uint16_t>> face_labels(std::span<const Tri> tris, std::span<const uint16_t> labels) {
  std::vector<uint16_t> out(tris.size());
  for (size_t f = 0; f < tris.size(); ++f) {
    const Tri& t = tris[f];
    if (t[0] >= labels.size() || t[1] >= labels.size() || t[2] >= labels.size())
      return std::unexpected(SegmentationError::invalid("triangle " + std::to_string(f) +
                                                        " names a vertex beyond " + std::to_string(labels.size()) +
                                                        " labels"));
    const uint16_t l0 = labels[t[0]], l1 = labels[t[1]], l2 = labels[t[2]];
    // Takes the label that two corners share, or the second corner's if all differ: 3, 5, 3 gives
    // 3; 3, 5, 5 gives 5; 1, 2, 3 gives 2.
    out[f] = l0 == l2 ? l0 : l1;
  }
  return out;
}

}  // namespace qva_algo::segmentation::clean
