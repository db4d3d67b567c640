#pragma once
// Every pair of overlapping axis-aligned boxes, through a uniform grid: the
// broad phase of the self-intersection tests. Closed boxes (touching counts).
// Each pair is visited exactly once, in the cell that holds the lower corner
// of the two boxes' intersection, so no pair list needs deduplicating.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qv_jobs/parallel.hpp"

namespace qv_geom::box_pairs {

struct Box {
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
};

// Cells of the grid are made no larger than needed for about one box per
// cell, and no smaller than the mean box; past these budgets the cells grow.
inline constexpr size_t kEntriesPerBox = 16;
inline constexpr size_t kCellsPerBox = 4;

class Grid {
 public:
  // Boxes with a non-finite or inverted bound are left out of the grid
  // (listed by `left_out`, ascending). The boxes must outlive the grid;
  // fewer than 2^28 of them, each index below 2^32.
  static Grid build(std::span<const Box> boxes);

  std::span<const uint32_t> left_out() const { return left_out_; }

  // Concatenation, in cell order and within a cell by ascending (i, j), of
  // what f(i, j, out) appends for every pair i < j of grid boxes that
  // overlap. f runs on several threads at once.
  template <class R, class F>
  std::vector<R> flat_map_pairs(F&& f) const {
    return qv_jobs::par_flat_map<R>(cells_.size(), kCellsPerTask, [&](size_t c, std::vector<R>& out) {
      const uint32_t* m = members_.data() + starts_[c];
      const size_t n = ends_[c] - starts_[c];
      const uint64_t cell = cells_[c];
      // A pair's owner is the cell of the larger lower corner on each axis;
      // axis_cell is monotone, so that is the larger of the two corners'
      // cells, and neither lies past this one. Bit k of here[x]: member x's
      // lower corner lies in this cell's slab of axis k. The pair belongs to
      // this cell when one of the two has each bit.
      const uint64_t at[3] = {cell % dims_[0], cell / dims_[0] % dims_[1], cell / dims_[0] / dims_[1]};
      uint8_t local[kLocalMembers];
      std::vector<uint8_t> large;
      uint8_t* here = local;
      if (n + kBlock > kLocalMembers) {
        large.resize(n + kBlock);
        here = large.data();
      }
      // The members' bounds, gathered once per cell as one array per bound
      // and padded to whole blocks with boxes that overlap nothing, so each
      // box is tested against a block of later members at once.
      const size_t padded = (n + kBlock - 1) / kBlock * kBlock;
      double local_soa[6 * kLocalSoa];
      std::vector<double> large_soa;
      double* soa = local_soa;
      if (padded > kLocalSoa) {
        large_soa.resize(6 * padded);
        soa = large_soa.data();
      }
      double* lo[3] = {soa, soa + padded, soa + 2 * padded};
      double* hi[3] = {soa + 3 * padded, soa + 4 * padded, soa + 5 * padded};
      for (size_t x = 0; x < n; ++x) {
        const Box& a = boxes_[m[x]];
        for (int k = 0; k < 3; ++k) {
          lo[k][x] = a.lo[k];
          hi[k][x] = a.hi[k];
        }
        here[x] = uint8_t(uint8_t(axis_cell(0, a.lo[0]) == at[0]) | uint8_t(axis_cell(1, a.lo[1]) == at[1]) << 1 |
                          uint8_t(axis_cell(2, a.lo[2]) == at[2]) << 2);
      }
      for (size_t x = n; x < padded; ++x) {
        for (int k = 0; k < 3; ++k) {
          lo[k][x] = std::numeric_limits<double>::infinity();
          hi[k][x] = -std::numeric_limits<double>::infinity();
        }
        here[x] = 0;
      }
      for (size_t x = 0; x < n; ++x) {
        const double alo0 = lo[0][x], alo1 = lo[1][x], alo2 = lo[2][x];
        const double ahi0 = hi[0][x], ahi1 = hi[1][x], ahi2 = hi[2][x];
        const uint8_t hx = here[x];
        // Blocks start at multiples of kBlock; the members up to x are
        // masked off, so pairs still come in ascending y.
        for (size_t y0 = (x + 1) / kBlock * kBlock; y0 < n; y0 += kBlock) {
          uint32_t hits = 0;
          for (size_t k = 0; k < kBlock; ++k) hits |= uint32_t((hx | here[y0 + k]) == 7) << k;
          if (y0 <= x) hits &= ~0u << (x + 1 - y0);
          if (hits == 0) continue;
#if defined(__SSE2__)
          uint32_t overlap = 0;
          for (size_t k = 0; k < kBlock; k += 2) {
            const size_t y = y0 + k;
            __m128d in = _mm_and_pd(_mm_cmple_pd(_mm_set1_pd(alo0), _mm_loadu_pd(hi[0] + y)),
                                    _mm_cmple_pd(_mm_loadu_pd(lo[0] + y), _mm_set1_pd(ahi0)));
            in = _mm_and_pd(in, _mm_and_pd(_mm_cmple_pd(_mm_set1_pd(alo1), _mm_loadu_pd(hi[1] + y)),
                                           _mm_cmple_pd(_mm_loadu_pd(lo[1] + y), _mm_set1_pd(ahi1))));
            in = _mm_and_pd(in, _mm_and_pd(_mm_cmple_pd(_mm_set1_pd(alo2), _mm_loadu_pd(hi[2] + y)),
                                           _mm_cmple_pd(_mm_loadu_pd(lo[2] + y), _mm_set1_pd(ahi2))));
            overlap |= uint32_t(_mm_movemask_pd(in)) << k;
          }
          hits &= overlap;
#else
          for (size_t k = 0; k < kBlock; ++k) {
            const size_t y = y0 + k;
            const bool in = alo0 <= hi[0][y] && lo[0][y] <= ahi0 && alo1 <= hi[1][y] && lo[1][y] <= ahi1 &&
                            alo2 <= hi[2][y] && lo[2][y] <= ahi2;
            if (!in) hits &= ~(1u << k);
          }
#endif
          for (; hits != 0; hits &= hits - 1) f(m[x], m[y0 + size_t(std::countr_zero(hits))], out);
        }
      }
    });
  }

 private:
  static constexpr size_t kCellsPerTask = 256;
  static constexpr size_t kLocalMembers = 512;  // a cell's owner bits on the stack up to this many members
  static constexpr size_t kBlock = 4;           // later members tested against one box at a time
  static constexpr size_t kLocalSoa = 64;       // a cell's gathered bounds on the stack up to this many members

  uint64_t axis_cell(int axis, double v) const;

  std::span<const Box> boxes_;
  std::array<double, 3> origin_{};
  double inv_cell_ = 1.0;
  std::array<uint64_t, 3> dims_{1, 1, 1};
  std::vector<uint64_t> cells_;    // cells of two or more boxes, ascending
  std::vector<size_t> starts_;     // members of cells_[c]: members_[starts_[c] .. ends_[c])
  std::vector<size_t> ends_;
  std::vector<uint32_t> members_;  // ascending box index within a cell
  std::vector<uint32_t> left_out_;
};

inline uint64_t Grid::axis_cell(int axis, double v) const {
  // Monotone in v: a box's cells span those of all its points.
  const double c = (v - origin_[axis]) * inv_cell_;
  if (!(c > 0.0)) return 0;
  const double top = static_cast<double>(dims_[axis] - 1);
  return c >= top ? dims_[axis] - 1 : static_cast<uint64_t>(c);
}

}  // namespace qv_geom::box_pairs
