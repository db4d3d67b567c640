#include "qva_algo/study_base/tunnels.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <queue>
#include <unordered_map>

#include "qv_mesh/solid.hpp"

namespace qva_algo::study_base::tunnels {
namespace {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

constexpr uint32_t kNone = UINT32_MAX;

struct Edges {
  std::vector<std::pair<uint32_t, uint32_t>> ends;
  std::vector<std::array<uint32_t, 2>> faces;  // first two faces
  std::vector<uint32_t> count;
  std::vector<std::array<uint32_t, 3>> of_face;
  std::vector<std::vector<uint32_t>> at_vertex;
};

Edges edges_of(size_t nv, std::span<const Face> faces, std::span<const uint32_t> which) {
  Edges e;
  e.at_vertex.resize(nv);
  std::unordered_map<uint64_t, uint32_t> index;
  e.of_face.resize(which.size());
  for (size_t k = 0; k < which.size(); ++k) {
    const Face& f = faces[which[k]];
    for (int j = 0; j < 3; ++j) {
      const uint32_t a = std::min(f[j], f[(j + 1) % 3]), b = std::max(f[j], f[(j + 1) % 3]);
      const uint64_t key = (uint64_t{a} << 32) | b;
      auto [it, fresh] = index.emplace(key, static_cast<uint32_t>(e.ends.size()));
      if (fresh) {
        e.ends.push_back({a, b});
        e.faces.push_back({kNone, kNone});
        e.count.push_back(0);
        e.at_vertex[a].push_back(it->second);
        e.at_vertex[b].push_back(it->second);
      }
      const uint32_t id = it->second;
      if (e.count[id] < 2) e.faces[id][e.count[id]] = static_cast<uint32_t>(k);
      ++e.count[id];
      e.of_face[k][j] = id;
    }
  }
  return e;
}

double dist(const Vec3& a, const Vec3& b) { return norm(sub(a, b)); }

double loop_length(std::span<const Vec3> pos, const std::vector<uint32_t>& loop) {
  double s = 0.0;
  for (size_t i = 0; i < loop.size(); ++i) s += dist(pos[loop[i]], pos[loop[(i + 1) % loop.size()]]);
  return s;
}

// Marks the dual spanning tree over the local faces through edges that are
// not in the primal tree; returns per edge whether it is a cotree edge. All
// borders of a cut-out patch count as one outer face, so that a loop around
// a tube between two borders stays a candidate.
std::vector<char> cotree(const Edges& e, size_t nfaces, const std::vector<char>& tree) {
  std::vector<char> co(e.ends.size(), 0), seen(nfaces + 1, 0);
  const uint32_t outer = static_cast<uint32_t>(nfaces);
  std::vector<uint32_t> border;
  for (size_t id = 0; id < e.ends.size(); ++id)
    if (e.count[id] == 1) border.push_back(static_cast<uint32_t>(id));
  const auto visit = [&](uint32_t start) {
    if (seen[start]) return;
    seen[start] = 1;
    std::deque<uint32_t> q{start};
    while (!q.empty()) {
      const uint32_t f = q.front();
      q.pop_front();
      const auto step = [&](uint32_t id, uint32_t g) {
        if (tree[id] || seen[g]) return;
        seen[g] = 1;
        co[id] = 1;
        q.push_back(g);
      };
      if (f == outer) {
        for (uint32_t id : border) step(id, e.faces[id][0]);
        continue;
      }
      for (uint32_t id : e.of_face[f]) {
        if (e.count[id] == 1)
          step(id, outer);
        else if (e.count[id] == 2)
          step(id, e.faces[id][0] == f ? e.faces[id][1] : e.faces[id][0]);
      }
    }
  };
  if (!border.empty()) visit(outer);
  for (size_t f = 0; f < nfaces; ++f) visit(static_cast<uint32_t>(f));
  return co;
}

// The loop u .. lca .. v of a tree given by parents and depths.
std::vector<uint32_t> tree_loop(const std::vector<uint32_t>& parent, const std::vector<uint32_t>& depth, uint32_t u,
                                uint32_t v) {
  std::vector<uint32_t> a{u}, b{v};
  while (depth[a.back()] > depth[b.back()]) a.push_back(parent[a.back()]);
  while (depth[b.back()] > depth[a.back()]) b.push_back(parent[b.back()]);
  while (a.back() != b.back()) {
    if (parent[a.back()] == kNone || parent[b.back()] == kNone) return {};
    a.push_back(parent[a.back()]);
    b.push_back(parent[b.back()]);
  }
  b.pop_back();
  a.insert(a.end(), b.rbegin(), b.rend());
  return a;
}

}  // namespace

Vec3 middle(std::span<const Vec3> positions, std::span<const uint32_t> loop) {
  Vec3 s{};
  for (uint32_t v : loop) s = add(s, positions[v]);
  return loop.empty() ? s : scale(s, 1.0 / static_cast<double>(loop.size()));
}

int64_t genus(const TriMesh& mesh) {
  if (mesh.faces.empty()) return 0;
  return qv_mesh::solid_topology(mesh).genus.value_or(0);
}

std::vector<std::vector<uint32_t>> handle_loops(std::span<const Vec3> pos, std::span<const Face> faces) {
  std::vector<uint32_t> all(faces.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint32_t>(i);
  const Edges e = edges_of(pos.size(), faces, all);
  std::vector<uint32_t> parent(pos.size(), kNone), depth(pos.size(), 0);
  std::vector<char> seen(pos.size(), 0), tree(e.ends.size(), 0);
  for (const Face& f : faces) {
    if (seen[f[0]]) continue;
    seen[f[0]] = 1;
    std::deque<uint32_t> q{f[0]};
    while (!q.empty()) {
      const uint32_t v = q.front();
      q.pop_front();
      for (uint32_t id : e.at_vertex[v]) {
        const uint32_t w = e.ends[id].first == v ? e.ends[id].second : e.ends[id].first;
        if (seen[w]) continue;
        seen[w] = 1;
        parent[w] = v;
        depth[w] = depth[v] + 1;
        tree[id] = 1;
        q.push_back(w);
      }
    }
  }
  const auto co = cotree(e, faces.size(), tree);
  std::vector<std::pair<double, std::vector<uint32_t>>> found;
  for (size_t id = 0; id < e.ends.size(); ++id) {
    if (tree[id] || co[id] || e.count[id] != 2) continue;
    auto loop = tree_loop(parent, depth, e.ends[id].first, e.ends[id].second);
    if (loop.size() < 3) continue;
    found.push_back({loop_length(pos, loop), std::move(loop)});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<uint32_t>> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::optional<std::pair<double, std::vector<uint32_t>>> short_loop(std::span<const Vec3> pos,
                                                                   std::span<const Face> faces,
                                                                   std::span<const uint32_t> seed, double margin,
                                                                   size_t seeds) {
  if (seed.empty()) return std::nullopt;
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi = neg(lo);
  for (uint32_t v : seed)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], pos[v][k] - margin), hi[k] = std::max(hi[k], pos[v][k] + margin);
  const auto inside = [&](uint32_t v) {
    for (int k = 0; k < 3; ++k)
      if (!(pos[v][k] >= lo[k] && pos[v][k] <= hi[k])) return false;
    return true;
  };
  std::vector<uint32_t> box;
  for (size_t f = 0; f < faces.size(); ++f)
    if (inside(faces[f][0]) && inside(faces[f][1]) && inside(faces[f][2])) box.push_back(static_cast<uint32_t>(f));
  const Edges e = edges_of(pos.size(), faces, box);
  std::optional<std::pair<double, std::vector<uint32_t>>> best;
  const size_t n = std::min(seeds, seed.size());
  std::vector<double> d(pos.size());
  std::vector<uint32_t> parent(pos.size()), depth(pos.size());
  for (size_t s = 0; s < n; ++s) {
    const uint32_t root = seed[s * seed.size() / n];
    std::fill(d.begin(), d.end(), std::numeric_limits<double>::infinity());
    std::fill(parent.begin(), parent.end(), kNone);
    std::vector<uint32_t> parent_edge(pos.size(), kNone);
    std::vector<char> tree(e.ends.size(), 0);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
    d[root] = 0.0;
    depth[root] = 0;
    q.push({0.0, root});
    while (!q.empty()) {
      const auto [dv, v] = q.top();
      q.pop();
      if (dv > d[v]) continue;
      for (uint32_t id : e.at_vertex[v]) {
        const uint32_t w = e.ends[id].first == v ? e.ends[id].second : e.ends[id].first;
        const double nd = dv + dist(pos[v], pos[w]);
        if (nd < d[w]) {
          d[w] = nd;
          parent[w] = v;
          parent_edge[w] = id;
          depth[w] = depth[v] + 1;
          q.push({nd, w});
        }
      }
    }
    for (size_t v = 0; v < pos.size(); ++v)
      if (parent_edge[v] != kNone) tree[parent_edge[v]] = 1;
    const auto co = cotree(e, box.size(), tree);
    for (size_t id = 0; id < e.ends.size(); ++id) {
      const auto [a, b] = e.ends[id];
      if (tree[id] || co[id] || e.count[id] != 2 || !std::isfinite(d[a]) || !std::isfinite(d[b])) continue;
      const double len = d[a] + d[b] + dist(pos[a], pos[b]);
      if (best && !(len < best->first)) continue;
      auto loop = tree_loop(parent, depth, a, b);
      if (loop.size() < 3) continue;
      best = std::pair{loop_length(pos, loop), std::move(loop)};
    }
  }
  return best;
}

std::vector<Loop> loops(const TriMesh& model) {
  std::vector<Vec3> pos;
  for (const auto& v : model.vertices) pos.push_back({v[0], v[1], v[2]});
  std::vector<std::pair<double, std::vector<uint32_t>>> found;
  for (const auto& h : handle_loops(pos, model.faces))
    if (auto s = short_loop(pos, model.faces, h, 2.0, 6)) found.push_back(std::move(*s));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) < 0;
  });
  std::vector<Loop> out;
  std::vector<Vec3> centres;
  for (auto& [len, loop] : found) {
    const Vec3 c = middle(pos, loop);
    bool dup = false;
    for (size_t i = 0; i < out.size() && !dup; ++i) dup = dist(c, centres[i]) <= 0.5 * std::max(len, out[i].length);
    if (dup) continue;
    Loop l{len, {}};
    for (uint32_t v : loop) l.points.push_back(pos[v]);
    centres.push_back(c);
    out.push_back(std::move(l));
  }
  return out;
}

Result<Scan> Scan::make(const TriMesh& scan, double d) {
  std::vector<Vec3> pos;
  for (const auto& v : scan.vertices) pos.push_back({v[0], v[1], v[2]});
  Scan s;
  for (const auto& h : handle_loops(pos, scan.faces)) {
    const auto l = short_loop(pos, scan.faces, h, 2.0, 6);
    if (l && std::numbers::pi * d <= l->first && l->first <= 6.0) s.tunnels.push_back({middle(pos, l->second), l->first});
  }
  auto bvh = qv_geom::bvh::Bvh::build(scan);
  if (!bvh) return std::unexpected(StudyBaseError::geometry(std::move(bvh.error())));
  s.bvh = std::make_shared<const qv_geom::bvh::Bvh>(std::move(*bvh));
  return s;
}

Plan plan(const TriMesh& model, const SdfGrid& field, const Scan& scan, double gap, const std::vector<Kept>& kept) {
  Plan out;
  for (const Loop& l : loops(model)) {
    const double R = l.length;
    Vec3 C{};
    for (const Vec3& p : l.points) C = add(C, p);
    C = scale(C, 1.0 / static_cast<double>(l.points.size()));
    const double rho = R / (2.0 * std::numbers::pi) + 2.0;
    const bool known = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
      return dist(C, k.at) <= rho && R <= 2.0 * k.loop_mm + 1.0;
    });
    if (known) continue;
    const auto f32 = [](const Vec3& p) {
      return Vec3f{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    };
    Disk disk;
    const size_t n = l.points.size();
    for (size_t i = 0; i < n; ++i) disk.triangles.push_back({f32(l.points[i]), f32(l.points[(i + 1) % n]), f32(C)});
    const auto match = std::find_if(scan.tunnels.begin(), scan.tunnels.end(), [&](const auto& s) {
      return dist(C, s.first) <= rho && R <= 2.0 * s.second + 1.0;
    });
    if (match != scan.tunnels.end() && scan.bvh) {
      bool open = false;
      for (const auto& t : disk.triangles) {
        const Vec3f c{(t[0][0] + t[1][0] + t[2][0]) / 3.0f, (t[0][1] + t[1][1] + t[2][1]) / 3.0f,
                      (t[0][2] + t[1][2] + t[2][2]) / 3.0f};
        if (!scan.bvh->closest_point(c, static_cast<float>(gap))) {
          open = true;
          break;
        }
      }
      if (open) {
        out.kept.push_back({C, R});
        continue;
      }
    }
    disk.fill = field.sample(f32(C)) >= 0.0f;
    out.disks.push_back(std::move(disk));
  }
  return out;
}

namespace {

// A closed slab around the fans of the disks: each fan thickened by `half`
// both ways along its own mean normal, rim joined by quads.
TriMesh slab(std::span<const Disk> disks, bool fill, float half) {
  TriMesh m;
  for (const Disk& d : disks) {
    if (d.fill != fill || d.triangles.empty()) continue;
    Vec3 n{};
    for (const auto& t : d.triangles) {
      const Vec3 a{t[0][0], t[0][1], t[0][2]}, b{t[1][0], t[1][1], t[1][2]}, c{t[2][0], t[2][1], t[2][2]};
      n = add(n, cross(sub(b, a), sub(c, a)));
    }
    n = normalize(n);
    const size_t k = d.triangles.size();
    const auto base = static_cast<uint32_t>(m.vertices.size());
    const auto off = [&](const Vec3f& p, double s) {
      return Vec3f{static_cast<float>(p[0] + s * n[0]), static_cast<float>(p[1] + s * n[1]),
                   static_cast<float>(p[2] + s * n[2])};
    };
    // Rim i at base + i (top) and base + k + i (bottom); centres after.
    for (const auto& t : d.triangles) m.vertices.push_back(off(t[0], half));
    for (const auto& t : d.triangles) m.vertices.push_back(off(t[0], -half));
    const Vec3f c = d.triangles[0][2];
    m.vertices.push_back(off(c, half));
    m.vertices.push_back(off(c, -half));
    const uint32_t ct = base + static_cast<uint32_t>(2 * k), cb = ct + 1;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t j = static_cast<uint32_t>((i + 1) % k);
      m.faces.push_back({base + i, base + j, ct});
      m.faces.push_back({base + static_cast<uint32_t>(k) + j, base + static_cast<uint32_t>(k) + i, cb});
      m.faces.push_back({base + j, base + i, base + static_cast<uint32_t>(k) + i});
      m.faces.push_back({base + j, base + static_cast<uint32_t>(k) + i, base + static_cast<uint32_t>(k) + j});
    }
  }
  // Wound with the fans' normal outward on top; a negative volume means the other way.
  double vol = 0.0;
  for (const Face& f : m.faces) {
    const Vec3 a{m.vertices[f[0]][0], m.vertices[f[0]][1], m.vertices[f[0]][2]};
    const Vec3 b{m.vertices[f[1]][0], m.vertices[f[1]][1], m.vertices[f[1]][2]};
    const Vec3 c{m.vertices[f[2]][0], m.vertices[f[2]][1], m.vertices[f[2]][2]};
    vol += dot(a, cross(b, c));
  }
  if (vol < 0.0)
    for (Face& f : m.faces) std::swap(f[1], f[2]);
  return m;
}

}  // namespace

Result<SdfGrid> apply(const SdfGrid& field, std::span<const Disk> disks, float half, float voxel, float band,
                      const SdfGrid& clip) {
  SdfGrid g = field;
  for (bool fill : {true, false}) {
    const TriMesh s = slab(disks, fill, half);
    if (s.faces.empty()) continue;
    auto f = SdfGrid::from_mesh(s, voxel, band);
    if (!f) return std::unexpected(StudyBaseError::geometry(std::move(f.error())));
    auto r = fill ? g.union_(*f) : g.subtract(*f);
    if (!r) return std::unexpected(StudyBaseError::geometry(std::move(r.error())));
  }
  if (auto r = g.intersect(clip); !r) return std::unexpected(StudyBaseError::geometry(std::move(r.error())));
  return g;
}

bool keeps_anatomy(const SdfGrid& before, const SdfGrid& after, std::span<const Disk> disks,
                   std::span<const Vec3f> anatomy, double tolerance) {
  const double tol = std::isnan(tolerance) ? -std::numeric_limits<double>::infinity() : tolerance;
  for (const Disk& d : disks) {
    Vec3 c{};
    size_t n = 0;
    for (const auto& t : d.triangles)
      for (const auto& p : t) c = add(c, Vec3{p[0], p[1], p[2]}), ++n;
    if (n == 0) continue;
    c = scale(c, 1.0 / static_cast<double>(n));
    double r = 0.0;
    for (const auto& t : d.triangles)
      for (const auto& p : t) r = std::max(r, dist(c, Vec3{p[0], p[1], p[2]}));
    r += 1.0;
    for (const Vec3f& p : anatomy) {
      if (!(dist(c, Vec3{p[0], p[1], p[2]}) <= r)) continue;
      const double a = std::abs(after.sample(p)), b = std::abs(before.sample(p));
      if (!(a <= std::max(b, tol))) return false;
    }
  }
  return true;
}

}  // namespace qva_algo::study_base::tunnels
