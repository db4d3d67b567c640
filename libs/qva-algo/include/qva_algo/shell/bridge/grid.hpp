#pragma once
// The cell lattice of one gap and the mask operations on it.
#include <cstdint>
#include <utility>
#include <vector>

namespace qva_algo::shell::bridge {

using Mask = std::vector<uint8_t>;

inline constexpr uint64_t kNone = ~uint64_t{0};

struct Grid {
  uint64_t rows = 0;
  uint64_t cols = 0;

  // 4-neighbours in the order row-1, row+1, col-1, col+1.
  std::vector<uint64_t> neighbours(uint64_t cell) const;
  // Breadth-first (steps, from) from every seed through open cells.
  std::pair<std::vector<uint64_t>, std::vector<uint64_t>> steps(const Mask& open, const Mask& seeds) const;
  // Opening with the 3x3 block.
  Mask opening(const Mask& mask) const;
};

// Cells to add so that reachable components of `cells` join the largest one
// through corridors of `free` cells.
Mask connect_cells(const Grid& grid, const Mask& cells, const Mask& free);

}  // namespace qva_algo::shell::bridge
