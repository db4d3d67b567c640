// Fusion of synthetic frames and reading the surface back: marching cubes,
// ray casting and surface points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fusion_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/thread_counts.hpp"

namespace {

using namespace qv_geom::tsdf;
using fusion_test::identity_pose;
using fusion_test::look_at;

const CameraIntrinsics kCam{160, 120, 200.0f, 200.0f, 79.5f, 59.5f};
const Vec3f kCentre{1.0f, -2.0f, 3.0f};
constexpr double kRadius = 10.0;

std::vector<Mat4f> ring_poses(int n, float dist) {
  std::vector<Mat4f> poses;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * float(i) / float(n);
    const float e = 0.5f * std::sin(2.0f * a);
    const Vec3f eye{kCentre[0] + dist * std::cos(a) * std::cos(e), kCentre[1] + dist * std::sin(e),
                    kCentre[2] + dist * std::sin(a) * std::cos(e)};
    poses.push_back(look_at(eye, kCentre, {0, 1, 0}));
  }
  return poses;
}

template <class Hit>
TsdfVolume fuse(const std::vector<Mat4f>& poses, Hit&& hit, double sigma, double holes) {
  TsdfVolume vol({0.25f, 1.0f, 64.0f});
  for (size_t i = 0; i < poses.size(); ++i) {
    auto d = fusion_test::render(kCam, poses[i], hit);
    fusion_test::degrade(d, sigma, holes, 100 + i);
    vol.integrate(d, kCam, poses[i]);
  }
  return vol;
}

double sphere_error(const Vec3f& p) {
  double s = 0;
  for (int a = 0; a < 3; ++a) s += (double(p[a]) - kCentre[a]) * (double(p[a]) - kCentre[a]);
  return std::fabs(std::sqrt(s) - kRadius);
}

float outward(const Vec3f& p, const Vec3f& n) { return qv_mesh::dot(qv_mesh::sub(p, kCentre), n); }

class FusedSphere : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vol_ = new TsdfVolume(fuse(
        ring_poses(8, 45.0f), [](const auto& r) { return fusion_test::hit_sphere(r, kCentre, kRadius); }, 0.02, 0.05));
  }
  static void TearDownTestSuite() { delete vol_; }
  static TsdfVolume* vol_;
};
TsdfVolume* FusedSphere::vol_ = nullptr;

TEST_F(FusedSphere, MeshReproducesSurfaceWithinAVoxel) {
  const qv_mesh::TriMesh m = vol_->extract_mesh();
  ASSERT_GT(m.faces.size(), 1000u);
  ASSERT_TRUE(m.normals);
  double worst = 0;
  size_t inward = 0;
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    worst = std::max(worst, sphere_error(m.vertices[i]));
    inward += outward(m.vertices[i], (*m.normals)[i]) <= 0.0f;
  }
  EXPECT_LT(worst, 0.25);
  EXPECT_EQ(inward, 0u);
  // Welded: every edge is shared by at most two faces.
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  for (const auto& f : m.faces)
    for (int c = 0; c < 3; ++c) ++uses[{std::min(f[c], f[(c + 1) % 3]), std::max(f[c], f[(c + 1) % 3])}];
  for (const auto& [e, n] : uses) ASSERT_LE(n, 2);
  // A weight floor above every weight leaves nothing.
  EXPECT_TRUE(vol_->extract_mesh_with(1000.0f).faces.empty());
}

TEST_F(FusedSphere, RaycastSeesTheSurface) {
  const Mat4f pose = look_at({kCentre[0], kCentre[1] + 5.0f, kCentre[2] - 40.0f}, kCentre, {0, 1, 0});
  const auto [verts, normals] = vol_->raycast(kCam, pose);
  ASSERT_EQ(verts.size(), size_t(kCam.width) * kCam.height);
  size_t hits = 0, expected = 0;
  for (uint32_t v = 0; v < kCam.height; ++v)
    for (uint32_t u = 0; u < kCam.width; ++u) {
      const size_t i = size_t(v) * kCam.width + u;
      const bool truth = fusion_test::hit_sphere(fusion_test::pixel_ray(kCam, pose, u, v), kCentre, kRadius - 0.5).has_value();
      expected += truth;
      if (std::isnan(verts[i][0])) {
        EXPECT_TRUE(std::isnan(normals[i][0]));
        continue;
      }
      ++hits;
      EXPECT_LT(sphere_error(verts[i]), 0.25);
      EXPECT_NEAR(qv_mesh::dot(normals[i], normals[i]), 1.0f, 1e-4);
      EXPECT_GT(outward(verts[i], normals[i]), 0.0f);
    }
  EXPECT_GT(double(hits), 0.95 * double(expected));
}

TEST_F(FusedSphere, SurfacePointsAndDeterminism) {
  const auto runs = qv_jobs::under_thread_counts([] { return vol_->extract_cloud(); });
  const qv_mesh::PointCloud& c = runs[0];
  ASSERT_TRUE(c.normals);
  ASSERT_EQ(c.normals->size(), c.points.size());
  ASSERT_GT(c.points.size(), 1000u);
  for (size_t i = 0; i < c.points.size(); ++i) {
    ASSERT_LT(sphere_error(c.points[i]), 0.25);
    ASSERT_GT(outward(c.points[i], (*c.normals)[i]), 0.0f);
  }
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
  const auto meshes = qv_jobs::under_thread_counts([] { return vol_->extract_mesh(); });
  EXPECT_EQ(meshes[1], meshes[0]);
  EXPECT_EQ(meshes[2], meshes[0]);
}

TEST(TsdfSurface, FusedMeshFollowsRenderedMesh) {
  const qv_mesh::TriMesh truth = fusion_test::smooth_blob(kCentre, 9.0f, 60, 120);
  const auto bvh = *qv_geom::bvh::Bvh::build(truth);
  const TsdfVolume vol = fuse(
      ring_poses(10, 40.0f), [&](const auto& r) { return fusion_test::hit_mesh(r, bvh); }, 0.0, 0.02);
  const qv_mesh::TriMesh m = vol.extract_mesh();
  ASSERT_GT(m.faces.size(), 1000u);
  float worst = 0;
  for (const auto& v : m.vertices) worst = std::max(worst, bvh.closest_point(v, 10.0f)->distance);
  EXPECT_LT(worst, 0.25f);
}

TEST(TsdfSurface, EmptyVolume) {
  const TsdfVolume vol({0.25f, 1.0f, 64.0f});
  const auto m = vol.extract_mesh();
  EXPECT_TRUE(m.vertices.empty());
  ASSERT_TRUE(m.normals);
  EXPECT_TRUE(m.normals->empty());
  const auto c = vol.extract_cloud();
  EXPECT_TRUE(c.points.empty());
  EXPECT_TRUE(c.normals && c.normals->empty());
  const auto [v, n] = vol.raycast(kCam, identity_pose());
  EXPECT_EQ(v.size(), size_t(kCam.width) * kCam.height);
  EXPECT_TRUE(std::isnan(v[0][0]) && std::isnan(n[100][2]));
  EXPECT_TRUE(vol.raycast({0, 5, 1, 1, 0, 0}, identity_pose()).first.empty());
}

// Volume filled by hand: every voxel of the listed blocks observed with
// value f(voxel).
template <class F>
TsdfVolume filled(std::vector<Vec3i> blocks, TsdfParams p, F&& f) {
  TsdfVolume vol(p);
  for (const Vec3i& b : blocks) {
    vol.index.insert(b, uint32_t(vol.blocks.size()));
    vol.keys.push_back(b);
    auto blk = std::make_unique<Block>();
    for (int i = 0; i < 512; ++i) {
      blk->tsdf[i] = f(Vec3i{8 * b[0] + (i & 7), 8 * b[1] + ((i >> 3) & 7), 8 * b[2] + (i >> 6)});
      blk->weight[i] = 1.0f;
    }
    vol.blocks.push_back(std::move(blk));
    if (!vol.bounds) vol.bounds = std::pair{b, b};
    for (int a = 0; a < 3; ++a) {
      vol.bounds->first[a] = std::min(vol.bounds->first[a], b[a]);
      vol.bounds->second[a] = std::max(vol.bounds->second[a], b[a]);
    }
  }
  return vol;
}

// Camera on the -x side looking along +x through the 1x1 image's pixel.
Mat4f along_x(float x0) {
  Mat4f m{};
  m[0] = {0, 1, 0, 0};
  m[1] = {0, 0, 1, 0};
  m[2] = {1, 0, 0, 0};
  m[3] = {x0, 0.5f, 0.5f, 1};
  return m;
}
const CameraIntrinsics kOnePixel{1, 1, 100.0f, 100.0f, 0.0f, 0.0f};

TEST(TsdfRaycast, CrossingRules) {
  const TsdfParams p{1.0f, 4.0f, 64.0f};
  // Plane at x = 10.5: positive before it, negative after.
  auto plane = [](Vec3i v) { return std::clamp((10.5f - float(v[0])) / 4.0f, -1.0f, 1.0f); };
  const TsdfVolume vol = filled({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, p, plane);
  auto hit_x = [&](const TsdfVolume& v, float x0) { return v.raycast(kOnePixel, along_x(x0)).first[0][0]; };
  EXPECT_NEAR(hit_x(vol, -30.0f), 10.5f, 1e-3);
  // Camera inside the box starts at t = 0 and still finds the crossing.
  EXPECT_NEAR(hit_x(vol, 2.0f), 10.5f, 1e-3);
  // Starting behind the surface: a miss (no back faces).
  EXPECT_TRUE(std::isnan(hit_x(vol, 14.0f)));
  // A reversed field crosses from negative to positive only: nothing.
  const TsdfVolume rev = filled({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, p, [&](Vec3i v) { return -plane(v); });
  EXPECT_TRUE(std::isnan(hit_x(rev, -30.0f)));
  // An unallocated block between the camera side and the surface drops the
  // held sample: the next sample (negative) ends the ray as a miss.
  const TsdfVolume gap = filled({{0, 0, 0}, {2, 0, 0}}, p, [](Vec3i v) { return v[0] < 12 ? 0.5f : -0.5f; });
  EXPECT_TRUE(std::isnan(hit_x(gap, -30.0f)));
  // Adjacent allocated blocks keep it.
  const TsdfVolume joined = filled({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, p, [](Vec3i v) { return v[0] < 12 ? 0.5f : -0.5f; });
  EXPECT_NEAR(hit_x(joined, -30.0f), 11.5f, 1.0f);
  // A ray that misses the box leaves the marker.
  EXPECT_TRUE(std::isnan(vol.raycast(kOnePixel, [] {
                           Mat4f m = along_x(-30.0f);
                           m[3][1] = 100.0f;
                           return m;
                         }())
                             .first[0][0]));
}

TEST(TsdfRaycast, MarchEndsFarFromTheOrigin) {
  // Near the end of the block range with the camera far behind, half a voxel
  // is below half a float step of t: the march must still move on.
  const TsdfParams p{1.0f, 4.0f, 64.0f};
  const int32_t kx = 1048000;
  const float x_plane = float(8 * kx) + 6.5f;
  const TsdfVolume vol = filled({{kx, 0, 0}, {kx + 1, 0, 0}}, p, [&](Vec3i v) {
    return std::clamp((x_plane - float(v[0])) / 4.0f, -1.0f, 1.0f);
  });
  const auto [verts, normals] = vol.raycast(kOnePixel, along_x(-3.0e7f));
  ASSERT_FALSE(std::isnan(verts[0][0]));
  EXPECT_NEAR(verts[0][0], x_plane, 8.0f);
  EXPECT_LT(normals[0][0], -0.9f);
}

TEST(TsdfCloud, EdgeRules) {
  const TsdfParams p{0.3f, 1.5f, 64.0f};  // jump limit 0.6
  // Values along x in block 0: 0 at x = 2, negative from x = 3.
  auto field = [](Vec3i v) -> float {
    if (v[0] <= 1) return 0.4f;
    if (v[0] == 2) return 0.0f;
    if (v[0] <= 5) return -0.3f;
    return 0.5f;  // x = 6, 7: +0.5 next to -0.3 is a jump of 0.8
  };
  const TsdfVolume vol = filled({{0, 0, 0}}, p, field);
  const auto c = vol.extract_cloud();
  // Only the 0 -> negative edges in x (x = 2 -> 3) of the cells whose
  // gradient exists yield points, at the zero voxel itself.
  ASSERT_FALSE(c.points.empty());
  for (const auto& pt : c.points) EXPECT_FLOAT_EQ(pt[0], 2.0f * 0.3f);
  // Order independence: the same blocks allocated in another order.
  auto two = [&](std::vector<Vec3i> order) {
    return filled(order, p, [](Vec3i v) { return std::clamp((5.5f - float(v[1])) / 5.0f, -1.0f, 1.0f); });
  };
  const TsdfVolume a = two({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}), b = two({{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  EXPECT_EQ(a.extract_cloud(), b.extract_cloud());
  EXPECT_EQ(a.extract_mesh(), b.extract_mesh());
  EXPECT_FALSE(a.extract_mesh().faces.empty());
}

}  // namespace
