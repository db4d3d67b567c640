// Quadric arithmetic, its minimiser, and point-to-primitive distances.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/qem.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

Vec3d normalize_or_zero(const Vec3d& v) {
  const double r = 1.0 / std::sqrt(dot(v, v));
  if (std::isfinite(r) && r > 0.0) return scale(v, r);
  return {0.0, 0.0, 0.0};
}

Quadric Quadric::plane(const Vec3d& n, const Vec3d& p, double w) {
  const double a = n[0], b = n[1], c = n[2], d = -dot(n, p);
  Quadric q;
  q.xx = a * a * w;
  q.xy = a * b * w;
  q.xz = a * c * w;
  q.xw = a * d * w;
  q.yy = b * b * w;
  q.yz = b * c * w;
  q.yw = b * d * w;
  q.zz = c * c * w;
  q.zw = c * d * w;
  q.ww = d * d * w;
  return q;
}

namespace {

// Givens rotation (c, s) zeroing q against p.
struct Givens {
  double c, s;
};

inline Givens make_givens(double p, double q) {
  if (q == 0.0) return {p < 0.0 ? -1.0 : 1.0, 0.0};
  if (p == 0.0) return {0.0, q < 0.0 ? 1.0 : -1.0};
  if (std::abs(p) > std::abs(q)) {
    const double t = q / p;
    double u = std::sqrt(1.0 + t * t);
    if (p < 0.0) u = -u;
    const double c = 1.0 / u;
    return {c, -t * c};
  }
  const double t = p / q;
  double u = std::sqrt(1.0 + t * t);
  if (q < 0.0) u = -u;
  const double s = -1.0 / u;
  return {-t * s, s};
}

inline double positive_hypot(double x, double y) {
  if (std::isinf(x) || std::isinf(y)) return std::numeric_limits<double>::infinity();
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  const double p = std::max(x, y);
  if (p == 0.0) return 0.0;
  const double qp = std::min(y, x) / p;
  return p * std::sqrt(1.0 + qp * qp);
}

// One implicit QR step with Wilkinson shift on the tridiagonal block
// [start, end]; q holds the eigenvectors column by column.
inline void qr_step(double* diag, double* sub, int start, int end, double (*q)[3]) {
  const double td = (diag[end - 1] - diag[end]) * 0.5;
  const double e = sub[end - 1];
  double mu = diag[end];
  if (td == 0.0) {
    mu -= std::abs(e);
  } else if (e != 0.0) {
    const double e2 = e * e;
    const double h = positive_hypot(std::abs(td), std::abs(e));
    if (e2 == 0.0) mu -= e / ((td + (td > 0.0 ? h : -h)) / e);
    else mu -= e2 / (td + (td > 0.0 ? h : -h));
  }
  double x = diag[start] - mu;
  double z = sub[start];
  for (int k = start; k < end && z != 0.0; ++k) {
    const Givens rot = make_givens(x, z);
    const double c = rot.c, s = rot.s;
    const double sdk = s * diag[k] + c * sub[k];
    const double dkp1 = s * sub[k] + c * diag[k + 1];
    diag[k] = c * (c * diag[k] - s * sub[k]) - s * (c * sub[k] - s * diag[k + 1]);
    diag[k + 1] = s * sdk + c * dkp1;
    sub[k] = c * sdk - s * dkp1;
    if (k > start) sub[k - 1] = c * sub[k - 1] - s * z;
    x = sub[k];
    if (k < end - 1) {
      z = -s * sub[k + 1];
      sub[k + 1] = c * sub[k + 1];
    }
    // Columns k and k + 1 turned by the rotation; the identity is skipped.
    const double ts = -s;
    if (c == 1.0 && ts == 0.0) continue;
    for (int i = 0; i < 3; ++i) {
      const double xi = q[k][i], yi = q[k + 1][i];
      q[k][i] = c * xi + ts * yi;
      q[k + 1][i] = -ts * xi + c * yi;
    }
  }
}

}  // namespace

bool Quadric::eigen(std::array<double, 3>& values, std::array<Vec3d, 3>& vectors) const {
  // Scaled into [-1, 1] against over- and underflow.
  double m00 = xx, m10 = xy, m20 = xz, m11 = yy, m21 = yz, m22 = zz;
  double scale = 0.0;
  for (double v : {m00, m10, m20, m11, m21, m22, 0.0, 0.0, 0.0}) {
    const double a = std::abs(v);
    if (a > scale) scale = a;
  }
  if (scale == 0.0) scale = 1.0;
  m00 /= scale;
  m10 /= scale;
  m20 /= scale;
  m11 /= scale;
  m21 /= scale;
  m22 /= scale;
  // Householder tridiagonalisation of the 3x3 block.
  double diag[3], sub[2];
  double q[3][3];  // q[column][row]
  diag[0] = m00;
  const double v1norm2 = m20 * m20;
  if (v1norm2 <= std::numeric_limits<double>::min()) {
    diag[1] = m11;
    diag[2] = m22;
    sub[0] = m10;
    sub[1] = m21;
    q[0][0] = 1.0, q[0][1] = 0.0, q[0][2] = 0.0;
    q[1][0] = 0.0, q[1][1] = 1.0, q[1][2] = 0.0;
    q[2][0] = 0.0, q[2][1] = 0.0, q[2][2] = 1.0;
  } else {
    const double beta = std::sqrt(m10 * m10 + v1norm2);
    const double inv_beta = 1.0 / beta;
    const double m01 = m10 * inv_beta;
    const double m02 = m20 * inv_beta;
    const double h = 2.0 * m01 * m21 + m02 * (m22 - m11);
    diag[1] = m11 + m02 * h;
    diag[2] = m22 - m02 * h;
    sub[0] = beta;
    sub[1] = m21 - m01 * h;
    q[0][0] = 1.0, q[0][1] = 0.0, q[0][2] = 0.0;
    q[1][0] = 0.0, q[1][1] = m01, q[1][2] = m02;
    q[2][0] = 0.0, q[2][1] = m02, q[2][2] = -m01;
  }
  // Implicit symmetric QR iteration.
  constexpr double kZero = std::numeric_limits<double>::min();
  constexpr double kPrecisionInv = 1.0 / std::numeric_limits<double>::epsilon();
  int end = 2, start = 0, iter = 0;
  bool converged = true;
  while (end > 0) {
    for (int i = start; i < end; ++i) {
      if (std::abs(sub[i]) < kZero) {
        sub[i] = 0.0;
      } else {
        const double scaled = kPrecisionInv * sub[i];
        if (scaled * scaled <= std::abs(diag[i]) + std::abs(diag[i + 1])) sub[i] = 0.0;
      }
    }
    while (end > 0 && sub[end - 1] == 0.0) --end;
    if (end <= 0) break;
    if (++iter > 30 * 3) {
      converged = false;
      break;
    }
    start = end - 1;
    while (start > 0 && sub[start - 1] != 0.0) --start;
    qr_step(diag, sub, start, end, q);
  }
  if (!converged) return false;
  // Ascending selection sort, first minimum on ties.
  for (int i = 0; i < 2; ++i) {
    int k = i;
    for (int j = i + 1; j < 3; ++j)
      if (diag[j] < diag[k]) k = j;
    if (k != i) {
      std::swap(diag[i], diag[k]);
      for (int r = 0; r < 3; ++r) std::swap(q[i][r], q[k][r]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    values[i] = diag[i] * scale;
    vectors[i] = {q[i][0], q[i][1], q[i][2]};
  }
  return true;
}

Vec3d Quadric::optimum(const Vec3d& fallback) const {
  Eigen3 e;
  e.ok = eigen(e.values, e.vectors);
  return optimum(e, fallback);
}

Vec3d Quadric::optimum(const Eigen3& e, const Vec3d& fallback) const {
  // When the iteration reports no convergence the decomposition is not
  // trusted and the fallback is kept.
  if (!e.ok) return fallback;
  const std::array<double, 3>& l = e.values;
  double lmax = 0.0;
  for (int i = 0; i < 3; ++i)
    if (!std::isnan(l[i]) && l[i] > lmax) lmax = l[i];
  if (!(lmax > 0.0)) return fallback;
  const double threshold = 0.001 * lmax;
  const Vec3d af = {xx * fallback[0] + xy * fallback[1] + xz * fallback[2],
                    xy * fallback[0] + yy * fallback[1] + yz * fallback[2],
                    xz * fallback[0] + yz * fallback[1] + zz * fallback[2]};
  const Vec3d g = {af[0] + xw, af[1] + yw, af[2] + zw};
  Vec3d x = fallback;
  for (int i = 0; i < 3; ++i) {
    if (!(l[i] > threshold)) continue;
    const double s = dot(e.vectors[i], g) / l[i];
    x = sub(x, scale(e.vectors[i], s));
  }
  return x;
}

#if defined(__SSE2__)

namespace {

// Two decompositions in the lanes of one SSE2 register, step for step the
// arithmetic of the scalar one: every branch of it becomes a lane mask.
using V = __m128d;

inline V splat(double x) { return _mm_set1_pd(x); }
inline V sel(V m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
inline V vabs(V x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
inline V vneg(V x) { return _mm_xor_pd(_mm_set1_pd(-0.0), x); }
inline V lanes(bool a, bool b) {
  return _mm_castsi128_pd(_mm_set_epi64x(b ? -1 : 0, a ? -1 : 0));
}
inline bool lane(V m, int i) { return (_mm_movemask_pd(m) >> i) & 1; }
inline double get(V x, int i) {
  alignas(16) double d[2];
  _mm_store_pd(d, x);
  return d[i];
}

struct GivensV {
  V c, s;
};

inline GivensV make_givens(V p, V q) {
  const V zero = _mm_setzero_pd(), one = splat(1.0);
  const V q0 = _mm_cmpeq_pd(q, zero), p0 = _mm_cmpeq_pd(p, zero);
  const V pneg = _mm_cmplt_pd(p, zero), qneg = _mm_cmplt_pd(q, zero);
  const V by_p = _mm_cmpgt_pd(vabs(p), vabs(q));
  const V t = sel(by_p, _mm_div_pd(q, p), _mm_div_pd(p, q));
  V u = _mm_sqrt_pd(_mm_add_pd(one, _mm_mul_pd(t, t)));
  u = sel(sel(by_p, pneg, qneg), vneg(u), u);
  const V cp = _mm_div_pd(one, u);
  const V sp = _mm_mul_pd(vneg(t), cp);
  const V sq = _mm_div_pd(splat(-1.0), u);
  const V cq = _mm_mul_pd(vneg(t), sq);
  V c = sel(by_p, cp, cq), s = sel(by_p, sp, sq);
  c = sel(p0, zero, c);
  s = sel(p0, sel(qneg, one, splat(-1.0)), s);
  c = sel(q0, sel(pneg, splat(-1.0), one), c);
  s = sel(q0, zero, s);
  return {c, s};
}

inline V positive_hypot(V x, V y) {
  const V inf = splat(std::numeric_limits<double>::infinity());
  const V p = sel(_mm_cmplt_pd(x, y), y, x);
  const V m = sel(_mm_cmplt_pd(x, y), x, y);
  const V qp = _mm_div_pd(m, p);
  V r = _mm_mul_pd(p, _mm_sqrt_pd(_mm_add_pd(splat(1.0), _mm_mul_pd(qp, qp))));
  r = sel(_mm_cmpeq_pd(p, _mm_setzero_pd()), _mm_setzero_pd(), r);
  r = sel(_mm_or_pd(_mm_cmpunord_pd(x, x), _mm_cmpunord_pd(y, y)), splat(std::numeric_limits<double>::quiet_NaN()), r);
  r = sel(_mm_or_pd(_mm_cmpeq_pd(x, inf), _mm_cmpeq_pd(y, inf)), inf, r);
  return r;
}

}  // namespace

void Quadric::eigen_pair(const Quadric& qa, const Quadric& qb, Eigen3& ea, Eigen3& eb) {
  const Quadric* in[2] = {&qa, &qb};
  Eigen3* out[2] = {&ea, &eb};
  // Scale per lane, as the scalar one.
  double sc[2];
  for (int l = 0; l < 2; ++l) {
    const Quadric& q = *in[l];
    double s = 0.0;
    for (double v : {q.xx, q.xy, q.xz, q.yy, q.yz, q.zz, 0.0, 0.0, 0.0}) {
      const double a = std::abs(v);
      if (a > s) s = a;
    }
    sc[l] = s == 0.0 ? 1.0 : s;
  }
  const V scale = _mm_set_pd(sc[1], sc[0]);
  const V m00 = _mm_div_pd(_mm_set_pd(qb.xx, qa.xx), scale);
  const V m10 = _mm_div_pd(_mm_set_pd(qb.xy, qa.xy), scale);
  const V m20 = _mm_div_pd(_mm_set_pd(qb.xz, qa.xz), scale);
  const V m11 = _mm_div_pd(_mm_set_pd(qb.yy, qa.yy), scale);
  const V m21 = _mm_div_pd(_mm_set_pd(qb.yz, qa.yz), scale);
  const V m22 = _mm_div_pd(_mm_set_pd(qb.zz, qa.zz), scale);
  const V zero = _mm_setzero_pd(), one = splat(1.0);
  V diag[3], sub[2], q[3][3];
  diag[0] = m00;
  {
    const V v1norm2 = _mm_mul_pd(m20, m20);
    const V plain = _mm_cmple_pd(v1norm2, splat(std::numeric_limits<double>::min()));
    const V beta = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(m10, m10), v1norm2));
    const V inv_beta = _mm_div_pd(one, beta);
    const V m01 = _mm_mul_pd(m10, inv_beta);
    const V m02 = _mm_mul_pd(m20, inv_beta);
    const V h = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(splat(2.0), m01), m21), _mm_mul_pd(m02, _mm_sub_pd(m22, m11)));
    diag[1] = sel(plain, m11, _mm_add_pd(m11, _mm_mul_pd(m02, h)));
    diag[2] = sel(plain, m22, _mm_sub_pd(m22, _mm_mul_pd(m02, h)));
    sub[0] = sel(plain, m10, beta);
    sub[1] = sel(plain, m21, _mm_sub_pd(m21, _mm_mul_pd(m01, h)));
    q[0][0] = one, q[0][1] = zero, q[0][2] = zero;
    q[1][0] = zero, q[1][1] = sel(plain, one, m01), q[1][2] = sel(plain, zero, m02);
    q[2][0] = zero, q[2][1] = sel(plain, zero, m02), q[2][2] = sel(plain, one, vneg(m01));
  }
  const V tiny = splat(std::numeric_limits<double>::min());
  const V precision_inv = splat(1.0 / std::numeric_limits<double>::epsilon());
  int end[2] = {2, 2}, start[2] = {0, 0}, iter[2] = {0, 0};
  bool done[2] = {false, false}, converged[2] = {true, true};
  for (;;) {
    // Deflation of negligible off-diagonals, lanes over their own block.
    for (int i = 0; i < 2; ++i) {
      const V in_block = lanes(!done[0] && start[0] <= i && i < end[0], !done[1] && start[1] <= i && i < end[1]);
      const V scaled = _mm_mul_pd(precision_inv, sub[i]);
      const V small = _mm_or_pd(_mm_cmplt_pd(vabs(sub[i]), tiny),
                                _mm_cmple_pd(_mm_mul_pd(scaled, scaled), _mm_add_pd(vabs(diag[i]), vabs(diag[i + 1]))));
      sub[i] = sel(_mm_and_pd(in_block, small), zero, sub[i]);
    }
    for (int l = 0; l < 2; ++l) {
      if (done[l]) continue;
      while (end[l] > 0 && get(sub[end[l] - 1], l) == 0.0) --end[l];
      if (end[l] <= 0) {
        done[l] = true;
        continue;
      }
      if (++iter[l] > 30 * 3) {
        converged[l] = false;
        done[l] = true;
        continue;
      }
      start[l] = end[l] - 1;
      while (start[l] > 0 && get(sub[start[l] - 1], l) != 0.0) --start[l];
    }
    if (done[0] && done[1]) break;
    // One QR step per live lane on its block [start, end].
    const V live = lanes(!done[0], !done[1]);
    auto gather = [&](const V* arr, const int* idx) {
      return _mm_set_pd(get(arr[idx[1]], 1), get(arr[idx[0]], 0));
    };
    // A finished lane reads a valid index; its results are masked off.
    const int last[2] = {done[0] ? 2 : end[0], done[1] ? 2 : end[1]};
    const int em1[2] = {last[0] - 1, last[1] - 1};
    const V dend = gather(diag, last), dem1 = gather(diag, em1), e = gather(sub, em1);
    const V td = _mm_mul_pd(_mm_sub_pd(dem1, dend), splat(0.5));
    const V e2 = _mm_mul_pd(e, e);
    const V h = positive_hypot(vabs(td), vabs(e));
    const V den = _mm_add_pd(td, sel(_mm_cmpgt_pd(td, zero), h, vneg(h)));
    const V shift = sel(_mm_cmpeq_pd(e2, zero), _mm_div_pd(e, _mm_div_pd(den, e)), _mm_div_pd(e2, den));
    V mu = dend;
    mu = sel(_mm_cmpeq_pd(td, zero), _mm_sub_pd(mu, vabs(e)),
             sel(_mm_cmpneq_pd(e, zero), _mm_sub_pd(mu, shift), mu));
    V x = _mm_sub_pd(gather(diag, start), mu);
    V z = gather(sub, start);
    V running = live;
    for (int k = 0; k < 2; ++k) {
      running = _mm_and_pd(running, _mm_cmpneq_pd(z, zero));
      const V act = _mm_and_pd(running, lanes(start[0] <= k && k < end[0], start[1] <= k && k < end[1]));
      if (_mm_movemask_pd(act) == 0) continue;
      const GivensV rot = make_givens(x, z);
      const V c = rot.c, s = rot.s;
      const V dk = diag[k], sk = sub[k], dk1 = diag[k + 1];
      const V sdk = _mm_add_pd(_mm_mul_pd(s, dk), _mm_mul_pd(c, sk));
      const V dkp1 = _mm_add_pd(_mm_mul_pd(s, sk), _mm_mul_pd(c, dk1));
      const V ndk = _mm_sub_pd(_mm_mul_pd(c, _mm_sub_pd(_mm_mul_pd(c, dk), _mm_mul_pd(s, sk))),
                               _mm_mul_pd(s, _mm_sub_pd(_mm_mul_pd(c, sk), _mm_mul_pd(s, dk1))));
      diag[k] = sel(act, ndk, dk);
      diag[k + 1] = sel(act, _mm_add_pd(_mm_mul_pd(s, sdk), _mm_mul_pd(c, dkp1)), dk1);
      const V nsk = _mm_sub_pd(_mm_mul_pd(c, sdk), _mm_mul_pd(s, dkp1));
      sub[k] = sel(act, nsk, sk);
      if (k > 0) {
        const V after = _mm_and_pd(act, lanes(k > start[0], k > start[1]));
        sub[k - 1] = sel(after, _mm_sub_pd(_mm_mul_pd(c, sub[k - 1]), _mm_mul_pd(s, z)), sub[k - 1]);
      }
      x = sel(act, nsk, x);
      if (k + 1 < 2) {
        const V chase = _mm_and_pd(act, lanes(k < end[0] - 1, k < end[1] - 1));
        z = sel(chase, _mm_mul_pd(vneg(s), sub[k + 1]), z);
        sub[k + 1] = sel(chase, _mm_mul_pd(c, sub[k + 1]), sub[k + 1]);
      }
      const V ts = vneg(s);
      const V turn = _mm_andnot_pd(_mm_and_pd(_mm_cmpeq_pd(c, one), _mm_cmpeq_pd(ts, zero)), act);
      for (int i = 0; i < 3; ++i) {
        const V xi = q[k][i], yi = q[k + 1][i];
        q[k][i] = sel(turn, _mm_add_pd(_mm_mul_pd(c, xi), _mm_mul_pd(ts, yi)), xi);
        q[k + 1][i] = sel(turn, _mm_add_pd(_mm_mul_pd(vneg(ts), xi), _mm_mul_pd(c, yi)), yi);
      }
      // Past the block's end the lane stops.
      running = _mm_and_pd(running, lanes(k + 1 < end[0], k + 1 < end[1]));
    }
  }
  for (int l = 0; l < 2; ++l) {
    Eigen3& o = *out[l];
    o.ok = converged[l];
    if (!o.ok) continue;
    double d[3], v[3][3];
    for (int i = 0; i < 3; ++i) {
      d[i] = get(diag[i], l);
      for (int r = 0; r < 3; ++r) v[i][r] = get(q[i][r], l);
    }
    for (int i = 0; i < 2; ++i) {
      int k = i;
      for (int j = i + 1; j < 3; ++j)
        if (d[j] < d[k]) k = j;
      if (k != i) {
        std::swap(d[i], d[k]);
        for (int r = 0; r < 3; ++r) std::swap(v[i][r], v[k][r]);
      }
    }
    for (int i = 0; i < 3; ++i) {
      o.values[i] = d[i] * sc[l];
      o.vectors[i] = {v[i][0], v[i][1], v[i][2]};
    }
  }
}

#else

void Quadric::eigen_pair(const Quadric& qa, const Quadric& qb, Eigen3& ea, Eigen3& eb) {
  ea.ok = qa.eigen(ea.values, ea.vectors);
  eb.ok = qb.eigen(eb.values, eb.vectors);
}

#endif

double segment_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b) { return segment_dist2_inline(p, a, b); }

double point_triangle_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  return point_triangle_dist2_inline(p, a, b, c);
}

}  // namespace qv_geom::qem
