/*
 * Finds pairs of triangles in a mesh that cut through each other, leaving out pairs that share a
 * vertex. Bounding boxes narrow down the pairs, and an edge-against-triangle test decides. One
 * path computes everything in a single call; the other keeps boxes, x order and pairs in an object
 * and, after some vertices move, retests only pairs that involve a changed face. Faces with a
 * non-finite corner take no part in the searches.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "checks.hpp"
#include "qv_geom/box_pairs.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::geom {

using namespace detail;

namespace {

constexpr size_t kSweepChunk = 512;

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

std::array<Vec3, 3> corners(std::span<const Vec3> p, const Face& f) { return {p[f[0]], p[f[1]], p[f[2]]}; }

bool finite_face(std::span<const Vec3> p, const Face& f) { return finite(p[f[0]]) && finite(p[f[1]]) && finite(p[f[2]]); }

// Tests the segment p0 to p1 against triangle q by solving for the triangle coordinates u, v and
// the position t along the segment. For (0.2,0.2,-1) to (0.2,0.2,1) and the triangle (0,0,0),
// (1,0,0), (0,1,0), det is -2 and u = 0.2, v = 0.2, t = 0.5, a hit.
bool edge_hits(const Vec3& p0, const Vec3& p1, const std::array<Vec3, 3>& q) {
  const Vec3 d = sub(p1, p0);
  const Vec3 e1 = sub(q[1], q[0]), e2 = sub(q[2], q[0]);
  const Vec3 h = cross(d, e2);
  const double det = dot(e1, h);
  // A segment parallel to the triangle's plane, or a triangle without area, has a determinant near
  // zero and counts as no hit. The negated form also turns a NaN into no hit.
  if (!(std::fabs(det) > 1e-14)) return false;
  const double r = 1.0 / det;
  const Vec3 s = sub(p0, q[0]);
  const double u = dot(s, h) * r;
  if (!(u >= -1e-12)) return false;
  const Vec3 qq = cross(s, e1);
  const double v = dot(d, qq) * r;
  if (!(v >= -1e-12) || !(u + v <= 1.000000000001)) return false;
  const double t = dot(e2, qq) * r;
  return t >= -1e-12 && t <= 1.000000000001;
}

// The total order key makes this a strict ordering for any double, which std::sort needs, and
// equal keys fall back to the face index so the order is unique.
bool by_x(const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) {
  const int64_t ka = total_key(a.first), kb = total_key(b.first);
  return ka != kb ? ka < kb : a.second < b.second;
}

// Faces that share a vertex always touch there, so testing them would report ordinary neighbours
// as crossings.
bool share_vertex(const Face& a, const Face& b) {
  for (uint32_t x : a)
    for (uint32_t y : b)
      if (x == y) return true;
  return false;
}

// The order must be ascending in box minimum x, because the inner loop stops early on that basis.
// Each pair is met once, from the face that comes first in the order.
std::vector<std::pair<uint32_t, uint32_t>> sweep_unchecked(std::span<const uint32_t> order, std::span<const Box> boxes,
                                                           std::span<const Face> faces, std::span<const Vec3> p,
                                                           const std::function<bool(uint32_t, uint32_t)>& keep) {
  return qv_jobs::par_flat_map<std::pair<uint32_t, uint32_t>>(
      order.size(), kSweepChunk, [&](size_t k, std::vector<std::pair<uint32_t, uint32_t>>& out) {
        const uint32_t i = order[k];
        const Box& bi = boxes[i];
        for (size_t j = k + 1; j < order.size(); ++j) {
          const uint32_t f = order[j];
          const Box& bf = boxes[f];
          // Every later box starts at least as far along x. If box i ends at 2.0 and this one
          // starts at 2.5, none of the rest can overlap it.
          if (bf.min[0] > bi.max[0]) break;
          if (!keep(i, f)) continue;
          if (!(bf.max[1] >= bi.min[1] && bf.max[2] >= bi.min[2] && bi.max[1] >= bf.min[1] && bi.max[2] >= bf.min[2]))
            continue;
          if (share_vertex(faces[i], faces[f])) continue;
          if (tri_tri(corners(p, faces[i]), corners(p, faces[f]))) out.emplace_back(std::min(i, f), std::max(i, f));
        }
      });
}

std::vector<uint32_t> order_unchecked(std::span<const Box> boxes, std::span<const Face> faces, std::span<const Vec3> p) {
  std::vector<std::pair<double, uint32_t>> e;
  for (size_t f = 0; f < faces.size(); ++f)
    if (finite_face(p, faces[f])) e.emplace_back(boxes[f].min[0], static_cast<uint32_t>(f));
  std::sort(e.begin(), e.end(), by_x);
  std::vector<uint32_t> out;
  out.reserve(e.size());
  for (const auto& x : e) out.push_back(x.second);
  return out;
}

// All crossing pairs of the finite faces, sorted: the box pairs of a
// uniform grid, each visited once, then the exact test.
std::vector<std::pair<uint32_t, uint32_t>> all_pairs_unchecked(std::span<const Box> boxes, std::span<const Face> faces,
                                                               std::span<const Vec3> p) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<qv_geom::box_pairs::Box> b(boxes.size());
  for (size_t f = 0; f < boxes.size(); ++f) {
    b[f] = {boxes[f].min, boxes[f].max};
    if (!finite_face(p, faces[f])) b[f].lo[0] = nan;  // left out of the grid
  }
  const auto grid = qv_geom::box_pairs::Grid::build(b);
  using Pair = std::pair<uint32_t, uint32_t>;
  auto pairs = grid.flat_map_pairs<Pair>([&](uint32_t i, uint32_t f, std::vector<Pair>& out) {
    if (share_vertex(faces[i], faces[f])) return;
    if (tri_tri(corners(p, faces[i]), corners(p, faces[f]))) out.emplace_back(i, f);
  });
  qv_jobs::par_sort(pairs.begin(), pairs.end());
  return pairs;
}

// Boxes are looked up by face index, so there must be exactly one per face.
std::optional<qv_geom::GeomError> check_sweep(std::span<const Box> boxes, std::span<const Face> faces,
                                              std::span<const Vec3> p) {
  if (boxes.size() != faces.size()) return qv_geom::GeomError::invalid("one box per face expected");
  return check_faces(faces, p.size(), "points");
}

}  // namespace

// Both directions are needed: one triangle can pierce the inside of the other while the other's
// edges miss it. Triangles lying in the same plane are not reported, since their edges are
// parallel to it.
bool tri_tri(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b) {
  for (int k = 0; k < 3; ++k)
    if (edge_hits(a[k], a[(k + 1) % 3], b)) return true;
  for (int k = 0; k < 3; ++k)
    if (edge_hits(b[k], b[(k + 1) % 3], a)) return true;
  return false;
}

Box tri_box(const std::array<Vec3, 3>& t) {
  Box b;
  for (int i = 0; i < 3; ++i) {
    b.min[i] = std::min({t[0][i], t[1][i], t[2][i]});
    b.max[i] = std::max({t[0][i], t[1][i], t[2][i]});
  }
  return b;
}

GeomResult<std::vector<uint32_t>> sweep_order(std::span<const Box> boxes, std::span<const Face> faces,
                                              std::span<const Vec3> points) {
  if (auto e = check_sweep(boxes, faces, points)) return std::unexpected(*e);
  return order_unchecked(boxes, faces, points);
}

// Indices in the order are range-checked but its sorting is not, so it should come from
// sweep_order with the same boxes. keep is called from the parallel sweep and has to tolerate
// concurrent calls.
GeomResult<std::vector<std::pair<uint32_t, uint32_t>>> sweep_pairs(
    std::span<const uint32_t> order, std::span<const Box> boxes, std::span<const Face> faces,
    std::span<const Vec3> points, const std::function<bool(uint32_t, uint32_t)>& keep) {
  if (auto e = check_sweep(boxes, faces, points)) return std::unexpected(*e);
  for (uint32_t f : order)
    if (f >= faces.size()) return std::unexpected(qv_geom::GeomError::invalid("sweep order names a missing face"));
  return sweep_unchecked(order, boxes, faces, points, keep);
}

GeomResult<std::vector<std::pair<uint32_t, uint32_t>>> self_intersecting_pairs(std::span<const Vec3> points,
                                                                               std::span<const Face> faces) {
  if (auto e = check_faces(faces, points.size(), "points")) return std::unexpected(*e);
  if (faces.size() < 2) return std::vector<std::pair<uint32_t, uint32_t>>{};
  std::vector<Box> boxes(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) boxes[f] = tri_box(corners(points, faces[f]));
  return all_pairs_unchecked(boxes, faces, points);
}

// Counts the distinct faces involved, not the pairs: (1,4) and (1,7) give 3.
GeomResult<size_t> self_intersections(std::span<const Vec3> points, std::span<const Face> faces) {
  auto pairs = self_intersecting_pairs(points, faces);
  if (!pairs) return std::unexpected(pairs.error());
  std::vector<uint32_t> f;
  for (const auto& [a, b] : *pairs) f.push_back(a), f.push_back(b);
  std::sort(f.begin(), f.end());
  return static_cast<size_t>(std::unique(f.begin(), f.end()) - f.begin());
}

GeomResult<Crossings> Crossings::create(std::span<const Vec3> points, std::span<const Face> faces) {
  if (auto e = check_faces(faces, points.size(), "points")) return std::unexpected(*e);
  Crossings c;
  // This is a view and not a copy, so the caller's face array must outlive the object and stay
  // unchanged.
  c.faces = faces;
  c.vertex_count = points.size();
  c.vertex_face_offsets.assign(points.size() + 1, 0);
  // Counting at v + 1 lets the running sum turn counts into start offsets. If vertex 0 is in two
  // faces and vertex 1 in one, the offsets begin 0, 2, 3.
  for (const Face& f : faces)
    for (uint32_t v : f) ++c.vertex_face_offsets[v + 1];
  for (size_t v = 0; v < points.size(); ++v) c.vertex_face_offsets[v + 1] += c.vertex_face_offsets[v];
  c.vertex_faces.resize(3 * faces.size());
  std::vector<uint64_t> cur(c.vertex_face_offsets.begin(), c.vertex_face_offsets.end() - 1);
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f]) c.vertex_faces[cur[v]++] = static_cast<uint32_t>(f);
  c.boxes.resize(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) {
    c.boxes[f] = tri_box(corners(points, faces[f]));
    if (finite_face(points, faces[f])) c.x_order.emplace_back(c.boxes[f].min[0], static_cast<uint32_t>(f));
  }
  std::sort(c.x_order.begin(), c.x_order.end(), by_x);
  c.pairs = all_pairs_unchecked(c.boxes, faces, points);
  return c;
}

// Brings boxes, x order and pairs up to date after a move. The list must name every vertex changed
// since the last update, because the boxes of other faces are not refreshed. Both checks come
// before any write, so an error leaves the object as it was.
GeomResult<void> Crossings::moved(std::span<const Vec3> points, std::span<const size_t> vertices) {
  if (points.size() != vertex_count)
    return std::unexpected(qv_geom::GeomError::invalid("positions changed in number since construction"));
  for (size_t v : vertices)
    if (v >= vertex_count)
      return std::unexpected(qv_geom::GeomError::invalid("moved vertex " + std::to_string(v) + " beyond " +
                                                         std::to_string(vertex_count) + " vertices"));
  if (vertices.empty()) return {};
  std::vector<uint8_t> mask(faces.size(), 0);
  std::vector<uint32_t> touched;
  for (size_t v : vertices)
    for (uint64_t i = vertex_face_offsets[v]; i < vertex_face_offsets[v + 1]; ++i) {
      const uint32_t f = vertex_faces[i];
      // A face with several moved corners is met more than once; the mask lets it in only the
      // first time.
      if (!mask[f]) {
        mask[f] = 1;
        touched.push_back(f);
      }
    }
  if (touched.empty()) return {};
  std::vector<std::pair<double, uint32_t>> fresh;
  for (uint32_t f : touched) {
    boxes[f] = tri_box(corners(points, faces[f]));
    // A face that became non-finite drops out of the x order here, and one that is finite again
    // comes back.
    if (finite_face(points, faces[f])) fresh.emplace_back(boxes[f].min[0], f);
  }
  std::sort(fresh.begin(), fresh.end(), by_x);
  std::vector<std::pair<double, uint32_t>> kept;
  kept.reserve(x_order.size());
  // Entries of untouched faces are still in order, so merging in the few sorted new ones avoids
  // sorting the whole list.
  for (const auto& e : x_order)
    if (!mask[e.second]) kept.push_back(e);
  std::vector<std::pair<double, uint32_t>> merged;
  merged.reserve(kept.size() + fresh.size());
  // On equal keys the kept entry goes first.
  std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
             [](const auto& a, const auto& b) { return by_x(a, b); });
  x_order = std::move(merged);

  const double inf = std::numeric_limits<double>::infinity();
  // Starting inverted makes the union box empty. If no touched face is finite, nothing overlaps it
  // and the candidate list stays empty.
  Box u{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& e : fresh)
    for (int i = 0; i < 3; ++i) {
      u.min[i] = std::min(u.min[i], boxes[e.second].min[i]);
      u.max[i] = std::max(u.max[i], boxes[e.second].max[i]);
    }
  std::vector<uint32_t> cand;
  // Any face that can cross a moved one must overlap the box around all of them. The moved finite
  // faces lie inside that box and so become candidates as well.
  for (const auto& e : x_order) {
    const Box& b = boxes[e.second];
    bool overlap = true;
    for (int i = 0; i < 3; ++i) overlap = overlap && u.max[i] >= b.min[i] && b.max[i] >= u.min[i];
    if (overlap) cand.push_back(e.second);
  }
  // Pairs with a touched face are dropped before retesting; pairs between two untouched faces
  // cannot have changed and stay.
  std::erase_if(pairs, [&](const auto& p) { return mask[p.first] || mask[p.second]; });
  // The candidates' box pairs through a grid (a sweep along x visits far
  // too many boxes when a large part of the mesh moved), kept where a moved
  // face takes part.
  std::vector<qv_geom::box_pairs::Box> cb(cand.size());
  for (size_t k = 0; k < cand.size(); ++k) cb[k] = {boxes[cand[k]].min, boxes[cand[k]].max};
  const auto grid = qv_geom::box_pairs::Grid::build(cb);
  using Pair = std::pair<uint32_t, uint32_t>;
  auto added = grid.flat_map_pairs<Pair>([&](uint32_t x, uint32_t y, std::vector<Pair>& out) {
    const uint32_t a = cand[x], b = cand[y];
    // Two untouched faces that cross are already in pairs, so adding them again would create
    // duplicates.
    if (!mask[a] && !mask[b]) return;
    if (share_vertex(faces[a], faces[b])) return;
    // Candidates are listed in x order, so a lower position does not mean a lower face index and
    // the pair has to be ordered here.
    if (tri_tri(corners(points, faces[a]), corners(points, faces[b]))) out.emplace_back(std::min(a, b), std::max(a, b));
  });
  pairs.insert(pairs.end(), added.begin(), added.end());
  // Restores the sorted order that create also leaves, since the new pairs were simply appended.
  qv_jobs::par_sort(pairs.begin(), pairs.end());
  return {};
}

}  // namespace qva_algo::reconstruct::geom
