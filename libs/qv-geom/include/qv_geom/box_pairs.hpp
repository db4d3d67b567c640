#pragma once
// Every pair of overlapping axis-aligned boxes, through a uniform grid: the
// broad phase of the self-intersection tests. Closed boxes (touching counts).
// Each pair is visited exactly once, in the cell that holds the lower corner
// of the two boxes' intersection, so no pair list needs deduplicating.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

  // Concatenation, in cell order, of what f(i, j, out) appends for every pair
  // i < j of grid boxes that overlap. f runs on several threads at once.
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
      if (n > kLocalMembers) {
        large.resize(n);
        here = large.data();
      }
      for (size_t x = 0; x < n; ++x) {
        const Box& a = boxes_[m[x]];
        here[x] = uint8_t(uint8_t(axis_cell(0, a.lo[0]) == at[0]) | uint8_t(axis_cell(1, a.lo[1]) == at[1]) << 1 |
                          uint8_t(axis_cell(2, a.lo[2]) == at[2]) << 2);
      }
      for (size_t x = 0; x < n; ++x) {
        const Box& a = boxes_[m[x]];
        const uint8_t hx = here[x];
        for (size_t y = x + 1; y < n; ++y) {
          if ((hx | here[y]) != 7) continue;
          const Box& b = boxes_[m[y]];
          if (!(a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1] &&
                a.lo[2] <= b.hi[2] && b.lo[2] <= a.hi[2]))
            continue;
          f(m[x], m[y], out);
        }
      }
    });
  }

 private:
  static constexpr size_t kCellsPerTask = 256;
  static constexpr size_t kLocalMembers = 512;  // a cell's owner bits on the stack up to this many members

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
