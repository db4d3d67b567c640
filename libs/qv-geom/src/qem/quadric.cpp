// Quadric arithmetic, its minimiser, and point-to-primitive distances.
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <cstdint>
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

#define QV_NS sse2
#define QV_ATTR
#define QV_LANES 2
#define QV_V __m128d
#define QV_ADD _mm_add_pd
#define QV_SUB _mm_sub_pd
#define QV_MUL _mm_mul_pd
#define QV_DIV _mm_div_pd
#define QV_SQRT _mm_sqrt_pd
#define QV_AND _mm_and_pd
#define QV_OR _mm_or_pd
#define QV_ANDNOT _mm_andnot_pd
#define QV_XOR _mm_xor_pd
#define QV_SET1 _mm_set1_pd
#define QV_ZERO _mm_setzero_pd
#define QV_LOAD _mm_load_pd
#define QV_STORE _mm_store_pd
#define QV_MOVEMASK _mm_movemask_pd
#define QV_MASK(m) _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(m)))
#define QV_EQ _mm_cmpeq_pd
#define QV_NEQ _mm_cmpneq_pd
#define QV_LT _mm_cmplt_pd
#define QV_LE _mm_cmple_pd
#define QV_GT _mm_cmpgt_pd
#define QV_UNORD _mm_cmpunord_pd
#include "eigen_lanes.inc"

#if defined(__x86_64__) || defined(__i386__)
#define QV_HAVE_AVX_LANES 1
// Built without -mavx: each function carries its own target attribute and
// runs only where the processor and the system support AVX. AVX without
// FMA rounds every operation as SSE2 does.
#define QV_NS avx
#define QV_ATTR __attribute__((target("avx")))
#define QV_LANES 4
#define QV_V __m256d
#define QV_ADD _mm256_add_pd
#define QV_SUB _mm256_sub_pd
#define QV_MUL _mm256_mul_pd
#define QV_DIV _mm256_div_pd
#define QV_SQRT _mm256_sqrt_pd
#define QV_AND _mm256_and_pd
#define QV_OR _mm256_or_pd
#define QV_ANDNOT _mm256_andnot_pd
#define QV_XOR _mm256_xor_pd
#define QV_SET1 _mm256_set1_pd
#define QV_ZERO _mm256_setzero_pd
#define QV_LOAD _mm256_load_pd
#define QV_STORE _mm256_store_pd
#define QV_MOVEMASK _mm256_movemask_pd
#define QV_MASK(m) _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(m)))
#define QV_EQ(a, b) _mm256_cmp_pd(a, b, _CMP_EQ_OQ)
#define QV_NEQ(a, b) _mm256_cmp_pd(a, b, _CMP_NEQ_UQ)
#define QV_LT(a, b) _mm256_cmp_pd(a, b, _CMP_LT_OQ)
#define QV_LE(a, b) _mm256_cmp_pd(a, b, _CMP_LE_OQ)
#define QV_GT(a, b) _mm256_cmp_pd(a, b, _CMP_GT_OQ)
#define QV_UNORD(a, b) _mm256_cmp_pd(a, b, _CMP_UNORD_Q)
#include "eigen_lanes.inc"

bool avx_usable() {
  static const bool usable = __builtin_cpu_supports("avx");
  return usable;
}
#endif

}  // namespace

void Quadric::eigen_pair(const Quadric& qa, const Quadric& qb, Eigen3& ea, Eigen3& eb) {
  const Quadric* in[2] = {&qa, &qb};
  Eigen3* out[2] = {&ea, &eb};
  sse2::decompose(in, out);
}

void Quadric::eigen_four(const Quadric* const* in, Eigen3* const* out) {
#ifdef QV_HAVE_AVX_LANES
  if (avx_usable()) {
    avx::decompose(in, out);
    return;
  }
#endif
  sse2::decompose(in, out);
  sse2::decompose(in + 2, out + 2);
}

#else

void Quadric::eigen_pair(const Quadric& qa, const Quadric& qb, Eigen3& ea, Eigen3& eb) {
  ea.ok = qa.eigen(ea.values, ea.vectors);
  eb.ok = qb.eigen(eb.values, eb.vectors);
}

void Quadric::eigen_four(const Quadric* const* in, Eigen3* const* out) {
  for (int i = 0; i < 4; ++i) out[i]->ok = in[i]->eigen(out[i]->values, out[i]->vectors);
}

#endif

double segment_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b) { return segment_dist2_inline(p, a, b); }

double point_triangle_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  return point_triangle_dist2_inline(p, a, b, c);
}

}  // namespace qv_geom::qem
