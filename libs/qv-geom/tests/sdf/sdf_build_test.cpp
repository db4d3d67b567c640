#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "sdf_support.hpp"
#include "../../src/sdf/common.hpp"
#include "../non_finite.hpp"

namespace {
using namespace qv_geom::sdf;
using namespace qv_geom::sdf::build;
using sdf_test::grid_of;
using sdf_test::icosphere;
using sdf_test::same_grid;
using sdf_test::topology;
using geom_values::kNaN;
constexpr float kTiny = 1.17549435e-38f;
using geom_values::kInf;

TEST(SdfSample, RejectsBadInput) {
  const TriMesh sphere = icosphere(2.0f, 1);
  EXPECT_EQ(from_mesh(sphere, kNaN, kNaN).error().message(),
            "invalid input: voxel size must be positive, got NaN");
  EXPECT_EQ(from_mesh(sphere, 1.0f, -2.0f).error().message(),
            "invalid input: band must be finite and not negative, got -2");
  TriMesh none;
  none.vertices = {{kNaN, 0, 0}};
  EXPECT_EQ(from_mesh(none, 0.0f, 1.0f).error().message(), "invalid input: voxel size must be positive, got 0");
  EXPECT_EQ(from_mesh(none, 1.0f, 1.0f).error().message(), "invalid input: mesh has no triangles");
  none.vertices = {{kNaN, 0, 0}, {kNaN, 1, 0}, {kNaN, 0, 1}};
  none.faces = {{0, 1, 2}};
  EXPECT_EQ(from_mesh(none, 1.0f, 1.0f).error().message(), "invalid input: mesh without finite triangles");
  none.faces = {{0, 1, 7}};
  auto e = from_mesh(none, 1.0f, 1.0f);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, qv_geom::GeomErrorKind::Mesh);
  // Band 0 with voxel 1 gives band 1.5.
  auto g = from_mesh(sphere, 1.0f, -0.0f);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->band, 1.5f);
  EXPECT_TRUE(g->exact);
}

TEST(SdfSample, SphereOfRadius40) {
  const TriMesh sphere = icosphere(40.0f, 5);
  auto g = from_mesh(sphere, 1.0f, 2.0f);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->store.is_tile({0, 0, 0}));
  EXPECT_EQ(g->voxel({0, 0, 0}), -2.0f);
  EXPECT_EQ(g->voxel({5, 3, 1}), -2.0f);
  EXPECT_NEAR(g->voxel({39, 0, 0}), -1.0f, 0.05f);
  EXPECT_NEAR(g->voxel({0, -41, 0}), 1.0f, 0.05f);
  EXPECT_NEAR(g->voxel({0, 0, 40}), 0.0f, 0.05f);
  EXPECT_EQ(g->voxel({0, 0, 43}), 2.0f);
  EXPECT_EQ(g->voxel({100, 0, 0}), 2.0f);
  // Every stored value agrees with the distance to the sphere, and no inside
  // voxel holds a zero.
  size_t checked = 0;
  ops::for_each_voxel(g->store, [&](const IVec3& v, float val) {
    const float r = std::sqrt(float(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    const float d = std::clamp(r - 40.0f, -2.0f, 2.0f);
    EXPECT_NEAR(val, d, 0.05f) << v[0] << " " << v[1] << " " << v[2];
    if (val == 0.0f) {
      EXPECT_FALSE(std::signbit(val));
    }
    ++checked;
  });
  EXPECT_GT(checked, 100000u);
  EXPECT_TRUE(g->contains({0, 0, 0}));
  EXPECT_FALSE(g->contains({0, 0, 45}));

  // The extracted surface is closed, oriented and encloses the ball.
  const TriMesh m = g->to_mesh();
  const auto topo = topology(m);
  EXPECT_TRUE(topo.closed_oriented());
  const double ball = 4.0 / 3.0 * 3.14159265358979 * 40.0 * 40.0 * 40.0;
  EXPECT_NEAR(topo.volume, ball, ball * 0.01);
  std::string why;
  if (!sdf_test::admesh_clean(m, "sphere40", why)) GTEST_SKIP() << "admesh missing";
  EXPECT_TRUE(why.empty()) << why;
}

TEST(SdfSample, SameGridForAnyThreadCount) {
  const TriMesh m = sdf_test::append(icosphere(5.0f, 3), icosphere(3.0f, 3, {6.0f, 1.0f, 0.5f}));
  const auto runs = qv_jobs::under_thread_counts([&] { return *from_mesh(m, 0.4f, 1.0f); });
  EXPECT_GT(runs[0].store.blocks.size(), 10u);
  for (const auto& r : runs) EXPECT_TRUE(same_grid(r, runs[0]));
  const auto meshes = qv_jobs::under_thread_counts([&] { return runs[0].to_mesh(); });
  for (const auto& r : meshes) EXPECT_EQ(r, meshes[0]);
  EXPECT_TRUE(topology(meshes[0]).closed_oriented());
}

// Voxels settled without a query must be exactly those a query would find
// nothing for: a thin band leaves many candidate blocks whose centre lies
// beyond it, and a far-off placement stresses the rounding margin.
TEST(SdfScan, EveryVoxelAgreesWithItsOwnQuery) {
  for (const Vec3f centre : {Vec3f{0.0f, 0.0f, 0.0f}, Vec3f{180.0f, -95.0f, 240.0f}}) {
    const TriMesh m = sdf_test::append(icosphere(4.0f, 3, centre),
                                       icosphere(1.5f, 2, {centre[0] + 5.0f, centre[1], centre[2]}));
    auto tree = Bvh::build(m);
    ASSERT_TRUE(tree);
    const Vec3f origin{0.0f, 0.0f, 0.0f};
    for (const auto& [voxel, band] : {std::pair{0.25f, 0.3f}, std::pair{0.4f, 1.0f}}) {
      auto cands = candidate_blocks(*tree, origin, voxel, band);
      ASSERT_TRUE(cands);
      size_t misses = 0, far_blocks = 0;
      for (const Candidate& c : *cands) {
        far_blocks += c.distance > band;
        scan_block(*tree, c.block, c.distance, origin, voxel, band,
                   [&](uint32_t s, const Vec3f& p, float t, const ClosestHit* hit) {
                     const auto ref = tree->closest_point(p, band);
                     ASSERT_EQ(bool(hit), bool(ref)) << s << " of block " << c.block[0];
                     if (!ref) {
                       EXPECT_EQ(t, band);
                       ++misses;
                       return;
                     }
                     EXPECT_EQ(t, std::min(ref->distance, band));
                     EXPECT_EQ(hit->tri, ref->tri);
                   });
      }
      EXPECT_GT(far_blocks, 10u);
      EXPECT_GT(misses, 1000u);
    }
  }
}

// A caller told a voxel's distance is at least a bound may skip its query:
// every bound must hold, far off too, where rounding needs the margins. Rows
// start and run past skipped voxels with the empty balls of the queries
// before them in x, y and z, so a level several voxels out skips most
// voxels beyond it, not only those a row's last query reaches.
TEST(SdfScan, UnneededBoundsHoldAndReachAcrossRows) {
  for (const Vec3f centre : {Vec3f{0.0f, 0.0f, 0.0f}, Vec3f{180.0f, -95.0f, 240.0f}}) {
    SCOPED_TRACE(centre[0]);
    const TriMesh m = sdf_test::append(icosphere(4.0f, 3, centre),
                                       icosphere(1.5f, 2, {centre[0] + 5.0f, centre[1], centre[2]}));
    auto tree = Bvh::build(m);
    ASSERT_TRUE(tree);
    const Vec3f origin{0.0f, 0.0f, 0.0f};
    const float voxel = 0.1f, band = 1.0f, level = 0.3f;
    auto cands = candidate_blocks(*tree, origin, voxel, band);
    ASSERT_TRUE(cands);
    size_t asked = 0, skipped = 0, beyond = 0, wrong = 0;
    for (const Candidate& c : *cands) {
      std::array<float, 512> bound;
      bound.fill(-1.0f);
      scan_block(
          *tree, c.block, c.distance, origin, voxel, band,
          [&](uint32_t s, const Vec3f& p, float t, const ClosestHit* hit) {
            const auto ref = tree->closest_point(p, kInf);
            const float d = ref->distance;
            beyond += d > level;
            if (bound[s] > level) {
              ++skipped;
              wrong += hit != nullptr || t != band;
            } else if (d < band) {
              wrong += !hit || t != d;
            }
            wrong += bound[s] > d;
          },
          [&](uint32_t s, float b) {
            ++asked;
            bound[s] = b;
            return b > level;
          });
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(asked, 100000u);
    // The rows' own bounds alone skip two thirds of them.
    EXPECT_GT(double(skipped), 0.7 * double(beyond));
    // The descent's hit at each block centre is the centre's own closest
    // hit, and given it the scan turns its axes and seeds its walks from it:
    // every value and every bound asked (with or without a floor) stay the
    // same.
    auto hits = candidate_hits(*tree, origin, voxel, band);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), cands->size());
    size_t differ = 0, other_hit = 0;
    for (size_t i = 0; i < cands->size(); ++i) {
      const Candidate& c = (*cands)[i];
      const CandidateHit& h = (*hits)[i];
      const auto own_hit = tree->closest_point(block_centre(c.block, origin, voxel), kInf);
      ASSERT_TRUE(own_hit);
      other_hit += h.block != c.block || h.centre.distance != c.distance || !(h.centre == *own_hit);
      for (const bool floor : {false, true}) {
        std::array<float, 1536> own, given;
        const auto record = [](std::array<float, 1536>& into) {
          into.fill(-2.0f);
          return std::tuple{[&into](uint32_t s, const Vec3f&, float t, const ClosestHit*) { into[s] = t; },
                            [&into](uint32_t s, float b) { return into[512 + s] = b, b > 0.3f; },
                            [&into](uint32_t s, float b) { return into[1024 + s] = b, b < 0.2f; }};
        };
        const auto [v1, u1, b1] = record(own);
        const auto [v2, u2, b2] = record(given);
        if (floor) {
          scan_block(*tree, c.block, c.distance, origin, voxel, band, v1, u1, b1);
          scan_block(*tree, c.block, h.centre, origin, voxel, band, v2, u2, b2);
        } else {
          scan_block(*tree, c.block, c.distance, origin, voxel, band, v1, u1);
          scan_block(*tree, c.block, h.centre, origin, voxel, band, v2, u2);
        }
        differ += std::memcmp(own.data(), given.data(), sizeof own) != 0;
      }
    }
    EXPECT_EQ(other_hit, 0u);
    EXPECT_EQ(differ, 0u);
  }
}

// A caller that reads some voxels by their side alone skips them at any
// bound, on the surface too: every voxel within the band is asked with a
// bound that holds (zero at the least), those it declines take no query,
// the rest are exact.
TEST(SdfScan, UnneededBySideAloneSkipsAtTheSurface) {
  const TriMesh m = sdf_test::append(icosphere(4.0f, 3), icosphere(1.5f, 2, {5.0f, 0.0f, 0.0f}));
  auto tree = Bvh::build(m);
  ASSERT_TRUE(tree);
  const Vec3f origin{0.0f, 0.0f, 0.0f};
  const float voxel = 0.1f, band = 0.5f;
  auto cands = candidate_blocks(*tree, origin, voxel, band);
  ASSERT_TRUE(cands);
  size_t near_skipped = 0, wrong = 0;
  for (const Candidate& c : *cands) {
    std::array<float, 512> bound;
    bound.fill(-1.0f);
    scan_block(
        *tree, c.block, c.distance, origin, voxel, band,
        [&](uint32_t s, const Vec3f& p, float t, const ClosestHit* hit) {
          const float d = tree->closest_point(p, kInf)->distance;
          wrong += bound[s] > d || (bound[s] < 0.0f && d < band);
          if (s & 1) {
            wrong += hit != nullptr || t != band;
            near_skipped += d < 0.5f * voxel;
          } else if (d < band) {
            wrong += !hit || t != d;
          }
        },
        [&](uint32_t s, float b) {
          bound[s] = b;
          wrong += b < 0.0f;
          return (s & 1) != 0;
        });
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(near_skipped, 1000u);
}

// A reach changes only values its caller does not read: signs everywhere,
// and every value within the reach on its side, stay those of a full
// sampling. Inverted normals make every settled side a wrong guess, which
// the flood must catch, so that sampling equals the full one outright.
TEST(SdfSample, ReachKeepsSignsAndNearValues) {
  TriMesh inverted = icosphere(4.0f, 3);
  for (Face& f : inverted.faces) std::swap(f[1], f[2]);
  struct Case {
    const char* name;
    TriMesh mesh;
    float voxel, band;
    Reach reach;
    bool repair;
    size_t settled;  // at least, voxels that differ from the full sampling
  };
  const Case cases[] = {
      // The rows' chains alone settle about 7,100; the queries' empty balls
      // carried across rows settle the rest.
      {"two balls", sdf_test::append(icosphere(4.0f, 3), icosphere(2.5f, 3, {4.5f, 0.5f, 0.0f})), 0.25f, 1.3f,
       {1.05f, 0.44f}, false, 8400},
      {"ball, repaired", icosphere(6.0f, 4), 0.25f, 2.55f, {0.95f, kInf}, true, 20000},
      {"two balls, inside balls", sdf_test::append(icosphere(4.0f, 3), icosphere(2.5f, 3, {4.5f, 0.5f, 0.0f})),
       0.25f, 1.3f, {1.05f, 0.44f, 0.0f, true}, false, 9000},  // more than the rows settle alone
      {"inverted", inverted, 0.25f, 1.3f, {0.6f, 0.44f}, false, 0},
      {"inverted, inside balls", inverted, 0.25f, 1.3f, {0.6f, 0.44f, 0.0f, true}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SdfGrid full = *sample(c.mesh, c.voxel, c.band, !c.repair);
    const SdfGrid cut = *sample(c.mesh, c.voxel, c.band, !c.repair, c.reach);
    ASSERT_EQ(cut.store.blocks, full.store.blocks);
    EXPECT_EQ(cut.store.sorted_tiles(), full.store.sorted_tiles());
    size_t settled = 0, bad = 0;
    for (size_t i = 0; i < full.store.values.size(); ++i) {
      const float f = full.store.values[i], g = cut.store.values[i];
      if (sdf_test::same_bits(f, g)) continue;
      const float reach = f < 0.0f ? c.reach.inside : c.reach.outside;
      const bool ok = std::signbit(f) == std::signbit(g) && std::fabs(g) == c.band && std::fabs(f) >= reach;
      bad += !ok;
      ++settled;
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GE(settled, c.settled);
    if (c.settled == 0) {
      EXPECT_EQ(settled, 0u);
    }
  }
  // No reach: the plain sampling, bit for bit.
  const SdfGrid a = *sample(inverted, 0.25f, 1.3f, false), b = *sample(inverted, 0.25f, 1.3f, false, Reach{});
  EXPECT_TRUE(same_grid(a, b));
}

// Voxels settled under a level keep their side and stay under it, so the
// surface extracted there is the full sampling's; values near the surface or
// within a voxel of the level are queried. Two touching balls give creases
// where the side flips close to the level. The lower bounds come from the
// empty balls of the queries before a voxel as well as its axis neighbours'
// bounds, which alone settle about 250,000 and 10,400 voxels; scanned in
// the plain order from every block's low corner, both settle about 266,000
// and 11,300.
TEST(SdfSample, BelowALevelKeepsTheSurfaceThere) {
  const TriMesh scene = sdf_test::append(icosphere(4.0f, 4), icosphere(2.5f, 3, {5.2f, 0.4f, 0.0f}));
  for (const auto& [v, level, least] : {std::tuple{0.1f, 0.8f, 285000u}, std::tuple{0.25f, 1.0f, 13800u}}) {
    SCOPED_TRACE(v);
    const float band = 2.0f * v + level;
    const SdfGrid full = *sample(scene, v, band, true);
    const SdfGrid cut = *sample(scene, v, band, true, Reach{kInf, kInf, level - v});
    ASSERT_EQ(cut.store.blocks, full.store.blocks);
    EXPECT_EQ(cut.store.sorted_tiles(), full.store.sorted_tiles());
    size_t settled = 0, bad = 0;
    for (size_t i = 0; i < full.store.values.size(); ++i) {
      const float f = full.store.values[i], g = cut.store.values[i];
      if (sdf_test::same_bits(f, g)) continue;
      ++settled;
      bad += std::signbit(f) != std::signbit(g) || std::fabs(f) <= 0.75f * v || std::fabs(f) >= level - v ||
             std::fabs(g) >= level - v || std::fabs(g) < std::fabs(f);
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(settled, least);
    const TriMesh want = *full.to_mesh_at(level);
    EXPECT_GT(want.faces.size(), 1000u);
    EXPECT_TRUE(*cut.to_mesh_at(level) == want);
  }
}

// The sampler reads an interior voxel's 26 neighbours in one mask test:
// against the plain neighbour loop for every interior voxel, with each
// single bit set (the edges at 1 and 6, where a shift would wrap into the
// next row or word) and on random masks.
TEST(SdfSample, InteriorNeighbourTestIsThe26Neighbours) {
  const auto plain = [](const flood::Mask& m, int x, int y, int z) {
    bool any = false;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx != 0 || dy != 0 || dz != 0) {
            const int t = (x + dx) + 8 * (y + dy) + 64 * (z + dz);
            any = any || ((m[size_t(t >> 6)] >> (t & 63)) & 1) != 0;
          }
    return any;
  };
  std::vector<flood::Mask> masks(1, flood::Mask{});
  for (int b = 0; b < 512; ++b) {
    flood::Mask m{};
    m[size_t(b >> 6)] = uint64_t{1} << (b & 63);
    masks.push_back(m);
  }
  std::mt19937_64 rng(7);
  for (const int density : {2, 5, 8})
    for (int i = 0; i < 200; ++i) {
      flood::Mask m;
      for (uint64_t& w : m) {
        w = ~uint64_t{0};
        for (int k = 0; k < density; ++k) w &= rng();
      }
      masks.push_back(m);
    }
  size_t wrong = 0;
  for (const flood::Mask& m : masks)
    for (int z = 1; z <= 6; ++z)
      for (int y = 1; y <= 6; ++y)
        for (int x = 1; x <= 6; ++x)
          wrong += qv_geom::sdf::detail::interior_neighbour_in(m, uint32_t(x + 8 * y + 64 * z)) != plain(m, x, y, z);
  EXPECT_EQ(wrong, 0u);
}

TEST(SdfCandidates, BoundsOrderAndThreads) {
  TriMesh wide({{0, 0, 0}, {1.0e7f, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto tree = Bvh::build(wide);
  ASSERT_TRUE(tree);
  EXPECT_EQ(candidate_blocks(*tree, {0, 0, 0}, 1.0f, 1.0f).error().message(),
            "invalid input: mesh too large for the voxel size");
  EXPECT_EQ(candidate_blocks(*tree, {0, 0, 0}, 1e-38f, 1.0f).error().message(),
            "invalid input: mesh too large for the voxel size");
  TriMesh small({{0, 0, 0}, {1.0e3f, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto stree = Bvh::build(small);
  auto ok = candidate_blocks(*stree, {0, 0, 0}, 2.0f, 1.0f);
  ASSERT_TRUE(ok);
  // The padded box from voxel -1 covers block -1.
  bool negative = false;
  for (const auto& c : *ok) negative |= c.block[0] == -1;
  EXPECT_TRUE(negative);
  for (size_t i = 1; i < ok->size(); ++i) EXPECT_LT(pack((*ok)[i - 1].block), pack((*ok)[i].block));
  // Inside one block: the root has edge 1.
  TriMesh tiny({{2, 2, 2}, {3, 2, 2}, {2, 3, 2}}, {{0, 1, 2}});
  auto ttree = Bvh::build(tiny);
  auto one = candidate_blocks(*ttree, {0, 0, 0}, 1.0f, 0.5f);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].block, (IVec3{0, 0, 0}));

  TriMesh empty_tree({{kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto et = Bvh::build(empty_tree);
  EXPECT_EQ(candidate_blocks(*et, {0, 0, 0}, 1.0f, 1.0f).error().message(),
            "invalid input: mesh without finite triangles");

  const TriMesh sphere = icosphere(20.0f, 3);
  auto sp = Bvh::build(sphere);
  const auto runs = qv_jobs::under_thread_counts([&] { return *candidate_blocks(*sp, {0, 0, 0}, 0.5f, 1.0f); });
  for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
  // Every block that holds a voxel within the band is a candidate.
  KeySet have;
  for (const auto& c : runs[0]) have.insert(pack(c.block));
  for (int z = -50; z <= 50; z += 3)
    for (int y = -50; y <= 50; y += 3)
      for (int x = -50; x <= 50; x += 3) {
        const float r = std::sqrt(float(x * x + y * y + z * z)) * 0.5f;
        if (std::fabs(r - 20.0f) < 0.9f) {
          EXPECT_TRUE(have.contains(pack(block_of({x, y, z}))));
        }
      }
}

TEST(SdfPseudoNormals, SoupMatchesWeldedAndPicksFeatures) {
  const TriMesh cube = sdf_test::box({0, 0, 0}, {1, 1, 1});
  TriMesh soup;
  for (const Face& f : cube.faces) {
    const uint32_t b = uint32_t(soup.vertices.size());
    for (uint32_t i : f) soup.vertices.push_back(cube.vertices[i]);
    soup.faces.push_back({b, b + 1, b + 2});
  }
  const PseudoNormals pw(cube), ps(soup);
  for (size_t f = 0; f < cube.faces.size(); ++f) {
    EXPECT_EQ(pw.edge_normals[f], ps.edge_normals[f]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pw.vertex_normals[cube.faces[f][k]], ps.vertex_normals[soup.faces[f][k]]);
  }
  // Corner normal along the diagonal (vertex 7 = (1, 1, 1)).
  const Vec3f n7 = pw.vertex_normals[7];
  EXPECT_GT(n7[0], 0.0f);
  EXPECT_FLOAT_EQ(n7[0], n7[1]);
  EXPECT_FLOAT_EQ(n7[1], n7[2]);

  // Feature choice on face 0 = (0, 2, 1) of the bottom.
  auto hit = [](std::array<float, 3> w) {
    ClosestHit h{};
    h.tri = 0;
    h.bary = w;
    return h;
  };
  const auto& fn = pw;
  EXPECT_EQ(fn.feature_normal(hit({1, 0, 0})), pw.vertex_normals[0]);
  EXPECT_EQ(fn.feature_normal(hit({1, 5e-8f, 0})), pw.vertex_normals[0]);
  EXPECT_EQ(fn.feature_normal(hit({5e-8f, 5e-8f, 0})), pw.vertex_normals[0]);
  EXPECT_EQ(fn.feature_normal(hit({0, 0.2f, 0})), pw.vertex_normals[2]);
  EXPECT_EQ(fn.feature_normal(hit({0.5f, 0.5f, 0})), pw.edge_normals[0][2]);
  EXPECT_EQ(fn.feature_normal(hit({0.3f, 0.3f, 0.4f})), pw.face_normals[0]);
  // A point on the surface reads outside; below the bottom is outside, above inside.
  ClosestHit on = hit({0.3f, 0.3f, 0.4f});
  on.point = {0.4f, 0.3f, 0.0f};
  EXPECT_TRUE(fn.is_outside({0.4f, 0.3f, 0.0f}, on));
  EXPECT_TRUE(fn.is_outside({0.4f, 0.3f, -0.1f}, on));
  EXPECT_FALSE(fn.is_outside({0.4f, 0.3f, 0.1f}, on));

  // -0 and +0 coordinates stay apart; a face with two equal corners gets a zero normal.
  TriMesh z({{0, 0, 0}, {-0.0f, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {1, 1, 2}});
  const PseudoNormals pz(z);
  EXPECT_EQ(pz.face_normals[1], (Vec3f{0, 0, 0}));
  EXPECT_NE(pz.vertex_normals[0], pz.vertex_normals[1]);
}

// Each edge's normal sums its faces once, in face order, whichever piece of
// the vertices finds it. The reference groups with a map; the mesh is large
// enough for many pieces, and a face with two equal corners puts one edge
// twice into a face.
TEST(SdfPseudoNormals, EdgeSumsAcrossPiecesAndThreads) {
  TriMesh m = sdf_test::append(icosphere(3.0f, 6), icosphere(1.0f, 5, {0.5f, 0.2f, 0.1f}));
  m.faces.push_back({m.faces[7][0], m.faces[7][0], m.faces[7][1]});
  const auto runs = qv_jobs::under_thread_counts([&] { return PseudoNormals(m); });
  std::map<std::pair<uint32_t, uint32_t>, Vec3f> sums;
  for (size_t f = 0; f < m.faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      auto& s = sums[std::minmax(m.faces[f][(k + 1) % 3], m.faces[f][(k + 2) % 3])];
      for (int a = 0; a < 3; ++a) s[a] += runs[0].face_normals[f][a];
    }
  ASSERT_GT(m.faces.size() * 3, size_t{4} << 16);
  size_t wrong = 0;
  for (size_t f = 0; f < m.faces.size(); ++f)
    for (int k = 0; k < 3; ++k)
      wrong += runs[0].edge_normals[f][k] != sums[std::minmax(m.faces[f][(k + 1) % 3], m.faces[f][(k + 2) % 3])];
  EXPECT_EQ(wrong, 0u);
  for (const auto& r : runs) {
    EXPECT_TRUE(r.face_normals == runs[0].face_normals);
    EXPECT_TRUE(r.edge_normals == runs[0].edge_normals);
    EXPECT_TRUE(r.vertex_normals == runs[0].vertex_normals);
  }
}

TEST(SdfCleanup, IsolatedVoxelsFlip) {
  struct Case {
    float centre, around, expect;
  } cases[] = {{0.3f, -0.5f, -0.3f}, {-0.3f, 0.5f, 0.3f}, {0.0f, -0.5f, -kTiny}};
  for (const Case& c : cases) {
    std::vector<float> v(512, c.around);
    v[slot_of({3, 3, 3})] = c.centre;
    // Diagonal neighbours of the other sign play no part.
    v[slot_of({4, 4, 4})] = c.centre;
    SdfGrid g = grid_of(1.0f, 1.5f, {{0, 0, 0}}, v, {}, false);
    clean_isolated(g);
    EXPECT_EQ(g.store.values[slot_of({3, 3, 3})], c.expect);
    EXPECT_EQ(g.store.values[slot_of({4, 4, 4})], c.expect);
  }
  // At the border of the stored region the outside reads +band.
  std::vector<float> v(512, 0.5f);
  v[slot_of({0, 3, 3})] = -0.4f;
  SdfGrid g = grid_of(1.0f, 1.5f, {{0, 0, 0}}, v);
  clean_isolated(g);
  EXPECT_EQ(g.store.values[slot_of({0, 3, 3})], 0.4f);
}

// Random sides on three touching blocks, sparse and dense: a voxel flips
// exactly when all six neighbours, read through the store, lie on the other
// side; every other voxel keeps its bits.
TEST(SdfCleanup, IsolatedVoxelsAreThoseWithNoNeighbourOnTheirSide) {
  const std::vector<IVec3> blocks = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (const double flip : {0.03, 0.2, 0.5}) {
    std::mt19937 rng(uint32_t(flip * 1000));
    std::bernoulli_distribution other(flip);
    std::vector<float> v(512 * blocks.size());
    for (float& x : v) x = other(rng) ? (rng() % 8 == 0 ? -0.0f : -0.25f) : (rng() % 8 == 0 ? 0.0f : 0.5f);
    SdfGrid g = grid_of(1.0f, 1.5f, blocks, v);
    const SdfGrid before = g;
    clean_isolated(g);
    size_t flipped = 0;
    for (size_t n = 0; n < blocks.size(); ++n)
      for (int s = 0; s < 512; ++s) {
        const IVec3 c{8 * blocks[n][0] + (s & 7), 8 * blocks[n][1] + ((s >> 3) & 7), 8 * blocks[n][2] + (s >> 6)};
        const float f = v[512 * n + size_t(s)];
        bool isolated = true;
        for (int a = 0; a < 3; ++a)
          for (int d : {-1, 1}) {
            IVec3 e = c;
            e[size_t(a)] += d;
            isolated = isolated && (before.store.value(e, 1.5f) < 0.0f) != (f < 0.0f);
          }
        const float now = g.store.values[512 * n + size_t(s)];
        if (isolated) {
          EXPECT_NE(now < 0.0f, f < 0.0f) << n << " " << s;
          ++flipped;
        } else {
          EXPECT_TRUE(sdf_test::same_bits(now, f)) << n << " " << s;
        }
      }
    EXPECT_GT(flipped, 0u) << flip;
  }
}

TEST(SdfCleanup, BuriedBlocks) {
  std::vector<float> v(512, -1.0f);
  v[slot_of({3, 3, 3})] = -0.2f;
  const std::vector<IVec3> ring = [] {
    std::vector<IVec3> t;
    for (int z = -1; z <= 1; ++z)
      for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
          if (x || y || z) t.push_back({x, y, z});
    return t;
  }();
  const SdfGrid g = grid_of(1.0f, 1.5f, {{0, 0, 0}}, v, ring);
  const KeySet s = buried_blocks(g);
  EXPECT_EQ(s.size(), 125u);  // k = ceil(1.5 / 8) = 1: the 5 x 5 x 5 cube
  EXPECT_TRUE(s.contains(pack({2, -2, 2})));
  auto with = [&](int slot, float val) {
    std::vector<float> w = v;
    w[slot] = val;
    return buried_blocks(grid_of(1.0f, 1.5f, {{0, 0, 0}}, w, ring)).size();
  };
  EXPECT_EQ(with(slot_of({4, 3, 3}), 0.0f), 0u);
  EXPECT_EQ(with(slot_of({3, 3, 3}), -0.25f), 0u);
  EXPECT_EQ(with(slot_of({3, 3, 3}), kNaN), 0u);

  // At the edge of the key range no key past it is made (it would alias the far side).
  const SdfGrid edge = grid_of(1.0f, 1.5f, {{kBlockMax, 0, 0}}, v, [] {
    std::vector<IVec3> t;
    for (int z = -1; z <= 1; ++z)
      for (int y = -1; y <= 1; ++y)
        t.push_back({kBlockMax - 1, y, z}), t.push_back({kBlockMax, y, z});
    return t;
  }());
  const KeySet se = buried_blocks(edge);
  EXPECT_EQ(se.size(), 75u);  // x from kBlockMax - 2 to kBlockMax only
  EXPECT_FALSE(se.contains(pack({kBlockMin, 0, 0})));
  EXPECT_FALSE(se.contains(pack({kBlockMin + 1, 0, 0})));
}

}  // namespace
