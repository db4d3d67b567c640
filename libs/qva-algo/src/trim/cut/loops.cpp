/*
 * Finds closed vertex loops on a triangle mesh that can't be split off by cutting along faces,
 * either near given seed vertices or on a whole closed surface. Both searches grow a breadth-first
 * tree over the vertices, join the faces across edges outside that tree, and take the edges left
 * over by both. Each such edge closes one loop through the tree, which tree_loop reads from the
 * parent links. Loops are measured with np_sum and returned shortest first.
 */
#include "qva_algo/trim/cut/loops.hpp"

#include <algorithm>
#include <cmath>

#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::trim::holes {

// Grows the tree level by level from root. The root and unreached nodes keep an empty parent edge,
// and order lists parents before their children. Endpoints must be below n, as they index the rows
// unchecked.
Tree bfs_tree(size_t n, std::span<const uint32_t> us, std::span<const uint32_t> vs, uint32_t root) {
  Tree t;
  t.parent_edge.assign(n, std::nullopt);
  if (root >= n) return t;
  // Compressed rows: entries as first endpoint, then as second endpoint.
  std::vector<size_t> start(n + 1, 0);
  const size_t m = std::min(us.size(), vs.size());
  for (size_t k = 0; k < m; ++k) {
    ++start[us[k] + 1];
    ++start[vs[k] + 1];
  }
  // Turns the counts into row starts: edges (0,1) and (0,2) on three nodes give 0, 2, 3, 4, so
  // node 0 owns entries 0 and 1.
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::pair<uint32_t, uint32_t>> adj(start[n]);
  std::vector<size_t> fill(start.begin(), start.end() - 1);
  for (size_t k = 0; k < m; ++k) adj[fill[us[k]]++] = {vs[k], static_cast<uint32_t>(k)};
  for (size_t k = 0; k < m; ++k) adj[fill[vs[k]]++] = {us[k], static_cast<uint32_t>(k)};

  std::vector<uint8_t> reached(n, 0);
  reached[root] = 1;
  t.order.push_back(root);
  std::vector<uint32_t> frontier{root};
  std::vector<std::pair<uint32_t, uint32_t>> cand;
  while (true) {
    cand.clear();
    for (uint32_t x : frontier)
      for (size_t e = start[x]; e < start[x + 1]; ++e)
        if (!reached[adj[e].first]) cand.push_back(adj[e]);
    if (cand.empty()) break;
    // A node can be offered by several edges. The stable sort keeps them in frontier order, so the
    // first edge found becomes the parent and the tree is the same on every run.
    std::stable_sort(cand.begin(), cand.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    frontier.clear();
    for (size_t i = 0; i < cand.size(); ++i) {
      if (i > 0 && cand[i].first == cand[i - 1].first) continue;
      t.parent_edge[cand[i].first] = cand[i].second;
      reached[cand[i].first] = 1;
      frontier.push_back(cand[i].first);
    }
    t.order.insert(t.order.end(), frontier.begin(), frontier.end());
  }
  return t;
}

std::vector<std::optional<uint32_t>> ups(std::span<const std::optional<uint32_t>> parent_edge,
                                         std::span<const uint32_t> us, std::span<const uint32_t> vs) {
  std::vector<std::optional<uint32_t>> out(parent_edge.size());
  for (size_t x = 0; x < parent_edge.size(); ++x) {
    if (!parent_edge[x]) continue;
    const uint32_t k = *parent_edge[x];
    out[x] = us[k] == x ? vs[k] : us[k];
  }
  return out;
}

// Walks from a and b up to their roots and joins both paths at the first shared node. With parents
// 3 to 1, 1 to 0 and 2 to 0, a = 3 and b = 2 give 3, 1, 0, 2. The closing edge from b to a is
// implied. Nodes in separate trees have no loop.
std::optional<Loop> tree_loop(std::span<const std::optional<uint32_t>> parents, uint32_t a, uint32_t b) {
  auto path = [&](uint32_t x) {
    Loop p{x};
    // A parent chain is at most the node count long; guards a cyclic map.
    while (parents[x] && p.size() <= parents.size()) {
      x = *parents[x];
      p.push_back(x);
    }
    return p;
  };
  const Loop pa = path(a);
  const Loop pb = path(b);
  std::unordered_map<uint32_t, size_t> on_a;
  for (size_t j = 0; j < pa.size(); ++j) on_a.emplace(pa[j], j);
  for (size_t i = 0; i < pb.size(); ++i) {
    const auto it = on_a.find(pb[i]);
    if (it == on_a.end()) continue;
    Loop loop(pa.begin(), pa.begin() + static_cast<std::ptrdiff_t>(it->second) + 1);
    for (size_t q = i; q-- > 0;) loop.push_back(pb[q]);
    return loop;
  }
  return std::nullopt;
}

// Pairwise sum, whose rounding error grows more slowly than that of a plain running sum. The order
// of additions decides the last bits, and so how nearly equal loops rank; keep the grouping as it
// is.
double np_sum(std::span<const double> v) {
  const size_t n = v.size();
  if (n < 8) {
    double s = -0.0;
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
  // The split is rounded down to a multiple of eight: 200 values are summed as 96 and 104.
  const size_t m = (n / 2) / 8 * 8;
  return np_sum(v.first(m)) + np_sum(v.subspan(m));
}

// The result depends on the order of the words, so keys must be sorted before the lookup, as put
// does.
size_t LoopSet::KeyHash::operator()(const std::vector<uint32_t>& k) const {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t x : k) h = (h ^ x) * 1099511628211ull;
  return static_cast<size_t>(h);
}

// Loops over the same vertex set count as one, whatever their start or direction. A replacement
// takes over the old slot, so it also keeps its place among loops of equal length.
void LoopSet::put(double length, Loop loop, bool replace) {
  std::vector<uint32_t> k = loop;
  std::sort(k.begin(), k.end());
  const auto it = index.find(k);
  if (it != index.end()) {
    if (replace) loops[it->second] = {length, std::move(loop)};
    return;
  }
  index.emplace(std::move(k), loops.size());
  loops.emplace_back(length, std::move(loop));
}

std::vector<std::pair<double, Loop>> LoopSet::sorted() && {
  auto out = std::move(loops);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return num::total_less(a.first, b.first); });
  index.clear();
  return out;
}

namespace {

double dist(const Vec3& a, const Vec3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// Searches only the faces that lie wholly in the seeds' bounding box grown by margin. Indices are
// local to that window until a loop is stored. Seeds must be valid vertex indices.
std::vector<std::pair<double, Loop>> short_loops(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                 std::span<const uint32_t> seeds, double margin, size_t max_seeds,
                                                 size_t max_loops) {
  if (seeds.empty()) return {};
  Vec3 lo = vertices[seeds[0]], hi = lo;
  for (uint32_t s : seeds)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], vertices[s][a]);
      hi[a] = std::max(hi[a], vertices[s][a]);
    }
  for (int a = 0; a < 3; ++a) {
    lo[a] -= margin;
    hi[a] += margin;
  }
  auto in_box = [&](uint32_t v) {
    for (int a = 0; a < 3; ++a)
      if (!(vertices[v][a] >= lo[a] && vertices[v][a] <= hi[a])) return false;
    return true;
  };
  std::vector<Face> win;
  for (const auto& f : faces)
    if (in_box(f[0]) && in_box(f[1]) && in_box(f[2])) win.push_back(f);
  if (win.empty()) return {};
  std::vector<uint32_t> glob;
  for (const auto& f : win) glob.insert(glob.end(), f.begin(), f.end());
  // Sorted and unique, so local_of can use binary search and a vertex's rank serves as its local
  // index.
  std::sort(glob.begin(), glob.end());
  glob.erase(std::unique(glob.begin(), glob.end()), glob.end());
  auto local_of = [&](uint32_t g) -> std::optional<uint32_t> {
    const auto it = std::lower_bound(glob.begin(), glob.end(), g);
    if (it == glob.end() || *it != g) return std::nullopt;
    return static_cast<uint32_t>(it - glob.begin());
  };
  for (auto& f : win)
    for (auto& c : f) c = *local_of(c);
  const size_t nl = glob.size();
  std::vector<Vec3> pos(nl);
  for (size_t i = 0; i < nl; ++i) pos[i] = vertices[glob[i]];

  const auto et = edges_two_faces(win, nl);
  const size_t ne = et.edges.size();
  std::vector<uint32_t> us(ne), vs(ne);
  std::vector<double> len(ne);
  for (size_t k = 0; k < ne; ++k) {
    us[k] = et.edges[k][0];
    vs[k] = et.edges[k][1];
    len[k] = dist(pos[us[k]], pos[vs[k]]);
  }

  std::vector<uint32_t> local_seeds;
  for (uint32_t s : seeds)
    if (auto l = local_of(s)) local_seeds.push_back(*l);
  const size_t s = local_seeds.size();
  const size_t k = std::min(s, max_seeds);
  if (k == 0) return {};
  std::vector<uint32_t> picks;
  // Spreads the picks evenly over the seeds: 8 seeds and 4 picks give 0, 2, 4, 7. The last is set
  // outright, so truncation can't miss it.
  for (size_t i = 0; i < k; ++i) {
    size_t idx = 0;
    if (k == 1) idx = 0;
    else if (i == k - 1) idx = s - 1;
    else idx = static_cast<size_t>(std::trunc((static_cast<double>(s - 1) / static_cast<double>(k - 1)) * static_cast<double>(i)));
    picks.push_back(local_seeds[idx]);
  }

  LoopSet set;
  std::vector<double> d(nl);
  std::vector<size_t> parent(win.size());
  std::vector<std::pair<double, uint32_t>> cand;
  std::vector<double> steps;
  for (uint32_t seed : picks) {
    const Tree tree = bfs_tree(nl, us, vs, seed);
    const auto par = ups(tree.parent_edge, us, vs);
    std::vector<uint8_t> reached(nl, 0);
    reached[seed] = 1;
    for (size_t v = 0; v < nl; ++v)
      if (tree.parent_edge[v]) reached[v] = 1;
    std::fill(d.begin(), d.end(), 0.0);
    // Tree order guarantees that the parent's distance is ready before it is used.
    for (uint32_t v : tree.order)
      if (par[v] && tree.parent_edge[v]) d[v] = d[*par[v]] + len[*tree.parent_edge[v]];
    std::vector<uint8_t> is_tree(ne, 0);
    for (const auto& e : tree.parent_edge)
      if (e) is_tree[*e] = 1;
    cand.clear();
    // The estimate adds both root distances and the edge, so a stretch shared by both paths counts
    // twice. It is negated to make the ascending sort put the longest candidates first.
    for (size_t e = 0; e < ne; ++e)
      if (!is_tree[e] && reached[us[e]] && reached[vs[e]] && et.pairs[e])
        cand.emplace_back(-((d[us[e]] + d[vs[e]]) + len[e]), static_cast<uint32_t>(e));
    std::stable_sort(cand.begin(), cand.end(), [](const auto& a, const auto& b) { return num::total_less(a.first, b.first); });
    for (size_t f = 0; f < parent.size(); ++f) parent[f] = f;
    auto root = [&](size_t x) {
      while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
      }
      return x;
    };
    // An edge between two separate face groups joins them and is spent. One whose faces are
    // already connected yields a loop. As long candidates come first, they tend to be spent on
    // joining, and short ones remain.
    for (const auto& [neg, e] : cand) {
      const size_t ra = root((*et.pairs[e])[0]);
      const size_t rb = root((*et.pairs[e])[1]);
      if (ra != rb) {
        parent[ra] = rb;
        continue;
      }
      auto loop = tree_loop(par, us[e], vs[e]);
      if (!loop) continue;
      const size_t n = loop->size();
      steps.resize(n);
      // Wraps at n to include the closing edge. This has to run before the indices are turned into
      // global ones, because pos is local.
      for (size_t i = 0; i < n; ++i) steps[i] = dist(pos[(*loop)[i]], pos[(*loop)[(i + 1) % n]]);
      const double length = np_sum(steps);
      for (auto& v : *loop) v = glob[v];
      set.put(length, std::move(*loop), true);
    }
  }
  auto out = std::move(set).sorted();
  if (out.size() > max_loops) out.resize(max_loops);
  return out;
}

// Needs a closed surface in which every edge has exactly two face sides, and returns nothing
// otherwise. For a connected surface of genus g, 2g loops remain: none on a sphere, two on a
// torus.
std::vector<Loop> handle_loops(std::span<const Vec3> vertices, std::span<const Face> faces) {
  if (vertices.empty() || faces.empty()) return {};
  const size_t n = vertices.size();
  const size_t f = faces.size();
  const auto he = face_edges(faces);
  std::vector<uint64_t> keys(he.size());
  for (size_t i = 0; i < he.size(); ++i) keys[i] = key(he[i][0], he[i][1], n);
  std::vector<uint64_t> ek = keys;
  std::sort(ek.begin(), ek.end());
  ek.erase(std::unique(ek.begin(), ek.end()), ek.end());
  // Checks only the average use of two. One edge used three times and another once would pass, so
  // the loops below also reject a third use and a missing second.
  if (2 * ek.size() != he.size()) return {};
  const size_t ne = ek.size();
  std::vector<uint32_t> first(ne, UINT32_MAX), second(ne, UINT32_MAX);
  for (size_t i = 0; i < he.size(); ++i) {
    const size_t e = static_cast<size_t>(std::lower_bound(ek.begin(), ek.end(), keys[i]) - ek.begin());
    if (second[e] != UINT32_MAX) return {};
    (first[e] == UINT32_MAX ? first[e] : second[e]) = static_cast<uint32_t>(i % f);
  }
  // A run of one key with a single face means an edge used twice by one side.
  for (size_t e = 0; e < ne; ++e)
    if (second[e] == UINT32_MAX) return {};
  std::vector<uint32_t> us(ne), vs(ne);
  // Unpacks keys built with the factor n + 1: for n = 9, key 25 is the edge 2, 5.
  const uint64_t w = static_cast<uint64_t>(n) + 1;
  for (size_t e = 0; e < ne; ++e) {
    us[e] = static_cast<uint32_t>(ek[e] / w);
    vs[e] = static_cast<uint32_t>(ek[e] % w);
  }
  const Tree primal = bfs_tree(n, us, vs, 0);
  std::vector<uint8_t> used(ne, 0);
  for (const auto& e : primal.parent_edge)
    if (e) used[*e] = 1;
  std::vector<uint32_t> dual_edge, fa, fb;
  for (size_t e = 0; e < ne; ++e)
    if (!used[e]) {
      dual_edge.push_back(static_cast<uint32_t>(e));
      fa.push_back(first[e]);
      fb.push_back(second[e]);
    }
  // Spans the faces across edges the vertex tree left free. Its parent edges index dual_edge, not
  // the edge list, so they are mapped back before being marked.
  const Tree cotree = bfs_tree(f, fa, fb, 0);
  for (const auto& d : cotree.parent_edge)
    if (d) used[dual_edge[*d]] = 1;
  const auto par = ups(primal.parent_edge, us, vs);
  std::vector<std::pair<double, Loop>> out;
  std::vector<double> steps;
  for (size_t e = 0; e < ne; ++e) {
    if (used[e]) continue;
    auto loop = tree_loop(par, us[e], vs[e]);
    if (!loop) continue;
    steps.clear();
    // Covers the path without its closing edge. The length only ranks the loops and is dropped
    // afterwards.
    for (size_t i = 0; i + 1 < loop->size(); ++i) steps.push_back(dist(vertices[(*loop)[i + 1]], vertices[(*loop)[i]]));
    out.emplace_back(np_sum(steps), std::move(*loop));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return num::total_less(a.first, b.first); });
  std::vector<Loop> loops;
  loops.reserve(out.size());
  for (auto& p : out) loops.push_back(std::move(p.second));
  return loops;
}

}  // namespace qva_algo::trim::holes
