/*
 * Tests that orient finds the pose bringing a scan onto the world axes, from the seeds of the
 * requested arch or, without any, from the crowns. The main test moves a fixture by a known
 * motion, orients it, applies the resulting pose and orients it again, which must then report an
 * aligned scan. The other tests pin the limits of that alignment check and the names under which
 * the source is written and read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "fixture_support.hpp"
#include "qva_algo/autoseed/orient.hpp"

namespace qva_algo::autoseed {
namespace {

using fixture::from_mesh;
using fixture::Scan;

// Only the vertices move; the triangles refer to them by index and stay valid.
Scan moved(const Scan& base, const qv_case::Pose& p) {
  Scan s = base;
  for (Vec3& v : s.v) v = p.apply_point(v);
  return s;
}

std::vector<Seed> moved(const std::vector<Seed>& seeds, const qv_case::Pose& p) {
  auto out = seeds;
  for (Seed& s : out) s.position = p.apply_point(s.position);
  return out;
}

// The quaternion stores its scalar part last. Since q and -q are the same rotation, the absolute
// value picks the shorter turn: a half angle of 135 degrees reads as 90 degrees, not 270. Near
// zero atan2 stays accurate where acos of the scalar part would lose digits.
double angle_deg(const qv_case::Pose& p) {
  const double v = std::sqrt(p.q[0] * p.q[0] + p.q[1] * p.q[1] + p.q[2] * p.q[2]);
  return 2.0 * std::atan2(v, std::abs(p.q[3])) * 57.29577951308232;
}

// From the seeds and, with the seeds of the other arch only, from the
// crowns; the scan moved by the resulting pose is already aligned (the
// seeds' frame exactly, the crowns' frame to the precision of its search).
TEST(Orientation, SeedsAndCrownsOnTheFixtures) {
  const qv_case::Pose motion = qv_case::Pose::make({12.0, -40.0, 7.0}, {0.2, -0.4, 0.1, 0.85});
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    const auto& fx = qva_testkit::test_arch(arch);
    const auto& other = qva_testkit::test_arch(arch == Arch::Upper ? Arch::Lower : Arch::Upper);
    const Scan scan = moved(from_mesh(fx.mesh), motion);
    // The scan's own seeds must follow its motion. The other arch's seeds are added unmoved, so a
    // frame that took them in would come out wrong.
    std::vector<Seed> all = moved(fx.seeds, motion);
    for (const Seed& s : other.seeds) all.push_back(s);
    const char* an = arch == Arch::Upper ? "upper" : "lower";

    const auto seeds = orient(scan.v, scan.f, all, arch, false);
    ASSERT_TRUE(seeds);
    EXPECT_EQ(seeds->source, OrientSource::Seeds);
    EXPECT_FALSE(seeds->already_aligned);
    // No seed belongs to the requested arch here, which forces the fallback to the crowns.
    const auto crowns = orient(scan.v, scan.f, other.seeds, arch, false);
    ASSERT_TRUE(crowns);
    EXPECT_EQ(crowns->source, OrientSource::Crowns);
    // The two frames share the lateral axis; the seeds' plane (through the
    // crown centres) and the crown tops' plane differ by a tilt about it.
    const auto deg = [](const Vec3& a, const Vec3& b) {
      // Rounding can push the dot product of two unit vectors just past 1, where acos would return
      // NaN.
      return std::acos(std::clamp(dot(a, b), -1.0, 1.0)) * 180 / M_PI;
    };
    const double dn = deg(seeds->arch_frame.n, crowns->arch_frame.n);
    const double dy = deg(seeds->arch_frame.y, crowns->arch_frame.y);
    const double dx = deg(seeds->arch_frame.x, crowns->arch_frame.x);
    std::printf("%s: seeds vs crowns frame: x %.2f deg, y %.2f deg, n %.2f deg\n", an, dx, dy, dn);
    EXPECT_LT(dx, 1.0) << an;
    // A tilt about x turns y and n by the same angle, so both get the same wide limit.
    EXPECT_LT(dn, 8.0) << an;
    EXPECT_LT(dy, 8.0) << an;

    for (const auto* o : {&*seeds, &*crowns}) {
      const Scan again = moved(scan, o->from_case);
      // Seeds that define the frame have to move with the scan. In the crowns case the other
      // arch's seeds do not set the frame, so they can stay where they are.
      const auto re = orient(again.v, again.f, o->source == OrientSource::Seeds ? moved(all, o->from_case) : other.seeds,
                             arch, false);
      ASSERT_TRUE(re);
      std::printf("%s from %s, moved by its pose and oriented again: %.5f deg, %.5f mm, aligned %d\n", an,
                  o->source == OrientSource::Seeds ? "seeds" : "crowns", angle_deg(re->from_case),
                  norm(re->from_case.t), int(re->already_aligned));
      EXPECT_TRUE(re->already_aligned) << an;
    }

    // The flag turns x and n over and keeps origin, y and the centre.
    for (const auto* o : {&*seeds, &*crowns}) {
      const auto f = orient(scan.v, scan.f, o->source == OrientSource::Seeds ? all : other.seeds, arch, true);
      ASSERT_TRUE(f);
      // Negating two axes is a half turn about y, so the handedness is kept. The comparisons are
      // exact because only signs change.
      EXPECT_EQ(f->arch_frame.x, neg(o->arch_frame.x));
      EXPECT_EQ(f->arch_frame.n, neg(o->arch_frame.n));
      EXPECT_EQ(f->arch_frame.origin, o->arch_frame.origin);
      EXPECT_EQ(f->arch_frame.y, o->arch_frame.y);
      EXPECT_EQ(f->centre, o->centre);
    }
    const auto j = to_json(*crowns);
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(j["source"], "crowns");
    EXPECT_EQ(j["arch"], an);
    EXPECT_EQ(to_json(*seeds)["source"], "seeds");
    EXPECT_EQ(j["from_case"]["q"].size(), 4u);
  }
  const std::vector<Seed> seeds = qva_testkit::test_arch(Arch::Upper).seeds;
  // Valid seeds do not help when there is no mesh: the empty scan is an error.
  const auto empty = orient({}, {}, seeds, Arch::Upper, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "the scan is empty or damaged");
}

// The already-aligned test: strictly below 0.05 degrees and 0.01 mm.
TEST(Orientation, AlreadyAlignedThresholds) {
  const auto about_z = [](double deg) {
    // A quaternion holds the half angle, hence pi / 360 instead of pi / 180.
    const double h = deg * M_PI / 360.0;
    return qv_case::Quat{0.0, 0.0, std::sin(h), std::cos(h)};
  };
  struct Row {
    double deg, shift;
    bool aligned;
  };
  // The rows straddle each limit in turn. The last has 0.03 degrees and 0.009 mm, 60 and 90
  // percent of the limits, and still passes, so the two are checked separately and not added up.
  for (const Row r : {Row{0.0, 0.0, true}, Row{0.0499, 0.0, true}, Row{0.0501, 0.0, false}, Row{0.0, 0.0099, true},
                      Row{0.0, 0.0101, false}, Row{0.03, 0.009, true}}) {
    const auto p = qv_case::Pose::make({r.shift, 0.0, 0.0}, about_z(r.deg));
    EXPECT_EQ(frame::is_identity(p), r.aligned) << r.deg << " deg " << r.shift << " mm";
  }
  // A shift of exactly 0.01 mm already fails, as the limit itself is excluded.
  EXPECT_FALSE(frame::is_identity(qv_case::Pose::make({0.01, 0.0, 0.0}, about_z(0.0))));

  // A scan already on the world axes: its seeds' frame gives the identity.
  const auto& fx = qva_testkit::test_arch(Arch::Lower);
  const Scan scan = from_mesh(fx.mesh);
  const auto o = orient(scan.v, scan.f, fx.seeds, Arch::Lower, false);
  ASSERT_TRUE(o);
  // The first pose puts scan and seeds on the world axes, so the second call has nothing left to
  // correct.
  const Scan placed = moved(scan, o->from_case);
  const auto again = orient(placed.v, placed.f, moved(fx.seeds, o->from_case), Arch::Lower, false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_aligned);
}

TEST(Orientation, SourceSchema) {
  const auto s = orient_source_schema();
  ASSERT_EQ(s["oneOf"].size(), 2u);
  EXPECT_EQ(s["oneOf"][0]["const"], "seeds");
  EXPECT_EQ(s["oneOf"][1]["const"], "crowns");
  // Reading a source from a number must fail with an error naming the value and the expected type,
  // not pick an entry by position.
  EXPECT_EQ(qv_json::read<OrientSource>(qv_json::Value(2)).error().message(),
            "invalid type: integer `2`, expected enum OrientSource");
}

}  // namespace
}  // namespace qva_algo::autoseed
