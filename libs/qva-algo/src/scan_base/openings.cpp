/*
 * Finds the openings of a triangle mesh and picks out its large rims. One sorted list with a
 * record per face side drives the count of open edges, the repair of edges shared by too many
 * faces and the extraction of the boundary. Boundary edges are then linked head to tail, traced
 * into simple cycles and measured by signed area in the plane across a given direction, next to
 * the hull area of each connected component. borders() needs that finished result and nothing
 * else.
 */
#include "qva_algo/scan_base/openings.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "qv_jobs/parallel.hpp"
#include "common.hpp"

namespace qva_algo::scan_base {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

using detail::to64;

bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

std::array<std::pair<uint32_t, uint32_t>, 3> sides(const Face& f) {
  return {std::pair{f[0], f[1]}, std::pair{f[1], f[2]}, std::pair{f[2], f[0]}};
}

// The defaulted comparison follows the field order: key first, then backward before forward (false
// < true), then face index. for_runs() needs equal keys side by side, so the key must stay the
// first field.
struct Record {
  uint64_t key;
  bool forward;
  uint32_t face;
  auto operator<=>(const Record&) const = default;
};

// Left unnormalised: its length is twice the triangle's area, which repair() uses to compare sizes
// and boundary() to weight its sums.
Vec3 raw_normal(std::span<const Vec3f> v, const Face& f) {
  const Vec3 a = to64(v[f[0]]);
  return cross(sub(to64(v[f[1]]), a), sub(to64(v[f[2]]), a));
}

// One record per face side with distinct ends, sorted by (key, forward,
// face): the edge counts, the repair and the boundary all read these runs.
std::vector<Record> side_records(std::span<const Face> faces) {
  std::vector<Record> recs;
  recs.reserve(faces.size() * 3);
  // A face with two equal corners, such as (4, 4, 9), loses side 4-4 but still adds 4-9 and 9-4,
  // so one edge gets two records from it.
  for (size_t f = 0; f < faces.size(); ++f)
    for (auto [a, b] : sides(faces[f]))
      if (a != b) recs.push_back({edge_key(a, b), a < b, uint32_t(f)});
  qv_jobs::par_sort(recs.begin(), recs.end());
  return recs;
}

// Calls run(lo, hi) for every range of records with one key, in key order.
template <class F>
void for_runs(const std::vector<Record>& recs, F&& run) {
  for (size_t i = 0; i < recs.size();) {
    size_t j = i + 1;
    while (j < recs.size() && recs[j].key == recs[i].key) ++j;
    run(i, j);
    i = j;
  }
}

// Drops faces until no edge has more than two kept faces.
std::vector<bool> repair(std::span<const Vec3f> vertices, std::span<const Face> faces,
                         const std::vector<Record>& recs) {
  std::vector<bool> keep(faces.size(), true);
  std::vector<std::pair<size_t, size_t>> runs;  // non-manifold record ranges, key order
  for_runs(recs, [&](size_t lo, size_t hi) {
    if (hi - lo > 2) runs.emplace_back(lo, hi);
  });
  if (runs.empty()) return keep;

  std::unordered_map<uint32_t, uint32_t> count;
  for (auto [lo, hi] : runs)
    for (size_t r = lo; r < hi; ++r) ++count[recs[r].face];

  std::vector<const Record*> live;
  // Earlier runs may have dropped faces of this one, so the live records are gathered anew.
  for (auto [lo, hi] : runs) {
    live.clear();
    for (size_t r = lo; r < hi; ++r)
      if (keep[recs[r].face]) live.push_back(&recs[r]);
    if (live.size() <= 2) continue;
    bool any_fwd = false, any_back = false;
    for (const Record* r : live) (r->forward ? any_fwd : any_back) = true;
    std::vector<uint32_t> kept_here;
    // With both directions present, the forward and backward side whose unit normals agree best
    // stay, the smoothest way across the edge. Of dot products 0.95 and 0.30 the 0.95 pair wins
    // and the other faces of the edge drop; an exact tie goes to the lower summed count.
    if (any_fwd && any_back) {
      auto unit = [&](uint32_t f) { return normalize(raw_normal(vertices, faces[f])); };
      double best_d = 0.0;
      uint32_t best_s = 0;
      const Record *bi = nullptr, *bj = nullptr;
      for (const Record* i : live) {
        if (!i->forward) continue;
        const Vec3 ni = unit(i->face);
        for (const Record* j : live) {
          if (j->forward) continue;
          const double d = dot(ni, unit(j->face));
          const uint32_t s = count[i->face] + count[j->face];
          if (!bi || d > best_d || (d == best_d && s < best_s)) {
            bi = i;
            bj = j;
            best_d = d;
            best_s = s;
          }
        }
      }
      kept_here = {bi->face, bj->face};
    } else {
      // The live sides all run the same way, so no two of them form a consistently wound pair. One
      // face stays: the one with the fewest over-shared sides, then the largest.
      const Record* best = nullptr;
      double best_area = 0.0;
      for (const Record* r : live) {
        const double area = norm(raw_normal(vertices, faces[r->face]));
        if (!best || count[r->face] < count[best->face] ||
            (count[r->face] == count[best->face] && area > best_area)) {
          best = r;
          best_area = area;
        }
      }
      kept_here = {best->face};
    }
    for (const Record* r : live)
      if (std::find(kept_here.begin(), kept_here.end(), r->face) == kept_here.end()) keep[r->face] = false;
  }
  return keep;
}

// An edge is named as successor at most once, so two walks cannot merge in trace().
struct Boundary {
  std::vector<std::pair<uint32_t, uint32_t>> edges;  // sorted by (a, b)
  std::vector<uint32_t> next;                        // successor edge or kNone
};

// Counterclockwise turn from in_angle to out_angle, above 0 and up to 2 pi. A zero turn or NaN
// becomes a full turn and so ranks last. For out 0.5 and in 1.0, -0.5 becomes about 5.78.
double turn_of(double out_angle, double in_angle) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  double t = std::fmod(out_angle - in_angle, kTwoPi);
  if (t < 0.0) t += kTwoPi;
  if (t == 0.0 || std::isnan(t)) t = kTwoPi;
  return t;
}

// Edges of exactly one kept face, oriented as in that face.
Boundary boundary(std::span<const Vec3f> vertices, std::span<const Face> faces, const std::vector<bool>& keep,
                  const std::vector<Record>& recs) {
  Boundary out;
  for_runs(recs, [&](size_t lo, size_t hi) {
    const Record* one = nullptr;
    size_t kept = 0;
    for (size_t r = lo; r < hi && kept < 2; ++r)
      if (keep[recs[r].face]) {
        one = &recs[r];
        ++kept;
      }
    if (kept != 1) return;
    // The key holds the smaller vertex in its upper 32 bits; forward then restores the direction
    // the edge has in its face.
    const uint32_t lo_v = uint32_t(one->key >> 32), hi_v = uint32_t(one->key & 0xFFFFFFFFu);
    out.edges.emplace_back(one->forward ? lo_v : hi_v, one->forward ? hi_v : lo_v);
  });
  // Sorting by start vertex puts the edges that leave a vertex side by side, so first_out and a
  // short scan are enough to find them.
  std::sort(out.edges.begin(), out.edges.end());
  const size_t ne = out.edges.size();
  out.next.assign(ne, kNone);
  if (ne == 0) return out;

  const size_t nv = vertices.size();
  std::vector<uint32_t> out_count(nv, 0), in_count(nv, 0), first_out(nv, kNone);
  for (size_t e = 0; e < ne; ++e) {
    auto [a, b] = out.edges[e];
    if (out_count[a]++ == 0) first_out[a] = uint32_t(e);
    ++in_count[b];
  }
  std::unordered_map<uint32_t, std::vector<uint32_t>> incoming;  // junction -> edges ending there
  for (size_t e = 0; e < ne; ++e) {
    const uint32_t b = out.edges[e].second;
    if (out_count[b] == 1 && in_count[b] == 1) out.next[e] = first_out[b];
    else incoming[b].push_back(uint32_t(e));
  }
  if (incoming.empty()) return out;

  std::unordered_map<uint32_t, Vec3> normal;
  for (auto& [v, list] : incoming) normal.emplace(v, Vec3{0, 0, 0});
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!keep[f]) continue;
    const Face& t = faces[f];
    const bool touches = normal.contains(t[0]) || normal.contains(t[1]) || normal.contains(t[2]);
    if (!touches) continue;
    const Vec3 c = raw_normal(vertices, t);
    for (uint32_t v : t)
      if (auto it = normal.find(v); it != normal.end()) it->second = add(it->second, c);
  }
  std::vector<uint32_t> junctions;
  junctions.reserve(incoming.size());
  for (auto& [v, list] : incoming) junctions.push_back(v);
  std::sort(junctions.begin(), junctions.end());

  struct Arm {
    double angle;
    uint32_t edge;
  };
  std::vector<Arm> outs, ins;
  std::vector<bool> taken;
  for (uint32_t j : junctions) {
    const Vec3 s = normal[j];
    Vec3 n = dot(s, s) > 0.0 ? normalize(s) : Vec3{0, 0, 1};
    if (n == Vec3{0, 0, 0}) n = {0, 0, 1};
    const auto [u, w] = plane_axes(n);
    const Vec3 p = to64(vertices[j]);
    auto angle = [&](uint32_t q) {
      const Vec3 d = sub(to64(vertices[q]), p);
      return std::atan2(dot(w, d), dot(u, d));
    };
    outs.clear();
    ins.clear();
    if (first_out[j] != kNone)
      for (uint32_t e = first_out[j]; e < ne && out.edges[e].first == j; ++e)
        outs.push_back({angle(out.edges[e].second), e});
    for (uint32_t e : incoming[j]) ins.push_back({angle(out.edges[e].first), e});
    std::stable_sort(ins.begin(), ins.end(), [](const Arm& a, const Arm& b) {
      if (auto c = std::strong_order(a.angle, b.angle); c != 0) return c < 0;
      return a.edge < b.edge;
    });
    taken.assign(outs.size(), false);
    // Each incoming edge takes the free outgoing edge with the smallest counterclockwise turn.
    // Seen with n towards the viewer, a face lies left of its boundary edge, so this sweep crosses
    // the gap and not the face, and the walk stays with one opening. With the incoming arm at 3.0
    // rad and exits at 4.0 and 1.0, the turns are 1.0 and about 4.28, so the exit at 4.0 is taken.
    for (const Arm& in : ins) {
      size_t best = outs.size();
      double best_turn = 0.0;
      for (size_t o = 0; o < outs.size(); ++o) {
        if (taken[o]) continue;
        const double t = turn_of(outs[o].angle, in.angle);
        if (best == outs.size() || t < best_turn) {
          best = o;
          best_turn = t;
        }
      }
      if (best == outs.size()) continue;
      taken[best] = true;
      out.next[in.edge] = outs[best].edge;
    }
  }
  return out;
}

// Closed walks along the successors, split into simple cycles.
std::vector<std::vector<uint32_t>> trace(const Boundary& b, size_t vertex_count) {
  std::vector<std::vector<uint32_t>> cycles;
  const size_t ne = b.edges.size();
  std::vector<bool> visited(ne, false);
  std::vector<uint32_t> walk, stack;
  std::vector<uint32_t> pos(vertex_count, kNone);
  for (size_t e0 = 0; e0 < ne; ++e0) {
    if (visited[e0]) continue;
    walk.clear();
    uint32_t cur = uint32_t(e0);
    while (cur != kNone && !visited[cur]) {
      visited[cur] = true;
      walk.push_back(b.edges[cur].first);
      cur = b.next[cur];
    }
    // Only a walk that returns to its first edge is closed. One that ends at kNone or meets an
    // edge of an earlier walk is dropped.
    if (cur != uint32_t(e0)) continue;
    stack.clear();
    for (uint32_t x : walk) {
      // x is already on the stack, so everything from its place onward is a loop. In the walk 1 2
      // 3 4 2 5 the second 2 cuts off cycle 2 3 4, the stack shrinks to 1, and 1 2 5 remains at
      // the end. Loops of fewer than three vertices vanish.
      if (const uint32_t p = pos[x]; p != kNone) {
        for (size_t i = p + 1; i < stack.size(); ++i) pos[stack[i]] = kNone;
        if (stack.size() - p >= 3) cycles.emplace_back(stack.begin() + p, stack.end());
        stack.resize(p);
      }
      pos[x] = uint32_t(stack.size());
      stack.push_back(x);
    }
    for (uint32_t x : stack) pos[x] = kNone;
    if (stack.size() >= 3) cycles.push_back(stack);
  }
  return cycles;
}

// Union-find over the corners of kept faces. Numbers are given in ascending vertex order, so
// component 0 holds the lowest used vertex; vertices without a kept face get kNoComponent.
std::vector<uint32_t> components_of(std::span<const Face> faces, const std::vector<bool>& keep, size_t nv) {
  std::vector<uint32_t> parent(nv);
  for (size_t i = 0; i < nv; ++i) parent[i] = uint32_t(i);
  auto find = [&](uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  std::vector<bool> used(nv, false);
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!keep[f]) continue;
    const Face& t = faces[f];
    for (uint32_t v : t) used[v] = true;
    for (int k = 1; k < 3; ++k) {
      const uint32_t rc = find(t[k]), ra = find(t[0]);
      if (rc != ra) parent[rc] = ra;
    }
  }
  std::vector<uint32_t> number(nv, kNone), comp(nv, kNoComponent);
  uint32_t next = 0;
  for (size_t v = 0; v < nv; ++v) {
    if (!used[v]) continue;
    const uint32_t r = find(uint32_t(v));
    if (number[r] == kNone) number[r] = next++;
    comp[v] = number[r];
  }
  return comp;
}

}  // namespace

// The two axes form a right-handed set with n, so counterclockwise in the plane is
// counterclockwise round n. n must have unit length, or the second axis will not. The helper h
// changes to y once |n.x| reaches 0.9, because the cross product with a nearly parallel axis is
// close to zero.
std::pair<Vec3, Vec3> plane_axes(const Vec3& n) {
  const Vec3 h = std::abs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = normalize(cross(h, n));
  return {u, cross(n, u)};
}

// Shoelace sum: positive for counterclockwise, negative for clockwise, 0 for no points. The unit
// square from (0, 0) counterclockwise adds 0 + 1 + 1 + 0 and gives 1.
double polygon_area(std::span<const Vec2> p) {
  const size_t n = p.size();
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Vec2& a = p[i];
    const Vec2& b = p[(i + 1) % n];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return 0.5 * s;
}

// Monotone chain: a left-to-right sweep builds the lower side, a right-to-left one the upper, and
// the result runs counterclockwise. The <= 0 test also pops points in the middle of a straight
// side.
std::vector<Vec2> convex_hull(std::span<const Vec2> points) {
  if (points.size() <= 1) return {points.begin(), points.end()};
  std::vector<Vec2> p(points.begin(), points.end());
  std::sort(p.begin(), p.end(), [](const Vec2& a, const Vec2& b) {
    if (auto c = std::strong_order(a[0], b[0]); c != 0) return c < 0;
    return total_less(a[1], b[1]);
  });
  p.erase(std::unique(p.begin(), p.end()), p.end());
  if (p.size() <= 2) return p;
  auto cross2 = [](const Vec2& o, const Vec2& a, const Vec2& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  };
  auto chain = [&](auto first, auto last) {
    std::vector<Vec2> c;
    for (auto it = first; it != last; ++it) {
      while (c.size() >= 2 && cross2(c[c.size() - 2], c.back(), *it) <= 0.0) c.pop_back();
      c.push_back(*it);
    }
    c.pop_back();
    return c;
  };
  std::vector<Vec2> hull = chain(p.begin(), p.end());
  const std::vector<Vec2> upper = chain(p.rbegin(), p.rend());
  hull.insert(hull.end(), upper.begin(), upper.end());
  return hull;
}

Openings openings(std::span<const Vec3f> vertices, std::span<const Face> faces, const Vec3& direction) {
  Openings out;
  const std::vector<Record> recs = side_records(faces);
  // Counted before the repair, so edges that open up through dropped faces are not included.
  for_runs(recs, [&](size_t lo, size_t hi) { out.open_edges += hi - lo == 1; });
  out.keep = repair(vertices, faces, recs);
  const Boundary b = boundary(vertices, faces, out.keep, recs);
  const auto loops = trace(b, vertices.size());
  out.components = components_of(faces, out.keep, vertices.size());

  const auto [u, v] = plane_axes(direction);
  auto project = [&](uint32_t i) {
    const Vec3 p = to64(vertices[i]);
    return Vec2{dot(u, p), dot(v, p)};
  };
  uint32_t ncomp = 0;
  for (uint32_t c : out.components)
    if (c != kNoComponent) ncomp = std::max(ncomp, c + 1);
  // Vertices grouped by component, ascending within each.
  std::vector<size_t> start(size_t(ncomp) + 1, 0);
  // Counting sort: components 0 1 0 give start 0 2 3 and members 0 2 1.
  for (uint32_t c : out.components)
    if (c != kNoComponent) ++start[c + 1];
  for (size_t c = 0; c < ncomp; ++c) start[c + 1] += start[c];
  std::vector<uint32_t> members(start.back());
  {
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < out.components.size(); ++i)
      if (const uint32_t c = out.components[i]; c != kNoComponent) members[fill[c]++] = uint32_t(i);
  }
  out.hull_areas.resize(ncomp);
  // Each task writes just its own slot of the presized hull_areas, so no lock is needed. Hulls and
  // cycles share one projection, which makes their areas comparable in borders().
  qv_jobs::par_for(ncomp, 1, [&](size_t c) {
    std::vector<Vec2> pts;
    pts.reserve(start[c + 1] - start[c]);
    for (size_t k = start[c]; k < start[c + 1]; ++k) pts.push_back(project(members[k]));
    out.hull_areas[c] = polygon_area(convex_hull(pts));
  });

  out.cycles.reserve(loops.size());
  std::vector<Vec2> pts;
  for (const auto& loop : loops) {
    pts.clear();
    for (uint32_t i : loop) pts.push_back(project(i));
    out.cycles.push_back({loop, polygon_area(pts), out.components[loop.front()]});
  }
  return out;
}

std::vector<bool> borders(const Openings& o) {
  const size_t n = o.cycles.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::strong_order(std::abs(o.cycles[a].area), std::abs(o.cycles[b].area)) > 0;
  });
  std::unordered_map<uint32_t, bool> sign;
  std::unordered_set<uint32_t> taken;
  std::vector<bool> flag(n, false);
  for (size_t i : order) {
    const Cycle& c = o.cycles[i];
    if (c.component >= o.hull_areas.size()) continue;
    const double hull = o.hull_areas[c.component];
    // The negated test also turns away a NaN hull, and keeps the division from dividing by zero.
    if (!(hull > 0.0) || std::abs(c.area) / hull < 0.1) continue;
    const bool positive = c.area > 0.0;
    // The largest cycle that passes the size test fixes the winding for its component. With hull
    // 1000 and areas 800, -150, 120 and 50, 800 sets positive, -150 is refused, 120 is flagged if
    // it shares no vertex with a flagged cycle, and 50 is below a tenth of the hull.
    const bool want = sign.emplace(c.component, positive).first->second;
    if (positive != want) continue;
    bool free = true;
    for (uint32_t v : c.vertices) free = free && !taken.contains(v);
    if (!free) continue;
    taken.insert(c.vertices.begin(), c.vertices.end());
    flag[i] = true;
  }
  return flag;
}

}  // namespace qva_algo::scan_base
