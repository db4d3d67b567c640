// The setup solver, its IPR limits, the midline station, the evaluation,
// the target poses and the 3-D overlap check.
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/setup/setup.hpp"

namespace qva_algo::setup {
namespace {

using qv_case::Fdi;
// The result of try_from is dereferenced unchecked, so pass valid tooth numbers only.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }
constexpr double kRad = 0.017453292519943295;

TEST(SetupSolver, IprCapTable) {
  // One config serves the whole table: each case overwrites the zone and the enamel fraction, and
  // the other settings stay at their defaults.
  Config d = Params::defaults().config(false);
  struct Case {
    uint8_t a, b;
    IprZone zone;
    double fraction, cap;
  };
  const Case cases[] = {
      {11, 21, IprZone::AnteriorPremolars, 0.5, 0.5},   {11, 21, IprZone::AnteriorPremolars, 0.1, 0.232},
      {13, 14, IprZone::AnteriorPremolars, 0.1, 0.226}, {13, 14, IprZone::Anterior, 0.5, 0.0},
      {15, 16, IprZone::AnteriorPremolars, 0.5, 0.0},   {15, 16, IprZone::All, 0.5, 0.5},
      {17, 18, IprZone::All, 0.5, 0.0},                 {11, 12, IprZone::None, 0.5, 0.0},
      {41, 31, IprZone::Anterior, 0.1, 0.204},
  };
  for (const Case& c : cases) {
    d.ipr_zone = c.zone;
    d.enamel_fraction = c.fraction;
    EXPECT_NEAR(ipr_cap(fdi(c.a), fdi(c.b), d), c.cap, 1e-12) << int(c.a) << "-" << int(c.b);
  }
}

// Teeth standing along the x axis, one cusp at each centre, a straight
// line under them; the arch centre below the line.
struct Row {
  Config cfg = Params::defaults().config(false);
  Solver s;
  Points line;

  // Needs at least one tooth, since the per-contact vectors are sized n - 1, and as many centres
  // in x as there are teeth. With centres 8 mm apart and the default width, neighbours just touch.
  Row(std::vector<uint8_t> teeth, std::vector<double> x, double width = 8.0) {
    for (int k = -20; k <= 80; ++k) line.push_back({static_cast<double>(k), 0.0, 0.0});
    const size_t n = teeth.size();
    for (size_t i = 0; i < n; ++i) {
      s.order.push_back(fdi(teeth[i]));
      s.teeth.push_back(Tooth{width, {x[i] + width / 2, 0, 0}, {x[i] - width / 2, 0, 0}, {1, 0, 0}, 1.0, {0, 0, 1}, false});
      s.cusps.push_back({{x[i], 0, 0}});
      s.centres.push_back({x[i], 0, 0});
    }
    s.held.assign(n, false);
    s.alignable.assign(n, true);
    s.move_onto_line.assign(n, false);
    s.derotate.assign(n, false);
    s.weights.assign(n, 1.0);
    s.gap_kept.assign(n - 1, false);
    s.line = line;
    s.centre = {30, -20};
    // The normals are computed from the line and the arch centre, so both must be set before this.
    s.normals = line::line_normals(line, s.centre);
    s.expansion_limit.assign(line.size(), 0.0);
    s.advance_factor.assign(line.size(), 0.0);
    s.profiles.resize(n);
    s.clearance_offsets.assign(n - 1, 0.0);
    s.closed.assign(n - 1, false);
    s.initial_offsets.assign(n, 0.0);
    s.derotation.assign(n, 1.0);
    // The solver points at this Row's own cfg. Tests can therefore edit r.cfg after construction
    // and the solver sees it, but a copied Row would still point at the config of the one it was
    // copied from.
    s.config = &cfg;
    s.count = n;
  }
  Solved solve() const {
    // One zero for each contact between neighbours, for both per-contact arguments.
    const std::vector<double> zero(s.count - 1, 0.0);
    return s.solve(line, zero, zero);
  }
};

TEST(SetupSolver, ToleratedGapsAndOverlaps) {
  struct Case {
    double gap;
    bool closed;
    double kept;
  };
  // contact_tol_mm 0.15: a small space or overlap stays, a larger one closes.
  const Case cases[] = {{0.1, false, 0.1}, {0.2, false, 0.0}, {-0.1, false, -0.1}, {-0.3, false, 0.0},
                        {-0.3, true, -0.3}};
  for (const Case& c : cases) {
    // Both crowns are 8 mm wide, so centres 8 + gap apart leave exactly gap between their edges.
    Row r({14, 15}, {0.0, 8.0 + c.gap});
    r.s.closed[0] = c.closed;
    r.cfg.distal_max_mm = 0.5;  // room at the free ends
    const Solved S = r.solve();
    // The gaps report the spacing before solving, even where the solved positions close it: an
    // initial 0.2 is still 0.2 here while the kept space is 0.
    EXPECT_NEAR(S.gaps[0], c.gap, 1e-9);
    EXPECT_NEAR(S.positions[1] - S.positions[0] - 8.0, c.kept, 1e-9) << c.gap;
    EXPECT_EQ(S.residual_mm, 0.0);
  }
  // A missing tooth between two teeth: the space stays open.
  Row r({13, 15}, {0.0, 15.0});
  // The crowns leave 7 mm between them, far beyond the tolerance, so without this flag the contact
  // would count as a space to close.
  r.s.gap_kept[0] = true;
  const Solved S = r.solve();
  EXPECT_NEAR(S.positions[1] - S.positions[0], 15.0, 1e-9);
}

TEST(SetupSolver, CrowdedRunReportsItsCrowding) {
  // Three teeth 8 mm wide in 14 mm between two held teeth.
  Row r({13, 14, 15, 16, 17}, {0.0, 8.0, 13.0, 18.0, 26.0});
  // The held teeth end at x = 4 and begin again at x = 22. That leaves 18 mm for 24 mm of crowns,
  // hence the residual of 6 mm, with no contact tolerance taken off.
  r.s.held = {true, false, false, false, true};
  const Solved S = r.solve();
  ASSERT_EQ(S.crowded.size(), 1u);
  // A run is bounded by the indices of its held teeth, and its contacts include the two that touch
  // them.
  EXPECT_EQ(S.crowded[0].before, 0);
  EXPECT_EQ(S.crowded[0].after, 4u);
  EXPECT_NEAR(S.residual_mm, 6.0, 1e-9);
  EXPECT_EQ(r.s.contacts(S.crowded[0], false), (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(SetupSolver, MidlineStation) {
  Points ln;
  for (int k = -10; k <= 10; ++k) ln.push_back({static_cast<double>(k), 5.0, 0.0});
  const auto arc = line::arc(ln);
  const std::vector<Fdi> order{fdi(13), fdi(11), fdi(21), fdi(23)};
  const Points centres{{-10, 0, 0}, {-2, 3, 0}, {2, 3, 0}, {10, 0, 0}};
  // The crossing falls on point 10: its station.
  EXPECT_EQ(midline_s(order, centres, ln, arc), 10.0);
  const Points shifted{{-9, 0, 0}, {-2, 3, 0}, {2, 3, 0}, {10, 0, 0}};
  EXPECT_NEAR(*midline_s(order, shifted, ln, arc), 10.5, 1e-12);
  const std::vector<Fdi> incisors{fdi(11), fdi(21)};
  // Incisors alone, or teeth of one side alone, give no station.
  EXPECT_FALSE(midline_s(incisors, Points{{-2, 3, 0}, {2, 3, 0}}, ln, arc));
  const std::vector<Fdi> one_side{fdi(13), fdi(14)};
  EXPECT_FALSE(midline_s(one_side, Points{{-10, 0, 0}, {-12, 0, 0}}, ln, arc));
}

TEST(SetupSolver, EvaluationTolerances) {
  Config cfg = Params::defaults().config(false);
  cfg.rot_tol_deg = 1.0;
  const Points ln{{-10, 0, 0}, {10, 0, 0}};
  for (auto [deg, exceeded] : {std::pair{1.4, false}, std::pair{1.6, true}, std::pair{120.0, true}}) {
    const double a = deg * kRad;
    const Tooth t{8, {}, {}, {std::cos(a), std::sin(a), 0}, 1.0, {0, 0, 1}, false};
    const std::vector<Fdi> order{fdi(11)};
    // The cusp lies exactly at the tolerance, which must still count as within it.
    const std::vector<Points> cusps{{{0, cfg.normal_tol_mm, 0}}};
    const auto ev = evaluate(order, ln, cusps, std::vector<Tooth>{t}, cfg);
    // The rotation is measured against the line as an undirected axis, so 120 degrees reads as 180
    // - 120 = 60.
    EXPECT_NEAR(ev[0].rot_deg, deg > 90 ? 60.0 : deg, 1e-9);
    EXPECT_EQ(ev[0].rot_exceeded, exceeded) << deg;
    EXPECT_EQ(ev[0].off_mm, cfg.normal_tol_mm);
    EXPECT_FALSE(ev[0].off_exceeded);
  }
}

TEST(SetupSolver, LevellingOnlyTheExcess) {
  for (auto [vmax, down] : {std::pair{1.0, 0.7}, std::pair{0.5, 0.5}}) {
    Row r({14, 15, 16}, {0.0, 8.0, 16.0});
    r.cfg.vertical_max_mm = vmax;
    r.s.cusps[1] = {{8.0, 0, 1.2}};
    r.s.centres[1] = {8.0, 0, 1.2};
    const Solved S = r.solve();
    // The middle tooth stands 1.2 mm high. Levelling leaves 0.5 mm and takes 0.7, unless the
    // vertical limit is smaller: with 0.5 it moves only 0.5. Its neighbours need no movement and
    // get no pose.
    std::map<Fdi, double> left;
    const auto poses = r.s.targets(S, r.line, left);
    ASSERT_EQ(poses.size(), 1u);
    const Mat4& m = poses.at(fdi(15));
    // Matrices are stored by columns, so elements 12 to 14 hold the translation.
    EXPECT_NEAR(m[14], -down, 1e-9);
    EXPECT_NEAR(m[12], 0.0, 1e-9);
    r.cfg.leveling = Leveling::None;
    EXPECT_TRUE(r.s.targets(S, r.line, left).empty());
  }
}

TEST(SetupSolver, DerotationAndWhatIsLeft) {
  for (auto [frac, turned, left_deg] : {std::tuple{1.0, 9.0, 0.0}, std::tuple{0.5, 4.5, 4.5}, std::tuple{0.95, 8.55, 0.0}}) {
    Row r({14, 15, 16}, {0.0, 8.0, 16.0});
    r.cfg.post_rot_tol_deg = 1.0;
    const double a = 10.0 * kRad;
    r.s.teeth[1].e_md = {std::cos(a), std::sin(a), 0};
    r.s.derotate[1] = true;
    Solved S = r.solve();
    // Set after solving, so that targets is tried with a chosen share of the turn. Of 10 degrees,
    // 1 is tolerated and 9 remain to turn: a share of 0.5 turns 4.5 and reports 4.5 left, while
    // 0.95 leaves 0.45, too little to be reported.
    S.derotation[1] = frac;
    std::map<Fdi, double> left;
    const Mat4 m = r.s.targets(S, r.line, left).at(fdi(15));
    EXPECT_NEAR(std::atan2(m[1], m[0]) / kRad, -turned, 1e-6) << frac;
    if (left_deg > 0)
      EXPECT_NEAR(left.at(fdi(15)), left_deg, 1e-6);
    else
      EXPECT_FALSE(left.contains(fdi(15)));
  }
}

TEST(SetupSolver, OverlapCheckTable) {
  // A flat 10 by 10 grid, 0.9 mm wide. The second starts at 0.9 + before, so before is the
  // clearance between the two, negative for an overlap.
  auto grid = [](double x0) {
    Points p;
    for (int i = 0; i < 10; ++i)
      for (int k = 0; k < 10; ++k) p.push_back({x0 + i * 0.1, 0, k * 0.1});
    return p;
  };
  auto shift = [](double dx) {
    Mat4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, 0, 0, 1};
    return m;
  };
  const std::vector<Fdi> order{fdi(14), fdi(15)};
  const std::vector<bool> check{true}, gaps{true};
  struct Case {
    double before, after, allowed;
    bool gaps_too;
    double want;
  };
  // First case: an overlap of 0.5, less the 0.2 present before and the 0.1 allowed, leaves 0.2.
  // That exceeds the 0.15 tolerance and is returned less half of it, 0.125. In the second, 0.1 is
  // left and tolerated. A gap of 0.4 gives -(0.4 - 0.075), and only when gaps are asked for.
  const Case cases[] = {{-0.2, -0.5, 0.1, false, 0.125}, {-0.2, -0.4, 0.1, false, 0.0},
                        {0.3, 0.4, 0.0, true, -0.325},  {0.3, 0.4, 0.0, false, 0.0}};
  for (const Case& c : cases) {
    const PointMap crowns{{fdi(14), grid(0)}, {fdi(15), grid(0.9 + c.before)}};
    const std::map<Fdi, Mat4> poses{{fdi(15), shift(c.after - c.before)}};
    const auto v = overlaps_3d(order, check, crowns, poses, std::vector<double>{c.allowed}, 0.15,
                               c.gaps_too ? &gaps : nullptr);
    EXPECT_NEAR(v[0], c.want, 1e-9) << c.before << " " << c.after;
  }
  const PointMap crowns{{fdi(14), grid(0)}, {fdi(15), grid(0.5)}};
  // The crowns already overlap by 0.4, but without poses nothing grows, so nothing is reported.
  EXPECT_EQ(overlaps_3d(order, check, crowns, {}, std::vector<double>{0.0}, 0.15, nullptr)[0], 0.0);
}

TEST(SetupSolver, PlaneAndResample) {
  // All four points satisfy z = 2x - y + 3, so the fit must return these coefficients exactly.
  const Points pts{{0, 0, 3}, {1, 0, 5}, {0, 1, 2}, {2, 3, 4}};
  const auto p = plane(pts);
  EXPECT_NEAR(p[0], 2.0, 1e-9);
  EXPECT_NEAR(p[1], -1.0, 1e-9);
  EXPECT_NEAR(p[2], 3.0, 1e-9);
  EXPECT_TRUE(resample({}, 96).empty());
  EXPECT_EQ(resample(Points{{1, 2, 3}}, 96), Points(96, Vec3{1, 2, 3}));
  const Points four{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const Points r = resample(four, 96);
  ASSERT_EQ(r.size(), 96u);
  EXPECT_EQ(r.front(), four.front());
  EXPECT_EQ(r.back(), four.back());
  // The path is 3 long and 96 points make 95 steps. The first step lies on a straight stretch, so
  // its chord equals the step along the path.
  EXPECT_NEAR(norm(sub(r[1], r[0])), 3.0 / 95.0, 1e-12);
}

}  // namespace
}  // namespace qva_algo::setup
