/*
 * Tests support placement together with the two checks that judge its result: no strut tip too
 * close to a fitting face, and no region starting in mid-air without a strut. One test runs the
 * whole path, from orienting a tooth shell through supports() to both checks. The others feed the
 * checks hand-made struts to pin their limits and messages, and feed supports() parameters at and
 * beyond their ranges.
 */
#include <gtest/gtest.h>

#include "../orient/shell_fixture.hpp"
#include "../slice/shapes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_print/orient/orient.hpp"
#include "qv_print/support/support.hpp"

namespace {

using namespace qv_print::support;
using qv_print::part::SupportSet;

// The supported shell in its searched orientation passes both checks, and
// the placement is the same on any thread count.
TEST(Supports, OrientedShellPassesBothChecks) {
  const auto s = shell_fixture::tooth_shell(0.35f);
  const qv_print::orient::OrientParams op;
  const auto o = qv_print::orient::orient_with(s.mesh, s.truth, op);
  const auto placed = qv_print::orient::oriented_mesh(s.mesh, o);
  const SupportParams p;
  const auto runs = qv_jobs::under_thread_counts([&] { return supports(placed, s.truth, p).value(); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  const SupportSet& set = runs[0];
  EXPECT_FALSE(set.struts.empty());
  EXPECT_EQ(set.strut_meshes.size(), set.struts.size());
  EXPECT_FALSE(set.raft.faces.empty());
  EXPECT_TRUE(check_no_fitting_contact(placed, s.truth, set)) << check_no_fitting_contact(placed, s.truth, set).error().message();
  const auto islands = check_islands(placed, set, p.layer_um);
  EXPECT_TRUE(islands) << islands.error().message();
  for (const auto& st : set.struts) {
    EXPECT_GE(st.tip[2], 1.5f);
    // Feet stand at z = 1 with the default raft; without a raft, the last test expects them at 0.
    EXPECT_EQ(st.foot[2], 1.0f);
  }
}

TEST(Supports, ChecksReportTheFirstFault) {
  const auto cube = shapes::box({0, 0, 3}, {4, 4, 6});
  // One flag per face marks the fitting faces. An empty list, used further down, means there are
  // none.
  std::vector<bool> top(cube.faces.size(), false);
  top[2] = top[3] = true;  // the top face at z = 6
  SupportSet set;
  // The tips lie 0.31, 0.29 and 0.5 mm below the flagged top at z = 6. Only the second is
  // reported, which places the limit between 0.29 and 0.31 mm.
  set.struts.push_back({{2, 2, 5.69f}, {2, 2, 1}, 0.35f, 1});
  set.struts.push_back({{2, 2, 5.71f}, {2, 2, 1}, 0.35f, 1});
  set.struts.push_back({{1, 1, 5.5f}, {1, 1, 1}, 0.35f, 1});
  const auto e = check_no_fitting_contact(cube, top, set);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().strut, 1u);
  EXPECT_NEAR(e.error().distance_mm, 0.29f, 1e-5);
  EXPECT_EQ(e.error().message(), "print-fitting-contact: strut 1 tip is 0.290 mm from a fitting face");
  EXPECT_TRUE(check_no_fitting_contact(cube, {}, set));
  // Removing strut 1 leaves the tips at 0.31 and 0.5 mm, and the check passes.
  set.struts.erase(set.struts.begin() + 1);
  EXPECT_TRUE(check_no_fitting_contact(cube, top, set));

  const auto lifted = check_islands(cube, SupportSet{}, 50);
  ASSERT_FALSE(lifted);
  EXPECT_EQ(lifted.error().count, 1u);
  // With 0.05 mm layers, layer 60 samples at 3.025, the first plane above the cube's bottom at z =
  // 3.
  EXPECT_EQ(lifted.error().layer, 60u);
  EXPECT_TRUE(lifted.error().message().starts_with(
      "print-island-unsupported: 1 regions start in mid-air without a strut, the lowest at layer 60 at (2.00, 2.00) mm, "))
      << lifted.error().message();
}

TEST(Supports, ParametersAreRangeChecked) {
  const auto cube = shapes::box({0, 0, 3}, {4, 4, 6});
  struct Case {
    const char* field;
    SupportParams p;
  };
  // Each case changes one field of the default parameters, so the name in the error can only come
  // from that field.
  auto with = [](auto f) {
    SupportParams p;
    f(p);
    return p;
  };
  // The NAN cases matter because every ordered comparison with NaN is false: a test of the form
  // "below minimum or above maximum" would let it through.
  const std::vector<Case> bad = {
      {"tip_d_mm", with([](SupportParams& p) { p.tip_d_mm = NAN; })},
      {"tip_d_mm", with([](SupportParams& p) { p.tip_d_mm = 0; })},
      {"shaft_d_mm", with([](SupportParams& p) { p.shaft_d_mm = 100; })},
      {"raft_mm", with([](SupportParams& p) { p.raft_mm = -1; })},
      {"raft_mm", with([](SupportParams& p) { p.raft_mm = INFINITY; })},
      {"spacing_mm", with([](SupportParams& p) { p.spacing_mm = NAN; })},
      {"overhang_deg", with([](SupportParams& p) { p.overhang_deg = 95; })},
      {"layer_um", with([](SupportParams& p) { p.layer_um = 100000; })},
  };
  for (const auto& c : bad) {
    const auto r = supports(cube, {}, c.p);
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error().kind, SupportError::Kind::BadParameter);
    EXPECT_EQ(r.error().name, c.field);
  }
  // The lifted cube gets struts under its bottom and then nothing in mid-air.
  const auto ok = supports(cube, {}, with([](SupportParams& p) { p.spacing_mm = 0.1f; }));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->struts.empty());
  EXPECT_TRUE(check_islands(cube, *ok, 50));
  // An empty mesh is not an error; it gives an empty support set.
  EXPECT_EQ(supports(qv_mesh::TriMesh{}, {}, SupportParams{}).value(), SupportSet{});
  // Zero is a valid raft thickness, unlike the -1 above: the raft is left out and the feet go down
  // to the plate.
  const auto no_raft = supports(cube, {}, with([](SupportParams& p) { p.raft_mm = 0; })).value();
  EXPECT_TRUE(no_raft.raft.faces.empty());
  EXPECT_EQ(no_raft.struts[0].foot[2], 0.0f);
}

}  // namespace
