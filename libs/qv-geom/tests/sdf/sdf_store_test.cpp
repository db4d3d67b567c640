#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "qv_jobs/thread_counts.hpp"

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

// Keys crowded at the end of a probe run and at the end of the table spill
// into the next run or wrap round; repeats keep their last value. The bulk
// insert must find what inserting one by one finds, lay the table out the
// same way on any thread count, and leave a map that grows as usual.
TEST(SdfStore, BulkInsertMatchesInsertingInOrder) {
  constexpr size_t kCount = 20000;  // a table of 65,536 slots in runs of 4,096
  const size_t mask = 65535;
  std::vector<uint64_t> keys;
  for (uint64_t k = 1; keys.size() < kCount - 200; k += 7) keys.push_back(k * 0x9E3779B97F4A7C15ull >> 1);
  for (uint64_t k = 0, crowd_run = 0, crowd_end = 0; crowd_run + crowd_end < 120; ++k) {
    const size_t home = KeyHasher{}(k) & mask;
    if (home >= 4090 && home < 4096 && crowd_run < 60) ++crowd_run, keys.push_back(k);
    else if (home >= 65530 && crowd_end < 60) ++crowd_end, keys.push_back(k);
  }
  for (size_t i = 0; i < 80; ++i) keys.push_back(keys[i * 97]);  // repeats, later values win
  std::vector<uint32_t> values(keys.size());
  std::iota(values.begin(), values.end(), 0u);

  KeyMap serial(kCount);
  KeySet serial_set(kCount);
  for (size_t i = 0; i < keys.size(); ++i) serial.insert(keys[i], values[i]), serial_set.insert(keys[i]);
  const auto runs = qv_jobs::under_thread_counts([&] {
    KeyMap bulk(kCount);
    bulk.insert_all(keys, values);
    KeySet set(kCount);
    set.insert_all(keys);
    return std::pair{bulk, set};
  });
  for (const auto& [bulk, set] : runs) {
    EXPECT_EQ(bulk.size(), serial.size());
    EXPECT_EQ(set.size(), serial_set.size());
    EXPECT_EQ(set.keys(), runs[0].second.keys());
    for (uint64_t k : keys) {
      ASSERT_NE(bulk.find(k), nullptr);
      EXPECT_EQ(*bulk.find(k), *serial.find(k));
      EXPECT_TRUE(set.contains(k));
    }
    EXPECT_EQ(bulk.find(3), nullptr);
    EXPECT_FALSE(set.contains(3));
  }
  KeyMap grown = runs[2].first;
  for (uint64_t k = 0; k < 30000; ++k) grown.insert(k << 40, uint32_t(k));
  for (uint64_t k = 0; k < 30000; k += 101) ASSERT_EQ(*grown.find(k << 40), uint32_t(k));
  for (uint64_t k : keys) ASSERT_NE(grown.find(k), nullptr);
  KeyMap empty;
  empty.insert_all({}, {});
  EXPECT_EQ(empty.find(1), nullptr);
}

// Large value arrays get mappings of their own, kept after release and
// resized for the next array: arrays of several sizes in turn, and copies,
// hold what was written.
TEST(SdfStore, LargeValueArraysHoldTheirValues) {
  Values kept;
  for (const size_t floats : {size_t(5) << 20, size_t(9) << 20, (size_t(4) << 20) + 3, size_t(9) << 20}) {
    Values v(floats);
    for (size_t i = 0; i < floats; i += 1021) v[i] = float(i);
    v.back() = -1.0f;
    Values copy = v;
    for (size_t i = 0; i < floats; i += 1021) ASSERT_EQ(copy[i], float(i));
    ASSERT_EQ(copy.back(), -1.0f);
    if (kept.empty()) kept = std::move(v);
  }
  EXPECT_EQ(kept[1021], 1021.0f);
}

}  // namespace
