/*
 * Finds the voxels and empty cells that can be reached from the rim of a padded box of blocks,
 * moving through faces but not through edges or corners. Domain::create lays the box out as a
 * dense array whose cells hold either a block's list position or kEmptyCell, and flood walks it
 * with a queue. An empty cell is taken whole, a listed block bit by bit in 8x8x8 masks (bit x + 8
 * y of word z). Bits crossing into a block wait in a pending mask until its turn. The masks in
 * `open` must follow the order of the block list given to create.
 */
#include "qv_geom/sdf/flood.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>

#include <fmt/format.h>

namespace qv_geom::sdf::flood {

namespace {
// Opposite directions sit in pairs, so d ^ 1 turns a direction round. face_mask and transfer use
// the same numbering, and the three must change together.
constexpr int kOffsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

bool empty_mask(const Mask& m) {
  uint64_t a = 0;
  for (uint64_t w : m) a |= w;
  return a == 0;
}
}  // namespace

// In each word x = 0 is bit 0 of every byte and y = 0 is the lowest byte, while z picks the word.
// A direction outside 0..5 gives an empty mask.
Mask face_mask(int direction) {
  Mask m{};
  switch (direction) {
    case 0: m.fill(0x0101010101010101ull); break;
    case 1: m.fill(0x8080808080808080ull); break;
    case 2: m.fill(0x00000000000000FFull); break;
    case 3: m.fill(0xFF00000000000000ull); break;
    case 4: m[0] = ~uint64_t{0}; break;
    case 5: m[7] = ~uint64_t{0}; break;
  }
  return m;
}

// Moves the voxels on one face to the layer they touch in the neighbour. For direction 1, x = 7
// (bit 7 of a byte) lands on x = 0 (bit 0) of the same row. The shifts and masks drop voxels off
// that face, so the input need not be masked first.
Mask transfer(const Mask& bits, int direction) {
  Mask out{};
  switch (direction) {
    case 0:
      for (int k = 0; k < 8; ++k) out[k] = (bits[k] << 7) & 0x8080808080808080ull;
      break;
    case 1:
      for (int k = 0; k < 8; ++k) out[k] = (bits[k] >> 7) & 0x0101010101010101ull;
      break;
    case 2:
      for (int k = 0; k < 8; ++k) out[k] = bits[k] << 56;
      break;
    case 3:
      for (int k = 0; k < 8; ++k) out[k] = bits[k] >> 56;
      break;
    case 4: out[7] = bits[0]; break;
    case 5: out[0] = bits[7]; break;
  }
  return out;
}

// The box gets a margin of one cell on each side: blocks from 2 to 4 on an axis give corner 1 and
// 5 cells, 1 to 5. Keys in `extra` widen the box but leave their cells empty. With both lists
// empty the box is 3x3x3 around block zero.
GeomResult<Domain> Domain::create(std::span<const IVec3> blocks, std::span<const IVec3> extra) {
  IVec3 lo{0, 0, 0}, hi{0, 0, 0};
  bool first = true;
  auto widen = [&](const IVec3& c) {
    for (int k = 0; k < 3; ++k) {
      if (first || c[k] < lo[k]) lo[k] = c[k];
      if (first || c[k] > hi[k]) hi[k] = c[k];
    }
    first = false;
  };
  for (const IVec3& c : blocks) widen(c);
  for (const IVec3& c : extra) widen(c);
  Domain d;
  int64_t dims[3];
  for (int k = 0; k < 3; ++k) {
    d.corner[k] = lo[k] - 1;
    dims[k] = int64_t(hi[k]) - int64_t(lo[k]) + 3;
  }
  const int64_t count = dims[0] * dims[1] * dims[2];
  // The flood queues cell indices as uint32_t, which this limit keeps in range.
  if (count > (int64_t{1} << 31))
    return std::unexpected(
        GeomError::invalid(fmt::format("level set domain too large ({} blocks)", count)));
  for (int k = 0; k < 3; ++k) d.dims[k] = int32_t(dims[k]);
  d.cells.assign(size_t(count), kEmptyCell);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int64_t c = d.cell_of(blocks[i]);
    if (c < 0) {
      std::fprintf(stderr, "flood: key inside its domain\n");
      std::abort();
    }
    // If a key is listed twice, the later position wins.
    d.cells[size_t(c)] = uint32_t(i);
  }
  return d;
}

// x runs fastest, then y, then z; a block outside the box gives -1. The subtraction is done in 64
// bits so that distant coordinates cannot overflow.
int64_t Domain::cell_of(const IVec3& block) const {
  int64_t c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = int64_t(block[k]) - int64_t(corner[k]);
    if (c[k] < 0 || c[k] >= dims[k]) return -1;
  }
  return (c[2] * dims[1] + c[1]) * dims[0] + c[0];
}

Exterior flood(const Domain& domain, std::span<const Mask> open,
               const std::function<bool(const IVec3&)>& solid) {
  const size_t nblocks = open.size();
  const size_t ncells = domain.cells.size();
  const int32_t nx = domain.dims[0], ny = domain.dims[1], nz = domain.dims[2];
  Exterior ex;
  ex.reached.assign(nblocks, Mask{});
  ex.outside.assign(ncells, false);
  // `pending` gathers bits from several neighbours while a block waits, and `queued` keeps that
  // block to one queue entry at a time.
  std::vector<Mask> pending(nblocks, Mask{});
  std::vector<bool> queued(ncells, false);
  std::deque<uint32_t> queue;

  Mask faces[6];
  for (int d = 0; d < 6; ++d) faces[d] = face_mask(d);

  auto coords = [&](size_t idx, int32_t& cx, int32_t& cy, int32_t& cz) {
    cx = int32_t(idx % size_t(nx));
    cy = int32_t((idx / size_t(nx)) % size_t(ny));
    cz = int32_t(idx / (size_t(nx) * size_t(ny)));
  };
  auto block_at = [&](int32_t cx, int32_t cy, int32_t cz) {
    return IVec3{domain.corner[0] + cx, domain.corner[1] + cy, domain.corner[2] + cz};
  };
  // Marking the cell on entry means it is queued at most once. A solid cell stays unmarked, so
  // `solid` may be asked about it again from another side.
  auto enter_empty = [&](size_t idx, int32_t cx, int32_t cy, int32_t cz) {
    if (ex.outside[idx] || solid(block_at(cx, cy, cz))) return;
    ex.outside[idx] = true;
    queued[idx] = true;
    queue.push_back(uint32_t(idx));
  };

  // The rim is entered without a look at domain.cells: this relies on the margin from create,
  // which keeps listed blocks off the border.
  for (size_t idx = 0; idx < ncells; ++idx) {
    int32_t cx, cy, cz;
    coords(idx, cx, cy, cz);
    const bool border =
        cx == 0 || cy == 0 || cz == 0 || cx == nx - 1 || cy == ny - 1 || cz == nz - 1;
    if (border) enter_empty(idx, cx, cy, cz);
  }

  while (!queue.empty()) {
    const size_t idx = queue.front();
    queue.pop_front();
    queued[idx] = false;
    int32_t cx, cy, cz;
    coords(idx, cx, cy, cz);
    const uint32_t cell = domain.cells[idx];
    if (cell == kEmptyCell) {
      for (int d = 0; d < 6; ++d) {
        const int32_t x = cx + kOffsets[d][0], y = cy + kOffsets[d][1], z = cz + kOffsets[d][2];
        if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
        const size_t nidx = domain.cell_index(x, y, z);
        const uint32_t nb = domain.cells[nidx];
        if (nb == kEmptyCell) {
          enter_empty(nidx, x, y, z);
          continue;
        }
        // A step in direction d enters the neighbour by its opposite face: going +x (1) enters at
        // x = 0 (face 0). The empty cell is outside as a whole, so each open voxel of that face is
        // a seed.
        const Mask& entry = faces[d ^ 1];
        Mask bits;
        bool any = false;
        for (int k = 0; k < 8; ++k) {
          bits[k] = open[nb][k] & ~ex.reached[nb][k] & entry[k];
          any |= bits[k] != 0;
        }
        if (!any) continue;
        for (int k = 0; k < 8; ++k) pending[nb][k] |= bits[k];
        if (!queued[nidx]) {
          queued[nidx] = true;
          queue.push_back(uint32_t(nidx));
        }
      }
      continue;
    }

    const uint32_t b = cell;
    Mask& reached = ex.reached[b];
    const Mask& op = open[b];
    Mask seeds;
    for (int k = 0; k < 8; ++k) seeds[k] = op[k] & pending[b][k] & ~reached[k];
    // Cleared before spreading, so bits that arrive later start a fresh visit.
    pending[b] = Mask{};
    if (empty_mask(seeds)) continue;
    const Mask before = reached;
    Mask front = seeds;
    for (int k = 0; k < 8; ++k) reached[k] |= seeds[k];
    // Grows the front one voxel step at a time until nothing open and unreached is left. The masks
    // on the x shifts stop a row running into the next: x = 7 shifted up would otherwise become x
    // = 0 of y + 1.
    while (true) {
      Mask grow;
      for (int k = 0; k < 8; ++k) {
        const uint64_t w = front[k];
        uint64_t g = ((w << 1) & 0xFEFEFEFEFEFEFEFEull) | ((w >> 1) & 0x7F7F7F7F7F7F7F7Full) |
                     (w << 8) | (w >> 8);
        if (k > 0) g |= front[k - 1];
        if (k < 7) g |= front[k + 1];
        grow[k] = g;
      }
      bool any = false;
      for (int k = 0; k < 8; ++k) {
        front[k] = grow[k] & op[k] & ~reached[k];
        any |= front[k] != 0;
      }
      if (!any) break;
      for (int k = 0; k < 8; ++k) reached[k] |= front[k];
    }
    Mask newly;
    // A block may be visited several times; voxels from earlier visits have already been passed
    // on, so just the new ones go to the neighbours.
    for (int k = 0; k < 8; ++k) newly[k] = reached[k] & ~before[k];
    for (int d = 0; d < 6; ++d) {
      Mask face;
      bool any = false;
      for (int k = 0; k < 8; ++k) {
        face[k] = newly[k] & faces[d][k];
        any |= face[k] != 0;
      }
      if (!any) continue;
      const int32_t x = cx + kOffsets[d][0], y = cy + kOffsets[d][1], z = cz + kOffsets[d][2];
      if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
      const size_t nidx = domain.cell_index(x, y, z);
      const uint32_t c = domain.cells[nidx];
      if (c == kEmptyCell) {
        // One newly reached voxel on the shared face is enough to open the whole empty cell.
        enter_empty(nidx, x, y, z);
        continue;
      }
      const Mask t = transfer(face, d);
      Mask bits;
      bool nonzero = false;
      for (int k = 0; k < 8; ++k) {
        bits[k] = t[k] & open[c][k] & ~ex.reached[c][k];
        nonzero |= bits[k] != 0;
      }
      if (!nonzero) continue;
      for (int k = 0; k < 8; ++k) pending[c][k] |= bits[k];
      if (!queued[nidx]) {
        queued[nidx] = true;
        queue.push_back(uint32_t(nidx));
      }
    }
  }
  return ex;
}

}  // namespace qv_geom::sdf::flood
