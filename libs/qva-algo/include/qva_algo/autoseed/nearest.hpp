#pragma once
// Exact nearest point of a fixed list of 2-D points for many queries. The
// points keep their order; every run of 32 consecutive points gets a box,
// and a query looks only into the boxes that can hold the answer. Among
// points at the same squared distance the lowest index wins.
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/vec.hpp"

namespace qva_algo::autoseed::nearest {

inline constexpr size_t kNoPoint = std::numeric_limits<size_t>::max();
inline constexpr size_t kRun = 32;

struct Nearest {
  std::vector<Vec2> points;
  std::vector<std::pair<Vec2, Vec2>> boxes;  // (min corner, max corner) per run

  static Nearest create(std::vector<Vec2> points);
  // kNoPoint when there are no points.
  size_t nearest(const Vec2& q) const;
  // In query order, on the job pool.
  std::vector<size_t> nearest_all(std::span<const Vec2> queries) const;
};

}  // namespace qva_algo::autoseed::nearest
