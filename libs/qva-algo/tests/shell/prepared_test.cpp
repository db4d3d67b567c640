/*
 * Checks the geometry queries on a tooth mesh with a unit cube, whose answers can be worked out by
 * hand. Prepared::make either refuses a mesh or returns the object that hit and surface are then
 * called on. signed_volume works on bare vertices and faces and needs no such step.
 */
#include "qva_algo/shell/bridge/prepared.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "shell_test_util.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;
using namespace qva_algo::shell::bridge;
using shell_test::box;

TEST(ShellPrepared, SignedVolumeOfCube) {
  auto cube = box(11, {0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(signed_volume(cube.vertices, cube.faces), 1.0);
  // Swapping two corners reverses each face's winding, which flips the sign of the volume and
  // keeps its size.
  for (auto& f : cube.faces) std::swap(f[1], f[2]);
  EXPECT_DOUBLE_EQ(signed_volume(cube.vertices, cube.faces), -1.0);
  EXPECT_EQ(signed_volume(cube.vertices, {}), 0.0);
  const auto ball = shell_test::sphere(11, {3, 4, 5}, 2.0);
  // The exact ball holds about 33.5; the wide margin allows for its flat faces. Its centre is off
  // the origin, so position must not matter.
  EXPECT_NEAR(signed_volume(ball.vertices, ball.faces), 4.0 / 3.0 * 3.14159265 * 8.0, 1.5);
}

TEST(ShellPrepared, RefusesWhatCannotBePrepared) {
  auto cube = box(11, {0, 0, 0}, {1, 1, 1});
  auto no_faces = cube;
  no_faces.faces.clear();
  auto bad = cube;
  bad.faces[3][1] = 99;
  auto nan = cube;
  nan.vertices[2][0] = std::nan("");
  EXPECT_FALSE(Prepared::make(no_faces.view()));
  EXPECT_FALSE(Prepared::make(bad.view()));
  EXPECT_FALSE(Prepared::make(nan.view()));
  EXPECT_FALSE(Prepared::make(shell_test::OwnedTooth{cube.fdi, {}, {}}.view()));
  const auto p = Prepared::make(cube.view());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->centre, (Vec3{0.5, 0.5, 0.5}));
  // Half the side length, not the half diagonal of about 0.87.
  EXPECT_EQ(p->extent, 0.5);
  EXPECT_EQ(p->mean, (Vec3{0.5, 0.5, 0.5}));
  // The vertices are not copied: p points into cube, which must outlive it.
  EXPECT_EQ(p->vertices.data(), cube.vertices.data());
}

TEST(ShellPrepared, Hit) {
  const auto cube = box(11, {0, 0, 0}, {1, 1, 1});
  const auto p = *Prepared::make(cube.view());
  const Vec3 x{1, 0, 0};
  // From outside: the face at x = 0, whose normal is -x.
  auto h = p.hit({-2, 0.3, 0.6}, {2, 0, 0}, x);
  ASSERT_TRUE(h);
  // The direction has length 2, yet the result is 2.0 and not 1.0: it is a distance, not a
  // multiple of the direction.
  EXPECT_NEAR(h->first, 2.0, 1e-12);
  EXPECT_NEAR(h->second, -1.0, 1e-12);
  // From inside towards +x: the far face, facing +x.
  h = p.hit({0.25, 0.3, 0.6}, x, x);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->first, 0.75, 1e-12);
  EXPECT_NEAR(h->second, 1.0, 1e-12);
  // A surface at the origin is not reported; beyond 15 neither.
  h = p.hit({0.0, 0.3, 0.6}, {-1, 0, 0}, x);
  EXPECT_FALSE(h);
  EXPECT_FALSE(p.hit({-15.5, 0.3, 0.6}, x, x));
  EXPECT_TRUE(p.hit({-14.5, 0.3, 0.6}, x, x));
  // Along the diagonal shared by the two faces of x = 1: one answer, the
  // lower face's normal.
  h = p.hit({3, 0.5, 0.5}, {-1, 0, 0}, x);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->first, 2.0, 1e-12);
  // The ray runs towards -x but the value is +1: the normal is measured against the axis passed
  // last, not against the ray.
  EXPECT_NEAR(h->second, 1.0, 1e-12);
  EXPECT_FALSE(p.hit({-2, 3, 0.5}, x, x));
}

TEST(ShellPrepared, Surface) {
  const auto cube = box(11, {0, 0, 0}, {1, 1, 1});
  const auto p = *Prepared::make(cube.view());
  EXPECT_EQ(p.surface({1.0, 0.5, 0.5}, 1.0), 0.0);
  EXPECT_NEAR(p.surface({1.3, 0.5, 0.5}, 1.0), 0.3, 1e-12);
  // The nearest point is on an edge: the offsets 0.3 and 0.4 give 0.5.
  EXPECT_NEAR(p.surface({1.3, 1.4, 0.5}, 1.0), 0.5, 1e-12);
  // An inside point also gets a positive distance, here 0.4 down to z = 0.
  EXPECT_NEAR(p.surface({0.5, 0.5, 0.4}, 1.0), 0.4, 1e-12);
  // The surface is 2 away, beyond the search limit of 1, which gives infinity.
  EXPECT_EQ(p.surface({3.0, 0.5, 0.5}, 1.0), std::numeric_limits<double>::infinity());
}

}  // namespace
