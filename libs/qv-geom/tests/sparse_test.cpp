/*
 * Pins down the arithmetic of the sparse matrices and of exact_dot, often to the last bit. The
 * CsrMatrix tests build matrices from triplets or by hand, run check on them and read them back
 * through get, diagonal and the row products, where the order of additions is part of the result.
 * The ExactDot tests cover cancellation, non-finite input and the split sums of a chunk. Chunked
 * work is repeated through under_thread_counts and compared by bit pattern.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "qv_geom/sparse.hpp"
#include "qv_geom/sparse_kernels.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "solver_fixtures.hpp"

namespace {

using namespace qv_geom::sparse;
using qv_geom::GeomErrorKind;
using qv_geom::testing::same_bits;

// EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The text is still
// returned for the caller to compare.
std::string invalid_text(const qv_geom::GeomError& e) {
  EXPECT_EQ(e.kind, GeomErrorKind::InvalidInput);
  return e.text;
}

// --- CsrMatrix -------------------------------------------------------------

TEST(CsrMatrix, EmptySizes) {
  auto m = CsrMatrix::from_triplets(0, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->row_ptr, std::vector<size_t>{0});
  EXPECT_TRUE(m->cols.empty() && m->vals.empty());
  EXPECT_TRUE(m->check());
  EXPECT_TRUE(m->mul_vec({}).empty());
  EXPECT_EQ(CsrMatrix::identity(0).row_ptr, std::vector<size_t>{0});

  auto e = CsrMatrix::from_triplets(3, {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->row_ptr, (std::vector<size_t>{0, 0, 0, 0}));
  EXPECT_EQ(e->mul_vec(std::vector<double>{1, 2, 3}), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(e->diagonal(), (std::vector<double>{0, 0, 0}));
}

TEST(CsrMatrix, FromTripletsSortsAndSumsInInputOrder) {
  // Duplicates are summed in input order: ((0 + 1e16) + 1) - 1e16 = 0, not 1.
  const std::vector<Triplet> t{{1, 2, 5.0}, {0, 0, 1e16}, {1, 0, 0.0}, {0, 0, 1.0}, {0, 0, -1e16}, {1, 1, 2.0}};
  auto m = CsrMatrix::from_triplets(3, t);
  ASSERT_TRUE(m);
  // Row 0 has one entry, row 1 three and row 2 none, hence 0, 1, 4, 4. The three triplets at (0,
  // 0) become one entry, which still counts although its sum is 0.
  EXPECT_EQ(m->row_ptr, (std::vector<size_t>{0, 1, 4, 4}));
  EXPECT_EQ(m->cols, (std::vector<size_t>{0, 0, 1, 2}));
  EXPECT_EQ(m->vals, (std::vector<double>{0.0, 0.0, 2.0, 5.0}));  // stored zeros are kept

  auto d = CsrMatrix::from_triplets(1, std::vector<Triplet>{{0, 0, 1.0}, {0, 0, 2.0}, {0, 0, 0.5}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->vals, std::vector<double>{3.5});
}

TEST(CsrMatrix, FromTripletsReportsFirstOutOfRangeEntry) {
  // Both later entries are out of range. The error names the first in input order, (5, 1), though
  // (0, 7) comes first by row.
  auto m = CsrMatrix::from_triplets(3, std::vector<Triplet>{{0, 0, 1.0}, {5, 1, 1.0}, {0, 7, 1.0}});
  ASSERT_FALSE(m);
  EXPECT_EQ(invalid_text(m.error()), "entry (5, 1) outside a 3 x 3 matrix");
}

TEST(CsrMatrix, CheckReportsFirstBrokenInvariant) {
  struct Case {
    CsrMatrix m;
    const char* text;
  };
  // The second matrix also has a wrong entry count (1 against 0), so it fixes that the shape of
  // row_ptr is reported before the count. The third ends at 1 to match its single entry, leaving
  // the drop from 2 to 1 as the only fault.
  const Case cases[] = {
      {{1, {1, 2}, {0, 0}, {1, 1}}, "CSR matrix: row_ptr must have n + 1 entries starting at 0"},
      {{2, {0, 1}, {}, {}}, "CSR matrix: row_ptr must have n + 1 entries starting at 0"},
      {{2, {0, 2, 1}, {0}, {1}}, "CSR matrix: row_ptr must be non-decreasing"},
      {{1, {0, 2}, {0}, {1}}, "CSR matrix: row_ptr, cols and vals disagree on the number of entries"},
      {{1, {0, 1}, {0}, {}}, "CSR matrix: row_ptr, cols and vals disagree on the number of entries"},
      {{1, {0, 1}, {1}, {1}}, "CSR matrix: column index out of range"},
  };
  for (const Case& c : cases) {
    auto r = c.m.check();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(invalid_text(r.error()), c.text);
  }
}

TEST(CsrMatrix, HandBuiltRowsWithUnsortedDuplicates) {
  // check accepts this row: columns need only be in range, not sorted or unique. Reads therefore
  // cannot stop at the first match: get(0, 2) is 1.5 + 0.25 = 1.75. A column past the end reads as
  // 0.
  const CsrMatrix m{3, {0, 3, 3, 3}, {2, 0, 2}, {1.5, 4.0, 0.25}};
  EXPECT_TRUE(m.check());
  EXPECT_EQ(m.get(0, 2), 1.75);
  EXPECT_EQ(m.get(0, 1), 0.0);
  EXPECT_EQ(m.get(0, 9), 0.0);
  EXPECT_EQ(m.diagonal(), (std::vector<double>{4.0, 0.0, 0.0}));
  EXPECT_EQ(m.mul_vec(std::vector<double>{1, 10, 100}), (std::vector<double>{4.0 + 150.0 + 25.0, 0.0, 0.0}));
}

TEST(CsrMatrix, RowProductIsPlainLeftToRightSum) {
  // Near 1e16 doubles are 2 apart, so 1e16 + 1 rounds back to 1e16 and the sum ends at 0. A
  // compensated or reordered sum could give 1.
  const CsrMatrix m{1, {0, 3}, {0, 0, 0}, {1e16, 1.0, -1e16}};
  EXPECT_EQ(m.mul_vec(std::vector<double>{1.0}), std::vector<double>{0.0});
}

TEST(CsrMatrix, ChunkedProductsAreThreadInvariant) {
  // 10000 rows: chunks of 4096, 4096 and 1808.
  const size_t n = 10000;
  std::vector<Triplet> t;
  for (size_t i = 0; i < n; ++i) {
    t.push_back({i, i, 2.0 + std::sin(double(i))});
    t.push_back({i, (i * 7919) % n, 1.0 / double(i + 3)});
    t.push_back({i, (i + 1) % n, -0.3});
  }
  auto m = CsrMatrix::from_triplets(n, t);
  ASSERT_TRUE(m);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::cos(double(i) * 0.37);
  const auto runs = qv_jobs::under_thread_counts([&] {
    // The -1 fill shows whether mul_vec_into overwrites its output or adds to it.
    std::vector<double> y = m->mul_vec(x), z(n, -1.0);
    m->mul_vec_into(x, z);
    EXPECT_TRUE(same_bits(y, z));
    axpy_into(z, [&](size_t i, double v) { return v * 0.5 + x[i] + double(i); });
    return z;
  });
  for (const auto& r : runs) EXPECT_TRUE(same_bits(r, runs[0]));
  // The rule sees the global index.
  std::vector<double> idx(n, 0.0);
  axpy_into(idx, [](size_t i, double) { return double(i); });
  // 4095 and 4096 lie on either side of a chunk boundary; an index counted within the chunk would
  // give 0 at 4096.
  for (size_t i : {size_t{0}, size_t{4095}, size_t{4096}, size_t{9999}}) EXPECT_EQ(idx[i], double(i));
}

TEST(CsrMatrixDeath, WrongVectorLengths) {
  const CsrMatrix m = CsrMatrix::identity(3);
  std::vector<double> out(3);
  EXPECT_DEATH(m.mul_vec(std::vector<double>{1, 2}), "x must have n entries");
  EXPECT_DEATH(m.mul_vec_into(std::vector<double>{1, 2, 3}, std::span<double>(out).first(2)),
               "out must have n entries");
}

// --- exact_dot ---------------------------------------------------------------

TEST(ExactDot, WorkedValues) {
  using V = std::vector<double>;
  EXPECT_EQ(exact_dot(V{}, V{}), 0.0);
  EXPECT_EQ(exact_dot(V{3.0}, V{4.0}), 12.0);
  // The tiny middle product survives on the low grid; a running sum gives 0.
  EXPECT_EQ(exact_dot(V{1.0, 1e-20, -1.0}, V{1.0, 1.0, 1.0}), 9.99999999977731e-21);
  // Doubles just above 2^60 are 256 apart, so a running sum would lose the 1.
  EXPECT_EQ(exact_dot(V{std::ldexp(1.0, 60), 1.0, -std::ldexp(1.0, 60)}, V{1, 1, 1}), 1.0);
  // Below the low grid: dropped.
  EXPECT_EQ(exact_dot(V{1.0, -1.0, std::ldexp(1.0, -110)}, V{1, 1, 1}), 0.0);
  const double z = exact_dot(V{-0.0, 0.0, 5.0}, V{1.0, -1.0, 0.0});
  // EXPECT_EQ takes -0.0 as equal to 0.0, so the sign is tested apart: the products are -0, -0 and
  // +0, and the answer has to be +0.
  EXPECT_EQ(z, 0.0);
  EXPECT_FALSE(std::signbit(z));
}

TEST(ExactDot, NonFiniteProducts) {
  using V = std::vector<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(exact_dot(V{1.0, nan}, V{1.0, 2.0})));
  EXPECT_TRUE(std::isnan(exact_dot(V{1.0, nan}, V{1.0, 0.0})));
  EXPECT_TRUE(std::isnan(exact_dot(V{inf, 1.0}, V{0.0, 1.0})));
  // An infinite product gives NaN here, where a plain sum would give infinity.
  EXPECT_TRUE(std::isnan(exact_dot(V{inf, 1.0}, V{1.0, 1.0})));
}

TEST(ExactDot, ThreadInvariantOverChunks) {
  // Wide magnitudes and cancellation over many chunks (4097 leaves a
  // one-element chunk); M * n overflowing is included.
  for (size_t n : {size_t{4097}, size_t{100003}}) {
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      a[i] = std::sin(double(i) * 1.3) * std::ldexp(1.0, int(i % 97) - 48);
      b[i] = (i % 3 == 0 ? -1.0 : 1.0) * std::cos(double(i) * 0.7);
    }
    const auto runs = qv_jobs::under_thread_counts([&] { return exact_dot(a, b); });
    for (double r : runs) EXPECT_EQ(std::bit_cast<uint64_t>(r), std::bit_cast<uint64_t>(runs[0]));
  }
  // Each product, 1.5e306, is finite, but 9000 of them exceed the largest double. Only agreement
  // between the runs is asked for, not a value.
  std::vector<double> big(9000, 1e306), one(9000, 1.5);
  const auto runs = qv_jobs::under_thread_counts([&] { return exact_dot(big, one); });
  for (double r : runs) EXPECT_EQ(std::bit_cast<uint64_t>(r), std::bit_cast<uint64_t>(runs[0]));
}

TEST(ExactDot, TwoSumChunkMatchesTwoOneSumChunks) {
  // Lengths off the four lanes, and products from 2^-120 to 2^120 with
  // cancellation, so the low grid and the tail lane both carry bits.
  namespace k = qv_geom::sparse::detail;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exp(-60, 60);
  auto bits = [](const k::SplitSums& s) {
    return std::pair{std::bit_cast<uint64_t>(s.high), std::bit_cast<uint64_t>(s.low)};
  };
  // Lengths 0, 1 and 3 do not fill four lanes and 4 fills them exactly; 13 leaves one element
  // over, and 7, 4095 and 4099 leave three.
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{13}, size_t{4095}, size_t{4099}}) {
    std::vector<double> a(n), b(n), c(n);
    for (size_t i = 0; i < n; ++i) {
      a[i] = std::ldexp(unit(rng), exp(rng));
      b[i] = i % 5 == 0 ? -a[i] : std::ldexp(unit(rng), exp(rng));
      c[i] = std::ldexp(unit(rng), exp(rng));
    }
    // The constants depend on the largest product of their own pair, so b and c each get a set and
    // the joint pass must keep the two apart. Both sides of a comparison below have to use the
    // same set.
    const k::Sigmas sb = k::extraction_constants(k::chunk_max_abs_product(a.data(), b.data(), n), n);
    const k::Sigmas sc = k::extraction_constants(k::chunk_max_abs_product(a.data(), c.data(), n), n);
    const k::SplitSumPair both = k::chunk_split_sums(a.data(), b.data(), c.data(), n, sb, sc);
    EXPECT_EQ(bits(both.ab), bits(k::chunk_split_sums(a.data(), b.data(), n, sb.s1, sb.s2))) << n;
    EXPECT_EQ(bits(both.ac), bits(k::chunk_split_sums(a.data(), c.data(), n, sc.s1, sc.s2))) << n;
    // The (r, r) and (r, z) use: a shared first factor.
    const k::SplitSumPair rr = k::chunk_split_sums(a.data(), a.data(), c.data(), n, sb, sc);
    // sb was made for a and b, not a and a, but both calls take the same constants, so their bits
    // must still agree. rr.ac would only repeat both.ac.
    EXPECT_EQ(bits(rr.ab), bits(k::chunk_split_sums(a.data(), a.data(), n, sb.s1, sb.s2))) << n;
  }
}

TEST(ExactDotDeath, LengthMismatch) {
  EXPECT_DEATH(exact_dot(std::vector<double>{1.0}, std::vector<double>{1.0, 2.0}), "exact_dot: length mismatch");
}

}  // namespace
