#include <gtest/gtest.h>

#include <cmath>

#include "qv_geom/sdf/store.hpp"
#include "sdf_support.hpp"

namespace {
using namespace qv_geom::sdf;

TEST(SdfStore, PackedKeys) {
  EXPECT_EQ(pack({0, 0, 0}), 0x4000020000100000ull);
  EXPECT_EQ(pack({kBlockMin, kBlockMin, kBlockMin}), 0ull);
  EXPECT_EQ(pack({kBlockMax, kBlockMax, kBlockMax}), 0x7FFFFFFFFFFFFFFFull);
  for (IVec3 c : {IVec3{0, 0, 0}, IVec3{-1, 5, -7}, IVec3{kBlockMin, kBlockMax, 3}, IVec3{12345, -99999, 1}})
    EXPECT_EQ(unpack(pack(c)), c);
  // Order: z, then y, then x, signed.
  EXPECT_LT(pack({5, 5, -1}), pack({-5, -5, 0}));
  EXPECT_LT(pack({5, -1, 0}), pack({-5, 0, 0}));
  EXPECT_LT(pack({-1, 0, 0}), pack({0, 0, 0}));
}

TEST(SdfStore, BlocksAndSlots) {
  EXPECT_EQ(block_of({-1, -1, -1}), (IVec3{-1, -1, -1}));
  EXPECT_EQ(slot_of({-1, -1, -1}), 511u);
  EXPECT_EQ(block_of({8, 0, 0}), (IVec3{1, 0, 0}));
  EXPECT_EQ(slot_of({8, 0, 0}), 0u);
  EXPECT_EQ(block_of({7, 7, 7}), (IVec3{0, 0, 0}));
  EXPECT_EQ(slot_of({7, 7, 7}), 511u);
  EXPECT_EQ(block_of({-8, -9, 0}), (IVec3{-1, -2, 0}));
}

TEST(SdfStore, ReadingRule) {
  const Store empty;
  for (float d : {-1.0f, 0.0f, 2.5f}) EXPECT_TRUE(sdf_test::same_bits(empty.value({3, -4, 5}, d), d));

  std::vector<float> vals(512, 1.0f);
  vals[511] = -0.25f;
  const std::vector<IVec3> tiles = {{1, 0, 0}, {-1, -1, -1}, {1, 0, 0}};
  Store s({{-1, -1, -1}}, vals, tiles);
  EXPECT_EQ(s.value({-1, -1, -1}, 2.5f), -0.25f);  // the stored block wins over its tile
  EXPECT_EQ(s.value({-8, -8, -8}, 2.5f), 1.0f);
  EXPECT_EQ(s.value({8, 0, 0}, 2.5f), -2.5f);
  EXPECT_TRUE(sdf_test::same_bits(s.value({9, 3, 7}, 0.0f), -0.0f));
  EXPECT_EQ(s.value({0, 0, 0}, 2.5f), 2.5f);
  EXPECT_EQ(s.sorted_tiles(), (std::vector<IVec3>{{1, 0, 0}}));

  // Copies read alike.
  const Store copy = s;
  EXPECT_EQ(copy.value({-1, -1, -1}, 2.5f), -0.25f);
  EXPECT_EQ(copy.value({8, 0, 0}, 2.5f), -2.5f);
}

TEST(SdfStore, OutOfRangeBlocksNeverAlias) {
  // Block 2^21 shares its 21-bit fields with block 0: a voxel there must not
  // read block 0's values or tiles.
  std::vector<float> vals(512, -0.5f);
  Store s({{0, 0, 0}}, vals, std::vector<IVec3>{{0, 1, 0}});
  const int32_t far = 8 * (1 << 21);
  EXPECT_EQ(s.value({far, 0, 0}, 3.0f), 3.0f);
  EXPECT_EQ(s.value({far, 8, 0}, 3.0f), 3.0f);
  EXPECT_EQ(s.value({0, 0, -far}, 3.0f), 3.0f);
  EXPECT_EQ(s.value({0, 0, 0}, 3.0f), -0.5f);

  // Blocks and tiles given outside the range do not take over in-range keys.
  Store t({{1 << 21, 0, 0}}, vals, std::vector<IVec3>{{0, 1 << 21, 0}});
  EXPECT_EQ(t.value({0, 0, 0}, 3.0f), 3.0f);
  EXPECT_EQ(t.value({0, 8, 0}, 3.0f), 3.0f);
  EXPECT_TRUE(t.sorted_tiles().empty());
}

TEST(SdfStore, SortedTilesAndSortKeys) {
  Store s({}, {}, std::vector<IVec3>{{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}});
  EXPECT_EQ(s.sorted_tiles(), (std::vector<IVec3>{{0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1}}));
  std::vector<IVec3> l = {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
  sort_keys(l);
  EXPECT_EQ(l, (std::vector<IVec3>{{0, 0, 0}, {1, 0, 0}}));
}

TEST(SdfStore, KeySetGrows) {
  KeySet set;
  for (uint64_t k = 0; k < 1000; ++k) EXPECT_TRUE(set.insert(k * 7919));
  EXPECT_FALSE(set.insert(7919));
  EXPECT_EQ(set.size(), 1000u);
  for (uint64_t k = 0; k < 1000; ++k) EXPECT_TRUE(set.contains(k * 7919));
  EXPECT_FALSE(set.contains(3));
}

}  // namespace
