#include <bit>
#include <cmath>
#include <cstdio>

#include "contract.hpp"
#include "qv_geom/sparse.hpp"

namespace qv_geom::sparse {
namespace {

// Largest |a[i] * b[i]| of one chunk; NaN products never win a comparison.
double chunk_max_abs_product(const double* a, const double* b, size_t len) {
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

// High and low grid parts of every product of one chunk. The parts of each
// grid sum exactly, so the grouping of the additions does not matter.
SplitSums chunk_split_sums(const double* a, const double* b, size_t len, const double& sigma1,
                           const double& sigma2) {
  const double s1 = sigma1, s2 = sigma2;
  double hi[4] = {0.0, 0.0, 0.0, 0.0};
  double lo[4] = {0.0, 0.0, 0.0, 0.0};
  size_t i = 0;
  for (; i + 4 <= len; i += 4)
    for (size_t k = 0; k < 4; ++k) {
      const double p = a[i + k] * b[i + k];
      const double q1 = (s1 + p) - s1;
      const double r = p - q1;
      const double q2 = (s2 + r) - s2;
      hi[k] = hi[k] + q1;
      lo[k] = lo[k] + q2;
    }
  for (; i < len; ++i) {
    const double p = a[i] * b[i];
    const double q1 = (s1 + p) - s1;
    const double r = p - q1;
    const double q2 = (s2 + r) - s2;
    hi[0] = hi[0] + q1;
    lo[0] = lo[0] + q2;
  }
  return {(hi[0] + hi[1]) + (hi[2] + hi[3]), (lo[0] + lo[1]) + (lo[2] + lo[3])};
}

// 2^e for |e| <= 1000, built from its bits.
double pow2(int e) { return std::bit_cast<double>(uint64_t(e + 1023) << 52); }

// v * 2^e, exactly while the result is representable.
double scale2(double v, int e) {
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
int binary_exponent(double x) {
  if (x == 0.0 || !std::isfinite(x)) return 0;
  int e = 0;
  std::frexp(x, &e);
  return e;
}

}  // namespace

double exact_dot(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "exact_dot: length mismatch (%zu vs %zu)", a.size(), b.size());
    detail::contract_failed(msg);
  }
  const size_t n = a.size();
  if (n == 0) return 0.0;
  const size_t chunks = (n + kChunk - 1) / kChunk;

  std::vector<double> maxima(chunks);
  qv_jobs::par_pieces(n, kChunk, [&](size_t lo, size_t hi) {
    maxima[lo / kChunk] = chunk_max_abs_product(a.data() + lo, b.data() + lo, hi - lo);
  });
  double m = 0.0;
  for (double v : maxima) m = v > m ? v : m;

  const double nf = static_cast<double>(n);
  const int e1 = binary_exponent(m * nf);
  const double sigma1 = scale2(1.5, e1 + 1);
  const int e2 = binary_exponent(scale2(1.0, e1 - 52) * nf);
  const double sigma2 = scale2(1.5, e2 + 1);

  std::vector<SplitSums> parts(chunks);
  qv_jobs::par_pieces(n, kChunk, [&](size_t lo, size_t hi) {
    parts[lo / kChunk] = chunk_split_sums(a.data() + lo, b.data() + lo, hi - lo, sigma1, sigma2);
  });
  double high = 0.0, low = 0.0;
  for (const SplitSums& s : parts) {
    high = high + s.high;
    low = low + s.low;
  }
  return low + high;
}

}  // namespace qv_geom::sparse
