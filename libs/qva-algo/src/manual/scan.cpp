/*
 * Prepares a triangle mesh for picking vertices with a brush. Scan::make checks the input and
 * builds a nearest-point index, neighbour rows, normals and a bounding box, which the queries then
 * only read. brush and stroke both work through dab, which gathers the vertices in reach, drops
 * those on the far side and keeps one connected patch. stroke repeats it at the positions that
 * runs lays out along the path.
 */
#include "qva_algo/manual/scan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qva_algo::manual {

// The neighbours of v lie in neighbors from offsets[v] up to offsets[v + 1], sorted and without
// repeats. One triangle {0,1,2} gives offsets 0, 2, 4, 6 and neighbors 1, 2, 0, 2, 0, 1. Ids are
// not checked here; Scan::make does that first.
Adjacency::Adjacency(size_t vertex_count, std::span<const Tri> triangles) {
  std::vector<std::vector<uint32_t>> rows(vertex_count);
  for (const Tri& t : triangles) {
    rows[t[0]].push_back(t[1]), rows[t[0]].push_back(t[2]);
    rows[t[1]].push_back(t[0]), rows[t[1]].push_back(t[2]);
    rows[t[2]].push_back(t[1]), rows[t[2]].push_back(t[0]);
  }
  offsets.assign(1, 0);
  offsets.reserve(vertex_count + 1);
  for (auto& r : rows) {
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    neighbors.insert(neighbors.end(), r.begin(), r.end());
    offsets.push_back(neighbors.size());
  }
}

std::vector<Vec3> vertex_normals(std::span<const Vec3> vertices, std::span<const Tri> triangles) {
  std::vector<Vec3> acc(vertices.size(), Vec3{0.0, 0.0, 0.0});
  for (const Tri& t : triangles) {
    const Vec3& a = vertices[t[0]];
    // The cross product is twice the triangle's area long, so larger triangles weigh more in the
    // sum before it is normalized.
    const Vec3 n = cross(sub(vertices[t[1]], a), sub(vertices[t[2]], a));
    for (uint32_t v : t) acc[v] = add(acc[v], n);
  }
  for (Vec3& n : acc) n = normalize(n);
  return acc;
}

std::expected<Scan, ManualError> Scan::make(std::span<const Vec3> vertices, std::span<const Tri> triangles) {
  if (vertices.empty()) return std::unexpected(ManualError{"the scan has no vertices"});
  for (const Tri& t : triangles)
    for (uint32_t v : t)
      if (v >= vertices.size()) return std::unexpected(ManualError{"a triangle refers to a missing vertex"});
  std::vector<qv_geom::knn::Vec3f> f32;
  f32.reserve(vertices.size());
  for (const Vec3& p : vertices)
    f32.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  auto index = qv_geom::knn::KnnIndex::build(f32);
  if (!index) return std::unexpected(ManualError{"scan: " + index.error().message()});
  Scan s;
  s.vertices = vertices;
  s.triangles = triangles;
  s.index = std::move(*index);
  s.adjacency = Adjacency(vertices.size(), triangles);
  s.normals = vertex_normals(vertices, triangles);
  // Finite: the index refused anything else.
  s.lo_ = s.hi_ = vertices[0];
  for (const Vec3& p : vertices)
    for (int k = 0; k < 3; ++k) s.lo_[k] = std::min(s.lo_[k], p[k]), s.hi_[k] = std::max(s.hi_[k], p[k]);
  return s;
}

namespace {

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

qv_geom::knn::Vec3f to_f32(const Vec3& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

}  // namespace

std::vector<std::pair<uint32_t, double>> Scan::within(const Vec3& point, double radius) const {
  std::vector<std::pair<uint32_t, double>> out;
  // The negated comparison also turns away a NaN radius.
  if (!finite(point) || !(radius >= 0.0)) return out;
  const auto hits = index.within_radius(to_f32(point), static_cast<float>(radius));
  out.reserve(hits.size());
  for (const auto& h : hits) out.emplace_back(h.index, static_cast<double>(h.dist));
  return out;
}

std::optional<uint32_t> Scan::nearest(const Vec3& point) const {
  if (!finite(point)) return std::nullopt;
  const auto hit = index.nearest(to_f32(point));
  if (!hit) return std::nullopt;
  return hit->index;
}

// Returns ascending ids of the patch linked to the nearest candidate. Vertices within the radius
// but joined to it only through vertices outside the candidates are left out. Both scratch buffers
// must hold size() zeros on entry.
std::vector<uint32_t> Scan::dab(const Vec3& centre, double radius, const std::optional<Vec3>& view_dir,
                                Scratch& scratch) const {
  auto cand = within(centre, radius);
  if (cand.empty()) return {};
  auto nearest_of = [](const std::vector<std::pair<uint32_t, double>>& c) {
    size_t best = 0;
    for (size_t i = 1; i < c.size(); ++i)
      if (std::strong_order(c[i].second, c[best].second) < 0) best = i;
    return best;
  };
  const Vec3 v = view_dir ? normalize(*view_dir) : Vec3{0.0, 0.0, 0.0};
  if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0) {
    const double d0 = dot(normals[cand[nearest_of(cand)].first], v);
    // The nearest vertex sets the sign, so view_dir may point either way. With d0 = 0.8, s is -1:
    // a vertex at 0.5 becomes -0.5 and stays, one at -0.6 becomes 0.6 and goes. The 0.35 limit
    // keeps vertices turned slightly past side-on.
    const double s = d0 > 0.0 ? -1.0 : 1.0;
    std::erase_if(cand, [&](const auto& c) { return !(dot(normals[c.first], v) * s < 0.35); });
    if (cand.empty()) return {};
  }
  const uint32_t seed = cand[nearest_of(cand)].first;
  for (const auto& c : cand) scratch.candidate[c.first] = 1;
  std::vector<uint32_t> out{seed}, stack{seed};
  scratch.reached[seed] = 1;
  while (!stack.empty()) {
    const uint32_t u = stack.back();
    stack.pop_back();
    for (uint32_t w : adjacency.neighbors_of(u))
      if (scratch.candidate[w] && !scratch.reached[w]) {
        scratch.reached[w] = 1;
        out.push_back(w);
        stack.push_back(w);
      }
  }
  // Only the touched entries are cleared, which leaves the buffers zero for the next dab without
  // sweeping the whole scan.
  for (const auto& c : cand) scratch.candidate[c.first] = 0;
  for (uint32_t w : out) scratch.reached[w] = 0;
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> Scan::brush(const Vec3& centre, double radius, const std::optional<Vec3>& view_dir) const {
  Scratch scratch{std::vector<uint8_t>(size(), 0), std::vector<uint8_t>(size(), 0)};
  return dab(centre, radius, view_dir, scratch);
}

std::vector<Scan::Run> Scan::runs(std::span<const Vec3> points, double radius) const {
  std::vector<Run> out;
  // Dabs are at most half a radius apart, so neighbouring ones overlap; the floor keeps a zero
  // radius from dividing by zero.
  const double h = std::max(0.5 * radius, 1e-6);
  // A dab centred farther than the radius outside the vertices' box reaches
  // nothing, so only the part of a segment inside the grown box is walked
  // (a margin covers the f32 rounding of the query).
  const double grow = std::max(radius, 0.0) * (1.0 + 1e-6) + 1e-6;
  for (size_t k = 1; k < points.size(); ++k) {
    const Vec3& a = points[k - 1];
    const Vec3& b = points[k];
    // Halves keep b - a finite for any finite pair.
    const Vec3 ha = scale(a, 0.5), hd = sub(scale(b, 0.5), ha);
    double t0 = 0.0, t1 = 1.0;
    // Cuts the range t0..t1 down to the part inside the grown box, one axis at a time. An axis
    // without movement cannot be divided by, so it either changes nothing or empties the range.
    for (int ax = 0; ax < 3 && t0 <= t1; ++ax) {
      const double lo = 0.5 * (lo_[ax] - grow) - ha[ax], hi = 0.5 * (hi_[ax] + grow) - ha[ax];
      if (hd[ax] == 0.0) {
        if (lo > 0.0 || hi < 0.0) t1 = -1.0;
        continue;
      }
      double u = lo / hd[ax], w = hi / hd[ax];
      if (u > w) std::swap(u, w);
      t0 = std::max(t0, u), t1 = std::min(t1, w);
    }
    if (t0 > t1) continue;
    const Vec3 d = sub(b, a);
    // If b - a overflows, the half difference is stored as the step with a scale of 2.
    const bool plain = finite(d);
    const double len = plain ? norm(d) : 2.0 * norm(hd);
    const double n = std::max(std::ceil(len / h), 1.0);
    auto at = [&](double t) { return plain ? add(a, scale(d, t)) : add(a, scale(hd, 2.0 * t)); };
    if (n <= 0x1p40) {
      // The dab positions of the whole segment, those inside the box only.
      const double i0 = std::max(1.0, std::ceil(t0 * n)), i1 = std::min(n, std::floor(t1 * n));
      if (i0 <= i1) out.push_back({a, plain ? d : hd, plain ? 1.0 : 2.0, i0, i1, n});
    } else {
      // Too long for exact steps: the inside part on its own grid of h.
      const Vec3 p = at(t0), q = at(t1);
      const double m = std::max(std::ceil(norm(sub(q, p)) / h), 1.0);
      if (!std::isfinite(m)) continue;
      // Counting starts at 0 here, since p is where the path enters the box and no earlier run
      // ends there.
      out.push_back({p, sub(q, p), 1.0, 0.0, m, m});
    }
  }
  return out;
}

double Scan::stroke_dabs(std::span<const Vec3> points, double radius) const {
  if (points.empty() || !std::isfinite(radius)) return 0.0;
  for (const Vec3& p : points)
    if (!finite(p)) return 0.0;
  // Starts at 1 for the dab on points[0], which stroke places itself and runs leaves out.
  double n = 1.0;
  for (const Run& r : runs(points, radius)) n += r.i1 - r.i0 + 1.0;
  return n;
}

std::vector<uint32_t> Scan::stroke(std::span<const Vec3> points, double radius, const std::optional<Vec3>& view_dir,
                                   const std::function<bool()>& stop) const {
  if (points.empty() || !std::isfinite(radius)) return {};
  for (const Vec3& p : points)
    if (!finite(p)) return {};
  // One pair of buffers serves the whole stroke, and marked gathers the union of its dabs.
  Scratch scratch{std::vector<uint8_t>(size(), 0), std::vector<uint8_t>(size(), 0)};
  std::vector<uint8_t> marked(size(), 0);
  auto mark = [&](const Vec3& c) {
    for (uint32_t v : dab(c, radius, view_dir, scratch)) marked[v] = 1;
  };
  mark(points[0]);
  uint64_t dabs = 1;
  // A stop returns nothing, not the part marked so far.
  for (const Run& r : runs(points, radius))
    for (double i = r.i0; i <= r.i1; i += 1.0) {
      // Asked every few hundred dabs: a long fine stroke stays cancellable.
      if (stop && ++dabs % 256 == 0 && stop()) return {};
      // At the last index of a whole segment i / n is exactly 1, so the dab lands on the segment's
      // end.
      mark(add(r.from, scale(r.step, r.scale * (i / r.n))));
    }
  std::vector<uint32_t> out;
  for (uint32_t v = 0; v < marked.size(); ++v)
    if (marked[v]) out.push_back(v);
  return out;
}

}  // namespace qva_algo::manual
