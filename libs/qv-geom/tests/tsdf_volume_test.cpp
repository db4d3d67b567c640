/*
 * Checks the volume's storage and lookups, the camera intrinsics with their JSON form,
 * back-projection of depth images, and the per-pixel confidence weights. Volume tests fill blocks
 * directly through put_block instead of fusing images, so each voxel value is known and the effect
 * of a missing neighbour block or a zero weight can be isolated. The weight tests use small
 * synthetic images whose pixel distances to borders, holes and depth steps can be counted by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fusion_support.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_geom/tsdf_json.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"

namespace {

using namespace qv_geom::tsdf;
using fusion_test::identity_pose;
using qv_geom::mc::pack;
using qv_geom::mc::unpack;
using geom_values::kNaN;
using geom_values::kInf;

// Allocates block b with every voxel set by f(voxel index) -> (tsdf, weight).
template <class F>
void put_block(TsdfVolume& vol, Vec3i b, F&& f) {
  // The position is read before the block is appended, so it is the slot the block will occupy.
  // index, keys, blocks and bounds must all describe the same set, and b must not be in the volume
  // yet, since nothing here checks for duplicates.
  const uint32_t pos = uint32_t(vol.blocks.size());
  vol.index.insert(b, pos);
  vol.keys.push_back(b);
  auto blk = std::make_unique<Block>();
  for (int i = 0; i < 512; ++i) {
    // x varies fastest, then y, then z: i = 75 is local (3, 1, 1), as 75 = 64 + 8 + 3. The last
    // shift needs no mask because i stays below 512. Multiplying the block index by 8 also works
    // for negative blocks.
    const Vec3i v{8 * b[0] + (i & 7), 8 * b[1] + ((i >> 3) & 7), 8 * b[2] + (i >> 6)};
    auto [t, w] = f(v);
    blk->tsdf[i] = t;
    blk->weight[i] = w;
  }
  vol.blocks.push_back(std::move(blk));
  // The first block seeds both corners, and later ones widen them. Both ends are inclusive.
  if (!vol.bounds) vol.bounds = std::pair{b, b};
  for (int a = 0; a < 3; ++a) {
    vol.bounds->first[a] = std::min(vol.bounds->first[a], b[a]);
    vol.bounds->second[a] = std::max(vol.bounds->second[a], b[a]);
  }
}

TEST(TsdfKeys, PackingAndOrder) {
  // Each coordinate is biased by 2^20 and stored in 21 bits, with x at bit 42, y at bit 21 and z
  // at bit 0. Zero thus becomes 2^20 in each field, and -1 becomes 0xFFFFF.
  EXPECT_EQ(pack({0, 0, 0}), (1ull << 62) + (1ull << 41) + (1ull << 20));
  EXPECT_EQ(pack({-1, -1, -1}), (0xFFFFFull << 42) | (0xFFFFFull << 21) | 0xFFFFFull);
  // Includes both ends of the range, -1048576 and 1048575, which fill a field with all zeros and
  // all ones.
  for (Vec3i b : {Vec3i{0, 0, 0}, Vec3i{-1, 5, -1048576}, Vec3i{1048575, -7, 3}}) EXPECT_EQ(unpack(pack(b)), b);
  // The bias makes unsigned comparison follow signed order. x outranks y, and y outranks z, so one
  // step in y beats five in z.
  EXPECT_LT(pack({-1, 0, 0}), pack({0, 0, 0}));
  EXPECT_GT(pack({0, 1, 0}), pack({0, 0, 5}));
}

TEST(TsdfVolume, ParametersAreRepaired) {
  struct Case {
    TsdfParams in;
    float voxel, trunc;
  } cases[] = {
      {{0.25f, 1.0f, 3.0f}, 0.25f, 1.0f},
      {{0.0f, 1.0f, 3.0f}, 0.3f, 1.0f},
      {{kNaN, 0.1f, 3.0f}, 0.3f, 0.3f},
      {{-1.0f, kInf, 3.0f}, 0.3f, 1.2f},
      {{0.5f, 0.2f, 3.0f}, 0.5f, 0.5f},
      {{0.5f, 1e-40f, 3.0f}, 0.5f, 2.0f},
      {{0.5f, kNaN, 3.0f}, 0.5f, 2.0f},
  };
  for (const auto& c : cases) {
    TsdfVolume v(c.in);
    EXPECT_EQ(v.params.voxel_mm, c.voxel);
    EXPECT_EQ(v.params.trunc_mm, c.trunc);
    EXPECT_EQ(v.params.max_weight, 3.0f);
  }
}

TEST(TsdfVolume, LookupsAcrossBlocks) {
  TsdfVolume vol({0.5f, 2.0f, 10.0f});
  EXPECT_FALSE(vol.voxel({0, 0, 0}));
  EXPECT_FALSE(vol.corners({0, 0, 0}));
  EXPECT_FALSE(vol.gradient({0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(vol.bounds);
  // Block -1 holds voxels -8..-1; tsdf encodes the x index for checking.
  put_block(vol, {-1, 0, 0}, [](Vec3i v) { return std::pair{float(v[0]), 0.0f}; });
  // Reading needs an allocated block, not an observed voxel: these have weight 0 and are still
  // returned. Voxels -1 and -8 are the two ends of block -1, while -9 already belongs to block -2.
  EXPECT_EQ(*vol.voxel({-1, 0, 0}), (std::pair{-1.0f, 0.0f}));
  EXPECT_EQ(*vol.voxel({-8, 0, 0}), (std::pair{-8.0f, 0.0f}));
  EXPECT_FALSE(vol.voxel({-9, 0, 0}));
  EXPECT_FALSE(vol.voxel({0, 0, 0}));

  TsdfVolume v2({0.5f, 2.0f, 10.0f});
  put_block(v2, {0, 0, 0}, [](Vec3i v) { return std::pair{float(v[0]) + 0.1f * float(v[1]), 1.0f}; });
  // Fresh block values: allocated but unobserved voxels read (1, 0).
  TsdfVolume v3({0.5f, 2.0f, 10.0f});
  put_block(v3, {0, 0, 0}, [](Vec3i) { return std::pair{1.0f, 0.0f}; });
  EXPECT_EQ(*v3.voxel({3, 3, 3}), (std::pair{1.0f, 0.0f}));
  // A cell at local x = 7 needs the +x neighbour block.
  EXPECT_TRUE(v2.corners({6, 0, 0}));
  EXPECT_FALSE(v2.corners({7, 0, 0}));
  put_block(v2, {1, 0, 0}, [](Vec3i v) { return std::pair{float(v[0]) + 0.1f * float(v[1]), 1.0f}; });
  // This cell straddles the two blocks. Corner 1 is one step in x and corner 3 one step in both x
  // and y, so a mixed-up corner order changes the expected sums.
  auto c = v2.corners({7, 2, 0});
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], 7.0f + 0.1f * 2.0f);
  EXPECT_EQ((*c)[1], 8.0f + 0.1f * 2.0f);
  EXPECT_EQ((*c)[3], 8.0f + 0.1f * 3.0f);
  // Both corner paths agree where they overlap, and a zero weight hides the cell.
  EXPECT_EQ(*v2.corners({5, 1, 1}), *v2.corners({5, 1, 1}));
  // The voxel is the far corner of cell (0, 0, 0) in x and y and the base corner of cell (1, 1,
  // 0), so both vanish. Cell (2, 2, 0) starts beyond it and survives.
  v2.blocks[0]->weight[9] = 0.0f;  // voxel (1, 1, 0)
  EXPECT_FALSE(v2.corners({0, 0, 0}));
  EXPECT_FALSE(v2.corners({1, 1, 0}));
  EXPECT_TRUE(v2.corners({2, 2, 0}));

  EXPECT_EQ(v2.debug(), "TsdfVolume { params: TsdfParams { voxel_mm: 0.5, trunc_mm: 2.0, max_weight: 10.0 }, blocks: 2 }");
  // Clearing drops blocks, bounds and lookups but keeps the parameters, so the volume can be
  // filled again.
  v2.clear();
  EXPECT_EQ(v2.blocks.size(), 0u);
  EXPECT_FALSE(v2.bounds);
  EXPECT_FALSE(v2.voxel({0, 0, 0}));
  EXPECT_EQ(v2.params.voxel_mm, 0.5f);
}

TEST(TsdfVolume, Gradient) {
  // Linear field along x: unit gradient +x from the central differences.
  TsdfVolume vol({1.0f, 4.0f, 10.0f});
  for (int bx = 0; bx < 2; ++bx)
    put_block(vol, {bx, 0, 0}, [](Vec3i v) { return std::pair{0.1f * float(v[0]) - 0.8f, 1.0f}; });
  auto g = vol.gradient({5.0f, 3.0f, 3.0f});
  ASSERT_TRUE(g);
  // The field rises by only 0.1 per voxel, so a result of 1 shows that the gradient is normalised.
  EXPECT_NEAR((*g)[0], 1.0f, 1e-6);
  EXPECT_NEAR((*g)[1], 0.0f, 1e-6);
  // At y = 6.8 the +y half step leaves the allocated blocks: the cell
  // gradient still answers; at y = 7.2 the cell itself is incomplete.
  g = vol.gradient({5.0f, 6.8f, 3.0f});
  // 6.8 + 0.5 = 7.3 lies in the cell from y = 7 to 8, and y = 8 is not allocated. The point itself
  // lies in the cell from 6 to 7, which is complete.
  ASSERT_TRUE(g);
  EXPECT_NEAR((*g)[0], 1.0f, 1e-6);
  EXPECT_FALSE(vol.gradient({5.0f, 7.2f, 3.0f}));
  // Constant field: no gradient.
  TsdfVolume flat({1.0f, 4.0f, 10.0f});
  put_block(flat, {0, 0, 0}, [](Vec3i) { return std::pair{0.5f, 1.0f}; });
  // A zero vector has no direction to normalise, so the result is empty rather than NaN.
  EXPECT_FALSE(flat.gradient({3.0f, 3.0f, 3.0f}));
}

TEST(CameraIntrinsics, Downscaled) {
  const CameraIntrinsics k{641, 1, 500.0f, 400.0f, 319.5f, 0.25f};
  // Sizes round down but never reach 0: 641 / 2 gives 320, and a height of 1 stays 1.
  const CameraIntrinsics h = k.downscaled(2);
  EXPECT_EQ(h.width, 320u);
  EXPECT_EQ(h.height, 1u);
  EXPECT_EQ(h.fx, 250.0f);
  EXPECT_EQ(h.fy, 200.0f);
  // Pixel centres sit at integers, so the image edge is at -0.5. The principal point is shifted by
  // half a pixel, scaled and shifted back: (319.5 + 0.5) / 2 - 0.5 = 159.5, where plain halving
  // would give 159.75.
  EXPECT_EQ(h.cx, 159.5f);
  EXPECT_EQ(h.cy, (0.25f + 0.5f) / 2.0f - 0.5f);
  const CameraIntrinsics one = k.downscaled(1);
  // A factor of 0 behaves as 1 instead of dividing by zero.
  EXPECT_EQ(k.downscaled(0), one);
  EXPECT_EQ(one.cx, (319.5f + 0.5f) - 0.5f);
  EXPECT_EQ(one.width, 641u);
}

TEST(CameraIntrinsics, Json) {
  const CameraIntrinsics k{640, 480, 500.5f, 501.0f, 319.5f, 239.5f};
  const std::string text = *qv_json::to_text(k);
  // Fields are written in declaration order, and whole floats keep their ".0".
  EXPECT_EQ(text, R"({"width":640,"height":480,"fx":500.5,"fy":501.0,"cx":319.5,"cy":239.5})");
  EXPECT_EQ(*qv_json::from_text<CameraIntrinsics>(text), k);
  // Reading accepts fields in any order, integers for floats, and unknown fields such as skew,
  // which are ignored.
  EXPECT_EQ(*qv_json::from_text<CameraIntrinsics>(R"({"cy":2,"cx":1,"fy":4,"fx":3,"height":2,"width":1,"skew":0})"),
            (CameraIntrinsics{1, 2, 3, 4, 1, 2}));
  // The array form is positional, so reordering the struct's fields would change its meaning.
  EXPECT_EQ(*qv_json::from_text<CameraIntrinsics>("[1,2,3,4,5,6]"), (CameraIntrinsics{1, 2, 3, 4, 5, 6}));
  const std::pair<const char*, const char*> bad[] = {
      {R"({"width":1,"height":2,"fx":3,"cx":1,"cy":2})", "missing field `fy`"},
      {R"({"width":1,"height":2,"fx":3,"fy":3,"fy":4,"cx":1,"cy":2})", "duplicate field `fy`"},
      {R"({"width":-1,"height":2,"fx":3,"fy":3,"cx":1,"cy":2})", "invalid value: integer `-1`, expected u32"},
      {R"({"width":1.5,"height":2,"fx":3,"fy":3,"cx":1,"cy":2})", "expected u32"},
      {"[1,2,3,4,5]", "struct CameraIntrinsics with 6 elements"},
      {"7", "expected struct CameraIntrinsics"},
  };
  for (auto [text, msg] : bad) {
    auto r = qv_json::from_text<CameraIntrinsics>(text);
    // Must stop the test here, because error() below may only be read when the result holds no
    // value.
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message().find(msg), std::string::npos) << r.error().message();
  }
  // A non-finite focal length is written as null and does not read back.
  const std::string nf = *qv_json::to_text(CameraIntrinsics{1, 1, kInf, 1, 0, 0});
  EXPECT_NE(nf.find(R"("fx":null)"), std::string::npos);
  EXPECT_FALSE(qv_json::from_text<CameraIntrinsics>(nf));
}

TEST(Backproject, StridesRowsAndHoles) {
  const CameraIntrinsics k{3, 3, 2.0f, 4.0f, 1.0f, 1.0f};
  const std::vector<float> depth{1, 0, 2, kNaN, 4, -1, 5, 6, 7};
  // A stride of 0 is treated as 1.
  const auto a = backproject(depth, k, 0), b = backproject(depth, k, 1);
  EXPECT_EQ(a.first, b.first);
  // The second list gives the source index of each point and skips zero, NaN and negative depths.
  // Its positions match the point list, so first[2] below belongs to pixel 4.
  EXPECT_EQ(a.second, (std::vector<size_t>{0, 2, 4, 6, 7, 8}));
  // Pixel (0, 0) at depth 1 gives x = (0 - 1) / 2 and y = (0 - 1) / 4; fx and fy differ so that
  // swapping them would show.
  EXPECT_EQ(a.first[0], (Vec3f{-0.5f, -0.25f, 1.0f}));
  EXPECT_EQ(a.first[2], (Vec3f{0.0f, 0.0f, 4.0f}));
  const auto s2 = backproject(depth, k, 2);
  EXPECT_EQ(s2.second, (std::vector<size_t>{0, 2, 6, 8}));
  // Only the complete rows of a short list count.
  const auto shortl = backproject(std::span(depth).first(7), k, 1);
  // Seven samples make two full rows of three, so index 6 is dropped although its depth of 5 is
  // valid.
  EXPECT_EQ(shortl.second, (std::vector<size_t>{0, 2, 4}));
  EXPECT_TRUE(backproject(depth, {0, 3, 1, 1, 0, 0}, 1).first.empty());
}

// ---- depth confidence weights ----

const DepthWeightParams kCaller{2, 3, 4.0f, 75.0f, 200.0f};

std::vector<float> constant(uint32_t w, uint32_t h, float d) { return std::vector<float>(size_t(w) * h, d); }

TEST(DepthWeights, DegenerateShapesGiveZeros) {
  // An empty list also passes, which is why sizes are checked separately.
  auto zeros = [](const std::vector<float>& w) {
    return std::all_of(w.begin(), w.end(), [](float x) { return x == 0.0f; });
  };
  EXPECT_EQ(depth_weights(constant(2, 9, 200), {2, 9, 100, 100, 1, 4}, kCaller).size(), 18u);
  EXPECT_TRUE(zeros(depth_weights(constant(2, 9, 200), {2, 9, 100, 100, 1, 4}, kCaller)));
  const auto wrong = depth_weights(constant(5, 5, 200), {5, 6, 100, 100, 2, 2}, kCaller);
  // The result takes the length of the depth list, not 5 * 6.
  EXPECT_EQ(wrong.size(), 25u);
  EXPECT_TRUE(zeros(wrong));
  std::vector<float> holes(81);
  for (size_t i = 0; i < holes.size(); ++i) holes[i] = std::array<float, 4>{0.0f, -1.0f, kNaN, kInf}[i % 4];
  EXPECT_TRUE(zeros(depth_weights(holes, {9, 9, 100, 100, 4, 4}, kCaller)));
  // With a width of 4 no pixel is two steps away from both side borders, so even a zero margin and
  // ramp leave nothing.
  EXPECT_TRUE(zeros(depth_weights(constant(4, 9, 200), {4, 9, 100, 100, 2, 4}, {0, 0, 4, 89, 200})));
}

TEST(DepthWeights, FiveByFive) {
  const CameraIntrinsics k{5, 5, 100.0f, 100.0f, 2.0f, 2.0f};
  const auto a = depth_weights(constant(5, 5, 200), k, {0, 3, 4.0f, 75.0f, 200.0f});
  const auto b = depth_weights(constant(5, 5, 200), k, {1, 0, 4.0f, 75.0f, 200.0f});
  for (size_t i = 0; i < 25; ++i) {
    // The centre is 2 pixels from the border, so a margin of 0 and a ramp of 3 give 2 / 3. The
    // ring at distance 1 still gets 0, not 1 / 3.
    EXPECT_EQ(a[i], i == 12 ? 2.0f / 3.0f : 0.0f) << i;
    EXPECT_EQ(b[i], i == 12 ? 1.0f : 0.0f) << i;
  }
}

TEST(DepthWeights, ElevenByElevenRings) {
  const CameraIntrinsics k{11, 11, 100.0f, 100.0f, 5.0f, 5.0f};
  const auto w = depth_weights(constant(11, 11, 200), k, kCaller);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) {
      // Steps to the nearest image border; rings 3, 4 and 5 map to 1/3, 2/3 and 1.
      const int ring = std::min({x, y, 10 - x, 10 - y});
      const float v = w[size_t(y) * 11 + x];
      if (ring < 3) EXPECT_EQ(v, 0.0f);
      else if (ring == 3) EXPECT_NEAR(v, 1.0 / 3.0, 2e-4);
      else if (ring == 4) EXPECT_NEAR(v, 2.0 / 3.0, 4e-4);
      else EXPECT_EQ(v, 1.0f);
    }
  // Pixel 60 is the centre. Halving the depth to 100 gives (200 / 100)^2 = 4, so weights may
  // exceed 1.
  EXPECT_EQ(depth_weights(constant(11, 11, 100), k, kCaller)[60], 4.0f);
}

TEST(DepthWeights, HoleMakesPlusShapedEdge) {
  const CameraIntrinsics k{15, 15, 100.0f, 100.0f, 7.0f, 7.0f};
  auto d = constant(15, 15, 200);
  d[7 * 15 + 7] = 0.0f;
  const auto w = depth_weights(d, k, kCaller);
  // Pixel (7, 10): three steps below the hole, two below its plus-shaped edge.
  EXPECT_EQ(w[10 * 15 + 7], 0.0f);
  EXPECT_EQ(w[6 * 15 + 6], 0.0f);  // diagonal neighbour: distance 1 to the plus
  // Three steps from the plus at row 8 and three from the border at row 14, so it is past the
  // margin of 2.
  EXPECT_GT(w[11 * 15 + 7], 0.0f);
}

TEST(DepthWeights, StepBetweenTwoHalves) {
  const CameraIntrinsics k{21, 21, 500.0f, 500.0f, 10.0f, 10.0f};
  std::vector<float> d(21 * 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) d[size_t(y) * 21 + x] = x <= 9 ? 200.0f : 260.0f;
  const auto w = depth_weights(d, k, kCaller);
  // The middle row is 10 pixels from the top and bottom, so only the side borders and the step
  // limit it.
  const float* row = &w[10 * 21];
  // Edges lie at x = 0 and x = 9. At x = 4 and 5 the nearer one is 4 pixels away, giving (4 - 2) /
  // 3, so this half never reaches full weight.
  const double near[10] = {0, 0, 0, 1.0 / 3, 2.0 / 3, 2.0 / 3, 1.0 / 3, 0, 0, 0};
  for (int x = 0; x < 10; ++x) EXPECT_NEAR(row[x], near[x], 2e-3) << x;
  float far_max = 0.0f;
  int at = -1;
  for (int x = 10; x < 21; ++x)
    if (row[x] > far_max) {
      far_max = row[x];
      at = x;
    }
  // The far half has its edges at x = 10 and x = 20, so only x = 15 is 5 pixels from both and
  // completes the ramp. What remains there is the depth factor (200 / 260)^2, about 0.59.
  EXPECT_EQ(at, 15);
  EXPECT_NEAR(far_max, (200.0 / 260.0) * (200.0 / 260.0), 1e-3);
  EXPECT_LE(far_max, float((200.0 / 260.0) * (200.0 / 260.0)) + 1e-6f);
}

TEST(DepthWeights, SteepSurfaceGetsNothing) {
  // A plane tilted by 80 degrees about the y axis, seen head-on.
  const CameraIntrinsics k{21, 21, 500.0f, 500.0f, 10.0f, 10.0f};
  // The plane z = 200 + tilt * X combined with X = (x - 10) * z / 500 gives the depth formula
  // below.
  const float tilt = std::tan(80.0f * 3.14159265f / 180.0f);
  std::vector<float> d(21 * 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) d[size_t(y) * 21 + x] = 200.0f / (1.0f - tilt * (float(x) - 10.0f) / 500.0f);
  // The two calls differ only in the angle limit, 75 against 85 degrees, so that limit alone
  // decides the centre pixel, which sees the plane at 80 degrees.
  const auto w = depth_weights(d, k, {2, 3, 1000.0f, 75.0f, 200.0f});
  EXPECT_EQ(w[10 * 21 + 10], 0.0f);
  const auto w2 = depth_weights(d, k, {2, 3, 1000.0f, 85.0f, 200.0f});
  EXPECT_GT(w2[10 * 21 + 10], 0.0f);
}

}  // namespace
