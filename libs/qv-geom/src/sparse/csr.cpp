/*
 * Builds, validates and multiplies square sparse matrices in compressed row form, where row i owns
 * the entries from row_ptr[i] up to row_ptr[i + 1]. The accessors and products index the arrays
 * without testing them, so a matrix assembled by hand should pass check() first. Repeated entries
 * for one position count as their sum, both when building from triplets and when reading.
 */
#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "contract.hpp"
#include "qv_geom/sparse.hpp"

namespace qv_geom::sparse {
namespace {

GeomError csr_error(const char* what) { return GeomError::invalid(fmt::format("CSR matrix: {}", what)); }

// One output row of A x: a plain sum in stored order, starting from +0.0.
inline double csr_row_product(const CsrMatrix& a, const double* x, size_t row) {
  double s = 0.0;
  const size_t* c = a.cols.data();
  const double* v = a.vals.data();
  for (size_t k = a.row_ptr[row], e = a.row_ptr[row + 1]; k < e; ++k) s = s + x[c[k]] * v[k];
  return s;
}

// Each row is summed whole by one thread, so the split into pieces does not affect the result. The
// output must not overlap x, which other rows are still reading.
void csr_row_products(const CsrMatrix& a, std::span<const double> x, std::span<double> out) {
  qv_jobs::par_pieces(out.size(), kChunk, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) out[i] = csr_row_product(a, x.data(), i);
  });
}

}  // namespace

GeomResult<void> CsrMatrix::check() const {
  // The size test comes first so that row_ptr[0] and, further down, row_ptr[n] exist.
  if (row_ptr.size() != n + 1 || row_ptr[0] != 0)
    return std::unexpected(csr_error("row_ptr must have n + 1 entries starting at 0"));
  for (size_t i = 1; i < row_ptr.size(); ++i)
    if (row_ptr[i] < row_ptr[i - 1]) return std::unexpected(csr_error("row_ptr must be non-decreasing"));
  if (row_ptr[n] != cols.size() || row_ptr[n] != vals.size())
    return std::unexpected(csr_error("row_ptr, cols and vals disagree on the number of entries"));
  // Columns need not be sorted or unique within a row, only below n.
  for (size_t c : cols)
    if (c >= n) return std::unexpected(csr_error("column index out of range"));
  return {};
}

GeomResult<CsrMatrix> CsrMatrix::from_triplets(size_t n, std::span<const Triplet> t) {
  for (const Triplet& e : t)
    if (e.row >= n || e.col >= n)
      return std::unexpected(
          GeomError::invalid(fmt::format("entry ({}, {}) outside a {} x {} matrix", e.row, e.col, n, n)));

  // Sort positions, not the triplets; a stable sort keeps duplicates in input
  // order, which fixes the order of their summation.
  std::vector<size_t> order(t.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return t[a].row != t[b].row ? t[a].row < t[b].row : t[a].col < t[b].col;
  });

  CsrMatrix m;
  m.n = n;
  m.row_ptr.assign(n + 1, 0);
  m.cols.reserve(t.size());
  m.vals.reserve(t.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const Triplet& e = t[order[k]];
    // A new position opens an entry and a repeated one adds to the last. With n = 3, the triplets
    // (0,1,2.0), (0,1,3.0) and (2,0,1.0) give vals {5, 1} and row counts {0, 1, 0, 1}.
    if (k == 0 || e.row != t[order[k - 1]].row || e.col != t[order[k - 1]].col) {
      m.cols.push_back(e.col);
      m.vals.push_back(0.0);
      m.row_ptr[e.row + 1] += 1;
    }
    m.vals.back() = m.vals.back() + e.value;
  }
  // Turns the counts into offsets: {0, 1, 0, 1} becomes {0, 1, 1, 2}, where the equal neighbours
  // mark row 1 as empty.
  for (size_t i = 0; i < n; ++i) m.row_ptr[i + 1] += m.row_ptr[i];
  return m;
}

CsrMatrix CsrMatrix::identity(size_t n) {
  CsrMatrix m;
  m.n = n;
  m.row_ptr.resize(n + 1);
  std::iota(m.row_ptr.begin(), m.row_ptr.end(), size_t{0});
  m.cols.resize(n);
  std::iota(m.cols.begin(), m.cols.end(), size_t{0});
  m.vals.assign(n, 1.0);
  return m;
}

// Scans the whole row, as columns may be unsorted or repeated. A position without an entry gives
// 0.0.
double CsrMatrix::get(size_t row, size_t col) const {
  QV_REQUIRE(row < n, "row must be below n");
  double s = 0.0;
  for (size_t k = row_ptr[row]; k < row_ptr[row + 1]; ++k)
    if (cols[k] == col) s = s + vals[k];
  return s;
}

std::vector<double> CsrMatrix::diagonal() const {
  std::vector<double> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = get(i, i);
  return d;
}

std::vector<double> CsrMatrix::mul_vec(std::span<const double> x) const {
  QV_REQUIRE(x.size() == n, "x must have n entries");
  std::vector<double> y(n, 0.0);
  csr_row_products(*this, x, y);
  return y;
}

// Does the same as mul_vec without allocating; out is overwritten, not added to.
void CsrMatrix::mul_vec_into(std::span<const double> x, std::span<double> out) const {
  QV_REQUIRE(x.size() == n, "x must have n entries");
  QV_REQUIRE(out.size() == n, "out must have n entries");
  csr_row_products(*this, x, out);
}

}  // namespace qv_geom::sparse
