/*
 * Finds faces of a mesh that pass through each other and measures how far apart two meshes lie.
 * For crossings, boxes around the faces go into a grid that proposes candidate pairs, and each
 * candidate is settled by testing the edges of one triangle against the other in double precision.
 * Distances come from closest-point queries against a tree over the other mesh, either listed per
 * vertex or gathered from both directions into a maximum and a high percentile. Failures to build
 * a tree are passed back to the caller.
 */
#include "qva_algo/shell/measure.hpp"

#include <algorithm>
#include <compare>
#include <cmath>
#include <limits>

#include "qv_geom/box_pairs.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/faces.hpp"

namespace qva_algo::shell {

namespace {

using D3 = std::array<double, 3>;

D3 dsub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 dcross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double ddot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double dnorm(const D3& a) { return std::sqrt(ddot(a, a)); }

// A triangle's edges from its first corner and the length of their cross
// product, shared by the segments tested against it.
struct Target {
  D3 t0, e1, e2;
  // Twice the triangle's area; it scales the parallel test in crosses.
  double area;
};

Target target_of(const D3& t0, const D3& t1, const D3& t2) {
  const D3 e1 = dsub(t1, t0), e2 = dsub(t2, t0);
  return {t0, e1, e2, dnorm(dcross(e1, e2))};
}

// Tests the segment from o to o + d. u and v place the hit within the triangle and r along the
// segment; borders and end points count as hits.
bool crosses(const D3& o, const D3& d, const Target& t) {
  const D3 p = dcross(d, t.e2);
  const double det = ddot(t.e1, p);
  // det is the segment length times `area` times the sine of the angle to the plane, so this
  // rejects angles below about 0.006 degrees whatever the size of the triangle. Coplanar segments,
  // triangles without area and NaN values fail here as well, before the divisions.
  if (!(std::abs(det) > 1e-4 * dnorm(d) * t.area)) return false;
  const D3 s = dsub(o, t.t0);
  const double u = ddot(s, p) / det;
  // Written negated so that a NaN is rejected.
  if (!(u >= 0.0)) return false;
  const D3 q = dcross(s, t.e1);
  const double v = ddot(d, q) / det;
  if (!(v >= 0.0) || !(u + v <= 1.0)) return false;
  const double r = ddot(t.e2, q) / det;
  return r >= 0.0 && r <= 1.0;
}

// Tests one way only: the edges of a against the inside of b.
bool edges_cross(const std::array<D3, 3>& a, const std::array<D3, 3>& b) {
  const Target t = target_of(b[0], b[1], b[2]);
  for (int k = 0; k < 3; ++k) {
    const D3& o = a[k];
    if (crosses(o, dsub(a[(k + 1) % 3], o), t)) return true;
  }
  return false;
}

}  // namespace

bool segment_crosses(const D3& o, const D3& d, const D3& t0, const D3& t1, const D3& t2) {
  return crosses(o, d, target_of(t0, t1, t2));
}

namespace {

using Pair = std::pair<uint32_t, uint32_t>;

// Widens the coordinates once so that the tests can work in doubles.
std::vector<D3> points_of(const qv_mesh::TriMesh& mesh) {
  std::vector<D3> pts(mesh.vertices.size());
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2]};
  return pts;
}

// A face with a non-finite corner gets a non-finite box, which keeps it
// out of the grid.
std::vector<qv_geom::box_pairs::Box> face_boxes(const qv_mesh::TriMesh& mesh, std::span<const D3> ps) {
  std::vector<qv_geom::box_pairs::Box> box(mesh.faces.size());
  qv_jobs::par_for(box.size(), 4096, [&](size_t f) {
    const auto c = face_corners(mesh.faces[f], ps);
    qv_geom::box_pairs::Box b{c[0], c[0]};
    for (int k = 1; k < 3; ++k)
      for (int a = 0; a < 3; ++a) {
        b.lo[a] = std::min(b.lo[a], c[k][a]);
        b.hi[a] = std::max(b.hi[a], c[k][a]);
      }
    // std::min and std::max can pass over a NaN in a later corner, so every coordinate is checked
    // again here.
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a)
        if (!std::isfinite(c[k][a])) b.lo[a] = std::numeric_limits<double>::quiet_NaN();
    box[f] = b;
  });
  return box;
}

bool faces_cross(const qv_mesh::TriMesh& mesh, std::span<const D3> ps, uint32_t a, uint32_t b) {
  const Face& fa = mesh.faces[a];
  const Face& fb = mesh.faces[b];
  bool shared = false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) shared = shared || fa[i] == fb[j];
  // Neighbours meet at their common corner, which the inclusive test would report as a crossing.
  // Only indices are compared: faces that touch at equal positions under different indices are
  // still tested.
  if (shared) return false;
  const auto ca = face_corners(fa, ps);
  const auto cb = face_corners(fb, ps);
  // Both directions are needed, since one triangle can be pierced by the other without any of its
  // own edges passing through that other one.
  return edges_cross(ca, cb) || edges_cross(cb, ca);
}

// The crossing pairs among the faces `ids` (ascending) names, in mesh
// indices; a face left out of the grid is tested against every face. With
// `marked` (per mesh face), only pairs with a marked face are tested.
std::vector<Pair> pairs_among(const qv_mesh::TriMesh& mesh, std::span<const D3> ps,
                              const std::vector<qv_geom::box_pairs::Box>& boxes, const std::vector<uint32_t>* ids,
                              std::span<const uint8_t> marked = {}) {
  const size_t nf = mesh.faces.size();
  const auto grid = qv_geom::box_pairs::Grid::build(boxes);
  // The grid numbers faces by their place in `boxes`; this turns such a place into a mesh index.
  const auto id = [&](uint32_t i) { return ids ? (*ids)[i] : i; };
  const auto wanted = [&](uint32_t fa, uint32_t fb) { return marked.empty() || marked[fa] || marked[fb]; };
  auto pairs = grid.flat_map_pairs<Pair>([&](uint32_t a, uint32_t b, std::vector<Pair>& out) {
    const uint32_t fa = id(a), fb = id(b);
    if (wanted(fa, fb) && faces_cross(mesh, ps, fa, fb)) out.emplace_back(std::min(fa, fb), std::max(fa, fb));
  });
  const auto wild = grid.left_out();
  // Indexed by mesh face, unlike the list from the grid.
  std::vector<uint8_t> is_wild(wild.empty() ? 0 : nf, 0);
  for (uint32_t w : wild) is_wild[id(w)] = 1;
  // A left-out face is compared with the whole mesh, including faces not in `ids`. When both faces
  // of a pair were left out, only the lower index tests it, so the pair is reported once.
  auto more = qv_jobs::par_flat_map<Pair>(wild.size(), 1, [&](size_t k, std::vector<Pair>& out) {
    const uint32_t w = id(wild[k]);
    for (uint32_t f = 0; f < nf; ++f)
      if (f != w && (!is_wild[f] || f > w) && wanted(w, f) && faces_cross(mesh, ps, w, f))
        out.emplace_back(std::min(w, f), std::max(w, f));
  });
  pairs.insert(pairs.end(), more.begin(), more.end());
  // Sorting, with the smaller index first in each pair, makes the result independent of how the
  // parallel work was divided.
  qv_jobs::par_sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> crossing_pairs(const qv_mesh::TriMesh& mesh) {
  const std::vector<D3> pts = points_of(mesh);
  return pairs_among(mesh, pts, face_boxes(mesh, pts), nullptr);
}

// `marked` must hold one entry per face of the mesh. The result is the crossing pairs with at
// least one marked face; the other face may be unmarked.
std::vector<std::pair<uint32_t, uint32_t>> crossing_pairs_touching(const qv_mesh::TriMesh& mesh,
                                                                   std::span<const uint8_t> marked) {
  const std::vector<D3> pts = points_of(mesh);
  const auto boxes = face_boxes(mesh, pts);
  // A face crossing a marked one meets the box around the run of
  // consecutive marked faces it is in (the reduction marks whole slabs, one
  // run each): the faces outside every such box need no grid.
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<qv_geom::box_pairs::Box> around;
  bool finite = true;
  for (size_t f = 0; f < boxes.size() && finite; ++f) {
    // A NaN bound fails its comparison. The loop then stops, leaving the run boxes incomplete, and
    // they go unused because the whole mesh is searched instead.
    const auto& b = boxes[f];
    // A face with a non-finite corner is tested against every face.
    finite = b.lo[0] <= b.hi[0] && b.lo[1] <= b.hi[1] && b.lo[2] <= b.hi[2];
    if (!marked[f]) continue;
    // A marked face after an unmarked one opens a new run, with an inverted box that its first
    // face replaces. Marks 0 1 1 0 1 give two boxes, one for faces 1 and 2 and one for face 4.
    if (f == 0 || !marked[f - 1]) around.push_back({{inf, inf, inf}, {-inf, -inf, -inf}});
    auto& r = around.back();
    for (int a = 0; a < 3; ++a) {
      r.lo[a] = std::min(r.lo[a], b.lo[a]);
      r.hi[a] = std::max(r.hi[a], b.hi[a]);
    }
  }
  // With nothing marked no pair can qualify. After an early stop an empty list proves nothing,
  // hence the check on `finite`.
  if (finite && around.empty()) return {};
  // Scattered marks: one box around them all.
  constexpr size_t kMaxRuns = 64;
  // Caps the work per face at 64 box tests. The merged box contains all the others, so it can let
  // more faces through but can't lose a crossing.
  if (around.size() > kMaxRuns) {
    for (size_t i = 1; i < around.size(); ++i)
      for (int a = 0; a < 3; ++a) {
        around[0].lo[a] = std::min(around[0].lo[a], around[i].lo[a]);
        around[0].hi[a] = std::max(around[0].hi[a], around[i].hi[a]);
      }
    around.resize(1);
  }
  std::vector<Pair> pairs;
  if (finite) {
    std::vector<uint8_t> is_near(boxes.size());
    qv_jobs::par_for(boxes.size(), 4096, [&](size_t f) {
      const auto& b = boxes[f];
      // Marked faces are always kept; the others need to overlap a run's box, and touching counts.
      bool in = marked[f] != 0;
      for (size_t i = 0; i < around.size() && !in; ++i) {
        const auto& r = around[i];
        in = b.lo[0] <= r.hi[0] && r.lo[0] <= b.hi[0] && b.lo[1] <= r.hi[1] && r.lo[1] <= b.hi[1] &&
             b.lo[2] <= r.hi[2] && r.lo[2] <= b.hi[2];
      }
      is_near[f] = in;
    });
    // Filled in step: near[i] is the box of face ids[i]. The loop runs upwards, which gives the
    // ascending order pairs_among asks for.
    std::vector<uint32_t> ids;
    std::vector<qv_geom::box_pairs::Box> near;
    for (size_t f = 0; f < boxes.size(); ++f)
      if (is_near[f]) {
        ids.push_back(static_cast<uint32_t>(f));
        near.push_back(boxes[f]);
      }
    pairs = pairs_among(mesh, pts, near, &ids, marked);
  } else {
    // The full search still applies the marks, so the result means the same as on the shorter
    // path.
    pairs = pairs_among(mesh, pts, boxes, nullptr, marked);
  }
  return pairs;
}

// One distance per vertex of s, in vertex order, to the nearest point of w. A vertex without a hit
// gets infinity, so the list keeps its length.
ShellResult<std::vector<double>> wall_distances(const qv_mesh::TriMesh& s, const qv_mesh::TriMesh& w) {
  auto bvh = qv_geom::bvh::Bvh::build(w);
  if (!bvh) return std::unexpected(geom(bvh.error()));
  const auto hits = bvh->closest_points(s.vertices, std::numeric_limits<float>::infinity());
  std::vector<double> out(hits.size());
  qv_jobs::par_for(hits.size(), 4096, [&](size_t i) {
    out[i] = hits[i] ? static_cast<double>(hits[i]->distance) : std::numeric_limits<double>::infinity();
  });
  return out;
}

namespace {

// Distances from the vertices of a to the other mesh, in vertex order but without unused vertices,
// so positions in the result are not vertex indices.
std::vector<float> one_sided(const qv_mesh::TriMesh& a, const qv_geom::bvh::Bvh& b_tree) {
  // Only vertices that some face uses are measured; a stray vertex isn't part of the surface and
  // could otherwise set the maximum.
  std::vector<char> used(a.vertices.size(), 0);
  for (const Face& f : a.faces)
    for (uint32_t v : f)
      if (v < used.size()) used[v] = 1;
  std::vector<Vec3f> q;
  for (size_t i = 0; i < used.size(); ++i)
    if (used[i]) q.push_back(a.vertices[i]);
  const auto hits = b_tree.closest_points(q, std::numeric_limits<float>::infinity());
  std::vector<float> d(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) d[i] = hits[i] ? hits[i]->distance : std::numeric_limits<float>::infinity();
  return d;
}

// Pools both directions, because a part found in only one mesh shows up only when measuring from
// that mesh. Samples are taken at vertices, not inside faces.
DeviationStats stats(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b, const qv_geom::bvh::Bvh& a_tree,
                     const qv_geom::bvh::Bvh& b_tree) {
  std::vector<float> all = one_sided(a, b_tree);
  const std::vector<float> ba = one_sided(b, a_tree);
  all.insert(all.end(), ba.begin(), ba.end());
  if (all.empty()) return DeviationStats{};
  // A total order also places NaN, which a plain less-than can't do consistently; a positive NaN
  // sorts last and so ends up as the maximum.
  const auto less = [](float x, float y) { return std::strong_order(x, y) < 0; };
  const size_t n = all.size();
  // Position of the 99.9th percentile counted from zero: 2001 samples give 1998, leaving two above
  // it, while 5 samples round up to 4, the maximum itself.
  const size_t k = std::min(static_cast<size_t>(std::llround(static_cast<double>(n - 1) * 0.999)), n - 1);
  // Only the k-th and the last in order are read: the total order makes them
  // the same bits a full sort gives.
  const auto kth = all.begin() + static_cast<ptrdiff_t>(k);
  std::nth_element(all.begin(), kth, all.end(), less);
  // After the partition nothing before kth is larger than it, so the maximum is searched for only
  // from there on.
  const float top = *std::max_element(kth, all.end(), less);
  return DeviationStats{static_cast<double>(top), static_cast<double>(*kth)};
}

}  // namespace

// Lets a caller reuse the tree of a over several comparisons. a_tree must have been built from
// this same a, or the distances from b refer to another surface.
ShellResult<DeviationStats> deviation_stats(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b,
                                            const qv_geom::bvh::Bvh& a_tree) {
  auto b_tree = qv_geom::bvh::Bvh::build(b);
  if (!b_tree) return std::unexpected(geom(b_tree.error()));
  return stats(a, b, a_tree, *b_tree);
}

// The tree of a is built first, so its error is the one returned when neither mesh can be built.
ShellResult<DeviationStats> deviation_stats(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b) {
  auto a_tree = qv_geom::bvh::Bvh::build(a);
  if (!a_tree) return std::unexpected(geom(a_tree.error()));
  return deviation_stats(a, b, *a_tree);
}

// Swapping a and b doesn't change the result, as the maximum runs over both directions.
ShellResult<double> deviation(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b) {
  auto s = deviation_stats(a, b);
  if (!s) return std::unexpected(s.error());
  return s->max;
}

}  // namespace qva_algo::shell
