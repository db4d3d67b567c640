/*
 * Checks how depth images are fused into a sparse voxel volume: which inputs are ignored, which
 * blocks get allocated, and what value and weight each voxel ends up with. Flat synthetic images
 * seen from an identity pose keep the expected numbers computable by hand, since voxel (0, 0, z)
 * then lies on the optical axis at z times the voxel size. Comparisons of whole volumes go through
 * a snapshot of keys and voxel data, so allocation order counts as part of the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "fusion_support.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"

namespace {

using namespace qv_geom::tsdf;
using fusion_test::identity_pose;
using geom_values::kNaN;
using geom_values::kInf;

// Voxel size 0.25 mm, truncation 1 mm, weight cap 100. A block of 8 voxels is thus 2 mm wide and
// the truncation band reaches 4 voxels to either side of the surface.
const TsdfParams kFine{0.25f, 1.0f, 100.0f};
const CameraIntrinsics kSmall{9, 9, 500.0f, 500.0f, 4.0f, 4.0f};

// The cast comes before the multiplication so that the pixel count is formed in size_t, not in the
// narrower type of width.
std::vector<float> flat(const CameraIntrinsics& k, float d) { return std::vector<float>(size_t(k.width) * k.height, d); }

// Volume contents: keys in order and every voxel's bits.
struct Snapshot {
  std::vector<Vec3i> keys;
  std::vector<float> values;
  bool operator==(const Snapshot&) const = default;
};
// Each block contributes 1024 floats, 512 distances and then 512 weights, in the order of v.keys.
// DeintegrationUndoes indexes values by this layout, so both must change together.
Snapshot snap(const TsdfVolume& v) {
  Snapshot s{v.keys, {}};
  for (const auto& b : v.blocks) {
    s.values.insert(s.values.end(), b->tsdf.begin(), b->tsdf.end());
    s.values.insert(s.values.end(), b->weight.begin(), b->weight.end());
  }
  return s;
}
// Goes through the bitwise helper because float == would accept -0.0 for 0.0 and reject a NaN
// against itself.
bool same_bits(const Snapshot& a, const Snapshot& b) {
  if (a.keys != b.keys || a.values.size() != b.values.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (!fusion_test::same_bits(a.values[i], b.values[i])) return false;
  return true;
}

// All calls share one volume, so a single stray allocation by any of them shows up in the two
// checks at the end.
TEST(TsdfIntegrate, UnusableImagesChangeNothing) {
  TsdfVolume vol(kFine);
  const auto d = flat(kSmall, 10.0f);
  // One depth sample too few for 9 x 9; the weight list below is one too long instead.
  vol.integrate(std::span(d).first(d.size() - 1), kSmall, identity_pose());
  std::vector<float> w(d.size() + 1, 1.0f);
  vol.integrate_weighted(d, w, kSmall, identity_pose());
  vol.integrate(flat(kSmall, 0.0f), kSmall, identity_pose());
  vol.integrate_weighted(d, std::vector<float>(d.size(), 0.0f), kSmall, identity_pose());
  // Here the sizes do agree, 0 samples for 0 x 0 pixels, so a length check alone would let it
  // through.
  vol.integrate(std::vector<float>{}, {0, 0, 1, 1, 0, 0}, identity_pose());
  // Removing a frame from an empty volume must not allocate blocks either.
  vol.deintegrate_weighted(d, std::vector<float>(d.size(), 1.0f), kSmall, identity_pose());
  EXPECT_EQ(vol.blocks.size(), 0u);
  EXPECT_FALSE(vol.bounds);
}

TEST(TsdfIntegrate, NonFiniteGeometryIsSkipped) {
  const auto d = flat(kSmall, 10.0f);
  Mat4f bad_pose = identity_pose();
  bad_pose[3][1] = kNaN;
  // A zero first column entry leaves the pose finite but without an inverse.
  Mat4f singular = identity_pose();
  singular[0][0] = 0.0f;
  CameraIntrinsics bad_k = kSmall;
  bad_k.cx = kNaN;
  for (auto [k, pose] : {std::pair{kSmall, bad_pose}, std::pair{kSmall, singular}, std::pair{bad_k, identity_pose()}}) {
    TsdfVolume vol(kFine);
    vol.integrate(d, k, pose);
    EXPECT_EQ(vol.blocks.size(), 0u);
  }
  // NaN and infinite weights act as holes instead of poisoning voxels.
  TsdfVolume a(kFine), b(kFine);
  // Index 40 is the centre pixel of the 9 x 9 image (4 * 9 + 4) and index 0 a corner. The same two
  // pixels become zero depths in the second volume, which must then match bit for bit.
  std::vector<float> w(d.size(), 1.0f), holes = d;
  w[0] = kNaN;
  w[40] = kInf;
  holes[0] = 0.0f;
  holes[40] = 0.0f;
  a.integrate_weighted(d, w, kSmall, identity_pose());
  b.integrate(holes, kSmall, identity_pose());
  EXPECT_TRUE(same_bits(snap(a), snap(b)));
  // Checked on its own, since two volumes holding the same non-finite bits would also compare
  // equal.
  for (const auto& blk : a.blocks)
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(blk->tsdf[i]) && std::isfinite(blk->weight[i]));
}

// Blocks of the samples d - trunc, d, d + trunc along pixel (u, v)'s ray.
std::set<uint64_t> ray_blocks(const CameraIntrinsics& k, uint32_t u, uint32_t v, float d) {
  std::set<uint64_t> out;
  const float xn = (float(u) - k.cx) / k.fx, yn = (float(v) - k.cy) / k.fy;
  // The 1 mm offsets are kFine's truncation and the factor 4 below is 1 / 0.25, so this helper
  // only fits volumes made with kFine.
  for (float z : {d - 1.0f, d, d + 1.0f}) {
    Vec3i vox;
    const Vec3f p{xn * z, yn * z, z};
    for (int a = 0; a < 3; ++a) vox[a] = int32_t(std::round(p[a] * 4.0f));
    // The shift rounds towards minus infinity, so voxel -1 lands in block -1, where a division by
    // 8 would give 0. The set merges samples sharing a block: on the axis at d = 25 the voxels 96,
    // 100 and 104 give just blocks 12 and 13.
    out.insert(qv_geom::mc::pack({vox[0] >> 3, vox[1] >> 3, vox[2] >> 3}));
  }
  return out;
}

// The expected strides agree with half a block (1 mm) measured in pixels at the nearest depth,
// kept within 1 to 8: 500 / 250 = 2, 500 / 25 = 20 cut to 8, and 500 / 600 raised to 1.
TEST(TsdfIntegrate, AllocationStrideFollowsNearestDepth) {
  const CameraIntrinsics k{17, 17, 500.0f, 500.0f, 8.0f, 8.0f};
  // depth, pixel, whether that pixel lies on the allocation stride grid
  struct Case {
    float depth;
    uint32_t u, v;
    bool on_grid;
  } cases[] = {
      {250.0f, 2, 2, true}, {250.0f, 1, 1, false}, {250.0f, 2, 1, false},  // stride 2
      {25.0f, 8, 8, true},  {25.0f, 4, 4, false},                          // stride 8 (not 20)
      {600.0f, 1, 3, true},                                                // stride 1
  };
  for (const auto& c : cases) {
    // All other pixels are holes, so the one set here is both the nearest depth and the sole
    // candidate for allocation.
    auto d = flat(k, 0.0f);
    d[size_t(c.v) * k.width + c.u] = c.depth;
    TsdfVolume vol(kFine);
    vol.integrate(d, k, identity_pose());
    std::set<uint64_t> got;
    for (const auto& key : vol.keys) got.insert(qv_geom::mc::pack(key));
    // A valid depth off the grid allocates nothing by itself, because allocation visits grid
    // pixels only.
    if (!c.on_grid) {
      EXPECT_TRUE(got.empty()) << c.depth << " " << c.u;
      continue;
    }
    // Two steps over the band: samples at d - 1, d, d + 1 only.
    EXPECT_EQ(got, ray_blocks(k, c.u, c.v, c.depth)) << c.depth;
    // Keys of one call are appended in ascending packed order.
    EXPECT_TRUE(std::is_sorted(vol.keys.begin(), vol.keys.end(), [](const Vec3i& a, const Vec3i& b) {
      return qv_geom::mc::pack(a) < qv_geom::mc::pack(b);
    }));
    // Allocation alone leaves weights at 0, so this shows that the update pass reached the new
    // blocks too.
    size_t observed = 0;
    for (const auto& blk : vol.blocks)
      for (float w : blk->weight) observed += w > 0.0f;
    EXPECT_GT(observed, 0u);
  }
}

TEST(TsdfIntegrate, TruncationBand) {
  TsdfVolume vol(kFine);
  vol.integrate(flat(kSmall, 10.0f), kSmall, identity_pose());
  // On the optical axis voxel z sits at z / 4 mm; the surface is at 10 mm.
  EXPECT_EQ(*vol.voxel({0, 0, 44}), (std::pair{-1.0f, 1.0f}));  // exactly 1 mm behind
  // Voxel 45 shares block 5 (voxels 40 to 47) with voxel 44, so it exists and still holds the
  // initial pair. At 11.25 mm it is 1.25 mm behind the surface.
  EXPECT_EQ(*vol.voxel({0, 0, 45}), (std::pair{1.0f, 0.0f}));   // farther: untouched
  EXPECT_EQ(*vol.voxel({0, 0, 40}), (std::pair{0.0f, 1.0f}));
  // At 8.75 mm the distance is 1.25 mm, clamped to 1. The value equals the initial one, so only
  // the weight tells free space from unobserved.
  EXPECT_EQ(*vol.voxel({0, 0, 35}), (std::pair{1.0f, 1.0f}));   // free space carved as +1
  // A voxel of an allocated block that projects outside the image stays.
  EXPECT_EQ(*vol.voxel({7, 0, 40}), (std::pair{1.0f, 0.0f}));
}

TEST(TsdfIntegrate, WeightedAverageAndCap) {
  TsdfVolume vol({0.25f, 1.0f, 3.0f});
  const auto d = flat(kSmall, 10.0f);
  vol.integrate_weighted(d, std::vector<float>(d.size(), 2.5f), kSmall, identity_pose());
  // The first observation fully replaces the initial +1, as that has weight 0.
  auto v = *vol.voxel({0, 0, 41});  // 0.25 mm behind: o = -0.25
  EXPECT_EQ(v.first, (-0.25f * 2.5f) / 2.5f);
  EXPECT_EQ(v.second, 2.5f);

  TsdfVolume capped({0.25f, 1.0f, 3.0f});
  float t = 0.0f;
  for (int i = 0; i < 6; ++i) {
    const float depth = 10.0f + 0.1f * float(i);
    capped.integrate(flat(kSmall, depth), kSmall, identity_pose());
    const float o = std::min((depth - 10.0f) * 1.0f, 1.0f);
    const float W = std::min(float(i), 3.0f);
    // The old weight enters capped, but the sum is not capped again before dividing. At i = 4 the
    // result is (0.4 + 3 * 0.15) / 4 = 0.2125; the stored weight stays 3. The comparison is exact,
    // so the order of operations here matters.
    t = (o * 1.0f + W * t) / (1.0f + W);  // denominator: the uncapped sum
    const auto got = *capped.voxel({0, 0, 40});
    EXPECT_EQ(got.first, t) << i;
    EXPECT_EQ(got.second, std::min(float(i + 1), 3.0f)) << i;
  }
}

TEST(TsdfIntegrate, DeintegrationUndoes) {
  const auto w = std::vector<float>(81, 1.0f);
  TsdfVolume vol(kFine);
  vol.integrate_weighted(flat(kSmall, 10.0f), w, kSmall, identity_pose());
  const Snapshot before = snap(vol);
  vol.integrate_weighted(flat(kSmall, 10.3f), w, kSmall, identity_pose());
  const size_t blocks = vol.blocks.size();
  vol.deintegrate_weighted(flat(kSmall, 10.3f), w, kSmall, identity_pose());
  EXPECT_EQ(vol.blocks.size(), blocks);  // nothing is freed
  const Snapshot after = snap(vol);
  ASSERT_GE(after.values.size(), before.values.size());
  // New blocks are only appended, so the old keys must be a prefix; the loop below relies on it to
  // use the same b for both snapshots.
  ASSERT_TRUE(std::equal(before.keys.begin(), before.keys.end(), after.keys.begin()));
  for (size_t b = 0; b < before.keys.size(); ++b)
    for (int i = 0; i < 512; ++i) {
      // Undoing an average rounds, hence the tolerance, while the weights go 1, 2, 1 and must
      // match exactly.
      EXPECT_NEAR(after.values[b * 1024 + i], before.values[b * 1024 + i], 1e-5);
      EXPECT_EQ(after.values[b * 1024 + 512 + i], before.values[b * 1024 + 512 + i]);
    }
  // Seen only by the removed frame: back to unobserved.
  EXPECT_EQ(*vol.voxel({0, 0, 45}), (std::pair{1.0f, 0.0f}));
  // Blocks added by the second frame only hold unobserved voxels.
  for (size_t b = before.keys.size(); b < after.keys.size(); ++b)
    for (int i = 0; i < 512; ++i) EXPECT_EQ(after.values[b * 1024 + 512 + i], 0.0f);
}

// The two offsets lie on either side of 2^19 = 524288 voxels. pose[3] is the translation in mm, so
// the voxel number is scaled by 0.25 first.
TEST(TsdfIntegrate, CoordinateLimit) {
  for (auto [x_vox, expect_blocks] : {std::pair{524200.0f, true}, std::pair{524300.0f, false}}) {
    TsdfVolume vol(kFine);
    Mat4f pose = identity_pose();
    pose[3][0] = x_vox * 0.25f;
    vol.integrate(flat(kSmall, 10.0f), kSmall, pose);
    EXPECT_EQ(!vol.blocks.empty(), expect_blocks) << x_vox;
  }
}

TEST(TsdfIntegrate, SameVolumeForAnyThreadCount) {
  const CameraIntrinsics k{64, 48, 60.0f, 60.0f, 31.5f, 23.5f};
  auto run = [&] {
    TsdfVolume vol({0.5f, 2.0f, 20.0f});
    for (int f = 0; f < 3; ++f) {
      const float a = 0.4f * float(f);
      const auto pose = fusion_test::look_at({40.0f * std::sin(a), 0.0f, -40.0f * std::cos(a)}, {0, 0, 0}, {0, 1, 0});
      auto d = fusion_test::render(k, pose, [](const auto& r) { return fusion_test::hit_sphere(r, {0, 0, 0}, 12.0); });
      // The seed depends on the frame only, so each run sees identical noise and holes and any
      // difference comes from threading.
      fusion_test::degrade(d, 0.05, 0.05, 7 + f);
      vol.integrate(d, k, pose);
    }
    return snap(vol);
  };
  const auto runs = qv_jobs::under_thread_counts(run);
  // Without this, empty volumes would pass the comparisons.
  ASSERT_FALSE(runs[0].keys.empty());
  EXPECT_TRUE(same_bits(runs[0], runs[1]));
  EXPECT_TRUE(same_bits(runs[0], runs[2]));
}

}  // namespace
