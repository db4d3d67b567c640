#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "support.hpp"

namespace {

using namespace bite_test;
using qv_case::Pose;

Pose pose_of(double deg, Vec3 axis, Vec3 t) {
  const double h = deg * std::numbers::pi / 360.0;
  const Vec3 u = normalize(axis);
  return Pose::make(t, {u[0] * std::sin(h), u[1] * std::sin(h), u[2] * std::sin(h), std::cos(h)});
}

struct Picks {
  std::vector<Vec3> arch;  // case coordinates, picked on the arch
  std::vector<Vec3> bite;  // the same spots on the bite scan
};

// Three spread spots of the scan that lie on the arch's crowns, as a
// clinician would pick them; the arch picks off by up to 0.3 mm.
Picks picks_on(const bite::BiteArch& arch, const std::vector<Vec3>& scan_pts, const Mat4& scan_to_case) {
  const Mat4 to_local = mul4(rigid_inverse(arch.model.frame), scan_to_case);
  std::vector<size_t> on;
  for (size_t i = 0; i < scan_pts.size(); i += 7)
    if (arch.crown_surface.nearest(apply_point(to_local, scan_pts[i]), 0.05)) on.push_back(i);
  size_t a = on.front(), b = a, c = a;
  for (size_t i : on)
    if (norm(sub(scan_pts[i], scan_pts[a])) > norm(sub(scan_pts[b], scan_pts[a]))) b = i;
  const Vec3 ab = normalize(sub(scan_pts[b], scan_pts[a]));
  double best = -1.0;
  for (size_t i : on) {
    const double d = norm(project_off(sub(scan_pts[i], scan_pts[a]), ab));
    if (d > best) {
      best = d;
      c = i;
    }
  }
  Picks p;
  const Vec3 jitter[] = {{0.2, -0.1, 0.1}, {-0.1, 0.2, -0.2}, {0.1, 0.1, 0.2}};
  int k = 0;
  for (size_t i : {a, b, c}) {
    p.bite.push_back(scan_pts[i]);
    p.arch.push_back(add(apply_point(scan_to_case, scan_pts[i]), jitter[k++]));
  }
  return p;
}

bite::BiteScan scan_from(const std::vector<Vec3>& pts, const std::vector<Tri>& faces, std::string name) {
  return *bite::BiteScan::create(std::move(name), pts, faces);
}

// The bite scan moved by known transforms and registered from three rough
// picks per arch: the lower placement must undo the move to within 0.1 mm
// over the scan and 0.5 degrees, and the upper arch stay where the pair has
// it. A one-sided scan is judged "to_review" for "one_side_only" alone.
TEST(BiteRegistration, RecoversDisplacedBiteScans) {
  const auto raw = qva_testkit::make_bite(pair(), {});
  const Mat4 to_pair = raw.to_pair.to_mat4();
  const auto faces = faces_of(raw.mesh);
  struct Case {
    double deg;
    Vec3 axis;
    Vec3 t;
  };
  const Case cases[] = {{0.0, {0, 0, 1}, {0, 0, 0}},      {20.0, {0, 0, 1}, {5, 0, 0}},
                        {-20.0, {1, 0, 0}, {0, 5, 0}},    {15.0, {1, 1, 1}, {3, -4, 0}},
                        {20.0, {0, 1, 0}, {0, 0, -5}},    {10.0, {-1, 2, 0.5}, {-2, 2, 2}}};
  for (const auto& c : cases) {
    const Pose move = pose_of(c.deg, c.axis, c.t);
    const std::vector<Vec3> pts = vertices_of(raw.mesh, move);
    const Mat4 truth = mul4(to_pair, move.inverse().to_mat4());  // moved scan to case
    const bite::BiteScan scan = scan_from(pts, faces, "bite_right");
    const Picks lp = picks_on(lower_arch(), pts, truth), up = picks_on(upper_arch(), pts, truth);
    bite::Priors priors{*bite::kabsch_init(lower_arch().model.frame, lp.arch, lp.bite),
                        *bite::kabsch_init(upper_arch().model.frame, up.arch, up.bite)};
    const auto reg = bite::register_bite(lower_arch(), upper_arch(), std::span(&scan, 1), priors);
    ASSERT_TRUE(reg) << reg.error().message();
    const double err_mm = point_error(reg->scan_poses[0], truth, pts);
    const double err_deg = angle_between(reg->scan_poses[0], truth) * 180.0 / std::numbers::pi;
    const double up_mm = point_error(reg->upper_move, identity4(), upper_arch().model.case_vertices());
    const double up_deg = angle_between(reg->upper_move, identity4()) * 180.0 / std::numbers::pi;
    std::printf("moved %.0f deg, (%.0f %.0f %.0f) mm: scan %.4f mm %.4f deg, upper %.4f mm %.4f deg\n", c.deg, c.t[0],
                c.t[1], c.t[2], err_mm, err_deg, up_mm, up_deg);
    EXPECT_LT(err_mm, 0.1);
    EXPECT_LT(err_deg, 0.5);
    EXPECT_LT(up_mm, 0.1);
    EXPECT_LT(up_deg, 0.5);
    EXPECT_EQ(reg->verdict, "to_review");
    EXPECT_EQ(reg->reasons, std::vector<std::string>{"one_side_only"});
    ASSERT_EQ(reg->scans.size(), 1u);
    EXPECT_EQ(reg->scans[0].side, "right");
    EXPECT_LE(reg->facing, -0.9);
  }
}

// The scan mirrored (as a wrongly exported file would be) and picked at the
// mirrored spots: no placement of it matches the crowns.
TEST(BiteRegistration, RefusesAMirroredScan) {
  const auto raw = qva_testkit::make_bite(pair(), {});
  std::vector<Vec3> pts = vertices_of(raw.mesh);
  const Mat4 truth = raw.to_pair.to_mat4();
  const Picks lp = picks_on(lower_arch(), pts, truth), up = picks_on(upper_arch(), pts, truth);
  auto mirror = [](std::vector<Vec3> v) {
    for (auto& p : v) p[0] = -p[0];
    return v;
  };
  auto faces = faces_of(raw.mesh);
  for (auto& f : faces) std::swap(f[1], f[2]);
  const bite::BiteScan scan = scan_from(mirror(pts), faces, "mirrored");
  bite::Priors priors{*bite::kabsch_init(lower_arch().model.frame, lp.arch, mirror(lp.bite)),
                      *bite::kabsch_init(upper_arch().model.frame, up.arch, mirror(up.bite))};
  const auto reg = bite::register_bite(lower_arch(), upper_arch(), std::span(&scan, 1), priors);
  ASSERT_FALSE(reg);
  std::printf("mirrored: %s\n", reg.error().message().c_str());
  EXPECT_TRUE(reg.error().kind == bite::BiteErrorKind::NoMatch ||
              reg.error().kind == bite::BiteErrorKind::TooLittleOverlap);
}

TEST(BiteRegistration, RefusesScanCountsAndCancelledRuns) {
  const auto raw = qva_testkit::make_bite(pair(), {});
  const bite::BiteScan scan = scan_from(vertices_of(raw.mesh), faces_of(raw.mesh), "b");
  EXPECT_EQ(bite::register_bite(lower_arch(), upper_arch(), {}, {}).error().message(),
            "import at least one buccal bite scan");
  const std::vector<bite::BiteScan> three(3, scan);
  EXPECT_EQ(bite::register_bite(lower_arch(), upper_arch(), three, {}).error().message(),
            "at most two bite scans (the two sides, or two takes of the same teeth)");
  // An uncancelled token changes nothing.
  const auto raw_pts = vertices_of(raw.mesh);
  const Picks lp = picks_on(lower_arch(), raw_pts, raw.to_pair.to_mat4());
  const Picks up = picks_on(upper_arch(), raw_pts, raw.to_pair.to_mat4());
  const bite::Priors priors{*bite::kabsch_init(lower_arch().model.frame, lp.arch, lp.bite),
                            *bite::kabsch_init(upper_arch().model.frame, up.arch, up.bite)};
  qv_jobs::CancelToken token;
  const auto plain = bite::register_bite(lower_arch(), upper_arch(), std::span(&scan, 1), priors);
  const auto polled = bite::register_bite(lower_arch(), upper_arch(), std::span(&scan, 1), priors, &token);
  ASSERT_TRUE(plain && polled);
  EXPECT_EQ(*plain, *polled);
  EXPECT_EQ(*qv_json::to_text(*plain), *qv_json::to_text(*polled));
  token.cancel();
  const auto r = bite::register_bite(lower_arch(), upper_arch(), std::span(&scan, 1), {}, &token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, bite::BiteErrorKind::Cancelled);
}

// Hypotheses are rigid poses, eight per anchor on the first pass.
TEST(BiteHypotheses, CountsAndRigidity) {
  const auto raw = qva_testkit::make_bite(pair(), {});
  const auto scan = scan_from(vertices_of(raw.mesh), faces_of(raw.mesh), "b");
  const auto anchors = lower_arch().anchors(2).size();
  const auto free = bite::hypotheses_free(lower_arch(), scan, false);
  EXPECT_EQ(free.size(), 8 * anchors);
  for (const auto& h : free) {
    const Mat3 r = rot_of(h.pose);
    const Mat3 rtr = mul(transpose(r), r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(rtr[i][j], i == j ? 1.0 : 0.0, 1e-9);
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-9);
  }
  // A one-sided scan spans no full arch; around a reference pose: two per
  // anchor of the side.
  EXPECT_TRUE(bite::hypotheses_full(lower_arch(), scan).empty());
  EXPECT_FALSE(bite::is_full_arch(scan));
  const auto prior = bite::hypotheses_prior(lower_arch(), scan, raw.to_pair.to_mat4(), 1);
  EXPECT_EQ(prior.size(), 2 * lower_arch().anchors(1).size());
}

}  // namespace
