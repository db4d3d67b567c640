/*
 * Builds a box tree over mesh faces and finds the nearest ray hit, any ray hit, or the face
 * nearest to a point. Building permutes the items and writes binary nodes; the triangles are then
 * copied in that final order, and an eight-wide tree is derived from the binary one. Ray casts use
 * the wide tree unless the ray is unusable, point queries use it only with AVX and within reach,
 * and the occlusion test stays on the binary tree. Equal results go to the lower face, which keeps
 * the answer independent of the route taken.
 */
#include "qv_print/orient/raycast.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv_print::orient::raycast {

namespace {

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3f add(const Vec3f& a, const Vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3f scale(const Vec3f& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

// Solves origin + t * dir = a + u * ab + v * ac by Cramer's rule. The sign of det is not tested,
// so faces are hit from both sides, and t is measured in lengths of `dir`. The negated comparisons
// also reject NaN.
RayTri ray_tri(const Vec3f& origin, const Vec3f& dir, const Tri& tri, float t_max) {
  const Vec3f p = cross(dir, tri.ac);
  const float det = dot(tri.ab, p);
  // A ray parallel to the face, or a face without area, has det near zero. The limit is absolute,
  // so it depends on the size of the edges and of `dir`.
  if (!(std::fabs(det) >= 1e-12f)) return {};
  const float inv = 1.0f / det;
  const Vec3f s = sub(origin, tri.a);
  const float u = dot(s, p) * inv;
  // The small slack keeps rounding from letting a ray slip between two faces along their shared
  // edge.
  if (!(u >= -1e-6f && u <= 1.000001f)) return {};
  const Vec3f q = cross(s, tri.ab);
  const float v = dot(dir, q) * inv;
  if (!(v >= -1e-6f) || !(u + v <= 1.000001f)) return {};
  const float t = dot(tri.ac, q) * inv;
  // Both ends are open: a hit at exactly t = 0 or t = t_max does not count.
  if (t > 0.0f && t < t_max) return {true, t};
  return {};
}

// Tests the regions around the triangle in turn: corner a, corner b, edge ab, corner c, edge ac,
// edge bc, then the inside. The first match wins, so the order is part of the result, and
// closest_d2_4 has to follow it.
Vec3f closest_point(const Tri& tri, const Vec3f& p) {
  const Vec3f a = tri.a, b = add(tri.a, tri.ab), c = add(tri.a, tri.ac);
  // The edges are taken again from the rounded corners, not from tri.ab and tri.ac; the four-lane
  // form does the same, so both round alike.
  const Vec3f ab = sub(b, a), ac = sub(c, a);
  const Vec3f ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const Vec3f bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  // With a at the origin, ab = (2, 0, 0), ac = (0, 2, 0) and p = (1, -1, 0): d1 = 2, d2 = d3 = d4
  // = -2, so vc = -8 and the factor is 2 / 4, which gives (1, 0, 0).
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return add(a, scale(ab, d1 / (d1 - d3)));
  const Vec3f cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return add(a, scale(ac, d2 / (d2 - d6)));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
    return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  // Inside, va, vb and vc are in proportion to the weights of a, b and c; dividing by their sum
  // makes the weights add up to 1.
  const float w = 1.0f / (va + vb + vc);
  return add(add(a, scale(ab, vb * w)), scale(ac, vc * w));
}

// Writes the subtree in preorder and returns its root index. `first` is the place of items[0] in
// the final triangle order. `items` must not be empty, as a node with count 0 reads as an inner
// node.
uint32_t build(std::span<BuildItem> items, uint32_t first, std::vector<Node>& nodes) {
  const size_t n = items.size();
  Node node;
  node.min = {INFINITY, INFINITY, INFINITY};
  node.max = {-INFINITY, -INFINITY, -INFINITY};
  for (const auto& it : items) {
    const Vec3f cs[3] = {it.tri.a, add(it.tri.a, it.tri.ab), add(it.tri.a, it.tri.ac)};
    for (const auto& c : cs)
      for (int k = 0; k < 3; ++k) {
        // With the running value as first argument, std::min and std::max keep it when the
        // coordinate is NaN, so such corners do not spoil the box.
        node.min[k] = std::min(node.min[k], c[k]);
        node.max[k] = std::max(node.max[k], c[k]);
      }
  }
  node.start = first;
  node.count = static_cast<uint32_t>(n);
  // The index is kept instead of a reference, because the recursive calls append to `nodes` and
  // may move its storage.
  const uint32_t index = static_cast<uint32_t>(nodes.size());
  nodes.push_back(node);
  if (n <= 4) {
    // nth_element leaves the order within each half open; sorting by face makes the leaf order
    // fixed.
    std::stable_sort(items.begin(), items.end(),
                     [](const BuildItem& a, const BuildItem& b) { return a.tri.face < b.tri.face; });
    return index;
  }
  Vec3f lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const auto& it : items)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], it.centroid[k]);
      hi[k] = std::max(hi[k], it.centroid[k]);
    }
  const float ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
  // Splits along the widest spread of centroids; on a tie x goes before y and y before z.
  const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
  // Halving by count, not by position, ends even when all centroids coincide: 9 items become 4 and
  // 5, and the 5 become 2 and 3.
  const size_t mid = n / 2;
  std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(mid), items.end(),
                   [axis](const BuildItem& a, const BuildItem& b) {
                     // A plain < is no valid ordering once a centroid is NaN, and nth_element
                     // needs one. strong_order ranks every float, and the face number settles
                     // ties, so the split is repeatable.
                     const auto c = std::strong_order(a.centroid[axis], b.centroid[axis]);
                     if (c != 0) return c < 0;
                     return a.tri.face < b.tri.face;
                   });
  // The left half has to be built first: its root then lands at index + 1, where collapse() and
  // nearest() look for it without a stored link.
  build(items.subspan(0, mid), first, nodes);
  const uint32_t right = build(items.subspan(mid), first + static_cast<uint32_t>(mid), nodes);
  // In an inner node `start` changes meaning from first triangle to index of the right child, and
  // count 0 marks the change.
  nodes[index].start = right;
  nodes[index].count = 0;
  return index;
}

Bvh Bvh::build_all(const qv_mesh::TriMesh& mesh) {
  std::vector<uint32_t> faces(mesh.faces.size());
  for (size_t i = 0; i < faces.size(); ++i) faces[i] = static_cast<uint32_t>(i);
  return with_faces(mesh, faces);
}

// `faces` holds indices into mesh.faces, which are not checked here. An empty list gives a tree
// without nodes, a case that cast() and nearest() answer with no result.
Bvh Bvh::with_faces(const qv_mesh::TriMesh& mesh, std::span<const uint32_t> faces) {
  Bvh out;
  if (faces.empty()) return out;
  std::vector<BuildItem> items;
  items.reserve(faces.size());
  for (uint32_t f : faces) {
    const auto& fc = mesh.faces[f];
    const Vec3f p0 = mesh.vertices[fc[0]], p1 = mesh.vertices[fc[1]], p2 = mesh.vertices[fc[2]];
    BuildItem it;
    it.centroid = {(p0[0] + p1[0] + p2[0]) / 3.0f, (p0[1] + p1[1] + p2[1]) / 3.0f, (p0[2] + p1[2] + p2[2]) / 3.0f};
    // Keeps one corner and two edges, the form ray_tri works on, plus the mesh's own face number,
    // which is what a hit reports.
    it.tri = {p0, sub(p1, p0), sub(p2, p0), f};
    items.push_back(it);
  }
  out.nodes_.reserve(items.size() / 2 + 1);
  build(items, 0, out.nodes_);
  out.tris_.reserve(items.size());
  // Must follow build(), which has reordered `items`; the leaf ranges count in that new order.
  for (const auto& it : items) out.tris_.push_back(it.tri);
  out.collapse();
  return out;
}

// Has to run after the binary nodes are finished, and again if they change, since the wide tree
// and its reach are derived from them.
void Bvh::collapse() {
  wide_ = qv_mesh::wide::collapse<8>(nodes_.size(), [&](size_t i) {
    const Node& n = nodes_[i];
    qv_mesh::wide::BinaryView v{};
    // The ray test takes points up to 1e-6 of the edges outside a face:
    // boxes grown by 1e-5 of their size hold them. A node's growth is at
    // least its children's, so parents still hold their children.
    const float grow = 1e-5f * ((n.max[0] - n.min[0]) + (n.max[1] - n.min[1]) + (n.max[2] - n.min[2]));
    for (int k = 0; k < 3; ++k) {
      v.lo[size_t(k)] = n.min[k] - grow;
      v.hi[size_t(k)] = n.max[k] + grow;
    }
    v.leaf = n.count > 0;
    // `start` fills both `first` and `right`; v.leaf tells which of them holds a real value.
    v.first = n.start;
    v.count = n.count;
    v.left = uint32_t(i + 1);
    v.right = n.start;
    return v;
  });
  wide_reach_ = qv_mesh::wide::reach_of(wide_);
}

namespace {

// Offers a leaf's faces to the running nearest hit: the smaller t, at equal
// t the lower face, so the answer does not depend on the visiting order.
struct Offer {
  const Tri* tris;
  Vec3f origin, dir;
  float t_max;
  // Shared with the walk by reference: each better hit lowers it, so boxes that begin farther away
  // can be passed over.
  float& bound;
  std::optional<Hit>& best;
#ifdef QV_WIDE_HAVE_AVX
  __attribute__((target("avx")))
#endif
  void operator()(uint32_t first, uint32_t count) const {
    for (uint32_t i = first; i < first + count; ++i) {
      const Tri& tri = tris[i];
      // Tests against t_max, not `bound`: ray_tri wants t strictly below its limit, so with
      // `bound` an equally near hit on a lower face would be lost.
      const RayTri r = ray_tri(origin, dir, tri, t_max);
      if (r.hit && (!best || r.t < best->t || (r.t == best->t && tri.face < best->face))) {
        best = Hit{r.t, tri.face};
        bound = r.t;
      }
    }
  }
};

#ifdef QV_WIDE_HAVE_AVX
__attribute__((target("avx"))) void walk_avx(const qv_mesh::wide::Node8* nodes, const qv_mesh::wide::Ray4& r,
                                             const Offer& offer) {
  qv_mesh::wide::walk8_avx(nodes, r, 0.0f, offer.bound, offer);
}
#endif

}  // namespace

// Returns the nearest hit with 0 < t < t_max. A ray the wide walk can't use, or a t_max that is
// zero, negative or NaN, goes to the binary walk.
std::optional<Hit> Bvh::cast(const Vec3f& origin, const Vec3f& dir, float t_max) const {
  if (nodes_.empty()) return std::nullopt;
  namespace wide = qv_mesh::wide;
  const wide::Ray4 r = wide::make_ray4(origin.data(), dir.data(), std::numeric_limits<float>::denorm_min(), wide_reach_);
  if (!r.usable || !(t_max > 0.0f)) return cast_binary(origin, dir, t_max);
  std::optional<Hit> best;
  float bound = t_max;
  const Offer offer{tris_.data(), origin, dir, t_max, bound, best};
#ifdef QV_WIDE_HAVE_AVX
  // Asked at run time, because walk_avx is compiled for AVX whatever the rest of the build
  // targets.
  if (wide::avx_usable()) {
    walk_avx(wide_.data(), r, offer);
    return best;
  }
#endif
  wide::walk(wide_.data(), r, 0.0f, bound, offer);
  return best;
}

std::optional<Hit> Bvh::cast_binary(const Vec3f& origin, const Vec3f& dir, float t_max) const {
  std::optional<Hit> best;
  walk(origin, dir, t_max, [&](const Tri& tri, float& bound) {
    const RayTri r = ray_tri(origin, dir, tri, t_max);
    if (r.hit && (!best || r.t < best->t || (r.t == best->t && tri.face < best->face))) {
      best = Hit{r.t, tri.face};
      bound = r.t;
    }
    // A nearer hit may still follow, so the walk is not stopped here, unlike in occluded().
    return false;
  });
  return best;
}

bool Bvh::occluded(const Vec3f& origin, const Vec3f& dir, float t_max) const {
  bool hit = false;
  walk(origin, dir, t_max, [&](const Tri& tri, float&) {
    // `hit` holds the result of the last triangle only, so the answer relies on the walk stopping
    // as soon as true is returned.
    hit = ray_tri(origin, dir, tri, t_max).hit;
    return hit;
  });
  return hit;
}

namespace {

#if defined(__SSE2__)
// Squared distances from p to the closest points of four triangles, each
// lane with closest_point's operations in its order (SSE2 rounds each as the
// scalar form does), the region chosen as its branches choose it.
struct Lanes {
  // Four points, one per lane, with each coordinate in its own register.
  __m128 x, y, z;
};
inline Lanes lsub(const Lanes& a, const Lanes& b) {
  return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}
inline Lanes ladd(const Lanes& a, const Lanes& b) {
  return {_mm_add_ps(a.x, b.x), _mm_add_ps(a.y, b.y), _mm_add_ps(a.z, b.z)};
}
inline Lanes lscale(const Lanes& a, __m128 s) { return {_mm_mul_ps(a.x, s), _mm_mul_ps(a.y, s), _mm_mul_ps(a.z, s)}; }
inline __m128 ldot(const Lanes& a, const Lanes& b) {
  // Adds x and y first and then z, as dot() does; another grouping could round differently.
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
// Lanes of `m` take `v` unless a region before has taken them (`done`).
inline void take(Lanes& out, __m128& done, __m128 m, const Lanes& v) {
  // `now` is the part of `m` not yet taken. Masks are all ones or all zeros per lane, so the
  // and/or pairs below choose whole values.
  const __m128 now = _mm_andnot_ps(done, m);
  out.x = _mm_or_ps(_mm_andnot_ps(now, out.x), _mm_and_ps(now, v.x));
  out.y = _mm_or_ps(_mm_andnot_ps(now, out.y), _mm_and_ps(now, v.y));
  out.z = _mm_or_ps(_mm_andnot_ps(now, out.z), _mm_and_ps(now, v.z));
  done = _mm_or_ps(done, now);
}

// Triangles t[0 .. count) (1 to 4); lanes past `count` repeat the last.
inline void closest_d2_4(const Tri* t, uint32_t count, const Vec3f& pt, float out[4]) {
  const Tri* q[4];
  // `count` must be at least 1. With two triangles the lanes hold t[0], t[1], t[1], t[1], so no
  // lane reads past the leaf.
  for (uint32_t l = 0; l < 4; ++l) q[l] = t + (l < count ? l : count - 1);
  auto lanes = [&](auto field) {
    Lanes v;
    v.x = _mm_setr_ps(field(*q[0])[0], field(*q[1])[0], field(*q[2])[0], field(*q[3])[0]);
    v.y = _mm_setr_ps(field(*q[0])[1], field(*q[1])[1], field(*q[2])[1], field(*q[3])[1]);
    v.z = _mm_setr_ps(field(*q[0])[2], field(*q[1])[2], field(*q[2])[2], field(*q[3])[2]);
    return v;
  };
  const Lanes a = lanes([](const Tri& x) -> const Vec3f& { return x.a; });
  const Lanes b = ladd(a, lanes([](const Tri& x) -> const Vec3f& { return x.ab; }));
  const Lanes c = ladd(a, lanes([](const Tri& x) -> const Vec3f& { return x.ac; }));
  const Lanes p{_mm_set1_ps(pt[0]), _mm_set1_ps(pt[1]), _mm_set1_ps(pt[2])};
  const __m128 zero = _mm_setzero_ps();
  const Lanes ab = lsub(b, a), ac = lsub(c, a);
  const Lanes ap = lsub(p, a);
  const __m128 d1 = ldot(ab, ap), d2 = ldot(ac, ap);
  const Lanes bp = lsub(p, b);
  const __m128 d3 = ldot(ab, bp), d4 = ldot(ac, bp);
  const __m128 vc = _mm_sub_ps(_mm_mul_ps(d1, d4), _mm_mul_ps(d3, d2));
  const Lanes cp = lsub(p, c);
  const __m128 d5 = ldot(ab, cp), d6 = ldot(ac, cp);
  const __m128 vb = _mm_sub_ps(_mm_mul_ps(d5, d2), _mm_mul_ps(d1, d6));
  const __m128 va = _mm_sub_ps(_mm_mul_ps(d3, d6), _mm_mul_ps(d5, d4));
  const __m128 d43 = _mm_sub_ps(d4, d3), d56 = _mm_sub_ps(d5, d6);

  // Lanes in corner a's region are marked done at the start and keep this value. All regions are
  // computed for all lanes, so a division may give NaN or infinity where its region does not
  // apply; the mask drops those values.
  Lanes r = a;
  __m128 done = _mm_and_ps(_mm_cmple_ps(d1, zero), _mm_cmple_ps(d2, zero));
  take(r, done, _mm_and_ps(_mm_cmpge_ps(d3, zero), _mm_cmple_ps(d4, d3)), b);
  take(r, done,
       _mm_and_ps(_mm_cmple_ps(vc, zero), _mm_and_ps(_mm_cmpge_ps(d1, zero), _mm_cmple_ps(d3, zero))),
       ladd(a, lscale(ab, _mm_div_ps(d1, _mm_sub_ps(d1, d3)))));
  take(r, done, _mm_and_ps(_mm_cmpge_ps(d6, zero), _mm_cmple_ps(d5, d6)), c);
  take(r, done,
       _mm_and_ps(_mm_cmple_ps(vb, zero), _mm_and_ps(_mm_cmpge_ps(d2, zero), _mm_cmple_ps(d6, zero))),
       ladd(a, lscale(ac, _mm_div_ps(d2, _mm_sub_ps(d2, d6)))));
  take(r, done,
       _mm_and_ps(_mm_cmple_ps(va, zero), _mm_and_ps(_mm_cmpge_ps(d43, zero), _mm_cmpge_ps(d56, zero))),
       ladd(b, lscale(lsub(c, b), _mm_div_ps(d43, _mm_add_ps(d43, d56)))));
  const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_add_ps(va, vb), vc));
  // The full mask gives the inside formula to the lanes that no earlier region has taken.
  take(r, done, _mm_castsi128_ps(_mm_set1_epi32(-1)),
       ladd(ladd(a, lscale(ab, _mm_mul_ps(vb, w))), lscale(ac, _mm_mul_ps(vc, w))));
  const Lanes e = lsub(r, p);
  _mm_storeu_ps(out, ldot(e, e));
}
#endif

// The running nearest face: within `bound` (a squared distance) while none
// is found, then the smaller distance or, at equal distance, the lower face,
// so the answer does not depend on the visiting order. Both walks offer
// their leaves here.
struct NearestFace {
  const Tri* tris;
  Vec3f p;
  // Starts as the squared search radius and then follows best_d2, so the walks prune with the same
  // number that decides the winner.
  float bound;
  bool have = false;
  float best_d2 = 0.0f;
  uint32_t best_face = 0;

#ifdef QV_WIDE_HAVE_AVX
  __attribute__((target("avx")))
#endif
  void leaf(uint32_t first, uint32_t count) {
#if defined(__SSE2__)
    float d2[4];
    if (count <= 4) closest_d2_4(tris + first, count, p, d2);
#endif
    for (uint32_t i = first; i < first + count; ++i) {
      const Tri& tri = tris[i];
#if defined(__SSE2__)
      float e2;
      if (count <= 4) {
        e2 = d2[i - first];
      } else {
        const Vec3f d = sub(closest_point(tri, p), p);
        e2 = dot(d, d);
      }
#else
      const Vec3f d = sub(closest_point(tri, p), p);
      const float e2 = dot(d, d);
#endif
      if (std::isnan(e2)) continue;
      // The first face may lie exactly on the radius, hence <=. Afterwards an equal distance wins
      // only with a lower face number.
      const bool take = !have ? e2 <= bound : (e2 < best_d2 || (e2 == best_d2 && tri.face < best_face));
      if (take) {
        have = true;
        best_d2 = e2;
        best_face = tri.face;
        bound = e2;
      }
    }
  }
  std::optional<Near> answer() const {
    if (!have) return std::nullopt;
    // Comparisons use squares all the way; the one root is taken here.
    return Near{std::sqrt(best_d2), best_face};
  }
};

#ifdef QV_WIDE_HAVE_AVX
// Squared distances from p to a node's eight boxes, summed by axis in the
// binary walk's order, and the lanes in use within `bound`.
[[gnu::always_inline]] __attribute__((target("avx"))) inline unsigned near8_avx(const qv_mesh::wide::Node8& n,
                                                                               const __m256 p[3], float bound,
                                                                               float* d2) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 s = zero;
  for (int a = 0; a < 3; ++a) {
    const __m256 lo = _mm256_load_ps(n.lo[a]), hi = _mm256_load_ps(n.hi[a]);
    // Per axis the distance is lo - p below the box, p - hi above it and 0 between: a box from 2
    // to 5 gives 2 for p = 0 and 0 for p = 3.
    const __m256 d = _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(lo, p[a]), _mm256_sub_ps(p[a], hi)), zero);
    s = _mm256_add_ps(s, _mm256_mul_ps(d, d));
  }
  // A lane not in use has an inverted box, whose distance is +inf: within
  // an unlimited bound (while only faces at a NaN distance were seen) but
  // never a child.
  const __m256 used = _mm256_cmp_ps(_mm256_load_ps(n.lo[0]), _mm256_load_ps(n.hi[0]), _CMP_LE_OQ);
  const __m256 met = _mm256_and_ps(used, _mm256_cmp_ps(s, _mm256_set1_ps(bound), _CMP_LE_OQ));
  _mm256_storeu_ps(d2, s);
  return unsigned(_mm256_movemask_ps(met));
}

// Nearest-first walk of the eight-wide tree, eight box distances in one
// pass. Its boxes are the binary ones grown a little, so it prunes no face
// the binary walk keeps.
__attribute__((target("avx"))) void nearest_avx(const qv_mesh::wide::Node8* nodes, NearestFace& best) {
  namespace wide = qv_mesh::wide;
  const __m256 p[3] = {_mm256_set1_ps(best.p[0]), _mm256_set1_ps(best.p[1]), _mm256_set1_ps(best.p[2])};
  wide::EntryStack stack;
  // Starts at node 0 with distance 0, so the root is opened whatever the bound.
  wide::Entry cur{0, 0, 0.0f};
  for (;;) {
    if (cur.count == 0) {
      const wide::Node8& n = nodes[cur.ref];
      float d2[8];
      const unsigned mask = near8_avx(n, p, best.bound, d2);
      if (mask) {
        const int a = __builtin_ctz(mask);
        // Clearing the lowest set bit leaves zero only if a single child is within the bound. It
        // is entered directly, without a trip through the stack: mask 4 gives lane 2.
        if (!(mask & (mask - 1))) {
          cur = wide::Entry{n.ref[a], n.count[a], d2[a]};
          continue;
        }
        wide::push_sorted(nodes, stack, n, mask, d2);
        cur = stack.pop();
        continue;
      }
    } else {
      best.leaf(cur.ref, cur.count);
    }
    for (;;) {
      if (stack.empty()) return;
      cur = stack.pop();
      // The bound may have shrunk since the entry was pushed. An entry exactly at the bound is
      // still visited, as it may hold an equally near face with a lower number.
      if (!(cur.near > best.bound)) break;
    }
  }
}
#endif

}  // namespace

std::optional<Near> Bvh::nearest(const Vec3f& p, float max_dist) const {
  if (nodes_.empty()) return std::nullopt;
  // An infinite max_dist stays infinite when squared, which means no limit.
  NearestFace best{tris_.data(), p, max_dist * max_dist};
#ifdef QV_WIDE_HAVE_AVX
  // A point beyond the tree's reach leaves the grown boxes' distances to
  // rounding; it takes the binary walk, as a ray does.
  const bool near_enough = std::abs(p[0]) <= qv_mesh::wide::kReach && std::abs(p[1]) <= qv_mesh::wide::kReach &&
                           std::abs(p[2]) <= qv_mesh::wide::kReach && wide_reach_ <= qv_mesh::wide::kReach;
  if (near_enough && qv_mesh::wide::avx_usable()) {
    nearest_avx(wide_.data(), best);
    return best.answer();
  }
#endif
  auto box_d2 = [&](const Node& n) {
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const float d = std::max(std::max(n.min[k] - p[k], p[k] - n.max[k]), 0.0f);
      d2 += d * d;
    }
    return d2;
  };
  // Nearer child first, so the bound shrinks early; the tie rule makes the
  // answer independent of the order.
  struct Entry {
    uint32_t node;
    float d2;
  };
  // Each inner node replaces one entry with at most two, so the stack grows by at most one per
  // level. Since build() halves by count, even 2^32 faces need only about 30 levels, well below
  // 96.
  std::array<Entry, 96> stack;
  size_t top = 0;
  stack[top++] = {0, box_d2(nodes_[0])};
  while (top > 0) {
    const Entry e = stack[--top];
    if (e.d2 > best.bound) continue;
    const uint32_t ni = e.node;
    const Node& n = nodes_[ni];
    if (n.count == 0) {
      const Entry l{ni + 1, box_d2(nodes_[ni + 1])}, r{n.start, box_d2(nodes_[n.start])};
      // The entry pushed last is popped first, so the nearer child goes on second; on a tie that
      // is the left one.
      if (r.d2 < l.d2) {
        if (l.d2 <= best.bound) stack[top++] = l;
        if (r.d2 <= best.bound) stack[top++] = r;
      } else {
        if (r.d2 <= best.bound) stack[top++] = r;
        if (l.d2 <= best.bound) stack[top++] = l;
      }
      continue;
    }
    best.leaf(n.start, n.count);
  }
  return best.answer();
}

}  // namespace qv_print::orient::raycast
