#pragma once
// Flood fill from outside over a box of block cells with voxel bit masks.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/sdf/store.hpp"

namespace qv_geom::sdf::flood {

// One bit per voxel: bit x + 8 y of word z.
using Mask = std::array<uint64_t, 8>;

inline constexpr uint32_t kEmptyCell = 0xFFFFFFFFu;

struct Domain {
  std::vector<uint32_t> cells;  // block position or kEmptyCell, x fastest
  IVec3 corner{0, 0, 0};        // block of cell (0, 0, 0)
  std::array<int32_t, 3> dims{3, 3, 3};

  // Box around both lists with one empty layer on each side; only `blocks`
  // are entered into the cells.
  static GeomResult<Domain> create(std::span<const IVec3> blocks, std::span<const IVec3> extra);

  size_t cell_index(int32_t cx, int32_t cy, int32_t cz) const {
    return (size_t(cz) * size_t(dims[1]) + size_t(cy)) * size_t(dims[0]) + size_t(cx);
  }
  // Cell index of a block, or -1 when it lies outside the box.
  int64_t cell_of(const IVec3& block) const;
};

struct Exterior {
  std::vector<Mask> reached;  // per listed block
  std::vector<bool> outside;  // per cell
};

// Moves the bits on a face toward `direction` onto the facing face of the neighbour.
Mask transfer(const Mask& bits, int direction);
Mask face_mask(int direction);

// `solid` is asked only about empty cells: true makes the cell a wall.
Exterior flood(const Domain& domain, std::span<const Mask> open,
               const std::function<bool(const IVec3&)>& solid);

}  // namespace qv_geom::sdf::flood
