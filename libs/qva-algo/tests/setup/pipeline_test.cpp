// The whole setup of one arch: a straight synthetic arch against the
// touching positions worked out by hand, the demonstration arches and the
// crowded scan fixture, and the driver's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "arch_case.hpp"
#include "../staging/demo_setup.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/staging/staging.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::setup {
namespace {

using testing::ArchCase;
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// Six front teeth in a straight row along x with 0.5 mm spaces, each one
// cusp (no crown points), widths from the contact points.
ArchCase straight_row() {
  ArchCase c;
  c.arch = anatomy::Arch::Upper;
  const uint8_t teeth[] = {13, 12, 11, 21, 22, 23};
  const double width[] = {7.5, 6.5, 8.5, 8.5, 6.5, 7.5};
  double x = -25.0;
  for (int i = 0; i < 6; ++i) {
    const Fdi f = fdi(teeth[i]);
    const double cx = x + width[i] / 2;
    x += width[i] + 0.5;
    ToothInput t;
    t.fdi = f;
    t.centroid = {cx, 0, 0};
    t.e_md = {1, 0, 0};
    t.md_sign = i < 3 ? 1.0 : -1.0;  // mesial towards the midline
    t.e_bl = cross(Vec3{0, 0, 1}, Vec3{t.md_sign, 0, 0});
    t.e_ax = {0, 0, 1};
    t.reference = {cx, 0, 0};
    t.occ_z = 5.0;
    t.contact_m = {cx + t.md_sign * width[i] / 2, 0, 4};
    t.contact_d = {cx - t.md_sign * width[i] / 2, 0, 4};
    t.width_md = width[i];
    c.order.push_back(f);
    c.teeth.emplace(f, t);
  }
  return c;
}

TEST(SetupPipeline, StraightRowClosesToTheTouchingPositions) {
  const ArchCase c = straight_row();
  auto r = run(c.input(), Params::defaults());
  ASSERT_TRUE(r) << r.error().message();
  // The centrals meet at the middle of their centres; every other tooth
  // touches its neighbour towards the midline.
  const double centre11 = c.teeth.at(fdi(11)).centroid[0], centre21 = c.teeth.at(fdi(21)).centroid[0];
  const double mid = (centre11 + centre21) / 2;
  std::map<Fdi, double> want;
  double right = mid, left = mid;
  for (int i = 2; i >= 0; --i) {
    const ToothInput& t = c.teeth.at(c.order[static_cast<size_t>(i)]);
    want[t.fdi] = right - t.width_md / 2;
    right -= t.width_md;
  }
  for (size_t i = 3; i < 6; ++i) {
    const ToothInput& t = c.teeth.at(c.order[i]);
    want[t.fdi] = left + t.width_md / 2;
    left += t.width_md;
  }
  ASSERT_EQ(r->posed.size(), 6u);
  for (const auto& [f, m] : r->poses) {
    const Vec3 centre{c.teeth.at(f).reference[0], 0, 5.0};
    const Vec3 moved = setup::apply(m, centre);
    EXPECT_NEAR(moved[0], want.at(f), 1e-6) << f.get();
    EXPECT_NEAR(moved[1], 0.0, 1e-6) << f.get();
    EXPECT_NEAR(moved[2], 5.0, 1e-9) << f.get();
    EXPECT_NEAR(m[0], 1.0, 1e-12);  // no turn
  }
  EXPECT_EQ(r->residual_crowding_mm, 0.0);
  EXPECT_TRUE(r->ipr.empty());
  EXPECT_EQ(r->resampled_line.size(), 96u);
}

struct ArchFigures {
  double overlap_mm = 0;  // deepest overlap of posed neighbouring crowns beyond their IPR
  double ipr_mm = 0;
  double ms = 0;
};

// Runs the setup twice (byte-identical), checks what every result must
// hold and measures the posed crowns.
ArchFigures check_arch(const ArchCase& c, const char* name, bool every_collision_avoided = true) {
  ArchFigures fig;
  const Params p = Params::defaults();
  const Config cfg = p.config(c.arch == anatomy::Arch::Lower);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run(c.input(), p);
  fig.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(r) << name;
  if (!r) return fig;
  auto again = run(c.input(), p);
  EXPECT_EQ(qv_json::dump(serialize(r->notes)), qv_json::dump(serialize(again->notes))) << name;
  EXPECT_TRUE(r->poses == again->poses && r->ipr == again->ipr && r->resampled_line == again->resampled_line) << name;

  bool unresolved_note = false;
  for (const Note& n : r->notes) unresolved_note = unresolved_note || kind_of(n) == "unresolved_crowding";
  EXPECT_TRUE(r->residual_crowding_mm <= 1e-6 || unresolved_note) << name;
  EXPECT_FALSE(r->posed.empty()) << name;
  for (const auto& [k, mm] : r->ipr) {
    const double steps = mm / 0.05;
    EXPECT_NEAR(steps, std::round(steps), 1e-9) << name;
    EXPECT_LE(mm, ipr_cap(k.first, k.second, cfg) + 1e-9) << name;
    fig.ipr_mm += mm;
  }
  // How deep the posed rest crowns of neighbours overlap beyond the IPR
  // planned at their contact: within the contact tolerance, or named with
  // the crowding that the caps leave.
  std::map<uint16_t, Points> groups;
  for (size_t i = 0; i < c.vertices.size(); ++i)
    if (c.labels[i]) groups[c.labels[i]].push_back(c.vertices[i]);
  auto posed = [&](Fdi f) {
    Points rest = crown::rest_crown(c.teeth.at(f), groups[f.get()]);
    if (auto it = r->poses.find(f); it != r->poses.end())
      for (Vec3& q : rest) q = setup::apply(it->second, q);
    return rest;
  };
  std::map<std::pair<Fdi, Fdi>, double> setup_overlap;
  for (size_t j = 0; j + 1 < c.order.size(); ++j) {
    const Fdi a = c.order[j], b = c.order[j + 1];
    const bool same = anatomy::is_right(a) == anatomy::is_right(b);
    const int pa = static_cast<int>(anatomy::position(a)), pb = static_cast<int>(anatomy::position(b));
    if (!(same ? std::abs(pa - pb) == 1 : pa == 1 && pb == 1)) continue;
    const double d = crown::facing_clearance(posed(a), posed(b));
    if (!std::isfinite(d)) continue;
    setup_overlap[{a, b}] = std::max(0.0, -d);
    auto it = r->ipr.find({a, b});
    const double ipr = it == r->ipr.end() ? 0.0 : it->second;
    fig.overlap_mm = std::max(fig.overlap_mm, -d - ipr);
  }
  EXPECT_TRUE(fig.overlap_mm <= cfg.contact_tol_mm + 1e-9 || unresolved_note) << name << ": " << fig.overlap_mm;
  // The setup's own figure is the overlap of the crowns that staging reads,
  // sparse crowns included.
  EXPECT_GE(r->overlap_max_mm, fig.overlap_mm - 0.01) << name;

  // Staged from the scan to the setup on the same crowns: every final
  // overlap is the one the setup measured, so a setup within its IPR and
  // tolerance stays so; what is beyond is named, and so is every collision
  // left on the way.
  staging::StagingInput in;
  for (Fdi f : c.order) {
    const ToothInput& t = c.teeth.at(f);
    const Vec3 x = normalize(t.e_md);
    const Vec3 z = normalize(sub(t.e_ax, scale(x, dot(t.e_ax, x))));
    const Vec3 y = cross(z, x);
    const Mat4 frame{x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0,
                     t.centroid[0], t.centroid[1], t.centroid[2], 1};
    const Mat4 to_rest = staging::rigid_inverse(frame);
    std::vector<Vec3> local;
    for (const Vec3& q : groups[f.get()]) local.push_back(staging::mat4_point(to_rest, q));
    auto it = r->poses.find(f);
    const Mat4 delta = it == r->poses.end() ? Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} : it->second;
    in.moves.push_back(staging::ToothMove::from_delta(f, frame, delta, std::move(local), 1));
    for (const Vec3& q : crown::rest_crown(t, groups[f.get()]))
      in.moves.back().contact_points.push_back(staging::mat4_point(to_rest, q));
  }
  for (const auto& [k, mm] : r->ipr) in.ipr.push_back({k.first, k.second, mm});
  const staging::Params sp = staging::Params::defaults();
  auto plan = staging::run(in, sp);
  EXPECT_TRUE(plan) << name;
  if (!plan) return fig;
  auto noted = [&](const std::string& text) {
    return std::any_of(plan->notes.begin(), plan->notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
  };
  double final_over = 0.0;
  size_t beyond_tol = 0;
  for (const staging::Overlap& o : plan->overlaps) {
    auto it = r->ipr.find({o.a, o.b});
    const double beyond = o.mm - (it == r->ipr.end() ? 0.0 : it->second);
    final_over = std::max(final_over, beyond);
    if (beyond > 0.15) ++beyond_tol;
    if (auto so = setup_overlap.find({o.a, o.b}); so != setup_overlap.end()) {
      EXPECT_NEAR(o.mm, so->second, 1e-6) << name << " " << o.a.get() << "|" << o.b.get();
    }
    if (beyond > sp.collision_tol_mm) {
      EXPECT_TRUE(noted("Residual overlap in the final setup " + o.a.to_string() + "|" + o.b.to_string()))
          << name << " " << o.a.get() << "|" << o.b.get();
    }
  }
  for (const staging::Unresolved& u : plan->unresolved)
    EXPECT_TRUE(noted(" " + u.a.to_string() + "|" + u.b.to_string() + ": ")) << name;
  EXPECT_EQ(staging::testing::silent_collisions(in, *plan, sp), std::vector<std::string>{}) << name;
  // Each benchmark arch has a path around every collision.
  if (every_collision_avoided) {
    EXPECT_TRUE(plan->unresolved.empty()) << name;
  }
  std::printf("%s: largest overlap beyond IPR %.3f mm, IPR %.2f mm over %zu contacts, %zu teeth posed, "
              "residual %.2g mm, setup's own overlap %.3f mm%s, %.0f ms; staged: %u aligners, final overlap "
              "beyond IPR %.3f mm (%zu pairs beyond 0.15 mm), %zu collisions left\n",
              name, fig.overlap_mm, fig.ipr_mm, r->ipr.size(), r->posed.size(), r->residual_crowding_mm,
              r->overlap_max_mm, unresolved_note ? " (noted)" : "", fig.ms, plan->aligners, final_over, beyond_tol,
              plan->unresolved.size());
  return fig;
}

void demonstration(demo::Severity sev) {
  {
    for (auto arch : {anatomy::Arch::Upper, anatomy::Arch::Lower}) {
      const demo::DemoArch d = demo::run({arch, sev, 7, false});
      auto c = testing::arch_case(d.mesh, d.seeds, arch);
      ASSERT_TRUE(c);
      const std::string name = std::string("demo ") + std::string(demo::debug_name(sev)) +
                               (arch == anatomy::Arch::Upper ? " upper" : " lower");
      check_arch(*c, name.c_str());
    }
  }
}

TEST(SetupPipeline, ModerateDemonstrationArches) { demonstration(demo::Severity::Moderate); }
TEST(SetupPipeline, SevereDemonstrationArches) { demonstration(demo::Severity::Severe); }

TEST(SetupPipeline, CrowdedScanFixture) {
  for (auto arch : {anatomy::Arch::Upper, anatomy::Arch::Lower}) {
    qva_testkit::ArchParams ap;
    ap.arch = arch;
    ap.malposition = demo::Severity::Severe;
    auto f = qva_testkit::make_arch(ap);
    ASSERT_TRUE(f);
    auto c = testing::arch_case(f->mesh, f->seeds, arch);
    ASSERT_TRUE(c);
    check_arch(*c, arch == anatomy::Arch::Upper ? "fixture crowded upper" : "fixture crowded lower");
  }
}

// A coarse scan: crowns sampled coarser than the clearance cells, whose
// contacts the setup's passes judge in one dimension; the overlap it reports
// and warns about is still that of the posed crowns. What the caps leave may
// stay a (named) collision in staging.
TEST(SetupPipeline, CoarseScanFixture) {
  qva_testkit::ArchParams ap;
  ap.arch = anatomy::Arch::Upper;
  ap.malposition = demo::Severity::Severe;
  ap.target_faces = 20'000;
  auto f = qva_testkit::make_arch(ap);
  ASSERT_TRUE(f);
  auto c = testing::arch_case(f->mesh, f->seeds, ap.arch);
  ASSERT_TRUE(c);
  check_arch(*c, "fixture coarse upper", false);
}

// A locked tooth keeps its locked target and is named; a drawn line makes
// no expansion, advance or retraction.
TEST(SetupPipeline, LockedToothAndDrawnLine) {
  const demo::DemoArch d = demo::run({anatomy::Arch::Upper, demo::Severity::Moderate, 7, false});
  auto c = testing::arch_case(d.mesh, d.seeds, anatomy::Arch::Upper);
  ASSERT_TRUE(c);
  const Mat4 shift{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.0, 0.8, 0.0, 1};
  c->locked = {{fdi(11), shift}, {fdi(31), shift}};  // 31 has no record: dropped
  auto first = run(c->input(), Params::defaults());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->locked, std::vector<Fdi>{fdi(11)});
  EXPECT_FALSE(first->poses.contains(fdi(11)));
  bool locked_note = false, off_line = false;
  for (const Note& n : first->notes) {
    if (auto* l = std::get_if<note::Locked>(&n)) locked_note = l->teeth == std::vector<Fdi>{fdi(11)};
    if (auto* o = std::get_if<note::LockedOffLine>(&n)) off_line = o->tooth.fdi == fdi(11) && o->tooth.off_mm > 0.3;
  }
  EXPECT_TRUE(locked_note);
  EXPECT_TRUE(off_line);

  SetupInput in = c->input();
  in.line = first->resampled_line;
  auto drawn = run(in, Params::defaults());
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->notes.front(), Note(note::ArchLine{true}));
  EXPECT_EQ(drawn->expansion_posterior_mm, 0.0);
  EXPECT_EQ(drawn->advance_mm, 0.0);
}

// Other choices of the clinician on one crowded arch.
TEST(SetupPipeline, ParameterVariants) {
  const demo::DemoArch d = demo::run({anatomy::Arch::Lower, demo::Severity::Moderate, 7, false});
  auto c = testing::arch_case(d.mesh, d.seeds, anatomy::Arch::Lower);
  ASSERT_TRUE(c);
  struct Variant {
    const char* name;
    void (*edit)(Params&);
  };
  const Variant variants[] = {
      {"center", [](Params& p) { p.midline = Midline::Center; }},
      {"balance", [](Params& p) { p.midline = Midline::Balance; }},
      {"anterior", [](Params& p) { p.align_scope = AlignScope::Anterior; }},
      {"fixed molars, flat", [](Params& p) {
         p.fix_molars = true;
         p.leveling = Leveling::Flat;
       }},
      {"no priority", [](Params& p) { p.priority.clear(); }},
      {"no ipr zone", [](Params& p) { p.ipr_zone = IprZone::None; }},
  };
  for (const Variant& v : variants) {
    Params p = Params::defaults();
    v.edit(p);
    auto r = run(c->input(), p);
    ASSERT_TRUE(r) << v.name;
    bool unresolved = false;
    for (const Note& n : r->notes) unresolved = unresolved || kind_of(n) == "unresolved_crowding";
    EXPECT_TRUE(r->residual_crowding_mm <= 1e-6 || unresolved) << v.name;
    if (p.priority.empty() || p.ipr_zone == IprZone::None) {
      EXPECT_TRUE(r->ipr.empty()) << v.name;
    }
    if (p.align_scope == AlignScope::Anterior) {
      EXPECT_EQ(r->expansion_posterior_mm, 0.0);
      for (const auto& [f, m] : r->poses) EXPECT_LE(anatomy::position(f), 3u) << v.name;
    }
    if (p.fix_molars) {
      bool anchors = false;
      for (const Note& n : r->notes)
        if (auto* a = std::get_if<note::Anchors>(&n)) anchors = a->teeth.size() == 4;
      EXPECT_TRUE(anchors) << v.name;
    }
  }
}

TEST(SetupPipeline, PreparationMovesLockedTeethAfterTheRefit) {
  const Tooth t{7, {3.5, 0, 0}, {-3.5, 0, 0}, {1, 0, 0}, 1.0, {0, 0, 1}, false};
  Points crown;
  for (int i = 0; i <= 40; ++i)
    for (int k = 0; k < 3; ++k) crown.push_back({-4.0 + 0.2 * i, 0.05 * k, 5.0 - 0.3 * k});
  const Mat4 up{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
  const std::map<Fdi, Tooth> teeth{{fdi(11), t}};
  const PointMap cusps{{fdi(11), {{0, 0, 5}}}};
  const PreparedSetup p = prepare(teeth, cusps, PointMap{{fdi(11), crown}}, {{fdi(11), up}, {fdi(21), up}});
  EXPECT_EQ(p.locked.size(), 1u);
  EXPECT_FALSE(p.teeth.at(fdi(11)).edge_fitted);
  EXPECT_NEAR(p.teeth.at(fdi(11)).width_md, 8.0, 1e-9);  // refitted from the edge
  ASSERT_EQ(p.cusps.at(fdi(11)).size(), 2u);             // the incisal points, moved
  EXPECT_GT(p.cusps.at(fdi(11))[0][2], 6.0);  // from the edge near z = 5, moved up 2
  EXPECT_EQ(p.rest_crowns->at(fdi(11))[0][2], 7.0);
  const PreparedSetup bare = prepare(teeth, cusps, std::nullopt, {});
  EXPECT_FALSE(bare.rest_crowns);
  EXPECT_EQ(bare.teeth, teeth);
  EXPECT_TRUE(base_line(teeth, std::vector<Fdi>{fdi(12)}, cusps, 5.0, std::nullopt, {}).empty());
}

TEST(SetupPipeline, DriverRefusesBadInputAndNotesExcludedTeeth) {
  ArchCase c = straight_row();
  std::vector<Vec3> ten(10, Vec3{0, 0, 0});
  std::vector<uint16_t> twelve(12, 0);
  SetupInput in = c.input();
  in.vertices = ten;
  in.labels = twelve;
  auto e = run(in, Params::defaults());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "12 labels for 10 vertices");
  EXPECT_EQ(e.error().message(), "invalid input: 12 labels for 10 vertices");
  ten[3][1] = std::nan("");
  twelve.resize(10);
  in.labels = twelve;
  EXPECT_EQ(run(in, Params::defaults()).error().text, "vertex 3 is not finite or lies beyond 1 m");
  const Points bad_line{{0, 0, 0}, {1, std::numeric_limits<double>::infinity(), 0}};
  in = c.input();
  in.line = bad_line;
  EXPECT_EQ(run(in, Params::defaults()).error().text, "arch line point 1 is not finite or lies beyond 1 m");
  std::map<Fdi, Mat4> locks{{fdi(11), Mat4{}}};
  locks[fdi(11)][13] = std::nan("");
  in = c.input();
  in.locked = &locks;
  EXPECT_EQ(run(in, Params::defaults()).error().text, "locked transform of tooth 11 is not finite or moves beyond 1 m");
  locks[fdi(11)][13] = 5e3;
  EXPECT_EQ(run(in, Params::defaults()).error().text, "locked transform of tooth 11 is not finite or moves beyond 1 m");
  ten[3][1] = -2e3;
  in = c.input();
  in.vertices = ten;
  in.labels = twelve;
  EXPECT_EQ(run(in, Params::defaults()).error().text, "vertex 3 is not finite or lies beyond 1 m");
  std::vector<Fdi> twice = c.order;
  twice.push_back(fdi(12));
  in = c.input();
  in.order = twice;
  EXPECT_EQ(run(in, Params::defaults()).error().text, "tooth 12 is repeated in the arch order");

  // Excluded teeth of the order are noted first; others are only held.
  c.excluded = {fdi(23), fdi(17)};
  auto r = run(c.input(), Params::defaults());
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->notes.empty());
  EXPECT_EQ(r->notes.front(), Note(note::OutOfAligner{{fdi(23)}}));
  EXPECT_FALSE(r->poses.contains(fdi(23)));
  bool held17 = false;
  for (const Note& n : r->notes)
    if (auto* h = std::get_if<note::Held>(&n)) held17 = std::find(h->teeth.begin(), h->teeth.end(), fdi(17)) != h->teeth.end();
  EXPECT_TRUE(held17);
  // No vertices at all and a tooth without geometry: still a result.
  ArchCase bare = straight_row();
  bare.order.insert(bare.order.begin(), fdi(14));
  EXPECT_TRUE(run(bare.input(), Params::defaults()));
  ArchCase lone;
  lone.order = {fdi(11)};
  auto one = run(lone.input(), Params::defaults());
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->notes.empty() && one->poses.empty() && one->resampled_line.empty());
}

}  // namespace
}  // namespace qva_algo::setup
