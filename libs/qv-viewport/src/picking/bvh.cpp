#include "qv_viewport/picking/bvh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>

#include "qv_jobs/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv_viewport {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// IEEE 754 total order as a signed key: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i ^ int32_t(uint32_t(i >> 31) >> 1);
}

bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Slab test against [t_min, best]; returns the entry value when visited.
// The min/max forms mirror fmin/fmax: a NaN bound is ignored. Two guards
// keep the tree's answer equal to a scan of every triangle: an axis the
// ray does not move along is a plain inside test (the 1e30 inverse would
// turn an origin lying on a box face into an empty slab), and the interval
// is widened by a few units in the last place so that rounding of the slab
// distances never drops a triangle hit right at a box face.
std::optional<float> slab(const Bvh::Node& n, Vec3 o, Vec3 d, Vec3 inv, float t_min, float best) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kWiden = 1e-5f;
  float enter = -kInf;
  float exit = kInf;
  for (int a = 0; a < 3; ++a) {
    if (std::abs(d[a]) < 1e-30f) {
      if (!(o[a] >= n.min[a] && o[a] <= n.max[a])) return std::nullopt;
      continue;
    }
    const float t1 = (n.min[a] - o[a]) * inv[a];
    const float t2 = (n.max[a] - o[a]) * inv[a];
    enter = std::fmax(enter, std::fmin(t1, t2));
    exit = std::fmin(exit, std::fmax(t1, t2));
  }
  enter -= std::abs(enter) * kWiden;
  exit += std::abs(exit) * kWiden;
  enter = std::fmax(enter, t_min);
  exit = std::fmin(exit, best);
  if (!(exit >= enter)) return std::nullopt;
  return enter;
}

// Möller–Trumbore on a triangle's corner a, edges e1, e2 and determinant
// floor: t or nothing, with u and v. The one kernel of `ray_triangle` and
// both walks, so tree and scan compute the same bits.
struct Tri {
  float t, u, v;
};
inline std::optional<Tri> hit_tri(Vec3 a, Vec3 e1, Vec3 e2, float min_det, Vec3 o, Vec3 d) {
  const Vec3 p = cross(d, e2);
  const float det = dot(e1, p);
  if (!(std::abs(det) >= min_det)) return std::nullopt;
  const Vec3 s = o - a;
  const float u = dot(s, p) / det;
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const Vec3 q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (!(v >= 0 && u + v <= 1)) return std::nullopt;
  return Tri{dot(e2, q) / det, u, v};
}

constexpr float kEps = 1.1920929e-7f;
inline float min_det_of(Vec3 e1, Vec3 e2) { return std::max(dot(e1, e1), dot(e2, e2)) * kEps * 0.001f; }

// Whether t lies on the ray's stretch through the box of the corners a,
// a + e1 and a + e2 (the triangle as the kernel sees it; the tree's boxes
// are taken over the same corners), by the slab arithmetic of the walks'
// box tests (an axis the ray does not move along an inside test), widened
// by half their relative margin: the kernel's t and the slab distances
// round apart on a face lying in its box's face. The kernel's rounding takes
// hits on rays gliding along a face, or from far away, that lie outside the
// triangle's box; the walks do not always reach those, a scan would. Refused
// on both sides, a hit is one every box above it meets, so tree and scan
// agree. `moving`: the ray moves along every axis (each |d| part at least
// 1e-30), as the FMA walk takes them: no inside tests, and the distances'
// extremes by shuffles, in the loop's order. The same operations on the
// same numbers, so the same answer.
template <bool moving = false>
[[gnu::always_inline]] inline bool on_box(Vec3 a, Vec3 e1, Vec3 e2, Vec3 o, Vec3 d, float t) {
  constexpr float kMargin = 5e-6f;  // half of slab's and the wide tests' relative widening
  constexpr float kInf = std::numeric_limits<float>::infinity();
#if defined(__SSE2__)
  // The three axes side by side (the fourth lane an empty axis): one
  // division for the reciprocals, the same bits as three.
  const __m128 a4 = _mm_setr_ps(a.x, a.y, a.z, 0.0f), o4 = _mm_setr_ps(o.x, o.y, o.z, 0.0f);
  const __m128 d4 = _mm_setr_ps(d.x, d.y, d.z, 1.0f);
  const __m128 b4 = _mm_add_ps(a4, _mm_setr_ps(e1.x, e1.y, e1.z, 0.0f));
  const __m128 c4 = _mm_add_ps(a4, _mm_setr_ps(e2.x, e2.y, e2.z, 0.0f));
  const __m128 lo = _mm_min_ps(_mm_min_ps(a4, b4), c4), hi = _mm_max_ps(_mm_max_ps(a4, b4), c4);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 flat = _mm_cmplt_ps(_mm_and_ps(d4, abs_mask), _mm_set1_ps(1e-30f));
  if constexpr (!moving) {
    const __m128 outside = _mm_andnot_ps(_mm_and_ps(_mm_cmpge_ps(o4, lo), _mm_cmple_ps(o4, hi)), flat);
    if (_mm_movemask_ps(outside)) return false;
  }
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), d4);
  const __m128 t1 = _mm_mul_ps(_mm_sub_ps(lo, o4), inv), t2 = _mm_mul_ps(_mm_sub_ps(hi, o4), inv);
  float enter = -kInf, exit = kInf;
  if constexpr (moving) {
    // enter = n[k] > enter ? n[k] : enter over k = 0, 1, 2, from n[0] (the
    // distances are finite: |d| parts from 1e-18, coordinates up to 1e18),
    // and exit alike; the fourth lane is not read.
    const __m128 near = _mm_min_ps(t1, t2), far = _mm_max_ps(t1, t2);
    enter = _mm_cvtss_f32(_mm_max_ss(_mm_shuffle_ps(near, near, 2), _mm_max_ss(_mm_shuffle_ps(near, near, 1), near)));
    exit = _mm_cvtss_f32(_mm_min_ss(_mm_shuffle_ps(far, far, 2), _mm_min_ss(_mm_shuffle_ps(far, far, 1), far)));
  } else {
    // Flat axes and the fourth lane bound nothing; a NaN distance neither.
    const __m128 none = _mm_or_ps(flat, _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)));
    const __m128 near = _mm_or_ps(_mm_and_ps(none, _mm_set1_ps(-kInf)), _mm_andnot_ps(none, _mm_min_ps(t1, t2)));
    const __m128 far = _mm_or_ps(_mm_and_ps(none, _mm_set1_ps(kInf)), _mm_andnot_ps(none, _mm_max_ps(t1, t2)));
    alignas(16) float n4[4], f4[4];
    _mm_store_ps(n4, near);
    _mm_store_ps(f4, far);
    for (int k = 0; k < 3; ++k) {
      enter = n4[k] > enter ? n4[k] : enter;
      exit = f4[k] < exit ? f4[k] : exit;
    }
  }
#else
  const Vec3 b = a + e1, c = a + e2;
  float enter = -kInf, exit = kInf;
  for (int k = 0; k < 3; ++k) {
    const float lo = std::min(std::min(a[k], b[k]), c[k]);
    const float hi = std::max(std::max(a[k], b[k]), c[k]);
    if (std::abs(d[k]) < 1e-30f) {
      if (!(o[k] >= lo && o[k] <= hi)) return false;
      continue;
    }
    const float inv = 1.0f / d[k];
    const float t1 = (lo - o[k]) * inv, t2 = (hi - o[k]) * inv;
    enter = std::fmax(enter, std::fmin(t1, t2));
    exit = std::fmin(exit, std::fmax(t1, t2));
  }
#endif
  return enter - std::abs(enter) * kMargin <= t && t <= exit + std::abs(exit) * kMargin;
}

// The running nearest hit: t_min < t, below t_max while nothing is found,
// then the smaller t or, at equal t, the lower face. The wide walks offer
// every hit and may end on one off its box (on_box); when they do not, no
// hit on its box is nearer (every such hit is reached while the best is no
// nearer than it). Only then is the binary walk run, which asks every hit it
// would keep: a call in the wide walks' leaf loops would cost them the
// vector registers it clobbers. The kept hit's rows (corner a, e1 and e2 by
// axis, `stride` lanes apart) and lane are held for that one question.
struct Nearest {
  float t_min, best;
  bool found = false;
  BvhHit hit{};
  const float* rows = nullptr;
  int stride = 4;
  int lane = 0;
  bool improves(const Tri& h, uint32_t face) const {
    return h.t > t_min && (found ? (h.t < best || (h.t == best && face < hit.tri)) : h.t < best);
  }
  void keep(const Tri& h, uint32_t face) {
    best = h.t;
    found = true;
    hit = BvhHit{face, h.t, {1 - h.u - h.v, h.u, h.v}};
  }
  // Lane l of a group's rows (Tri4 or Tri8, or half of a Tri8).
  void offer(const Tri& h, uint32_t face, const float* r, int s, int l) {
    if (!improves(h, face)) return;
    keep(h, face);
    rows = r;
    stride = s;
    lane = l;
  }
  // A triangle of the binary walk, always asked.
  void offer(const Tri& h, uint32_t face, Vec3 a, Vec3 e1, Vec3 e2, Vec3 o, Vec3 d) {
    if (improves(h, face) && on_box(a, e1, e2, o, d, h.t)) keep(h, face);
  }
  // Whether a wide walk's answer (kept by lane) is off its box;
  // `moving`: the ray moves along every axis (on_box).
  template <bool moving = false>
  [[gnu::always_inline]] bool off_box(Vec3 o, Vec3 d) const {
    if (!found) return false;
    const float* r = rows + lane;
    const int s = stride;
    const Vec3 a{r[0], r[s], r[2 * s]};
    const Vec3 e1{r[3 * s], r[4 * s], r[5 * s]}, e2{r[6 * s], r[7 * s], r[8 * s]};
    return !on_box<moving>(a, e1, e2, o, d, hit.t);
  }
};

#if defined(__SSE2__)
// Whether a lane can pass hit_tri's edge bounds, decided on the numerators
// against the determinant before any division: most lanes of a leaf miss,
// and three divisions are the dearest part of the test. The margins (1e-6
// below 0, 1e-5 above 1) lie far beyond the quotients' and the sum's
// rounding, so no lane the exact bounds take is dropped; lanes of a
// determinant below 1e-30, whose products could underflow, always go on.
[[gnu::always_inline]] inline __m128 may_hit4(__m128 sp, __m128 dq, __m128 det, __m128 abs_det) {
  const __m128 sign = _mm_and_ps(det, _mm_set1_ps(-0.0f));
  const __m128 x = _mm_xor_ps(sp, sign), y = _mm_xor_ps(dq, sign);
  const __m128 below = _mm_mul_ps(abs_det, _mm_set1_ps(-1e-6f));
  const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, below), _mm_cmpge_ps(y, below)),
                               _mm_cmple_ps(_mm_add_ps(x, y), _mm_mul_ps(abs_det, _mm_set1_ps(1.00001f))));
  return _mm_or_ps(in, _mm_cmplt_ps(abs_det, _mm_set1_ps(1e-30f)));
}
#endif

// `hit_tri` on four lanes: the same operations in the same order, so every
// lane computes the bits the scalar kernel computes. Rows (a, e1, e2 by axis)
// from `g`, S floats apart (a Tri4, or half of a Tri8); offers the lanes
// below `lanes` that hit, in lane order.
template <int S>
[[gnu::always_inline]] inline void offer4(const float* g, const uint32_t* face, uint32_t lanes, Vec3 o, Vec3 d,
                                          Nearest& near) {
#if defined(__SSE2__)
  const __m128 ox = _mm_set1_ps(o.x), oy = _mm_set1_ps(o.y), oz = _mm_set1_ps(o.z);
  const __m128 dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
  const __m128 e1x = _mm_load_ps(g + 3 * S), e1y = _mm_load_ps(g + 4 * S), e1z = _mm_load_ps(g + 5 * S);
  const __m128 e2x = _mm_load_ps(g + 6 * S), e2y = _mm_load_ps(g + 7 * S), e2z = _mm_load_ps(g + 8 * S);
  auto sub = _mm_sub_ps;
  auto mul = _mm_mul_ps;
  auto add = _mm_add_ps;
  // p = d x e2
  const __m128 px = sub(mul(dy, e2z), mul(dz, e2y));
  const __m128 py = sub(mul(dz, e2x), mul(dx, e2z));
  const __m128 pz = sub(mul(dx, e2y), mul(dy, e2x));
  const __m128 det = add(add(mul(e1x, px), mul(e1y, py)), mul(e1z, pz));
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 abs_det = _mm_and_ps(det, abs_mask);
  const __m128 sx = sub(ox, _mm_load_ps(g)), sy = sub(oy, _mm_load_ps(g + S)), sz = sub(oz, _mm_load_ps(g + 2 * S));
  const __m128 sp = add(add(mul(sx, px), mul(sy, py)), mul(sz, pz));
  // q = s x e1
  const __m128 qx = sub(mul(sy, e1z), mul(sz, e1y));
  const __m128 qy = sub(mul(sz, e1x), mul(sx, e1z));
  const __m128 qz = sub(mul(sx, e1y), mul(sy, e1x));
  const __m128 dq = add(add(mul(dx, qx), mul(dy, qy)), mul(dz, qz));
  if (!_mm_movemask_ps(may_hit4(sp, dq, det, abs_det))) return;
  // min_det_of, by lane, only for groups a lane may hit: most are done above.
  const __m128 n1 = add(add(mul(e1x, e1x), mul(e1y, e1y)), mul(e1z, e1z));
  const __m128 n2 = add(add(mul(e2x, e2x), mul(e2y, e2y)), mul(e2z, e2z));
  const __m128 min_det = mul(mul(_mm_max_ps(n1, n2), _mm_set1_ps(kEps)), _mm_set1_ps(0.001f));
  __m128 ok = _mm_cmpge_ps(abs_det, min_det);
  const __m128 u = _mm_div_ps(sp, det);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmple_ps(u, one)));
  const __m128 v = _mm_div_ps(dq, det);
  ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(add(u, v), one)));
  unsigned mask = unsigned(_mm_movemask_ps(ok)) & ((1u << lanes) - 1u);
  if (!mask) return;
  const __m128 t = _mm_div_ps(add(add(mul(e2x, qx), mul(e2y, qy)), mul(e2z, qz)), det);
  alignas(16) float tv[4], uv[4], vv[4];
  _mm_store_ps(tv, t);
  _mm_store_ps(uv, u);
  _mm_store_ps(vv, v);
  while (mask) {
    const int l = __builtin_ctz(mask);
    mask &= mask - 1;
    near.offer(Tri{tv[l], uv[l], vv[l]}, face[l], g, S, l);
  }
#else
  for (uint32_t l = 0; l < lanes; ++l) {
    const float* r = g + l;
    const Vec3 a{r[0], r[S], r[2 * S]};
    const Vec3 e1{r[3 * S], r[4 * S], r[5 * S]}, e2{r[6 * S], r[7 * S], r[8 * S]};
    if (const auto h = hit_tri(a, e1, e2, min_det_of(e1, e2), o, d)) near.offer(*h, face[l], g, S, int(l));
  }
#endif
}

#ifdef QV_WIDE_HAVE_AVX
// `offer4` on a Tri8 in one 256-bit pass: per lane the same operations (AVX
// without FMA rounds as SSE2 does), so the same bits. Offers the lanes below
// `lanes` (5 to 8) that hit.
[[gnu::always_inline]] __attribute__((target("avx"))) inline void offer8_avx(const Bvh::Tri8& g, uint32_t lanes, Vec3 o,
                                                                            Vec3 d, Nearest& near) {
  const __m256 dx = _mm256_set1_ps(d.x), dy = _mm256_set1_ps(d.y), dz = _mm256_set1_ps(d.z);
  const __m256 e2x = _mm256_loadu_ps(g.e2[0]), e2y = _mm256_loadu_ps(g.e2[1]), e2z = _mm256_loadu_ps(g.e2[2]);
  const __m256 e1x = _mm256_loadu_ps(g.e1[0]), e1y = _mm256_loadu_ps(g.e1[1]), e1z = _mm256_loadu_ps(g.e1[2]);
#define sub _mm256_sub_ps
#define mul _mm256_mul_ps
#define add _mm256_add_ps
  const __m256 px = sub(mul(dy, e2z), mul(dz, e2y));
  const __m256 py = sub(mul(dz, e2x), mul(dx, e2z));
  const __m256 pz = sub(mul(dx, e2y), mul(dy, e2x));
  const __m256 det = add(add(mul(e1x, px), mul(e1y, py)), mul(e1z, pz));
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 abs_det = _mm256_and_ps(det, abs_mask);
  const __m256 sx = sub(_mm256_set1_ps(o.x), _mm256_loadu_ps(g.a[0]));
  const __m256 sy = sub(_mm256_set1_ps(o.y), _mm256_loadu_ps(g.a[1]));
  const __m256 sz = sub(_mm256_set1_ps(o.z), _mm256_loadu_ps(g.a[2]));
  const __m256 sp = add(add(mul(sx, px), mul(sy, py)), mul(sz, pz));
  const __m256 qx = sub(mul(sy, e1z), mul(sz, e1y));
  const __m256 qy = sub(mul(sz, e1x), mul(sx, e1z));
  const __m256 qz = sub(mul(sx, e1y), mul(sy, e1x));
  const __m256 dq = add(add(mul(dx, qx), mul(dy, qy)), mul(dz, qz));
  {
    // may_hit4 on eight lanes.
    const __m256 sign = _mm256_and_ps(det, _mm256_set1_ps(-0.0f));
    const __m256 x = _mm256_xor_ps(sp, sign), y = _mm256_xor_ps(dq, sign);
    const __m256 below = mul(abs_det, _mm256_set1_ps(-1e-6f));
    const __m256 in = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, below, _CMP_GE_OQ), _mm256_cmp_ps(y, below, _CMP_GE_OQ)),
        _mm256_cmp_ps(add(x, y), mul(abs_det, _mm256_set1_ps(1.00001f)), _CMP_LE_OQ));
    const __m256 may = _mm256_or_ps(in, _mm256_cmp_ps(abs_det, _mm256_set1_ps(1e-30f), _CMP_LT_OQ));
    if (!_mm256_movemask_ps(may)) return;
  }
  const __m256 n1 = add(add(mul(e1x, e1x), mul(e1y, e1y)), mul(e1z, e1z));
  const __m256 n2 = add(add(mul(e2x, e2x), mul(e2y, e2y)), mul(e2z, e2z));
  const __m256 min_det = mul(mul(_mm256_max_ps(n1, n2), _mm256_set1_ps(kEps)), _mm256_set1_ps(0.001f));
  __m256 ok = _mm256_cmp_ps(abs_det, min_det, _CMP_GE_OQ);
  const __m256 u = _mm256_div_ps(sp, det);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(u, zero, _CMP_GE_OQ), _mm256_cmp_ps(u, one, _CMP_LE_OQ)));
  const __m256 v = _mm256_div_ps(dq, det);
  ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(add(u, v), one, _CMP_LE_OQ)));
  unsigned mask = unsigned(_mm256_movemask_ps(ok)) & ((1u << lanes) - 1u);
  if (!mask) return;
  const __m256 t = _mm256_div_ps(add(add(mul(e2x, qx), mul(e2y, qy)), mul(e2z, qz)), det);
#undef sub
#undef mul
#undef add
  alignas(32) float tv[8], uv[8], vv[8];
  _mm256_store_ps(tv, t);
  _mm256_store_ps(uv, u);
  _mm256_store_ps(vv, v);
  while (mask) {
    const int l = __builtin_ctz(mask);
    mask &= mask - 1;
    near.offer(Tri{tv[l], uv[l], vv[l]}, g.face[l], g.a[0], 8, l);
  }
}
#endif

}  // namespace

std::optional<BvhHit> ray_triangle(const std::array<Vec3, 3>& tri, Vec3 o, Vec3 d, float t_min, float t_max) {
  const Vec3 a = tri[0];
  const Vec3 e1 = tri[1] - a, e2 = tri[2] - a;
  const auto h = hit_tri(a, e1, e2, min_det_of(e1, e2), o, d);
  if (!h || !(h->t > t_min && h->t < t_max) || !on_box(a, e1, e2, o, d, h->t)) return std::nullopt;
  return BvhHit{0, h->t, {1 - h->u - h->v, h->u, h->v}};
}

namespace {

// Pre-order nodes of one run; an inner node's `first` is the distance to its
// second child until the pieces are joined.
using Nodes = std::vector<Bvh::Node>;
// A large run's subtree as pre-order pieces: copied one behind the other
// they keep their relative child distances.
using Pieces = std::vector<Nodes>;

// Runs at least this long build their two halves side by side: low enough
// that an arch of some 50,000 faces gives every core of a desktop work.
constexpr uint32_t kParallelRun = 4096;

// Runs at least this long scan their items in parallel chunks of kScanChunk
// and partition them chunk by chunk into the other buffer. Chunks are
// combined in order with the same min and max as the serial scan, so
// bounds, bins and the tree do not change with the thread count.
constexpr uint32_t kParallelScan = 16384;
constexpr size_t kScanChunk = 8192;

// A face as the builder reads it: its box over the three corners and its
// centroid, moved with the face so that every scan runs through memory in
// order. Partitioning these moves the faces exactly as partitioning their
// numbers would. Plain floats: the buffers are filled in parallel, unzeroed.
struct Item {
  float lo[3], hi[3], c[3];
  uint32_t face;
};

// Running bounds of faces' boxes and centroids, four lanes per point so that
// one vector min or max takes a point (the fourth lane is not read). minps
// and maxps choose as vmin and vmax do.
struct ItemBounds {
  static constexpr float kInf = std::numeric_limits<float>::infinity();
  alignas(16) float lo[4] = {kInf, kInf, kInf, kInf};
  alignas(16) float hi[4] = {-kInf, -kInf, -kInf, -kInf};
  alignas(16) float clo[4] = {kInf, kInf, kInf, kInf};
  alignas(16) float chi[4] = {-kInf, -kInf, -kInf, -kInf};

  // Reads the three floats at p and the one after them.
  static void min4(float* acc, const float* p) {
#if defined(__SSE2__)
    _mm_store_ps(acc, _mm_min_ps(_mm_load_ps(acc), _mm_loadu_ps(p)));
#else
    for (int k = 0; k < 3; ++k) acc[k] = acc[k] < p[k] ? acc[k] : p[k];
#endif
  }
  static void max4(float* acc, const float* p) {
#if defined(__SSE2__)
    _mm_store_ps(acc, _mm_max_ps(_mm_load_ps(acc), _mm_loadu_ps(p)));
#else
    for (int k = 0; k < 3; ++k) acc[k] = acc[k] > p[k] ? acc[k] : p[k];
#endif
  }
  void add(const Item& f) {  // the fields after lo, hi and c lie in the item
    min4(lo, f.lo);
    max4(hi, f.hi);
    min4(clo, f.c);
    max4(chi, f.c);
  }
  void add(const ItemBounds& x) {
    min4(lo, x.lo);
    max4(hi, x.hi);
    min4(clo, x.clo);
    max4(chi, x.chi);
  }
  static Vec3 v(const float* p) { return {p[0], p[1], p[2]}; }
};
static_assert(offsetof(Item, face) == 36 && sizeof(Item) == 40);

ItemBounds bounds_run(const Item* items, uint32_t from, uint32_t to) {
  ItemBounds b;
  for (uint32_t i = from; i < to; ++i) b.add(items[i]);
  return b;
}

constexpr int kBins = 16;  // per axis
// Leaves hold up to 16 faces; longer runs are split. A leaf's cost is its
// groups of four, as the walk tests them: the surface-area cost counts a
// part's groups, not its faces.
constexpr uint32_t kMaxLeaf = 16;
inline float groups(uint32_t n) { return float((n + 3) / 4); }

// A bin: the boxes of its items and their number.
struct Bin {
  static constexpr float kInf = std::numeric_limits<float>::infinity();
  alignas(16) float lo[4] = {kInf, kInf, kInf, kInf};
  alignas(16) float hi[4] = {-kInf, -kInf, -kInf, -kInf};
  uint32_t n = 0;
  void add(const Item& f) {
    ItemBounds::min4(lo, f.lo);
    ItemBounds::max4(hi, f.hi);
    ++n;
  }
  void add(const Bin& x) {
    ItemBounds::min4(lo, x.lo);
    ItemBounds::max4(hi, x.hi);
    n += x.n;
  }
};
struct Bins {
  Bin b[3][kBins];
  void add(const Bins& x) {
    for (int a = 0; a < 3; ++a)
      for (int i = 0; i < kBins; ++i) b[a][i].add(x.b[a][i]);
  }
};

// The bins of centroids along the three axes; an axis along which every
// centroid lies at one place puts them all in its first bin.
struct BinOf {
  alignas(16) float cmin[4], scale[4];
  int longest;  // the axis of the median split where no bin boundary divides
  // A centroid's bin along each axis (the fourth lane not read).
  void of(const Item& f, int32_t (&bin)[4]) const {
#if defined(__SSE2__)
    const __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(f.c), _mm_load_ps(cmin)), _mm_load_ps(scale));
    // max takes 0 for a NaN or a part not above 0, as the scalar form.
    const __m128 c = _mm_min_ps(_mm_max_ps(b, _mm_setzero_ps()), _mm_set1_ps(float(kBins - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bin), _mm_cvttps_epi32(c));
#else
    for (int a = 0; a < 3; ++a) {
      const float b = (f.c[a] - cmin[a]) * scale[a];
      bin[a] = !(b > 0) ? 0 : (b >= float(kBins - 1) ? kBins - 1 : int32_t(b));
    }
#endif
  }
};

// The first part holds the bins up to `bin` along `axis`.
struct Split {
  int axis = -1, bin = -1;
  float cost = std::numeric_limits<float>::infinity();
  bool left_of(const BinOf& bin_of, const Item& f) const {
    int32_t b[4];
    bin_of.of(f, b);
    return b[axis] <= bin;
  }
};

// None when every centroid is the same point (such a run stays one leaf).
std::optional<BinOf> split_bins(const ItemBounds& bounds) {
  const Vec3 clo = ItemBounds::v(bounds.clo), chi = ItemBounds::v(bounds.chi);
  const Vec3 e = chi - clo;
  if (!(std::max({e.x, e.y, e.z}) > 0)) return std::nullopt;
  BinOf out{};
  out.longest = (e.x >= e.y && e.x >= e.z) ? 0 : (e.y < e.z ? 2 : 1);
  for (int a = 0; a < 3; ++a) {
    out.cmin[a] = clo[a];
    out.scale[a] = e[a] > 0 ? float(kBins) / e[a] : 0.0f;
  }
  return out;
}

Bins bins_run(const Item* items, uint32_t from, uint32_t to, const BinOf& bin_of) {
  Bins out;
  for (uint32_t i = from; i < to; ++i) {
    const Item& f = items[i];
    int32_t b[4];
    bin_of.of(f, b);
    out.b[0][b[0]].add(f);
    out.b[1][b[1]].add(f);
    out.b[2][b[2]].add(f);
  }
  return out;
}

float area(Vec3 lo, Vec3 hi) {
  const Vec3 d = hi - lo;
  return d.x * d.y + d.y * d.z + d.z * d.x;
}

// The split of least surface-area cost over the three axes (x, then y, then
// z, then the lower bin at equal cost); none when every bin boundary leaves
// one side empty.
Split choose(const Bins& all) {
  Split best;
  for (int axis = 0; axis < 3; ++axis) {
    const Bin* bins = all.b[axis];
    float right_area[kBins];
    uint32_t right_n[kBins];
    Bin acc;
    for (int i = kBins - 1; i > 0; --i) {
      acc.add(bins[i]);
      right_area[i] = acc.n ? area(ItemBounds::v(acc.lo), ItemBounds::v(acc.hi)) : 0;
      right_n[i] = acc.n;
    }
    acc = Bin{};
    for (int i = 0; i + 1 < kBins; ++i) {
      acc.add(bins[i]);
      if (acc.n == 0 || right_n[i + 1] == 0) continue;
      const float cost =
          groups(acc.n) * area(ItemBounds::v(acc.lo), ItemBounds::v(acc.hi)) + groups(right_n[i + 1]) * right_area[i + 1];
      if (cost < best.cost) best = {axis, i, cost};
    }
  }
  return best;
}

// Running bounds held in registers while a loop adds items, stored once.
struct BoundsAcc {
#if defined(__SSE2__)
  __m128 lo = _mm_set1_ps(ItemBounds::kInf), hi = _mm_set1_ps(-ItemBounds::kInf);
  __m128 clo = _mm_set1_ps(ItemBounds::kInf), chi = _mm_set1_ps(-ItemBounds::kInf);
  [[gnu::always_inline]] void add(const Item& f) {
    lo = _mm_min_ps(lo, _mm_loadu_ps(f.lo));
    hi = _mm_max_ps(hi, _mm_loadu_ps(f.hi));
    const __m128 c = _mm_loadu_ps(f.c);
    clo = _mm_min_ps(clo, c);
    chi = _mm_max_ps(chi, c);
  }
  void store(ItemBounds& b) const {
    _mm_store_ps(b.lo, lo);
    _mm_store_ps(b.hi, hi);
    _mm_store_ps(b.clo, clo);
    _mm_store_ps(b.chi, chi);
  }
#else
  ItemBounds b;
  void add(const Item& f) { b.add(f); }
  void store(ItemBounds& out) const { out = b; }
#endif
};

// Items of the first part to the front, in place; the parts' bounds.
uint32_t partition(Item* begin, uint32_t len, const BinOf& bin_of, const Split& s, ItemBounds& left,
                   ItemBounds& right) {
  const int axis = s.axis;
  const float cmin = bin_of.cmin[axis], scale = bin_of.scale[axis];
  // BinOf::of along the one axis, the same operations.
  auto in_left = [&](const Item& f) {
    const float b = (f.c[axis] - cmin) * scale;
    const int bin = !(b > 0) ? 0 : (b >= float(kBins - 1) ? kBins - 1 : int(b));
    return bin <= s.bin;
  };
  BoundsAcc l, r;
  Item* lo = begin;
  Item* hi = begin + len;
  for (;;) {
    while (lo < hi && in_left(*lo)) l.add(*lo++);
    while (lo < hi && !in_left(hi[-1])) r.add(*--hi);
    if (lo == hi) break;
    std::swap(*lo, *--hi);
    l.add(*lo++);
    r.add(*hi);
  }
  l.store(left);
  r.store(right);
  return uint32_t(lo - begin);
}

size_t node_count(const Pieces& p) {
  size_t n = 0;
  for (const auto& v : p) n += v.size();
  return n;
}

struct Builder {
  // Two buffers of every item: a run's items lie in one of them, at the
  // same places in either.
  Item* buf[2];
  uint32_t* order;

  // Binned surface-area split, in place: the size of the first part after
  // partitioning, or 0 when no bin boundary divides.
  static uint32_t sah_split(Item* items, uint32_t offset, uint32_t len, const BinOf& bin_of, ItemBounds& left,
                            ItemBounds& right) {
    const Split s = choose(bins_run(items, offset, offset + len, bin_of));
    if (s.axis < 0) return 0;
    return partition(items + offset, len, bin_of, s, left, right);
  }

  // The same split of a long run in fixed chunks: the chunks' bins give
  // each chunk's share of the first part, so one more pass moves the items
  // into `to`, in order within either part (0: nothing moved).
  static uint32_t sah_split_into(const Item* from, Item* to, uint32_t offset, uint32_t len, const BinOf& bin_of,
                                 ItemBounds& left, ItemBounds& right) {
    const size_t chunks = (len + kScanChunk - 1) / kScanChunk;
    std::vector<Bins> part(chunks);
    qv_jobs::par_pieces(len, kScanChunk, [&](size_t b, size_t e) {
      part[b / kScanChunk] = bins_run(from, uint32_t(offset + b), uint32_t(offset + e), bin_of);
    });
    Bins all;
    for (const Bins& p : part) all.add(p);
    const Split s = choose(all);
    if (s.axis < 0) return 0;
    std::vector<uint32_t> at(chunks + 1, 0);  // first-part items before each chunk
    for (size_t k = 0; k < chunks; ++k) {
      uint32_t n = 0;
      for (int i = 0; i <= s.bin; ++i) n += part[k].b[s.axis][i].n;
      at[k + 1] = at[k] + n;
    }
    const uint32_t mid = at[chunks];
    std::vector<ItemBounds> lb(chunks), rb(chunks);
    qv_jobs::par_pieces(len, kScanChunk, [&](size_t b, size_t e) {
      const size_t k = b / kScanChunk;
      Item* l = to + offset + at[k];
      Item* r = to + offset + mid + (b - at[k]);
      ItemBounds bl, br;
      for (size_t i = b; i < e; ++i) {
        const Item& f = from[offset + i];
        if (s.left_of(bin_of, f)) {
          bl.add(f);
          *l++ = f;
        } else {
          br.add(f);
          *r++ = f;
        }
      }
      lb[k] = bl;
      rb[k] = br;
    });
    left = right = ItemBounds{};
    for (size_t k = 0; k < chunks; ++k) {
      left.add(lb[k]);
      right.add(rb[k]);
    }
    return mid;
  }

  // Median by selection, in place, where no bin boundary divides.
  static uint32_t median_split(Item* items, uint32_t offset, uint32_t len, int axis) {
    Item* begin = items + offset;
    const uint32_t mid = len / 2;
    std::nth_element(begin, begin + mid, begin + len,
                     [&](const Item& a, const Item& b) { return total_key(a.c[axis]) < total_key(b.c[axis]); });
    return mid;
  }

  // A run's tree on one thread. `known`: the run's bounds when the split
  // above gave them.
  static void node(Item* items, uint32_t offset, uint32_t len, Nodes& out, const ItemBounds* known = nullptr) {
    const ItemBounds bounds = known ? *known : bounds_run(items, offset, offset + len);
    const size_t index = out.size();
    out.push_back({ItemBounds::v(bounds.lo), ItemBounds::v(bounds.hi), offset, len});
    if (len <= kMaxLeaf) return;
    const std::optional<BinOf> bin_of = split_bins(bounds);
    if (!bin_of) return;
    ItemBounds parts[2];
    uint32_t mid = sah_split(items, offset, len, *bin_of, parts[0], parts[1]);
    const bool split = mid != 0;
    if (!split) mid = median_split(items, offset, len, bin_of->longest);
    out[index].count = 0;
    node(items, offset, mid, out, split ? &parts[0] : nullptr);
    out[index].first = uint32_t(out.size() - index);
    node(items, offset + mid, len - mid, out, split ? &parts[1] : nullptr);
  }

  // The items' final order is reached once a run is handed to one thread
  // or becomes a leaf: its faces go to `order` there.
  void place(const Item* items, uint32_t offset, uint32_t len) const {
    for (uint32_t i = offset; i < offset + len; ++i) order[i] = items[i].face;
  }

  // A run in buffer `side`; long ones split here, their halves side by side.
  Pieces run(int side, uint32_t offset, uint32_t len, const ItemBounds* known) {
    Item* items = buf[side];
    Pieces out;
    if (len < kParallelRun) {
      Nodes list;
      list.reserve(len / 2 + 1);
      node(items, offset, len, list, known);
      place(items, offset, len);
      out.push_back(std::move(list));
      return out;
    }
    auto chunk = [&](size_t b, size_t e) { return bounds_run(items, uint32_t(offset + b), uint32_t(offset + e)); };
    auto merge = [](ItemBounds acc, const ItemBounds& x) {
      acc.add(x);
      return acc;
    };
    const ItemBounds bounds = known ? *known : qv_jobs::par_chunked_reduce(len, kScanChunk, ItemBounds{}, chunk, merge);
    out.push_back({Bvh::Node{ItemBounds::v(bounds.lo), ItemBounds::v(bounds.hi), offset, len}});
    const std::optional<BinOf> bins = split_bins(bounds);
    if (!bins) {
      place(items, offset, len);
      return out;
    }
    const BinOf& bin_of = *bins;
    ItemBounds parts[2];
    int kids = side;
    uint32_t mid;
    if (len >= kParallelScan) {
      mid = sah_split_into(items, buf[1 - side], offset, len, bin_of, parts[0], parts[1]);
      if (mid) kids = 1 - side;
    } else {
      mid = sah_split(items, offset, len, bin_of, parts[0], parts[1]);
    }
    const bool split = mid != 0;
    if (!split) mid = median_split(items, offset, len, bin_of.longest);
    // The halves own disjoint parts of both buffers and of `order`.
    auto [left, right] = qv_jobs::join([&] { return run(kids, offset, mid, split ? &parts[0] : nullptr); },
                                       [&] { return run(kids, offset + mid, len - mid, split ? &parts[1] : nullptr); });
    out[0][0].count = 0;
    out[0][0].first = uint32_t(1 + node_count(left));
    out.reserve(1 + left.size() + right.size());
    for (auto& v : left) out.push_back(std::move(v));
    for (auto& v : right) out.push_back(std::move(v));
    return out;
  }
};

// Faces are read in pieces of this many.
constexpr size_t kPiece = 8192;

#ifdef QV_WIDE_HAVE_AVX
bool fma_usable() {
  static const bool on = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return on;
}

// The walk reads step q of a node's axis as q * (step * inv) + (base - o) * inv
// (hit8_fma), whose rounding of (base - o) * inv may put a bound up to
// q * step * |inv| * 2^-24 further in than the plain test puts it. So each
// bound keeps q * step * kQuantRoom (2^8 times that) outside its box.
constexpr double kQuantRoom = 0x1p-16;

// The arena's unit: the FMA walk names a child, node or leaf groups, by its
// offset from the arena's first line in these.
constexpr size_t kUnit = 32;
static_assert(sizeof(Bvh::Tri4) % kUnit == 0 && sizeof(Bvh::QNode8) % kUnit == 0 &&
              sizeof(qv_mesh::wide::Node8) % kUnit == 0);

// A child's first byte from its reference.
[[gnu::always_inline]] inline const unsigned char* unit_at(const unsigned char* base, uint32_t ref) {
  return base + size_t(ref) * kUnit;
}

// Whether x + y <= z, exactly (TwoSum: s + err is the sum).
bool sum_at_most(double x, double y, double z) {
  const double s = x + y, bb = s - x, err = (x - (s - bb)) + (y - bb);
  return s < z || (s == z && err <= 0.0);
}

// Whether step q (a lower bound) lies below `lo` by the room at least;
// q * (1 + room) * step is exact in double: 24 bits times a power of two.
bool lower_holds(uint32_t q, float step, float base, float lo) {
  return sum_at_most(double(q) * (1.0 + kQuantRoom) * double(step), double(base), double(lo));
}

// Whether step q (an upper bound) lies above `hi` by the room at least.
bool upper_holds(uint32_t q, float step, float base, float hi) {
  return sum_at_most(-double(q) * (1.0 - kQuantRoom) * double(step), -double(base), -double(hi));
}

// `n` in 8-bit steps, each lower bound rounded down and each upper one up
// to a step that holds it with that room; false for a leaf of more than 255
// triangles. Steps are powers of two (normal floats) from the least lower
// bound, doubled until step 255 holds the greatest upper one; lanes not in
// use stay out of `used`.
__attribute__((target("avx2,fma"))) bool quantize(const qv_mesh::wide::Node8& n, Bvh::QNode8& out) {
  out = Bvh::QNode8{};
  for (int c = 0; c < 8; ++c) {
    if (!(n.lo[0][c] <= n.hi[0][c])) continue;
    if (n.count[c] > 255) return false;
    out.used |= 1u << c;
    out.count[c] = uint8_t(n.count[c]);
    out.ref[c] = n.ref[c];
  }
  for (int a = 0; a < 3; ++a) {
    float base = std::numeric_limits<float>::infinity(), top = -base;
    for (int c = 0; c < 8; ++c)
      if (out.used >> c & 1) {
        base = std::min(base, n.lo[a][c]);
        top = std::max(top, n.hi[a][c]);
      }
    if (!out.used) base = top = 0.0f;
    // The power of two at or above extent / 255 (the extent exact in double).
    const double want = (double(top) - double(base)) / 255.0;
    const uint64_t bits = std::bit_cast<uint64_t>(want);
    int e = int(bits >> 52) - 1023 + ((bits & ((uint64_t(1) << 52) - 1)) != 0);
    e = std::clamp(e, -126, 127);
    float step = std::bit_cast<float>(uint32_t(e + 127) << 23);
    while (!upper_holds(255, step, base, top)) step *= 2.0f;
    out.base[a] = base;
    out.step[a] = step;
    const double inv = 1.0 / double(step);  // a power of two: exact
    for (int c = 0; c < 8; ++c) {
      if (!(out.used >> c & 1)) continue;
      const double lo = std::floor((double(n.lo[a][c]) - double(base)) * inv);
      const double hi = std::ceil((double(n.hi[a][c]) - double(base)) * inv);
      uint32_t ql = uint32_t(std::clamp(lo, 0.0, 255.0)), qh = uint32_t(std::clamp(hi, 0.0, 255.0));
      while (ql > 0 && !lower_holds(ql, step, base, n.lo[a][c])) --ql;  // step 0 is base itself
      while (qh < 255 && !upper_holds(qh, step, base, n.hi[a][c])) ++qh;
      out.q[a][c] = uint8_t(ql);
      out.q[3 + a][c] = uint8_t(qh);
    }
  }
  return true;
}
#endif

}  // namespace

// The default: the decoding lengthens each node's test by some ten cycles,
// which the lines saved repay only once the tree leaves the last-level cache
// (one core, 10,000 scattered rays: 150,000 faces about 10 % more time,
// 500,000 some 2 % more, 700,000 within noise, 780,000 about 4 % less).
std::atomic<size_t>& Bvh::quantize_from() {
  static std::atomic<size_t> bytes{size_t(32) << 20};
  return bytes;
}

Bvh Bvh::build(const qv_mesh::TriMesh& mesh) {
  Bvh b;
  const size_t nv = mesh.vertices.size();
  const size_t nf = mesh.faces.size();
  const size_t pieces_n = (nf + kPiece - 1) / kPiece;
  constexpr uint32_t kLeftOut = std::numeric_limits<uint32_t>::max();
  // One pass takes each face's item at its own place, counts per piece the
  // faces that can be hit and takes their bounds; a face naming a vertex out
  // of range or with a non-finite corner is never hit, and its corner would
  // poison the bounds of every node above it. Where any is left out, one
  // more pass closes the gaps.
  qv_base::BigArray<Item> items(nf), spare(nf);
  std::vector<uint32_t> kept(pieces_n + 1, 0);
  std::vector<ItemBounds> piece_bounds(pieces_n);
  qv_jobs::par_pieces(nf, kPiece, [&](size_t from, size_t to) {
    uint32_t n = 0;
    ItemBounds bounds;
    for (size_t i = from; i < to; ++i) {
      const auto& f = mesh.faces[i];
      Item& it = items[i];
      it.face = kLeftOut;
      if (!(f[0] < nv && f[1] < nv && f[2] < nv)) continue;
      Vec3 t[3];
      for (int k = 0; k < 3; ++k) {
        const auto& v = mesh.vertices[f[size_t(k)]];
        t[k] = {v[0], v[1], v[2]};
      }
      if (!(finite3(t[0]) && finite3(t[1]) && finite3(t[2]))) continue;
      // The box over the corners as the triangle test sees them (on_box),
      // which can differ from the mesh's by rounding of the edges.
      const Vec3 b = t[0] + (t[1] - t[0]), c2 = t[0] + (t[2] - t[0]);
      const Vec3 lo = vmin(vmin(t[0], b), c2), hi = vmax(vmax(t[0], b), c2);
      const Vec3 c = (t[0] + t[1] + t[2]) / 3.0f;
      it = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}, {c.x, c.y, c.z}, uint32_t(i)};
      bounds.add(it);
      ++n;
    }
    kept[from / kPiece + 1] = n;
    piece_bounds[from / kPiece] = bounds;
  });
  for (size_t p = 0; p < pieces_n; ++p) kept[p + 1] += kept[p];
  const uint32_t n = kept[pieces_n];
  if (n < nf) {
    qv_jobs::par_pieces(nf, kPiece, [&](size_t from, size_t to) {
      uint32_t k = kept[from / kPiece];
      for (size_t i = from; i < to; ++i)
        if (items[i].face != kLeftOut) spare[k++] = items[i];
    });
    items.swap(spare);
  }
  // The corners for the leaves, filled beside the tree build, which does
  // not read them: the zeroing of a new array is one thread's work.
  auto fill_tris = [&] {
    b.tris_.resize(nf);
    qv_jobs::par_for(nf, kPiece, [&](size_t i) {
      const auto& f = mesh.faces[i];
      std::array<Vec3, 3>& t = b.tris_[i];
      if (f[0] < nv && f[1] < nv && f[2] < nv) {
        for (int k = 0; k < 3; ++k) {
          const auto& v = mesh.vertices[f[size_t(k)]];
          t[size_t(k)] = {v[0], v[1], v[2]};
        }
      } else {
        t = {Vec3{kNaN, kNaN, kNaN}, Vec3{kNaN, kNaN, kNaN}, Vec3{kNaN, kNaN, kNaN}};
      }
    });
  };
  if (n == 0) {
    fill_tris();
    return b;
  }
  ItemBounds root;
  for (const ItemBounds& x : piece_bounds) root.add(x);
  b.order_.resize(n);
  Pieces pieces;
  qv_jobs::beside(fill_tris, [&] { pieces = Builder{{items.data(), spare.data()}, b.order_.data()}.run(0, 0, n, &root); });

  // Pieces copied into place, each inner node's distance to its second
  // child turned into an index; then each leaf's triangles from a group of
  // its own (Tri8s, then a Tri4; Tri8), lanes beyond the leaf's count left
  // with NaN edges, which no determinant passes.
  std::vector<size_t> at(pieces.size() + 1, 0);
  for (size_t p = 0; p < pieces.size(); ++p) at[p + 1] = at[p] + pieces[p].size();
  b.nodes_.resize(at.back());
  std::vector<uint32_t> groups_at(pieces.size() + 1, 0);
  qv_jobs::par_for(pieces.size(), 1, [&](size_t p) {
    uint32_t groups = 0;
    for (size_t j = 0; j < pieces[p].size(); ++j) {
      Node nd = pieces[p][j];
      if (nd.count == 0) nd.first += uint32_t(at[p] + j);
      groups += (nd.count + 3) / 4;
      b.nodes_[at[p] + j] = nd;
    }
    groups_at[p + 1] = groups;
    Nodes().swap(pieces[p]);
  });
  for (size_t p = 0; p < pieces.size(); ++p) groups_at[p + 1] += groups_at[p];
  qv_base::BigArray<uint32_t> group_of(b.nodes_.size());
  qv_jobs::par_for(pieces.size(), 1, [&](size_t p) {
    uint32_t group = groups_at[p];
    for (size_t i = at[p]; i < at[p + 1]; ++i) {
      const uint32_t count = b.nodes_[i].count;
      group_of[i] = count > 0 ? group : 0;
      group += (count + 3) / 4;
    }
  });
  // The leaves' lines, then room for the FMA walk's nodes: at most one wide
  // node for each inner binary one (one over a lone leaf), never touched
  // beyond those written.
  const size_t leaf_bytes = (size_t(groups_at.back()) * sizeof(Tri4) + 63) / 64 * 64;
  const size_t arena_bytes = leaf_bytes + (b.nodes_.size() + 1) / 2 * sizeof(qv_mesh::wide::Node8);
  b.arena_.resize(arena_bytes / 64);
  Tri4* const groups = reinterpret_cast<Tri4*>(b.arena_.data());
  auto fill_leaves = [&] {
    Tri4 blank{};
    for (auto& axis : blank.e1)
      for (float& m : axis) m = kNaN;
    Tri8 blank8{};
    for (auto& axis : blank8.e1)
      for (float& m : axis) m = kNaN;
    auto put = [&](auto& g, uint32_t l, uint32_t f) {
      const auto& t = b.tris_[f];
      const Vec3 e1 = t[1] - t[0], e2 = t[2] - t[0];
      for (int a = 0; a < 3; ++a) {
        g.a[a][l] = t[0][a];
        g.e1[a][l] = e1[a];
        g.e2[a][l] = e2[a];
      }
      g.face[l] = f;
    };
    qv_jobs::par_for(b.nodes_.size(), 4096, [&](size_t i) {
      const Node& nd = b.nodes_[i];
      for (uint32_t k0 = 0; k0 < nd.count; k0 += 8) {
        const uint32_t n = std::min(nd.count - k0, 8u);
        Tri4* at = &groups[group_of[i] + k0 / 4];
        if (n > 4) {
          Tri8& g = *new (at) Tri8(blank8);  // over this group and the next
          for (uint32_t l = 0; l < n; ++l) put(g, l, b.order_[nd.first + k0 + l]);
        } else {
          *at = blank;
          for (uint32_t l = 0; l < n; ++l) put(*at, l, b.order_[nd.first + k0 + l]);
        }
      }
    });
  };
  // The wide nodes do not read the leaves' triangles: both side by side.
  qv_jobs::beside(fill_leaves, [&] {
    b.wide_ = qv_mesh::wide::collapse<8, qv_base::UninitAllocator<qv_mesh::wide::Node8>>(b.nodes_.size(), [&](size_t i) {
      const Node& n = b.nodes_[i];
      qv_mesh::wide::BinaryView v{};
      v.lo = {n.min.x, n.min.y, n.min.z};
      v.hi = {n.max.x, n.max.y, n.max.z};
      v.leaf = n.count > 0;
      v.first = group_of[i];
      v.count = n.count;
      v.left = uint32_t(i + 1);
      v.right = n.first;
      return v;
    });
    b.reach_ = qv_mesh::wide::reach_of(b.wide_);
#ifdef QV_WIDE_HAVE_AVX
    const size_t wide_bytes = b.wide_.size() * sizeof(qv_mesh::wide::Node8);
    b.fma_walk_ = b.reach_ <= qv_mesh::wide::kReach && fma_usable() && arena_bytes / kUnit <= UINT32_MAX &&
                  wide_bytes <= arena_bytes - leaf_bytes;
    if (!b.fma_walk_) return;
    unsigned char* const fma_nodes = b.arena_.data()->bytes + leaf_bytes;
    b.root_ = uint32_t(leaf_bytes / kUnit);
    // A child's reference from a node or group index to its unit.
    auto relink = [&](uint32_t& ref, uint32_t count, size_t node_bytes) {
      ref = count ? ref * uint32_t(sizeof(Tri4) / kUnit) : uint32_t((leaf_bytes + ref * node_bytes) / kUnit);
    };
    if (wide_bytes + size_t(groups_at.back()) * sizeof(Tri4) > quantize_from().load()) {
      std::atomic<bool> ok{true};
      QNode8* const q = reinterpret_cast<QNode8*>(fma_nodes);
      qv_jobs::par_for(b.wide_.size(), 4096, [&](size_t i) {
        if (!quantize(b.wide_[i], q[i])) ok.store(false, std::memory_order_relaxed);
        for (int c = 0; c < 8; ++c) relink(q[i].ref[c], q[i].count[c], sizeof(QNode8));
      });
      b.quant_ = ok.load();
    }
    if (b.quant_) return;
    auto* const w = reinterpret_cast<qv_mesh::wide::Node8*>(fma_nodes);
    qv_jobs::par_for(b.wide_.size(), 4096, [&](size_t i) {
      w[i] = b.wide_[i];
      for (int c = 0; c < 8; ++c) relink(w[i].ref[c], w[i].count[c], sizeof(qv_mesh::wide::Node8));
    });
#endif
  });
  return b;
}

namespace {

// The Tri8 in two groups' room.
[[gnu::always_inline]] inline const Bvh::Tri8& tri8(const Bvh::Tri4* g) { return *reinterpret_cast<const Bvh::Tri8*>(g); }

// A leaf's groups offered to the running nearest hit; `Avx`: called from
// the AVX walk, whose leaves of five to eight take one eight-lane pass.
template <bool Avx>
struct Leaves;

// Both inlined into the walks: a call would spill the ray's registers per leaf.
template <>
struct Leaves<false> {
  const Bvh::Tri4* groups;
  Vec3 o, d;
  Nearest& near;
  [[gnu::always_inline]] inline void operator()(uint32_t group, uint32_t count) const {
    for (; count > 4; group += 2) {
      const Bvh::Tri8& g = tri8(groups + group);
      const uint32_t rest = std::min(count - 4, 4u);
      offer4<8>(g.a[0], g.face, 4, o, d, near);
      offer4<8>(g.a[0] + 4, g.face + 4, rest, o, d, near);
      count -= 4 + rest;
    }
    if (count) offer4<4>(groups[group].a[0], groups[group].face, count, o, d, near);
  }
};

#ifdef QV_WIDE_HAVE_AVX
template <>
struct Leaves<true> {
  const Bvh::Tri4* groups;
  Vec3 o, d;
  Nearest& near;
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void operator()(uint32_t group, uint32_t count) const {
    at(groups + group, count);
  }
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void at(const Bvh::Tri4* g, uint32_t count) const {
    for (; count > 8; count -= 8, g += 2) offer8_avx(tri8(g), 8, o, d, near);
    if (count > 4) return offer8_avx(tri8(g), count, o, d, near);
    offer4<4>(g->a[0], g->face, count, o, d, near);
  }
};
#endif

#ifdef QV_WIDE_HAVE_AVX
// Starts fetching what a child waiting on the stack reads, `base` the
// arena's first line: its four lines from the child's start, a whole
// Node8, a QNode8 and the one after it (often a sibling), or a leaf's first
// 256 bytes (one group whole, most of two); fetching every line of a leaf
// cost more than it saved. Unrelated rays miss the cache on all of them.
[[gnu::always_inline]] inline void fetch(const unsigned char* base, const qv_mesh::wide::Entry& e) {
  const char* p = reinterpret_cast<const char*>(unit_at(base, e.ref));
  _mm_prefetch(p, _MM_HINT_T0);
  _mm_prefetch(p + 64, _MM_HINT_T0);
  _mm_prefetch(p + 128, _MM_HINT_T0);
  _mm_prefetch(p + 192, _MM_HINT_T0);
}

// The shared AVX walk, for processors without FMA and for rays along which
// an axis does not move.
__attribute__((target("avx"))) void walk_avx(const qv_mesh::wide::Node8* nodes, const qv_mesh::wide::Ray4& r,
                                             float t_min, const Leaves<true>& leaves) {
  qv_mesh::wide::walk8_avx(nodes, r, t_min, leaves.near.best, leaves);
}

// The ray as the FMA box test reads it, broadcast once per ray: per axis the
// reciprocal, the origin times it and the row offset of the entering face.
// A slab distance b * inv - o * inv differs from (b - o) * inv by at most
// the rounding of o * inv and of the result; the rounding of the result is
// far inside the relative widening, that of o * inv is taken into the
// absolute one (`ab`, 2^-20 of the largest |o * inv|, sixteen times its
// bound), so the test still meets every box the exact test meets.
struct FmaRay {
  __m256 inv[3], oinv[3], ab;
  int flip[3];
};

// The FMA ray straight from o and d, with one division for the three
// reciprocals and no branch per axis; false unless make_ray4 would give a
// usable ray moving along every axis (|d| from 1 / kReach up to kReach, |o|
// up to kReach, NaN failing both), which keeps the other rays on its path.
__attribute__((target("avx2,fma"))) inline bool fma_ray(Vec3 o, Vec3 d, FmaRay& f) {
  namespace wide = qv_mesh::wide;
  const __m128 o4 = _mm_setr_ps(o.x, o.y, o.z, 0.0f), d4 = _mm_setr_ps(d.x, d.y, d.z, 1.0f);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 ad = _mm_and_ps(d4, abs_mask), reach = _mm_set1_ps(wide::kReach);
  const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(ad, reach), _mm_cmpge_ps(ad, _mm_set1_ps(1.0f / wide::kReach))),
                               _mm_cmple_ps(_mm_and_ps(o4, abs_mask), reach));
  if (_mm_movemask_ps(ok) != 0xf) return false;
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), d4);
  const __m128 oinv = _mm_mul_ps(o4, inv);  // 0 in the fourth lane
  __m128 m = _mm_and_ps(oinv, abs_mask);
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  const int neg = _mm_movemask_ps(inv);
  f.inv[0] = _mm256_broadcastss_ps(inv);
  f.inv[1] = _mm256_broadcastss_ps(_mm_shuffle_ps(inv, inv, 1));
  f.inv[2] = _mm256_broadcastss_ps(_mm_shuffle_ps(inv, inv, 2));
  f.oinv[0] = _mm256_broadcastss_ps(oinv);
  f.oinv[1] = _mm256_broadcastss_ps(_mm_shuffle_ps(oinv, oinv, 1));
  f.oinv[2] = _mm256_broadcastss_ps(_mm_shuffle_ps(oinv, oinv, 2));
  for (int a = 0; a < 3; ++a) f.flip[a] = (neg >> a & 1) * 3 * 8;
  f.ab = _mm256_set1_ps(wide::kWidenAbs + _mm_cvtss_f32(m) * 0x1p-20f);
  return true;
}

// The entry and leave distances of eight boxes from their slab distances
// (tn, tf by axis) within [lo, hi]: the met lanes, the entries in `near`.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline unsigned faces_met_fma(const __m256 tn[3],
                                                                                        const __m256 tf[3],
                                                                                        const FmaRay& r, __m256 lo,
                                                                                        __m256 hi, float* near) {
  const __m256 enter = _mm256_max_ps(_mm256_max_ps(tn[0], tn[1]), tn[2]);
  const __m256 leave = _mm256_min_ps(_mm256_min_ps(tf[0], tf[1]), tf[2]);
  // x - |x| rel - ab as the smaller of x (1 -+ rel) - ab, and the leave
  // side alike; 1 -+ rel round away from 1, a margin no smaller. One
  // multiply-add, its factor picked by x's sign bit: the same bits as both
  // and the smaller (ab of at least kWidenAbs leaves no nonzero result
  // rounding to a zero of either sign; x of -0 and +0 alike). Unused
  // lanes enter at +inf and leave at -inf, which no compare passes.
  constexpr float kShrink = 1.0f - qv_mesh::wide::kWidenRel, kGrow = 1.0f + qv_mesh::wide::kWidenRel;
  static_assert(1.0f - kShrink >= qv_mesh::wide::kWidenRel && kGrow - 1.0f >= qv_mesh::wide::kWidenRel);
  const __m256 shrink = _mm256_set1_ps(kShrink), grow = _mm256_set1_ps(kGrow);
  const __m256 e = _mm256_max_ps(lo, _mm256_fmsub_ps(enter, _mm256_blendv_ps(shrink, grow, enter), r.ab));
  const __m256 l = _mm256_min_ps(hi, _mm256_fmadd_ps(leave, _mm256_blendv_ps(grow, shrink, leave), r.ab));
  _mm256_storeu_ps(near, e);
  return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(e, l, _CMP_LE_OS)));
}

// `hit8_avx` for a ray that moves along every axis, one fused multiply-add
// per face and the intervals widened by the same relative margin.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline unsigned hit8_fma(const qv_mesh::wide::Node8& n,
                                                                                   const FmaRay& r, float lo_f,
                                                                                   float hi_f, float* near) {
  const __m256 lo = _mm256_set1_ps(lo_f), hi = _mm256_set1_ps(hi_f);
  const float* rows = &n.lo[0][0];
  __m256 tn[3], tf[3];
#pragma GCC unroll 3
  for (int a = 0; a < 3; ++a) {
    tn[a] = _mm256_fmsub_ps(_mm256_load_ps(rows + 8 * a + r.flip[a]), r.inv[a], r.oinv[a]);
    tf[a] = _mm256_fmsub_ps(_mm256_load_ps(rows + 8 * a + 3 * 8 - r.flip[a]), r.inv[a], r.oinv[a]);
  }
  return faces_met_fma(tn, tf, r, lo, hi, near);
}

// The steps of one row of a QNode8 (`at` its first byte) as floats.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 qrow(const Bvh::QNode8& n, int at) {
  const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&n.q[0][0] + at));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(q));
}

// hit8_fma on a QNode8, the decoding folded into the ray's factors: a slab
// distance is q * (step * inv) + (base * inv - o * inv), one multiply-add
// after the bytes, the factors per node and axis beside them. step * inv is
// exact (a power of two; below the normal range off by 2^-150 at most);
// (base - o) * inv is rounded by at most 2^-24 of its size, which is the
// slab distance's own and q * step * |inv| more: the one covered by the
// widening as the plain test's roundings are, the other by the room each
// bound keeps (kQuantRoom). So the test meets every child the plain test on
// the exact box meets, at an entry no later.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline unsigned hit8_fma(const Bvh::QNode8& n,
                                                                                   const FmaRay& r, float lo_f,
                                                                                   float hi_f, float* near) {
  const __m256 lo = _mm256_set1_ps(lo_f), hi = _mm256_set1_ps(hi_f);
  __m256 tn[3], tf[3];
#pragma GCC unroll 3
  for (int a = 0; a < 3; ++a) {
    const __m256 s = _mm256_mul_ps(_mm256_broadcast_ss(&n.step[a]), r.inv[a]);
    const __m256 c = _mm256_fmsub_ps(_mm256_broadcast_ss(&n.base[a]), r.inv[a], r.oinv[a]);
    tn[a] = _mm256_fmadd_ps(qrow(n, 8 * a + r.flip[a]), s, c);
    tf[a] = _mm256_fmadd_ps(qrow(n, 8 * a + 3 * 8 - r.flip[a]), s, c);
  }
  return faces_met_fma(tn, tf, r, lo, hi, near) & n.used;
}

// The nearest-first walk of wide_walk.inc for rays moving along every axis,
// on processors with FMA, with the box test above, every met child fetched
// (node or leaf groups; the one entered next too: its lines then come in
// together, not as its test reaches them) and three or more placed by rank
// (wide::rank8_avx, as ranked8_avx places them). Each is
// fetched from registers as it is ranked and the one entered next is kept in
// them: ranked to memory and read straight back, each would wait on its
// store. The box test changes which boxes are met, never the answer.
template <class NodeT, class Leaf>
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void walk_fma_ray(
    const unsigned char* base, uint32_t root, const FmaRay& r, float lo, const float& hi, const Leaf& leaf) {
  namespace wide = qv_mesh::wide;
  wide::SlotStack stack;
  wide::Entry cur{root, 0, -std::numeric_limits<float>::infinity()};
  for (;;) {
    if (cur.count == 0) {
      const NodeT& n = *reinterpret_cast<const NodeT*>(unit_at(base, cur.ref));
      alignas(32) float near[8];
      const unsigned mask = hit8_fma(n, r, lo, hi, near);
      if (mask) {
        const int a = __builtin_ctz(mask);
        const unsigned rest = mask & (mask - 1);
        if (!rest) {
          cur = wide::Entry{n.ref[a], n.count[a], near[a]};
          fetch(base, cur);
          continue;
        }
        if (!(rest & (rest - 1))) {
          const int b = __builtin_ctz(rest);
          const wide::Entry ea{n.ref[a], n.count[a], near[a]}, eb{n.ref[b], n.count[b], near[b]};
          fetch(base, ea);
          fetch(base, eb);
          if (eb.near < ea.near) {
            stack.push(ea);
            cur = eb;
          } else {
            stack.push(eb);
            cur = ea;
          }
          continue;
        }
        const __m256 all = _mm256_load_ps(near);
        const int last = __builtin_popcount(mask) - 1;
        wide::Entry* slots = stack.room();
        int in = a;
        for (unsigned m = mask; m; m &= m - 1) {
          const int c = __builtin_ctz(m);
          const int rank = wide::rank8_avx(all, mask, c, near[c]);
          const wide::Entry e{n.ref[c], n.count[c], near[c]};
          fetch(base, e);
          slots[rank] = e;  // the nearest's slot lies past the stack's top
          in = rank == last ? c : in;
        }
        stack.raise(uint32_t(last));
        cur = wide::Entry{n.ref[in], n.count[in], near[in]};
        continue;
      }
    } else {
      leaf.at(reinterpret_cast<const Bvh::Tri4*>(unit_at(base, cur.ref)), cur.count);
    }
    for (;;) {
      if (stack.empty()) return;
      cur = stack.pop();
      if (!(cur.near > hi)) break;
    }
  }
}

// The walk above when the processor has FMA and the ray suits it (fma_ray);
// false, having done nothing, otherwise.
// One function per node form: both walks in one cost the common one some
// 2 % (demonstration arch).
template <class NodeT>
__attribute__((target("avx2,fma"))) bool walk_fma(const unsigned char* base, uint32_t root, Vec3 o, Vec3 d,
                                                  float t_min, Nearest& near) {
  FmaRay r;
  if (!fma_ray(o, d, r)) return false;
  walk_fma_ray<NodeT>(base, root, r, t_min, near.best,
                      Leaves<true>{reinterpret_cast<const Bvh::Tri4*>(base), o, d, near});
  return true;
}
#endif

}  // namespace

// A wide walk's answer stands unless it is off its box (Nearest). Every
// return builds its answer straight from the running hit: passed on through
// one more optional and a flag (a copy to the stack and back per ray), it
// cost the rays some 2 %.
std::optional<BvhHit> Bvh::ray_cast(Vec3 o, Vec3 d, float t_min, float t_max) const {
#ifdef QV_WIDE_HAVE_AVX
  if (fma_walk_ && t_min < t_max && qv_mesh::wide::avx_usable()) {
    Nearest near{t_min, t_max};
    const unsigned char* base = arena_.data()->bytes;
    const bool walked = quant_ ? walk_fma<QNode8>(base, root_, o, d, t_min, near)
                               : walk_fma<qv_mesh::wide::Node8>(base, root_, o, d, t_min, near);
    if (walked) {
      if (!near.found) return std::nullopt;
      if (near.off_box<true>(o, d)) [[unlikely]]
        return ray_cast_binary(o, d, t_min, t_max);
      return near.hit;
    }
  }
#endif
  if (nodes_.empty()) return std::nullopt;
  return ray_cast_wide(o, d, t_min, t_max);
}

// Rays the FMA walk does not take: the shared walks, or the binary one for
// rays whose numbers the wide test does not take.
std::optional<BvhHit> Bvh::ray_cast_wide(Vec3 o, Vec3 d, float t_min, float t_max) const {
  namespace wide = qv_mesh::wide;
  const float of[3] = {o.x, o.y, o.z}, df[3] = {d.x, d.y, d.z};
  const wide::Ray4 r = wide::make_ray4(of, df, 1e-30f, reach_);
  if (!r.usable || !(t_min < t_max)) return ray_cast_binary(o, d, t_min, t_max);
  Nearest near{t_min, t_max};
#ifdef QV_WIDE_HAVE_AVX
  if (wide::avx_usable()) {
    walk_avx(wide_.data(), r, t_min, Leaves<true>{groups(), o, d, near});
  } else {
    wide::walk(wide_.data(), r, t_min, near.best, Leaves<false>{groups(), o, d, near});
  }
#else
  wide::walk(wide_.data(), r, t_min, near.best, Leaves<false>{groups(), o, d, near});
#endif
  if (!near.found) return std::nullopt;
  if (near.off_box(o, d)) return ray_cast_binary(o, d, t_min, t_max);
  return near.hit;
}

// The binary walk with exact f32 slabs.
std::optional<BvhHit> Bvh::ray_cast_binary(Vec3 o, Vec3 d, float t_min, float t_max) const {
  Vec3 inv;
  for (int a = 0; a < 3; ++a) inv[a] = std::abs(d[a]) < 1e-30f ? 1e30f : 1.0f / d[a];
  Nearest near{t_min, t_max};
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t ni = stack.back();
    stack.pop_back();
    const Node& n = nodes_[ni];
    if (!slab(n, o, d, inv, t_min, near.best)) continue;
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const uint32_t f = order_[i];
        const auto& t = tris_[f];
        const Vec3 e1 = t[1] - t[0], e2 = t[2] - t[0];
        if (const auto h = hit_tri(t[0], e1, e2, min_det_of(e1, e2), o, d)) near.offer(*h, f, t[0], e1, e2, o, d);
      }
      continue;
    }
    stack.push_back(n.first);
    stack.push_back(ni + 1);
  }
  if (!near.found) return std::nullopt;
  return near.hit;
}

std::optional<Pick> pick(const Ray& ray, std::span<const PickCandidate> candidates) {
  std::optional<float> best_t;
  std::optional<Pick> out;
  for (const PickCandidate& c : candidates) {
    if (!c.mesh || !c.bvh) continue;
    const Bvh& bvh = c.bvh->get(*c.mesh);
    if (!(std::abs(determinant(c.model)) >= kEps)) continue;
    const Mat4 inv = inverse(c.model);
    const Vec3 o = transform_point(inv, ray.origin);
    const Vec3 d = transform_vector(inv, ray.dir);
    const auto h = bvh.ray_cast(o, d, 0, best_t ? *best_t : std::numeric_limits<float>::infinity());
    if (!h) continue;
    best_t = h->t;
    Pick p;
    p.entry = c.id;
    p.face = h->tri;
    p.bary = h->bary;
    p.t = h->t;
    p.point = ray.origin + ray.dir * h->t;
    const auto fn = c.mesh->face_normal(h->tri);
    // Normals move with the inverse transpose of the linear part.
    const Vec3 n{fn[0], fn[1], fn[2]};
    const Vec3 w{inv(0, 0) * n.x + inv(1, 0) * n.y + inv(2, 0) * n.z, inv(0, 1) * n.x + inv(1, 1) * n.y + inv(2, 1) * n.z,
                 inv(0, 2) * n.x + inv(1, 2) * n.y + inv(2, 2) * n.z};
    p.normal = normalize_or_zero(w);
    out = p;
  }
  return out;
}

}  // namespace qv_viewport
