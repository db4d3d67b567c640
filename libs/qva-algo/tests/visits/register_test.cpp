/*
 * Checks the point matching in icp and the full registration of a scan to the plan on a synthetic
 * upper arch. The recovery tests apply a known rigid motion and ask for it back, so the right
 * answer needs no stored reference data. plan() turns the arch into a mesh once, and the tests
 * share it read-only. A result is judged by composing the found transform with the applied one:
 * what is left should be the identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "qva_testkit/visit.hpp"

namespace {

using namespace qva_testkit::visit;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

const qva_testkit::ArchFixture& arch() {
  static const qva_testkit::ArchFixture fx = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Upper;
    p.target_faces = 20'000;
    return *qva_testkit::make_arch(p);
  }();
  return fx;
}

const Mesh& plan() {
  static const Mesh m = from_fixture(arch());
  return m;
}

TEST(VisitIcp, StopsEarlyWithoutEnoughPairs) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  const Target t = Target::make(pts, std::nullopt);
  const Mat4 start = rigid({0.1, 0, 0}, {1, 2, 3});
  // The 0 stands where the other calls pass 40, so no step runs. The start must come back exactly,
  // and the infinite rms keeps a fit that never ran from passing for a good one.
  const IcpFit zero = icp(pts, std::nullopt, t, start, 0, 0.7);
  EXPECT_EQ(zero.transform, start);
  EXPECT_EQ(zero.rms_mm, kInf);
  const IcpFit few = icp(pts, std::nullopt, t, start, 40, 0.7);  // fewer than 12 source points
  EXPECT_EQ(few.transform, start);
  EXPECT_EQ(few.rms_mm, kInf);
  // A target without points pairs nothing, also with enough source points.
  std::vector<Vec3> many;
  // 30 points clear the minimum of 12, so the empty target is the reason for stopping.
  for (int i = 0; i < 30; ++i) many.push_back({double(i), double(i % 7), 0.5 * i});
  const IcpFit none = icp(many, std::nullopt, Target::make({}, std::nullopt), start, 40, 0.7);
  EXPECT_EQ(none.transform, start);
  EXPECT_EQ(none.rms_mm, kInf);
}

TEST(VisitIcp, PointToPointAndPointToPlaneRecoverASmallMotion) {
  const Mesh& m = plan();
  const std::vector<Vec3> n = vertex_normals(m.vertices, m.faces);
  const Target t = Target::make(m.vertices, n);
  const Target bare = Target::make(m.vertices, std::nullopt);
  const std::vector<size_t> idx = sub_idx(m.vertices.size(), 3000);
  const std::vector<Vec3> src = pick(m.vertices, idx);
  // Picked with the same indices as src, so normal k belongs to point k.
  const std::vector<Vec3> sn = pick(n, idx);
  // Source and target are the same surface, so the true transform is the identity and this start
  // is the whole error to remove: about 0.44 mm and 0.027 rad, or 1.5 degrees.
  const Mat4 off = rigid({0.01, -0.02, 0.015}, {0.3, -0.2, 0.25});
  for (bool planar : {false, true}) {
    const IcpFit fit = planar ? icp(src, std::span<const Vec3>(sn), t, off, 40, 0.7)
                              : icp(src, std::nullopt, bare, off, 40, 0.7);
    const auto [d, a] = error_of(fit.transform, m.vertices);
    EXPECT_LT(d, 0.01) << planar;
    EXPECT_LT(a, 0.01) << planar;
    EXPECT_LT(fit.rms_mm, 0.01) << planar;
  }
}

TEST(VisitRegistration, SelfRegistrationIsTheIdentity) {
  const auto r = register_scan(plan().ref(), plan().ref());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto [d, a] = error_of(r->transform, plan().vertices);
  EXPECT_LT(d, 1e-6);
  EXPECT_LT(a, 1e-6);
  EXPECT_LT(r->rms_mm, 1e-6);
  EXPECT_EQ(r->normal_sign, 1);
}

// The scan is the plan moved rigidly, noised and cropped; the registration
// must bring it back.
TEST(VisitRegistration, RecoversRigidMotionsOfANoisedCroppedScan) {
  struct Case {
    const char* name;
    Vec3 rotvec;
    Vec3 t;
  };
  const std::vector<Case> cases{
      {"small", {0.05, -0.08, 0.3}, {4, -7, 2}},
      {"half turn about the occlusal axis", {0, 0, kPi}, {-12, 5, 30}},
      {"upside down", {kPi, 0, 0}, {3, 3, -40}},
      {"scanner pose", {1.1, -0.6, 2.4}, {-80, 45, 120}},
  };
  // The left third molar region and the palate's back are not scanned.
  const Mesh scan0 = noised(cropped(plan(), [](const Vec3& v, uint16_t) { return v[1] < -8.0 && v[0] > 10.0; }), 0.02);
  for (const Case& c : cases) {
    const Mat4 m = rigid(c.rotvec, c.t);
    const Mesh scan = moved(scan0, m);
    const auto r = register_scan(plan().ref(), scan.ref());
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    // m acts first, then the registration, so a perfect result gives the identity. The error is
    // taken over all plan vertices, including the region cropped from the scan.
    const auto [d, a] = error_of(mul4(r->transform, m), plan().vertices);
    EXPECT_LT(d, 0.05) << c.name;
    EXPECT_LT(a, 0.1) << c.name;
    EXPECT_EQ(r->normal_sign, 1) << c.name;
    EXPECT_LT(r->rms_mm, 0.05) << c.name;
  }
}

TEST(VisitRegistration, ReversedWindingFlipsTheNormalSign) {
  Mesh scan = moved(plan(), rigid({0.1, 0.2, -0.1}, {1, 2, 3}));
  // Swapping two corners turns each triangle over without moving a vertex, so the shape still fits
  // while normals computed from the winding point the other way.
  for (Tri& f : scan.faces) std::swap(f[1], f[2]);
  const auto r = register_scan(plan().ref(), scan.ref());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->normal_sign, -1);
  EXPECT_LT(error_of(mul4(r->transform, rigid({0.1, 0.2, -0.1}, {1, 2, 3})), plan().vertices).first, 0.01);
  const RegisteredScan reg = registered_scan(*r, scan.ref());
  const std::vector<Vec3> model_n = vertex_normals(plan().vertices, plan().faces);
  size_t agree = 0;
  // The scan kept the plan's vertex order, so index i is the same vertex in both. For unit
  // normals, a dot product above 0.9 means they lie within about 26 degrees.
  for (size_t i = 0; i < reg.normals.size(); ++i) agree += dot(reg.normals[i], model_n[i]) > 0.9;
  // Strictly more than 99 percent: of 1000 normals at least 991 must agree. An empty result fails
  // too, as 0 > 0 is false.
  EXPECT_GT(agree, reg.normals.size() * 99 / 100);
  for (size_t i = 0; i < reg.points.size(); i += 97)
    EXPECT_LT(norm(sub(reg.points[i], plan().vertices[i])), 0.01);
}

TEST(VisitRegistration, ErrorsNameTheMeshAndComeInOrder) {
  const Mesh empty;
  const Mesh flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}, {}};
  auto r = register_scan(empty.ref(), flat.ref());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the expected model is empty");
  r = register_scan(plan().ref(), empty.ref());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the control scan is empty");
  // Three equal points are not an empty mesh, but they have no extent from which to take a
  // direction, so the error comes from the arch frame step.
  const Mesh point{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}, {}};
  r = register_scan(point.ref(), plan().ref());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, VisitError::Kind::ArchFrame);
  EXPECT_EQ(r.error().what, "plan");
  EXPECT_TRUE(r.error().message().starts_with("the arch frame of the plan cannot be estimated: "))
      << r.error().message();
  r = register_scan(plan().ref(), point.ref());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, VisitError::Kind::ArchFrame);
  EXPECT_TRUE(r.error().message().starts_with("the arch frame of the control scan cannot be estimated: "))
      << r.error().message();
}

}  // namespace
