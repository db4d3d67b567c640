#include "qv_scanner/editor/editor.hpp"
#include "../support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qv_scanner::editor {
namespace {

// Points on a sphere of radius 5 mm (a Fibonacci lattice), with normals.
qv_mesh::PointCloud sphere_cloud(size_t n) {
  qv_mesh::PointCloud c;
  c.normals.emplace();
  const float golden = std::numbers::pi_v<float> * (3.0f - std::sqrt(5.0f));
  for (size_t i = 0; i < n; ++i) {
    const float y = 1.0f - 2.0f * (float(i) + 0.5f) / float(n);
    const float r = std::sqrt(1.0f - y * y);
    const float a = golden * float(i);
    const qv_mesh::Vec3f u{r * std::cos(a), y, r * std::sin(a)};
    c.points.push_back({5.0f * u[0], 5.0f * u[1], 5.0f * u[2]});
    c.normals->push_back(u);
  }
  return c;
}

// A square grid of side x side vertices: 2 (side - 1)^2 faces.
qv_mesh::TriMesh grid_at(uint32_t side, float z) {
  qv_mesh::TriMesh m;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) m.vertices.push_back({float(x), float(y), z});
  for (uint32_t y = 0; y + 1 < side; ++y)
    for (uint32_t x = 0; x + 1 < side; ++x) {
      const uint32_t a = y * side + x;
      m.faces.push_back({a, a + 1, a + side});
      m.faces.push_back({a + 1, a + side + 1, a + side});
    }
  return m;
}

using scanner_test::kNever;

TEST(ScanEditor, TwentyOneBuildsGiveTwentyUndos) {
  ScanEditor e(sphere_cloud(3000));
  EXPECT_TRUE(e.unedited());
  for (int i = 0; i < 21; ++i) {
    auto r = e.build_mesh(i % 2 ? 0.5f : 0.6f, kNever);
    ASSERT_TRUE(r) << r.error().message();
  }
  const auto last = e.mesh()->faces.size();
  int undos = 0;
  while (e.undo()) ++undos;
  EXPECT_EQ(undos, 20);
  ASSERT_NE(e.mesh(), nullptr);  // the first build fell off the history
  EXPECT_FALSE(e.undo());
  int redos = 0;
  while (e.redo()) ++redos;
  EXPECT_EQ(redos, 20);
  EXPECT_EQ(e.mesh()->faces.size(), last);
  EXPECT_TRUE(e.mesh()->normals);

  // A new change empties redo; undoing a cloud edit makes the cloud unedited again.
  ASSERT_TRUE(e.undo());
  e.set_cloud(sphere_cloud(100));
  EXPECT_FALSE(e.can_redo());
  EXPECT_FALSE(e.unedited());
  EXPECT_EQ(e.mesh(), nullptr);
  EXPECT_EQ(e.summary().at("points"), 100);
  ASSERT_TRUE(e.undo());
  EXPECT_TRUE(e.unedited());
  EXPECT_EQ(e.summary().at("mesh_faces"), e.mesh()->faces.size());
}

TEST(ScanEditor, FailedBuildsChangeNothing) {
  ScanEditor e(sphere_cloud(500));
  struct Bad {
    float r;
    const char* message;
  };
  for (const auto& b : {Bad{0.01f, "invalid parameter: resolution_mm 0.01 not in [0.05, 5]"},
                        Bad{10.0f, "invalid parameter: resolution_mm 10 not in [0.05, 5]"},
                        Bad{std::nanf(""), "invalid parameter: resolution_mm nan not in [0.05, 5]"},
                        Bad{std::numeric_limits<float>::infinity(),
                            "invalid parameter: resolution_mm inf not in [0.05, 5]"}}) {
    auto r = e.build_mesh(b.r, kNever);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.message);
  }
  EXPECT_EQ(e.build_mesh(0.5f, [] { return true; }).error().code(), "cancelled");
  EXPECT_EQ(ScanEditor(qv_mesh::PointCloud{}).build_mesh(0.5f, kNever).error().message(), "nothing to process: cloud");
  EXPECT_EQ(e.replace_mesh(qv_mesh::TriMesh{}).error().message(), "nothing to process: mesh");
  EXPECT_FALSE(e.can_undo());
  EXPECT_EQ(e.mesh(), nullptr);
  EXPECT_EQ(finite3({1, 2, std::nanf("")}).error().message(), "invalid parameter: point must be finite");
  EXPECT_TRUE(finite3({1, 2, 3}));
}

// Twenty snapshots of 500,000-face meshes would keep gigabytes alive; the
// byte budget drops the oldest instead, and the newest states stay undoable.
TEST(ScanEditor, SnapshotsStayWithinTheirByteBudget) {
  constexpr uint64_t kBudget = 64ull << 20;
  ScanEditor e(sphere_cloud(10), kBudget);
  const auto big = grid_at(501, 0.0f);  // 500,000 faces
  ASSERT_EQ(big.faces.size(), 500000u);
  uint64_t one = 0;
  for (int i = 0; i < 21; ++i) {
    auto m = big;
    m.vertices[0][2] = float(i);  // tells the states apart
    auto r = e.replace_mesh(std::move(m));
    ASSERT_TRUE(r);
    one = e.mesh()->approx_bytes();
    EXPECT_LE(e.history_bytes(), kBudget);
  }
  EXPECT_GT(one * 20, kBudget);  // the budget is what limits here, not the count
  const size_t kept = e.undo_depth();
  EXPECT_GE(kept, size_t(kBudget / one) - 1);
  EXPECT_LT(kept, 20u);
  for (size_t i = 0; i < kept; ++i) ASSERT_TRUE(e.undo());
  EXPECT_FALSE(e.undo());
  ASSERT_NE(e.mesh(), nullptr);
  EXPECT_EQ(e.mesh()->vertices[0][2], float(20 - kept));
  EXPECT_LE(e.history_bytes(), kBudget);
}

}  // namespace
}  // namespace qv_scanner::editor
