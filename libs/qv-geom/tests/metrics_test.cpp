#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "qv_geom/metrics.hpp"
#include "non_finite.hpp"

using namespace qv_geom::metrics;
using P = std::vector<Vec3f>;
using L = std::vector<uint16_t>;

namespace {
using geom_values::kNaN;
const TriMesh kUnit({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
TriMesh cloud(P v) { return TriMesh(std::move(v), {}); }
}  // namespace

TEST(Metrics, PointHausdorff) {
  EXPECT_EQ(hausdorff_points_directed(P{{0, 0, 0}}, P{{3, 4, 0}}), 5.0);
  EXPECT_FALSE(hausdorff_points_directed(P{{0, 0, 0}}, P{}));
  EXPECT_FALSE(hausdorff_points_directed(P{}, P{{0, 0, 0}}));
  EXPECT_FALSE(hausdorff_points(P{}, P{{0, 0, 0}}));
  const P a{{0, 0, 0}, {10, 0, 0}}, b{{0, 0, 0}};
  EXPECT_EQ(hausdorff_points_directed(b, a), 0.0);
  EXPECT_EQ(hausdorff_points(a, b), 10.0);
  EXPECT_EQ(hausdorff_points(b, a), 10.0);
  EXPECT_EQ(hausdorff_points(a, a), 0.0);
  // A NaN point of a has no distance: the result is infinite; NaN points of
  // b are never nearest.
  EXPECT_EQ(hausdorff_points_directed(P{{kNaN, 0, 0}}, b), std::numeric_limits<double>::infinity());
  EXPECT_EQ(hausdorff_points_directed(b, P{{kNaN, 0, 0}, {0, 0, 2}}), 2.0);
}

TEST(Metrics, SurfaceHausdorff) {
  EXPECT_EQ(hausdorff_surface_directed(cloud({{0.25f, 0.25f, 1}}), kUnit), 1.0);
  const TriMesh far({{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}, {{0, 1, 2}});
  EXPECT_EQ(hausdorff_surface_directed(cloud({{0, 0, 1}}), far), std::sqrt(5.0));
  EXPECT_EQ(hausdorff_surface_directed(cloud({{0, 1, 0}}), kUnit), 0.0);
  // Edge b-c of the unit triangle.
  EXPECT_DOUBLE_EQ(*hausdorff_surface_directed(cloud({{1, 1, 0}}), kUnit), std::sqrt(0.5));
  EXPECT_FALSE(hausdorff_surface_directed(TriMesh{}, kUnit));
  EXPECT_FALSE(hausdorff_surface_directed(kUnit, cloud({{0, 0, 0}})));
  EXPECT_FALSE(hausdorff_surface(kUnit, cloud({{0, 0, 0}})));
  // Both directions: the lone vertex is 1 from the triangle, the triangle's
  // far corners are sqrt(1 + 0.625) from it.
  const double both = *hausdorff_surface(kUnit, TriMesh({{0.25f, 0.25f, 1}}, {{0, 0, 0}}));
  EXPECT_DOUBLE_EQ(both, std::sqrt(0.75 * 0.75 + 0.25 * 0.25 + 1.0));

  // Faces naming a vertex out of range are skipped, not read.
  TriMesh broken = kUnit;
  broken.faces.push_back({0, 1, 7});
  EXPECT_EQ(hausdorff_surface_directed(cloud({{0.25f, 0.25f, 1}}), broken), 1.0);
  TriMesh only_broken({{0, 0, 0}}, {{0, 1, 2}});
  EXPECT_FALSE(hausdorff_surface_directed(cloud({{0, 0, 1}}), only_broken));
}

TEST(Metrics, LabelAgreement) {
  EXPECT_DOUBLE_EQ(*label_agreement(L{1, 2, 3}, L{1, 2, 4}), 2.0 / 3.0);
  EXPECT_FALSE(label_agreement(L{}, L{}));
  EXPECT_FALSE(label_agreement(L{1, 2}, L{1, 2, 3}));
  EXPECT_EQ(label_agreement_ignoring(L{0, 5, 5}, L{0, 5, 6}, 0), 0.5);
  EXPECT_EQ(label_agreement_ignoring(L{0, 5}, L{7, 5}, 0), 0.5);
  EXPECT_FALSE(label_agreement_ignoring(L{1, 2}, L{0, 0}, 0));
  EXPECT_FALSE(label_agreement_ignoring(L{1}, L{1, 2}, 0));
}
