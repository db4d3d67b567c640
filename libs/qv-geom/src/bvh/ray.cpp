// Ray queries: nearest hit, all hits, successive crossings.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "../common/pages.hpp"
#include "common.hpp"
#include "order.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::bvh {
namespace {

using detail::cross;
using detail::dot;
using detail::sub;

struct Ray {
  Vec3d o;
  Vec3d d;
  Vec3d inv;  // reciprocal direction, no infinities
  std::array<bool, 3> flat;  // no motion along this axis
  double len;
};

Ray make_ray(const Vec3d& o, const Vec3d& d) {
  Ray r{o, d, {}, {}, std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2])};
  for (int k = 0; k < 3; ++k) {
    r.flat[k] = std::abs(d[k]) < 1e-300;
    r.inv[k] = r.flat[k] ? 1e300 : 1.0 / d[k];
  }
  return r;
}

// The parts the triangle test reads; the wide walks have their own slab data.
Ray make_leaf_ray(const Vec3d& o, const Vec3d& d) {
  return Ray{o, d, {}, {}, std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2])};
}

// qv_mesh::wide::up without the library call or a branch (whether it
// rounds up is data): the next float up is one step of the bits away from
// zero above it, toward zero below it.
[[gnu::always_inline]] inline float up(double x) {
  const float f = float(x);
  const uint32_t b = std::bit_cast<uint32_t>(f);
  const uint32_t next = f > 0.0f ? b + 1 : f < 0.0f ? b - 1 : 1u;
  return std::bit_cast<float>(double(f) < x ? next : b);
}

[[gnu::always_inline]] inline bool valid_ray(const Vec3f& o, const Vec3f& d) {
  return detail::finite3(o) && detail::finite3(d);
}
bool zero_dir(const Vec3d& d) { return d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0; }

// Slab interval of a box: near end already clamped to the lower bound, far
// end not yet clamped to the upper one (that bound shrinks during a search).
struct Slab {
  double near;
  double far;
};

inline Slab slab(const Node& n, const Ray& r, double lo) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double tn = -inf;
  double tf = inf;
  for (int k = 0; k < 3; ++k) {
    if (r.flat[k]) {
      // A ray that does not move along this axis stays inside the slab or
      // outside it for every t. Scaling the offsets instead would make a ray
      // lying exactly in a face plane of the box miss it on one side.
      if (r.o[k] < double(n.min[k]) || r.o[k] > double(n.max[k])) return {inf, -inf};
      continue;
    }
    const double t1 = (double(n.min[k]) - r.o[k]) * r.inv[k];
    const double t2 = (double(n.max[k]) - r.o[k]) * r.inv[k];
    tn = std::max(tn, std::min(t1, t2));
    tf = std::min(tf, std::max(t1, t2));
  }
  return {std::max(tn, lo), tf};
}

inline bool met(const Slab& s, double hi) {
  const double f = std::min(s.far, hi);
  return f + (std::abs(f) + 1.0) * 1e-12 >= s.near;
}

struct TriHit {
  double t;
  double u, v;  // edge parameters of the hit point
};

// Corner weights of a hit at edge parameters u, v: clamped into the
// triangle (the edge tests have a small tolerance) and normalised.
inline std::array<float, 3> weights(double u, double v) {
  const double wa = std::max((1.0 - u) - v, 0.0), wb = std::max(u, 0.0), wc = std::max(v, 0.0);
  const double sum = (wa + wb) + wc;
  return {float(wa / sum), float(wb / sum), float(wc / sum)};
}

// Offers a hit of face `tri` at t (already at least the lower bound) to the
// running nearest hit: taken when t <= hi, and at equal t only by a lower
// face. The one tie rule of every walk. True when taken (hi is then t).
template <class Best>
[[gnu::always_inline]] inline bool offer_hit(uint32_t tri, double t, double u, double v, double& hi,
                                             std::optional<Best>& best) {
  const bool take = best ? (t < best->t || (t == best->t && tri < best->hit.tri)) : t <= hi;
  if (!take) return false;
  best = Best{RayHit{tri, float(t), weights(u, v)}, t};
  hi = t;
  return true;
}

// Both-sided Moeller-Trumbore in f64 with small edge tolerances. The
// determinant floor scales with the triangle's doubled area |e1 x e2|,
// computed here: a stored copy costs a cache miss per leaf item, which is
// dearer than the arithmetic.
[[gnu::always_inline]] inline std::optional<TriHit> hit_triangle(const Ray& r, const std::array<Vec3f, 3>& cs) {
  const Vec3d a = detail::widen(cs[0]), b = detail::widen(cs[1]), c = detail::widen(cs[2]);
  const Vec3d e1 = sub(b, a), e2 = sub(c, a);
  const Vec3d p = cross(r.d, e2);
  const double det = dot(e1, p);
  const Vec3d nrm = cross(e1, e2);
  const double area2 = std::sqrt(dot(nrm, nrm));
  if (!(std::abs(det) > 1e-12 * area2 * r.len)) return std::nullopt;
  const double inv = 1.0 / det;
  const Vec3d s = sub(r.o, a);
  const double u = dot(s, p) * inv;
  if (!(u >= -1e-9 && u <= 1.000000001)) return std::nullopt;
  const Vec3d q = cross(s, e1);
  const double v = dot(r.d, q) * inv;
  if (!(v >= -1e-9) || !(u + v <= 1.000000001)) return std::nullopt;
  return TriHit{dot(e2, q) * inv, u, v};
}

// The items of one tree as the leaf test reads them.
struct Items {
  const Tri* tris;
};

// Offers a leaf's items to the running nearest hit (t_min <= t <= hi; at
// equal t the lowest-numbered face): the one leaf test of both walks. True
// when it lowered `hi`.
template <class Best>
inline bool offer_leaf(const Ray& ray, const Items& items, uint32_t first, uint32_t count, double t_min, double& hi,
                       std::optional<Best>& best) {
  bool lowered = false;
  for (uint32_t k = first; k < first + count; ++k) {
    const auto h = hit_triangle(ray, items.tris[k].corners);
    if (h && h->t >= t_min) lowered |= offer_hit(items.tris[k].id, h->t, h->u, h->v, hi, best);
  }
  return lowered;
}

#ifdef QV_WIDE_HAVE_AVX
#define QV_AVX __attribute__((target("avx")))

// Corner coordinate (corner i, axis k) of four items as f64 lanes.
struct Corners4 {
  __m256d c[3][3];
};

// Items first .. first + 3, the last repeated past `count` (those lanes are
// masked off later). Each item's nine floats are read as two rows of four and
// one float, the rows transposed into lanes.
[[gnu::always_inline]] QV_AVX inline void load4(const Tri* items, uint32_t count, Corners4& out) {
  const float* p[4];
  static_assert(offsetof(Tri, corners) == 0 && sizeof(std::array<Vec3f, 3>) == 9 * sizeof(float));
  for (uint32_t l = 0; l < 4; ++l) p[l] = reinterpret_cast<const float*>(items + (l < count ? l : count - 1));
  for (int half = 0; half < 2; ++half) {
    __m128 r0 = _mm_loadu_ps(p[0] + 4 * half), r1 = _mm_loadu_ps(p[1] + 4 * half);
    __m128 r2 = _mm_loadu_ps(p[2] + 4 * half), r3 = _mm_loadu_ps(p[3] + 4 * half);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m128 rows[4] = {r0, r1, r2, r3};
    for (int j = 0; j < 4; ++j) {
      const int f = 4 * half + j;
      out.c[f / 3][f % 3] = _mm256_cvtps_pd(rows[j]);
    }
  }
  out.c[2][2] = _mm256_cvtps_pd(_mm_setr_ps(p[0][8], p[1][8], p[2][8], p[3][8]));
}

struct Lanes4 {
  alignas(32) double t[4], u[4], v[4];
  unsigned met;  // lanes that hit with t >= t_min
};

[[gnu::always_inline]] QV_AVX inline void sub4(const __m256d a[3], const __m256d b[3], __m256d out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = _mm256_sub_pd(a[i], b[i]);
}
[[gnu::always_inline]] QV_AVX inline void cross4(const __m256d a[3], const __m256d b[3], __m256d out[3]) {
  out[0] = _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
  out[1] = _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
  out[2] = _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
}
[[gnu::always_inline]] QV_AVX inline void dot4(const __m256d a[3], const __m256d b[3], __m256d& out) {
  out = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a[0], b[0]), _mm256_mul_pd(a[1], b[1])), _mm256_mul_pd(a[2], b[2]));
}

// What hit_triangle computes from four items alone, whatever the ray: the
// first corner, both edges and the determinant floor's area part.
struct Shape4 {
  __m256d a[3], e1[3], e2[3];
  __m256d floor_area;  // 1e-12 * |e1 x e2|
};

[[gnu::always_inline]] QV_AVX inline __m256d floor_area4(const __m256d e1[3], const __m256d e2[3]) {
  __m256d nrm[3], n2;
  cross4(e1, e2, nrm);
  const __m256d area2 = _mm256_sqrt_pd((dot4(nrm, nrm, n2), n2));
  return _mm256_mul_pd(_mm256_set1_pd(1e-12), area2);
}

// The corner and the edges only: hit4<false> takes the floor when a lane
// gets past the first edge bound.
[[gnu::always_inline]] QV_AVX inline void edges4(const Corners4& k, Shape4& out) {
  sub4(k.c[1], k.c[0], out.e1);
  sub4(k.c[2], k.c[0], out.e2);
  for (int i = 0; i < 3; ++i) out.a[i] = k.c[0][i];
}

[[gnu::always_inline]] QV_AVX inline void shape4(const Corners4& k, Shape4& out) {
  edges4(k, out);
  out.floor_area = floor_area4(out.e1, out.e2);
}

// What hit4 computes from the ray's origin and four items alone: rays of one
// origin share it, computed once per leaf with the same operations (so the
// same bits).
struct Origin4 {
  __m256d s[3];
  __m256d q[3], e2q;
};

[[gnu::always_inline]] QV_AVX inline void origin4(const Ray& r, const Shape4& k, Origin4& out) {
  const __m256d o[3] = {_mm256_set1_pd(r.o[0]), _mm256_set1_pd(r.o[1]), _mm256_set1_pd(r.o[2])};
  sub4(o, k.a, out.s);
  cross4(out.s, k.e1, out.q);
  dot4(k.e2, out.q, out.e2q);
}

// hit_triangle on four items at once, each lane with exactly its operations
// in its order (AVX without FMA rounds each as the scalar form does).
// `Floored`: k.floor_area is set (shared by a leaf's rays); otherwise it is
// computed here, and only for items a lane may hit: the square root and the
// normal are the dearest part of a test that most items fail at once.
template <bool Floored>
[[gnu::always_inline]] QV_AVX inline Lanes4 hit4(const Ray& r, const Shape4& k, double t_min) {
  const __m256d d[3] = {_mm256_set1_pd(r.d[0]), _mm256_set1_pd(r.d[1]), _mm256_set1_pd(r.d[2])};
  __m256d p[3], s[3], q[3];
  cross4(d, k.e2, p);
  __m256d det, sp, dq, e2q;
  dot4(k.e1, p, det);
  const __m256d abs_det = _mm256_andnot_pd(_mm256_set1_pd(-0.0), det);
  __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  if constexpr (Floored)
    ok = _mm256_cmp_pd(abs_det, _mm256_mul_pd(k.floor_area, _mm256_set1_pd(r.len)), _CMP_GT_OQ);
  const __m256d o[3] = {_mm256_set1_pd(r.o[0]), _mm256_set1_pd(r.o[1]), _mm256_set1_pd(r.o[2])};
  sub4(o, k.a, s);
  dot4(s, p, sp);
  Lanes4 out;
  // Most items miss at the first edge bound. Decide that without the
  // division first, on sp against det with a margin of 1e-7 in u (far above
  // the few units of 1e-16 that the quotient and the products round by), so
  // no lane the exact bound takes is dropped; lanes of a tiny determinant,
  // whose products could round as subnormals, always go on.
  const __m256d sign = _mm256_and_pd(det, _mm256_set1_pd(-0.0));
  const __m256d sp_signed = _mm256_xor_pd(sp, sign);
  const __m256d maybe =
      _mm256_or_pd(_mm256_and_pd(_mm256_cmp_pd(sp_signed, _mm256_mul_pd(abs_det, _mm256_set1_pd(-1e-9 - 1e-7)), _CMP_GE_OQ),
                                 _mm256_cmp_pd(sp_signed, _mm256_mul_pd(abs_det, _mm256_set1_pd(1.000000001 + 1e-7)),
                                               _CMP_LE_OQ)),
                   _mm256_cmp_pd(abs_det, _mm256_set1_pd(1e-280), _CMP_LT_OQ));
  if (!_mm256_movemask_pd(_mm256_and_pd(ok, maybe))) {
    out.met = 0;
    return out;
  }
  if constexpr (!Floored)
    ok = _mm256_cmp_pd(abs_det, _mm256_mul_pd(floor_area4(k.e1, k.e2), _mm256_set1_pd(r.len)), _CMP_GT_OQ);
  const __m256d inv = _mm256_div_pd(_mm256_set1_pd(1.0), det);
  const __m256d u = _mm256_mul_pd(sp, inv);
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(u, _mm256_set1_pd(-1e-9), _CMP_GE_OQ),
                                       _mm256_cmp_pd(u, _mm256_set1_pd(1.000000001), _CMP_LE_OQ)));
  // The rest of the test only decides lanes still in.
  if (!_mm256_movemask_pd(ok)) {
    out.met = 0;
    return out;
  }
  cross4(s, k.e1, q);
  dot4(k.e2, q, e2q);
  const __m256d v = _mm256_mul_pd((dot4(d, q, dq), dq), inv);
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(-1e-9), _CMP_GE_OQ),
                                       _mm256_cmp_pd(_mm256_add_pd(u, v), _mm256_set1_pd(1.000000001), _CMP_LE_OQ)));
  const __m256d t = _mm256_mul_pd(e2q, inv);
  ok = _mm256_and_pd(ok, _mm256_cmp_pd(t, _mm256_set1_pd(t_min), _CMP_GE_OQ));
  _mm256_store_pd(out.t, t);
  _mm256_store_pd(out.u, u);
  _mm256_store_pd(out.v, v);
  out.met = unsigned(_mm256_movemask_pd(ok));
  return out;
}

// hit4 with the origin's part shared, and without its early exits: the
// lanes it decides are still those of hit_triangle, and with no branch the
// tests of a leaf's rays overlap.
[[gnu::always_inline]] QV_AVX inline Lanes4 hit4_shared(const Ray& r, const Shape4& k, const Origin4& sh,
                                                        double t_min) {
  const __m256d d[3] = {_mm256_set1_pd(r.d[0]), _mm256_set1_pd(r.d[1]), _mm256_set1_pd(r.d[2])};
  __m256d p[3];
  cross4(d, k.e2, p);
  __m256d det, sp, dq;
  dot4(k.e1, p, det);
  const __m256d abs_det = _mm256_andnot_pd(_mm256_set1_pd(-0.0), det);
  const __m256d floor = _mm256_mul_pd(k.floor_area, _mm256_set1_pd(r.len));
  __m256d ok = _mm256_cmp_pd(abs_det, floor, _CMP_GT_OQ);
  dot4(sh.s, p, sp);
  const __m256d inv = _mm256_div_pd(_mm256_set1_pd(1.0), det);
  const __m256d u = _mm256_mul_pd(sp, inv);
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(u, _mm256_set1_pd(-1e-9), _CMP_GE_OQ),
                                       _mm256_cmp_pd(u, _mm256_set1_pd(1.000000001), _CMP_LE_OQ)));
  const __m256d v = _mm256_mul_pd((dot4(d, sh.q, dq), dq), inv);
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(-1e-9), _CMP_GE_OQ),
                                       _mm256_cmp_pd(_mm256_add_pd(u, v), _mm256_set1_pd(1.000000001), _CMP_LE_OQ)));
  const __m256d t = _mm256_mul_pd(sh.e2q, inv);
  ok = _mm256_and_pd(ok, _mm256_cmp_pd(t, _mm256_set1_pd(t_min), _CMP_GE_OQ));
  Lanes4 out;
  _mm256_store_pd(out.t, t);
  _mm256_store_pd(out.u, u);
  _mm256_store_pd(out.v, v);
  out.met = unsigned(_mm256_movemask_pd(ok));
  return out;
}

// Offers the first n lanes that hit, in lane order, as offer_leaf does.
template <class Best>
[[gnu::always_inline]] inline bool offer_lanes(const Lanes4& h, const Tri* tris, uint32_t n, double& hi,
                                               std::optional<Best>& best) {
  bool lowered = false;
  unsigned met = h.met & ((1u << n) - 1);
  while (met) {
    const int l = __builtin_ctz(met);
    met &= met - 1;
    lowered |= offer_hit(tris[l].id, h.t[l], h.u[l], h.v[l], hi, best);
  }
  return lowered;
}

// A leaf's items tested four at a time; offer(hits, items, n) takes the
// first n lanes of each four, which are offered in item order.
template <class Offer>
[[gnu::always_inline]] QV_AVX inline bool leaf_fours(const Ray& ray, const Items& items, uint32_t first,
                                                     uint32_t count, double t_min, Offer&& offer) {
  bool lowered = false;
  for (uint32_t at = first; at < first + count; at += 4) {
    const uint32_t n = std::min<uint32_t>(4, first + count - at);
    Corners4 k;
    load4(items.tris + at, n, k);
    Shape4 shape;
    edges4(k, shape);
    lowered |= offer(hit4<false>(ray, shape, t_min), items.tris + at, n);
  }
  return lowered;
}

// offer_leaf four items at a time, the items offered in the same order.
template <class Best>
[[gnu::always_inline]] QV_AVX inline bool offer_leaf_avx(const Ray& ray, const Items& items, uint32_t first,
                                                         uint32_t count, double t_min, double& hi,
                                                         std::optional<Best>& best) {
  return leaf_fours(ray, items, first, count, t_min, [&](const Lanes4& h, const Tri* tris, uint32_t n) {
    return offer_lanes(h, tris, n, hi, best);
  });
}
#endif

}  // namespace

std::optional<Bvh::FirstHit> Bvh::first_hit(const Vec3d& o, const Vec3d& d, double t_min, double t_max,
                                            bool valid) const {
  if (!valid || nodes_.empty() || !(t_min <= t_max) || zero_dir(d)) return std::nullopt;
  namespace wide = qv_mesh::wide;
  // o and d are widened f32 values, so the f32 copies are exact.
  const float of[3] = {float(o[0]), float(o[1]), float(o[2])};
  const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
  const wide::Ray4 r4 = wide::make_ray4(of, df, std::numeric_limits<float>::denorm_min(), wide_reach_);
  if (!r4.usable) return first_hit_binary(o, d, t_min, t_max);
#ifdef QV_WIDE_HAVE_AVX
  if (wide::avx_usable()) return first_hit_avx(r4, o, d, t_min, t_max);
#endif
  const Ray ray = make_leaf_ray(o, d);
  const Items items{tris_.data()};
  double hi = t_max;
  float hi_f = wide::up(hi);
  const float lo_f = wide::down(t_min);
  std::optional<FirstHit> best;
  wide::walk(wide_.data(), r4, lo_f, hi_f, [&](uint32_t first, uint32_t count) {
    if (offer_leaf(ray, items, first, count, t_min, hi, best)) hi_f = up(hi);
  });
  return best;
}

#ifdef QV_WIDE_HAVE_AVX
// first_hit's walk with the AVX box and leaf tests: the same answers.
QV_AVX std::optional<Bvh::FirstHit> Bvh::first_hit_avx(const qv_mesh::wide::Ray4& r4, const Vec3d& o,
                                                        const Vec3d& d, double t_min, double t_max) const {
  namespace wide = qv_mesh::wide;
  struct Leaf {
    const Ray& ray;
    const Items& items;
    double t_min;
    double& hi;
    float& hi_f;
    std::optional<FirstHit>& best;
    [[gnu::always_inline]] QV_AVX void operator()(uint32_t first, uint32_t count) const {
      if (offer_leaf_avx(ray, items, first, count, t_min, hi, best)) hi_f = up(hi);
    }
  };
  const Ray ray = make_leaf_ray(o, d);
  const Items items{tris_.data()};
  double hi = t_max;
  float hi_f = wide::up(hi);
  const float lo_f = wide::down(t_min);
  std::optional<FirstHit> best;
  wide::walk8_avx(wide_.data(), r4, lo_f, hi_f, Leaf{ray, items, t_min, hi, hi_f, best});
  return best;
}
#endif

namespace {

// A lane's running nearest hit: its edge parameters are kept and made into
// weights once, for the hit that stays (weights() of them, the same bits);
// the divisions of every hit a nearer one replaces are saved.
struct LaneBest {
  double t, u, v;
  uint32_t tri;  // kNoLaneHit: none yet
};
constexpr uint32_t kNoLaneHit = std::numeric_limits<uint32_t>::max();

// One ray of an interleaved batch: first_hit_avx's walk cut into steps.
struct Lane {
  // A node's ranked children go straight into their places on it.
  qv_mesh::wide::SlotStack stack;
  qv_mesh::wide::Entry cur;
  qv_mesh::wide::Ray4 r4;
  // Per axis the offsets (in floats from a node's first row) of the rows of
  // the faces the ray enters and leaves by, set with r4 for a ray moving
  // along every axis (`moving`): hit8_avx would choose them node by node.
  uint32_t enter_at[3], leave_at[3];
  bool moving;
  Ray ray;
  double hi;
  float hi_f, lo_f;
  size_t index;
  LaneBest best;
};

// hit8_avx for the lane: its operations in their order (the same bits),
// the rows by the lane's offsets.
[[gnu::always_inline]] QV_AVX inline unsigned boxes8(const qv_mesh::wide::Node8& n, const Lane& l, float* near) {
  if (!l.moving) [[unlikely]]
    return qv_mesh::wide::hit8_avx(n, l.r4, l.lo_f, l.hi_f, near);
  __m256 tn = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  __m256 tf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const float* rows = &n.lo[0][0];
#pragma GCC unroll 3
  for (int a = 0; a < 3; ++a) {
    const __m256 o = _mm256_set1_ps(l.r4.o[a]);
    const __m256 inv = _mm256_set1_ps(l.r4.inv[a]);
    tn = _mm256_max_ps(tn, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(rows + l.enter_at[a]), o), inv));
    tf = _mm256_min_ps(tf, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(rows + l.leave_at[a]), o), inv));
  }
  qv_mesh::wide::widen8(tn, tf, _mm256_set1_ps(l.lo_f), _mm256_set1_ps(l.hi_f));
  _mm256_storeu_ps(near, tn);
  return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OS)));
}

// Starts fetching what the lane's next step reads.
[[gnu::always_inline]] inline void fetch(const qv_mesh::wide::Node8* nodes, const Items& items,
                                         const qv_mesh::wide::Entry& e) {
  if (e.count == 0) {
    const char* p = reinterpret_cast<const char*>(nodes + e.ref);
    for (size_t line = 0; line < sizeof(qv_mesh::wide::Node8); line += 64) _mm_prefetch(p + line, _MM_HINT_T0);
    return;
  }
  // A leaf's items (corners and face numbers) may start and end inside a
  // line: fetch every line they touch.
  const uintptr_t from = reinterpret_cast<uintptr_t>(items.tris + e.ref) & ~uintptr_t(63);
  const uintptr_t to = reinterpret_cast<uintptr_t>(items.tris + e.ref + e.count);
  for (uintptr_t line = from; line < to; line += 64) _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// Enters the nearest of a node's met children (mask, near) and keeps the
// others on the stack. The entry is fetched from registers, then stored:
// read back at once, its halves would wait on the store.
[[gnu::always_inline]] QV_AVX inline void enter(const qv_mesh::wide::Node8* nodes, const Items& items, Lane& l,
                                                const qv_mesh::wide::Node8& n, unsigned mask, const float* near) {
  namespace wide = qv_mesh::wide;
  const int a = __builtin_ctz(mask);
  const unsigned rest = mask & (mask - 1);
  wide::Entry cur;
  if (!rest) {
    cur = wide::Entry{n.ref[a], n.count[a], near[a]};
  } else if (!(rest & (rest - 1))) {
    const int b = __builtin_ctz(rest);
    const wide::Entry ea{n.ref[a], n.count[a], near[a]}, eb{n.ref[b], n.count[b], near[b]};
    if (eb.near < ea.near) {
      l.stack.push(ea);
      cur = eb;
    } else {
      l.stack.push(eb);
      cur = ea;
    }
  } else {
    // Each child stored at its rank above the top; the nearest, last, is
    // entered. The others are left unfetched until popped: with eight rays
    // in flight the fetches of children a hit later drops would take the
    // miss slots.
    wide::Entry* e = l.stack.room();
    const int k = wide::ranked8_avx(n, near, mask, e);
    cur = e[k - 1];
    l.stack.raise(uint32_t(k - 1));
  }
  fetch(nodes, items, cur);
  l.cur = cur;
}

// Pops the next entry still nearer than the hit held; false when none is.
[[gnu::always_inline]] QV_AVX inline bool next(const qv_mesh::wide::Node8* nodes, const Items& items, Lane& l) {
  qv_mesh::wide::Entry cur;
  do {
    if (l.stack.empty()) return false;
    cur = l.stack.pop();
  } while (cur.near > l.hi_f);
  fetch(nodes, items, cur);
  l.cur = cur;
  return true;
}

// offer_leaf_avx for a lane: the same lanes offered in the same order under
// offer_hit's rule (hi is the held hit's t once there is one, and no face
// numbers kNoLaneHit). True when it lowered l.hi.
[[gnu::always_inline]] QV_AVX inline bool offer_leaf_lane(const Items& items, Lane& l, double t_min) {
  return leaf_fours(l.ray, items, l.cur.ref, l.cur.count, t_min, [&](const Lanes4& h, const Tri* tris, uint32_t n) {
    bool lowered = false;
    for (unsigned met = h.met & ((1u << n) - 1); met; met &= met - 1) {
      const int c = __builtin_ctz(met);
      const uint32_t tri = tris[c].id;
      if (h.t[c] < l.hi || (h.t[c] == l.hi && tri < l.best.tri)) {
        l.best = LaneBest{h.t[c], h.u[c], h.v[c], tri};
        l.hi = h.t[c];
        lowered = true;
      }
    }
    return lowered;
  });
}

// One pass of the walk's loop (wide_walk.inc) for the lane: a node's boxes
// or a leaf's items, then the next entry. False when the walk has ended.
[[gnu::always_inline]] QV_AVX inline bool step(const qv_mesh::wide::Node8* nodes, const Items& items, Lane& l,
                                               double t_min) {
  if (l.cur.count == 0) {
    const qv_mesh::wide::Node8& n = nodes[l.cur.ref];
    float near[8];
    const unsigned mask = boxes8(n, l, near);
    if (mask) {
      enter(nodes, items, l, n, mask, near);
      return true;
    }
  } else if (offer_leaf_lane(items, l, t_min)) {
    l.hi_f = up(l.hi);
  }
  return next(nodes, items, l);
}

// Eight points or directions by axis in lanes (three loads, five shuffles).
[[gnu::always_inline]] QV_AVX inline void soa8(const Vec3f* v, __m256 out[3]) {
  static_assert(sizeof(Vec3f) == 3 * sizeof(float));
  const float* f = v->data();
  const __m256 m03 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f)), _mm_loadu_ps(f + 12), 1);
  const __m256 m14 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f + 4)), _mm_loadu_ps(f + 16), 1);
  const __m256 m25 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f + 8)), _mm_loadu_ps(f + 20), 1);
  const __m256 xy = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));
  const __m256 yz = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));
  out[0] = _mm256_shuffle_ps(m03, xy, _MM_SHUFFLE(2, 0, 3, 0));
  out[1] = _mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0));
  out[2] = _mm256_shuffle_ps(yz, m25, _MM_SHUFFLE(3, 0, 3, 1));
}

// The setup of eight rays at once for casts_avx (make_ray4 and
// make_leaf_ray's length in lanes, each lane with the scalar operations in
// their order): bit r of `fast` for ray r when the wide test takes it and it
// moves along every axis, which needs finite parts in range and a direction
// other than zero, so the input checks only decide the others.
struct Setup8 {
  alignas(32) float o[3][8];
  alignas(32) float inv[3][8];
  alignas(32) double len[8];
  unsigned fast;
};

QV_AVX void setup8(const Vec3f* origins, const Vec3f* dirs, unsigned n, Setup8& s) {
  namespace wide = qv_mesh::wide;
  __m256 o_v[3], d_v[3];
  if (n == 8) {
    soa8(origins, o_v);
    soa8(dirs, d_v);
  } else {
    alignas(32) float part[6][8];
    for (int a = 0; a < 6; ++a)
      for (unsigned r = 0; r < 8; ++r) part[a][r] = r < n ? (a < 3 ? origins[r][a] : dirs[r][a - 3]) : 1.0f;
    for (int a = 0; a < 3; ++a) {
      o_v[a] = _mm256_load_ps(part[a]);
      d_v[a] = _mm256_load_ps(part[3 + a]);
    }
  }
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 reach = _mm256_set1_ps(wide::kReach), least = _mm256_set1_ps(1.0f / wide::kReach);
  __m256 take = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int a = 0; a < 3; ++a) {
    const __m256 ad = _mm256_and_ps(d_v[a], abs_mask);
    take = _mm256_and_ps(take, _mm256_cmp_ps(_mm256_and_ps(o_v[a], abs_mask), reach, _CMP_LE_OQ));
    take = _mm256_and_ps(take,
                         _mm256_and_ps(_mm256_cmp_ps(ad, reach, _CMP_LE_OQ), _mm256_cmp_ps(ad, least, _CMP_GE_OQ)));
    _mm256_store_ps(s.o[a], o_v[a]);
    _mm256_store_ps(s.inv[a], _mm256_div_ps(_mm256_set1_ps(1.0f), d_v[a]));
  }
  for (int q = 0; q < 2; ++q) {
    __m256d d2[3];
    for (int a = 0; a < 3; ++a) {
      const __m256d d = _mm256_cvtps_pd(q ? _mm256_extractf128_ps(d_v[a], 1) : _mm256_castps256_ps128(d_v[a]));
      d2[a] = _mm256_mul_pd(d, d);
    }
    _mm256_store_pd(s.len + 4 * q, _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(d2[0], d2[1]), d2[2])));
  }
  s.fast = unsigned(_mm256_movemask_ps(take)) & ((1u << n) - 1);
}

}  // namespace

// Rays from .. to eight at a time in turns: a walk waits on memory for
// most of its time, and the other rays' steps fill that wait. Rays the
// wide test does not take are answered by ray_cast as they come. The box
// test is hit8_avx's, as the single ray's: a leaf hit may lie just outside
// its box (the triangle test's tolerances), so a test meeting other boxes,
// however safely widened, can change a hit.
QV_AVX void Bvh::casts_avx(size_t from, size_t to, std::span<const Vec3f> origins, std::span<const Vec3f> dirs,
                           float max_t, std::optional<RayHit>* out) const {
  namespace wide = qv_mesh::wide;
  constexpr int kLanes = 8;
  const Items items{tris_.data()};
  const double t_max = double(max_t);
  Lane lanes[kLanes];
  bool busy[kLanes] = {};
  size_t next = from;
  const float hi_f = wide::up(t_max), lo_f = wide::down(0.0);
  // The lane's walk from the root for ray i, once its ray is set.
  auto begin = [&](Lane& l, size_t i) {
    l.moving = !(l.r4.flat[0] | l.r4.flat[1] | l.r4.flat[2]);
    for (int a = 0; a < 3; ++a) {
      const uint32_t flip = l.r4.neg[a] ? 3 * 8 : 0;
      l.enter_at[a] = uint32_t(8 * a) + flip;
      l.leave_at[a] = uint32_t(8 * a + 3 * 8) - flip;
    }
    l.hi = t_max;
    l.hi_f = hi_f;
    l.lo_f = lo_f;
    l.cur = wide::Entry{0, 0, -std::numeric_limits<float>::infinity()};
    l.index = i;
    l.best.tri = kNoLaneHit;
    fetch(wide_.data(), items, l.cur);
  };
  // Sets the lane to walk ray i; false when the ray is answered at once.
  auto start_one = [&](Lane& l, size_t i) {
    const Vec3f& of = origins[i];
    const Vec3f& df = dirs[i];
    const Vec3d o = detail::widen(of), d = detail::widen(df);
    if (!valid_ray(of, df) || nodes_.empty() || !(0.0 <= t_max) || zero_dir(d)) {
      out[i] = std::nullopt;
      return false;
    }
    l.r4 = wide::make_ray4(of.data(), df.data(), std::numeric_limits<float>::denorm_min(), wide_reach_);
    if (!l.r4.usable) {
      out[i] = ray_cast(of, df, max_t);
      return false;
    }
    l.ray = make_leaf_ray(o, d);
    begin(l, i);
    return true;
  };
  // Rays set up eight at a time (setup8); those it leaves, one by one.
  const bool walkable = !nodes_.empty() && 0.0 <= t_max && wide_reach_ <= wide::kReach;
  Setup8 s;
  s.fast = 0;
  size_t base = from;
  unsigned at = 0, have = 0;
  auto start = [&](Lane& l) {
    for (;;) {
      if (at == have) {
        if (next >= to) return false;
        base = next;
        have = unsigned(std::min<size_t>(8, to - next));
        next += have;
        at = 0;
        if (walkable) {
          setup8(origins.data() + base, dirs.data() + base, have, s);
        } else {
          s.fast = 0;
        }
      }
      const unsigned r = at++;
      const size_t i = base + r;
      if (!(s.fast >> r & 1)) {
        if (start_one(l, i)) return true;
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        l.r4.o[a] = s.o[a][r];
        l.r4.inv[a] = s.inv[a][r];
        l.r4.flat[a] = false;
        l.r4.neg[a] = s.inv[a][r] < 0.0f;
        l.ray.o[a] = double(s.o[a][r]);
        l.ray.d[a] = double(dirs[i][a]);
        l.ray.inv[a] = 0.0;
        l.ray.flat[a] = false;
      }
      l.r4.usable = true;
      l.ray.len = s.len[r];
      begin(l, i);
      return true;
    }
  };
  int live = 0;
  for (int k = 0; k < kLanes; ++k) live += busy[k] = start(lanes[k]);
  while (live > 0) {
    for (int k = 0; k < kLanes; ++k) {
      if (!busy[k]) continue;
      Lane& l = lanes[k];
      if (step(wide_.data(), items, l, 0.0)) continue;
      // Made in place, not assigned: assigning (or emplacing) reads the old
      // answer's flag first, a load that misses on every ray of a fresh
      // buffer and holds up the walks behind it. The answers are
      // trivially destructible, so nothing is lost by not ending the old.
      static_assert(std::is_trivially_destructible_v<std::optional<RayHit>>);
      if (l.best.tri == kNoLaneHit)
        std::construct_at(out + l.index);
      else
        std::construct_at(out + l.index, RayHit{l.best.tri, float(l.best.t), weights(l.best.u, l.best.v)});
      if (!(busy[k] = start(l))) --live;
    }
  }
}

#ifdef QV_WIDE_HAVE_AVX
namespace {

// Rays a packet walks together, in parts of eight lanes (the depth frame,
// one core: 16 rays about 10 % and 32 about 15 % less time than 8; at most
// 32, the bits of a packet's ray set).
constexpr uint32_t kPacketRays = 32;

// A child waiting in the packet walk: the rays that met its box and an
// entry distance no later than any of theirs widened (the smallest of them,
// or the span's). A ray whose bound fell below that drops out; one whose own
// entry lies beyond its bound may stay in and tests more than its walk
// would, which changes no answer.
struct PacketEntry {
  uint32_t ref;
  uint32_t count;
  unsigned rays;
  float first;
};

// Each node pushes at most seven children and the wide tree is no deeper
// than the binary one (at most 72 levels).
class PacketStack {
 public:
  bool empty() const { return size_ == 0; }
  void push(const PacketEntry& e) {
    if (size_ == kCapacity) [[unlikely]] {
      std::fputs("qv_geom::bvh: tree deeper than its packet stack\n", stderr);
      std::abort();
    }
    items_[size_++] = e;
  }
  PacketEntry pop() { return items_[--size_]; }

 private:
  static constexpr size_t kCapacity = 7 * 72 + 8;
  PacketEntry items_[kCapacity];
  size_t size_ = 0;
};

// Bit 8 r + c to bit 8 c + r (an 8 x 8 bit matrix transposed).
inline uint64_t transpose8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// The largest of eight lanes.
[[gnu::always_inline]] QV_AVX inline float largest(__m256 v) {
  __m256 m = _mm256_max_ps(v, _mm256_permute2f128_ps(v, v, 1));
  m = _mm256_max_ps(m, _mm256_permute_ps(m, 0x4e));
  m = _mm256_max_ps(m, _mm256_permute_ps(m, 0xb1));
  return _mm256_cvtss_f32(m);
}

// The largest lane of k vectors.
template <int k>
[[gnu::always_inline]] QV_AVX inline float largest_of(const __m256* v) {
  __m256 m = v[0];
  for (int i = 1; i < k; ++i) m = _mm256_max_ps(m, v[i]);
  return largest(m);
}

// The smallest of eight lanes.
[[gnu::always_inline]] QV_AVX inline float smallest(__m256 v) {
  __m256 m = _mm256_min_ps(v, _mm256_permute2f128_ps(v, v, 1));
  m = _mm256_min_ps(m, _mm256_permute_ps(m, 0x4e));
  m = _mm256_min_ps(m, _mm256_permute_ps(m, 0xb1));
  return _mm256_cvtss_f32(m);
}

// Lane r all ones, the others zero.
alignas(32) constexpr int32_t kLaneBits[8][8] = {{-1, 0, 0, 0, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 0, 0, 0},
                                                  {0, 0, -1, 0, 0, 0, 0, 0}, {0, 0, 0, -1, 0, 0, 0, 0},
                                                  {0, 0, 0, 0, -1, 0, 0, 0}, {0, 0, 0, 0, 0, -1, 0, 0},
                                                  {0, 0, 0, 0, 0, 0, -1, 0}, {0, 0, 0, 0, 0, 0, 0, -1}};
[[gnu::always_inline]] QV_AVX inline __m256 lane(int r) {
  return _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneBits[r])));
}

// The lanes of the set bits of `rays` all ones, the others zero.
[[gnu::always_inline]] QV_AVX inline __m256 lanes_of(unsigned rays) {
  const __m128i v = _mm_set1_epi32(int(rays));
  const __m128i lo = _mm_setr_epi32(1, 2, 4, 8), hi = _mm_setr_epi32(16, 32, 64, 128);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, lo), lo))),
                              _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, hi), hi)), 1);
}

// Lanes (bit r) whose bits equal b's.
[[gnu::always_inline]] QV_AVX inline unsigned same_bits8(__m256 a, __m256 b) {
  const __m128i lo = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_castps256_ps128(a)), _mm_castps_si128(_mm256_castps256_ps128(b)));
  const __m128i hi =
      _mm_cmpeq_epi32(_mm_castps_si128(_mm256_extractf128_ps(a, 1)), _mm_castps_si128(_mm256_extractf128_ps(b, 1)));
  return unsigned(_mm_movemask_ps(_mm_castsi128_ps(lo))) | unsigned(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 4;
}

}  // namespace

// Up to kPacketRays rays through the eight-wide tree together, as parts of
// eight lanes that share each node's fetch and box test: a node is entered
// when any ray of the packet meets it, and each ray's own box test and
// bound decide which children and leaves it takes part in, so every ray
// tests the leaves its single walk would (and perhaps more, which the
// order-free tie rule makes harmless). A leaf's triangle shapes are computed
// once for all its rays. Rays the wide test does not take, or that stand
// still along an axis, are answered by ray_cast.
QV_AVX void Bvh::packet_avx(const Vec3f* origins, const Vec3f* dirs, uint32_t n, float max_t,
                            std::optional<RayHit>* out) const {
  namespace wide = qv_mesh::wide;
  constexpr int kParts = kPacketRays / 8;
  constexpr uint32_t kRays = kPacketRays;
  const Items items{tris_.data()};
  const double t_max = double(max_t);
  if (!(0.0 <= t_max)) {
    for (uint32_t r = 0; r < n; ++r) out[r] = std::nullopt;
    return;
  }
  // The packet's input by axis in lanes (origin, then direction), part h in
  // o_v[h], d_v[h]; lanes not in use hold a ray the checks take, masked off
  // below.
  __m256 o_v[kParts][3], d_v[kParts][3];
  for (uint32_t h = 0; h < kParts; ++h) {
    const uint32_t from = 8 * h, in_part = n > from ? std::min<uint32_t>(8, n - from) : 0;
    if (in_part == 8) {
      soa8(origins + from, o_v[h]);
      soa8(dirs + from, d_v[h]);
    } else {
      alignas(32) float part[6][8];
      for (int a = 0; a < 6; ++a)
        for (uint32_t r = 0; r < 8; ++r)
          part[a][r] = r < in_part ? (a < 3 ? origins[from + r][a] : dirs[from + r][a - 3]) : 1.0f;
      for (int a = 0; a < 3; ++a) {
        o_v[h][a] = _mm256_load_ps(part[a]);
        d_v[h][a] = _mm256_load_ps(part[3 + a]);
      }
    }
  }
  alignas(32) float in[6][kRays];
  for (int h = 0; h < kParts; ++h)
    for (int a = 0; a < 3; ++a) {
      _mm256_store_ps(in[a] + 8 * h, o_v[h][a]);
      _mm256_store_ps(in[3 + a] + 8 * h, d_v[h][a]);
    }
  // make_ray4 for all rays at once (a correctly rounded quotient per lane,
  // as the scalar one): a ray the wide test takes that moves along every
  // axis has finite parts in range and a direction other than zero, so the
  // input checks only decide the others.
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 reach = _mm256_set1_ps(wide::kReach), least = _mm256_set1_ps(1.0f / wide::kReach);
  __m256 inv_all[kParts][3];
  unsigned taken = 0;
  for (int h = 0; h < kParts; ++h) {
    __m256 take = wide_reach_ <= wide::kReach ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
    for (int a = 0; a < 3; ++a) {
      inv_all[h][a] = _mm256_div_ps(_mm256_set1_ps(1.0f), d_v[h][a]);
      const __m256 ad = _mm256_and_ps(d_v[h][a], abs_mask);
      take = _mm256_and_ps(take, _mm256_cmp_ps(_mm256_and_ps(o_v[h][a], abs_mask), reach, _CMP_LE_OQ));
      take = _mm256_and_ps(take,
                           _mm256_and_ps(_mm256_cmp_ps(ad, reach, _CMP_LE_OQ), _mm256_cmp_ps(ad, least, _CMP_GE_OQ)));
    }
    taken |= unsigned(_mm256_movemask_ps(take)) << (8 * h);
  }
  const unsigned used = n >= 32 ? ~0u : (1u << n) - 1;
  const unsigned live = taken & used;
  for (unsigned rs = used & ~live; rs; rs &= rs - 1) {
    const int r = __builtin_ctz(rs);
    const bool none = !valid_ray(origins[r], dirs[r]) || zero_dir(detail::widen(dirs[r]));
    out[r] = none ? std::nullopt : ray_cast(origins[r], dirs[r], max_t);
  }
  if (!live) return;
  unsigned live_h[kParts];
  for (int h = 0; h < kParts; ++h) live_h[h] = live >> (8 * h) & 0xffu;
  // The leaf test's length of each direction, in make_leaf_ray's order.
  alignas(32) double lens[kRays];
  for (int q = 0; q < 2 * kParts; ++q) {
    __m256d d2[3];
    for (int a = 0; a < 3; ++a) {
      const __m256 dh = d_v[q / 2][a];
      const __m256d d = _mm256_cvtps_pd(q % 2 ? _mm256_extractf128_ps(dh, 1) : _mm256_castps256_ps128(dh));
      d2[a] = _mm256_mul_pd(d, d);
    }
    _mm256_store_pd(lens + 4 * q, _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(d2[0], d2[1]), d2[2])));
  }
  alignas(32) float inv_lanes[3][kRays];
  for (int h = 0; h < kParts; ++h)
    for (int a = 0; a < 3; ++a) _mm256_store_ps(inv_lanes[a] + 8 * h, inv_all[h][a]);
  Ray rays[kRays];
  for (unsigned rs = live; rs; rs &= rs - 1) {
    const int r = __builtin_ctz(rs);
    Ray& ray = rays[r];
    for (int a = 0; a < 3; ++a) {
      ray.o[a] = double(in[a][r]);
      ray.d[a] = double(in[3 + a][r]);
    }
    ray.len = lens[r];
  }
  // The single walks' rays, for nodes tested ray by ray (made when first needed).
  wide::Ray4 r4s[kRays];
  bool r4s_made = false;
  // Each ray's nearest hit so far; t starts at the bound, which with the
  // face past every face number takes the single walk's first offers
  // (t <= bound) and then its tie rule. The corner weights are computed
  // once, from the answer's edge parameters.
  struct Nearest {
    double t, u, v;
    uint32_t tri;
  };
  constexpr uint32_t kNoFace = std::numeric_limits<uint32_t>::max();
  Nearest best[kRays];
  alignas(32) float hi_lanes[kRays];
  alignas(32) float nears[kRays][8];  // per ray, its entries of the node's children (read only where written)
  for (uint32_t r = 0; r < kRays; ++r) best[r] = Nearest{t_max, 0.0, 0.0, kNoFace};
  const float lo_f = wide::down(0.0);
  // Made in lanes and stored whole: a vector load of scalar stores would wait on them.
  __m256 live_v[kParts], hi_v[kParts];
  for (int h = 0; h < kParts; ++h) {
    live_v[h] = lanes_of(live_h[h]);
    hi_v[h] = _mm256_blendv_ps(_mm256_set1_ps(-std::numeric_limits<float>::infinity()),  // a lane not in use meets nothing
                               _mm256_set1_ps(wide::up(t_max)), live_v[h]);
    _mm256_store_ps(hi_lanes + 8 * h, hi_v[h]);
  }
  // Rays of one origin bit for bit share each leaf's origin part; with each
  // axis's direction sign shared too they make a span (make_span's, from
  // the lanes: a ray the wide test takes moves along every axis).
  const int lead = __builtin_ctz(live);
  bool one_origin = true, same_signs = true;
  wide::RaySpan span;
  for (int a = 0; a < 3; ++a) {
    unsigned neg = 0;
    __m256 lo = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 hi = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (int h = 0; h < kParts; ++h) {
      one_origin &= (same_bits8(o_v[h][a], _mm256_set1_ps(in[a][lead])) & live_h[h]) == live_h[h];
      neg |= (unsigned(_mm256_movemask_ps(inv_all[h][a])) & live_h[h]) << (8 * h);
      lo = _mm256_min_ps(lo, _mm256_blendv_ps(_mm256_set1_ps(std::numeric_limits<float>::infinity()), inv_all[h][a],
                                              live_v[h]));
      hi = _mm256_max_ps(hi, _mm256_blendv_ps(_mm256_set1_ps(-std::numeric_limits<float>::infinity()), inv_all[h][a],
                                              live_v[h]));
    }
    same_signs &= neg == 0 || neg == live;
    span.o[a] = in[a][lead];
    span.neg[a] = neg != 0;
    span.inv_lo[a] = smallest(lo);
    span.inv_hi[a] = largest(hi);
  }
  const bool spanned = one_origin && same_signs;
  // Each axis's reciprocals by ray, for the children tested against all rays.
  __m256 inv_v[kParts][3];
  for (int h = 0; h < kParts; ++h)
    for (int a = 0; a < 3; ++a) inv_v[h][a] = _mm256_and_ps(inv_all[h][a], live_v[h]);
  // The span's bound: the largest of the live rays' (lanes not in use hold
  // -inf), which holds for any subset of them.
  float hi_max = largest_of<kParts>(hi_v);

  PacketStack stack;
  PacketEntry cur{0, 0, live, -std::numeric_limits<float>::infinity()};
  for (;;) {
    if (cur.count == 0) {
      const wide::Node8& node = wide_[cur.ref];
      PacketEntry kids[8];
      int k = 0;
      auto add = [&](int c, unsigned who, float first) {
        PacketEntry e{node.ref[c], node.count[c], who, first};
        int j = k++;
        while (j > 0 && kids[j - 1].first < e.first) {  // descending: the nearest last
          kids[j] = kids[j - 1];
          --j;
        }
        kids[j] = e;
      };
      // A spanned packet first takes the span's one box test. A node passes
      // every ray on to the inner children the span meets: a ray that meets
      // none of their boxes only visits nodes, since a node with leaf
      // children tests its rays exactly and gives each leaf exactly its
      // rays.
      bool per_ray = true;
      if (spanned && (cur.rays & (cur.rays - 1))) {
        alignas(32) float near_s[8];
        const unsigned m = wide::hit8_span_avx(node, span, lo_f, hi_max, near_s);
        const __m128i zero = _mm_setzero_si128();
        const __m128i* counts = reinterpret_cast<const __m128i*>(node.count);
        const unsigned inner =
            unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(counts), zero)))) |
            unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(counts + 1), zero)))) << 4;
        per_ray = false;
        for (unsigned cs = m & inner; cs; cs &= cs - 1) add(__builtin_ctz(cs), cur.rays, near_s[__builtin_ctz(cs)]);
        if (m & ~inner) {
          // Only the leaves the span meets can meet a ray: test each of
          // them against all the rays at once, lane r with ray r's own
          // arithmetic of hit8_avx, so the same rays and entries as the
          // per-ray test. A part without rays here is skipped.
          unsigned cur_h[kParts];
          __m256 rays_v[kParts];
          for (int h = 0; h < kParts; ++h) {
            cur_h[h] = cur.rays >> (8 * h) & 0xffu;
            rays_v[h] = lanes_of(cur_h[h]);
          }
          for (unsigned cs = m & ~inner; cs; cs &= cs - 1) {
            const int c = __builtin_ctz(cs);
            float enter[3], leave[3];
            for (int a = 0; a < 3; ++a) {
              enter[a] = (span.neg[a] ? node.hi[a][c] : node.lo[a][c]) - span.o[a];
              leave[a] = (span.neg[a] ? node.lo[a][c] : node.hi[a][c]) - span.o[a];
            }
            unsigned who = 0;
            for (int h = 0; h < kParts; ++h) {
              if (!cur_h[h]) continue;
              __m256 tn = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
              __m256 tf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
              for (int a = 0; a < 3; ++a) {
                tn = _mm256_max_ps(tn, _mm256_mul_ps(_mm256_set1_ps(enter[a]), inv_v[h][a]));
                tf = _mm256_min_ps(tf, _mm256_mul_ps(_mm256_set1_ps(leave[a]), inv_v[h][a]));
              }
              wide::widen8(tn, tf, _mm256_set1_ps(lo_f), hi_v[h]);
              const __m256 met = _mm256_and_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OS), rays_v[h]);
              who |= unsigned(_mm256_movemask_ps(met)) << (8 * h);
            }
            // The span's entry, known since the span's test: the sort's
            // branches need not wait on a reduction across the lanes.
            if (who) add(c, who, near_s[c]);
          }
        }
      }
      if (per_ray) {
        // Each ray of the node against its eight boxes, as its own walk tests
        // them; then, per child, the rays that met it.
        if (!r4s_made) {
          for (unsigned rs = live; rs; rs &= rs - 1) {
            const int r = __builtin_ctz(rs);
            wide::Ray4& r4 = r4s[r];
            for (int a = 0; a < 3; ++a) {
              r4.o[a] = in[a][r];
              r4.inv[a] = inv_lanes[a][r];
              r4.flat[a] = false;
              r4.neg[a] = inv_lanes[a][r] < 0.0f;
            }
            r4.usable = true;
          }
          r4s_made = true;
        }
        uint64_t met[kParts] = {};  // part h: bit 8 r + c, ray 8 h + r met child c
        for (unsigned rs = cur.rays; rs; rs &= rs - 1) {
          const int r = __builtin_ctz(rs);
          met[r / 8] |= uint64_t(wide::hit8_avx(node, r4s[r], lo_f, hi_lanes[r], nears[r])) << (8 * (r % 8));
        }
        uint64_t any = 0;
        for (int h = 0; h < kParts; ++h) any |= met[h] = transpose8(met[h]);  // bit 8 c + r
        for (uint64_t cs = any; cs;) {
          const int c = __builtin_ctzll(cs) / 8;
          unsigned who = 0;
          for (int h = 0; h < kParts; ++h) who |= (unsigned(met[h] >> (8 * c)) & 0xffu) << (8 * h);
          cs &= ~(uint64_t(0xff) << (8 * c));
          float first = std::numeric_limits<float>::infinity();
          for (unsigned rs = who; rs; rs &= rs - 1) first = std::min(first, nears[__builtin_ctz(rs)][c]);
          add(c, who, first);
        }
      }
      if (k > 0) {
        for (int j = 0; j + 1 < k; ++j) {
          fetch(wide_.data(), items, wide::Entry{kids[j].ref, kids[j].count, kids[j].first});
          stack.push(kids[j]);
        }
        cur = kids[k - 1];
        continue;
      }
    } else {
      // The leaf's shapes once, then each of its rays in turn.
      Shape4 shapes[2];  // leaves hold at most eight items
      const uint32_t groups = (cur.count + 3) / 4;
      for (uint32_t g = 0; g < groups; ++g) {
        Corners4 kc;
        load4(items.tris + cur.ref + 4 * g, std::min<uint32_t>(4, cur.count - 4 * g), kc);
        shape4(kc, shapes[g]);
      }
      Origin4 origin[2];
      if (one_origin)
        for (uint32_t g = 0; g < groups; ++g) origin4(rays[lead], shapes[g], origin[g]);
      // All the rays' tests first, then their offers: the tests overlap
      // rather than wait behind an offer's branches.
      Lanes4 tested[kRays][2];
      for (unsigned rs = cur.rays; rs; rs &= rs - 1) {
        const int r = __builtin_ctz(rs);
        for (uint32_t g = 0; g < groups; ++g)
          tested[r][g] =
              one_origin ? hit4_shared(rays[r], shapes[g], origin[g], 0.0) : hit4<true>(rays[r], shapes[g], 0.0);
      }
      unsigned rays_left = cur.rays;
      bool lowered = false;
      while (rays_left) {
        const int r = __builtin_ctz(rays_left);
        rays_left &= rays_left - 1;
        bool lower = false;
        Nearest& b = best[r];
        for (uint32_t g = 0; g < groups; ++g) {
          // offer_lanes with the tie rule on the running nearest.
          const Lanes4& h = tested[r][g];
          const Tri* ids = items.tris + cur.ref + 4 * g;
          for (unsigned m = h.met & ((1u << std::min<uint32_t>(4, cur.count - 4 * g)) - 1); m; m &= m - 1) {
            const int l = __builtin_ctz(m);
            if (h.t[l] < b.t || (h.t[l] == b.t && ids[l].id < b.tri)) {
              b = Nearest{h.t[l], h.u[l], h.v[l], ids[l].id};
              lower = true;
            }
          }
        }
        if (lower) {
          hi_lanes[r] = up(b.t);
          // Into the lanes at once: a vector load of the scalar stores would wait on them.
          hi_v[r / 8] = _mm256_blendv_ps(hi_v[r / 8], _mm256_set1_ps(hi_lanes[r]), lane(r % 8));
          lowered = true;
        }
      }
      if (lowered) hi_max = largest_of<kParts>(hi_v);
    }
    // The next waiting child that some ray still reaches within its bound.
    for (;;) {
      if (stack.empty()) {
        // weights() of all the rays in lanes (max(0, x) keeps x unless x < 0, as std::max(x, 0.0)).
        alignas(16) float ws[3][kRays];
        for (uint32_t q = 0; q < (n + 3) / 4; ++q) {
          const __m256d zero = _mm256_setzero_pd();
          // Gathered in lanes: a vector load of scalar stores would wait on them.
          const Nearest* b4 = best + 4 * q;
          const __m256d u = _mm256_setr_pd(b4[0].u, b4[1].u, b4[2].u, b4[3].u);
          const __m256d v = _mm256_setr_pd(b4[0].v, b4[1].v, b4[2].v, b4[3].v);
          const __m256d wa = _mm256_max_pd(zero, _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), u), v));
          const __m256d wb = _mm256_max_pd(zero, u), wc = _mm256_max_pd(zero, v);
          const __m256d sum = _mm256_add_pd(_mm256_add_pd(wa, wb), wc);
          _mm_store_ps(ws[0] + 4 * q, _mm256_cvtpd_ps(_mm256_div_pd(wa, sum)));
          _mm_store_ps(ws[1] + 4 * q, _mm256_cvtpd_ps(_mm256_div_pd(wb, sum)));
          _mm_store_ps(ws[2] + 4 * q, _mm256_cvtpd_ps(_mm256_div_pd(wc, sum)));
        }
        for (uint32_t r = 0; r < n; ++r)
          if (live >> r & 1) {
            const Nearest& b = best[r];
            if (b.tri == kNoFace)
              out[r].reset();
            else
              out[r].emplace(RayHit{b.tri, float(b.t), {ws[0][r], ws[1][r], ws[2][r]}});
          }
        return;
      }
      cur = stack.pop();
      const __m256 first = _mm256_set1_ps(cur.first);
      unsigned reach_rays = 0;
      for (int h = 0; h < kParts; ++h)
        reach_rays |= unsigned(_mm256_movemask_ps(_mm256_cmp_ps(first, hi_v[h], _CMP_NGT_UQ))) << (8 * h);
      cur.rays &= reach_rays;
      if (cur.rays) break;
    }
  }
}
#endif

void Bvh::ray_packets(std::span<const Vec3f> origins, std::span<const Vec3f> dirs, float max_t,
                      std::span<std::optional<RayHit>> out) const {
  const size_t n = std::min({origins.size(), dirs.size(), out.size()});
#ifdef QV_WIDE_HAVE_AVX
  if (qv_mesh::wide::avx_usable() && !nodes_.empty()) {
    for (size_t at = 0; at < n; at += kPacketRays)
      packet_avx(origins.data() + at, dirs.data() + at, uint32_t(std::min<size_t>(kPacketRays, n - at)), max_t,
                 out.data() + at);
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) out[i] = ray_cast(origins[i], dirs[i], max_t);
}

// The walk for rays whose numbers the wide test does not take.
std::optional<Bvh::FirstHit> Bvh::first_hit_binary(const Vec3d& o, const Vec3d& d, double t_min,
                                                   double t_max) const {
  const Ray ray = make_ray(o, d);
  const Items items{tris_.data()};
  double hi = t_max;
  std::optional<FirstHit> best;

  struct Entry {
    uint32_t node;
    Slab s;
  };
  detail::NodeStack<Entry> stack;
  stack.push({0, slab(nodes_[0], ray, t_min)});
  while (!stack.empty()) {
    const Entry e = stack.pop();
    if (!met(e.s, hi)) continue;
    const Node& nd = nodes_[e.node];
    if (nd.count > 0) {
      offer_leaf(ray, items, nd.offset, nd.count, t_min, hi, best);
      continue;
    }
    const uint32_t l = e.node + 1, r = e.node + nd.offset;
    const Slab sl = slab(nodes_[l], ray, t_min), sr = slab(nodes_[r], ray, t_min);
    const bool ml = met(sl, hi), mr = met(sr, hi);
    if (ml && mr) {
      if (sr.near < sl.near) {
        stack.push({l, sl});
        stack.push({r, sr});
      } else {
        stack.push({r, sr});
        stack.push({l, sl});
      }
    } else if (ml) {
      stack.push({l, sl});
    } else if (mr) {
      stack.push({r, sr});
    }
  }
  return best;
}

std::optional<RayHit> Bvh::ray_cast(const Vec3f& origin, const Vec3f& dir, float max_t) const {
  auto h = first_hit(detail::widen(origin), detail::widen(dir), 0.0, double(max_t), valid_ray(origin, dir));
  if (!h) return std::nullopt;
  return h->hit;
}

std::optional<RayHit> Bvh::ray_cast_range(const Vec3f& origin, const Vec3f& dir, float t_min, float t_max) const {
  auto h = first_hit(detail::widen(origin), detail::widen(dir), double(t_min), double(t_max), valid_ray(origin, dir));
  if (!h) return std::nullopt;
  return h->hit;
}

std::vector<RayHit> Bvh::ray_all(const Vec3f& origin, const Vec3f& dir, float max_t) const {
  std::vector<RayHit> out;
  const Vec3d o = detail::widen(origin), d = detail::widen(dir);
  if (nodes_.empty() || !valid_ray(origin, dir) || !(max_t >= 0.0f) || zero_dir(d)) return out;
  const Ray ray = make_ray(o, d);
  const double hi = double(max_t);
  detail::NodeStack<uint32_t> stack;
  stack.push(0);
  while (!stack.empty()) {
    const uint32_t i = stack.pop();
    const Node& nd = nodes_[i];
    if (!met(slab(nd, ray, 0.0), hi)) continue;
    if (nd.count > 0) {
      for (uint32_t k = nd.offset; k < nd.offset + nd.count; ++k) {
        const auto h = hit_triangle(ray, tris_[k].corners);
        if (h && h->t >= 0.0 && h->t <= hi) out.push_back(RayHit{tris_[k].id, float(h->t), weights(h->u, h->v)});
      }
      continue;
    }
    stack.push(i + 1);
    stack.push(i + nd.offset);
  }
  std::sort(out.begin(), out.end(), [](const RayHit& a, const RayHit& b) {
    const int32_t ka = detail::total_order_key(a.t), kb = detail::total_order_key(b.t);
    return ka != kb ? ka < kb : a.tri < b.tri;
  });
  return out;
}

std::vector<RayHit> Bvh::ray_hits(const Vec3f& origin, const Vec3f& dir, float max_t, size_t max_hits,
                                  float gap) const {
  std::vector<RayHit> out;
  if (max_hits == 0) return out;
  const bool valid = valid_ray(origin, dir);
  const Vec3d o = detail::widen(origin), d = detail::widen(dir);
  const double g = double(gap) > 1e-9 ? double(gap) : 1e-9;  // NaN gives 1e-9
  double t_lo = 0.0;
  for (;;) {
    const auto h = first_hit(o, d, t_lo, double(max_t), valid);
    if (!h) break;
    out.push_back(h->hit);
    if (out.size() >= max_hits) break;
    // Step past the hit from whichever of its exact and its stored value lies
    // further on: stepping from a stored value rounded down would find the
    // same triangle again. Far out, where adding the gap changes nothing,
    // move on by at least one representable step.
    const double from = std::max(h->t, double(h->hit.t));
    double next = from + g;
    if (!(next > h->t)) next = std::nextafter(h->t, std::numeric_limits<double>::infinity());
    t_lo = next;
  }
  return out;
}

std::vector<std::optional<RayHit>> Bvh::ray_casts(std::span<const Vec3f> origins, std::span<const Vec3f> dirs,
                                                  float max_t) const {
  const size_t n = std::min(origins.size(), dirs.size());
  // A million answers take some 24 MB of fresh pages: faulted in by the
  // pool (as large pages where the system allows) rather than one by one
  // on this thread as the elements are made.
  std::vector<std::optional<RayHit>> out;
  reserve_touched(out, n);
  out.resize(n);
  ray_casts(origins, dirs, max_t, out);
  return out;
}

void Bvh::ray_casts(std::span<const Vec3f> origins, std::span<const Vec3f> dirs, float max_t,
                    std::span<std::optional<RayHit>> out) const {
  const size_t n = std::min({origins.size(), dirs.size(), out.size()});
#ifdef QV_WIDE_HAVE_AVX
  if (qv_mesh::wide::avx_usable()) {
    // In the callers' order: rays that run close together come so (grid
    // rows), and for scattered ones a curve order's gathering of input and
    // answers from all over memory cost more than its shared nodes saved.
    // Long pieces: the end of each, where fewer than eight walks overlap,
    // waits on memory alone; small batches still spread over the threads.
    const size_t piece = std::clamp<size_t>(n / (4 * size_t(qv_jobs::thread_count())), 256, 2048);
    qv_jobs::par_pieces(n, piece, [&](size_t from, size_t to) { casts_avx(from, to, origins, dirs, max_t, out.data()); });
    return;
  }
#endif
  qv_geom::detail::par_for_coherent(
      origins.first(n), 256, [&](size_t i) { out[i] = ray_cast(origins[i], dirs[i], max_t); },
      [&](size_t i) {
        __builtin_prefetch(&origins[i]);
        __builtin_prefetch(&dirs[i]);
        __builtin_prefetch(&out[i], 1);
      });
}

std::vector<std::vector<RayHit>> Bvh::ray_hits_batch(std::span<const Vec3f> origins, std::span<const Vec3f> dirs,
                                                     float max_t, size_t max_hits, float gap) const {
  const size_t n = std::min(origins.size(), dirs.size());
  std::vector<std::vector<RayHit>> out(n);
  qv_geom::detail::par_for_coherent(origins.first(n), 256,
                           [&](size_t i) { out[i] = ray_hits(origins[i], dirs[i], max_t, max_hits, gap); });
  return out;
}

}  // namespace qv_geom::bvh
