#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "meshes.hpp"
#include "qva_algo/manual/fill.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::manual::fill;

// A round bump 4 mm high on a flat gum, with a groove at its foot.
struct Bump {
  manual_meshes::Mesh m;
  std::vector<uint16_t> labels;
  uint32_t top = 0;
  Bump() {
    m.grid(80, 80, 0.25, [](double x, double y) {
      const double r = std::hypot(x - 10.0, y - 10.0);
      const double z = r < 3.0 ? 4.0 * std::sqrt(1.0 - (r / 3.0) * (r / 3.0)) : -0.5 * std::exp(-(r - 3.0) * 2.0);
      return Vec3{x, y, z};
    });
    labels.assign(m.v.size(), 0);
    top = m.at(40, 40);
  }
};

constexpr Vec3 kUp{0.0, 0.0, 1.0};

TEST(RegionFill, RefusesUnusableInput) {
  const Bump b;
  const auto scan = manual::Scan::make(b.m.v, b.m.t).value();
  const CrownFillParams p;
  ASSERT_FALSE(fill_region(scan, b.labels, b.top, 41, kUp, p).empty());
  EXPECT_EQ(fill_region(scan, b.labels, b.top, 41, {0.0, 0.0, 10.0}, p), fill_region(scan, b.labels, b.top, 41, kUp, p));
  for (const Vec3& up : {Vec3{0, 0, 0}, Vec3{0, 0, INFINITY}, Vec3{NAN, 0, 1}}) {
    EXPECT_TRUE(fill_region(scan, b.labels, b.top, 41, up, p).empty());
    EXPECT_TRUE(fill_region(scan, b.labels, b.top, 0, up, p).empty());
  }
  const std::vector<uint16_t> short_labels(b.labels.begin(), b.labels.end() - 1);
  EXPECT_TRUE(fill_region(scan, short_labels, b.top, 41, kUp, p).empty());
  EXPECT_TRUE(fill_region(scan, b.labels, static_cast<uint32_t>(b.m.v.size()), 41, kUp, p).empty());
  for (uint16_t bad : {19, 50, 56, 300}) EXPECT_TRUE(fill_region(scan, b.labels, b.top, bad, kUp, p).empty()) << bad;
  EXPECT_FALSE(fill_region(scan, b.labels, b.top, 55, kUp, p).empty());
  EXPECT_TRUE(fill_region(scan, b.labels, b.top, 0, kUp, p).empty());  // erase on the gum
}

TEST(CrownFill, TakesTheBumpAndNeverAnotherTooth) {
  Bump b;
  const auto scan = manual::Scan::make(b.m.v, b.m.t).value();
  const auto crown = crown_fill(scan, b.labels, b.top, qv_case::Fdi::try_from(41).value(), kUp, {});
  ASSERT_FALSE(crown.empty());
  for (uint32_t v : crown) EXPECT_LT(std::hypot(b.m.v[v][0] - 10.0, b.m.v[v][1] - 10.0), 3.3);
  EXPECT_GT(crown.size(), 300u);
  // Half of the bump carries another tooth: it stays out.
  for (size_t v = 0; v < b.labels.size(); ++v)
    if (b.m.v[v][0] > 10.5) b.labels[v] = 42;
  const auto half = crown_fill(scan, b.labels, b.top, qv_case::Fdi::try_from(41).value(), kUp, {});
  ASSERT_FALSE(half.empty());
  for (uint32_t v : half) EXPECT_NE(b.labels[v], 42);
}

TEST(CrownFill, TinyFragmentsGiveNothing) {
  manual_meshes::Mesh m;
  m.grid(2, 2, 0.25, [](double x, double y) { return Vec3{x, y, 0.0}; });  // 8 triangles
  const auto scan = manual::Scan::make(m.v, m.t).value();
  const std::vector<uint16_t> labels(m.v.size(), 0);
  EXPECT_TRUE(crown_fill(scan, labels, 0, qv_case::Fdi::try_from(11).value(), kUp, {}).empty());
  // Without a crown nothing is known to be spill: an erase changes nothing.
  const std::vector<uint16_t> painted(m.v.size(), 11);
  EXPECT_TRUE(fill_region(scan, painted, 0, 0, kUp, {}).empty());
  // A small crown wholly inside the ball: no gum face, nothing to solve.
  manual_meshes::Mesh n;
  n.grid(4, 4, 0.25, [](double x, double y) { return Vec3{x, y, 0.0}; });
  const auto small = manual::Scan::make(n.v, n.t).value();
  const std::vector<uint16_t> l2(n.v.size(), 0);
  EXPECT_TRUE(crown_fill(small, l2, 12, qv_case::Fdi::try_from(16).value(), kUp, {}).empty());
}

TEST(CrownFillPatch, EdgesAndConductances) {
  manual_meshes::Mesh m = manual_meshes::plane(4, 1.0);
  const uint32_t extra = static_cast<uint32_t>(m.v.size());
  m.v.push_back({0.5, 0.5, 1.0});
  m.t.push_back({0, 1, extra});  // a third face on the edge (0, 1)
  const auto scan = manual::Scan::make(m.v, m.t).value();
  std::vector<uint32_t> all(m.v.size());
  for (uint32_t v = 0; v < all.size(); ++v) all[v] = v;
  const auto p = patch(scan, all, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->faces.size(), 33u);
  // Flat apart from the third face, which edge (0, 1) ignores: every other
  // conductance is its edge length.
  for (const auto& e : p->dual_edges)
    if (e.a != 32 && e.b != 32) {
      const bool diagonal = std::abs(e.conductance - std::sqrt(2.0)) < 1e-12;
      EXPECT_TRUE(diagonal || std::abs(e.conductance - 1.0) < 1e-12) << e.conductance;
    }
  EXPECT_FALSE(patch(scan, std::vector<uint32_t>{0, 1, 2, 5, 6}, {}));
  // Components through the mask, the start always included.
  std::unique_ptr<bool[]> mask(new bool[m.v.size()]());
  mask[1] = mask[2] = true;
  EXPECT_EQ(components_from(0, std::span<const bool>(mask.get(), m.v.size()), scan), (std::vector<uint32_t>{0, 1, 2}));
}

}  // namespace
