#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"
#include "qv_workspace/view/inspector.hpp"

namespace qv_workspace {
namespace {

using qv_case::Pose;
using qv_case::ScanRole;
using select::D3;

Pose random_pose(std::mt19937& rng, double turn_limit) {
  std::uniform_real_distribution<double> u(-1, 1);
  // Angles inside (-90, 90) for the middle one keep the reading unique.
  return select::from_readout({u(rng) * 20, u(rng) * 20, u(rng) * 20}, {u(rng) * 5, u(rng) * 5, u(rng) * 5},
                              {u(rng) * 179, u(rng) * turn_limit, u(rng) * 179});
}

TEST(Readout, RoundTripOverRandomPoses) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 500; ++i) {
    const D3 pivot{u(rng) * 30, u(rng) * 30, u(rng) * 30};
    const D3 pos{u(rng) * 8, u(rng) * 8, u(rng) * 8};
    const D3 rot{u(rng) * 179, u(rng) * 89, u(rng) * 179};
    const auto r = select::readout(select::from_readout(pivot, pos, rot), pivot);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(r.position[k], pos[k], 1e-9);
      EXPECT_NEAR(r.rotation[k], rot[k], 1e-7);
    }
    // And a pose read and rebuilt is the same pose.
    const Pose p = random_pose(rng, 89);
    const auto rp = select::readout(p, pivot);
    EXPECT_TRUE(select::from_readout(pivot, rp.position, rp.rotation).approx_eq(p, 1e-9, 1e-6));
  }
  const auto id = select::readout(Pose{}, {3, 4, 5});
  EXPECT_EQ(id.position, (D3{0, 0, 0}));
  EXPECT_EQ(id.rotation, (D3{0, 0, 0}));
  // 90 degrees about Z about the pivot (10, 0, 0).
  const Pose quarter = select::from_readout({10, 0, 0}, {0, 0, 0}, {0, 0, 90});
  EXPECT_NEAR(quarter.apply_point({11, 0, 0})[1], 1, 1e-12);
  const auto q = select::readout(quarter, {10, 0, 0});
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q.position[k], 0, 1e-12);
  EXPECT_NEAR(q.rotation[0], 0, 1e-9);
  EXPECT_NEAR(q.rotation[1], 0, 1e-9);
  EXPECT_NEAR(q.rotation[2], 90, 1e-9);
}

TEST(Readout, GizmoMoveIsTheViewMoveInCaseCoordinates) {
  // With F the world frame and D the drag in the view, the move sent M
  // satisfies F·M = D·F for every point.
  auto c = *test::small_staged();
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    c.case_.world_frame.from_case = random_pose(rng, 80);
    qv_viewport::GizmoDelta d;
    const Pose dp = random_pose(rng, 80);
    d.rotation = {float(dp.q[0]), float(dp.q[1]), float(dp.q[2]), float(dp.q[3])};
    d.pivot = {1.5f, -2, 3};
    d.translation = {0.25f, 0.5f, -1};
    auto p = select::transform_params(c, Component::gingiva(ScanRole::Lower), 0, d);
    ASSERT_TRUE(p);
    auto m = qv_json::read<Pose>((*p)["move"]);
    ASSERT_TRUE(m);
    const qv_viewport::Mat4 dm = d.matrix();
    const Pose& f = c.case_.world_frame.from_case;
    for (const qv_case::Vec3 x : {qv_case::Vec3{0, 0, 0}, qv_case::Vec3{10, -5, 2}, qv_case::Vec3{-20, 30, 7}}) {
      const auto lhs = f.apply_point(m->apply_point(x));
      const auto w = f.apply_point(x);
      for (int r = 0; r < 3; ++r) {
        const double rhs = dm(r, 0) * w[0] + dm(r, 1) * w[1] + dm(r, 2) * w[2] + dm(r, 3);
        EXPECT_NEAR(lhs[r], rhs, 2e-4) << i;  // the delta is f32
      }
    }
  }
}

TEST(Inspector, EditsSendAbsoluteMoves) {
  auto c = *test::small_staged();
  c.case_.world_frame.from_case = Pose::make({1, 2, 3}, {0, 0, std::sin(0.3), std::cos(0.3)});
  const Component gum = Component::gingiva(ScanRole::Lower);
  auto src = inspector::readout_source(c, gum, 0);
  ASSERT_TRUE(src);
  const auto r0 = select::readout(src->move, src->pivot);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r0.position[k], 0, 1e-9);  // nothing moved yet

  // Dragging Y to 0.5 previews the move; releasing sends it absolute.
  const inspector::Edit e{inspector::Row::Position, 1, 0.5};
  auto pv = inspector::preview(*src, e);
  ASSERT_TRUE(pv);
  EXPECT_NEAR(pv->translation.y, 0.5f, 1e-6f);
  auto body = inspector::commit(c, src, std::nullopt, e);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["absolute"], true);
  auto m = qv_json::read<Pose>((*body)["move"]);
  ASSERT_TRUE(m);
  // The case move shifts the view by 0.5 along world Y.
  const Pose& f = c.case_.world_frame.from_case;
  const auto a = f.apply_point(m->apply_point(qv_case::Vec3{4, 5, 6}));
  const auto b = f.apply_point(qv_case::Vec3{4, 5, 6});
  EXPECT_NEAR(a[1] - b[1], 0.5, 1e-9);
  EXPECT_NEAR(a[0] - b[0], 0, 1e-9);

  // The same edit again (as the stored move now reads 0.5) sends the same
  // absolute move, not a second half millimetre.
  auto moved = c;
  auto st = test::aligners_of(c);
  st.components.set_scan_move(c.case_.scan(ScanRole::Lower)->id.to_string(), *m);
  moved.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(st));
  auto src2 = inspector::readout_source(moved, gum, 0);
  ASSERT_TRUE(src2);
  EXPECT_NEAR(select::readout(src2->move, src2->pivot).position[1], 0.5, 1e-9);
  EXPECT_FALSE(inspector::commit(moved, src2, std::nullopt, e));  // the value shown: nothing to send
  EXPECT_FALSE(inspector::preview(*src2, e));
  auto again = inspector::commit(moved, src2, std::nullopt, {inspector::Row::Rotation, 2, 10});
  ASSERT_TRUE(again);
  auto m2 = qv_json::read<Pose>((*again)["move"]);
  EXPECT_NEAR(select::readout(f.compose(*m2).compose(f.inverse()), src2->pivot).position[1], 0.5, 1e-9);

  // Full parameter objects.
  auto params = inspector::transform_params(c, gum, 0, inspector::reset_body(gum, true));
  EXPECT_EQ(*params, (qv_json::Value{{"component", "gingiva"}, {"arch", "lower"}, {"reset", true}}));
  // Tooth 21 with a crown (any mesh serves).
  auto with_crown = test::aligners_of(c);
  with_crown.crowns[*qv_case::Fdi::try_from(21)] = c.case_.scan(ScanRole::Upper)->mesh;
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(with_crown));
  const uint8_t fdi = 21;
  const Component t21 = Component::tooth(fdi);
  EXPECT_EQ(inspector::reset_body(t21, false), (qv_json::Value{{"absolute", true}, {"scale", 1.0}}));
  auto size = inspector::size_of(c, t21);
  ASSERT_TRUE(size);
  auto sb = inspector::commit(c, std::nullopt, size, {inspector::Row::Size, 0, 1.05});
  EXPECT_EQ(*inspector::transform_params(c, t21, 0, *sb),
            (qv_json::Value{{"component", "tooth"}, {"fdi", fdi}, {"absolute", true}, {"scale", 1.05}}));
  EXPECT_FALSE(inspector::size_preview(*size, 1.05, std::nullopt));  // not shown: no preview, still sent
  EXPECT_NEAR(inspector::size_preview(*size, 1.05, qv_viewport::Vec3{1, 2, 3})->scale, 1.05 / *size, 1e-6);
  EXPECT_FALSE(inspector::size_of(c, gum));
  // "stage" only at a stage the plan has, never at the initial position.
  const auto& st0 = test::aligners_of(c);
  ASSERT_FALSE(st0.tooth_frames.empty());
  const Component framed = Component::tooth(st0.tooth_frames.begin()->first.get());
  const uint32_t planned = st0.stages.back().index;
  EXPECT_EQ((*select::target_params(c, framed, planned))["stage"], planned);
  EXPECT_FALSE(select::target_params(c, framed, 0)->contains("stage"));
  EXPECT_FALSE(select::target_params(c, framed, planned + 100)->contains("stage"));
  EXPECT_FALSE(inspector::readout_source(c, t21, 0));  // at the initial position teeth do not move
}

}  // namespace
}  // namespace qv_workspace
