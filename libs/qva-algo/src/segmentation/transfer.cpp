/*
 * Carries per-face labels of one mesh over to vertices, either those of a different, finer mesh or
 * the mesh's own. For the first case transfer_labels builds a Target, which pairs a float BVH for
 * a coarse search with double-precision triangles for exact distances, and finds the nearest face
 * of each vertex in parallel. Vertices about equally near to faces of different labels are then
 * decided by the labels of their edge neighbours. own_labels needs no search: it weighs the faces
 * around a vertex by corner angle, then adjusts border vertices until the faces read back their
 * labels as well as possible.
 */
#include "qva_algo/segmentation/transfer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/segmentation/mesh.hpp"

namespace qva_algo::segmentation::transfer {

namespace {

// Marks a vertex for which the BVH returned no face; transfer_labels gives such a vertex the first
// label.
constexpr uint32_t kNone = 0xFFFFFFFFu;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
double dist2(const Vec3& a, const Vec3& b) {
  const Vec3 d = sub(a, b);
  return dot(d, d);
}

}  // namespace

// Projects p on the line a-b and clamps the parameter to the segment; the second value is the
// squared distance. With a = (0,0,0), b = (2,0,0) and p = (3,1,0), t is 6/4 = 1.5, clamped to 1,
// which gives the point (2,0,0) and 2. A segment of zero length yields a.
std::pair<Vec3, double> seg_closest(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 e = sub(b, a);
  const double len2 = dot(e, e);
  double t = len2 > 0.0 ? dot(sub(p, a), e) / len2 : 0.0;
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  const Vec3 q = add(a, scale(e, t));
  return {q, dist2(q, p)};
}

// Tests the regions around the triangle in turn: corner a, corner b, edge ab, corner c, edge ac,
// edge bc, and last the interior. Later tests rely on earlier ones having failed, so their order
// matters.
Vec3 closest_tri(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const Vec3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return add(a, scale(ab, d1 / (d1 - d3)));
  const Vec3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return add(a, scale(ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return add(b, scale(sub(c, b), w));
  }
  const double sum = (va + vb) + vc;
  const double k = 1.0 / sum;
  const double v = vb * k, w = vc * k;
  // With a zero sum, k is infinite or the products are NaN, and the test fails. Flat triangles and
  // rounding cases thus fall through to the three edges, where the shortest distance decides.
  if (v + w <= 1.0 && w >= 0.0 && sum > 0.0 && v >= 0.0) return add(add(a, scale(ab, v)), scale(ac, w));
  auto best = seg_closest(p, a, b);
  for (auto cand : {seg_closest(p, b, c), seg_closest(p, c, a)})
    if (cand.second < best.second) best = cand;
  return best.first;
}

// Checks every face index before it is used, so the later loops here and in transfer_labels may
// index by face corner without checks. The box covers the corners of faces only; loose vertices do
// not shift the centre.
qv_geom::GeomResult<Target> Target::create(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  Target t;
  const double inf = std::numeric_limits<double>::infinity();
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f]) {
      if (v >= vertices.size())
        return std::unexpected(
            qv_geom::GeomError::invalid("triangle " + std::to_string(f) + " refers to a vertex out of range"));
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], vertices[v][i]);
        hi[i] = std::max(hi[i], vertices[v][i]);
      }
    }
  // Without faces the box is still infinite, and the sum of its ends would be NaN.
  if (!faces.empty())
    for (int i = 0; i < 3; ++i) t.centre[i] = (lo[i] + hi[i]) * 0.5;
  t.triangles.resize(faces.size());
  // Stored relative to the centre, which keeps the numbers small and the double distances precise.
  // A point passed to d2 must have the same centre subtracted.
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) t.triangles[f][k] = sub(vertices[faces[f][k]], t.centre);

  qv_mesh::TriMesh m;
  // The BVH keeps the original, uncentred coordinates rounded to float, so its queries take the
  // point as it is, unlike d2.
  m.vertices.resize(vertices.size());
  for (size_t v = 0; v < vertices.size(); ++v)
    for (int i = 0; i < 3; ++i) m.vertices[v][i] = static_cast<float>(vertices[v][i]);
  m.faces.assign(faces.begin(), faces.end());
  auto bvh = qv_geom::bvh::Bvh::build(m);
  if (!bvh) return std::unexpected(bvh.error());
  t.bvh = std::move(*bvh);

  // Faces per vertex in one flat array: counts go one slot ahead, and the running sum turns them
  // into start offsets. Faces {0,1,2} and {0,2,3} give counts 2,1,2,1 and offsets 0,2,3,5,6.
  t.vertex_face_offsets.assign(vertices.size() + 1, 0);
  for (const Tri& f : faces)
    for (uint32_t v : f) ++t.vertex_face_offsets[v + 1];
  for (size_t v = 0; v < vertices.size(); ++v) t.vertex_face_offsets[v + 1] += t.vertex_face_offsets[v];
  t.vertex_faces.resize(t.vertex_face_offsets.back());
  // A copy of the starts serves as write cursors, since the offsets must stay intact. Faces are
  // visited in ascending order, so each vertex's list ascends too.
  std::vector<size_t> cur(t.vertex_face_offsets.begin(), t.vertex_face_offsets.end() - 1);
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f]) t.vertex_faces[cur[v]++] = static_cast<uint32_t>(f);
  return t;
}

// Squared distance from a centred point to face f; an index out of range gives NaN instead of a
// read past the end.
double Target::d2(const Vec3& s, size_t f) const {
  if (f >= triangles.size()) return std::numeric_limits<double>::quiet_NaN();
  const auto& tr = triangles[f];
  return dist2(s, closest_tri(s, tr[0], tr[1], tr[2]));
}

// Lists the faces sharing a corner with f whose distance to p is at most that of f plus tol. Takes
// p uncentred. The result ascends by face index, which transfer_labels uses to break ties.
std::vector<uint32_t> Target::near_ties(std::span<const Tri> faces, const Vec3& p, size_t f, double tol) const {
  if (f >= faces.size() || f >= triangles.size()) return {};
  const Vec3 s = sub(p, centre);
  const double d = std::sqrt(d2(s, f));
  std::vector<uint32_t> around;
  for (uint32_t v : faces[f]) {
    if (size_t(v) + 1 >= vertex_face_offsets.size()) continue;
    for (size_t i = vertex_face_offsets[v]; i < vertex_face_offsets[v + 1]; ++i) around.push_back(vertex_faces[i]);
  }
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  std::vector<uint32_t> kept;
  for (uint32_t g : around)
    if (std::sqrt(d2(s, g)) <= d + tol) kept.push_back(g);
  // The face f is itself among the candidates, so a single entry means that nothing competes with
  // it.
  if (kept.size() < 2) kept.clear();
  return kept;
}

// Returns one label per vertex. An empty simplified mesh is an error only when there are vertices
// to label.
SegResult<std::vector<uint16_t>> transfer_labels(std::span<const Vec3> vertices, std::span<const Edge> edges,
                                                 std::span<const Vec3> sv, std::span<const Tri> sf,
                                                 std::span<const uint16_t> labels) {
  const size_t n = vertices.size();
  if (sf.empty() && n > 0) return std::unexpected(SegmentationError::transfer("the simplified scan has no triangles"));
  if (labels.size() < sf.size())
    return std::unexpected(SegmentationError::transfer("fewer face labels than simplified faces"));
  for (size_t i = 0; i < edges.size(); ++i)
    if (edges[i][0] >= n || edges[i][1] >= n)
      return std::unexpected(SegmentationError::transfer("edge " + std::to_string(i) + " refers to a vertex out of range"));
  auto target = Target::create(sv, sf);
  if (!target) return std::unexpected(SegmentationError::transfer(target.error().message()));
  const Target& tg = *target;
  if (n == 0) return std::vector<uint16_t>{};

  const float inf_f = std::numeric_limits<float>::infinity();
  std::vector<uint32_t> nearest = qv_jobs::par_map(n, 1, [&](size_t v) -> uint32_t {
    const Vec3& p = vertices[v];
    const qv_mesh::Vec3f q{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    auto hit = tg.bvh.closest_point(q, inf_f);
    if (!hit) return kNone;
    const uint32_t t0 = hit->tri;
    const Vec3 s = sub(p, tg.centre);
    const double r = std::sqrt(tg.d2(s, t0));
    // The sphere is a little wider than the exact distance, so that float rounding in the BVH does
    // not lose the true nearest face: r = 2 searches within 2.010002.
    const float rho = static_cast<float>(r * 1.000001 + 0.01);
    std::optional<std::pair<uint32_t, double>> best;
    for (uint32_t t : tg.bvh.overlap_sphere(q, rho)) {
      const double e = tg.d2(s, t);
      // A face with coinciding corners can give NaN. Taken as the first candidate it would stay,
      // because no distance compares less than NaN.
      if (!std::isfinite(e)) continue;
      if (!best || e < best->second) best = {t, e};
    }
    return best ? best->first : t0;
  });

  std::vector<uint16_t> first(n);
  // labels[0] exists here: n > 0 requires at least one simplified face, and there are no fewer
  // labels than faces.
  for (size_t v = 0; v < n; ++v) first[v] = nearest[v] == kNone ? labels[0] : labels[nearest[v]];

  const size_t nsv = sv.size();
  // Smallest and largest label around each simplified vertex; they differ exactly where faces of
  // different labels meet. The start values remain only at vertices without faces, which the next
  // loops do not read.
  std::vector<uint16_t> lo(nsv, 65535), hi(nsv, 0);
  for (size_t f = 0; f < std::min(sf.size(), labels.size()); ++f)
    for (uint32_t c : sf[f]) {
      lo[c] = std::min(lo[c], labels[f]);
      hi[c] = std::max(hi[c], labels[f]);
    }
  // If no corner of a face lies on a label border, the faces sharing a corner with it all have its
  // label, so near_ties could not find a second one and the vertex is skipped.
  std::vector<uint8_t> boundary(sf.size(), 0);
  for (size_t f = 0; f < sf.size(); ++f)
    for (uint32_t c : sf[f])
      if (lo[c] != hi[c]) boundary[f] = 1;

  struct Ambiguous {
    size_t vertex;
    std::vector<std::pair<uint16_t, uint32_t>> groups;
  };
  // Keeps the vertices with at least two labels within 1e-5 of the nearest distance. Each group
  // holds a label and the lowest face index that carries it.
  std::vector<Ambiguous> amb = qv_jobs::par_filter_map(n, 1, [&](size_t v) -> std::optional<Ambiguous> {
    const uint32_t f = nearest[v];
    if (f == kNone || !boundary[f]) return std::nullopt;
    Ambiguous a{v, {}};
    for (uint32_t g : tg.near_ties(sf, vertices[v], f, 1e-5)) {
      const uint16_t l = labels[g];
      bool seen = false;
      for (const auto& gr : a.groups) seen = seen || gr.first == l;
      if (!seen) a.groups.emplace_back(l, g);
    }
    if (a.groups.size() < 2) return std::nullopt;
    return a;
  });

  // Votes are counted in first while results go to out, so a vertex decided earlier does not
  // influence the next.
  std::vector<uint16_t> out = first;
  if (!amb.empty()) {
    const mesh::NeighbourTable nb = std::move(*mesh::vertex_neighbours(n, edges));
    for (const Ambiguous& a : amb) {
      bool gum = false;
      for (const auto& g : a.groups) gum = gum || g.first == 0;
      // Label 0 wins over the others without a vote.
      if (gum) {
        out[a.vertex] = 0;
        continue;
      }
      uint16_t winner = a.groups[0].first;
      size_t best = 0;
      bool have = false;
      for (const auto& g : a.groups) {
        size_t count = 0;
        for (size_t i = nb.offsets[a.vertex]; i < nb.offsets[a.vertex + 1]; ++i)
          count += first[nb.neighbours[i]] == g.first;
        // Groups come in ascending order of their face index, so the first
        // of equal counts is the one with the smaller face.
        if (!have || count > best) {
          winner = g.first;
          best = count;
          have = true;
        }
      }
      out[a.vertex] = winner;
    }
  }
  return out;
}

// Labels vertices 0 to n-1 from the faces around them. There may be more positions than n, but no
// face may refer to a vertex at or beyond n.
SegResult<std::vector<uint16_t>> own_labels(size_t n, std::span<const Vec3> vertices, std::span<const Tri> faces,
                                            std::span<const uint16_t> labels) {
  if (labels.size() < faces.size()) return std::unexpected(SegmentationError::transfer("fewer face labels than faces"));
  if (vertices.size() < n) return std::unexpected(SegmentationError::transfer("fewer positions than vertices"));
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f])
      if (v >= n)
        return std::unexpected(SegmentationError::transfer("face " + std::to_string(f) + " refers to a vertex out of range"));
  // Per vertex, its (label, angle) parts in the order of their first face.
  std::vector<std::vector<std::pair<uint16_t, double>>> parts(n);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = faces[f][k];
      const Vec3 a = sub(vertices[faces[f][(k + 1) % 3]], vertices[v]);
      const Vec3 b = sub(vertices[faces[f][(k + 2) % 3]], vertices[v]);
      const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b));
      // Weighing by angle keeps finely split regions from winning by face count: two corners of 30
      // degrees lose to one of 90. The clamp guards acos against rounding past 1, and an edge of
      // zero length counts as angle 0.
      const double angle = la > 0.0 && lb > 0.0 ? std::acos(std::clamp(dot(a, b) / (la * lb), -1.0, 1.0)) : 0.0;
      auto& p = parts[v];
      auto it = std::find_if(p.begin(), p.end(), [&](const auto& e) { return e.first == labels[f]; });
      if (it == p.end()) p.emplace_back(labels[f], angle);
      else it->second += angle;
    }
  std::vector<uint16_t> out(n, 0);
  for (size_t v = 0; v < n; ++v) {
    const auto& p = parts[v];
    if (p.empty()) continue;
    size_t best = 0;
    // The strict comparison leaves equal angles to the label met first. Vertices without faces
    // keep 0.
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i].second > p[best].second) best = i;
    out[v] = p[best].first;
  }

  // Then each border vertex in turn takes the label under which most of its
  // faces read back their own label (two or three corners of one label make
  // a face's), until no vertex changes: in vertex order, so the result is
  // the same on any number of threads.
  std::vector<size_t> offsets(n + 1, 0);
  for (const Tri& t : faces)
    for (uint32_t v : t) ++offsets[v + 1];
  for (size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  std::vector<uint32_t> around(offsets.back());
  {
    std::vector<size_t> cur(offsets.begin(), offsets.end() - 1);
    for (size_t f = 0; f < faces.size(); ++f)
      for (uint32_t v : faces[f]) around[cur[v]++] = static_cast<uint32_t>(f);
  }
  // The label that at least two corners share, or 0 if all three differ: corners 3,5,5 read as 5,
  // corners 3,4,5 as 0.
  auto reads = [&](size_t f) {
    const uint16_t x = out[faces[f][0]], y = out[faces[f][1]], z = out[faces[f][2]];
    return x == y || x == z ? x : (y == z ? y : uint16_t{0});
  };
  auto agreeing = [&](size_t v) {
    size_t k = 0;
    for (size_t i = offsets[v]; i < offsets[v + 1]; ++i) k += reads(around[i]) == labels[around[i]];
    return k;
  };
  for (int sweep = 0; sweep < 8; ++sweep) {
    bool changed = false;
    for (size_t v = 0; v < n; ++v) {
      // A vertex whose faces share one label has no alternative to try.
      if (parts[v].size() < 2) continue;
      const uint16_t was = out[v];
      uint16_t best_label = was;
      size_t best = agreeing(v);
      for (const auto& [l, angle] : parts[v]) {
        if (l == was) continue;
        // The trial label is written into out because agreeing reads it from there; the line after
        // the loop commits the best label or restores the old one. Only a strict gain replaces the
        // current label, so equal choices do not flip back and forth between sweeps.
        out[v] = l;
        const size_t k = agreeing(v);
        if (k > best) {
          best = k;
          best_label = l;
        }
      }
      out[v] = best_label;
      changed = changed || best_label != was;
    }
    if (!changed) break;
  }
  return out;
}

}  // namespace qva_algo::segmentation::transfer
