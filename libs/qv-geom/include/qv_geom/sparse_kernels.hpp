#pragma once
// Kernels of the reproducible dot product, shared with the fused loops of the
// conjugate-gradient solvers (which must give the same bits as exact_dot):
// per chunk of kChunk entries the largest product and the split sums, then
// the chunk records combined in chunk order.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qv_geom::sparse::detail {


// Largest |a[i] * b[i]| of one chunk; NaN products never win a comparison.
inline double chunk_max_abs_product(const double* a, const double* b, size_t len) {
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  size_t i = 0;
  for (; i + 4 <= len; i += 4)
    for (size_t k = 0; k < 4; ++k) {
      const double v = std::fabs(a[i + k] * b[i + k]);
      m[k] = v > m[k] ? v : m[k];
    }
  for (; i < len; ++i) {
    const double v = std::fabs(a[i] * b[i]);
    m[0] = v > m[0] ? v : m[0];
  }
  double r = 0.0;
  for (double v : m) r = v > r ? v : r;
  return r;
}

struct SplitSums {
  double high = 0.0;
  double low = 0.0;
};

// Adds the high and low grid parts of p to one lane.
inline void split_add(double p, double s1, double s2, double& hi, double& lo) {
  const double q1 = (s1 + p) - s1;
  const double q2 = (s2 + (p - q1)) - s2;
  hi = hi + q1;
  lo = lo + q2;
}

// Four lanes, the tail in lane 0, the lanes added pairwise.
struct SplitLanes {
  double hi[4] = {0.0, 0.0, 0.0, 0.0};
  double lo[4] = {0.0, 0.0, 0.0, 0.0};
  SplitSums total() const { return {(hi[0] + hi[1]) + (hi[2] + hi[3]), (lo[0] + lo[1]) + (lo[2] + lo[3])}; }
};

// High and low grid parts of every product of one chunk. The parts of each
// grid sum exactly, so the grouping of the additions does not matter.
inline SplitSums chunk_split_sums(const double* a, const double* b, size_t len, const double& sigma1,
                           const double& sigma2) {
  const double s1 = sigma1, s2 = sigma2;
  SplitLanes l;
  size_t i = 0;
  for (; i + 4 <= len; i += 4)
    for (size_t k = 0; k < 4; ++k) split_add(a[i + k] * b[i + k], s1, s2, l.hi[k], l.lo[k]);
  for (; i < len; ++i) split_add(a[i] * b[i], s1, s2, l.hi[0], l.lo[0]);
  return l.total();
}

struct Sigmas {
  double s1 = 3.0;
  double s2 = 3.0;
};

struct SplitSumPair {
  SplitSums ab, ac;
};

// chunk_split_sums(a, b) and chunk_split_sums(a, c) in one pass over a, each
// with its own constants and the one-sum form's lanes, so the bits of both.
inline SplitSumPair chunk_split_sums(const double* a, const double* b, const double* c, size_t len,
                                     const Sigmas& ab, const Sigmas& ac) {
  const double s1 = ab.s1, s2 = ab.s2, t1 = ac.s1, t2 = ac.s2;
  SplitLanes x, y;
  size_t i = 0;
  for (; i + 4 <= len; i += 4)
    for (size_t k = 0; k < 4; ++k) {
      split_add(a[i + k] * b[i + k], s1, s2, x.hi[k], x.lo[k]);
      split_add(a[i + k] * c[i + k], t1, t2, y.hi[k], y.lo[k]);
    }
  for (; i < len; ++i) {
    split_add(a[i] * b[i], s1, s2, x.hi[0], x.lo[0]);
    split_add(a[i] * c[i], t1, t2, y.hi[0], y.lo[0]);
  }
  return {x.total(), y.total()};
}

// 2^e for |e| <= 1000, built from its bits.
inline double pow2(int e) { return std::bit_cast<double>(uint64_t(e + 1023) << 52); }

// v * 2^e, exactly while the result is representable.
inline double scale2(double v, int e) {
  while (e > 1000) {
    v = v * pow2(1000);
    e -= 1000;
  }
  while (e < -1000) {
    v = v * pow2(-1000);
    e += 1000;
  }
  return v * pow2(e);
}

// e with 2^(e-1) <= x < 2^e; 0 for zero, infinite or NaN x.
inline int binary_exponent(double x) {
  if (x == 0.0 || !std::isfinite(x)) return 0;
  int e = 0;
  std::frexp(x, &e);
  return e;
}


// Extraction constants from the largest product magnitude m over n positions.
inline Sigmas extraction_constants(double m, size_t n) {
  const double nf = static_cast<double>(n);
  const int e1 = binary_exponent(m * nf);
  const int e2 = binary_exponent(scale2(1.0, e1 - 52) * nf);
  return {scale2(1.5, e1 + 1), scale2(1.5, e2 + 1)};
}

// Largest of the chunk maxima, NaN skipped.
inline double largest(const double* v, size_t count) {
  double m = 0.0;
  for (size_t i = 0; i < count; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

// Sum of the chunk parts in chunk order, rounded once.
inline double combine(const SplitSums* parts, size_t count) {
  double high = 0.0, low = 0.0;
  for (size_t i = 0; i < count; ++i) {
    high = high + parts[i].high;
    low = low + parts[i].low;
  }
  return low + high;
}

}  // namespace qv_geom::sparse::detail
