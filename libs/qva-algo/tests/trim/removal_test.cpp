#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/trim/removal.hpp"

namespace qva_algo::trim::removal {
namespace {

constexpr double kPi = 3.141592653589793;

// A spherical band between heights zlo and zhi; `inward` winds the faces so
// their normals point at the centre (the inner surface of a cup).
qv_mesh::TriMesh band(double r, double zlo, double zhi, bool inward, size_t rings = 48, size_t seg = 96) {
  qv_mesh::TriMesh m;
  const double t0 = std::acos(std::clamp(zhi / r, -1.0, 1.0)), t1 = std::acos(std::clamp(zlo / r, -1.0, 1.0));
  for (size_t i = 0; i <= rings; ++i) {
    const double t = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(rings);
    for (size_t j = 0; j < seg; ++j) {
      const double p = 2 * kPi * static_cast<double>(j) / static_cast<double>(seg);
      m.vertices.push_back({static_cast<float>(r * std::sin(t) * std::cos(p)),
                            static_cast<float>(r * std::sin(t) * std::sin(p)), static_cast<float>(r * std::cos(t))});
    }
  }
  for (size_t i = 0; i < rings; ++i)
    for (size_t j = 0; j < seg; ++j) {
      const auto a = static_cast<uint32_t>(i * seg + j), b = static_cast<uint32_t>(i * seg + (j + 1) % seg);
      const auto c = static_cast<uint32_t>(a + seg), d = static_cast<uint32_t>(b + seg);
      if (inward) {
        m.faces.push_back({a, b, c});
        m.faces.push_back({b, d, c});
      } else {
        m.faces.push_back({a, c, b});
        m.faces.push_back({b, c, d});
      }
    }
  return m;
}

std::vector<uint8_t> block(size_t nx, size_t ny, size_t x0, size_t y0, size_t w, size_t h) {
  std::vector<uint8_t> m(nx * ny, 0);
  for (size_t x = x0; x < x0 + w; ++x)
    for (size_t y = y0; y < y0 + h; ++y) m[x * ny + y] = 1;
  return m;
}

TEST(TrimRemoval, ErosionBlocksTable) {
  struct Case {
    size_t w, h;
    double step;
    Lock want;
  };
  const Case cases[] = {
      {1, 1, 0.15, {0.02, 0.0, 0.15}},   // 2.25 hundredths round to 2
      {5, 5, 0.15, {0.56, 0.02, 0.45}},  // the centre survives two erosions
      {3, 40, 0.15, {2.7, 0.0, 0.3}},    // a band three cells wide
      {1, 40, 0.3, {3.6, 0.0, 0.3}},     // one cell wide at the coarse step
      {0, 0, 0.15, {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) EXPECT_EQ(erode_lock(block(50, 50, 10, 5, c.w, c.h), 50, 50, c.step), c.want) << c.w;
  // The grid's edge erodes like unlocked cells: a fully locked 5 x 5 grid
  // empties after three erosions.
  EXPECT_EQ(erode_lock(std::vector<uint8_t>(25, 1), 5, 5, 0.15), (Lock{0.56, 0.02, 0.45}));
  // Still locked after 200 erosions: the count stops there.
  const size_t n = 403;
  EXPECT_EQ(erode_lock(std::vector<uint8_t>(n * n, 1), n, n, 0.15).deepest_mm, 30.0);
}

TEST(TrimRemoval, Arange) {
  EXPECT_EQ(arange(0, 1, 0.3).size(), 4u);
  EXPECT_DOUBLE_EQ(arange(0, 1, 0.3)[3], 0.9);
  EXPECT_TRUE(arange(1, 1, 0.3).empty());
  EXPECT_TRUE(arange(0, NAN, 0.3).empty());
}

TEST(TrimRemoval, SphereInCupIsLocked) {
  const qv_mesh::TriMesh tooth = band(5.0, -5.0, 5.0, false);
  const auto tbvh = *Bvh::build(tooth);
  // The cup reaches 3 mm below the equator: its inner face under the bulge
  // holds the aligner (the ring between r = 4.37 and 5 in plan).
  const qv_mesh::TriMesh cup = band(5.3, -3.0, 5.3, true);
  const auto cbvh = *Bvh::build(cup);
  const auto r = path_lock(cup, cbvh, &tbvh, {0, 0});
  ASSERT_TRUE(r);
  const double ring = kPi * (25.0 - (5.3 * 5.3 - 9.0));
  EXPECT_NEAR(r->lock.area_mm2, ring, 0.15 * ring);
  RecordProperty("area_mm2", std::to_string(r->lock.area_mm2));
  RecordProperty("deep_mm2", std::to_string(r->lock.deep_mm2));
  RecordProperty("deepest_mm", std::to_string(r->lock.deepest_mm));
  EXPECT_GT(r->lock.deepest_mm, 0.15);
  EXPECT_EQ(r->shear, (Vec2{0, 0}));
  // Bit-identical under 1, 2 and 8 threads.
  const auto runs = qv_jobs::under_thread_counts([&] { return *path_lock(cup, cbvh, &tbvh, {0.05, -0.02}); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  // A cup that stops above the equator stands on upward faces only.
  const qv_mesh::TriMesh shallow = band(5.3, 0.5, 5.3, true);
  const auto sbvh = *Bvh::build(shallow);
  EXPECT_EQ(path_lock(shallow, sbvh, &tbvh, {0, 0})->lock, Lock{});
}

qv_mesh::TriMesh plate(float z, float half) {
  qv_mesh::TriMesh m;
  m.vertices = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
  m.faces = {{0, 1, 2}, {0, 2, 3}};  // facing up
  return m;
}

TEST(TrimRemoval, ToleranceUnderACrown) {
  const qv_mesh::TriMesh crown = plate(1.0f, 2.0f);
  const auto tbvh = *Bvh::build(crown);
  for (const auto& [z, locked] : {std::pair{0.95f, false}, std::pair{0.85f, true}}) {
    const qv_mesh::TriMesh a = plate(z, 1.0f);
    const auto abvh = *Bvh::build(a);
    EXPECT_EQ(path_lock(a, abvh, &tbvh, {0, 0})->lock.area_mm2 > 0.0, locked) << z;
  }
}

TEST(TrimRemoval, DegenerateInputsAndRigidChoice) {
  const qv_mesh::TriMesh cup = band(5.3, -3.0, 5.3, true, 12, 24);
  const auto cbvh = *Bvh::build(cup);
  const std::vector<Vec2> two{{0, 0}, {0.1, 0}};
  for (const auto& l : removal_lock(cup, cbvh, nullptr, two, 0.3)) EXPECT_EQ(*l, Lock{});
  const qv_mesh::TriMesh empty;
  const auto ebvh = *Bvh::build(empty);
  EXPECT_EQ(removal_lock(empty, ebvh, &cbvh, two, 0.15).size(), 2u);
  EXPECT_EQ(*path_lock(empty, ebvh, &cbvh, {0.2, 0}), (Removal{Lock{}, {0.2, 0}}));
  // Nothing locks without teeth: the mean path wins the tie.
  const std::vector<Vec2> paths{{0.1, 0.0}, {0.3, 0.2}};
  EXPECT_EQ(rigid_lock(cup, cbvh, nullptr, paths)->shear, (Vec2{0.2, 0.1}));
  EXPECT_EQ(rigid_lock(cup, cbvh, nullptr, {})->shear, (Vec2{0, 0}));
  // A grid beyond the cell budget gives no lock rather than a false zero.
  qv_mesh::TriMesh wide = cup;
  wide.vertices.push_back({4000.0f, 4000.0f, 0.0f});
  EXPECT_FALSE(path_lock(wide, cbvh, &cbvh, {0, 0}));
}

TEST(TrimRemoval, JsonForm) {
  const Removal r{{0.56, 0.02, 0.45}, {0.1, 0.0}};
  EXPECT_EQ(*qv_json::to_text(r), R"({"lock":{"area_mm2":0.56,"deep_mm2":0.02,"deepest_mm":0.45},"shear":[0.1,0.0]})");
}

}  // namespace
}  // namespace qva_algo::trim::removal
