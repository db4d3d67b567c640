/*
 * Tests a triangle mesh for faults that matter in 3D printing, and measures how far the vertices
 * of a shell lie from the teeth. The mesh is first welded so that equal corners share one index;
 * edge counts, pieces, genus, volume and wall thickness are then read from the welded faces and
 * end up in one PrintCheck with its list of problems. Welding keeps the face order, so face
 * numbers in the result also hold for the input mesh. The reach of a shell is measured separately
 * and is added to a PrintCheck that is already filled in.
 */
#include "qva_algo/printcheck/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_algo/trim/cut/loops.hpp"
#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::printcheck {

namespace {

using qv_geom::bvh::Bvh;

// The shift after each multiplication folds high bits into the low ones. weld keeps only the low
// bits of the hash, and the floats 1.0 and 2.0 differ only in high bits, so without the fold such
// keys would pile up in the same slots.
struct KeyHash {
  size_t operator()(const std::array<uint32_t, 3>& k) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t v : k) h = (h ^ v) * 0xBF58476D1CE4E5B9ull, h ^= h >> 31;
    return static_cast<size_t>(h);
  }
};

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3f add(const Vec3f& a, const Vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3f scale(const Vec3f& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The double versions serve degenerate, the volume sum and the loop centres; the float ones above
// serve the thickness probes.
Vec3d subd(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d crossd(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dotd(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Closest point of triangle (a, b, c) to p, by the corner, edge and interior
// regions, in single precision.
Vec3f closest_on(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  const Vec3f ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  // Both projections are zero or negative, so p lies behind corner a along both edges. The tests
  // for b and c below work the same way, and the edge and interior formulas rely on the corners
  // having been ruled out first.
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const Vec3f bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  // vc, vb and va are the unscaled weights of c, b and a; one that is not positive puts p on or
  // beyond the opposite edge. With a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,-1,0), d1 = 4,
  // d2 = -4, d3 = -12 and d4 = -4, so vc = -64 and the step along ab is 4 / 16, which gives
  // (1,0,0).
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return add(a, scale(ab, d1 / (d1 - d3)));
  const Vec3f cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return add(a, scale(ac, d2 / (d2 - d6)));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
    return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const float denom = va + vb + vc;
  // The sum of the weights is the squared length of the triangle's normal, so a collapsed triangle
  // would divide by almost nothing here; corner a stands in for it.
  if (std::fabs(denom) < std::numeric_limits<float>::min()) return a;
  const float v = vb / denom, w = vc / denom;
  return add(add(a, scale(ab, v)), scale(ac, w));
}

// Counts of equal edges: (distinct, with count 1, count > 2, count > 1).
struct Runs {
  uint64_t distinct = 0, once = 0, over_two = 0, over_one = 0;
};

// The edges bucketed by their first end (a counting sort, the ends are
// below `nv`) and each vertex's short row sorted on its own: the runs of
// sorting the packed keys, without sorting millions of them. Undirected
// edges start at their lower end.
Runs edge_runs(size_t nv, std::span<const Face> faces, bool undirected) {
  const auto ends = [&](const Face& f, size_t k) {
    const uint32_t a = f[k], b = f[(k + 1) % 3];
    return undirected ? std::pair{std::min(a, b), std::max(a, b)} : std::pair{a, b};
  };
  // Counts go one slot up, so that after the running sum row v spans start[v] to start[v + 1]. For
  // the undirected face {2, 0, 1} with nv = 3 the sums are 0, 2, 3, 3: vertex 0 holds the ends 2
  // and 1, vertex 1 holds 2, and vertex 2 has an empty row.
  std::vector<size_t> start(nv + 1, 0);
  for (const Face& f : faces)
    for (size_t k = 0; k < 3; ++k)
      if (const auto [a, b] = ends(f, k); a != b) ++start[a + 1];
  for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> to(start[nv]);
  // Write cursors, copied so that start keeps the row limits for the sorting below. The filling
  // pass must skip the same a == b edges as the counting pass, or the rows would no longer match
  // their sizes.
  std::vector<size_t> at(start.begin(), start.end() - 1);
  for (const Face& f : faces)
    for (size_t k = 0; k < 3; ++k)
      if (const auto [a, b] = ends(f, k); a != b) to[at[a]++] = b;
  constexpr size_t kBlock = 4096;
  // Each block sorts only the rows of its own vertices, and rows don't overlap, so the blocks can
  // share `to` without a lock. An edge lies wholly in the row of its first end, so the partial
  // counts can simply be added up.
  const auto parts = qv_jobs::par_map((nv + kBlock - 1) / kBlock, 1, [&](size_t blk) {
    Runs r;
    for (size_t v = blk * kBlock; v < std::min(nv, (blk + 1) * kBlock); ++v) {
      const auto row = to.begin() + static_cast<ptrdiff_t>(start[v]);
      const size_t len = start[v + 1] - start[v];
      std::sort(row, row + static_cast<ptrdiff_t>(len));
      for (size_t i = 0; i < len;) {
        size_t j = i + 1;
        while (j < len && row[static_cast<ptrdiff_t>(j)] == row[static_cast<ptrdiff_t>(i)]) ++j;
        const size_t n = j - i;
        ++r.distinct;
        r.once += n == 1;
        r.over_two += n > 2;
        r.over_one += n > 1;
        i = j;
      }
    }
    return r;
  });
  Runs r;
  for (const Runs& p : parts) {
    r.distinct += p.distinct;
    r.once += p.once;
    r.over_two += p.over_two;
    r.over_one += p.over_one;
  }
  return r;
}

// Follows the parents up to the root, which is its own parent, and points every second vertex on
// the way at its grandparent so that later walks are shorter. It therefore writes to parent even
// when it is only asked a question.
uint32_t find(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

Problem problem(Code code, int64_t count = 0) {
  Problem p;
  p.code = code;
  p.count = count;
  return p;
}

// Works in steps of 1 / scale_by, so a scale of 10 keeps one decimal. In the default rounding mode
// ties go to the even neighbour: 0.25 becomes 2.5, then 2, then 0.2.
double round_to(double v, double scale_by) { return std::nearbyint(v * scale_by) / scale_by; }

// Expects s in ascending order and interpolates between neighbours. With four values and q = 0.5,
// r is 1.5 and the result lies halfway between s[1] and s[2]. The index is capped so that q = 1
// doesn't read past the end.
double percentile(const std::vector<double>& s, double q) {
  if (s.empty()) return 0.0;
  const double r = static_cast<double>(s.size() - 1) * q;
  const size_t i = static_cast<size_t>(std::floor(r));
  return s[i] + (s[std::min(s.size() - 1, i + 1)] - s[i]) * (r - static_cast<double>(i));
}

}  // namespace

// Builds one flat list of faces with a row per vertex: the faces around v are list[offsets[v]] up
// to, but not including, list[offsets[v + 1]], in ascending order. Every index must be below
// vertex_count, since nothing is checked here. A face that names a vertex twice appears twice in
// its row.
VertexFaces VertexFaces::build(size_t vertex_count, std::span<const Face> faces) {
  VertexFaces t;
  t.offsets.assign(vertex_count + 1, 0);
  for (const Face& f : faces)
    for (uint32_t v : f) ++t.offsets[v + 1];
  for (size_t v = 0; v < vertex_count; ++v) t.offsets[v + 1] += t.offsets[v];
  t.list.resize(3 * faces.size());
  std::vector<uint32_t> at(t.offsets.begin(), t.offsets.end() - 1);
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f]) t.list[at[v]++] = static_cast<uint32_t>(f);
  return t;
}

// Merges corners only when their coordinates are equal, with no tolerance, and numbers them by
// first appearance. The table size is a power of two so that a mask can replace the modulo, and
// the free half guarantees that probing ends: 100 positions get 256 slots.
Welded weld(std::span<const Vec3f> positions, std::span<const Face> faces) {
  Welded w;
  // Open addressing in a table at most half full: a node map spent most of
  // the weld of a million corners allocating.
  size_t cap = 16;
  while (cap < 2 * positions.size()) cap <<= 1;
  constexpr uint32_t kFree = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> slot(cap, kFree);
  std::vector<std::array<uint32_t, 3>> keys;
  std::vector<uint32_t> map(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    const Vec3f& p = positions[i];
    // Adding 0.0f turns -0.0 into +0.0. The keys compare bits, so without it two corners at the
    // same place could stay apart and leave an open edge between their faces.
    const std::array<uint32_t, 3> key{std::bit_cast<uint32_t>(p[0] + 0.0f), std::bit_cast<uint32_t>(p[1] + 0.0f),
                                      std::bit_cast<uint32_t>(p[2] + 0.0f)};
    size_t h = KeyHash{}(key) & (cap - 1);
    while (slot[h] != kFree && keys[slot[h]] != key) h = (h + 1) & (cap - 1);
    if (slot[h] == kFree) {
      slot[h] = static_cast<uint32_t>(w.positions.size());
      keys.push_back(key);
      w.positions.push_back(p);
    }
    map[i] = slot[h];
  }
  w.faces.resize(faces.size());
  // A face that points past the input vertices gets kMissing instead of a read outside map; check
  // then turns down the whole mesh on its index test.
  for (size_t f = 0; f < faces.size(); ++f)
    for (size_t k = 0; k < 3; ++k) w.faces[f][k] = faces[f][k] < map.size() ? map[faces[f][k]] : kMissing;
  return w;
}

std::array<Vec3d, 3> corners(std::span<const Vec3f> positions, const Face& f) {
  std::array<Vec3d, 3> out{};
  for (size_t k = 0; k < 3; ++k)
    for (size_t i = 0; i < 3; ++i) out[k][i] = positions[f[k]][i];
  return out;
}

// The repeated index test settles welded faces that collapsed to an edge or a point. For the
// others the length of the cross product is twice the area, so the limit corresponds to an area of
// 5e-11.
bool degenerate(std::span<const Vec3f> positions, const Face& f) {
  if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return true;
  const auto [p, q, r] = corners(positions, f);
  const Vec3d n = crossd(subd(q, p), subd(r, p));
  // Written so that a NaN length counts as degenerate too.
  return !(std::sqrt(dotd(n, n)) >= 1e-10);
}

std::vector<std::array<uint32_t, 2>> crossing_pairs(const TriMesh& mesh) {
  // The shells' finder, the one the reduction and trimming use.
  const auto pairs = shell::crossing_pairs(mesh);
  std::vector<std::array<uint32_t, 2>> out;
  out.reserve(pairs.size());
  for (const auto& [a, b] : pairs) out.push_back({a, b});
  return out;
}

// The temporary mesh keeps the order of faces, so the pairs found index directly into it. Pairs
// with a degenerate face are dropped, count covers all the others, and only the first eight are
// kept as examples.
Crossings self_intersections(std::span<const Vec3f> positions, std::span<const Face> faces) {
  const TriMesh mesh(std::vector<Vec3f>(positions.begin(), positions.end()),
                     std::vector<Face>(faces.begin(), faces.end()));
  Crossings c;
  for (const auto& pr : crossing_pairs(mesh)) {
    if (degenerate(positions, faces[pr[0]]) || degenerate(positions, faces[pr[1]])) continue;
    ++c.count;
    if (c.first.size() < 8) c.first.push_back(pr);
  }
  return c;
}

// Tells whether target can be reached from start by stepping between faces that share a vertex,
// using only faces that come within r of p. The start face itself isn't measured. A face is marked
// when it is pushed, so it enters the stack at most once, and a NaN distance keeps a face out.
bool joined_near(std::span<const Vec3f> positions, std::span<const Face> faces, const VertexFaces& table,
                 uint32_t start, uint32_t target, const Vec3f& p, float r) {
  // A set, not a list: on a dense shell the ball holds thousands of faces
  // and a linear search made each probe quadratic.
  std::unordered_set<uint32_t> visited{start};
  std::vector<uint32_t> stack{start};
  const float r2 = r * r;
  while (!stack.empty()) {
    const uint32_t f = stack.back();
    stack.pop_back();
    if (f == target) return true;
    for (uint32_t v : faces[f]) {
      for (uint32_t k = table.offsets[v]; k < table.offsets[v + 1]; ++k) {
        const uint32_t g = table.list[k];
        if (visited.contains(g)) continue;
        const Face& t = faces[g];
        const Vec3f q = closest_on(p, positions[t[0]], positions[t[1]], positions[t[2]]);
        const Vec3f d = sub(q, p);
        if (!(dot(d, d) <= r2)) continue;
        visited.insert(g);
        stack.push_back(g);
      }
    }
  }
  return false;
}

std::optional<double> min_thickness(std::span<const Vec3f> positions, std::span<const Face> faces,
                                    const Bvh& bvh, double limit, uint64_t samples) {
  const uint64_t n_faces = faces.size();
  // Spreads the probes evenly over the face list, rounding the stride down, so there can be more
  // probes than samples: 1000 faces and 300 samples give a stride of 3 and 334 probes. Zero
  // samples count as one.
  const uint64_t stride = std::max<uint64_t>(1, n_faces / std::max<uint64_t>(1, samples));
  const size_t n_probes = static_cast<size_t>((n_faces + stride - 1) / stride);
  const VertexFaces table = VertexFaces::build(positions.size(), faces);
  // Neighbouring surface is searched within twice the limit, so a limit of 0.5 looks at faces
  // within 1.0 of the probe point.
  const float r = static_cast<float>(2.0 * limit);
  const auto readings = qv_jobs::par_map(n_probes, 64, [&](size_t i) -> std::optional<double> {
    const uint32_t f = static_cast<uint32_t>(i * stride);
    const Vec3f& a = positions[faces[f][0]];
    const Vec3f& b = positions[faces[f][1]];
    const Vec3f& c = positions[faces[f][2]];
    const Vec3f n = cross(sub(b, a), sub(c, a));
    const float len = std::sqrt(dot(n, n));
    if (!(len >= 1e-9f)) return std::nullopt;
    const Vec3f m = scale(add(add(a, b), c), 1.0f / 3.0f);
    const Vec3f u = scale(n, 1.0f / len);
    // Starts slightly below the face centre, against the normal, so that the ray doesn't begin on
    // the face it measures. The same 1e-4 is added back to the hit distance below.
    const Vec3f o = sub(m, scale(u, 1e-4f));
    const Vec3f dir = scale(u, -1.0f);
    const auto hit = bvh.ray_cast_range(o, dir, 0.0f, std::numeric_limits<float>::infinity());
    if (!hit || hit->tri == f) return std::nullopt;
    const double d = static_cast<double>(hit->t + 1e-4f);
    // Next to a sharp edge the ray soon meets the adjoining side, which reads as thin although it
    // is no wall. Such a reading is dropped when the two faces connect close to the probe. The
    // search is costly, so it runs only for readings below the limit.
    if (limit > d && joined_near(positions, faces, table, f, hit->tri, m, r)) return std::nullopt;
    return d;
  });
  // A NaN reading gives way to any later number and never replaces one, so the result is NaN only
  // if all readings are. It stays empty when no probe gave a reading.
  std::optional<double> best;
  for (const auto& d : readings) {
    if (!d) continue;
    if (!best || std::isnan(*best) || *d < *best) best = *d;
  }
  return best;
}

// Gives up to genus points, each the mean of the vertices of a short loop, taken shortest first. A
// centre within 1.0 of an accepted one is taken for the same hole and skipped, so there may be
// fewer points than genus.
std::vector<Vec3d> hole_places(std::span<const Vec3f> positions, std::span<const Face> faces, int64_t genus) {
  if (genus < 1) return {};
  std::vector<Vec3d> wide(positions.size());
  for (size_t i = 0; i < positions.size(); ++i)
    for (size_t a = 0; a < 3; ++a) wide[i][a] = positions[i][a];
  // Each handle loop seeds a search for the shortest loop near it: the
  // generators themselves wander far around the solid.
  std::vector<std::pair<double, trim::holes::Loop>> candidates;
  for (const auto& loop : trim::holes::handle_loops(wide, faces)) {
    auto found = trim::holes::short_loops(wide, faces, loop, 2.0, 6, 1);
    for (auto& c : found) candidates.push_back(std::move(c));
  }
  if (candidates.size() >= 2)
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return trim::num::total_less(a.first, b.first); });
  std::vector<Vec3d> places;
  for (const auto& [length, loop] : candidates) {
    if (places.size() >= static_cast<uint64_t>(genus)) break;
    Vec3d m{0.0, 0.0, 0.0};
    for (uint32_t v : loop)
      for (size_t a = 0; a < 3; ++a) m[a] += wide[v][a];
    const double n = static_cast<double>(std::max<size_t>(1, loop.size()));
    for (size_t a = 0; a < 3; ++a) m[a] /= n;
    // Written so that a distance that is not a number also skips.
    const bool near = std::any_of(places.begin(), places.end(), [&](const Vec3d& q) {
      const Vec3d d = subd(m, q);
      return !(std::sqrt(dotd(d, d)) > 1.0);
    });
    if (!near) places.push_back(m);
  }
  return places;
}

PrintCheck check(const TriMesh& mesh, const CheckOptions& opt) {
  PrintCheck c;
  const Welded w = weld(mesh.vertices, mesh.faces);
  c.triangles = mesh.faces.size();
  c.vertices = w.positions.size();
  const size_t nv = w.positions.size();
  // No faces at all, or one index out of range, ends the check here. Everything below indexes P by
  // face corners without testing again.
  bool empty = w.faces.empty();
  for (const Face& f : w.faces)
    for (uint32_t v : f) empty = empty || v >= nv;
  if (empty) {
    c.ok = false;
    c.problems.push_back(problem(Code::Empty));
    return c;
  }
  const auto& P = w.positions;
  const auto& F = w.faces;

  c.bounds_min = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  c.bounds_max = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
  for (const Face& f : F)
    for (uint32_t v : f)
      for (size_t i = 0; i < 3; ++i) {
        const double x = P[v][i];
        // A NaN corner makes the box NaN instead of being skipped.
        if (std::isnan(x) || std::isnan(c.bounds_min[i])) {
          c.bounds_min[i] = c.bounds_max[i] = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        c.bounds_min[i] = std::min(c.bounds_min[i], x);
        c.bounds_max[i] = std::max(c.bounds_max[i], x);
      }
  for (size_t i = 0; i < 3; ++i) c.size_mm[i] = c.bounds_max[i] - c.bounds_min[i];

  for (const Face& f : F)
    if (degenerate(P, f)) ++c.degenerate;
  // In a closed mesh each undirected edge is used twice, so a count of one is an open border and
  // more than two is a branching. Neighbours wound alike run along their common edge in opposite
  // directions; turning one triangle of a closed cube around makes its three directed edges appear
  // twice, which gives flipped_edges = 3.
  const Runs ue = edge_runs(nv, F, true);
  const Runs de = edge_runs(nv, F, false);
  c.boundary_edges = ue.once;
  c.nonmanifold_edges = ue.over_two;
  c.flipped_edges = de.over_one;

  // Joins the corners of each face into sets, so pieces are connected through welded vertices: two
  // bodies that touch at a single corner count as one.
  std::vector<uint32_t> parent(nv);
  std::vector<uint8_t> referenced(nv, 0);
  for (uint32_t v = 0; v < nv; ++v) parent[v] = v;
  for (const Face& f : F) {
    for (uint32_t v : f) referenced[v] = 1;
    const uint32_t r0 = find(parent, f[0]);
    const uint32_t r1 = find(parent, f[1]);
    if (r0 != r1) parent[r1] = r0;
    const uint32_t r2 = find(parent, f[2]);
    const uint32_t r0b = find(parent, f[0]);
    if (r0b != r2) parent[r2] = r0b;
  }
  uint64_t n_ref = 0;
  // Vertices that no face uses are left out, as each would count as a piece of its own and would
  // also upset the genus below.
  for (uint32_t v = 0; v < nv; ++v) {
    if (!referenced[v]) continue;
    ++n_ref;
    c.pieces += find(parent, v) == v;
  }

  // Euler's formula needs a closed surface, so genus stays unset otherwise. With several pieces it
  // is their total. A cube of 12 triangles has chi = 8 - 18 + 12 = 2 and genus 1 - 2 / 2 = 0; a
  // single ring has chi = 0 and genus 1. The result is clamped because converting a double outside
  // the int64_t range is undefined.
  if (c.boundary_edges == 0 && c.nonmanifold_edges == 0) {
    const double chi = static_cast<double>(n_ref) - static_cast<double>(ue.distinct) + static_cast<double>(F.size());
    const double g = std::round(static_cast<double>(c.pieces) - chi / 2.0);
    c.genus = g >= 9.2e18 ? std::numeric_limits<int64_t>::max()
              : g <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                             : static_cast<int64_t>(g);
  }

  {
    // Sums signed tetrahedra from one point to each face; the sum is positive when the faces of a
    // closed mesh wind outwards. Taking a corner of the mesh as that point, not the origin, keeps
    // the terms small and the rounding low for a mesh that lies far out.
    const Vec3d o = corners(P, F[0])[0];
    double vol = 0.0;
    for (const Face& f : F) {
      const auto [a, b, cc] = corners(P, f);
      vol += dotd(subd(a, o), crossd(subd(b, o), subd(cc, o))) / 6.0;
    }
    c.volume_mm3 = vol;
  }

  if (opt.self_intersections) {
    const Crossings x = self_intersections(P, F);
    c.self_intersections = x.count;
    c.intersecting_pairs = x.first;
  }

  const bool volume_ok = std::isfinite(c.volume_mm3) && c.volume_mm3 > 0.0;
  // The tree only for the thickness: a check without it (the export's stamp
  // checks) builds none.
  if (c.boundary_edges == 0 && volume_ok && c.nonmanifold_edges == 0 && opt.min_thickness_mm) {
    // Built from P and F in their own order, so the triangle numbers that the rays return can be
    // used on F.
    const TriMesh welded(P, F);
    if (auto bvh = Bvh::build(welded))
      c.min_thickness_mm = min_thickness(P, F, *bvh, *opt.min_thickness_mm, opt.thickness_samples);
  }

  if (opt.build_plate_mm) {
    // The part may be turned a quarter in the plane but not tipped over. A part of 150 x 90 x 20
    // fits a plate of 100 x 200 x 50 only by the swapped test. A NaN size fails the comparisons
    // and so doesn't fit.
    const auto& [x, y, z] = *opt.build_plate_mm;
    const auto& [sx, sy, sz] = c.size_mm;
    c.fits_plate = ((x >= sx && y >= sy) || (y >= sx && x >= sy)) && z >= sz;
  }

  auto counted = [&](Code code, uint64_t n) {
    if (n > 0) c.problems.push_back(problem(code, static_cast<int64_t>(n)));
  };
  counted(Code::BoundaryEdges, c.boundary_edges);
  counted(Code::NonManifoldEdges, c.nonmanifold_edges);
  counted(Code::FlippedEdges, c.flipped_edges);
  counted(Code::Degenerate, c.degenerate);
  if (c.pieces != 1) c.problems.push_back(problem(Code::Pieces, static_cast<int64_t>(c.pieces)));
  if (c.self_intersections) counted(Code::SelfIntersections, *c.self_intersections);
  // On an open mesh genus is unset and nothing is reported here; the edge problems above already
  // cover that case.
  if (opt.max_genus && c.genus && *c.genus > static_cast<int64_t>(*opt.max_genus)) {
    Problem g = problem(Code::Genus, *c.genus);
    g.at = hole_places(P, F, *c.genus);
    c.problems.push_back(std::move(g));
  }
  // A volume that is not a finite number is no proof of a sound solid.
  if (!volume_ok) c.problems.push_back(problem(Code::NonPositiveVolume));
  // Written so that a NaN thickness counts as too thin. The limit can be read without a test,
  // because a thickness is measured only when one was given.
  if (c.min_thickness_mm && !(*c.min_thickness_mm >= *opt.min_thickness_mm)) {
    Problem t = problem(Code::TooThin);
    t.min_mm = *c.min_thickness_mm;
    t.limit_mm = *opt.min_thickness_mm;
    c.problems.push_back(std::move(t));
  }
  if (opt.build_plate_mm && !*c.fits_plate) {
    Problem t = problem(Code::DoesNotFit);
    t.size_mm = c.size_mm;
    t.plate_mm = *opt.build_plate_mm;
    c.problems.push_back(std::move(t));
  }
  c.ok = c.problems.empty();
  return c;
}

// Call it after check, which sets ok from its own problems alone. This can turn ok to false but
// never back to true. n_far is read before reach is moved away.
void add_reach(PrintCheck& c, Reach reach) {
  if (reach.n_far != 0) {
    c.problems.push_back(problem(Code::Flap, static_cast<int64_t>(reach.n_far)));
    c.ok = false;
  }
  c.reach = std::move(reach);
}

// Measures each shell vertex to the nearest tooth surface. Vertices further off than the wall plus
// 0.6 are far, unless a bar explains them; the rest of the far ones are gathered into at most five
// fins. An error from building either tree is passed on to the caller.
qv_geom::GeomResult<Reach> shell_reach(std::span<const Vec3f> shell, const TriMesh& teeth,
                                       std::span<const qv_case::Fdi> face_teeth, double wall_mm,
                                       std::span<const TriMesh> bars) {
  constexpr float kRadius = 10.0f;
  const double far = wall_mm + 0.6;
  auto tb = Bvh::build(teeth);
  if (!tb) return std::unexpected(tb.error());
  const auto hits = tb->closest_points(shell, kRadius);
  std::vector<double> dist(shell.size());
  // A vertex with no tooth within the search radius is entered as 10.0, so it still takes part in
  // the statistics and counts as far while the limit is below 10.
  for (size_t i = 0; i < shell.size(); ++i) dist[i] = hits[i] ? static_cast<double>(hits[i]->distance) : 10.0;

  std::optional<Bvh> bar_bvh;
  {
    TriMesh joined;
    bool any = false;
    for (const TriMesh& b : bars) any = any || !b.faces.empty();
    if (any) {
      for (const TriMesh& b : bars) {
        // Each bar numbers its vertices from zero, so its faces are shifted by the vertices
        // already joined. If the first bar has 8 vertices, face {0, 1, 2} of the second becomes
        // {8, 9, 10}.
        const uint32_t base = static_cast<uint32_t>(joined.vertices.size());
        joined.vertices.insert(joined.vertices.end(), b.vertices.begin(), b.vertices.end());
        for (const Face& f : b.faces) joined.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
      }
      auto bb = Bvh::build(joined);
      if (!bb) return std::unexpected(bb.error());
      bar_bvh = std::move(*bb);
    }
  }
  // Marks a vertex that is far from the teeth but within the same limit of a bar. It is then
  // counted in n_bar only and stays out of the distances and the fins.
  const auto is_bar = qv_jobs::par_map(shell.size(), 256, [&](size_t i) -> uint8_t {
    if (!(dist[i] > far) || !bar_bvh) return 0;
    const auto h = bar_bvh->closest_point(shell[i], kRadius);
    return h && static_cast<double>(h->distance) <= far ? 1 : 0;
  });

  Reach r;
  r.limit_mm = far;
  std::vector<double> kept;
  std::vector<uint32_t> far_ids;
  for (size_t i = 0; i < shell.size(); ++i) {
    if (is_bar[i]) {
      ++r.n_bar;
      continue;
    }
    kept.push_back(dist[i]);
    if (dist[i] > far) far_ids.push_back(static_cast<uint32_t>(i));
  }
  // percentile and the maximum below both rely on this order.
  std::sort(kept.begin(), kept.end());
  r.median_mm = percentile(kept, 0.5);
  r.p9999_mm = percentile(kept, 0.9999);
  r.max_mm = kept.empty() ? 0.0 : kept.back();
  r.n_far = far_ids.size();

  std::vector<uint8_t> assigned(far_ids.size(), 0);
  // Each round starts from the farthest vertex not yet assigned and takes in the unassigned ones
  // less than 3 mm from it. Distance is measured from that seed, not from neighbour to neighbour,
  // so a long flap is split into several fins. Far vertices left after five fins appear only in
  // n_far.
  while (r.fins.size() < 5) {
    size_t seed = far_ids.size();
    for (size_t k = 0; k < far_ids.size(); ++k)
      if (!assigned[k] && (seed == far_ids.size() || dist[far_ids[k]] > dist[far_ids[seed]])) seed = k;
    if (seed == far_ids.size()) break;
    const Vec3f& s = shell[far_ids[seed]];
    Fin fin;
    for (size_t k = 0; k < far_ids.size(); ++k) {
      if (assigned[k]) continue;
      const Vec3f& q = shell[far_ids[k]];
      double d2 = 0.0;
      for (size_t i = 0; i < 3; ++i) {
        const double d = static_cast<double>(q[i]) - static_cast<double>(s[i]);
        d2 += d * d;
      }
      if (d2 < 9.0) assigned[k] = 1, ++fin.vertices;
    }
    for (size_t i = 0; i < 3; ++i) fin.at[i] = round_to(s[i], 10.0);
    fin.max_mm = round_to(dist[far_ids[seed]], 100.0);
    // The tooth is that of the triangle nearest to the seed. A seed that found no tooth in range,
    // or a triangle beyond face_teeth, leaves fdi as it was.
    if (const auto& h = hits[far_ids[seed]]; h && h->tri < face_teeth.size()) fin.fdi = face_teeth[h->tri];
    r.fins.push_back(fin);
  }
  return r;
}

}  // namespace qva_algo::printcheck
