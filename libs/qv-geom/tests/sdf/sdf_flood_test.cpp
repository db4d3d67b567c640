/*
 * Checks the flood that works out which cells and voxels can be reached from outside a set of 8 x
 * 8 x 8 blocks. Domain::create lays a box of cells over the blocks with one spare cell on each
 * side. flood then takes that domain, one mask of open voxels per block in the order of the block
 * list, and a predicate for empty cells it must not enter. It returns the voxels reached in each
 * block and an outside flag per cell. The step across a block face, transfer, is tested on its own
 * first.
 */
#include <gtest/gtest.h>

#include <bit>

#include "qv_geom/sdf/flood.hpp"

namespace {
using qv_geom::sdf::IVec3;
using qv_geom::sdf::flood::Domain;
using qv_geom::sdf::flood::Exterior;
using qv_geom::sdf::flood::flood;
using qv_geom::sdf::flood::kEmptyCell;
using qv_geom::sdf::flood::Mask;
using qv_geom::sdf::flood::transfer;

constexpr uint64_t kAll = ~uint64_t{0};
Mask full() {
  Mask m;
  m.fill(kAll);
  return m;
}
size_t bits(const Mask& m) {
  size_t n = 0;
  for (uint64_t w : m) n += size_t(std::popcount(w));
  return n;
}
// A mask holds one 64-bit word per z layer, with x in the low three bits of the position: voxel
// (3, 4, z) is bit 3 + 8 * 4 = 35 of word z.
bool bit(const Mask& m, int x, int y, int z) { return (m[z] >> (x + 8 * y)) & 1; }
void set(Mask& m, int x, int y, int z) { m[z] |= uint64_t{1} << (x + 8 * y); }
auto never = [](const IVec3&) { return false; };

TEST(SdfFlood, TransferMovesFacesOntoNeighbours) {
  Mask m{};
  set(m, 0, 2, 5);
  set(m, 7, 3, 1);
  set(m, 4, 0, 0);
  set(m, 4, 7, 7);
  // Directions run -x, +x, -y, +y, -z, +z. Voxels on the face looking that way land on the
  // opposite face of the result and the rest drop out, so (0, 2, 5) becomes (7, 2, 5).
  Mask t = transfer(m, 0);
  EXPECT_EQ(bits(t), 1u);
  EXPECT_TRUE(bit(t, 7, 2, 5));
  t = transfer(m, 1);
  EXPECT_TRUE(bit(t, 0, 3, 1));
  EXPECT_EQ(bits(t), 1u);
  t = transfer(m, 2);
  EXPECT_TRUE(bit(t, 4, 7, 0));
  EXPECT_EQ(bits(t), 1u);
  t = transfer(m, 3);
  EXPECT_TRUE(bit(t, 4, 0, 7));
  EXPECT_EQ(bits(t), 1u);
  t = transfer(m, 4);
  EXPECT_TRUE(bit(t, 4, 0, 7));
  EXPECT_EQ(bits(t), 1u);
  t = transfer(m, 5);
  EXPECT_TRUE(bit(t, 4, 7, 0));
  EXPECT_EQ(bits(t), 1u);
}

TEST(SdfFlood, SingleBlocks) {
  auto empty = Domain::create({}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dims, (std::array<int32_t, 3>{3, 3, 3}));
  Exterior e = flood(*empty, {}, never);
  for (bool o : e.outside) EXPECT_TRUE(o);

  const std::vector<IVec3> one = {{4, -2, 7}};
  auto d = Domain::create(one, {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->corner, (IVec3{3, -3, 6}));
  const std::vector<Mask> open_all = {full()};
  e = flood(*d, open_all, never);
  EXPECT_EQ(bits(e.reached[0]), 512u);
  size_t outside = 0;
  for (bool o : e.outside) outside += o;
  // The box has 3 x 3 x 3 = 27 cells. The block's own cell is not flagged even when all its voxels
  // are reached, which leaves 26.
  EXPECT_EQ(outside, 26u);
  const std::vector<Mask> closed = {Mask{}};
  e = flood(*d, closed, never);
  EXPECT_EQ(bits(e.reached[0]), 0u);
  outside = 0;
  for (bool o : e.outside) outside += o;
  EXPECT_EQ(outside, 26u);
}

TEST(SdfFlood, WallsTunnelsAndTiles) {
  // A hollow 3 x 3 x 3 shell of closed blocks around the empty cell (1, 1, 1).
  std::vector<IVec3> wall;
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        if (x != 1 || y != 1 || z != 1) wall.push_back({x, y, z});
  auto d = Domain::create(wall, {});
  ASSERT_TRUE(d);
  const int64_t centre = d->cell_of({1, 1, 1});
  std::vector<Mask> open(wall.size(), Mask{});
  EXPECT_FALSE(flood(*d, open, never).outside[size_t(centre)]);

  // A one-voxel tunnel through the wall block (1, 1, 0) along z opens it.
  size_t tunnel = 0;
  for (size_t i = 0; i < wall.size(); ++i)
    if (wall[i] == IVec3{1, 1, 0}) tunnel = i;
  // The tunnel must span all eight layers to join the spare cell below the wall to the enclosed
  // cell.
  for (int z = 0; z < 8; ++z) set(open[tunnel], 3, 4, z);
  Exterior e = flood(*d, open, never);
  EXPECT_TRUE(e.outside[size_t(centre)]);
  EXPECT_EQ(bits(e.reached[tunnel]), 8u);

  // The enclosed cell as an interior tile is never entered.
  e = flood(*d, open, [](const IVec3& b) { return b == IVec3{1, 1, 1}; });
  EXPECT_FALSE(e.outside[size_t(centre)]);
}

TEST(SdfFlood, SeedsPassFromBlockToBlock) {
  // Block 0 is closed except for a path from its -x face to voxel (7, 2, 5);
  // block 1 is all open but walled in by closed blocks on its other sides.
  std::vector<IVec3> blocks = {{0, 0, 0}, {1, 0, 0}};
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = 1; x <= 2; ++x)
        if (!(x == 1 && y == 0 && z == 0)) blocks.push_back({x, y, z});
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      if (y || z) blocks.push_back({0, y, z});
  std::vector<Mask> open(blocks.size(), Mask{});
  for (int x = 0; x < 8; ++x) set(open[0], x, 2, 5);
  open[1] = full();
  auto d = Domain::create(blocks, {});
  ASSERT_TRUE(d);
  Exterior e = flood(*d, open, never);
  EXPECT_EQ(bits(e.reached[0]), 8u);
  EXPECT_EQ(bits(e.reached[1]), 512u);
  // Without the path's last voxel nothing reaches block 1.
  open[0][5] &= ~(uint64_t{1} << (7 + 16));
  // Bit 7 + 8 * 2 = 23 of word 5 is voxel (7, 2, 5), the only open one on the face shared with
  // block 1.
  e = flood(*d, open, never);
  EXPECT_EQ(bits(e.reached[1]), 0u);
}

TEST(SdfFlood, DomainLimit) {
  const std::vector<IVec3> far = {{0, 0, 0}, {2000, 2000, 600}};
  auto d = Domain::create(far, {});
  ASSERT_FALSE(d);
  // With the spare cells the box is 2003 x 2003 x 603 = 2419241427 cells, so the size depends on
  // the extent and not on the two blocks listed.
  EXPECT_EQ(d.error().message(), "invalid input: level set domain too large (2419241427 blocks)");
  // Extra blocks widen the box without being entered.
  const std::vector<IVec3> b = {{0, 0, 0}};
  const std::vector<IVec3> x = {{5, 0, 0}};
  auto w = Domain::create(b, x);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->dims, (std::array<int32_t, 3>{8, 3, 3}));
  size_t listed = 0;
  for (uint32_t c : w->cells) listed += c != kEmptyCell;
  EXPECT_EQ(listed, 1u);
}

}  // namespace
