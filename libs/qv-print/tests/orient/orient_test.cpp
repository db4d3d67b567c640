/*
 * Checks the search for a print pose from its parts up to the whole: candidate directions, turning
 * and placing a mesh, the flags for the fitting side, and the count of islands that start on it.
 * orient_with joins these into one pose, a rotation with a lift, which must not depend on the
 * thread count; wide_poses then offers further ones. Quaternions are stored as x, y, z, w.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../slice/shapes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_print/orient/fitting.hpp"
#include "qv_print/orient/orient.hpp"
#include "qv_print/support/islands.hpp"
#include "shell_fixture.hpp"

namespace {

using namespace qv_print::orient;
using qv_print::part::Orientation;
using qv_print::part::Quat;

float norm(const Quat& q) { return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]); }

TEST(OrientDirections, FansAndSphere) {
  struct Case {
    float max, step;
    size_t count;
    double last_tilt;
  };
  // The count is the upright direction plus 8 azimuths per tilt: 45 by 15 gives 1 + 3 * 8 = 25. A
  // maximum off the grid becomes the last tilt, so 40 gives 15, 30, 40. No more than 90 tilts are
  // made, hence 1 + 90 * 8 = 721, and a step of 0.1 stops at 9 degrees. A zero maximum, a negative
  // step or NaN leaves only upright.
  for (const auto& c : std::vector<Case>{{45, 15, 25, 45}, {40, 15, 25, 40}, {45, 0.1f, 721, double(90 * 0.1f)},
                                         {1000, 1, 721, 90}, {0, 15, 1, 0}, {45, -1, 1, 0}, {NAN, 15, 1, 0}}) {
    const auto d = tilt_dirs(c.max, c.step);
    EXPECT_EQ(d.size(), c.count) << c.max << " " << c.step;
    EXPECT_EQ(tilt_fan(c.max, c.step).size(), c.count);
    EXPECT_DOUBLE_EQ(d.back().tilt_deg, c.last_tilt);
  }
  const auto s = sphere();
  ASSERT_EQ(s.size(), 1652u);
  EXPECT_EQ(s.front(), (Dir{0, 0}));
  EXPECT_EQ(s.back(), (Dir{180, 0}));
  // Rings shrink towards the poles to keep the spacing about even: 72 directions at the equator,
  // but 6 at 5 degrees, near 72 * sin(5°) = 6.3.
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const Dir& d) { return d.tilt_deg == 90; }), 72);
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const Dir& d) { return d.tilt_deg == 5; }), 6);
}

TEST(OrientDirections, Neighbours) {
  // The eight grid points around the direction, by tilt and then azimuth, which wraps from 0 back
  // to 357.5.
  const auto eq = neighbours({90, 0}, 2.5);
  const std::vector<Dir> want{{87.5, 357.5}, {87.5, 0}, {87.5, 2.5}, {90, 357.5},
                              {90, 2.5},     {92.5, 357.5}, {92.5, 0}, {92.5, 2.5}};
  ASSERT_EQ(eq.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(eq[i].tilt_deg, want[i].tilt_deg);
    EXPECT_NEAR(eq[i].azimuth_deg, want[i].azimuth_deg, 1e-9);
  }
  const auto pole = neighbours({180, 0}, 2.5);
  ASSERT_EQ(pole.size(), 8u);
  // At a pole azimuth means nothing, so the eight lie on one ring 45 degrees apart; index 3 is 3 *
  // 45 = 135.
  EXPECT_EQ(pole[3], (Dir{177.5, 135}));
  EXPECT_TRUE(neighbours({60, 10}, 0).empty());
  const auto cross = neighbours({1, 10}, 2.5);
  // 1 - 2.5 = -1.5 passes over the pole: the tilt turns positive and the azimuth moves to the
  // opposite side.
  EXPECT_DOUBLE_EQ(cross[0].tilt_deg, 1.5);
  EXPECT_GT(cross[1].azimuth_deg, 180);
  // Without a tilt the azimuth has no effect, so upright has one form.
  EXPECT_EQ(tilt_quat(0, 1.3), (Quat{0, 0, 0, 1}));
  EXPECT_EQ(tilt_quat(1.5707963267948966, 0), (Quat{0.70710677f, 0, 0, 0.70710677f}));
}

TEST(OrientPlacement, LongSideTurnAndOrientedMesh) {
  auto rect = [](double deg) {
    std::vector<std::array<float, 2>> pts;
    const double a = deg * kDegToRad;
    for (auto [x, y] : {std::pair{-5.0, -2.0}, {5.0, -2.0}, {5.0, 2.0}, {-5.0, 2.0}})
      pts.push_back({float(x * std::cos(a) - y * std::sin(a)), float(x * std::sin(a) + y * std::cos(a))});
    return pts;
  };
  auto angle = [](const Quat& q) { return 2.0 * std::atan2(double(q[2]), double(q[3])) / kDegToRad; };
  // The turn brings the long side onto X by the shorter way. A rectangle looks the same after half
  // a turn, so at 120 degrees it is turned by 60 and not by -120.
  EXPECT_NEAR(angle(hull::long_side_turn(rect(30))), -30, 1e-4);
  EXPECT_NEAR(angle(hull::long_side_turn(rect(120))), 60, 1e-4);
  EXPECT_EQ(hull::long_side_turn({}), qv_print::part::kIdentity);
  EXPECT_EQ(hull::long_side_turn({{1, 1}, {1, 1}}), qv_print::part::kIdentity);
  auto m = shapes::box({3, 4, -2}, {7, 6, 1});
  m.normals = std::vector<qv_mesh::Vec3f>(m.vertices.size(), {0, 0, 1});
  const auto placed = oriented_mesh(m, {tilt_quat(0.4, 0.3), 5.0f});
  const auto box = placed.aabb().value();
  // The lowest point lands at the lift whatever the mesh's own height, and X and Y are centred on
  // the origin. Normals turn with the mesh but do not shift.
  EXPECT_NEAR(box.min[2], 5.0f, 1e-5);
  EXPECT_NEAR(box.min[0], -box.max[0], 1e-5);
  EXPECT_NEAR(box.min[1], -box.max[1], 1e-5);
  EXPECT_EQ(placed.faces, m.faces);
  EXPECT_NEAR((*placed.normals)[0][2], std::cos(0.4), 1e-6);
}

TEST(OrientPoses, OpeningUpAndNearFitting) {
  const auto cube = shapes::box({0, 0, 0}, {1, 1, 1});
  std::vector<bool> bottom(cube.faces.size(), false);
  bottom[0] = bottom[1] = true;
  EXPECT_EQ(opening_up(cube, {}), qv_print::part::kIdentity);
  EXPECT_EQ(opening_up(cube, std::vector<bool>(12, true)), qv_print::part::kIdentity);
  const Quat q = opening_up(cube, bottom);
  // Half a turn about Y; the last component is what cos(90°) comes to in float, not quite zero.
  EXPECT_EQ(q, (Quat{0, -1, 0, -4.371139e-8f}));
  const auto up = qv_print::part::rotate(q, {0, 0, -1});
  EXPECT_NEAR(up[2], 1.0f, 1e-6);
  qv_mesh::TriMesh m = cube;
  m.vertices.push_back({0.5f, 0.5f, -0.3f});
  m.vertices.push_back({0.5f, 0.5f, -0.4f});
  const auto touch = qv_print::support::islands::vertex_touches(m, bottom);
  const auto near = near_fitting(m, bottom, touch);
  // Vertex 0 is on the fitting face itself. Vertices 8 and 9 were added 0.3 and 0.4 below it, so
  // the limit for near lies between the two.
  EXPECT_TRUE(near[0]);
  EXPECT_TRUE(near[8]);
  EXPECT_FALSE(near[9]);
  // With no fitting face the touch flags come back as they are.
  EXPECT_EQ(near_fitting(m, {}, touch), touch);
  const auto o = pose(m, tilt_quat(0.5, 0.2), 5.0f);
  EXPECT_EQ(o.lift_mm, 5.0f);
  EXPECT_NEAR(norm(o.rotation), 1.0f, 1e-6);
}

// The shell stands opening up and no island of any pose tried starts on its
// fitting side; the search is the same on any thread count.
TEST(OrientSearch, ShellPosesKeepIslandsOffTheFittingSide) {
  const auto s = shell_fixture::tooth_shell(0.35f);
  const OrientParams p;
  EXPECT_EQ(orient_with(qv_mesh::TriMesh{}, {}, p), (Orientation{qv_print::part::kIdentity, 5.0f}));
  const auto runs = qv_jobs::under_thread_counts([&] { return orient_with(s.mesh, s.truth, p); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  const Orientation o = runs[0];
  EXPECT_EQ(o.lift_mm, 5.0f);
  EXPECT_NEAR(norm(o.rotation), 1.0f, 1e-6);
  const auto touches = qv_print::support::islands::vertex_touches(s.mesh, s.truth);
  const auto placed = oriented_mesh(s.mesh, o);
  EXPECT_EQ(island_starts(placed, touches, nullptr, p.layer_um).on_fitting, 0u);
  // A lifted box whose bottom is fitting starts its island there; with the
  // top fitting instead, the same island counts as near only by near flags.
  const auto box = shapes::box({0, 0, 5}, {2, 2, 7});
  std::vector<bool> bottom(box.faces.size(), false), top(box.faces.size(), false);
  bottom[0] = bottom[1] = true;
  top[2] = top[3] = true;
  const auto tb = qv_print::support::islands::vertex_touches(box, bottom);
  const auto tt = qv_print::support::islands::vertex_touches(box, top);
  // Starts holds the islands on the fitting side, then those near it. Without near flags the
  // second stays 0.
  EXPECT_EQ(island_starts(box, tb, nullptr, 50), (Starts{1, 0}));
  EXPECT_EQ(island_starts(box, tt, nullptr, 50), Starts{});
  std::vector<bool> all_near(box.vertices.size(), true);
  EXPECT_EQ(island_starts(box, tt, &all_near, 50), (Starts{0, 1}));
  // An island on the fitting side counts there only, not as near as well.
  EXPECT_EQ(island_starts(box, tb, &all_near, 50), (Starts{1, 0}));
  // The fitting side faces up: its area-weighted normal points to +Z.
  double nz = 0;
  for (size_t i = 0; i < placed.faces.size(); ++i)
    if (s.truth[i]) nz += placed.face_normal_raw(i)[2];
  EXPECT_GT(nz, 0);
  qv_print::part::PrintPart part{"shell", s.mesh, s.truth};
  EXPECT_EQ(orient(part, p), o);

  // Poses passed in the last argument are taken as known and must not come back.
  const auto wide = wide_poses(s.mesh, s.truth, p, {o});
  EXPECT_LE(wide.size(), 16u);
  EXPECT_FALSE(wide.empty());
  for (size_t i = 0; i < wide.size(); ++i) {
    EXPECT_NE(wide[i], o);
    EXPECT_NEAR(norm(wide[i].rotation), 1.0f, 1e-5);
    EXPECT_EQ(wide[i].lift_mm, 5.0f);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(wide[i], wide[j]);
  }
  EXPECT_TRUE(wide_poses(qv_mesh::TriMesh{}, {}, p, {}).empty());
}

}  // namespace
