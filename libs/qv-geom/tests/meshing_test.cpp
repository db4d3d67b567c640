/*
 * Meshes small synthetic point clouds and checks which inputs are refused, when a run is cancelled
 * and where the resulting surface lies. patch gives a flat square with normals and sphere a round
 * cloud without them, so given and estimated normals are both covered. Each call takes a callback
 * that cancels once it returns true. Whole meshes are compared for exact equality to show that
 * thread count, k = 0 instead of 1 and a normal list of the wrong length change nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_geom/meshing.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"

namespace {

using qv_geom::meshing::CloudMeshParams;
using qv_geom::meshing::mesh_from_cloud;
using qv_mesh::PointCloud;
using qv_mesh::Vec3f;
using geom_values::kNaN;
const std::function<bool()> kNever = [] { return false; };

// Grid patch in the plane z = `z` with normals +z.
PointCloud patch(int n, float step, float z, Vec3f offset = {0, 0, 0}) {
  PointCloud c;
  c.normals.emplace();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      c.points.push_back({offset[0] + float(i) * step, offset[1] + float(j) * step, offset[2] + z});
      c.normals->push_back({0, 0, 1});
    }
  return c;
}

PointCloud sphere(size_t n, float r) {
  PointCloud c;
  const double ga = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
  for (size_t i = 0; i < n; ++i) {
    // The half step keeps every point off the poles: for n = 3000 the first z is 1 - 1/3000, so rr
    // stays above zero and no two points coincide there.
    const double z = 1.0 - 2.0 * (double(i) + 0.5) / double(n), rr = std::sqrt(1.0 - z * z), a = ga * double(i);
    c.points.push_back({float(r * rr * std::cos(a)), float(r * rr * std::sin(a)), float(r * z)});
  }
  return c;
}

std::string message(const qv_geom::GeomError& e) { return e.message(); }

TEST(CloudMeshing, Errors) {
  const PointCloud p = patch(4, 0.5f, 0.25f);
  for (auto [v, text] : {std::pair{0.0f, "0"}, std::pair{-1.0f, "-1"}, std::pair{kNaN, "NaN"},
                         std::pair{std::numeric_limits<float>::infinity(), "inf"}})
    EXPECT_EQ(message(mesh_from_cloud(p, {10, v, 0}, kNever).error()), std::string("invalid input: voxel size ") + text);
  PointCloud two = patch(4, 0.5f, 0.25f);
  two.points.resize(2);
  // Shortened together with the points, so the count is what fails here and not a mismatch in
  // length.
  two.normals->resize(2);
  EXPECT_EQ(message(mesh_from_cloud(two, {10, 0.5f, 0}, kNever).error()),
            "invalid input: fewer than three oriented points");
  PointCloud zero = p;
  // All 16 points remain, but a zero normal gives no orientation, so none of them counts.
  for (auto& n : *zero.normals) n = {0, 0, 0};
  EXPECT_EQ(message(mesh_from_cloud(zero, {10, 0.5f, 0}, kNever).error()),
            "invalid input: fewer than three oriented points");
  // Largest coordinate plus the band (3 voxels) against 524270 voxels.
  EXPECT_TRUE(mesh_from_cloud(patch(3, 0.5f, 0, {524267.0f - 1.0f, 0, 0}), {10, 1.0f, 0}, kNever));
  // The last x is 524267.5, and 3 more gives 524270.5, just over; the call above lands on 524270
  // exactly and passes. Floats of this size still hold halves exactly.
  EXPECT_EQ(message(mesh_from_cloud(patch(3, 0.5f, 0, {524267.5f - 1.0f, 0, 0}), {10, 1.0f, 0}, kNever).error()),
            "invalid input: point cloud too large for the voxel size");
  int asked = 0;
  auto cancel = mesh_from_cloud(p, {10, 0.5f, 0}, [&] { return ++asked >= 1; });
  EXPECT_EQ(cancel.error().kind, qv_geom::GeomErrorKind::Cancelled);
  // The first true answer must end the run without another question.
  EXPECT_EQ(asked, 1);
  asked = 0;
  auto late = mesh_from_cloud(p, {10, 0.5f, 0}, [&] { return ++asked >= 3; });
  EXPECT_EQ(late.error().kind, qv_geom::GeomErrorKind::Cancelled);
}

TEST(CloudMeshing, FlatPatchLiesInItsPlane) {
  const PointCloud p = patch(20, 0.25f, 0.25f);
  const auto m = *mesh_from_cloud(p, {10, 0.5f, 0}, kNever);
  ASSERT_GT(m.faces.size(), 50u);
  ASSERT_TRUE(m.normals);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    EXPECT_NEAR(m.vertices[i][2], 0.25f, 1e-6);
    EXPECT_GT((*m.normals)[i][2], 0.99f);  // towards the side the normals point to
  }
  // k = 0 acts as 1.
  EXPECT_EQ(*mesh_from_cloud(p, {0, 0.5f, 0}, kNever), *mesh_from_cloud(p, {1, 0.5f, 0}, kNever));
}

TEST(CloudMeshing, SphereCloudWithEstimatedNormals) {
  const PointCloud s = sphere(3000, 5.0f);
  const auto runs = qv_jobs::under_thread_counts([&] { return *mesh_from_cloud(s, {10, 0.25f, 0}, kNever); });
  const auto& m = runs[0];
  ASSERT_GT(m.faces.size(), 1000u);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const Vec3f& v = m.vertices[i];
    const float r = std::sqrt(qv_mesh::dot(v, v));
    ASSERT_NEAR(r, 5.0f, 0.25f);
    ASSERT_GT(qv_mesh::dot(v, (*m.normals)[i]), 0.0f);
  }
  EXPECT_EQ(runs[1], m);
  EXPECT_EQ(runs[2], m);
  // Normals for only some points are ignored and estimated again.
  PointCloud partial = s;
  // Ten normals for 3000 points, all along +x: using them would give a different mesh.
  partial.normals = std::vector<Vec3f>(10, Vec3f{1, 0, 0});
  EXPECT_EQ(*mesh_from_cloud(partial, {10, 0.25f, 0}, kNever), m);
}

}  // namespace
