#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "qv_base/numtext.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/mesher.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/topology.hpp"
#include "sdf_support.hpp"
#include "../non_finite.hpp"

namespace {
using namespace qv_geom::sdf;
using sdf_test::grid_of;
using sdf_test::icosphere;
using sdf_test::same_bits;
using sdf_test::same_grid;
using sdf_test::topology;
using qv_mesh::Face;
using qv_mesh::TriMesh;
using geom_values::kNaN;
using geom_values::kInf;

SdfGrid ball(float r, Vec3f c = {0, 0, 0}, float voxel = 0.5f, float band = 1.5f) {
  return *SdfGrid::from_mesh(icosphere(r, 3, c), voxel, band);
}

void expect_closed(const TriMesh& m, size_t parts = 1) {
  const auto t = topology(m);
  EXPECT_TRUE(t.closed_oriented()) << t.boundary_edges << " " << t.nonmanifold_edges << " " << t.misoriented_edges;
  EXPECT_GT(t.volume, 0.0);
  EXPECT_EQ(m.connected_components().size(), parts);
}

TEST(SdfCsg, RejectsOtherLatticesAndBadRadii) {
  SdfGrid a = ball(2.0f);
  const SdfGrid keep = a;
  SdfGrid b = a;
  b.voxel_size = std::nextafter(0.5f, 1.0f);
  EXPECT_EQ(a.union_(b).error().message(), "invalid input: CSG operands must share voxel size and origin");
  b = a;
  b.origin[1] = 0.25f;
  EXPECT_EQ(a.subtract(b).error().message(), "invalid input: CSG operands must share voxel size and origin");
  b.origin[1] = kNaN;
  EXPECT_EQ(a.csg(b, CsgOp::smooth_union(-1.0f)).error().message(),
            "invalid input: CSG operands must share voxel size and origin");
  EXPECT_EQ(a.csg(a, CsgOp::smooth_union(-1.0f)).error().message(),
            "invalid input: blend radius must be finite and not negative, got -1");
  EXPECT_EQ(a.csg(a, CsgOp::smooth_subtract(kInf)).error().message(),
            "invalid input: blend radius must be finite and not negative, got inf");
  EXPECT_TRUE(same_grid(a, keep));
}

TEST(SdfCsg, ScalarRules) {
  using ops::csg_value;
  // One fixed rule for zeros of both signs, whatever the operand order.
  EXPECT_TRUE(same_bits(csg_value(CsgOp::union_op(), 0.0f, -0.0f), -0.0f));
  EXPECT_TRUE(same_bits(csg_value(CsgOp::union_op(), -0.0f, 0.0f), -0.0f));
  EXPECT_TRUE(same_bits(csg_value(CsgOp::intersect_op(), 0.0f, -0.0f), 0.0f));
  EXPECT_TRUE(same_bits(csg_value(CsgOp::intersect_op(), -0.0f, 0.0f), 0.0f));
  EXPECT_EQ(csg_value(CsgOp::union_op(), kNaN, 1.0f), 1.0f);
  EXPECT_EQ(csg_value(CsgOp::subtract_op(), 0.5f, 0.25f), 0.5f);
  EXPECT_EQ(csg_value(CsgOp::smooth_union(1.0f), 0.5f, 0.5f), 0.25f);  // lowered by r / 4
  EXPECT_EQ(csg_value(CsgOp::smooth_union(1.0f), 0.0f, 2.0f), 0.0f);

  // Clamping keeps NaN, so a NaN in slot 0 of an all-band block reads outside
  // and a NaN among in-band values stays stored.
  std::vector<float> v(512, -3.0f);
  v[0] = kNaN;
  EXPECT_EQ(ops::classify_block(v, 2.0f).kind, ops::Combined::Outside);
  v[0] = -3.0f;
  EXPECT_EQ(ops::classify_block(v, 2.0f).kind, ops::Combined::Inside);
  v[0] = 3.0f;
  EXPECT_EQ(ops::classify_block(v, 2.0f).kind, ops::Combined::Outside);
  v[7] = kNaN;
  v[9] = 0.5f;
  const auto c = ops::classify_block(v, 2.0f);
  ASSERT_EQ(c.kind, ops::Combined::Block);
  EXPECT_TRUE(std::isnan(c.values[7]));
  EXPECT_EQ(c.values[0], 2.0f);
  EXPECT_EQ(c.values[1], -2.0f);
}

TEST(SdfCsg, Identities) {
  const SdfGrid a = ball(3.0f);
  // Union with an empty field keeps the tiles and every in-band block.
  SdfGrid e = *SdfGrid::empty(0.5f, 1.5f);
  ASSERT_TRUE(e.union_(a));
  EXPECT_FALSE(e.exact);
  EXPECT_EQ(e.store.sorted_tiles(), a.store.sorted_tiles());
  size_t kept = 0;
  for (size_t n = 0; n < a.store.blocks.size(); ++n) {
    const float* va = a.store.block_values(uint32_t(n));
    bool in_band = false;
    for (int s = 0; s < 512; ++s) in_band |= std::fabs(va[s]) < a.band;
    const uint32_t* m = e.store.find(a.store.blocks[n]);
    ASSERT_EQ(m != nullptr, in_band);
    if (!m) continue;
    ++kept;
    EXPECT_EQ(std::memcmp(e.store.block_values(*m), va, 2048), 0);
  }
  EXPECT_EQ(kept, e.store.blocks.size());

  // A minus A: nothing inside is left.
  SdfGrid d = a;
  ASSERT_TRUE(d.subtract(a));
  EXPECT_TRUE(d.store.tiles.empty());
  for (float v : d.store.values) EXPECT_GE(v, 0.0f);
  EXPECT_TRUE(d.to_mesh().faces.empty() || topology(d.to_mesh()).volume < 1e-3);

  // A smooth operation of radius 0 (or -0) is its sharp form.
  SdfGrid s1 = a, s2 = a;
  const SdfGrid b = ball(2.0f, {2.0f, 0.5f, 0.0f});
  ASSERT_TRUE(s1.subtract(b));
  ASSERT_TRUE(s2.csg(b, CsgOp::smooth_subtract(-0.0f)));
  EXPECT_TRUE(same_grid(s1, s2));

  // The result band is the smaller one and bounds every value.
  SdfGrid wide = *SdfGrid::from_mesh(icosphere(3.0f, 3), 0.5f, 2.0f);
  ASSERT_TRUE(wide.union_(b));
  EXPECT_EQ(wide.band, 1.5f);
  for (float v : wide.store.values) EXPECT_LE(std::fabs(v), 1.5f);
  for (size_t i = 1; i < wide.store.blocks.size(); ++i)
    EXPECT_LT(pack(wide.store.blocks[i - 1]), pack(wide.store.blocks[i]));
}

TEST(SdfCsg, UnionOfTwoBallsIsClosed) {
  const SdfGrid a = ball(3.0f), b = ball(2.5f, {3.5f, 0.0f, 0.0f});
  const auto runs = qv_jobs::under_thread_counts([&] {
    SdfGrid u = a;
    (void)u.csg(b, CsgOp::smooth_union(1.0f));
    return u;
  });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  // An operand whose blocks are not in key order is looked up instead of
  // merged: the same field.
  SdfGrid reversed = b;
  std::vector<IVec3> blocks(b.store.blocks.rbegin(), b.store.blocks.rend());
  Values values(b.store.values.size());
  for (size_t n = 0; n < blocks.size(); ++n)
    std::copy_n(b.store.block_values(uint32_t(blocks.size() - 1 - n)), 512, values.data() + 512 * n);
  reversed.store = Store(std::move(blocks), std::move(values), b.store.sorted_tiles());
  SdfGrid u = a;
  ASSERT_TRUE(u.csg(reversed, CsgOp::smooth_union(1.0f)));
  EXPECT_TRUE(same_grid(u, runs[0]));
  const TriMesh m = runs[0].to_mesh();
  expect_closed(m);
  EXPECT_TRUE(runs[0].contains({1.75f, 0.0f, 0.0f}));
  EXPECT_FALSE(runs[0].contains({1.75f, 0.0f, 3.5f}));
  std::string why;
  if (sdf_test::admesh_clean(m, "union", why)) {
    EXPECT_TRUE(why.empty()) << why;
  }
}

// Hand-made operand blocks whose only in-band voxel is the first or the last,
// with NaN, values beyond the band and blocks over the other's interior tile:
// every operation keeps, tiles or drops each block exactly as the values the
// voxel rule gives, and keeps those values; where neither has a block, the
// operands' tiles decide.
TEST(SdfCsg, BlocksFollowTheVoxelRule) {
  const float band = 1.5f;
  auto block = [](float fill, std::initializer_list<std::pair<int, float>> set) {
    std::vector<float> v(512, fill);
    for (const auto& [s, x] : set) v[size_t(s)] = x;
    return v;
  };
  auto grid = [&](std::vector<std::pair<IVec3, std::vector<float>>> blocks, std::vector<IVec3> tiles) {
    SdfGrid g = *SdfGrid::empty(0.5f, band);
    std::vector<IVec3> coords;
    Values values;
    for (const auto& [c, v] : blocks) coords.push_back(c), values.insert(values.end(), v.begin(), v.end());
    g.store = Store(std::move(coords), std::move(values), tiles);
    return g;
  };
  const SdfGrid a = grid({{{0, 0, 0}, block(band, {{511, 0.25f}})},
                          {{1, 0, 0}, block(-band, {{0, -0.5f}})},
                          {{2, 0, 0}, block(band, {{0, kNaN}})},
                          {{3, 0, 0}, block(-band, {})},
                          {{4, 0, 0}, block(5.0f, {{300, 0.0f}, {301, -0.0f}})},
                          {{5, 0, 0}, block(-4.0f, {{7, kNaN}, {8, 1.0f}})}},
                         {{6, 0, 0}, {8, 0, 0}});
  const SdfGrid b = grid({{{4, 0, 0}, block(-band, {{300, -0.0f}, {301, 0.0f}})},
                          {{5, 0, 0}, block(3.0f, {{8, kNaN}, {9, 1.4f}})},
                          {{6, 0, 0}, block(band, {{200, 1.0f}})},
                          {{7, 0, 0}, block(band, {{511, -1.0f}})}},
                         {{0, 0, 0}, {9, 0, 0}});
  const CsgOp ops[] = {CsgOp::union_op(),        CsgOp::intersect_op(),     CsgOp::subtract_op(),
                       CsgOp::smooth_union(0.5f), CsgOp::smooth_intersect(0.5f), CsgOp::smooth_subtract(0.5f)};
  for (const CsgOp& op : ops) {
    SCOPED_TRACE(int(op.kind));
    SdfGrid r = a;
    ASSERT_TRUE(r.csg(b, op));
    size_t blocks = 0;
    for (int x = 0; x < 10; ++x) {
      const IVec3 c{x, 0, 0};
      SCOPED_TRACE(x);
      std::vector<float> expect(512);
      for (int s = 0; s < 512; ++s) {
        const IVec3 v{8 * x + (s & 7), (s >> 3) & 7, s >> 6};
        expect[size_t(s)] = ops::csg_value(op, a.voxel(v), b.voxel(v));
      }
      const uint32_t* n = r.store.find(c);
      if (!a.store.find(c) && !b.store.find(c)) {
        // Between tiles and empty space the defaults decide: a tile or nothing.
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(r.store.is_tile(c), ops::csg_value(op, a.voxel({8 * x, 0, 0}), b.voxel({8 * x, 0, 0})) < 0.0f);
        continue;
      }
      const ops::Combined want = ops::classify_block(expect, band);
      ASSERT_EQ(n != nullptr, want.kind == ops::Combined::Block);
      EXPECT_EQ(r.store.is_tile(c), want.kind == ops::Combined::Inside);
      if (!n) continue;
      ++blocks;
      EXPECT_EQ(std::memcmp(r.store.block_values(*n), want.values.data(), 2048), 0);
    }
    EXPECT_EQ(blocks, r.store.blocks.size());
  }
}

// Fine enough that the block loops split into many pieces, with interior
// tiles on both sides: every operation gives the same field on any thread
// count, and the union and intersection keep only what they must.
TEST(SdfCsg, SameFieldOnAnyThreadCount) {
  const SdfGrid a = ball(3.0f, {0, 0, 0}, 0.1f, 0.3f), b = ball(2.5f, {3.5f, 0.0f, 0.0f}, 0.1f, 0.3f);
  ASSERT_GT(a.store.blocks.size(), 256u);
  ASSERT_FALSE(a.store.tiles.empty());
  const std::pair<const char*, CsgOp> ops[] = {
      {"union", CsgOp::union_op()},         {"intersect", CsgOp::intersect_op()},
      {"subtract", CsgOp::subtract_op()},   {"smooth union", CsgOp::smooth_union(0.5f)},
      {"smooth subtract", CsgOp::smooth_subtract(0.5f)},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    const auto runs = qv_jobs::under_thread_counts([&] {
      SdfGrid u = a;
      EXPECT_TRUE(u.csg(b, op));
      return u;
    });
    for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
    EXPECT_FALSE(runs[0].store.blocks.empty());
    for (size_t i = 1; i < runs[0].store.blocks.size(); ++i)
      ASSERT_LT(pack(runs[0].store.blocks[i - 1]), pack(runs[0].store.blocks[i]));
  }
  SdfGrid u = a;
  ASSERT_TRUE(u.union_(b));
  EXPECT_TRUE(u.contains({0.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(u.contains({5.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(u.contains({0.0f, 0.0f, 3.2f}));
  SdfGrid i = a;
  ASSERT_TRUE(i.csg(b, CsgOp::intersect_op()));
  EXPECT_TRUE(i.contains({1.75f, 0.0f, 0.0f}));
  EXPECT_FALSE(i.contains({0.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(i.contains({5.0f, 0.0f, 0.0f}));
}

TEST(SdfShell, LevelsAndWall) {
  SdfGrid g = *SdfGrid::from_mesh(icosphere(4.0f, 3), 0.5f, 2.0f);
  const SdfGrid keep = g;
  struct Bad {
    float lo, hi;
    const char* msg;
  } bad[] = {{0.5f, 0.5f, "shell levels 0.5..0.5 must be ordered and inside the band 2"},
             {1.0f, 0.5f, "shell levels 1..0.5 must be ordered and inside the band 2"},
             {kNaN, 1.0f, "shell levels NaN..1 must be ordered and inside the band 2"},
             {0.0f, kInf, "shell levels 0..inf must be ordered and inside the band 2"},
             {-1.3f, 0.0f, "shell levels -1.3..0 must be ordered and inside the band 2"}};
  for (const Bad& b : bad) EXPECT_EQ(g.shell(b.lo, b.hi).error().message(), std::string("invalid input: ") + b.msg);
  EXPECT_TRUE(g.shell(-1.25f, 0.0f));  // 0.75 + 1.25 is not above the band

  const auto runs = qv_jobs::under_thread_counts([&] { return *g.shell(-1.0f, 0.0f); });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  const SdfGrid& s = runs[0];
  EXPECT_FALSE(s.exact);
  EXPECT_TRUE(s.store.tiles.empty());
  EXPECT_TRUE(s.contains({3.5f, 0.0f, 0.0f}));
  EXPECT_FALSE(s.contains({0.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(s.contains({0.0f, 4.5f, 0.0f}));
  expect_closed(s.to_mesh(), 2);
  EXPECT_TRUE(same_grid(g, keep));
}

TEST(SdfShift, ValuesTilesAndBand) {
  std::vector<float> v(512, 1.25f);
  v[0] = -1.25f;
  std::vector<float> flat(512, -1.5f);
  SdfGrid g = grid_of(1.0f, 1.5f, {{0, 0, 0}, {1, 0, 0}}, [&] {
    std::vector<float> all = v;
    all.insert(all.end(), flat.begin(), flat.end());
    return all;
  }(), {{5, 5, 5}}, true);
  for (float bad : {kInf, -kInf, kNaN}) {
    auto r = g.shift(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid input: shift must be finite, got " + qv_base::num_plain(bad));
  }
  SdfGrid z = g;
  ASSERT_TRUE(z.shift(0.0f));
  EXPECT_FALSE(z.exact);
  EXPECT_EQ(z.store.blocks, (std::vector<IVec3>{{0, 0, 0}}));  // the flat block became a tile
  EXPECT_EQ(z.store.sorted_tiles(), (std::vector<IVec3>{{1, 0, 0}, {5, 5, 5}}));
  ASSERT_TRUE(g.shift(0.5f));
  EXPECT_EQ(g.store.values[0], -1.5f);
  EXPECT_EQ(g.store.values[1], 0.75f);
  v[2] = 0.5f;
  SdfGrid n = grid_of(1.0f, 1.5f, {{0, 0, 0}}, v);
  ops::shift_to(n, 0.0f, 1.0f);
  EXPECT_EQ(n.band, 1.0f);
  ASSERT_EQ(n.store.values.size(), 512u);
  EXPECT_EQ(n.store.values[1], 1.0f);
  ops::shift_to(n, 0.0f, 3.0f);
  EXPECT_EQ(n.band, 1.0f);
  const SdfGrid sphere = ball(3.0f);
  const auto runs = qv_jobs::under_thread_counts([&] {
    SdfGrid c = sphere;
    (void)c.shift(0.3f);
    return c;
  });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  EXPECT_EQ(runs[0].store.sorted_tiles().size() >= sphere.store.sorted_tiles().size(), true);
  ASSERT_TRUE(n.shift(5.0f));  // everything reaches -band
  EXPECT_TRUE(n.store.blocks.empty());
  EXPECT_EQ(n.store.sorted_tiles(), (std::vector<IVec3>{{0, 0, 0}}));
}

TEST(SdfSweep, BallDownToFloor) {
  SdfGrid g = ball(2.0f, {0.0f, 0.0f, 5.0f});
  for (float bad : {kNaN, kInf}) {
    SdfGrid c = g;
    EXPECT_EQ(c.sweep_down(bad).error().message(),
              "invalid input: sweep floor must be finite, got " + qv_base::num_plain(bad));
    EXPECT_TRUE(same_grid(c, g));
  }
  const auto runs = qv_jobs::under_thread_counts([&] {
    SdfGrid c = g;
    (void)c.sweep_down(1.0f);
    return c;
  });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  const SdfGrid& s = runs[0];
  EXPECT_FALSE(s.exact);
  EXPECT_EQ(s.band, g.band);
  EXPECT_TRUE(s.contains({0.0f, 0.0f, 1.5f}));
  EXPECT_TRUE(s.contains({1.5f, 0.0f, 2.0f}));
  EXPECT_FALSE(s.contains({2.5f, 0.0f, 2.0f}));
  EXPECT_FALSE(s.contains({0.0f, 0.0f, 0.5f}));
  EXPECT_FALSE(s.contains({0.0f, 0.0f, 7.5f}));
  EXPECT_NEAR(s.sample({0.0f, 0.0f, 1.0f}), 0.0f, 1e-6f);
  expect_closed(s.to_mesh());

  SdfGrid high = g;
  ASSERT_TRUE(high.sweep_down(40.0f));
  EXPECT_TRUE(high.store.blocks.empty());
  EXPECT_TRUE(high.store.tiles.empty());
}

TEST(SdfOffset, GrowShrinkAndSkips) {
  SdfGrid g = ball(3.0f);
  for (float bad : {kNaN, kInf}) EXPECT_FALSE(g.offset(bad));
  EXPECT_EQ(g.offset(kNaN).error().message(), "invalid input: offset must be finite, got NaN");
  EXPECT_EQ(g.open(-1.0f).error().message(), "invalid input: radius must be finite and not negative, got -1");
  EXPECT_EQ(g.open(kNaN).error().message(), "invalid input: radius must be finite and not negative, got NaN");

  SdfGrid loose = g;
  loose.exact = false;
  const SdfGrid before = loose;
  ASSERT_TRUE(loose.offset(0.0f));
  ASSERT_TRUE(loose.offset(0.4e-6f));
  ASSERT_TRUE(loose.open(-0.0f));
  ASSERT_TRUE(loose.close(0.0f));
  EXPECT_TRUE(same_grid(loose, before));

  SdfGrid grown = g;
  ASSERT_TRUE(grown.offset(1.0f));
  EXPECT_TRUE(grown.exact);
  EXPECT_EQ(grown.band, 1.75f);  // widened to 1 + 1.5 voxel
  for (const Vec3f& p : icosphere(4.0f, 2).vertices) EXPECT_NEAR(grown.sample(p), 0.0f, 0.1f);
  expect_closed(grown.to_mesh());

  SdfGrid e = *SdfGrid::empty(0.5f, 1.0f);
  ASSERT_TRUE(e.offset(2.0f));
  EXPECT_TRUE(e.store.blocks.empty());
  EXPECT_TRUE(e.store.tiles.empty());
}

TEST(SdfOffset, BandRules) {
  SdfGrid g = *SdfGrid::from_mesh(icosphere(3.0f, 3), 0.5f, 2.0f);
  for (float d : {0.5f, 1.0f, -1.0f}) {
    SdfGrid c = g;
    ASSERT_TRUE(c.offset(d));
    EXPECT_EQ(c.band, 2.0f);
  }
  ASSERT_TRUE(g.offset(1.5f));
  EXPECT_EQ(g.band, 2.25f);
}

TEST(SdfOffset, OffsetAndBackStaysWithinAVoxel) {
  // A box has sharp edges and corners: growing rounds them, shrinking back
  // restores them.
  const TriMesh b = sdf_test::box({-2.1f, -1.6f, -1.3f}, {2.2f, 1.7f, 1.4f});
  const SdfGrid start = *SdfGrid::from_mesh(b, 0.25f, 0.5f);
  const auto runs = qv_jobs::under_thread_counts([&] {
    SdfGrid g = start;
    (void)g.offset(0.75f);
    (void)g.offset(-0.75f);
    return g;
  });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  const TriMesh surface = start.to_mesh();
  ASSERT_GT(surface.vertices.size(), 100u);
  for (const Vec3f& p : surface.vertices) EXPECT_LT(std::fabs(runs[0].sample(p)), 0.25f);
  expect_closed(runs[0].to_mesh());
}

TEST(SdfOffset, OpeningRemovesThinFinAndClosingFillsSlot) {
  // A block with a thin fin; opening by more than half the fin's width removes it.
  TriMesh m = sdf_test::append(sdf_test::box({-2, -2, -2}, {2, 2, 2}), sdf_test::box({1.9f, -0.2f, -1.5f}, {4, 0.2f, 1.5f}));
  SdfGrid fin = *SdfGrid::from_mesh(sdf_test::box({-2, -2, -2}, {2, 2, 2}), 0.25f, 0.5f);
  ASSERT_TRUE(fin.union_(*SdfGrid::from_mesh(sdf_test::box({1.9f, -0.2f, -1.5f}, {4, 0.2f, 1.5f}), 0.25f, 0.5f)));
  EXPECT_TRUE(fin.contains({3.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(fin.open(0.5f));
  EXPECT_FALSE(fin.contains({3.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(fin.contains({0.0f, 0.0f, 0.0f}));
  (void)m;

  // Two blocks with a narrow slot between them: closing fills it.
  SdfGrid slot = *SdfGrid::from_mesh(sdf_test::box({-2, -2, -2}, {-0.15f, 2, 2}), 0.25f, 0.5f);
  ASSERT_TRUE(slot.union_(*SdfGrid::from_mesh(sdf_test::box({0.15f, -2, -2}, {2, 2, 2}), 0.25f, 0.5f)));
  EXPECT_FALSE(slot.contains({0.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(slot.close(0.5f));
  EXPECT_TRUE(slot.contains({0.0f, 0.0f, 0.0f}));
}

// An opening's or closing's first half, and an offset's redistancing of an
// inexact field, query only what the next step reads (voxels a voxel beyond
// the level or short of it settle by side or at an upper bound): the same
// grid as the steps taken with full redistancing. Balls with a crease and a
// fin give surfaces the radius both keeps and removes; the last row has the
// trim's proportions.
TEST(SdfOffset, HalvesQueryOnlyWhatTheNextStepReads) {
  for (const auto& [v, r, wider] : {std::tuple{0.25f, 0.5f, 1.0f}, std::tuple{0.15f, 0.3f, 1.0f}, std::tuple{0.15f, 0.45f, 0.0f}}) {
    SCOPED_TRACE(v);
    const float band = r + 1.5f * v + wider * v;
    SdfGrid joined = *SdfGrid::from_mesh(sdf_test::append(icosphere(3.0f, 4), icosphere(2.0f, 3, {4.2f, 0.3f, 0.0f})),
                                         v, band);
    ASSERT_TRUE(joined.union_(*SdfGrid::from_mesh(sdf_test::box({2.5f, -0.2f, -1.5f}, {6.0f, 0.2f, 1.5f}), v, band)));
    ASSERT_FALSE(joined.exact);
    for (const bool exact : {false, true}) {
      SCOPED_TRACE(exact);
      SdfGrid start = joined, full = joined;
      if (exact) {
        ASSERT_TRUE(start.redistance());
      }
      ASSERT_TRUE(full.redistance());
      SdfGrid want_open = full, closed = start, want_closed = full;
      const auto runs = qv_jobs::under_thread_counts([&] {
        SdfGrid g = start;
        EXPECT_TRUE(g.open(r));
        return g;
      });
      const SdfGrid& opened = runs[0];
      ASSERT_TRUE(want_open.offset(-r) && want_open.offset(r));
      for (const SdfGrid& g : runs) EXPECT_TRUE(same_grid(g, want_open));
      ASSERT_TRUE(closed.close(r));
      ASSERT_TRUE(want_closed.offset(r) && want_closed.offset(-r));
      EXPECT_TRUE(same_grid(closed, want_closed));
      EXPECT_FALSE(same_grid(opened, closed));
      // The offset's own first redistancing against a full one beforehand.
      if (exact) continue;
      SdfGrid grown = start, want_grown = start;
      ASSERT_TRUE(grown.offset(r));
      ASSERT_TRUE(want_grown.redistance() && want_grown.offset(r));
      EXPECT_TRUE(same_grid(grown, want_grown));
    }
  }
}

// An opening or redistancing told which voxels its reader takes only by
// side (here: outside, farther than one and a half voxels) queries none of
// them: every other voxel holds the full operation's value, each released
// one the band on its side, released at a bound its full value reaches;
// the surface is the same, on any thread count.
TEST(SdfOffset, VoxelsReadOnlyBySideTakeNoQuery) {
  const float v = 0.25f, r = 0.5f, band = r + 1.5f * v + v;
  SdfGrid joined = *SdfGrid::from_mesh(sdf_test::append(icosphere(3.0f, 4), icosphere(2.0f, 3, {4.2f, 0.3f, 0.0f})),
                                       v, band);
  ASSERT_TRUE(joined.union_(*SdfGrid::from_mesh(sdf_test::box({2.5f, -0.2f, -1.5f}, {6.0f, 0.2f, 1.5f}), v, band)));
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open);
    std::mutex m;
    std::map<IVec3, float> released;
    const ops::SideOnly far_out = [&](const IVec3& x, bool inside, float bound) {
      if (inside || !(bound > 1.5f * v)) return false;
      const std::lock_guard lock(m);
      released[x] = bound;
      return true;
    };
    const auto runs = qv_jobs::under_thread_counts([&] {
      released.clear();
      SdfGrid g = joined;
      EXPECT_TRUE(open ? ops::open_read(g, r, far_out) : ops::redistance_read(g, far_out));
      return g;
    });
    for (const auto& g : runs) EXPECT_TRUE(same_grid(g, runs[0]));
    const SdfGrid& got = runs[0];
    SdfGrid want = joined;
    ASSERT_TRUE(open ? want.open(r) : want.redistance());
    EXPECT_FALSE(got.exact);
    EXPECT_EQ(got.band, want.band);
    EXPECT_GT(released.size(), 2000u);
    size_t differ = 0;
    for (const SdfGrid* g : {&got, static_cast<const SdfGrid*>(&want)})
      ops::for_each_voxel(g->store, [&](const IVec3& x, float) {
        const float a = got.voxel(x), b = want.voxel(x);
        const auto it = released.find(x);
        if (it == released.end()) {
          differ += !same_bits(a, b);
          return;
        }
        EXPECT_EQ(a, got.band);
        EXPECT_GE(b, it->second);
      });
    EXPECT_EQ(differ, 0u);
    EXPECT_TRUE(got.to_mesh() == want.to_mesh());
  }
}

TEST(SdfRedistance, SignsBandsAndRestriction) {
  const SdfGrid g = ball(3.0f);
  SdfGrid r = g;
  ASSERT_TRUE(r.redistance());
  EXPECT_EQ(r.band, g.band);
  ops::for_each_voxel(r.store, [&](const IVec3& v, float val) {
    const float old = g.voxel(v);
    if (std::fabs(old) < g.band * 0.9f) {
      EXPECT_EQ(val < 0.0f, old < 0.0f);
    }
  });

  SdfGrid wide = g;
  ASSERT_TRUE(ops::redistance_in(wide, 3.0f, nullptr));
  EXPECT_EQ(wide.band, 3.0f);
  EXPECT_GT(wide.store.blocks.size(), g.store.blocks.size());
  EXPECT_LT(wide.voxel({0, 0, 0}), -2.5f);  // in an old interior tile: negative
  EXPECT_NEAR(wide.voxel({10, 0, 0}), 2.0f, 0.05f);

  // An empty restriction copies old blocks and samples only new ones.
  SdfGrid kept = g;
  const KeySet none;
  ASSERT_TRUE(ops::redistance_in(kept, g.band, &none));
  for (size_t n = 0; n < kept.store.blocks.size(); ++n) {
    const uint32_t* o = g.store.find(kept.store.blocks[n]);
    if (o) {
      EXPECT_EQ(std::memcmp(kept.store.block_values(uint32_t(n)), g.store.block_values(*o), 2048), 0);
    }
  }

  // No zero crossing: the grid becomes empty.
  SdfGrid pos = grid_of(0.5f, 1.5f, {{0, 0, 0}}, std::vector<float>(512, 1.0f), {{3, 3, 3}});
  ASSERT_TRUE(pos.redistance());
  EXPECT_TRUE(pos.store.blocks.empty());
  EXPECT_TRUE(pos.store.tiles.empty());
  EXPECT_EQ(pos.voxel_size, 0.5f);
  EXPECT_TRUE(pos.exact);

  // A voxel of -0 comes back positive.
  SdfGrid z = g;
  const IVec3 v{0, 0, 8};  // distance 1 outside the ball of radius 3 (voxels of 0.5)
  const uint32_t* n = z.store.find(block_of(v));
  ASSERT_TRUE(n);
  z.store.values[size_t(*n) * 512 + slot_of(v)] = -0.0f;
  ASSERT_TRUE(z.redistance());
  EXPECT_GT(z.voxel(v), 0.0f);

  const auto runs = qv_jobs::under_thread_counts([&] {
    SdfGrid c = g;
    (void)ops::redistance_in(c, 2.0f, nullptr);
    return c;
  });
  for (const auto& x : runs) EXPECT_TRUE(same_grid(x, runs[0]));
}

// A small hollow ball near the end of the key range: its own redistancing
// fails with "mesh too large for the voxel size".
SdfGrid far_shell(bool hollow) {
  std::vector<float> v(512);
  for (int s = 0; s < 512; ++s) {
    const float x = float(s & 7) - 3.5f, y = float((s >> 3) & 7) - 3.5f, z = float(s >> 6) - 3.5f;
    const float r = std::sqrt(x * x + y * y + z * z);
    v[s] = hollow ? std::fabs(r - 2.3f) - 0.9f : r - 2.5f;
  }
  return grid_of(1.0f, 40.0f, {{1048573, 0, 0}}, v, {}, true);
}

TEST(SdfSoundness, FailedFinalRedistanceLeavesGridUnchanged) {
  SdfGrid g = far_shell(false);
  const SdfGrid keep = g;
  auto r = g.offset(0.5f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: mesh too large for the voxel size");
  EXPECT_TRUE(same_grid(g, keep));

  SdfGrid h = far_shell(true);
  const SdfGrid hkeep = h;
  auto f = h.fill_interior();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "invalid input: mesh too large for the voxel size");
  EXPECT_TRUE(same_grid(h, hkeep));
}

TEST(SdfFill, HollowBallBecomesSolid) {
  SdfGrid g = ball(4.0f, {0, 0, 0}, 0.5f, 1.0f);
  ASSERT_TRUE(g.subtract(ball(2.0f, {0, 0, 0}, 0.5f, 1.0f)));
  EXPECT_FALSE(g.contains({0, 0, 0}));
  EXPECT_TRUE(g.contains({3, 0, 0}));
  expect_closed(g.to_mesh(), 2);
  const auto runs = qv_jobs::under_thread_counts([&] {
    SdfGrid c = g;
    (void)c.fill_interior();
    return c;
  });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  EXPECT_TRUE(runs[0].contains({0, 0, 0}));
  EXPECT_TRUE(runs[0].exact);
  expect_closed(runs[0].to_mesh(), 1);

  // A solid ball and an empty grid are left exactly as they were.
  SdfGrid solid = ball(3.0f);
  solid.exact = false;
  const SdfGrid keep = solid;
  ASSERT_TRUE(solid.fill_interior());
  EXPECT_TRUE(same_grid(solid, keep));
  SdfGrid e = *SdfGrid::empty(1.0f, 1.0f);
  ASSERT_TRUE(e.fill_interior());
  EXPECT_TRUE(e.store.blocks.empty());
}

TEST(SdfSealed, ClosesAnOpenMesh) {
  // A sphere with a hole cut around its top.
  TriMesh open = icosphere(4.0f, 3);
  std::vector<Face> faces;
  for (const Face& f : open.faces) {
    bool top = true;
    for (uint32_t i : f) top &= open.vertices[i][2] > 3.85f;
    if (!top) faces.push_back(f);
  }
  ASSERT_LT(faces.size(), open.faces.size());
  open.faces = faces;
  ASSERT_GT(topology(open).boundary_edges, 0u);

  const auto runs = qv_jobs::under_thread_counts([&] { return *SdfGrid::from_mesh_closed(open, 0.25f, 0.5f, 1.5f); });
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  const SdfGrid& g = runs[0];
  EXPECT_FALSE(g.exact);
  EXPECT_EQ(g.band, 0.5f);
  EXPECT_TRUE(g.contains({0, 0, 0}));
  EXPECT_TRUE(g.contains({0, 0, 3.5f}));
  EXPECT_NEAR(g.sample({4.0f, 0.0f, 0.0f}), 0.0f, 0.1f);
  EXPECT_NEAR(g.sample({0.0f, -4.0f, 0.0f}), 0.0f, 0.1f);
  const TriMesh m = g.to_mesh();
  expect_closed(m);
  std::string why;
  if (sdf_test::admesh_clean(m, "sealed", why)) {
    EXPECT_TRUE(why.empty()) << why;
  }
}

TEST(SdfSealed, ArgumentsAndPlainPath) {
  const TriMesh m = icosphere(2.0f, 2);
  struct Bad {
    float voxel, radius;
    const char* msg;
  } bad[] = {{1.0f, -0.5f, "radius must be finite and not negative, got -0.5"},
             {1.0f, kNaN, "radius must be finite and not negative, got NaN"},
             {1.0f, kInf, "radius must be finite and not negative, got inf"},
             {0.0f, kNaN, "voxel size must be positive, got 0"}};
  for (const Bad& b : bad)
    EXPECT_EQ(SdfGrid::from_mesh_closed(m, b.voxel, 1.0f, b.radius).error().message(),
              std::string("invalid input: ") + b.msg);
  const SdfGrid plain = *SdfGrid::from_mesh(m, 0.1f, 0.3f);
  for (float r : {0.0f, -0.0f, 5e-8f}) {
    const SdfGrid s = *SdfGrid::from_mesh_closed(m, 0.1f, 0.3f, r);
    EXPECT_TRUE(s.exact);
    EXPECT_TRUE(same_grid(s, plain));
  }
}

// The sealed grid from full samplings of both fields.
SdfGrid full_closed(const TriMesh& m, float v, float band, float r) {
  const float bd = *build::check_params(v, band);
  const SdfGrid g1 = *build::sample(m, v, 2.0f * v + r, true);
  auto [verts, tris] = mesher::extract(g1.store, g1.band, g1.origin, v, r);
  const TriMesh grown = build::without_cavities(TriMesh(std::move(verts), std::move(tris)));
  SdfGrid g2 = *build::sample(grown, v, bd + r, false);
  ops::shift_to(g2, -r, bd);
  return g2;
}

// The sealed build samples less than a full sampling of both fields would,
// and must give the same grid.
TEST(SdfSealed, SameGridAsFullSamplings) {
  const auto reference = full_closed;
  // Two balls with a crease between them, a box that bridges a gap, and a void.
  const TriMesh scene = sdf_test::append(
      sdf_test::append(sdf_test::append(icosphere(4.0f, 4), icosphere(2.5f, 3, {5.2f, 0.4f, 0.0f})),
                       sdf_test::box({-1.0f, -6.5f, -1.0f}, {1.0f, -4.3f, 1.0f})),
      icosphere(1.5f, 2), true);
  size_t bounded = 0;
  for (const auto& [v, band, r] : {std::tuple{0.25f, 1.25f, 0.3f}, std::tuple{0.25f, 1.75f, 0.8f},
                                   std::tuple{0.2f, 0.6f, 0.5f}}) {
    SCOPED_TRACE(r);
    const SdfGrid want = reference(scene, v, band, r);
    const SdfGrid got = *SdfGrid::from_mesh_closed(scene, v, band, r);
    EXPECT_GT(got.store.blocks.size(), 100u);
    EXPECT_TRUE(same_grid(got, want));
    // Read only within a voxel of the surface: the same surface, signs and
    // values there; beyond, the band or a bound that stays beyond it.
    const float near = v * 1.001f;
    const auto surfs =
        qv_jobs::under_thread_counts([&] { return *build::closed(scene, v, band, r, {near, near, 0.0f, true}); });
    for (const auto& s : surfs) EXPECT_TRUE(same_grid(s, surfs[0]));
    const SdfGrid& surf = surfs[0];
    EXPECT_TRUE(surf.to_mesh() == want.to_mesh());
    size_t differ = 0, wrong = 0;
    ops::for_each_voxel(want.store, [&](const IVec3& at, float a) {
      const float b = surf.voxel(at);
      if (same_bits(a, b)) return;
      ++differ;
      bounded += std::fabs(b) != surf.band;
      wrong += std::fabs(a) <= near || std::fabs(b) <= near || std::signbit(a) != std::signbit(b);
    });
    ops::for_each_voxel(surf.store, [&](const IVec3& at, float b) {
      wrong += std::signbit(want.voxel(at)) != std::signbit(b);
    });
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(differ, 1000u);
  }
  // Voxels read only by side hold a bound (where a radius leaves room).
  EXPECT_GT(bounded, 1000u);
}

// A caller reading a wall's middle only by side: the closed field keeps
// every other value of the same build without it, bit for bit, and the same
// blocks; in the middle a voxel holds a value that stays there. The middle
// spans the grown surface, so it is settled on both sides of it, and the
// balls' grown surfaces lie a fifth of a voxel apart: the repair of the
// voxels buried in the gap meshes the second field at its zero set, which
// the settling must leave as it was.
TEST(SdfSealed, WallMiddleHoldsABoundWithinIt) {
  const float v = 0.25f, band = 1.75f, r = 0.75f, lo = 0.25f, hi = 1.5f;
  const float c = 6.0f + r + 0.2f * v;
  const TriMesh scene = sdf_test::append(icosphere(6.0f, 4, {-c, 0.0f, 0.0f}), icosphere(6.0f, 4, {c, 0.0f, 0.0f}));
  const build::Reach plain{std::numeric_limits<float>::infinity(), 1.75f * v * 1.001f, 0.0f, true};
  build::Reach wall = plain;
  wall.outer_above = lo;
  wall.outer_below = hi;
  const SdfGrid want = *build::closed(scene, v, band, r, plain);
  const auto runs = qv_jobs::under_thread_counts([&] { return *build::closed(scene, v, band, r, wall); });
  for (const auto& g : runs) EXPECT_TRUE(same_grid(g, runs[0]));
  const SdfGrid& got = runs[0];
  EXPECT_EQ(got.store.blocks, want.store.blocks);
  size_t differ = 0, wrong = 0;
  ops::for_each_voxel(want.store, [&](const IVec3& at, float a) {
    const float b = got.voxel(at);
    if (same_bits(a, b)) return;
    ++differ;
    wrong += !(a > lo && a < hi && b > lo && b < hi);
  });
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(differ, 1000u);
}

// Two balls whose grown surfaces lie a fifth of a voxel apart: the flood
// cannot enter the gap, so its voxels lie buried in the second field, and
// the repair redistances the blocks around them out past the closed
// surface. Read only at that surface, the second field takes a narrower
// band; the repair must still cover the full band's blocks, and the band
// must hold every value the surface reads.
TEST(SdfSealed, SurfaceReadOnNarrowBandMeshesAsFullField) {
  const float v = 0.25f, band = 1.5f, r = 0.75f, near = v * 1.001f;
  const float c = 6.0f + r + 0.2f * v;
  const TriMesh scene = sdf_test::append(icosphere(6.0f, 4, {-c, 0.0f, 0.0f}), icosphere(6.0f, 4, {c, 0.0f, 0.0f}));
  const SdfGrid want = full_closed(scene, v, band, r);
  {
    // Repaired over the narrow band's blocks only, the surface differs.
    const SdfGrid g1 = *build::sample(scene, v, 2.0f * v + r, true);
    auto [verts, tris] = mesher::extract(g1.store, g1.band, g1.origin, v, r);
    const TriMesh grown = build::without_cavities(TriMesh(std::move(verts), std::move(tris)));
    ASSERT_EQ(grown.connected_components().size(), 2u);
    SdfGrid narrow = *build::sample(grown, v, r + 1.5f * v, false);
    narrow.band = band + r;
    ops::shift_to(narrow, -r, band);
    EXPECT_FALSE(narrow.to_mesh() == want.to_mesh());
  }
  const auto surfs =
      qv_jobs::under_thread_counts([&] { return *build::closed(scene, v, band, r, {near, near, 0.0f, true}); });
  for (const auto& s : surfs) EXPECT_TRUE(same_grid(s, surfs[0]));
  EXPECT_EQ(surfs[0].band, band);
  EXPECT_TRUE(surfs[0].to_mesh() == want.to_mesh());
}

// The restricted repair indexes only the triangles its samples can reach,
// yet must write what the whole zero set's tree gives: on the buried field
// above, and on fields whose zero level sits two voxels off their samples.
TEST(SdfSealed, RestrictedRedistanceMatchesWholeField) {
  const float v = 0.25f, r = 0.75f;
  const float c = 6.0f + r + 0.2f * v;
  const TriMesh scene = sdf_test::append(icosphere(6.0f, 4, {-c, 0.0f, 0.0f}), icosphere(6.0f, 4, {c, 0.0f, 0.0f}));
  const SdfGrid g1 = *build::sample(scene, v, 2.0f * v + r, true);
  auto [verts, tris] = mesher::extract(g1.store, g1.band, g1.origin, v, r);
  const TriMesh grown = build::without_cavities(TriMesh(std::move(verts), std::move(tris)));
  SdfGrid buried = *build::sample(grown, v, r + 1.5f * v, true);
  const KeySet around_buried = build::buried_blocks(buried, buried.band);
  ASSERT_FALSE(around_buried.empty());

  // Moved out, unstored blocks come within the band; moved in, stored ones
  // fall out of the candidates.
  const SdfGrid sphere = *build::sample(icosphere(4.0f, 3), v, 6.0f * v, true);
  SdfGrid out = sphere, in = sphere;
  for (float& x : out.store.values) x -= 2.0f * v;
  for (float& x : in.store.values) x += 2.0f * v;
  KeySet every_third;
  for (size_t n = 0; n < sphere.store.blocks.size(); n += 3) every_third.insert(pack(sphere.store.blocks[n]));

  const std::tuple<const char*, const SdfGrid*, const KeySet*> cases[] = {
      {"buried", &buried, &around_buried}, {"out", &out, &every_third}, {"in", &in, &every_third}};
  for (const auto& [name, grid, keys] : cases) {
    SCOPED_TRACE(name);
    SdfGrid want = *grid;
    ASSERT_TRUE(ops::redistance_in_whole(want, grid->band, keys));
    EXPECT_FALSE(same_grid(want, *grid));
    const auto got = qv_jobs::under_thread_counts([&] {
      SdfGrid g = *grid;
      EXPECT_TRUE(ops::redistance_in(g, grid->band, keys));
      return g;
    });
    for (const SdfGrid& g : got) EXPECT_TRUE(same_grid(g, want));
  }
}

TEST(SdfSealed, VoidsFillAndConvexSolidsStay) {
  const TriMesh hollow = sdf_test::append(icosphere(4.0f, 3), icosphere(2.0f, 3), true);
  const SdfGrid g = *SdfGrid::from_mesh_closed(hollow, 0.5f, 1.0f, 0.5f);
  EXPECT_TRUE(g.contains({0, 0, 0}));
  expect_closed(g.to_mesh(), 1);

  const SdfGrid c = *SdfGrid::from_mesh_closed(icosphere(3.0f, 3), 0.25f, 0.5f, 0.5f);
  for (const Vec3f& p : icosphere(3.0f, 2).vertices) EXPECT_NEAR(c.sample(p), 0.0f, 0.06f);

  // One component of negative volume only: it stays.
  TriMesh inward = icosphere(2.0f, 1);
  for (Face& f : inward.faces) std::swap(f[1], f[2]);
  EXPECT_EQ(build::without_cavities(inward).faces.size(), inward.faces.size());
  const TriMesh two = sdf_test::append(icosphere(4.0f, 1), inward, false);
  EXPECT_EQ(build::without_cavities(two).faces.size(), icosphere(4.0f, 1).faces.size());
  EXPECT_EQ(build::without_cavities(two).vertices.size(), two.vertices.size());
}

}  // namespace
