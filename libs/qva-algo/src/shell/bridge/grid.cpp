/*
 * Mask operations on a row-major grid whose cells touch along their sides. A breadth-first search
 * supplies step counts and back links, opening removes thin parts, and connect_cells uses the
 * search twice: to label the separate parts of a mask, then to route corridors from the largest
 * part to the others.
 */
#include "qva_algo/shell/bridge/grid.hpp"

#include <algorithm>
#include <deque>

namespace qva_algo::shell::bridge {

// The indices are unsigned, so the edge tests have to come before the subtractions.
std::vector<uint64_t> Grid::neighbours(uint64_t cell) const {
  std::vector<uint64_t> out;
  const uint64_t r = cell / cols, c = cell % cols;
  if (r > 0) out.push_back(cell - cols);
  if (r + 1 < rows) out.push_back(cell + cols);
  if (c > 0) out.push_back(cell - 1);
  if (c + 1 < cols) out.push_back(cell + 1);
  return out;
}

// Searches from all seeds at once. Seeds need not be open themselves. Unreached cells keep kNone
// in both arrays, and a seed keeps kNone in from, which ends a walk back along the path.
std::pair<std::vector<uint64_t>, std::vector<uint64_t>> Grid::steps(const Mask& open, const Mask& seeds) const {
  const uint64_t n = rows * cols;
  std::vector<uint64_t> steps(n, kNone), from(n, kNone);
  std::deque<uint64_t> queue;
  for (uint64_t k = 0; k < n; ++k)
    if (seeds[k]) {
      steps[k] = 0;
      queue.push_back(k);
    }
  while (!queue.empty()) {
    const uint64_t c = queue.front();
    queue.pop_front();
    for (uint64_t nb : neighbours(c))
      if (steps[nb] == kNone && open[nb]) {
        steps[nb] = steps[c] + 1;
        from[nb] = c;
        queue.push_back(nb);
      }
  }
  return {std::move(steps), std::move(from)};
}

// Keeps just the cells covered by some full 3 by 3 block: a strip two cells wide disappears, one
// three wide survives. Centres stay off the grid's edge, but edge cells can return as part of a
// block.
Mask Grid::opening(const Mask& mask) const {
  const uint64_t n = rows * cols;
  Mask eroded(n, 0), out(n, 0);
  if (rows < 3 || cols < 3) return out;
  for (uint64_t r = 1; r + 1 < rows; ++r)
    for (uint64_t c = 1; c + 1 < cols; ++c) {
      bool all = true;
      for (uint64_t dr = 0; dr < 3 && all; ++dr)
        for (uint64_t dc = 0; dc < 3 && all; ++dc) all = mask[(r + dr - 1) * cols + (c + dc - 1)] != 0;
      eroded[r * cols + c] = all;
    }
  for (uint64_t r = 1; r + 1 < rows; ++r)
    for (uint64_t c = 1; c + 1 < cols; ++c)
      if (eroded[r * cols + c])
        for (uint64_t dr = 0; dr < 3; ++dr)
          for (uint64_t dc = 0; dc < 3; ++dc) out[(r + dr - 1) * cols + (c + dc - 1)] = 1;
  return out;
}

// Returns the added cells alone, not the joined mask, so the caller has to merge them.
Mask connect_cells(const Grid& grid, const Mask& cells, const Mask& free) {
  const uint64_t n = grid.rows * grid.cols;
  Mask result(n, 0);
  std::vector<uint64_t> comp(n, kNone);
  std::vector<uint64_t> sizes;
  for (uint64_t k = 0; k < n; ++k) {
    if (!cells[k] || comp[k] != kNone) continue;
    Mask seed(n, 0);
    seed[k] = 1;
    const auto st = grid.steps(cells, seed).first;
    uint64_t size = 0;
    for (uint64_t m = 0; m < n; ++m)
      if (st[m] != kNone) {
        comp[m] = sizes.size();
        ++size;
      }
    sizes.push_back(size);
  }
  if (sizes.size() < 2) return result;
  uint64_t main = 0;
  // The strict comparison keeps the first part found when sizes tie.
  for (uint64_t c = 1; c < sizes.size(); ++c)
    if (sizes[c] > sizes[main]) main = c;
  Mask region(n, 0);
  for (uint64_t k = 0; k < n; ++k) region[k] = comp[k] == main;
  std::vector<uint64_t> order;
  for (uint64_t c = 0; c < sizes.size(); ++c)
    if (c != main) order.push_back(c);
  std::stable_sort(order.begin(), order.end(), [&](uint64_t x, uint64_t y) {
    // Larger parts come first, and ties go to the higher number: sizes 5, 9, 5 give main 1 and
    // then the order 2, 0.
    return sizes[x] != sizes[y] ? sizes[x] > sizes[y] : x > y;
  });
  for (uint64_t k : order) {
    bool joined = false;
    // An earlier corridor may already have run into this part, in which case it needs no route of
    // its own.
    for (uint64_t m = 0; m < n && !joined; ++m) joined = comp[m] == k && region[m];
    if (joined) continue;
    Mask pass(n, 0);
    // A route may use free cells, what is already joined and the part itself. Cells of other parts
    // count only if they are free or already in the region.
    for (uint64_t m = 0; m < n; ++m) pass[m] = free[m] || region[m] || comp[m] == k;
    const auto [st, from] = grid.steps(pass, region);
    uint64_t target = kNone;
    for (uint64_t m = 0; m < n; ++m)
      if (comp[m] == k && st[m] != kNone && (target == kNone || st[m] < st[target])) target = m;
    // No route exists, so this part stays separate.
    if (target == kNone) continue;
    Mask corridor(n, 0);
    for (uint64_t c = target; c != kNone; c = from[c]) corridor[c] = 1;
    // Two rounds widen the one-cell path by up to two cells on either side where pass allows.
    // Growing into a copy limits a round to one step.
    for (int round = 0; round < 2; ++round) {
      Mask grown = corridor;
      for (uint64_t m = 0; m < n; ++m)
        if (corridor[m])
          for (uint64_t nb : grid.neighbours(m))
            if (pass[nb]) grown[nb] = 1;
      corridor = std::move(grown);
    }
    for (uint64_t m = 0; m < n; ++m) {
      if (corridor[m] && !cells[m]) result[m] = 1;
      // The corridor joins the region too, so later parts can connect to it by a shorter way.
      if (corridor[m] || comp[m] == k) region[m] = 1;
    }
  }
  return result;
}

}  // namespace qva_algo::shell::bridge
