// Cusps and the turning line against the generator's truth on ideal fused
// scan fixtures: an arch without malposition must read as aligned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "arch_case.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/setup/crown.hpp"
#include "qva_algo/setup/line.hpp"
#include "qva_algo/setup/solver.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::setup {
namespace {

constexpr double kDegPerRad = 57.29577951308232;

struct Ideal {
  qva_testkit::ArchFixture fixture;
  testing::ArchCase c;
  frame::ArchFrame af;
  std::map<uint16_t, Points> groups;

  // Fixture coordinates to the case's (the arch frame).
  Vec3 point(const Vec3& p) const {
    const Vec3 q = sub(p, af.origin);
    return {dot(q, af.x), dot(q, af.y), dot(q, af.n)};
  }
  Vec3 vector(const Vec3& q) const { return {dot(q, af.x), dot(q, af.y), dot(q, af.n)}; }
};

Ideal ideal(anatomy::Arch arch) {
  qva_testkit::ArchParams ap;
  ap.arch = arch;
  ap.seed = arch == anatomy::Arch::Upper ? 8 : 7;
  ap.target_faces = 48000;
  auto f = qva_testkit::make_arch(ap);
  EXPECT_TRUE(f);
  auto c = testing::arch_case(f->mesh, f->seeds, arch);
  EXPECT_TRUE(c);
  std::vector<Vec3> pts;
  for (const auto& v : f->mesh.vertices) pts.push_back({v[0], v[1], v[2]});
  auto fr = frame::run(frame::FrameInput{pts, f->seeds, arch, false});
  EXPECT_TRUE(fr);
  Ideal out{*f, *c, fr->arch_frame, {}};
  for (size_t i = 0; i < out.c.vertices.size(); ++i)
    if (out.c.labels[i]) out.groups[out.c.labels[i]].push_back(out.c.vertices[i]);
  return out;
}

// The molars' buccal cusp tips as the generator draws them.
std::vector<Vec3> buccal_tips(const Ideal& a, Fdi f) {
  const auto& pose = a.fixture.teeth.at(f).frame.pose;
  const auto [md, bl] = anatomy::typical_diameters(f);
  const double h = anatomy::crown_root_length(f).first - 1.5;
  const auto cls = demo::crown_class(f.get() % 10);
  const auto [px, py] = demo::profile(cls, 0.8);
  const bool lower = a.fixture.arch == anatomy::Arch::Lower;
  std::vector<Vec3> out;
  for (double u : {0.45, -0.45}) {
    const double x = u * md * 0.5 * px, y = 0.45 * bl * 0.5 * py;
    out.push_back(a.point(pose.apply_point({x, y, 0.8 * h + 0.2 * h * demo::cap(cls, u, 0.45, lower)})));
  }
  return out;
}

// Upper molars' palatal cusps stand taller than the buccal ones; the highest
// point of a buccal third then lay on their slope, at the crown's centre
// (2.9 mm from the tip), and the cusp line zigzagged across 15-16-17.
TEST(SetupArchTruth, UpperMolarBuccalCuspsAtTheirTips) {
  const Ideal a = ideal(anatomy::Arch::Upper);
  for (uint8_t n : {16, 17, 26, 27}) {
    const Fdi f = *Fdi::try_from(n);
    const auto tips = buccal_tips(a, f);
    const auto found = crown::cusp_points(a.c.teeth.at(f), a.groups.at(f.get()));
    ASSERT_EQ(found.size(), 2u) << n;
    for (const Vec3& p : found) {
      double best = 1e9;
      for (const Vec3& t : tips) best = std::min(best, norm(sub(t, p)));
      EXPECT_LT(best, 0.5) << n;
    }
  }
}

// Every tooth of an arch without malposition stands along the turning line;
// the line through the cusps themselves was up to 15 degrees off (10 at the
// canines), so the setup turned ideal canines.
TEST(SetupArchTruth, TurnLineFollowsTheIdealArch) {
  for (auto arch : {anatomy::Arch::Upper, anatomy::Arch::Lower}) {
    const Ideal a = ideal(arch);
    std::map<Fdi, Tooth> records;
    PointMap cusps, rest;
    for (Fdi f : a.c.order) {
      const ToothInput& t = a.c.teeth.at(f);
      records[f] = Tooth::from(t);
      cusps[f] = crown::cusp_points(t, a.groups.at(f.get()));
      rest[f] = crown::rest_crown(t, a.groups.at(f.get()));
    }
    const PreparedSetup prep = prepare(records, cusps, rest, {});
    std::vector<Tooth> teeth;
    Points centres;
    for (Fdi f : a.c.order) {
      teeth.push_back(prep.teeth.at(f));
      centres.push_back(mean(prep.cusps.at(f)));
    }
    const Points ln = turn_line(a.c.order, teeth, centres, prep.rest_crowns, line::interior(prep.cusps, a.c.order));
    ASSERT_GT(ln.size(), 2u);
    // Degrees off the generator's mesiodistal axis at each tooth; the worst.
    auto off = [&](const Points& l, bool check) {
      const auto st = line::arc(l);
      double worst = 0.0;
      for (size_t i = 0; i < a.c.order.size(); ++i) {
        const Fdi f = a.c.order[i];
        const Vec3 x = a.vector(a.fixture.teeth.at(f).frame.pose.apply_vector({1, 0, 0}));
        const Vec2 t = line::tangent_at(l, st, line::project(l, st, {centres[i][0], centres[i][1]}).first);
        const double deg = plan_angle(t, scale(Vec2{x[0], x[1]}, 1.0 / std::hypot(x[0], x[1]))) * kDegPerRad;
        worst = std::max(worst, deg);
        if (check) {
          EXPECT_LT(deg, 5.0) << f.get();
        }
      }
      return worst;
    };
    const double turned = off(ln, true);
    const double cusp = off(line::cusp_line(prep.cusps, a.c.order, 5.0, {}), false);
    std::printf("ideal %s arch, worst deg off: turning line %.1f, cusp line %.1f\n",
                arch == anatomy::Arch::Upper ? "upper" : "lower", turned, cusp);
  }
}

}  // namespace
}  // namespace qva_algo::setup
