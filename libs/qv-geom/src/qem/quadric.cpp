// Quadric arithmetic, its minimiser, and point-to-primitive distances.
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/qem.hpp"
#include "lanes512.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

Vec3d normalize_or_zero(const Vec3d& v) {
  const double r = 1.0 / std::sqrt(dot(v, v));
  if (std::isfinite(r) && r > 0.0) return scale(v, r);
  return {0.0, 0.0, 0.0};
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

namespace {

// Every eigenvalue of the scaled matrix above tau = 0.001 * |m|_F +
// kDeterminedMargin (the shifted characteristic polynomial's coefficients
// all positive, each beyond its rounding) puts the smallest above 0.001 of
// the largest (at most |m|_F) by the window, 1e-6, and a margin far above
// the trig form's error besides: its roots could only classify every
// direction determined, so they are not taken.
constexpr double kDeterminedMargin = 1e-5;
constexpr double kShiftRound = 1e-12;

// normalize_or_zero, inlined into the placement's hot path.
inline Vec3d unit_or_zero(const Vec3d& v) {
  const double r = 1.0 / std::sqrt(dot(v, v));
  if (std::isfinite(r) && r > 0.0) return scale(v, r);
  return {0.0, 0.0, 0.0};
}

// Null vector of the rank-two symmetric m: the longest cross product of two
// of its rows, normalised (the rows span the complement of the null space).
// Zero when no cross product has a length.
inline Vec3d null_vector(const double (&m)[3][3]) {
  const Vec3d r0 = {m[0][0], m[0][1], m[0][2]}, r1 = {m[1][0], m[1][1], m[1][2]}, r2 = {m[2][0], m[2][1], m[2][2]};
  const Vec3d c[3] = {cross(r0, r1), cross(r0, r2), cross(r1, r2)};
  int best = 0;
  double best2 = dot(c[0], c[0]);
  for (int i = 1; i < 3; ++i) {
    const double l2 = dot(c[i], c[i]);
    if (l2 > best2) best = i, best2 = l2;
  }
  return unit_or_zero(c[best]);
}

// x with m x = b for a well-conditioned symmetric m, by its adjugate and one
// step of refinement on the residual (the adjugate alone rounds about ten
// times worse than the iteration at the condition the threshold allows).
inline Vec3d solve_symmetric(const double (&m)[3][3], const Vec3d& b) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[1][2];
  const double c01 = m[0][2] * m[1][2] - m[0][1] * m[2][2];
  const double c02 = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  const double c11 = m[0][0] * m[2][2] - m[0][2] * m[0][2];
  const double c12 = m[0][1] * m[0][2] - m[0][0] * m[1][2];
  const double c22 = m[0][0] * m[1][1] - m[0][1] * m[0][1];
  const double inv = 1.0 / (m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02);
  auto apply = [&](const Vec3d& v) -> Vec3d {
    return {(c00 * v[0] + c01 * v[1] + c02 * v[2]) * inv, (c01 * v[0] + c11 * v[1] + c12 * v[2]) * inv,
            (c02 * v[0] + c12 * v[1] + c22 * v[2]) * inv};
  };
  const Vec3d x = apply(b);
  const Vec3d r = {b[0] - (m[0][0] * x[0] + m[0][1] * x[1] + m[0][2] * x[2]),
                   b[1] - (m[0][1] * x[0] + m[1][1] * x[1] + m[1][2] * x[2]),
                   b[2] - (m[0][2] * x[0] + m[1][2] * x[1] + m[2][2] * x[2])};
  return add(x, apply(r));
}

}  // namespace

bool Quadric::optimum_closed(const Vec3d& fallback, Vec3d& out) const {
  const double a[6] = {xx, xy, xz, yy, yz, zz};
  double s = 0.0;
  for (double v : a) {
    if (!std::isfinite(v)) return false;
    s = std::max(s, std::abs(v));
  }
  if (s == 0.0) {
    out = fallback;
    return true;
  }
  // Scaled so that the largest entry is 1; the eigenvalues scale with it.
  const double is = 1.0 / s;
  double m[3][3] = {{xx * is, xy * is, xz * is}, {xy * is, yy * is, yz * is}, {xz * is, yz * is, zz * is}};
  const Vec3d af = {xx * fallback[0] + xy * fallback[1] + xz * fallback[2],
                    xy * fallback[0] + yy * fallback[1] + yz * fallback[2],
                    xz * fallback[0] + yz * fallback[1] + zz * fallback[2]};
  const Vec3d g = scale({af[0] + xw, af[1] + yw, af[2] + zw}, is);
  {
    // Positive definite with room to spare needs no eigenvalues: the
    // smallest is at least det / c2 (c2, the sum of the principal 2x2 minors,
    // is at least the product of the other two) and the largest at most the
    // Frobenius norm. With entries at most 1 the minors and det round by less
    // than 1e-14, which the bounds give away.
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[1][2];
    const double c11 = m[0][0] * m[2][2] - m[0][2] * m[0][2];
    const double c22 = m[0][0] * m[1][1] - m[0][1] * m[0][1];
    const double c2 = c00 + c11 + c22;
    const double det = m[0][0] * c00 + m[0][1] * (m[0][2] * m[1][2] - m[0][1] * m[2][2]) +
                       m[0][2] * (m[0][1] * m[1][2] - m[0][2] * m[1][1]);
    const double f2 = m[0][0] * m[0][0] + m[1][1] * m[1][1] + m[2][2] * m[2][2] +
                      2.0 * (m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2]);
    const double trace = m[0][0] + m[1][1] + m[2][2];
    constexpr double kRound = 1e-14;
    const double frob = std::sqrt(f2);
    if (trace > 0.0 && c00 > kRound && c11 > kRound && c22 > kRound && det > kRound &&
        det - kRound > 0.0010001 * frob * (c2 + kRound)) {
      out = sub(fallback, solve_symmetric(m, g));
      return true;
    }
    const double tau = 0.001 * frob + kDeterminedMargin, tau2 = tau * tau;
    if (trace - 3.0 * tau > kShiftRound && c2 - 2.0 * tau * trace + 3.0 * tau2 > kShiftRound &&
        det - tau * c2 + tau2 * trace - tau2 * tau > kShiftRound) {
      out = sub(fallback, solve_symmetric(m, g));
      return true;
    }
  }
  // Eigenvalues by the trigonometric form of the cubic's roots. They are
  // only classified against the threshold here; near it (where rounding of
  // this form could tip the comparison) the iteration decides.
  const double q = (m[0][0] + m[1][1] + m[2][2]) / 3.0;
  const double off = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
  const double d0 = m[0][0] - q, d1 = m[1][1] - q, d2 = m[2][2] - q;
  const double p2 = d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * off;
  double l_hi = q, l_mid = q, l_lo = q;
  if (p2 > 0.0) {
    const double p = std::sqrt(p2 / 6.0);
    const double ip = 1.0 / p;
    const double b00 = d0 * ip, b11 = d1 * ip, b22 = d2 * ip;
    const double b01 = m[0][1] * ip, b02 = m[0][2] * ip, b12 = m[1][2] * ip;
    const double det = b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02);
    const double r = std::clamp(det * 0.5, -1.0, 1.0);
    const double phi = std::acos(r) / 3.0;
    // cos(phi + 2 pi / 3) from the cosine and sine of phi.
    const double c = std::cos(phi), sn = std::sin(phi);
    l_hi = q + 2.0 * p * c;
    l_lo = q + p * (-c - 1.7320508075688772 * sn);
    l_mid = 3.0 * q - l_hi - l_lo;
  }
  // The form is accurate to about 1e-8 of the largest entry even where two
  // eigenvalues coincide; the window leaves a wide margin.
  constexpr double kWindow = 1e-6;
  if (l_hi < -kWindow) {
    out = fallback;
    return true;
  }
  if (l_hi <= kWindow) return false;
  const double threshold = 0.001 * l_hi;
  if (std::abs(l_mid - threshold) <= kWindow || std::abs(l_lo - threshold) <= kWindow) return false;
  const bool mid_on = l_mid > threshold, lo_on = l_lo > threshold;
  if (lo_on) {
    // Every direction determined: the plain inverse.
    out = sub(fallback, solve_symmetric(m, g));
    return true;
  }
  if (!mid_on) {
    // Only the largest: one step along its eigenvector, which stands apart
    // from the other two by at least 0.999 of it.
    double n[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) n[i][j] = m[i][j] - (i == j ? l_hi : 0.0);
    Vec3d e = null_vector(n);
    if (e == Vec3d{0.0, 0.0, 0.0}) return false;
    // One power step shrinks what the cross product left of the other
    // directions by their share of the largest eigenvalue, below 0.001.
    e = unit_or_zero({m[0][0] * e[0] + m[0][1] * e[1] + m[0][2] * e[2],
                      m[0][1] * e[0] + m[1][1] * e[1] + m[1][2] * e[2],
                      m[0][2] * e[0] + m[1][2] * e[1] + m[2][2] * e[2]});
    out = sub(fallback, scale(e, dot(e, g) / l_hi));
    return true;
  }
  // The smallest alone is flat. Its eigenvector is well determined only
  // when it stands apart from the middle one.
  if (l_mid - l_lo < 1e-4) return false;
  // The closed form's smallest eigenvalue can be off by about 1e-9 when it
  // lies near the middle one on the scale of the largest; the Rayleigh
  // quotient of its first null vector is accurate to the square of that.
  auto null_at = [&](double sigma) {
    double n[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) n[i][j] = m[i][j] - (i == j ? sigma : 0.0);
    return null_vector(n);
  };
  Vec3d e = null_at(l_lo);
  if (e == Vec3d{0.0, 0.0, 0.0}) return false;
  const Vec3d me = {m[0][0] * e[0] + m[0][1] * e[1] + m[0][2] * e[2], m[0][1] * e[0] + m[1][1] * e[1] + m[1][2] * e[2],
                    m[0][2] * e[0] + m[1][2] * e[1] + m[2][2] * e[2]};
  e = null_at(dot(e, me));
  if (e == Vec3d{0.0, 0.0, 0.0}) return false;
  // With the flat direction lifted to the largest eigenvalue the matrix is
  // well-conditioned; solving it for g without its flat part gives the
  // pseudo-inverse step.
  const double lift = l_hi - l_lo;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] += lift * e[i] * e[j];
  const Vec3d gf = sub(g, scale(e, dot(e, g)));
  out = sub(fallback, solve_symmetric(m, gf));
  return true;
}

Vec3d Quadric::optimum(const Vec3d& fallback) const {
  if (Vec3d x; optimum_closed(fallback, x)) return x;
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
#define QV_SETR(d) _mm_setr_pd((d)[0], (d)[1])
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
#define QV_SETR(d) _mm256_setr_pd((d)[0], (d)[1], (d)[2], (d)[3])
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

// The closed form in eight lanes: a collapse re-plans about eight edges.
// Compares give lane masks as AVX does (through the mask registers); loads
// and stores need no alignment past AVX's. No FMA: the project's arithmetic
// is contracted nowhere.
#define QV_HAVE_AVX512_LANES 1
#define QV_ONLY_CLOSED 1
#define QV_NS avx512
#define QV_ATTR __attribute__((target("avx512f,avx512dq")))
#define QV_LANES 8
#define QV_V __m512d
#define QV_ADD _mm512_add_pd
#define QV_SUB _mm512_sub_pd
#define QV_MUL _mm512_mul_pd
#define QV_DIV _mm512_div_pd
#define QV_SQRT sqrt512
#define QV_AND _mm512_and_pd
#define QV_OR _mm512_or_pd
#define QV_ANDNOT _mm512_andnot_pd
#define QV_XOR _mm512_xor_pd
#define QV_SET1 _mm512_set1_pd
#define QV_ZERO _mm512_setzero_pd
#define QV_LOAD _mm512_loadu_pd
#define QV_SETR(d) _mm512_setr_pd((d)[0], (d)[1], (d)[2], (d)[3], (d)[4], (d)[5], (d)[6], (d)[7])
#define QV_STORE _mm512_storeu_pd
#define QV_MOVEMASK(x) int(_mm512_movepi64_mask(_mm512_castpd_si512(x)))
#define QV_MASK(m) _mm512_castsi512_pd(_mm512_loadu_si512(m))
#define QV_CMP512(a, b, p) _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, p)))
#define QV_EQ(a, b) QV_CMP512(a, b, _CMP_EQ_OQ)
#define QV_NEQ(a, b) QV_CMP512(a, b, _CMP_NEQ_UQ)
#define QV_LT(a, b) QV_CMP512(a, b, _CMP_LT_OQ)
#define QV_LE(a, b) QV_CMP512(a, b, _CMP_LE_OQ)
#define QV_GT(a, b) QV_CMP512(a, b, _CMP_GT_OQ)
#define QV_UNORD(a, b) QV_CMP512(a, b, _CMP_UNORD_Q)
#include "eigen_lanes.inc"
#undef QV_CMP512
#undef QV_ONLY_CLOSED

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

void Quadric::optimum_closed_four(const Quadric* const* in, const Vec3d* const* fallback, Vec3d* const* out,
                                  bool* ok) {
#ifdef QV_HAVE_AVX_LANES
  if (avx_usable()) {
    avx::closed(in, fallback, out, ok);
    return;
  }
#endif
  sse2::closed(in, fallback, out, ok);
  sse2::closed(in + 2, fallback + 2, out + 2, ok + 2);
}

void Quadric::optimum_closed_eight(const Quadric* const* in, const Vec3d* const* fallback, Vec3d* const* out,
                                   bool* ok) {
#ifdef QV_HAVE_AVX512_LANES
  if (avx512_usable()) {
    avx512::closed(in, fallback, out, ok);
    return;
  }
#endif
  optimum_closed_four(in, fallback, out, ok);
  optimum_closed_four(in + 4, fallback + 4, out + 4, ok + 4);
}

bool Quadric::closed_eight_lanes() {
#ifdef QV_HAVE_AVX512_LANES
  return avx512_usable();
#else
  return false;
#endif
}

void nearest_four(const NewFace* faces, size_t n, const Vec3d* const* points, const NewFace* const* own,
                  double tolerance2, double* best, uint32_t* face) {
#ifdef QV_HAVE_AVX_LANES
  if (avx_usable()) {
    avx::nearest_walk(faces, n, points, own, tolerance2, best, face);
    return;
  }
#endif
  sse2::nearest_walk(faces, n, points, own, tolerance2, best, face);
  sse2::nearest_walk(faces, n, points + 2, own + 2, tolerance2, best + 2, face + 2);
}

#else

void Quadric::eigen_pair(const Quadric& qa, const Quadric& qb, Eigen3& ea, Eigen3& eb) {
  ea.ok = qa.eigen(ea.values, ea.vectors);
  eb.ok = qb.eigen(eb.values, eb.vectors);
}

void Quadric::eigen_four(const Quadric* const* in, Eigen3* const* out) {
  for (int i = 0; i < 4; ++i) out[i]->ok = in[i]->eigen(out[i]->values, out[i]->vectors);
}

void Quadric::optimum_closed_four(const Quadric* const* in, const Vec3d* const* fallback, Vec3d* const* out,
                                  bool* ok) {
  for (int i = 0; i < 4; ++i) ok[i] = in[i]->optimum_closed(*fallback[i], *out[i]);
}

void Quadric::optimum_closed_eight(const Quadric* const* in, const Vec3d* const* fallback, Vec3d* const* out,
                                   bool* ok) {
  for (int i = 0; i < 8; ++i) ok[i] = in[i]->optimum_closed(*fallback[i], *out[i]);
}

bool Quadric::closed_eight_lanes() { return false; }

#endif

#if !defined(__SSE2__)
void nearest_four(const NewFace* faces, size_t n, const Vec3d* const* points, const NewFace* const* own,
                  double tolerance2, double* best, uint32_t* face) {
  for (int i = 0; i < 4; ++i) {
    const Vec3d& p = *points[i];
    double bound = tolerance2;
    if (own[i]) bound = std::min(bound, point_triangle_dist2_inline(p, own[i]->corners[0], own[i]->corners[1],
                                                                    own[i]->corners[2]));
    best[i] = std::numeric_limits<double>::infinity();
    face[i] = kNone;
    double limit = std::min(best[i], bound) * 1.000000001;
    for (size_t g = 0; g < n; ++g) {
      const NewFace& nf = faces[g];
      const Vec3d e = sub(p, nf.centroid);
      const double e2 = dot(e, e);
      if (!(e2 <= nf.radius2)) {
        const double lower = std::max(std::sqrt(e2) - nf.radius, 0.0);
        if (lower * lower > limit) continue;
      }
      const double d = point_triangle_dist2_inline(p, nf.corners[0], nf.corners[1], nf.corners[2]);
      if (d < best[i]) {
        best[i] = d;
        face[i] = nf.face;
        if (d == 0.0) break;
        limit = std::min(best[i], bound) * 1.000000001;
      }
    }
  }
}
#endif

double segment_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b) { return segment_dist2_inline(p, a, b); }

double point_triangle_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  return point_triangle_dist2_inline(p, a, b, c);
}

}  // namespace qv_geom::qem
