// Closest-point queries.
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "common.hpp"
#include "order.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/wide_tree.hpp"

namespace qv_geom::bvh {

using detail::cross;
using detail::dist2;
using detail::dot;
using detail::sub;

namespace {

// Inlined into the leaf loop, where a call per triangle with its result
// passed through memory cost about an eighth of a query; the library builds
// without FP contraction, so the inlined copies round as the call does.
// `ab`, `ac`, `bc` are the edges b - a, c - a, c - b.
inline Vec3d along(const Vec3d& s, const Vec3d& d, double t) {
  return {s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2]};
}

// Corners on one line (or nearly): the nearest of the three edges.
[[gnu::always_inline]] inline std::pair<Vec3d, Vec3d> on_edges(const Vec3d& p, const Vec3d& a, const Vec3d& b,
                                                               const Vec3d& c, const Vec3d& ab, const Vec3d& bc) {
  auto seg = [&](const Vec3d& s, const Vec3d& d) {
    const double dd = dot(d, d);
    double t = 0.0;
    if (dd > 0.0) t = std::clamp(dot(sub(p, s), d) / dd, 0.0, 1.0);
    return std::pair<double, Vec3d>{t, along(s, d, t)};
  };
  const auto [t_ab, q_ab] = seg(a, ab);
  const auto [t_bc, q_bc] = seg(b, bc);
  const auto [t_ca, q_ca] = seg(c, sub(a, c));
  const double e_ab = dist2(p, q_ab), e_bc = dist2(p, q_bc), e_ca = dist2(p, q_ca);
  if (e_ab <= e_bc && e_ab <= e_ca) return {q_ab, {1.0 - t_ab, t_ab, 0.0}};
  if (e_bc <= e_ca) return {q_bc, {0.0, 1.0 - t_bc, t_bc}};
  return {q_ca, {t_ca, 0.0, 1.0 - t_ca}};
}

// A proper triangle: its Voronoi regions in turn, from the dots of the
// edges ab, ac with p - a (d1, d2), p - b (d3, d4) and p - c (d5, d6).
[[gnu::always_inline]] inline std::pair<Vec3d, Vec3d> face_region(const Vec3d& a, const Vec3d& b, const Vec3d& c,
                                                                  const Vec3d& ab, const Vec3d& ac, const Vec3d& bc,
                                                                  double d1, double d2, double d3, double d4,
                                                                  double d5, double d6) {
  if (d1 <= 0.0 && d2 <= 0.0) return {a, {1.0, 0.0, 0.0}};
  if (d3 >= 0.0 && d4 <= d3) return {b, {0.0, 1.0, 0.0}};
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double v = d1 / (d1 - d3);
    return {along(a, ab, v), {1.0 - v, v, 0.0}};
  }
  if (d6 >= 0.0 && d5 <= d6) return {c, {0.0, 0.0, 1.0}};
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double w = d2 / (d2 - d6);
    return {along(a, ac, w), {1.0 - w, 0.0, w}};
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return {along(b, bc, w), {0.0, 1.0 - w, w}};
  }
  const double u = 1.0 / ((va + vb) + vc);
  const double v = vb * u, w = vc * u;
  const Vec3d q = along(along(a, ab, v), ac, w);
  return {q, {(1.0 - v) - w, v, w}};
}

[[gnu::always_inline]] inline std::pair<Vec3d, Vec3d> on_face(const Vec3d& p, const Vec3d& a, const Vec3d& b,
                                                              const Vec3d& c, const Vec3d& ab, const Vec3d& ac,
                                                              const Vec3d& bc) {
  const Vec3d ap = sub(p, a), bp = sub(p, b), cp = sub(p, c);
  return face_region(a, b, c, ab, ac, bc, dot(ab, ap), dot(ac, ap), dot(ab, bp), dot(ac, bp), dot(ab, cp),
                     dot(ac, cp));
}

[[gnu::always_inline]] inline std::pair<Vec3d, Vec3d> on_triangle(const Vec3d& p, const Vec3d& a, const Vec3d& b,
                                                                  const Vec3d& c) {
  const Vec3d ab = sub(b, a), ac = sub(c, a), bc = sub(c, b);
  return detail::collinear(ab, ac, bc) ? on_edges(p, a, b, c, ab, bc) : on_face(p, a, b, c, ab, ac, bc);
}

}  // namespace

std::pair<Vec3d, Vec3d> closest_on_triangle(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  return on_triangle(p, a, b, c);
}

namespace {

namespace wide = qv_mesh::wide;

// Coordinates up to this keep every f32 squared box distance finite.
constexpr float kWideReach = 1e18f;

// Lower bounds of the squared distances from q to the boxes of four lanes,
// in f32: each of the five roundings moves a value by at most 2^-24 of
// itself, so a relative shrink of 2^-20 and an absolute one above the
// rounding of subnormal squares leave every bound at or below the f64 box
// distance of the binary walk. Lanes not in use come out as +inf. Returns
// the lanes in use whose bound is at most `limit`.
[[gnu::always_inline]] inline unsigned box_bounds4(const wide::Node8& n, int at, const float q[3], float limit,
                                                   float* out) {
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  __m128 sum = zero;
  __m128 lo_x = zero, hi_x = zero;
  for (int a = 0; a < 3; ++a) {
    const __m128 qa = _mm_set1_ps(q[a]);
    const __m128 bl = _mm_load_ps(n.lo[a] + at), bh = _mm_load_ps(n.hi[a] + at);
    if (a == 0) {
      lo_x = bl;
      hi_x = bh;
    }
    const __m128 lo = _mm_sub_ps(bl, qa);
    const __m128 hi = _mm_sub_ps(qa, bh);
    const __m128 g = _mm_max_ps(_mm_max_ps(lo, hi), zero);
    sum = _mm_add_ps(sum, _mm_mul_ps(g, g));
  }
  sum = _mm_sub_ps(_mm_mul_ps(sum, _mm_set1_ps(1.0f - 0x1p-20f)), _mm_set1_ps(1e-44f));
  _mm_storeu_ps(out, sum);
  const __m128 in = _mm_and_ps(_mm_cmple_ps(sum, _mm_set1_ps(limit)), _mm_cmple_ps(lo_x, hi_x));
  return unsigned(_mm_movemask_ps(in));
#else
  unsigned mask = 0;
  for (int l = 0; l < 4; ++l) {
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a) {
      const float g = std::max(std::max(n.lo[a][at + l] - q[a], q[a] - n.hi[a][at + l]), 0.0f);
      sum += g * g;
    }
    out[l] = sum * (1.0f - 0x1p-20f) - 1e-44f;
    if (out[l] <= limit && n.lo[0][at + l] <= n.hi[0][at + l]) mask |= 1u << l;
  }
  return mask;
#endif
}

// The lanes at .. at + 3 in use whose box's bound from the box [lo, hi]
// (box_bounds4's, taken from the region's nearest side) is at most `limit`,
// per lane with the scalar form's operations in their order, so the same
// lanes are met.
[[gnu::always_inline]] inline unsigned region_met4(const wide::Node8& n, int at, const Vec3f& lo, const Vec3f& hi,
                                                   float limit) {
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  __m128 sum = zero;
  for (int a = 0; a < 3; ++a) {
    const __m128 bl = _mm_load_ps(n.lo[a] + at), bh = _mm_load_ps(n.hi[a] + at);
    const __m128 below = _mm_sub_ps(bl, _mm_set1_ps(hi[size_t(a)]));
    const __m128 above = _mm_sub_ps(_mm_set1_ps(lo[size_t(a)]), bh);
    // maxps(y, x) is std::max(x, y), ties and NaN alike.
    const __m128 g = _mm_max_ps(zero, _mm_max_ps(above, below));
    sum = _mm_add_ps(sum, _mm_mul_ps(g, g));
  }
  sum = _mm_sub_ps(_mm_mul_ps(sum, _mm_set1_ps(1.0f - 0x1p-20f)), _mm_set1_ps(1e-44f));
  const __m128 in = _mm_and_ps(_mm_cmple_ps(sum, _mm_set1_ps(limit)),
                               _mm_cmple_ps(_mm_load_ps(n.lo[0] + at), _mm_load_ps(n.hi[0] + at)));
  return unsigned(_mm_movemask_ps(in));
#else
  unsigned mask = 0;
  for (int l = at; l < at + 4; ++l) {
    if (!(n.lo[0][l] <= n.hi[0][l])) continue;
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a) {
      const float g = std::max(std::max(n.lo[a][l] - hi[a], lo[a] - n.hi[a][l]), 0.0f);
      sum += g * g;
    }
    if (sum * (1.0f - 0x1p-20f) - 1e-44f <= limit) mask |= 1u << (l - at);
  }
  return mask;
#endif
}

// The largest f32 not above d, so that for every f32 x, x <= down(d)
// exactly when x <= d.
// Taken at every node, so one step of the bit pattern stands for the
// library's nextafter call. A float above d is never NaN or -inf; -0 and +0
// step to the negative subnormal as nextafter does.
inline float round_down(double d) {
  const float f = float(d);
  if (!(double(f) > d)) return f;
  const uint32_t b = std::bit_cast<uint32_t>(f);
  if (f > 0.0f) return std::bit_cast<float>(b - 1);
  return std::bit_cast<float>(f == 0.0f ? 0x80000001u : b + 1);
}

// Set bits of each byte value.
constexpr auto kBitCount = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = uint8_t(std::popcount(i));
  return t;
}();

[[gnu::always_inline]] inline void prefetch_lines(const void* at, size_t bytes) {
#if defined(__SSE2__)
  const char* p = static_cast<const char*>(at);
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
  for (uintptr_t line = first; line < reinterpret_cast<uintptr_t>(p) + bytes; line += 64)
    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
#else
  (void)at;
  (void)bytes;
#endif
}

// The running answer: the least (distance, face) at or below the limit,
// whatever the order items are offered in.
struct Best {
  double d2;  // the limit until an item is held, then its squared distance
  // The absolute term of the plane test's margin, from the scale: |q| and
  // the tree's largest coordinate.
  double slack;
  bool held = false;
  uint32_t tri = 0;
  Vec3d point{};
  Vec3d w{};
  [[gnu::always_inline]] void offer(double e2, uint32_t i, const Vec3d& pt, const Vec3d& wt) {
    const bool take = held ? (e2 < d2 || (e2 == d2 && i < tri)) : e2 <= d2;
    if (take) {
      held = true;
      d2 = e2;
      tri = i;
      point = pt;
      w = wt;
    }
  }
};

// A proper triangle whose plane lies clearly beyond the limit is passed
// over before the region logic: its computed point could not be taken.
// With u = 2^-53, L the longest edge and rho = L^2 / |n|: that point is a
// corner, a + v ab + w ac or b + w bc with roundings only, and |(v, w)| is
// under 1.5 rho |x - a| / L (x unrounded, in the plane), so for a point
// within d of q it leaves the plane by under 7 u rho (d + |ap|) + 20 u S,
// S the scale (|q| and the tree's largest coordinate); the computed plane
// distance errs by under 28 u rho |ap|. The plane distance must pass
// d (1 + e) + e |ap| + 2e-13 S with e = 1e-6 (squared with a split of e),
// which holds those errors ten times over while rho^2 stays under 6e10,
// as 4 G^2 / |n|^2 bounds it (G = |ab|^2 + |ac|^2), and is tested only
// then: that leaves out slivers alone. A floor keeps it off the
// subnormals. Two items in five are passed over so on the field samplings.
[[gnu::always_inline]] inline void test_item(const Tri& t, bool collinear, const Vec3d& q, Best& b) {
  const auto& cs = t.corners;
  const Vec3d a = detail::widen(cs[0]), c1 = detail::widen(cs[1]), c2 = detail::widen(cs[2]);
  const Vec3d ab = sub(c1, a), ac = sub(c2, a), bc = sub(c2, c1);
  if (!collinear) {
    const Vec3d n = cross(ab, ac), ap = sub(q, a);
    const double dn = dot(ap, n), nn = dot(n, n);
    if (dn * dn > nn * (((1.0 + 3.1e-6) * b.d2 + 2.1e-6 * dot(ap, ap)) + b.slack)) {
      const double g = dot(ab, ab) + dot(ac, ac);
      if (4.0 * g * g <= 6e10 * nn) return;
    }
  }
  const auto [pt, w] = collinear ? on_edges(q, a, c1, c2, ab, bc) : on_face(q, a, c1, c2, ab, ac, bc);
  b.offer(dist2(q, pt), t.id, pt, w);
}

// Pushes the ranked children e[0 .. k-2] and returns e[k-1], the one to
// enter. Those left waiting start loading their node or their leaf's
// corners: the walk waits on memory more than on arithmetic. (A leaf's
// flags share one line with many leaves' and are mostly at hand: fetching
// them too measured slower.)
[[gnu::always_inline]] inline void wait_on(const wide::Node8* nodes, const Tri* tris, wide::EntryStack& stack,
                                           const wide::Entry& e) {
  if (e.count == 0) {
    prefetch_lines(nodes + e.ref, sizeof(wide::Node8));
  } else {
    prefetch_lines(tris + e.ref, e.count * sizeof(Tri));
  }
  stack.push(e);
}

[[gnu::always_inline]] inline wide::Entry wait_and_enter(const wide::Node8* nodes, const Tri* tris,
                                                         wide::EntryStack& stack, const wide::Entry* e, int k) {
  for (int j = 0; j + 1 < k; ++j) wait_on(nodes, tris, stack, e[j]);
  return e[k - 1];
}

// Pushes the children met so that the nearest is popped first (farther
// ones below, equal distances in lane order), each placed by its rank
// without the branches of a sort. Returns the child to enter.
[[gnu::always_inline]] inline wide::Entry push_children(const wide::Node8* nodes, const Tri* tris,
                                                        wide::EntryStack& stack, const wide::Node8& n, unsigned mask,
                                                        const float* near) {
  wide::Entry e[8];
  int k = 0;
#if defined(__SSE2__)
  const __m128 v0 = _mm_load_ps(near), v1 = _mm_load_ps(near + 4);
#endif
  for (unsigned m = mask; m; m &= m - 1) {
    const int c = __builtin_ctz(m);
#if defined(__SSE2__)
    const __m128 x = _mm_set1_ps(near[c]);
    const unsigned gt = unsigned(_mm_movemask_ps(_mm_cmpgt_ps(v0, x)) | _mm_movemask_ps(_mm_cmpgt_ps(v1, x)) << 4);
    const unsigned eq = unsigned(_mm_movemask_ps(_mm_cmpeq_ps(v0, x)) | _mm_movemask_ps(_mm_cmpeq_ps(v1, x)) << 4);
#else
    unsigned gt = 0, eq = 0;
    for (int d = 0; d < 8; ++d) {
      gt |= unsigned(near[d] > near[c]) << d;
      eq |= unsigned(near[d] == near[c]) << d;
    }
#endif
    e[kBitCount[(gt | (eq & ((1u << c) - 1))) & mask]] = wide::Entry{n.ref[c], n.count[c], near[c]};
    ++k;
  }
  return wait_and_enter(nodes, tris, stack, e, k);
}

#ifdef QV_WIDE_HAVE_AVX
#define QV_AVX __attribute__((target("avx")))

// Named apart from the ray walk's AVX helpers (one unity source).
namespace closest8 {

// box_bounds4 for all eight lanes in one pass, each lane with the same
// operations in the same order (AVX without FMA rounds as SSE2 does), so
// the same children are met.
[[gnu::always_inline]] QV_AVX inline unsigned box_bounds8(const wide::Node8& n, const float q[3], float limit,
                                                          float* out) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 sum = zero;
  for (int a = 0; a < 3; ++a) {
    const __m256 qa = _mm256_set1_ps(q[a]);
    const __m256 g = _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_load_ps(n.lo[a]), qa),
                                                 _mm256_sub_ps(qa, _mm256_load_ps(n.hi[a]))),
                                   zero);
    sum = _mm256_add_ps(sum, _mm256_mul_ps(g, g));
  }
  sum = _mm256_sub_ps(_mm256_mul_ps(sum, _mm256_set1_ps(1.0f - 0x1p-20f)), _mm256_set1_ps(1e-44f));
  _mm256_store_ps(out, sum);
  const __m256 in = _mm256_and_ps(_mm256_cmp_ps(sum, _mm256_set1_ps(limit), _CMP_LE_OS),
                                  _mm256_cmp_ps(_mm256_load_ps(n.lo[0]), _mm256_load_ps(n.hi[0]), _CMP_LE_OS));
  return unsigned(_mm256_movemask_ps(in));
}

// detail::dot in four f64 lanes.
[[gnu::always_inline]] QV_AVX inline __m256d dot3(__m256d x0, __m256d y0, __m256d z0, __m256d x1, __m256d y1,
                                                  __m256d z1) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x0, x1), _mm256_mul_pd(y0, y1)), _mm256_mul_pd(z0, z1));
}

// What plane_skips4 leaves for the region logic of four lanes: on_face's
// six dots, face_region's va, vb, vc, the lanes of each corner and edge
// region as face_region picks them in its order (the rest are face lanes),
// the squared distance to the corner of a corner lane, and the corner and
// edge lanes beyond the limit (a corner's distance, an edge's line).
struct Lanes4 {
  alignas(32) double dots[6][4];
  alignas(32) double v[3][4];
  alignas(32) double corner_d2[4];
  unsigned at_a = 0, at_b = 0, at_ab = 0, at_c = 0, at_ac = 0, at_bc = 0;
  unsigned beyond = 0;
};

[[gnu::always_inline]] QV_AVX inline __m256d le(__m256d x, __m256d y) { return _mm256_cmp_pd(x, y, _CMP_LE_OQ); }
[[gnu::always_inline]] QV_AVX inline __m256d ge(__m256d x, __m256d y) { return _mm256_cmp_pd(x, y, _CMP_GE_OQ); }
[[gnu::always_inline]] QV_AVX inline unsigned bits(__m256d m) { return unsigned(_mm256_movemask_pd(m)); }

// test_item's plane test of four items (lanes past `n` repeat the first) in
// f64 lanes, with its operations in its order (AVX without FMA rounds as
// scalar SSE2 does): the lanes it would pass over at limit `d2`, collinear
// items left in. Unless every item is passed over or in `passed` (lanes the
// caller drops anyway, then returned with them) it fills `out` for the
// items that go on to the region logic, each value the same bits as
// face_region's: the dots and their products are the same operations, and a
// corner's squared distance is dist2's sum in dist2's order.
[[gnu::always_inline]] QV_AVX inline unsigned plane_skips4(const Tri* t, uint32_t n, const uint8_t* collinear,
                                                           const Vec3d& q, double d2, double slack, unsigned passed,
                                                           Lanes4& out) {
  const float* f0 = t[0].corners[0].data();
  const float* f1 = n > 1 ? t[1].corners[0].data() : f0;
  const float* f2 = n > 2 ? t[2].corners[0].data() : f0;
  const float* f3 = n > 3 ? t[3].corners[0].data() : f0;
  __m128 r0 = _mm_loadu_ps(f0), r1 = _mm_loadu_ps(f1), r2 = _mm_loadu_ps(f2), r3 = _mm_loadu_ps(f3);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  __m128 s0 = _mm_loadu_ps(f0 + 4), s1 = _mm_loadu_ps(f1 + 4), s2 = _mm_loadu_ps(f2 + 4), s3 = _mm_loadu_ps(f3 + 4);
  _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
  const __m256d ax = _mm256_cvtps_pd(r0), ay = _mm256_cvtps_pd(r1), az = _mm256_cvtps_pd(r2);
  const __m256d bx = _mm256_cvtps_pd(r3), by = _mm256_cvtps_pd(s0), bz = _mm256_cvtps_pd(s1);
  const __m256d cx = _mm256_cvtps_pd(s2), cy = _mm256_cvtps_pd(s3);
  const __m256d cz = _mm256_cvtps_pd(_mm_set_ps(f3[8], f2[8], f1[8], f0[8]));
  const __m256d abx = _mm256_sub_pd(bx, ax), aby = _mm256_sub_pd(by, ay), abz = _mm256_sub_pd(bz, az);
  const __m256d acx = _mm256_sub_pd(cx, ax), acy = _mm256_sub_pd(cy, ay), acz = _mm256_sub_pd(cz, az);
  const __m256d nx = _mm256_sub_pd(_mm256_mul_pd(aby, acz), _mm256_mul_pd(abz, acy));
  const __m256d ny = _mm256_sub_pd(_mm256_mul_pd(abz, acx), _mm256_mul_pd(abx, acz));
  const __m256d nz = _mm256_sub_pd(_mm256_mul_pd(abx, acy), _mm256_mul_pd(aby, acx));
  const __m256d apx = _mm256_sub_pd(_mm256_set1_pd(q[0]), ax), apy = _mm256_sub_pd(_mm256_set1_pd(q[1]), ay),
                apz = _mm256_sub_pd(_mm256_set1_pd(q[2]), az);
  const __m256d dn = dot3(apx, apy, apz, nx, ny, nz), nn = dot3(nx, ny, nz, nx, ny, nz);
  const __m256d apap = dot3(apx, apy, apz, apx, apy, apz);
  const __m256d rhs = _mm256_mul_pd(
      nn, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(1.0 + 3.1e-6), _mm256_set1_pd(d2)),
                                      _mm256_mul_pd(_mm256_set1_pd(2.1e-6), apap)),
                        _mm256_set1_pd(slack)));
  const __m256d abab = dot3(abx, aby, abz, abx, aby, abz), acac = dot3(acx, acy, acz, acx, acy, acz);
  const __m256d g = _mm256_add_pd(abab, acac);
  const __m256d beyond = _mm256_cmp_pd(_mm256_mul_pd(dn, dn), rhs, _CMP_GT_OQ);
  const __m256d fat = _mm256_cmp_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), g), g),
                                    _mm256_mul_pd(_mm256_set1_pd(6e10), nn), _CMP_LE_OQ);
  unsigned skip = unsigned(_mm256_movemask_pd(_mm256_and_pd(beyond, fat)));
  for (uint32_t l = 0; l < n && l < 4; ++l)
    if (collinear[l]) skip &= ~(1u << l);
  // A pass that passes over all its items (a third of them in an aligner's
  // field scan), or all but the seed, tested before the walk, needs no dots.
  const unsigned all = (1u << n) - 1u;
  if (((skip | passed) & all) == all) return skip | passed;
  const __m256d bpx = _mm256_sub_pd(_mm256_set1_pd(q[0]), bx), bpy = _mm256_sub_pd(_mm256_set1_pd(q[1]), by),
                bpz = _mm256_sub_pd(_mm256_set1_pd(q[2]), bz);
  const __m256d cpx = _mm256_sub_pd(_mm256_set1_pd(q[0]), cx), cpy = _mm256_sub_pd(_mm256_set1_pd(q[1]), cy),
                cpz = _mm256_sub_pd(_mm256_set1_pd(q[2]), cz);
  const __m256d d1 = dot3(abx, aby, abz, apx, apy, apz), d2v = dot3(acx, acy, acz, apx, apy, apz);
  const __m256d d3 = dot3(abx, aby, abz, bpx, bpy, bpz), d4 = dot3(acx, acy, acz, bpx, bpy, bpz);
  const __m256d d5 = dot3(abx, aby, abz, cpx, cpy, cpz), d6 = dot3(acx, acy, acz, cpx, cpy, cpz);
  _mm256_store_pd(out.dots[0], d1);
  _mm256_store_pd(out.dots[1], d2v);
  _mm256_store_pd(out.dots[2], d3);
  _mm256_store_pd(out.dots[3], d4);
  _mm256_store_pd(out.dots[4], d5);
  _mm256_store_pd(out.dots[5], d6);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d vc = _mm256_sub_pd(_mm256_mul_pd(d1, d4), _mm256_mul_pd(d3, d2v));
  const __m256d vb = _mm256_sub_pd(_mm256_mul_pd(d5, d2v), _mm256_mul_pd(d1, d6));
  const __m256d va = _mm256_sub_pd(_mm256_mul_pd(d3, d6), _mm256_mul_pd(d5, d4));
  _mm256_store_pd(out.v[0], va);
  _mm256_store_pd(out.v[1], vb);
  _mm256_store_pd(out.v[2], vc);
  unsigned taken = 0;
  const auto first = [&taken](unsigned m) {
    m &= ~taken;
    taken |= m;
    return m;
  };
  const __m256d at_a = _mm256_and_pd(le(d1, zero), le(d2v, zero));
  const __m256d at_b = _mm256_and_pd(ge(d3, zero), le(d4, d3));
  out.at_a = first(bits(at_a));
  out.at_b = first(bits(at_b));
  out.at_ab = first(bits(_mm256_and_pd(le(vc, zero), _mm256_and_pd(ge(d1, zero), le(d3, zero)))));
  out.at_c = first(bits(_mm256_and_pd(ge(d6, zero), le(d5, d6))));
  out.at_ac = first(bits(_mm256_and_pd(le(vb, zero), _mm256_and_pd(ge(d2v, zero), le(d6, zero)))));
  out.at_bc = first(bits(_mm256_and_pd(
      le(va, zero), _mm256_and_pd(ge(_mm256_sub_pd(d4, d3), zero), ge(_mm256_sub_pd(d5, d6), zero)))));
  const __m256d bpbp = dot3(bpx, bpy, bpz, bpx, bpy, bpz);
  // Corner lanes only read their own corner's sum.
  const __m256d corner_d2 =
      _mm256_blendv_pd(_mm256_blendv_pd(dot3(cpx, cpy, cpz, cpx, cpy, cpz), bpbp, at_b), apap, at_a);
  _mm256_store_pd(out.corner_d2, corner_d2);
  const unsigned corner_far =
      bits(_mm256_cmp_pd(corner_d2, _mm256_set1_pd(d2), _CMP_GT_OQ)) & (out.at_a | out.at_b | out.at_c);
  // An edge lane's point is on its edge's line but for its roundings, so
  // it is not taken when that line is beyond the limit: with s the edge
  // from corner o, op = q - o, |op|^2 |s|^2 - (s.op)^2 = |s|^2 D^2, D the
  // line's distance. Rounded, the left side L errs by under
  // 15 u |op|^2 |s|^2 (u = 2^-53); op's rounding moves D by u |op|, the
  // point's leaves the line by under 6 u S (S >= every coordinate) and
  // dist2 rounds by 5 u. Passing L > |s|^2 ((d2 (1 + 2^-30) + 2^-40 |op|^2)
  // + slack) gives D > sqrt(d2 (1 + 6u)) + 6u S + 2u |op| by
  // (x + y)^2 <= (1 + e) x^2 + (1 + 1/e) y^2 at e = 2^-31: the relative
  // term covers 14 u + e, the |op|^2 one 15 u + 2e10 u^2, slack's
  // 1e-19 S^2 the 2e-21 S^2 of the point and its floor the subnormals. The
  // dist2 the lane would offer is then above d2. Ordered compares keep NaN
  // lanes; an infinite d2 keeps all.
  {
    const __m256d lim = _mm256_mul_pd(_mm256_set1_pd(1.0 + 0x1p-30), _mm256_set1_pd(d2));
    const __m256d k = _mm256_set1_pd(0x1p-40), sl = _mm256_set1_pd(slack);
    const auto far = [&](__m256d ss, __m256d oo, __m256d so) QV_AVX {
      const __m256d lhs = _mm256_sub_pd(_mm256_mul_pd(oo, ss), _mm256_mul_pd(so, so));
      const __m256d rhs = _mm256_mul_pd(ss, _mm256_add_pd(_mm256_add_pd(lim, _mm256_mul_pd(k, oo)), sl));
      return bits(_mm256_cmp_pd(lhs, rhs, _CMP_GT_OQ));
    };
    const __m256d bcx = _mm256_sub_pd(cx, bx), bcy = _mm256_sub_pd(cy, by), bcz = _mm256_sub_pd(cz, bz);
    out.beyond = corner_far | (far(abab, apap, d1) & out.at_ab) | (far(acac, apap, d2v) & out.at_ac) |
                 (far(dot3(bcx, bcy, bcz, bcx, bcy, bcz), bpbp, dot3(bcx, bcy, bcz, bpx, bpy, bpz)) & out.at_bc);
  }
  return skip;
}

// A leaf's items as test_item tests them, four plane tests and region
// picks at a time. An item passed over at the limit the four start from is
// passed over at any lower one, and the lanes' values do not depend on it:
// a take among the four leaves the others' verdicts standing. A corner lane
// beyond the limit, or an edge lane whose line is, could not be taken
// (offer never takes above it), so it is dropped before any corner is read.
[[gnu::always_inline]] QV_AVX inline void test_leaf(const Tri* tris, const uint8_t* collinear, uint32_t first,
                                                    uint32_t count, const Vec3d& q, uint32_t seed_item, Best& b) {
  for (uint32_t at = first; at < first + count; at += 4) {
    const uint32_t n = std::min(first + count - at, 4u);
    Lanes4 ln;
    const unsigned seed = seed_item - at < n ? 1u << (seed_item - at) : 0u;
    unsigned todo =
        ~plane_skips4(tris + at, n, collinear + at, q, b.d2, b.slack, seed, ln) & ((1u << n) - 1u) & ~seed;
    if (!todo) continue;
    {
      unsigned drop = ln.beyond;
      for (uint32_t l = 0; l < n; ++l)
        if (collinear[at + l]) drop &= ~(1u << l);
      todo &= ~drop;
    }
    for (; todo; todo &= todo - 1) {
      const uint32_t l = uint32_t(__builtin_ctz(todo)), k = at + l;
      const unsigned bit = 1u << l;
      const auto& cs = tris[k].corners;
      const Vec3d a = detail::widen(cs[0]), c1 = detail::widen(cs[1]), c2 = detail::widen(cs[2]);
      if (collinear[k]) {
        const Vec3d ab = sub(c1, a), bc = sub(c2, c1);
        const auto [pt, w] = on_edges(q, a, c1, c2, ab, bc);
        b.offer(dist2(q, pt), tris[k].id, pt, w);
        continue;
      }
      if (bit & ln.at_a) {
        b.offer(ln.corner_d2[l], tris[k].id, a, {1.0, 0.0, 0.0});
      } else if (bit & ln.at_b) {
        b.offer(ln.corner_d2[l], tris[k].id, c1, {0.0, 1.0, 0.0});
      } else if (bit & ln.at_c) {
        b.offer(ln.corner_d2[l], tris[k].id, c2, {0.0, 0.0, 1.0});
      } else if (bit & ln.at_ab) {
        const double d1 = ln.dots[0][l], d3 = ln.dots[2][l];
        const double v = d1 / (d1 - d3);
        const Vec3d pt = along(a, sub(c1, a), v);
        b.offer(dist2(q, pt), tris[k].id, pt, {1.0 - v, v, 0.0});
      } else if (bit & ln.at_ac) {
        const double d2 = ln.dots[1][l], d6 = ln.dots[5][l];
        const double w = d2 / (d2 - d6);
        const Vec3d pt = along(a, sub(c2, a), w);
        b.offer(dist2(q, pt), tris[k].id, pt, {1.0 - w, 0.0, w});
      } else if (bit & ln.at_bc) {
        const double d4 = ln.dots[3][l], d3 = ln.dots[2][l], d5 = ln.dots[4][l], d6 = ln.dots[5][l];
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        const Vec3d pt = along(c1, sub(c2, c1), w);
        b.offer(dist2(q, pt), tris[k].id, pt, {0.0, 1.0 - w, w});
      } else {
        const double u = 1.0 / ((ln.v[0][l] + ln.v[1][l]) + ln.v[2][l]);
        const double v = ln.v[1][l] * u, w = ln.v[2][l] * u;
        const Vec3d pt = along(along(a, sub(c1, a), v), sub(c2, a), w);
        b.offer(dist2(q, pt), tris[k].id, pt, {(1.0 - v) - w, v, w});
      }
    }
  }
}

// The children met (`mask`, at least two): the first at the least bound is
// returned to be entered, the rest wait in lane order, unranked. The answer
// is the same in any order, and after the nearest's subtree the bound has
// mostly settled, so ranking them cost more than the order saved (about 2 %
// of an aligner's CPU). Lanes not met lie above the limit, unused ones at
// +inf, so the least of all lanes is the least met.
[[gnu::always_inline]] QV_AVX inline wide::Entry push_children8(const wide::Node8* nodes, const Tri* tris,
                                                                wide::EntryStack& stack, const wide::Node8& n,
                                                                unsigned mask, const float* near) {
  const __m256 v = _mm256_load_ps(near);
  __m256 least = _mm256_min_ps(v, _mm256_permute2f128_ps(v, v, 1));
  least = _mm256_min_ps(least, _mm256_permute_ps(least, 0x4E));
  least = _mm256_min_ps(least, _mm256_permute_ps(least, 0xB1));
  const unsigned at = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, least, _CMP_EQ_OQ))) & mask;
  const int enter = __builtin_ctz(at);
  for (unsigned rest = mask & ~(1u << enter); rest; rest &= rest - 1) {
    const int c = __builtin_ctz(rest);
    wait_on(nodes, tris, stack, wide::Entry{n.ref[c], n.count[c], near[c]});
  }
  return wide::Entry{n.ref[enter], n.count[enter], near[enter]};
}

// The eight-wide walk of closest_point with the AVX box test and push, on
// from `cur` and what waits on the stack. A leaf's plane tests and region
// dots go four items to a pass; the region is still picked per item, as
// every region computed in lanes and then picked measured slower than the
// scalar test's early exits.
[[gnu::always_inline]] QV_AVX inline void walk_avx(const wide::Node8* nodes, const Tri* tris, const uint8_t* collinear,
                                                   const float qa[3], const Vec3d& q, uint32_t seed_item, Best& b,
                                                   wide::EntryStack& stack, wide::Entry cur) {
  for (;;) {
    if (cur.count == 0) {
      const wide::Node8& n = nodes[cur.ref];
      alignas(32) float near[8];
      const unsigned mask = box_bounds8(n, qa, round_down(b.d2), near);
      if (mask) {
        const int a = __builtin_ctz(mask);
        if (!(mask & (mask - 1))) {
          cur = wide::Entry{n.ref[a], n.count[a], near[a]};
          continue;
        }
        cur = push_children8(nodes, tris, stack, n, mask, near);
        continue;
      }
    } else {
      test_leaf(tris, collinear, cur.ref, cur.count, q, seed_item, b);
    }
    for (;;) {
      if (stack.empty()) return;
      cur = stack.pop();
      if (!(double(cur.near) > b.d2)) break;
    }
  }
}

QV_AVX void closest_avx(const wide::Node8* nodes, const Tri* tris, const uint8_t* collinear, const float qa[3],
                        const Vec3d& q, uint32_t seed_item, Best& b) {
  wide::EntryStack stack;
  walk_avx(nodes, tris, collinear, qa, q, seed_item, b, stack, wide::Entry{0, 0, 0.0f});
}

// The walk from a start's entries: the nearest of those met is entered
// first. Their bounds are the ones the
// walk from the root takes at them, so the same items are met.
QV_AVX void closest_from_avx(const ClosestStart& start, const wide::Node8* nodes, const Tri* tris,
                             const uint8_t* collinear, const float qa[3], const Vec3d& q, uint32_t seed_item,
                             Best& b) {
  constexpr int kGroups = ClosestStart::kGroups;
  alignas(32) float near[kGroups][8];
  unsigned met[kGroups];
  const float limit = round_down(b.d2);
  unsigned any = 0;
  // Lanes not met lie above the limit (unused ones at +inf: the limit is
  // finite, a start reaching no farther than the wide walk's reach), so the
  // least of all lanes is the least met; minps keeps `least` on a NaN.
  __m256 least = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  for (int g = 0; g < start.used; ++g) {
    met[g] = box_bounds8(start.groups[size_t(g)], qa, limit, near[g]);
    any |= met[g];
    least = _mm256_min_ps(_mm256_load_ps(near[g]), least);
  }
  if (!any) return;
  __m128 m4 = _mm_min_ps(_mm256_castps256_ps128(least), _mm256_extractf128_ps(least, 1));
  m4 = _mm_min_ps(m4, _mm_movehl_ps(m4, m4));
  m4 = _mm_min_ss(m4, _mm_shuffle_ps(m4, m4, 1));
  const __m256 nearest = _mm256_set1_ps(_mm_cvtss_f32(m4));
  // The first lane met at the least bound is entered; the rest wait
  // unranked and unfetched, as the answer is the same in any order and the
  // nearest's walk leaves most of them beyond its bound.
  int first = 0;
  unsigned at = 0;
  for (; first < start.used; ++first)
    if ((at = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(near[first]), nearest, _CMP_EQ_OQ))) &
              met[first]))
      break;
  at &= 0u - at;
  met[first] &= ~at;
  wide::EntryStack stack;
  for (int g = 0; g < start.used; ++g) {
    const wide::Node8& n = start.groups[size_t(g)];
    for (unsigned m = met[g]; m; m &= m - 1) {
      const int c = __builtin_ctz(m);
      stack.push(wide::Entry{n.ref[c], n.count[c], near[g][c]});
    }
  }
  const int c = __builtin_ctz(at);
  const wide::Node8& n = start.groups[size_t(first)];
  walk_avx(nodes, tris, collinear, qa, q, seed_item, b, stack, wide::Entry{n.ref[c], n.count[c], near[first][c]});
}

// box_bounds8 as a call, for tests.
QV_AVX unsigned bounds8(const wide::Node8& n, const float q[3], float limit, float* out) {
  return box_bounds8(n, q, limit, out);
}

}  // namespace closest8
#endif

}  // namespace

unsigned detail::closest_bounds8(const qv_mesh::wide::Node8& n, const float q[3], float limit, float out[8],
                                 bool avx) {
#ifdef QV_WIDE_HAVE_AVX
  if (avx) return closest8::bounds8(n, q, limit, out);
#endif
  (void)avx;
  alignas(16) float near[8];
  const unsigned mask = box_bounds4(n, 0, q, limit, near) | box_bounds4(n, 4, q, limit, near + 4) << 4;
  std::copy(near, near + 8, out);
  return mask;
}

std::optional<ClosestHit> Bvh::closest_point(const Vec3f& qf, float max_dist) const {
  return closest_point(qf, max_dist, kNoItem);
}

uint64_t Bvh::next_identity() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ClosestStart Bvh::closest_start(const Vec3f& lo, const Vec3f& hi, float reach) const {
  ClosestStart start;
  start.lo = lo;
  start.hi = hi;
  auto within = [](const Vec3f& v) {
    return std::fabs(v[0]) <= kWideReach && std::fabs(v[1]) <= kWideReach && std::fabs(v[2]) <= kWideReach;
  };
  if (wide_.empty() || wide_reach_ > kWideReach || !within(lo) || !within(hi) || !(reach >= 0.0f) ||
      !(reach <= kWideReach))
    return start;
  // No f32 at or below it is below reach^2.
  const double r2 = double(reach) * double(reach);
  float limit = float(r2);
  if (double(limit) < r2) limit = std::nextafter(limit, std::numeric_limits<float>::infinity());
  // The bound of a lane's box from the region's, by the point bound's
  // roundings: below the f64 distance from any point of the region. A lane
  // above the limit holds no item any query of the region could take.
  const auto met = [&](const wide::Node8& n) {
    return region_met4(n, 0, lo, hi, limit) | region_met4(n, 4, lo, hi, limit) << 4;
  };
  struct Lane {
    uint32_t ref, count;
    std::array<float, 3> lo, hi;
  };
  constexpr size_t kMost = size_t(ClosestStart::kGroups) * 8;
  // Breadth first, a node opened while its children met still fit.
  std::array<Lane, kMost> kept, queue;
  size_t nk = 0, head = 0, tail = 0;
  queue[tail++] = Lane{0, 0, nodes_[0].min, nodes_[0].max};
  while (head < tail) {
    const Lane x = queue[head++];
    if (x.count == 0) {
      const wide::Node8& n = wide_[x.ref];
      Lane kids[8];
      size_t m = 0;
      for (unsigned in = met(n); in; in &= in - 1) {
        const int c = __builtin_ctz(in);
        kids[m++] = Lane{n.ref[c], n.count[c], {n.lo[0][c], n.lo[1][c], n.lo[2][c]},
                           {n.hi[0][c], n.hi[1][c], n.hi[2][c]}};
      }
      if (m > 0 && nk + (tail - head) + m <= kMost) {
        // The queue's live part moves down to make room.
        if (tail + m > kMost) {
          std::copy(queue.begin() + ptrdiff_t(head), queue.begin() + ptrdiff_t(tail), queue.begin());
          tail -= head;
          head = 0;
        }
        for (size_t i = 0; i < m; ++i) queue[tail++] = kids[i];
        continue;
      }
    }
    kept[nk++] = x;
  }
  for (size_t g = 0; g * 8 < nk; ++g) {
    wide::Node8& n = start.groups[g];
    for (int c = 0; c < 8; ++c) {
      const size_t i = g * 8 + size_t(c);
      const bool on = i < nk;
      for (int a = 0; a < 3; ++a) {
        n.lo[a][c] = on ? kept[i].lo[size_t(a)] : std::numeric_limits<float>::infinity();
        n.hi[a][c] = on ? kept[i].hi[size_t(a)] : -std::numeric_limits<float>::infinity();
      }
      n.ref[c] = on ? kept[i].ref : 0;
      n.count[c] = on ? kept[i].count : 0;
    }
    start.used = int(g) + 1;
  }
  start.reach = reach;
  start.tree = identity_;
  return start;
}

std::optional<ClosestHit> Bvh::closest_point(const ClosestStart& start, const Vec3f& q, float max_dist,
                                             uint32_t seed) const {
  return closest_from(&start, q, max_dist, seed);
}

std::optional<ClosestHit> Bvh::closest_point(const Vec3f& qf, float max_dist, uint32_t seed) const {
  return closest_from(nullptr, qf, max_dist, seed);
}

std::optional<ClosestHit> Bvh::closest_from(const ClosestStart* start, const Vec3f& qf, float max_dist,
                                            uint32_t seed) const {
  if (nodes_.empty() || !(max_dist >= 0.0f) || !detail::finite3(qf)) return std::nullopt;
  const Vec3d q = detail::widen(qf);
  const double scale = root_scale_ + std::max({std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[2])});
  Best b{std::isinf(max_dist) ? std::numeric_limits<double>::infinity() : double(max_dist) * double(max_dist),
         1e-19 * scale * scale + 1e-100};
  // Inlined into the walks: called, it is a tenth of a query's time.
  auto test = [&](uint32_t k) __attribute__((always_inline)) { test_item(tris_[k], collinear_[k], q, b); };
  // The seed is tested first, as the walk would test it: the least
  // (distance, face) over the faces within reach is the answer whatever
  // the order, and every face at or below the seed's distance is still met.
  // Where the walk meets the seed again it is passed over: the best only
  // falls in (distance, face) order from the seed's own pair or from the
  // limit it missed, so the same test could not take it a second time.
  uint32_t seed_item = kNoItem;
  if (seed < item_of_.size() && item_of_[seed] != kNoItem) {
    seed_item = item_of_[seed];
    test(seed_item);
  }
  auto offer = [&](uint32_t first, uint32_t count) __attribute__((always_inline)) {
    for (uint32_t k = first; k < first + count; ++k)
      if (k != seed_item) test(k);
  };
  auto answer = [&]() -> std::optional<ClosestHit> {
    if (!b.held) return std::nullopt;
    return ClosestHit{b.tri,
                      {float(b.point[0]), float(b.point[1]), float(b.point[2])},
                      float(std::sqrt(b.d2)),
                      {float(b.w[0]), float(b.w[1]), float(b.w[2])}};
  };

  // The eight-wide tree, nearest child first. Its boxes are the binary
  // tree's and its bounds never above the binary walk's, so it tests every
  // triangle that walk would need; the tie rule above is order-free, so the
  // answer is the same.
  if (!wide_.empty() && wide_reach_ <= kWideReach && std::fabs(qf[0]) <= kWideReach &&
      std::fabs(qf[1]) <= kWideReach && std::fabs(qf[2]) <= kWideReach) {
    if (detail::box_dist2(nodes_[0], q) > b.d2) return answer();
    const float qa[3] = {qf[0], qf[1], qf[2]};
#ifdef QV_WIDE_HAVE_AVX
    if (wide::avx_usable()) {
      if (start && start->used > 0 && start->tree == identity_ && max_dist <= start->reach &&
          start->lo[0] <= qf[0] && qf[0] <= start->hi[0] && start->lo[1] <= qf[1] && qf[1] <= start->hi[1] &&
          start->lo[2] <= qf[2] && qf[2] <= start->hi[2]) {
        closest8::closest_from_avx(*start, wide_.data(), tris_.data(), collinear_.data(), qa, q, seed_item, b);
        return answer();
      }
      closest8::closest_avx(wide_.data(), tris_.data(), collinear_.data(), qa, q, seed_item, b);
      return answer();
    }
#endif
    const wide::Node8* nodes = wide_.data();
    wide::EntryStack stack;
    wide::Entry cur{0, 0, 0.0f};
    for (;;) {
      if (cur.count == 0) {
        const wide::Node8& n = nodes[cur.ref];
        alignas(16) float near[8];
        const float limit = round_down(b.d2);
        const unsigned mask = box_bounds4(n, 0, qa, limit, near) | box_bounds4(n, 4, qa, limit, near + 4) << 4;
        if (mask) {
          const int a = __builtin_ctz(mask);
          if (!(mask & (mask - 1))) {
            cur = wide::Entry{n.ref[a], n.count[a], near[a]};
            continue;
          }
          cur = push_children(nodes, tris_.data(), stack, n, mask, near);
          continue;
        }
      } else {
        offer(cur.ref, cur.count);
      }
      for (;;) {
        if (stack.empty()) return answer();
        cur = stack.pop();
        if (!(double(cur.near) > b.d2)) break;
      }
    }
  }

  struct Entry {
    uint32_t node;
    double d2;
  };
  detail::NodeStack<Entry> stack;
  stack.push({0, detail::box_dist2(nodes_[0], q)});
  while (!stack.empty()) {
    const Entry e = stack.pop();
    if (e.d2 > b.d2) continue;
    const Node& nd = nodes_[e.node];
    if (nd.count > 0) {
      offer(nd.offset, nd.count);
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.offset;
    const double dl = detail::box_dist2(nodes_[l], q), dr = detail::box_dist2(nodes_[r], q);
    const bool right_near = dr < dl;
    const Entry near = right_near ? Entry{r, dr} : Entry{l, dl};
    const Entry far = right_near ? Entry{l, dl} : Entry{r, dr};
    if (far.d2 <= b.d2) {
      stack.push(far);
      stack.push(near);
    } else if (near.d2 <= b.d2) {
      stack.push(near);
    }
  }
  return answer();
}

std::vector<std::optional<ClosestHit>> Bvh::closest_points(std::span<const Vec3f> qs, float max_dist) const {
  std::vector<std::optional<ClosestHit>> out(qs.size());
  // In the coherent order each query is seeded with its predecessor's face;
  // seeds change no answer, so neither do the pieces.
  const std::vector<uint32_t> order = qv_geom::detail::coherent_order(qs);
  qv_jobs::par_pieces(qs.size(), 256, [&](size_t from, size_t to) {
    uint32_t seed = kNoItem;
    for (size_t k = from; k < to; ++k) {
      const size_t i = order.empty() ? k : size_t(order[k]);
      out[i] = closest_point(qs[i], max_dist, seed);
      if (out[i]) seed = out[i]->tri;
    }
  });
  return out;
}

}  // namespace qv_geom::bvh
