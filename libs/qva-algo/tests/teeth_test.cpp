#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "qva_algo/demo.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::teeth;
constexpr double kDeg = 0.017453292519943295;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TeethStats, PercentileAndSampling) {
  EXPECT_EQ(percentile(std::vector<double>{1, 2, 3, 4}, 50), 2.5);
  EXPECT_EQ(percentile(std::vector<double>{0, 10}, 10), 1.0);
  for (double p : {0.0, 37.0, 100.0}) EXPECT_EQ(percentile(std::vector<double>{7}, p), 7.0);
  EXPECT_EQ(percentile(std::vector<double>{3, 1, 2}, 0), 1.0);
  EXPECT_EQ(percentile(std::vector<double>{3, 1, 2}, 100), 3.0);

  std::vector<Vec3> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({double(i), 0, 0});
  auto xs = [](const std::vector<Vec3>& v) {
    std::vector<double> out;
    for (const Vec3& p : v) out.push_back(p[0]);
    return out;
  };
  EXPECT_EQ(xs(subsample(ten, 4)), (std::vector<double>{0, 3, 6, 9}));
  EXPECT_EQ(xs(subsample(ten, 1)), (std::vector<double>{9}));
  EXPECT_TRUE(subsample(ten, 0).empty());
  EXPECT_EQ(subsample(std::span(ten).first(3), 5).size(), 3u);

  std::vector<Vec3> cloud;
  for (int i = 0; i < 1000; ++i) cloud.push_back({std::sin(i * 1.3) * 5, std::cos(i * 0.7) * 5, i * 0.01});
  EXPECT_EQ(stable_sample(cloud, 1000), cloud);
  EXPECT_EQ(stable_sample(cloud, 5000), cloud);
  const auto a = stable_sample(cloud, 250), b = stable_sample(cloud, 250);
  EXPECT_EQ(a, b);
  EXPECT_GT(a.size(), 150u);
  EXPECT_LT(a.size(), 350u);
  // Two points of one 0.2 mm cell share their fate.
  std::vector<Vec3> pairs;
  for (int i = 0; i < 200; ++i) {
    pairs.push_back({i * 0.4 + 0.01, 0.05, 0.05});
    pairs.push_back({i * 0.4 + 0.15, 0.12, 0.1});
  }
  const auto kept = stable_sample(pairs, 200);
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const bool k0 = std::find(kept.begin(), kept.end(), pairs[i]) != kept.end();
    const bool k1 = std::find(kept.begin(), kept.end(), pairs[i + 1]) != kept.end();
    EXPECT_EQ(k0, k1) << i;
  }
  EXPECT_TRUE(stable_sample({}, 3).empty());
}

// A crown: a box-like point set, mirror-symmetric in the plane x' = 0 of a
// frame turned by `turn_deg` about z, with an asymmetric bump unless `sym`.
std::vector<Vec3> crown(double turn_deg, bool sym = false) {
  std::vector<Vec3> out;
  const double c = std::cos(turn_deg * kDeg), s = std::sin(turn_deg * kDeg);
  for (int i = -10; i <= 10; ++i)
    for (int j = -6; j <= 6; ++j)
      for (int k = 0; k <= 4; ++k) {
        const double x = i * 0.4, y = j * 0.4 + (sym ? 0.0 : 0.3 * (j > 2)), z = k * 0.5 + 0.3 * (j * j) / 36.0;
        out.push_back({c * x - s * y, s * x + c * y, z});
      }
  return out;
}

TEST(TeethAxes, SymmetrySearch) {
  const Vec3 z{0, 0, 1}, x{1, 0, 0};
  std::vector<Vec3> few(29, Vec3{0, 0, 0});
  for (size_t i = 0; i < few.size(); ++i) few[i] = {double(i), double(i % 3), 0};
  auto r = symmetry_md_axis(few, z, x, 30, 250, 0.001, 0.05);
  EXPECT_EQ(r.axis, x);
  EXPECT_EQ(r.score, kInf);
  few.push_back({1, 5, 2});
  EXPECT_LT(symmetry_md_axis(few, z, x, 30, 250, 0.001, 0.05).score, kInf);
  few.back() = {NAN, 0, 0};
  EXPECT_EQ(symmetry_md_axis(few, z, x, 30, 250, 0.001, 0.05).score, kInf);

  // Mirror-symmetric about x = 0: the start axis stays.
  const auto sym = symmetry_md_axis(crown(0, true), z, x, 30, 250, 0.001, 0.05);
  EXPECT_NEAR(sym.axis[0], 1.0, 1e-9);
  EXPECT_NEAR(sym.axis[1], 0.0, 1e-6);
  // Turned by 10 degrees: the axis follows.
  const auto turned = symmetry_md_axis(crown(10, true), z, x, 30, 250, 0.001, 0.05);
  EXPECT_NEAR(std::atan2(turned.axis[1], turned.axis[0]) / kDeg, 10.0, 1.5);
  EXPECT_NEAR(norm(turned.axis), 1.0, 1e-12);
}

TEST(TeethAxes, WallAxis) {
  // A cylinder side of radius 3 and height 8 around `axis` through the origin.
  auto cylinder = [](const Vec3& axis, std::vector<Vec3>& v, std::vector<qv_mesh::Face>& f) {
    const Vec3 a = normalize(axis);
    const Vec3 u = normalize(cross(a, std::abs(a[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    const Vec3 w = cross(a, u);
    const int n = 24, rings = 9;
    for (int r = 0; r < rings; ++r)
      for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / n;
        v.push_back(add(add(scale(u, 3 * std::cos(t)), scale(w, 3 * std::sin(t))), scale(a, r * 1.0)));
      }
    for (uint32_t r = 0; r + 1 < rings; ++r)
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = r * n + i, q = r * n + (i + 1) % n;
        f.push_back({p, q, q + n});
        f.push_back({p, q + n, p + n});
      }
  };
  std::vector<Vec3> v;
  std::vector<qv_mesh::Face> f;
  cylinder({0, 0, 1}, v, f);
  std::vector<uint32_t> all(f.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  const Vec3 up = wall_axis(v, f, all, Vec3{0.2, 0.1, 1});
  EXPECT_NEAR(up[2], 1.0, 1e-9);
  std::vector<Vec3> v2;
  std::vector<qv_mesh::Face> f2;
  const Vec3 tilted = normalize({0.3, -0.2, -1});
  cylinder(tilted, v2, f2);
  const Vec3 a = wall_axis(v2, f2, all, Vec3{0.3, -0.2, 1});
  EXPECT_NEAR(dot(a, neg(tilted)), 1.0, 1e-9);
  // Too few faces: the start axis made unit, or +z.
  const std::span<const uint32_t> few(all.data(), 29);
  EXPECT_EQ(wall_axis(v, f, few, Vec3{0, 2, 0}), (Vec3{0, 1, 0}));
  EXPECT_EQ(wall_axis(v, f, few), (Vec3{0, 0, 1}));
}

TEST(TeethFrames, FrameAndRestPose) {
  ToothGeom g;
  g.e_md = {1, 0, 0};
  g.e_bl = {0, 1, 0};
  g.e_ax = {0, 0, 1};
  g.reference = {1, 2, 3};
  g.cres = {1, 2, -5};
  const ToothFrame f = tooth_frame(g);
  EXPECT_EQ(f.pose.q, (qv_case::Quat{0, 0, 0, 1}));
  EXPECT_EQ(f.pose.t, (Vec3{1, 2, 3}));
  EXPECT_EQ(f.center_of_resistance, (Vec3{0, 0, -8}));
  EXPECT_EQ(rest_pose(f).t, (Vec3{1, 2, -5}));
  // A turned frame: tooth x maps onto e_md, and the rest pose sits at cres.
  const double c = std::cos(0.3), s = std::sin(0.3);
  g.e_md = {c, s, 0};
  g.e_bl = {-s, c, 0};
  const ToothFrame t = tooth_frame(g);
  const Vec3 x = t.pose.apply_vector({1, 0, 0});
  EXPECT_NEAR(x[0], c, 1e-12);
  EXPECT_NEAR(x[1], s, 1e-12);
  const Vec3 rp = rest_pose(t).t;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rp[k], g.cres[k], 1e-12);
}

// A small labelled strip: three teeth of the lower arch as boxes on a gum
// plane, given in arch-frame coordinates.
struct Strip {
  std::vector<Vec3> points;
  std::vector<qv_mesh::Face> faces;
  std::vector<uint16_t> labels;
};

TEST(TeethStep, InputErrors) {
  std::vector<Vec3> pts(12, Vec3{0, 0, 0});
  std::vector<uint16_t> ten(10, 41), twelve(12, 41);
  std::vector<qv_mesh::Face> bad{{0, 1, 12}};
  auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(msg(run({pts, {}, ten, Arch::Lower}, Params{})), "10 labels for 12 vertices");
  EXPECT_EQ(msg(run({pts, bad, twelve, Arch::Lower}, Params{})), "a triangle refers to a missing vertex");
  EXPECT_EQ(msg(run({pts, bad, ten, Arch::Lower}, Params{})), "10 labels for 12 vertices");
  for (uint16_t l : {0, 11, 21, 31, 41, 51, 85, 19, 90, 300}) {
    std::vector<uint16_t> labels(12, l);
    auto r = run({pts, {}, labels, Arch::Upper}, Params{});
    if (l == 11 || l == 21) {
      EXPECT_TRUE(r) << l;
    } else {
      EXPECT_EQ(msg(r), "the scan has no tooth separated from the gum") << l;
    }
  }
}

TEST(TeethStep, TheDemonstrationArch) {
  const demo::DemoArch d = demo::run(demo::Params{});
  std::vector<Vec3> pts;
  for (const auto& v : d.mesh.vertices) pts.push_back({v[0], v[1], v[2]});
  auto fr = frame::run(frame::FrameInput{pts, d.seeds, Arch::Lower, false});
  ASSERT_TRUE(fr);
  // Into the arch frame: x lateral, y towards the incisors, z occlusal.
  const auto& af = fr->arch_frame;
  std::vector<Vec3> local;
  for (const Vec3& p : pts) {
    const Vec3 q = sub(p, af.origin);
    local.push_back({dot(q, af.x), dot(q, af.y), dot(q, af.n)});
  }
  auto out = run({local, d.mesh.faces, *d.mesh.vertex_labels, Arch::Lower}, Params::defaults());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->order.size(), 14u);
  EXPECT_EQ(out->order.front().get(), 47);
  EXPECT_EQ(out->order.back().get(), 37);
  for (const auto& [f, g] : out->teeth) {
    EXPECT_EQ(g.vertex_count, 1106u);
    EXPECT_NEAR(dot(scale(g.e_md, g.md_sign), g.mesial_dir), std::abs(dot(g.e_md, g.mesial_dir)), 1e-12);
    EXPECT_GE(dot(scale(g.e_md, g.md_sign), g.mesial_dir), 0.0) << f.get();
    const Vec3 bl = cross(g.e_ax, g.e_md);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.e_bl[k], bl[k], 1e-12);
    EXPECT_GE(g.e_bl[0] * g.out_dir[0] + g.e_bl[1] * g.out_dir[1], 0.0) << f.get();
    const unsigned pos = anatomy::position(f);
    EXPECT_LE(g.axis_tilt_deg, (pos <= 2 ? 28.0 : pos == 3 ? 20.0 : 15.0) + 1e-9) << f.get();
    EXPECT_GT(g.height, 3.0) << f.get();
    EXPECT_LT(dot(sub(g.cres, g.crest), g.e_ax), 0.0);
    EXPECT_LT(dot(sub(g.apex, g.cres), g.e_ax), 0.0);
    EXPECT_FALSE(g.margin_points.empty());
    // The tooth's own size (the mesh keeps it), widened by the axis tilt.
    const auto [md, bl_typ] = anatomy::typical_diameters(f);
    EXPECT_GT(g.width_md, 0.8 * md) << f.get();
    EXPECT_LT(g.width_md, 1.5 * md) << f.get();
    EXPECT_GT(g.width_bl, 0.8 * bl_typ) << f.get();
    EXPECT_LT(g.width_bl, 1.5 * bl_typ) << f.get();
  }
  // The measured rotations follow the generator's: its angle turns about +z
  // in every tooth's frame, the measured one is mirrored on the right side.
  int close = 0;
  for (const auto& [f, g] : out->teeth) {
    const double truth = d.truth.at(f).rotation_deg * (anatomy::is_right(f) ? -1.0 : 1.0);
    close += std::abs(g.rot_dev_deg - truth) < 5.0;
  }
  EXPECT_GE(close, 10);
  // Tighter limit for every tooth.
  Params p = Params::defaults();
  p.max_tilt_deg = 10;
  auto tight = run({local, d.mesh.faces, *d.mesh.vertex_labels, Arch::Lower}, p);
  for (const auto& [f, g] : tight->teeth) EXPECT_LE(g.axis_tilt_deg, 10.0 + 1e-9);
}

// Widths against the generators' truth: every crown is built to its
// typical diameters. Crowns on a gum band show their whole outline; on a
// fused scan-like arch the gum and the crowded contacts hide a little of
// each crown, and the rotated, tipped teeth put the frame's axes some
// degrees off the tooth's own, which an extent along the frame's axis turns
// into width. A caliper tilted out of the occlusal plane on a fused crown
// slips past its contacts (mean 0.30 mm short before it was kept level).
// The fused arches are measured with the generator's labels and with the
// segmentation's, whose borders reach past the crowns here and there: a
// measure that does better on the one may do worse on the other (along the
// occlusal mirror plane's normal, canines to molars came out 0.19 mm off on
// average with the generator's labels, 0.38 with the segmentation's). The
// bucco-lingual widths follow the fused crowns' frame: with its axis along
// the label borders they were 0.12 mm off on average, up to 0.81.
// The scan-like fixture of one arch (fused crowns), moderately malposed.
std::expected<qva_testkit::ArchFixture, qva_testkit::FixtureError> moderate_fixture(Arch arch, uint64_t seed) {
  qva_testkit::ArchParams p;
  p.arch = arch;
  p.seed = seed;
  p.malposition = demo::Severity::Moderate;
  return qva_testkit::make_arch(p);
}

TEST(TeethStep, WidthsMatchTheTrueCrownSizes) {
  enum class Labels { Crowns, Fused, Segmented };
  struct Case {
    Labels labels;
    double worst_md, mean_md, worst_bl, mean_bl;
  };
  const char* names[] = {"crowns", "fused", "segmented"};
  // Per tooth type (unit 1 to 7): mean and worst error, for the table.
  for (const Case c : {Case{Labels::Crowns, 0.21, 0.03, 0.15, 0.03}, Case{Labels::Fused, 0.75, 0.22, 0.45, 0.03},
                       Case{Labels::Segmented, 0.6, 0.21, 0.2, 0.02}}) {
    const bool fused = c.labels != Labels::Crowns;
    double worst_type[7] = {}, sum_type[7] = {}, sum_md = 0, sum_bl = 0, worst_md = 0, worst_bl = 0;
    int n_type[7] = {};
    int n = 0;
    for (uint64_t seed : {1u, 7u, 11u})
      for (Arch arch : {Arch::Upper, Arch::Lower}) {
        qv_mesh::TriMesh mesh;
        std::vector<qva_model::Seed> seeds;
        if (fused) {
          auto fx = moderate_fixture(arch, seed);
          ASSERT_TRUE(fx);
          mesh = std::move(fx->mesh);
          seeds = std::move(fx->seeds);
        } else {
          demo::Params p;
          p.arch = arch;
          p.seed = seed;
          mesh = demo::run(p).mesh;
        }
        std::vector<Vec3> pts;
        for (const auto& v : mesh.vertices) pts.push_back({double(v[0]), double(v[1]), double(v[2])});
        std::vector<uint16_t> labels = *mesh.vertex_labels;
        if (c.labels == Labels::Segmented) {
          auto seg = segmentation::run({pts, mesh.faces, seeds, nullptr, arch}, segmentation::Params{});
          ASSERT_TRUE(seg) << seg.error().message();
          labels = std::move(seg->labels);
        }
        auto out = run({pts, mesh.faces, labels, arch}, Params::defaults());
        ASSERT_TRUE(out) << out.error().message();
        const char* name = names[static_cast<int>(c.labels)];
        for (const auto& [f, g] : out->teeth) {
          const auto [md, bl] = anatomy::typical_diameters(f);
          const double emd = std::abs(g.width_md - md), ebl = std::abs(g.width_bl - bl);
          EXPECT_LE(emd, c.worst_md) << f.get() << " seed " << seed << " " << name;
          EXPECT_LE(ebl, c.worst_bl) << f.get() << " seed " << seed << " " << name;
          const unsigned u = anatomy::position(f) - 1;
          worst_type[u] = std::max(worst_type[u], emd);
          sum_type[u] += emd;
          ++n_type[u];
          worst_md = std::max(worst_md, emd);
          worst_bl = std::max(worst_bl, ebl);
          sum_md += emd;
          sum_bl += ebl;
          ++n;
        }
      }
    EXPECT_LE(sum_md / n, c.mean_md);
    EXPECT_LE(sum_bl / n, c.mean_bl);
    std::printf("%s: md mean %.3f worst %.3f, bl mean %.3f worst %.3f; md mean/worst by unit 1-7:",
                names[static_cast<int>(c.labels)], sum_md / n, worst_md, sum_bl / n, worst_bl);
    for (int k = 0; k < 7; ++k) std::printf(" %.2f/%.2f", sum_type[k] / std::max(n_type[k], 1), worst_type[k]);
    std::printf("\n");
  }
}

// The frame's mesio-distal axis against the generators' truth (each crown's
// own x axis) and the rotation against the drawn one, per tooth type. On a
// fused scan the label borders mislead the axis (17 degrees off on average,
// second molars 25, up to 51); the crown's occlusal mirror plane, searched
// from the arch's tangent, follows the crown.
TEST(TeethStep, MesiodistalAxisFollowsTheCrown) {
  struct Case {
    bool fused;
    double mean_deg, worst_deg, second_molar_mean_deg, rotation_mean_deg;
  };
  for (const Case c : {Case{false, 2.5, 40, 5, 3.5}, Case{true, 9, 42, 13, 9}}) {
    double worst_type[7] = {}, sum_type[7] = {}, sum = 0, worst = 0, sum_rot = 0, worst_rot = 0;
    int n_type[7] = {}, n = 0;
    for (uint64_t seed : {1u, 7u, 11u})
      for (Arch arch : {Arch::Upper, Arch::Lower}) {
        qv_mesh::TriMesh mesh;
        std::map<qv_case::Fdi, std::pair<Vec3, Vec3>> truth;  // x and z of each crown
        std::map<qv_case::Fdi, double> turn;                  // the drawn rotation
        if (c.fused) {
          auto fx = moderate_fixture(arch, seed);
          ASSERT_TRUE(fx);
          mesh = std::move(fx->mesh);
          for (const auto& [f, t] : fx->teeth) {
            truth[f] = {t.frame.pose.apply_vector({1, 0, 0}), t.frame.pose.apply_vector({0, 0, 1})};
            turn[f] = t.malposition.rotation_deg;
          }
        } else {
          demo::Params p;
          p.arch = arch;
          p.seed = seed;
          mesh = demo::run(p).mesh;
          std::vector<qv_case::Fdi> teeth;
          for (qv_case::Fdi f : anatomy::arch_order(arch))
            if (anatomy::position(f) != 8) teeth.push_back(f);
          demo::SeededDraws draws(seed);
          for (const auto& pl : demo::layout(arch, teeth, demo::malposition(p.severity), draws).teeth) {
            const Mat3 r = mul(pl.frame, pl.rotation);
            truth[pl.fdi] = {mul(r, Vec3{1, 0, 0}), mul(r, Vec3{0, 0, 1})};
            turn[pl.fdi] = pl.truth.rotation_deg;
          }
        }
        std::vector<Vec3> pts;
        for (const auto& v : mesh.vertices) pts.push_back({double(v[0]), double(v[1]), double(v[2])});
        auto out = run({pts, mesh.faces, *mesh.vertex_labels, arch}, Params::defaults());
        ASSERT_TRUE(out) << out.error().message();
        for (const auto& [f, g] : out->teeth) {
          // The turn about the crown's own long axis: what the rotation and
          // the widths read; the long axis's own error is not counted here.
          const auto& [tx, tz] = truth.at(f);
          const Vec3 md = normalize(sub(g.e_md, scale(tz, dot(g.e_md, tz))));
          const double e = std::acos(std::min(std::abs(dot(md, normalize(tx))), 1.0)) / kDeg;
          const unsigned u = anatomy::position(f) - 1;
          worst_type[u] = std::max(worst_type[u], e);
          sum_type[u] += e;
          ++n_type[u];
          worst = std::max(worst, e);
          sum += e;
          ++n;
          // The measured rotation is mirrored on the lower right and the upper left.
          const double mirror = anatomy::is_right(f) == (arch == Arch::Lower) ? -1.0 : 1.0;
          const double r = std::abs(g.rot_dev_deg - mirror * turn.at(f));
          worst_rot = std::max(worst_rot, r);
          sum_rot += r;
          EXPECT_LE(e, c.worst_deg) << f.get() << " seed " << seed << (c.fused ? " fused" : " crowns");
        }
      }
    EXPECT_LE(sum / n, c.mean_deg);
    EXPECT_LE(sum_type[6] / n_type[6], c.second_molar_mean_deg);
    EXPECT_LE(sum_rot / n, c.rotation_mean_deg);
    std::printf("%s: rotation error mean %.1f worst %.1f deg; e_md error mean %.1f worst %.1f deg; by unit 1-7:",
                c.fused ? "fused" : "crowns", sum_rot / n, worst_rot, sum / n, worst);
    for (int k = 0; k < 7; ++k) std::printf(" %.1f/%.1f", sum_type[k] / std::max(n_type[k], 1), worst_type[k]);
    std::printf("\n");
  }
}

TEST(ToothGeomRecord, TransformAndJson) {
  ToothGeom g;
  g.margin_points = {{1, 1, 1}};
  g.centroid = {1, 2, 3};
  g.e_md = {1, 0, 0};
  g.e_ax = {0, 0, 1};
  g.occ_z = 4;
  g.zen_b = kInf;
  g.md_sign = -1;
  qv_case::Mat4 id{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(g.transformed(id), g);
  qv_case::Mat4 tr = id;
  tr[12] = 5;
  tr[14] = -1;
  tr[3] = 7;  // a bottom row that is not (0, 0, 0, 1) changes nothing
  const ToothGeom m = g.transformed(tr);
  EXPECT_EQ(m.centroid, (Vec3{6, 2, 2}));
  EXPECT_EQ(m.margin_points[0], (Vec3{6, 1, 0}));
  EXPECT_EQ(m.cres, (Vec3{5, 0, -1}));
  EXPECT_EQ(m.e_md, g.e_md);
  EXPECT_EQ(m.occ_z, 4);
  const qv_json::Value v = *qv_json::to_value(g);
  EXPECT_EQ(v.size(), 29u);
  EXPECT_TRUE(v["zen_b"].is_null());
  EXPECT_EQ(v["md_sign"], -1);
  EXPECT_EQ(v["fdi"], 11);
  EXPECT_FALSE(v.contains("margin_points"));
}

TEST(TeethParams, Json) {
  const Params d = Params::defaults();
  EXPECT_EQ(d.margin_to_crest_mm, 2.73);
  EXPECT_EQ(d.cres_ratio, 0.42);
  EXPECT_EQ(*read_params(*qv_json::parse("{}")), d);
  auto p = read_params(*qv_json::parse(R"(["upper",3])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->arch, Which::Upper);
  EXPECT_EQ(p->margin_to_crest_mm, 3);
  EXPECT_EQ(p->max_tilt_deg, 35);
  EXPECT_EQ(read_params(*qv_json::parse(R"({"tilt":1})")).error().message(),
            "unknown field `tilt`, expected one of `arch`, `margin_to_crest_mm`, `cres_ratio`, `max_tilt_deg`");
  EXPECT_EQ(read_params(*qv_json::parse(R"({"cres_ratio":"x"})")).error().message(),
            "invalid type: string \"x\", expected f64");
  EXPECT_EQ(read_params(*qv_json::parse(R"(5)")).error().message(), "invalid type: integer `5`, expected struct Params");
  const auto s = params_schema();
  EXPECT_EQ(s["properties"]["margin_to_crest_mm"]["default"], 2.73);
  EXPECT_EQ(s["properties"]["max_tilt_deg"]["description"],
            "Largest tilt of the long axis from the vertical (degrees); the\neffective limit is smaller for canines and "
            "posterior teeth.");
  EXPECT_EQ(s["$defs"]["Which"]["description"], "Which arches the command works on.");
}

}  // namespace
