#include <algorithm>
#include <cmath>

#include "qv_geom/box_pairs.hpp"

namespace qv_geom::box_pairs {

namespace {

// Up to this many entries the keys are sorted by counting on the calling
// thread; larger grids sort in parallel. Both give the same list.
constexpr size_t kCountingSortEntries = size_t{1} << 19;

bool usable(const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(b.lo[k]) || !std::isfinite(b.hi[k]) || !(b.lo[k] <= b.hi[k])) return false;
  return true;
}

}  // namespace

Grid Grid::build(std::span<const Box> boxes) {
  Grid g;
  g.boxes_ = boxes;
  std::vector<uint32_t> in;
  in.reserve(boxes.size());
  std::array<double, 3> lo{}, hi{};
  double extent = 0.0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    if (!usable(b)) {
      g.left_out_.push_back(static_cast<uint32_t>(i));
      continue;
    }
    if (in.empty()) lo = b.lo, hi = b.hi;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], b.lo[k]);
      hi[k] = std::max(hi[k], b.hi[k]);
    }
    extent += std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
    in.push_back(static_cast<uint32_t>(i));
  }
  if (in.size() < 2) return g;
  const double n = static_cast<double>(in.size());
  g.origin_ = lo;
  const std::array<double, 3> span{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  const double widest = std::max({span[0], span[1], span[2]});
  // Start at the mean box; a grid of points or of one flat cell needs none.
  double cell = extent / n;
  if (!(cell > widest * 1e-9)) cell = widest > 0.0 ? widest * 1e-3 : 1.0;
  const double max_cells = kCellsPerBox * n + 64.0;
  const size_t max_entries = kEntriesPerBox * in.size() + 64;
  for (;;) {
    double cells = 1.0;
    for (int k = 0; k < 3; ++k) cells *= std::floor(span[k] / cell) + 1.0;
    if (cells > max_cells) {
      cell *= std::max(1.01, std::cbrt(cells / max_cells));
      continue;
    }
    for (int k = 0; k < 3; ++k) g.dims_[k] = static_cast<uint64_t>(std::floor(span[k] / cell)) + 1;
    g.inv_cell_ = 1.0 / cell;
    size_t entries = 0;
    for (uint32_t i : in) {
      size_t e = 1;
      for (int k = 0; k < 3; ++k) e *= g.axis_cell(k, boxes[i].hi[k]) - g.axis_cell(k, boxes[i].lo[k]) + 1;
      entries += e;
      if (entries > max_entries) break;
    }
    if (entries <= max_entries) break;
    cell *= 2.0;
  }

  // (cell << 32 | box) keys, sorted: the boxes of a cell come out together
  // and in ascending order.
  auto cell_range = [&](const Box& b) {
    std::array<uint64_t, 6> r{};
    for (int k = 0; k < 3; ++k) r[k] = g.axis_cell(k, b.lo[k]), r[k + 3] = g.axis_cell(k, b.hi[k]);
    return r;
  };
  std::vector<size_t> offset(in.size() + 1, 0);
  qv_jobs::par_for(in.size(), 4096, [&](size_t k) {
    const auto r = cell_range(boxes[in[k]]);
    offset[k + 1] = (r[3] - r[0] + 1) * (r[4] - r[1] + 1) * (r[5] - r[2] + 1);
  });
  for (size_t k = 0; k < in.size(); ++k) offset[k + 1] += offset[k];
  std::vector<uint64_t> keys(offset.back());
  qv_jobs::par_for(in.size(), 4096, [&](size_t k) {
    const auto r = cell_range(boxes[in[k]]);
    uint64_t* out = keys.data() + offset[k];
    for (uint64_t z = r[2]; z <= r[5]; ++z)
      for (uint64_t y = r[1]; y <= r[4]; ++y)
        for (uint64_t x = r[0]; x <= r[3]; ++x) *out++ = (((z * g.dims_[1] + y) * g.dims_[0] + x) << 32) | in[k];
  });
  if (keys.size() <= kCountingSortEntries) {
    // The keys were written box by box in ascending box order, so a stable
    // counting sort by cell gives the sorted list without comparisons (many
    // small grids, as a closing builds, spend most of their time sorting).
    const size_t cells = g.dims_[0] * g.dims_[1] * g.dims_[2];
    std::vector<uint32_t> at(cells + 1, 0);
    for (uint64_t k : keys) ++at[(k >> 32) + 1];
    for (size_t c = 0; c < cells; ++c) at[c + 1] += at[c];
    std::vector<uint64_t> sorted(keys.size());
    for (uint64_t k : keys) sorted[at[k >> 32]++] = k;
    keys = std::move(sorted);
  } else {
    qv_jobs::par_sort(keys.begin(), keys.end());
  }
  g.members_.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) g.members_[i] = static_cast<uint32_t>(keys[i]);
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j] >> 32 == keys[i] >> 32) ++j;
    if (j - i > 1) {  // a lone box has no pair
      g.cells_.push_back(keys[i] >> 32);
      g.starts_.push_back(i);
      g.ends_.push_back(j);
    }
    i = j;
  }
  return g;
}

}  // namespace qv_geom::box_pairs
