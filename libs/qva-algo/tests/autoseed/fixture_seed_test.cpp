#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "fixture_support.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/frame.hpp"

namespace qva_algo::autoseed {
namespace {

using fixture::from_mesh;
using fixture::Scan;

double angle_deg(const Vec3& a, const Vec3& b) {
  const double c = std::clamp(dot(a, b) / (norm(a) * norm(b)), -1.0, 1.0);
  return std::acos(c) * 180.0 / M_PI;
}

// The fixtures have z occlusal and y towards the incisors. Under 20 random
// rigid motions (two runs of ten per arch) the occlusal axis and the arch frame follow the truth. The
// axis is the least-variance direction of the scan: the palate of the upper
// arch tilts it by about 8 degrees towards the back (the crown tops' own
// plane lies between the two), the lower arch gives it within a degree. The
// heading of y within the occlusal plane is the angle search's own result.
// (arch, which ten of the twenty motions)
class AutoseedFixtureMotion : public ::testing::TestWithParam<std::pair<Arch, int>> {};

TEST_P(AutoseedFixtureMotion, AxisAndFrameFollowRigidMotions) {
  std::mt19937_64 g(42 + static_cast<uint64_t>(GetParam().second));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  {
    const Arch arch = GetParam().first;
    const Scan base = from_mesh(qva_testkit::test_arch(arch).mesh);
    double worst_axis = 0.0, worst_z = 0.0, worst_y = 0.0, worst_heading = 0.0;
    for (int k = 0; k < 10; ++k) {
      Vec3 ax{u(g), u(g), u(g)};
      const Mat3 R = frame::rot_axis_angle(ax, M_PI * u(g));
      const Vec3 t{50.0 * u(g), 50.0 * u(g), 50.0 * u(g)};
      Scan s = base;
      for (Vec3& v : s.v) v = add(mul(R, v), t);
      // The frame's z is the occlusal axis itself (checked once).
      const auto fr = arch_frame(s.v, s.f, 6.0);
      ASSERT_TRUE(fr);
      std::optional<std::pair<Vec3, Vec3>> oa;
      if (k == 0) {
        const auto a = occlusal_axis(s.v, s.f);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->first, column(*fr, 2));
        oa = *a;
      } else {
        oa = std::pair{column(*fr, 2), Vec3{}};
      }
      const Vec3 z_true = mul(R, Vec3{0, 0, 1}), y_true = mul(R, Vec3{0, 1, 0});
      worst_axis = std::max(worst_axis, angle_deg(oa->first, z_true));
      worst_z = std::max(worst_z, angle_deg(column(*fr, 2), z_true));
      worst_y = std::max(worst_y, angle_deg(column(*fr, 1), y_true));
      worst_heading = std::max(worst_heading, angle_deg(project_off(column(*fr, 1), z_true), y_true));
      // Right-handed unit axes.
      EXPECT_NEAR(norm(cross(column(*fr, 0), column(*fr, 1))), 1.0, 1e-9);
      EXPECT_GT(dot(cross(column(*fr, 0), column(*fr, 1)), column(*fr, 2)), 0.999999);
    }
    std::printf(
        "%s arch: occlusal axis within %.2f deg, frame z within %.2f deg, frame y within %.2f deg (heading in the "
        "plane %.2f deg)\n",
        arch == Arch::Upper ? "upper" : "lower", worst_axis, worst_z, worst_y, worst_heading);
    const double tilt = arch == Arch::Upper ? 9.0 : 2.0;
    EXPECT_LT(worst_axis, tilt);
    EXPECT_LT(worst_z, tilt);
    EXPECT_LT(worst_y, tilt);
    EXPECT_LT(worst_heading, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Arches, AutoseedFixtureMotion,
                         ::testing::Values(std::pair{Arch::Upper, 0}, std::pair{Arch::Upper, 1},
                                           std::pair{Arch::Lower, 0}, std::pair{Arch::Lower, 1}),
                         [](const auto& info) {
                           return std::string(info.param.first == Arch::Upper ? "upper_" : "lower_") +
                                  std::to_string(info.param.second);
                         });

struct Variant {
  const char* name;
  Arch arch;
  bool third_molars;
  uint8_t missing;     // 0: none
  bool crowding;
  bool tell_missing;   // the missing tooth is named in the parameters
  bool look_for_third = true;  // the parameters' third_molars follows the fixture unless false
  bool tall_heel = false;
  bool closed = false;
  bool ragged = false;
  bool seam = false;
  uint64_t seed = 1;
};

class AutoseedFixtureRun : public ::testing::TestWithParam<Variant> {};

// Every truth tooth numbered right with its seed on its own crown, and no
// seed for a tooth the fixture lacks.
TEST_P(AutoseedFixtureRun, NumbersEveryTooth) {
  const Variant& v = GetParam();
  qva_testkit::ArchParams p;
  p.arch = v.arch;
  p.third_molars = v.third_molars;
  if (v.missing) p.missing.push_back(*Fdi::try_from(v.missing));
  if (v.crowding) p.malposition = demo::Severity::Severe;
  p.tall_heel = v.tall_heel;
  p.closed = v.closed;
  p.ragged_border = v.ragged;
  p.duplicated_seam = v.seam;
  p.seed = v.seed;
  const auto fx = qva_testkit::make_arch(p);
  ASSERT_TRUE(fx);
  const Scan scan = from_mesh(fx->mesh);
  Params params;
  params.third_molars = v.third_molars && v.look_for_third;
  if (v.tell_missing) params.missing.push_back(v.missing);
  const auto r = run({scan.v, scan.f, v.arch, false}, params);
  ASSERT_TRUE(r) << r.error().message();
  const auto s = fixture::score(*fx, scan, r->seeds);
  std::printf("%s: %zu of %zu teeth right, largest seed-to-truth distance %.2f mm\n", v.name, s.right, s.truth,
              s.worst_mm);
  EXPECT_EQ(s.right, s.truth);
  EXPECT_EQ(s.extra, 0u);
  EXPECT_EQ(r->seeds.size(), s.truth);
  EXPECT_EQ(r->arch, v.arch);
  if (r->diagnostics.checked) std::printf("  checked: %s\n", to_json(*r->diagnostics.checked).dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, AutoseedFixtureRun,
    ::testing::Values(Variant{"upper", Arch::Upper, false, 0, false, false},
                      Variant{"lower", Arch::Lower, false, 0, false, false},
                      Variant{"upper_third_molars", Arch::Upper, true, 0, false, false},
                      Variant{"lower_third_molars", Arch::Lower, true, 0, false, false},
                      Variant{"upper_crowding", Arch::Upper, false, 0, true, false},
                      Variant{"lower_crowding", Arch::Lower, false, 0, true, false},
                      Variant{"upper_missing_24", Arch::Upper, false, 24, false, false},
                      Variant{"lower_missing_45", Arch::Lower, false, 45, false, false},
                      Variant{"lower_missing_34_named", Arch::Lower, false, 34, false, true},
                      Variant{"upper_third_molars_not_looked_for", Arch::Upper, true, 0, false, false, false},
                      Variant{"lower_third_molars_not_looked_for", Arch::Lower, true, 0, false, false, false},
                      Variant{"upper_tall_heel", Arch::Upper, false, 0, false, false, true, true},
                      Variant{"lower_tall_heel", Arch::Lower, false, 0, false, false, true, true},
                      Variant{"upper_closed_base", Arch::Upper, false, 0, false, false, true, false, true},
                      Variant{"lower_closed_base", Arch::Lower, false, 0, false, false, true, false, true},
                      Variant{"upper_ragged_border", Arch::Upper, false, 0, false, false, true, false, false, true},
                      Variant{"lower_ragged_border", Arch::Lower, false, 0, false, false, true, false, false, true},
                      Variant{"upper_duplicated_seam", Arch::Upper, false, 0, false, false, true, false, false, false, true},
                      Variant{"lower_duplicated_seam", Arch::Lower, false, 0, false, false, true, false, false, false, true},
                      Variant{"upper_seed_2_crowding", Arch::Upper, false, 0, true, false, true, false, false, false, false, 2},
                      Variant{"lower_seed_2_crowding", Arch::Lower, false, 0, true, false, true, false, false, false, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoseedFixture, SameBitsOnAnyThreadCount) {
  const auto& fx = qva_testkit::test_arch(Arch::Lower);
  const Scan scan = from_mesh(fx.mesh);
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto r = run({scan.v, scan.f, Arch::Lower, false}, Params{});
    auto f = arch_frame(scan.v, scan.f, 6.0);
    return std::pair{std::move(r), std::move(f)};
  });
  ASSERT_TRUE(runs[0].first);
  for (size_t k = 1; k < runs.size(); ++k) {
    ASSERT_TRUE(runs[k].first);
    EXPECT_EQ(runs[k].first->seeds, runs[0].first->seeds);
    EXPECT_EQ(runs[k].first->diagnostics, runs[0].first->diagnostics);
    EXPECT_EQ(runs[k].first->frame, runs[0].first->frame);
    EXPECT_EQ(*runs[k].second, *runs[0].second);
  }
}

}  // namespace
}  // namespace qva_algo::autoseed

namespace qva_algo::autoseed {
namespace {

// The gum around the last left molar raised to 1 mm below its top: the
// scan no longer falls away beside it, so it is no crown. The ends are
// found again from the crowns, the refined proposal leaves it out and keeps
// every other tooth.
TEST(AutoseedFixture, EndToothInAWallIsLeftOut) {
  const auto& fx = qva_testkit::test_arch(Arch::Lower);
  Scan s = from_mesh(fx.mesh);
  const auto& labels = *fx.mesh.vertex_labels;
  Vec3 top{};
  for (const auto& sd : fx.seeds)
    if (sd.fdi.get() == 37) top = sd.position;
  for (size_t i = 0; i < s.v.size(); ++i) {
    const double dx = s.v[i][0] - top[0], dy = s.v[i][1] - top[1];
    if (labels[i] == 0 && dx * dx + dy * dy < 64.0) s.v[i][2] = std::max(s.v[i][2], top[2] - 1.0);
  }
  const auto r = run({s.v, s.f, Arch::Lower, false}, Params{});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->diagnostics.checked);
  const Check& c = *r->diagnostics.checked;
  ASSERT_FALSE(c.doubts.empty());
  EXPECT_EQ(c.doubts.front(), Doubt::EndNotTooth);
  EXPECT_TRUE(c.not_crowns.empty());
  EXPECT_EQ(c.plugin_teeth.back(), *Fdi::try_from(37));
  for (const Seed& sd : r->seeds) EXPECT_NE(sd.fdi.get(), 37);
  const auto sc = fixture::score(fx, s, r->seeds);
  EXPECT_EQ(sc.right, 13u);
  EXPECT_EQ(sc.extra, 0u);
}

}  // namespace
}  // namespace qva_algo::autoseed
