#include <gtest/gtest.h>

#include "qv_print/slice/index.hpp"

namespace {

using namespace qv_print::slice;
using index::Entry;
using index::TriId;

// Triangles spanning the given z ranges (a sloped face per range).
qv_mesh::TriMesh ramps(std::vector<std::pair<float, float>> z) {
  qv_mesh::TriMesh m;
  for (auto [lo, hi] : z) {
    const uint32_t b = uint32_t(m.vertices.size());
    m.vertices.push_back({0, 0, lo});
    m.vertices.push_back({1, 0, hi});
    m.vertices.push_back({0, 1, hi});
    m.faces.push_back({b, b + 1, b + 2});
  }
  return m;
}

std::vector<TriId> ids(std::span<const TriId> s) { return {s.begin(), s.end()}; }

TEST(ZIndex, ListsTrianglesByTheirLayers) {
  // 125 µm layers: planes at (2k+1)/16 mm, exact in f32.
  const auto m = ramps({{0.0625f, 0.3125f},  // bottom on plane 0, top on plane 2: layers 0, 1
                        {0.0f, 0.0625f},     // touches plane 0 with its top only
                        {0.1875f, 0.1875f},  // horizontal, on plane 1
                        {0.07f, 0.18f},      // between planes 0 and 1
                        {-1.0f, 0.1f},       // below the plate: from layer 0
                        {1.0f, 3.0f},        // past the last plane (9, at 1.1875)
                        {2.0f, 3.0f}});      // above the last plane
  const std::vector<std::reference_wrapper<const qv_mesh::TriMesh>> list{m};
  const auto z = index::ZIndex::build(list, 125, 10);
  EXPECT_EQ(z.entries, (std::vector<Entry>{{{0, 0}, 0, 2}, {{0, 4}, 0, 1}, {{0, 5}, 8, 10}}));
  EXPECT_EQ(layer_lower_bound(0.0625, 125, 10), 0u);
  EXPECT_EQ(layer_lower_bound(0.0625000001, 125, 10), 1u);
  EXPECT_EQ(layer_lower_bound(100, 125, 10), 10u);
  // The plane of the last possible layer is exact.
  EXPECT_EQ(layer_z(4294967295u, 4294967295u), double((unsigned __int128)8589934591u * 4294967295u) / 2000.0);
  EXPECT_TRUE(index::ZIndex::build(list, 125, 0).entries.empty());
}

TEST(ZIndex, OrderAmongEqualFirstLayers) {
  const auto a = ramps({{0, 1}, {0, 1}});
  const auto b = ramps({{0, 1}});
  const std::vector<std::reference_wrapper<const qv_mesh::TriMesh>> list{b, a};
  const auto z = index::ZIndex::build(list, 100, 10);
  ASSERT_EQ(z.entries.size(), 3u);
  EXPECT_EQ(z.entries[0].tri, (TriId{0, 0}));
  EXPECT_EQ(z.entries[1].tri, (TriId{1, 0}));
  EXPECT_EQ(z.entries[2].tri, (TriId{1, 1}));
  index::Sweep s(z.entries);
  s.advance(0, 4);
  EXPECT_EQ(ids(s.layer(2)), (std::vector<TriId>{{0, 0}, {1, 0}, {1, 1}}));
}

TEST(Sweep, KeepsLongTrianglesAcrossBatches) {
  const std::vector<Entry> entries{{{0, 7}, 0, 5}, {{0, 1}, 1, 2}, {{0, 3}, 4, 9}, {{0, 2}, 8, 11}};
  index::Sweep s(entries);
  s.advance(0, 3);
  EXPECT_EQ(ids(s.layer(0)), (std::vector<TriId>{{0, 7}}));
  EXPECT_EQ(ids(s.layer(1)), (std::vector<TriId>{{0, 7}, {0, 1}}));
  EXPECT_EQ(ids(s.layer(2)), (std::vector<TriId>{{0, 7}}));
  s.advance(3, 8);
  EXPECT_EQ(ids(s.layer(3)), (std::vector<TriId>{{0, 7}}));
  EXPECT_EQ(ids(s.layer(4)), (std::vector<TriId>{{0, 7}, {0, 3}}));
  EXPECT_EQ(ids(s.layer(5)), (std::vector<TriId>{{0, 3}}));
  EXPECT_EQ(s.active_count(), 2u);  // the short one retired
  s.advance(8, 11);
  EXPECT_EQ(s.active_count(), 2u);
  EXPECT_EQ(ids(s.layer(8)), (std::vector<TriId>{{0, 3}, {0, 2}}));
  EXPECT_EQ(ids(s.layer(10)), (std::vector<TriId>{{0, 2}}));
}

}  // namespace
