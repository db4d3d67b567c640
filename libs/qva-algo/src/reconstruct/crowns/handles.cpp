/*
 * Removes handles and pinched vertices from a triangle patch, so that it becomes a plain sheet
 * with its own border. The patch is first tidied; then short loops that may run around a handle
 * are searched, the faces touching one are deleted, and this repeats until the genus is zero.
 * Loops come from shortest-path trees combined with a spanning tree over faces and holes, and an
 * exact search looks for a still shorter one. Holes made by cutting are then closed with fans,
 * while original borders stay open. The edge table and topology describe one face list and must be
 * rebuilt after each change to it.
 */
#include "qva_algo/reconstruct/crowns/handles.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <queue>
#include <tuple>

#include "order.hpp"

namespace qva_algo::reconstruct::handles {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Vec3 diff(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double len(const Vec3& v) { return std::hypot(v[0], v[1], v[2]); }

using Key = std::array<uint32_t, 2>;

Key key(uint32_t a, uint32_t b) { return a < b ? Key{a, b} : Key{b, a}; }

// Min-queue of (distance in total order, vertex).
struct Near {
  double dist;
  uint32_t vertex;
};
// Inverts the order because the standard queue puts the largest element on top. Equal distances
// are settled by the lower vertex, which makes the search order, and so the chosen loops,
// repeatable.
struct NearGreater {
  bool operator()(const Near& a, const Near& b) const {
    const int64_t ka = detail::total_key(a.dist), kb = detail::total_key(b.dist);
    return ka != kb ? ka > kb : a.vertex > b.vertex;
  }
};
using Queue = std::priority_queue<Near, std::vector<Near>, NearGreater>;

std::vector<uint32_t> used_vertices(std::span<const Face> faces) {
  std::vector<uint32_t> u;
  u.reserve(faces.size() * 3);
  for (const Face& f : faces) u.insert(u.end(), f.begin(), f.end());
  std::sort(u.begin(), u.end());
  u.erase(std::unique(u.begin(), u.end()), u.end());
  return u;
}

// The two dual nodes of an edge: its faces, or its face and its hole.
std::array<uint32_t, 2> dual_nodes(const Edges& e, const Topology& t, size_t e_index, size_t face_count) {
  const auto& f = e.faces[e_index];
  if (e.count[e_index] == 1) return {f[0], static_cast<uint32_t>(face_count + t.loop_of_edge[e_index])};
  return {f[0], f[1]};
}

}  // namespace

// Sorting by edge and then face puts all uses of an edge side by side, with the edges in ascending
// order. Only the first two faces are stored, but count holds the true number, so callers can
// detect an edge shared by three or more.
Edges Edges::of(std::span<const Face> faces) {
  std::vector<std::pair<Key, uint32_t>> entries;
  entries.reserve(faces.size() * 3);
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    for (int k = 0; k < 3; ++k) entries.push_back({key(f[k], f[(k + 1) % 3]), static_cast<uint32_t>(i)});
  }
  std::sort(entries.begin(), entries.end());
  Edges out;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].first == entries[i].first) ++j;
    out.edges.push_back(entries[i].first);
    out.faces.push_back({entries[i].second, j - i >= 2 ? entries[i + 1].second : kNone});
    out.count.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  return out;
}

// Shortens the path while walking up by pointing each visited node at its grandparent.
uint32_t find_root(std::vector<uint32_t>& p, uint32_t x) {
  while (p[x] != x) {
    p[x] = p[p[x]];
    x = p[x];
  }
  return x;
}

// The smaller root wins, so a set's root is its lowest member. A false return means the two were
// already joined, which the loop searches read as an edge that would close a cycle in the dual
// graph.
bool unite(std::vector<uint32_t>& p, uint32_t a, uint32_t b) {
  const uint32_t ra = find_root(p, a), rb = find_root(p, b);
  if (ra == rb) return false;
  if (ra < rb)
    p[rb] = ra;
  else
    p[ra] = rb;
  return true;
}

// Marks faces to remove so that the faces around each vertex form a single fan. Corner k of face f
// has the number 3 * f + k, and corners are joined across edges with exactly two faces, so corners
// of one vertex with different roots belong to separate fans.
std::vector<bool> pinched(std::span<const Face> faces, const Edges& edges) {
  const size_t nc = faces.size() * 3;
  std::vector<uint32_t> parent(nc);
  for (size_t i = 0; i < nc; ++i) parent[i] = static_cast<uint32_t>(i);
  auto corner = [&](uint32_t f, uint32_t v) {
    for (uint32_t k = 0; k < 3; ++k)
      if (faces[f][k] == v) return 3 * f + k;
    return 3 * f;
  };
  for (size_t e = 0; e < edges.edges.size(); ++e) {
    if (edges.count[e] != 2) continue;
    const uint32_t f = edges.faces[e][0], g = edges.faces[e][1];
    for (uint32_t v : edges.edges[e]) unite(parent, corner(f, v), corner(g, v));
  }
  std::vector<std::array<uint32_t, 3>> t(nc);
  // Sorting by vertex, root and face groups the corners by vertex and, within a vertex, by fan.
  for (uint32_t j = 0; j < nc; ++j) t[j] = {faces[j / 3][j % 3], find_root(parent, j), j / 3};
  std::sort(t.begin(), t.end());
  std::vector<bool> flag(faces.size(), false);
  for (size_t i = 0; i < nc;) {
    size_t j = i;
    while (j < nc && t[j][0] == t[i][0]) ++j;
    // fans of vertex t[i][0]: runs of equal root within [i, j)
    size_t best_start = i, best_size = 0, fans = 0;
    for (size_t a = i; a < j;) {
      size_t b = a;
      while (b < j && t[b][1] == t[a][1]) ++b;
      ++fans;
      // The largest fan is kept and the first one wins a tie. Two triangles that touch in just one
      // vertex give two fans of size 1 there, and the second is flagged.
      if (b - a > best_size) best_size = b - a, best_start = a;
      a = b;
    }
    if (fans > 1)
      for (size_t a = i; a < j; ++a)
        if (t[a][1] != t[best_start][1]) flag[t[a][2]] = true;
    i = j;
  }
  return flag;
}

// Repeats because removing faces can pinch another vertex or split the surface again. Each round
// that goes on removes at least one face, so it ends, possibly with an empty list that callers
// must handle.
void tidy(std::vector<Face>& faces) {
  for (;;) {
    if (faces.empty()) return;
    const Edges e = Edges::of(faces);
    const auto flag = pinched(faces, e);
    const auto big = geom::largest_face_component(faces);
    bool change = false;
    for (size_t i = 0; i < faces.size(); ++i) change = change || flag[i] || !big[i];
    if (!change) return;
    std::vector<Face> kept;
    for (size_t i = 0; i < faces.size(); ++i)
      if (!flag[i] && big[i]) kept.push_back(faces[i]);
    faces = std::move(kept);
  }
}

// Expects at most two faces per edge and no pinched vertices, since border edges that share a
// vertex are merged into one hole.
Topology topology(std::span<const Face> faces, const Edges& edges, size_t vertex_count) {
  std::vector<bool> used(vertex_count, false);
  for (const Face& f : faces)
    for (uint32_t v : f) used[v] = true;
  const int64_t nv = std::count(used.begin(), used.end(), true);
  std::vector<uint32_t> parent(vertex_count);
  for (size_t i = 0; i < vertex_count; ++i) parent[i] = static_cast<uint32_t>(i);
  for (size_t e = 0; e < edges.edges.size(); ++e)
    if (edges.count[e] == 1) unite(parent, edges.edges[e][0], edges.edges[e][1]);
  Topology t;
  t.loop_of_edge.assign(edges.edges.size(), kNone);
  std::vector<uint32_t> number(vertex_count, kNone);
  uint32_t next = 0;
  for (size_t e = 0; e < edges.edges.size(); ++e) {
    if (edges.count[e] != 1) continue;
    const uint32_t r = find_root(parent, edges.edges[e][0]);
    if (number[r] == kNone) number[r] = next++;
    t.loop_of_edge[e] = number[r];
  }
  t.loops = next;
  // Euler's formula with every hole capped: V - E + F + holes = 2 - 2g, solved for 2g. A torus of
  // 9 vertices, 27 edges and 18 faces gives 27 - 18 - 0 - 9 + 2 = 2, so one handle; a lone
  // triangle gives 3 - 1 - 1 - 3 + 2 = 0. This holds for one connected surface; further components
  // lower the value.
  t.twice_genus = static_cast<int64_t>(edges.edges.size()) - static_cast<int64_t>(faces.size()) -
                  static_cast<int64_t>(next) - nv + 2;
  return t;
}

double area(std::span<const Vec3> p, std::span<const Face> faces) {
  double s = 0.0;
  for (const Face& f : faces) {
    const Vec3 u = diff(p[f[1]], p[f[0]]), v = diff(p[f[2]], p[f[0]]);
    const Vec3 c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    s += 0.5 * len(c);
  }
  return s;
}

// ---- loop search ----------------------------------------------------------

Graph Graph::create(std::span<const Vec3> positions, const Edges& edges) {
  Graph g;
  g.edges = &edges;
  const size_t ne = edges.edges.size();
  g.length.resize(ne);
  g.offsets.assign(positions.size() + 1, 0);
  for (size_t e = 0; e < ne; ++e) {
    const auto& ab = edges.edges[e];
    g.length[e] = len(diff(positions[ab[0]], positions[ab[1]]));
    ++g.offsets[ab[0] + 1];
    ++g.offsets[ab[1] + 1];
  }
  // Counts were stored one place to the right, so after summing, the edges of v lie from
  // offsets[v] up to offsets[v + 1].
  for (size_t v = 0; v < positions.size(); ++v) g.offsets[v + 1] += g.offsets[v];
  g.adjacency.resize(2 * ne);
  std::vector<uint32_t> fill(g.offsets.begin(), g.offsets.end() - 1);
  for (size_t e = 0; e < ne; ++e)
    for (uint32_t v : edges.edges[e]) g.adjacency[fill[v]++] = static_cast<uint32_t>(e);
  return g;
}

// Dijkstra from one source. Unreached vertices keep an infinite distance and no parent edge.
Paths Graph::paths(uint32_t source) const {
  const size_t n = offsets.size() - 1;
  Paths p{std::vector<double>(n, kInf), std::vector<uint32_t>(n, kNone), std::vector<uint32_t>(n, 0)};
  std::vector<bool> settled(n, false);
  Queue q;
  p.dist[source] = 0.0;
  q.push({0.0, source});
  while (!q.empty()) {
    const Near top = q.top();
    q.pop();
    const uint32_t v = top.vertex;
    // A vertex is pushed again whenever its distance drops, so older entries are still in the
    // queue and are skipped here.
    if (settled[v]) continue;
    settled[v] = true;
    // The parent was settled earlier and its depth is final, so the depth can be set once here.
    if (p.parent[v] != kNone) p.depth[v] = p.depth[other(p.parent[v], v)] + 1;
    for (uint32_t k = offsets[v]; k < offsets[v + 1]; ++k) {
      const uint32_t e = adjacency[k], w = other(e, v);
      const double nd = length[e] + top.dist;
      if (nd < p.dist[w]) {
        p.dist[w] = nd;
        p.parent[w] = e;
        q.push({nd, w});
      }
    }
  }
  return p;
}

// Closes edge e through the tree: both ends climb, the deeper one first, until they meet at m. The
// part from m to the root is shared and belongs to neither the loop nor its length.
Loop Graph::cycle(uint32_t e, const Paths& p) const {
  const uint32_t u = edges->edges[e][0], v = edges->edges[e][1];
  std::vector<uint32_t> a{u}, b{v};
  uint32_t x = u, y = v;
  auto up = [&](uint32_t z) { return other(p.parent[z], z); };
  while (x != y) {
    if (p.depth[x] > p.depth[y]) {
      x = up(x);
      a.push_back(x);
    } else if (p.depth[y] > p.depth[x]) {
      y = up(y);
      b.push_back(y);
    } else {
      // Ends at equal depth with no parent are roots of different trees or unreached, so there is
      // no meeting point to climb to.
      if (p.parent[x] == kNone || p.parent[y] == kNone) break;
      x = up(x);
      y = up(y);
      a.push_back(x);
      b.push_back(y);
    }
  }
  const uint32_t m = x;
  Loop l;
  l.vertices = a;
  // With a = u, m and b = v, w, m the loop becomes u, m, w, v; edge e closes it from v back to u.
  for (size_t i = b.size() - 1; i-- > 0;) l.vertices.push_back(b[i]);
  // b ends at m, which a already holds
  l.length = ((p.dist[u] + length[e]) + p.dist[v]) - 2.0 * p.dist[m];
  return l;
}

// Finds a set of independent loops through the tree of one root. Edges outside that tree join
// faces and holes into a second tree, and each edge left over by both closes a loop that does not
// bound a region. On a connected surface 2g edges are left: for the torus above, 27 - 8 - 17 = 2.
std::vector<Loop> Graph::greedy(uint32_t root, size_t face_count, const Topology& topo) const {
  const Paths p = paths(root);
  const size_t ne = length.size();
  std::vector<bool> tree(ne, false);
  for (uint32_t e : p.parent)
    if (e != kNone) tree[e] = true;
  std::vector<std::pair<double, uint32_t>> cand;
  for (size_t e = 0; e < ne; ++e) {
    if (tree[e]) continue;
    const auto& ab = edges->edges[e];
    const double l = p.dist[ab[0]] + length[e] + p.dist[ab[1]];
    if (std::isfinite(l)) cand.push_back({l, static_cast<uint32_t>(e)});
  }
  std::stable_sort(cand.begin(), cand.end(), [](const auto& x, const auto& y) {
    const int64_t kx = detail::total_key(x.first), ky = detail::total_key(y.first);
    // Longest loops come first, so their edges are used up by the tree of faces and the edges left
    // over close short loops.
    return kx != ky ? kx > ky : x.second < y.second;
  });
  std::vector<uint32_t> parent(face_count + topo.loops);
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<uint32_t>(i);
  std::vector<Loop> out;
  for (const auto& [l, e] : cand) {
    const auto d = dual_nodes(*edges, topo, e, face_count);
    if (!unite(parent, d[0], d[1])) out.push_back(cycle(e, p));
  }
  return out;
}

// Picks points far from each other: each new root is the candidate whose nearest chosen root is
// farthest away. Ties go to the earlier candidate, and fewer than wanted are returned when
// candidates run out.
std::vector<uint32_t> spread(std::span<const Vec3> positions, std::span<const uint32_t> cand, size_t wanted) {
  std::vector<uint32_t> roots;
  if (cand.empty() || wanted == 0) return roots;
  const size_t target = std::min(cand.size(), wanted);
  std::vector<double> kept(cand.size(), kInf);
  auto lower = [&](uint32_t r) {
    for (size_t i = 0; i < cand.size(); ++i) {
      const Vec3 d = diff(positions[cand[i]], positions[r]);
      const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (d2 < kept[i]) kept[i] = d2;
    }
  };
  roots.push_back(cand[0]);
  lower(cand[0]);
  while (roots.size() < target) {
    size_t best = 0;
    for (size_t i = 1; i < cand.size(); ++i)
      if (detail::total_key(kept[i]) > detail::total_key(kept[best])) best = i;
    roots.push_back(cand[best]);
    lower(cand[best]);
  }
  return roots;
}

// Returns up to eight candidate loops, shortest first. Trees from 16 spread roots fill a pool
// quickly, and a labelled search from every used vertex then looks for a loop shorter than the
// best in it.
std::vector<std::vector<uint32_t>> shortest_loops(std::span<const Vec3> positions, std::span<const Face> faces,
                                                  const Edges& edges, const Topology& topo) {
  const Graph g = Graph::create(positions, edges);
  const std::vector<uint32_t> used = used_vertices(faces);
  const size_t nf = faces.size(), ne = edges.edges.size(), nv = positions.size();
  std::vector<Loop> pool;
  for (uint32_t r : spread(positions, used, 16)) {
    auto l = g.greedy(r, nf, topo);
    pool.insert(pool.end(), std::make_move_iterator(l.begin()), std::make_move_iterator(l.end()));
  }
  std::stable_sort(pool.begin(), pool.end(), [](const Loop& a, const Loop& b) {
    const int64_t ka = detail::total_key(a.length), kb = detail::total_key(b.length);
    if (ka != kb) return ka < kb;
    return a.vertices < b.vertices;
  });

  // Edge labels: generators of the first homology of the capped surface.
  std::optional<Loop> found;
  // The labels are chosen so that they cancel by XOR around every face and hole. A closed walk
  // that bounds a region then sums to zero, and a nonzero sum proves that it goes around a handle.
  std::vector<uint64_t> label(ne, 0);
  bool labelled = !used.empty();
  if (labelled) {
    std::vector<bool> tree(ne, false), seen(nv, false);
    std::deque<uint32_t> q{used[0]};
    seen[used[0]] = true;
    while (!q.empty()) {
      const uint32_t v = q.front();
      q.pop_front();
      for (uint32_t k = g.offsets[v]; k < g.offsets[v + 1]; ++k) {
        const uint32_t e = g.adjacency[k], w = g.other(e, v);
        if (!seen[w]) {
          seen[w] = true;
          tree[e] = true;
          q.push_back(w);
        }
      }
    }
    const size_t nd = nf + topo.loops;
    std::vector<uint32_t> parent(nd);
    for (size_t i = 0; i < nd; ++i) parent[i] = static_cast<uint32_t>(i);
    std::vector<bool> cotree(ne, false);
    std::vector<uint64_t> acc(nd, 0);
    unsigned bits = 0;
    for (size_t e = 0; e < ne && labelled; ++e) {
      if (tree[e]) continue;
      const auto d = dual_nodes(edges, topo, e, nf);
      if (unite(parent, d[0], d[1])) {
        cotree[e] = true;
      } else if (bits == 64) {
        labelled = false;
      } else {
        label[e] = uint64_t{1} << bits++;
        // acc holds, for each face or hole, the XOR of the labels given to its edges so far.
        acc[d[0]] ^= label[e];
        acc[d[1]] ^= label[e];
      }
    }
    if (labelled) {
      // cotree edges per dual node, ascending
      std::vector<std::vector<uint32_t>> at(nd);
      for (size_t e = 0; e < ne; ++e)
        if (cotree[e]) {
          const auto d = dual_nodes(edges, topo, e, nf);
          at[d[0]].push_back(static_cast<uint32_t>(e));
          at[d[1]].push_back(static_cast<uint32_t>(e));
        }
      std::vector<uint32_t> order, via(nd, kNone);
      std::vector<bool> reached(nd, false);
      if (nd > 0) {
        std::deque<uint32_t> dq{0};
        reached[0] = true;
        while (!dq.empty()) {
          const uint32_t x = dq.front();
          dq.pop_front();
          order.push_back(x);
          for (uint32_t e : at[x]) {
            const auto d = dual_nodes(edges, topo, e, nf);
            const uint32_t y = d[0] == x ? d[1] : d[0];
            if (!reached[y]) {
              reached[y] = true;
              via[y] = e;
              dq.push_back(y);
            }
          }
        }
      }
      // Goes from the leaves of the dual tree to its root. When x is reached, all its other edges
      // are labelled, so the edge to its parent must take acc[x] to bring x to zero, and the
      // parent takes over the same value.
      for (size_t i = order.size(); i-- > 1;) {
        const uint32_t x = order[i], e = via[x];
        label[e] = acc[x];
        const auto d = dual_nodes(edges, topo, e, nf);
        const uint32_t y = d[0] == x ? d[1] : d[0];
        acc[y] ^= acc[x];
      }
    }
  }

  if (labelled) {
    // Starting from the pool's shortest length means that only a strictly shorter loop is
    // recorded.
    double best = pool.empty() ? kInf : pool.front().length;
    std::optional<std::pair<uint32_t, uint32_t>> rec;
    std::vector<double> dist(nv, kInf);
    std::vector<uint64_t> lab(nv, 0);
    std::vector<bool> settled(nv, false);
    std::vector<uint32_t> touched;
    for (uint32_t s : used) {
      // Resets just the vertices the previous search reached, since clearing whole arrays for each
      // source would cost far more.
      for (uint32_t v : touched) {
        dist[v] = kInf;
        settled[v] = false;
        lab[v] = 0;
      }
      touched.clear();
      Queue q;
      dist[s] = 0.0;
      lab[s] = 0;
      touched.push_back(s);
      q.push({0.0, s});
      while (!q.empty()) {
        const Near top = q.top();
        q.pop();
        // A loop closed at this vertex or a later one is at least twice its distance long, because
        // the closing edge and the other end's path cannot be shorter than the direct path. With
        // best at 10, the search stops at distance 5.
        if (!(top.dist + top.dist < best)) break;
        const uint32_t v = top.vertex;
        if (settled[v]) continue;
        settled[v] = true;
        for (uint32_t k = g.offsets[v]; k < g.offsets[v + 1]; ++k) {
          const uint32_t e = g.adjacency[k], w = g.other(e, v);
          const double c = g.length[e] + top.dist;
          const uint64_t lw = label[e] ^ lab[v];
          if (settled[w]) {
            // Both paths from s are final here. Different labels mean that the paths plus this
            // edge form a closed walk with a nonzero sum, hence one around a handle.
            if (lw != lab[w] && c + dist[w] < best) {
              best = c + dist[w];
              rec = {s, e};
            }
          } else if (dist[w] > c) {
            // An infinite distance means a first visit, so each vertex enters touched once.
            if (std::isinf(dist[w])) touched.push_back(w);
            dist[w] = c;
            lab[w] = lw;
            q.push({c, w});
          }
        }
      }
    }
    // Only the source and the closing edge were stored. paths uses the same queue order and strict
    // comparison, so it rebuilds the same tree.
    if (rec) found = g.cycle(rec->second, g.paths(rec->first));
  }

  std::vector<std::vector<uint32_t>> out, taken_sorted;
  auto take = [&](const Loop& l) {
    if (out.size() >= 8) return;
    std::vector<uint32_t> s = l.vertices;
    std::sort(s.begin(), s.end());
    // Loops count as equal when their sorted vertices match, since different roots find the same
    // loop with another start or direction.
    for (const auto& t : taken_sorted)
      if (t == s) return;
    taken_sorted.push_back(std::move(s));
    out.push_back(l.vertices);
  };
  if (found) take(*found);
  for (const Loop& l : pool) take(l);
  return out;
}

// ---- repair -----------------------------------------------------------------

namespace {

// Drops thin walls that cutting handles exposed.
void thin_walls_away(std::span<const Vec3> positions, std::span<const Face> input, std::vector<Face>& working,
                     double limit) {
  auto thin = geom::thin_faces(positions, working, 0.05);
  if (!thin || std::none_of(thin->begin(), thin->end(), [](bool b) { return b; })) return;
  std::vector<Face> present(working.begin(), working.end());
  std::sort(present.begin(), present.end());
  std::vector<bool> exposed(positions.size(), false);
  for (const Face& f : input)
    if (!std::binary_search(present.begin(), present.end(), f))
      for (uint32_t v : f) exposed[v] = true;
  std::vector<bool> dropped(working.size(), false);
  bool any = false;
  for (bool pass = true; pass;) {
    pass = false;
    for (size_t i = 0; i < working.size(); ++i) {
      const Face& f = working[i];
      if (!(*thin)[i] || dropped[i] || !(exposed[f[0]] || exposed[f[1]] || exposed[f[2]])) continue;
      dropped[i] = true;
      pass = any = true;
      for (uint32_t v : f) exposed[v] = true;
    }
  }
  if (!any) return;
  std::vector<Face> cand;
  for (size_t i = 0; i < working.size(); ++i)
    if (!dropped[i]) cand.push_back(working[i]);
  tidy(cand);
  // The smaller surface is taken only if enough area is left; otherwise working stays as it was.
  if (!cand.empty() && area(positions, cand) >= limit) working = std::move(cand);
}

}  // namespace

// Returns nothing both when the patch needs no repair and when it cannot be repaired, so a caller
// cannot tell these apart. Faces with repeated vertices and edges with more than two faces are
// refused at the start.
std::optional<Cut> cut(std::span<const Vec3> positions, std::span<const Face> faces) {
  if (faces.empty()) return std::nullopt;
  for (const Face& f : faces)
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return std::nullopt;
  const Edges e0 = Edges::of(faces);
  for (uint32_t c : e0.count)
    if (c > 2) return std::nullopt;
  const auto p0 = pinched(faces, e0);
  if (std::none_of(p0.begin(), p0.end(), [](bool b) { return b; }) &&
      topology(faces, e0, positions.size()).twice_genus == 0)
    return std::nullopt;

  // Original border edges in the direction their face uses them, sorted for the binary search that
  // later tells old borders from holes made here.
  std::vector<std::pair<uint32_t, uint32_t>> border;
  for (size_t e = 0; e < e0.edges.size(); ++e) {
    if (e0.count[e] != 1) continue;
    const Face& f = faces[e0.faces[e][0]];
    const auto [a, b] = e0.edges[e];
    for (int k = 0; k < 3; ++k) {
      if (f[k] == a && f[(k + 1) % 3] == b) border.push_back({a, b});
      if (f[k] == b && f[(k + 1) % 3] == a) border.push_back({b, a});
    }
  }
  std::sort(border.begin(), border.end());
  // All removals together may take at most a tenth of the original area: from 100 units, at least
  // 90 must remain.
  const double limit = 0.9 * area(positions, faces);

  std::vector<Face> working(faces.begin(), faces.end());
  tidy(working);
  if (working.empty()) return std::nullopt;
  size_t handle_count = 0;
  for (bool first = true;; first = false) {
    const Edges e = Edges::of(working);
    const Topology t = topology(working, e, positions.size());
    // Counted once, after the first tidying, so handles that vanish along with pinched or loose
    // faces are not included.
    if (first) handle_count = static_cast<size_t>(std::max<int64_t>(t.twice_genus, 0) / 2);
    if (t.twice_genus < 1) break;
    bool accepted = false;
    for (const auto& loop : shortest_loops(positions, working, e, t)) {
      std::vector<bool> mark(positions.size(), false);
      for (uint32_t v : loop) mark[v] = true;
      std::vector<Face> cand;
      for (const Face& f : working)
        if (!mark[f[0]] && !mark[f[1]] && !mark[f[2]]) cand.push_back(f);
      tidy(cand);
      if (cand.empty() || area(positions, cand) < limit) continue;
      const Edges ce = Edges::of(cand);
      // Each accepted cut must lower the genus, so the outer loop ends. A loop that costs too much
      // area or changes nothing is passed over for the next one.
      if (topology(cand, ce, positions.size()).twice_genus < t.twice_genus) {
        working = std::move(cand);
        accepted = true;
        break;
      }
    }
    if (!accepted) return std::nullopt;
  }
  if (handle_count > 0) thin_walls_away(positions, faces, working, limit);

  Cut out;
  out.handles = handle_count;
  std::vector<uint32_t> renum(positions.size(), kNone);
  // Zero only marks a vertex as used; the real numbers follow in ascending order, so kept maps
  // each new index to its original one.
  for (const Face& f : working)
    for (uint32_t v : f) renum[v] = 0;
  for (size_t v = 0; v < positions.size(); ++v)
    if (renum[v] == 0) {
      renum[v] = static_cast<uint32_t>(out.kept.size());
      out.kept.push_back(static_cast<uint32_t>(v));
      out.positions.push_back(positions[v]);
    }
  for (const Face& f : working) out.faces.push_back({renum[f[0]], renum[f[1]], renum[f[2]]});
  for (const auto& loop : geom::boundary_loops(working)) {
    const size_t n = loop.size();
    bool own = false;
    // One original border edge is enough to treat the whole loop as an old border and leave it
    // open, even if cutting has widened it.
    for (size_t k = 0; k < n && !own; ++k)
      own = std::binary_search(border.begin(), border.end(), std::pair{loop[k], loop[(k + 1) % n]});
    if (own) continue;
    Vec3 c{0, 0, 0};
    for (uint32_t v : loop)
      for (int d = 0; d < 3; ++d) c[d] += positions[v][d];
    for (int d = 0; d < 3; ++d) c[d] /= static_cast<double>(n);
    const uint32_t ci = static_cast<uint32_t>(out.positions.size());
    out.positions.push_back(c);
    // The fan runs each loop edge backwards, so its triangles face the same way as their
    // neighbours. Centres are appended after the kept vertices, which leaves positions longer than
    // kept by one per filled hole.
    for (size_t k = 0; k < n; ++k) out.faces.push_back({renum[loop[(k + 1) % n]], renum[loop[k]], ci});
    // Holes are stored with the original vertex numbers, unlike the faces.
    out.holes.push_back(loop);
  }
  // The result is tested again after thin-wall removal and filling, as neither step checks the
  // genus itself. Anything other than an unpinched surface of genus zero is thrown away.
  const Edges ne = Edges::of(out.faces);
  for (uint32_t c : ne.count)
    if (c > 2) return std::nullopt;
  const auto pn = pinched(out.faces, ne);
  if (std::any_of(pn.begin(), pn.end(), [](bool b) { return b; })) return std::nullopt;
  if (topology(out.faces, ne, out.positions.size()).twice_genus != 0) return std::nullopt;
  return out;
}

}  // namespace qva_algo::reconstruct::handles
