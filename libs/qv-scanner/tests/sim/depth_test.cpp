#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qv_jobs/thread_counts.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner::sim {
namespace {

// A square of side 2 * half in the plane through `centre` spanned by u and v
// (unit), wound so that its normal is u x v.
qv_mesh::TriMesh square(Vec3f centre, Vec3f u, Vec3f v, float half) {
  auto at = [&](float a, float b) {
    return Vec3f{centre[0] + a * u[0] + b * v[0], centre[1] + a * u[1] + b * v[1], centre[2] + a * u[2] + b * v[2]};
  };
  return qv_mesh::TriMesh({at(-half, -half), at(half, -half), at(half, half), at(-half, half)}, {{0, 1, 2}, {0, 2, 3}});
}

qv_mesh::TriMesh flipped(qv_mesh::TriMesh m) {
  for (auto& f : m.faces) std::swap(f[1], f[2]);
  return m;
}

const CameraPose kLookUp{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};

SceneMesh scene_of(const qv_mesh::TriMesh& m) {
  auto s = prepare_scene(m);
  EXPECT_TRUE(s);
  return std::move(*s);
}

TEST(SimDepth, PlaneGivesItsDistanceAlongTheAxisInEveryPixel) {
  const auto k = sim_intrinsics(64, 40);
  const SceneMesh plane = scene_of(square({0, 0, 120}, {1, 0, 0}, {0, 1, 0}, 500));
  const auto query = mesh_query(plane);
  const auto img = SimDevice::depth_image(k, {7, 0.0f, 0.0f}, kLookUp, 0, query);
  ASSERT_EQ(img.size(), 64u * 40u);
  for (size_t p = 0; p < img.size(); ++p) {
    EXPECT_NEAR(img[p], 120.0f, 1e-4f) << p;
  }
  EXPECT_NEAR(img[0], 120.0f, 1e-4f);
  EXPECT_NEAR(img.back(), 120.0f, 1e-4f);
  // Back side alike.
  const SceneMesh back = scene_of(flipped(square({0, 0, 120}, {1, 0, 0}, {0, 1, 0}, 500)));
  EXPECT_EQ(SimDevice::depth_image(k, {7, 0.0f, 0.0f}, kLookUp, 0, mesh_query(back)), img);
  // Beyond 1000 mm nothing returns.
  const SceneMesh far = scene_of(square({0, 0, 1001}, {1, 0, 0}, {0, 1, 0}, 5000));
  for (float d : SimDevice::depth_image(k, {7, 0.0f, 0.0f}, kLookUp, 0, mesh_query(far))) ASSERT_EQ(d, 0.0f);
}

TEST(SimDepth, GrazingIncidenceReturnsNothing) {
  // A plane through (0, 0, 100) whose normal leans 75 degrees from the axis:
  // rays toward one side of the image meet it beyond 80.2 degrees.
  const float b = 75.0f * 3.14159265f / 180.0f;
  const Vec3f n = {std::sin(b), 0.0f, -std::cos(b)};
  const Vec3f u = {std::cos(b), 0.0f, std::sin(b)};
  const Vec3f v = {0.0f, 1.0f, 0.0f};  // u x v = (-sin b, 0, cos b) = -n
  const SceneMesh plane = scene_of(square({0, 0, 100}, u, v, 2000));
  const auto k = sim_intrinsics(160, 20);
  const auto query = mesh_query(plane);
  const auto img = SimDevice::depth_image(k, {7, 0.0f, 0.0f}, kLookUp, 0, query);
  size_t valid = 0, dark = 0;
  for (size_t p = 0; p < img.size(); ++p) {
    const float xn = (static_cast<float>(p % k.width) - k.cx) / k.fx;
    const float yn = (static_cast<float>(p / k.width) - k.cy) / k.fy;
    const Vec3f d = {xn, yn, 1.0f};
    const float len = std::sqrt(xn * xn + yn * yn + 1.0f);
    const float cosine = std::fabs(qv_mesh::dot(d, n)) / len;
    const float denom = qv_mesh::dot(d, n);
    const float t = (100.0f * n[2]) / denom;  // (P0 . n) / (d . n)
    if (std::fabs(cosine - 0.17f) < 1e-3f) continue;
    if (cosine < 0.17f || !(t > 0.0f) || t > 1000.0f) {
      EXPECT_EQ(img[p], 0.0f) << p;
      ++dark;
    } else {
      EXPECT_NEAR(img[p], t, 1e-3f * t) << p;
      EXPECT_EQ(img[p], query(kLookUp.origin, d)->t);  // noise 0: exactly the hit's t
      ++valid;
    }
  }
  EXPECT_GT(valid, 100u);
  EXPECT_GT(dark, 100u);
}

TEST(SimDepth, HolesAndNoiseDependOnSeedFrameAndPixelOnly) {
  const auto k = sim_intrinsics(160, 100);
  const SceneMesh plane = scene_of(square({0, 0, 120}, {1, 0, 0}, {0, 1, 0}, 500));
  const auto q = mesh_query(plane);
  const NoiseSettings holes{11, 0.0f, 0.25f};
  const auto a = SimDevice::depth_image(k, holes, kLookUp, 3, q);
  size_t zeros = 0;
  for (float d : a) zeros += d == 0.0f;
  EXPECT_NEAR(static_cast<double>(zeros) / a.size(), 0.25, 0.02);
  EXPECT_EQ(SimDevice::depth_image(k, holes, kLookUp, 3, q), a);
  const auto other_frame = SimDevice::depth_image(k, holes, kLookUp, 4, q);
  const auto other_seed = SimDevice::depth_image(k, {12, 0.0f, 0.25f}, kLookUp, 3, q);
  EXPECT_NE(other_frame, a);
  EXPECT_NE(other_seed, a);
  // Only the holes move: every measured pixel keeps its value.
  for (size_t p = 0; p < a.size(); ++p) {
    if (a[p] != 0.0f && other_frame[p] != 0.0f) {
      ASSERT_EQ(a[p], other_frame[p]);
    }
  }
  for (float d : SimDevice::depth_image(k, {11, 0.0f, 0.0f}, kLookUp, 3, q)) ASSERT_NE(d, 0.0f);

  // Noise: zero mean, the requested spread, independent between frames.
  const auto n1 = SimDevice::depth_image(k, {11, 0.5f, 0.0f}, kLookUp, 1, q);
  const auto n2 = SimDevice::depth_image(k, {11, 0.5f, 0.0f}, kLookUp, 2, q);
  double sum = 0, sq = 0, cross = 0;
  for (size_t p = 0; p < n1.size(); ++p) {
    const double e1 = n1[p] - 120.0, e2 = n2[p] - 120.0;
    sum += e1;
    sq += e1 * e1;
    cross += e1 * e2;
  }
  const double m = static_cast<double>(n1.size());
  EXPECT_NEAR(sum / m, 0.0, 0.02);
  EXPECT_NEAR(std::sqrt(sq / m), 0.5, 0.02);
  EXPECT_NEAR(cross / m, 0.0, 0.02);
}

TEST(SimDepth, GoldenNoiseKeys) {
  struct Case {
    uint64_t pixel, seed, frame, key;
    uint32_t u1, u2, u3;  // U_k * 2^24
  };
  const Case cases[] = {
      {0, 0x5CA7D00D, 0, 0x000000005CA7D00Dull, 653477, 5721859, 1073500},
      {1, 0x5CA7D00D, 0, 0xD1B54A328D353D0Eull, 16068825, 5058015, 1626833},
      {255999, 0x5CA7D00D, 7, 0x0BA56C613BEE7E63ull, 7128889, 185534, 15604823},
      {12345, 42, uint64_t{1} << 40, 0xE53B199C36275581ull, 15768850, 11097087, 6534467},
  };
  for (const Case& c : cases) {
    const uint64_t key = noise_key(c.pixel, c.seed, c.frame);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(noise_uniform(key, 1), static_cast<float>(c.u1) * 0x1p-24f);
    EXPECT_EQ(noise_uniform(key, 2), static_cast<float>(c.u2) * 0x1p-24f);
    EXPECT_EQ(noise_uniform(key, 3), static_cast<float>(c.u3) * 0x1p-24f);
  }
  // Never 0, at most 1.
  EXPECT_EQ(noise_uniform(0x5CA7D00D, 0) > 0.0f, true);
}

TEST(SimDepth, RigSceneTiesGoToTheModel) {
  // Along +z from the origin both surfaces are met at z = 50: the model
  // plane face-on (cosine 1), the rig's slanted one at about 45 degrees.
  const SceneMesh model = scene_of(square({0, 0, 50}, {1, 0, 0}, {0, 1, 0}, 10));
  const SceneMesh rig = scene_of(qv_mesh::TriMesh({{-10, -10, 40}, {10, -10, 40}, {0, 10, 60}}, {{0, 1, 2}}));
  const Affine identity;
  const auto q = rig_query(model, identity, &rig);
  const auto tie = q({0, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->t, 50.0f);
  EXPECT_FLOAT_EQ(tie->cos_inc, 1.0f);
  // Elsewhere the nearer surface wins; either alone answers for itself.
  const auto nearer_rig = q({0, -5, 0}, {0, 0, 1});
  ASSERT_TRUE(nearer_rig);
  EXPECT_NEAR(nearer_rig->t, 45.0f, 1e-4f);
  EXPECT_NEAR(nearer_rig->cos_inc, std::sqrt(0.5f), 1e-5f);
  EXPECT_FALSE(rig_query(model, identity, nullptr)({100, 0, 0}, {0, 0, 1}));
  // The ray reaches the model through the scene-to-model transform.
  const Affine lifted = rig_model_to_scene(qv_mesh::Aabb{{-10, -10, 50}, {10, 10, 50}}, 0.0f, 0.0f).inverse();
  const auto moved = rig_query(model, lifted, nullptr)({0, 0, -20}, {0, 0, 1});
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->t, 20.0f, 1e-4f);  // the model now lies on z = 0
}

TEST(SimDepth, IdenticalUnderAnyThreadCount) {
  const auto mesh = typodont_arch(true);
  const SceneMesh scene = scene_of(mesh);
  SimOptions o;
  const auto k = sim_intrinsics(128, 80);
  const auto pose = camera_pose(*mesh.aabb(), 17, o);
  const auto runs = qv_jobs::under_thread_counts(
      [&] { return SimDevice::depth_image(k, {o.seed, o.noise_mm, o.dropout}, pose, 17, mesh_query(scene)); });
  size_t valid = 0;
  for (float d : runs[0]) valid += d > 0.0f;
  EXPECT_GT(valid, runs[0].size() / 3);
  for (const auto& r : runs) EXPECT_TRUE(r == runs[0]);
}

// Tiles asked of the scene at once (the BVH's packets) give the image that
// one ray at a time gives, bit for bit: orbit and rig views, a size whose
// tiles do not fill the border, the rig's enclosure in front of the model.
TEST(SimDepth, TilesAnswerAsSingleRays) {
  const auto mesh = typodont_arch(true);
  const SceneMesh scene = scene_of(mesh);
  const SceneMesh enclosure = scene_of(rig_enclosure());
  SimOptions o;
  const auto k = sim_intrinsics(131, 83);
  const NoiseSettings noise{o.seed, o.noise_mm, 0.1f};
  const Affine to_model = rig_model_to_scene(*mesh.aabb(), 30.0f, 20.0f).inverse();
  const std::pair<CameraPose, SceneQuery> views[] = {{camera_pose(*mesh.aabb(), 5, o), mesh_query(scene)},
                                                     {rig_camera_pose(o), rig_query(scene, to_model, &enclosure)},
                                                     {rig_camera_pose(o), rig_query(scene, to_model, nullptr)}};
  for (const auto& [pose, query] : views) {
    ASSERT_TRUE(query.many);
    const auto tiles = SimDevice::depth_image(k, noise, pose, 3, query);
    const auto single = SimDevice::depth_image(k, noise, pose, 3, SceneQuery(query.one));
    size_t valid = 0;
    for (float d : tiles) valid += d > 0.0f;
    EXPECT_GT(valid, tiles.size() / 10);
    ASSERT_EQ(tiles.size(), single.size());
    EXPECT_EQ(std::memcmp(tiles.data(), single.data(), tiles.size() * sizeof(float)), 0);
  }
}

}  // namespace
}  // namespace qv_scanner::sim
