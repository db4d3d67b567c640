#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "fixture_support.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/renumber.hpp"
#include "qva_algo/autoseed/seed_check.hpp"
#include "qva_algo/segmentation/segmentation.hpp"

namespace qva_algo::seed_check {
namespace {

using autoseed::fixture::from_mesh;
using autoseed::fixture::Scan;

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }

// The upper fixture arch segmented from its truth seeds, once per process.
struct Segmented {
  const qva_testkit::ArchFixture* fx = nullptr;
  Scan scan;
  autoseed::ArchData data;
  std::vector<uint16_t> labels;
  std::vector<Vec3> P;       // arch frame
  std::vector<double> s;     // arch coordinate per vertex
  std::vector<uint16_t> truth;
};

const Segmented& segmented() {
  static const Segmented seg = [] {
    Segmented g;
    g.fx = &qva_testkit::test_arch(Arch::Upper);
    g.scan = from_mesh(g.fx->mesh);
    g.data = autoseed::arch_data_oriented(g.scan.v, g.scan.f, false).value();
    const segmentation::Input in{g.scan.v, g.scan.f, g.fx->seeds, nullptr, Arch::Upper};
    g.labels = segmentation::run(in, segmentation::Params{}).value().labels;
    g.P = to_arch_frame(g.scan.v, g.data);
    std::vector<Vec2> q;
    for (const Vec3& p : g.P) q.push_back({p[0], p[1]});
    g.s = autoseed::project_s(g.data.curve, q, 0.05);
    g.truth = *g.fx->mesh.vertex_labels;
    return g;
  }();
  return seg;
}

SeedList truth_seeds() {
  SeedList out;
  for (const auto& sd : segmented().fx->seeds) out.emplace_back(sd.fdi, sd.position);
  return out;
}

// Truth label of the scan vertex nearest to a point.
uint16_t truth_at(const Vec3& p) {
  const auto& g = segmented();
  size_t best = 0;
  double bd = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < g.scan.v.size(); ++i) {
    const double d = norm(sub(g.scan.v[i], p));
    if (d < bd) bd = d, best = i;
  }
  return g.truth[best];
}

TEST(SeedCheck, SegmentedFixtureArchHasNoIssue) {
  const auto& g = segmented();
  const Report r = check_teeth(g.scan.v, g.scan.f, g.labels, Arch::Upper, g.data);
  EXPECT_TRUE(r.narrow.empty());
  EXPECT_TRUE(r.wide.empty());
  EXPECT_EQ(report_issues(r).size(), r.weak.size());
  EXPECT_EQ(r.molar_mm, 10.78);
  ASSERT_EQ(r.spans.size(), g.fx->seeds.size());
  std::printf("spans (mm):");
  for (const auto& [L, se] : r.spans) std::printf(" %u:%.2f", unsigned(L), se.second - se.first);
  std::printf("\narch scale %.3f\n", arch_scale(r, Arch::Upper));
  // No crown is a piece or two teeth, and no boundary is one between two
  // parts of one crown: nothing to correct. Some contacts of the fixture are
  // shallow enough on this scale to be reported as boundaries without a
  // groove (two whole teeth each, so left as two teeth).
  EXPECT_TRUE(vetted(r, Arch::Upper).weak.empty());
  EXPECT_TRUE(plan_corrections(vetted(r, Arch::Upper)).empty());
  for (const auto& [key, b] : tooth_boundaries(g.P, g.scan.f, g.truth))
    std::printf("truth boundary %u/%u: %.2f mm, fold %.3f\n", unsigned(key.first), unsigned(key.second), b.len_mm,
                b.fold);
  for (const Weak& w : r.weak)
    std::printf("no groove %u/%u: %.1f mm, fold %.2f, s %.1f..%.1f\n", unsigned(w.a), unsigned(w.b), w.len_mm, w.fold,
                w.s_lo, w.s_hi);
  EXPECT_EQ(spans_json(r.spans).size(), r.spans.size());
  // Labels shorter than the vertices and faces naming missing vertices read
  // as gum and are skipped.
  std::vector<uint16_t> short_labels(g.labels.begin(), g.labels.begin() + g.labels.size() / 2);
  std::vector<Tri> faces = g.scan.f;
  faces.push_back({0, 1, uint32_t(g.scan.v.size() + 5)});
  const Report half = check_teeth(g.scan.v, faces, short_labels, Arch::Upper, g.data);
  EXPECT_LT(half.spans.size(), r.spans.size() + 1);
}

// What a segmentation makes of a wrong seed, and the one round of
// corrections that gives back one seed per truth tooth on its own crown.
TEST(SeedCheck, InjectedSeedsAreFoundAndCorrected) {
  const auto& g = segmented();
  const Report base = check_teeth(g.scan.v, g.scan.f, g.labels, Arch::Upper, g.data);
  const auto span16 = base.spans.at(16);
  const double mid16 = (span16.first + span16.second) / 2.0;
  struct Case {
    const char* name;
    std::vector<uint16_t> labels;
    SeedList seeds;
    IssueKind kind;
    ActionKind action;
  };
  std::vector<Case> cases;
  {
    // An extra seed on the distal half of 16 takes that half as 18.
    Case c{"extra seed", g.labels, truth_seeds(), IssueKind::NoFold, ActionKind::Merge};
    std::vector<Vec3> half;
    for (size_t i = 0; i < c.labels.size(); ++i)
      if (c.labels[i] == 16 && g.s[i] < mid16) c.labels[i] = 18, half.push_back(g.P[i]);
    c.seeds.emplace_back(fdi(18), autoseed::transform(g.data.arch_to_case, *crown_seed(half)));
    cases.push_back(std::move(c));
  }
  {
    // A seed on the edge of 14 that wins only a small patch around it.
    Case c{"tiny seed piece", g.labels, truth_seeds(), IssueKind::Narrow, ActionKind::Drop};
    size_t edge = 0;
    for (size_t i = 0; i < c.labels.size(); ++i)
      if (c.labels[i] == 14 && (c.labels[edge] != 14 || g.s[i] > g.s[edge])) edge = i;
    std::vector<size_t> near;
    for (size_t i = 0; i < c.labels.size(); ++i)
      if (c.labels[i] == 14 && norm(sub(g.P[i], g.P[edge])) < 1.2) near.push_back(i);
    for (size_t i : near) c.labels[i] = 18;
    c.seeds.emplace_back(fdi(18), g.scan.v[edge]);
    cases.push_back(std::move(c));
  }
  {
    // Without the seed of 16 its crown goes to 17.
    Case c{"dropped seed", g.labels, truth_seeds(), IssueKind::Wide, ActionKind::Split};
    std::erase_if(c.seeds, [](const auto& e) { return e.first == fdi(16); });
    for (uint16_t& l : c.labels)
      if (l == 16) l = 17;
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    const Report r = check_teeth(g.scan.v, g.scan.f, c.labels, Arch::Upper, g.data);
    // The findings that the unchanged arch does not have.
    std::vector<Issue> issues;
    const auto before = report_issues(base);
    for (const Issue& i : report_issues(r))
      if (std::ranges::find(before, i) == before.end()) issues.push_back(i);
    ASSERT_FALSE(issues.empty()) << c.name;
    // A patch cut out of a crown has no fold to it either; the findings
    // that matter are the case's own.
    EXPECT_TRUE(std::ranges::any_of(issues, [&](const Issue& i) { return i.kind == c.kind; }))
        << c.name << ": " << to_json(issues).dump();
    EXPECT_TRUE(std::ranges::all_of(issues, [&](const Issue& i) {
      return i.kind == c.kind || (i.kind == IssueKind::NoFold && (i.a == 18 || i.b == 18));
    })) << c.name << ": " << to_json(issues).dump();
    const auto plan = plan_corrections(vetted(r, Arch::Upper));
    ASSERT_EQ(plan.size(), 1u) << c.name << ": " << to_json(plan).dump();
    EXPECT_EQ(plan[0].kind, c.action) << c.name;
    std::printf("%s: issues %s, actions %s\n", c.name, to_json(issues).dump().c_str(), to_json(plan).dump().c_str());
    const SeedList fixed = apply_corrections(g.scan.v, c.labels, c.seeds, plan, g.data);
    EXPECT_EQ(fixed.size(), g.fx->seeds.size()) << c.name;
    for (const auto& [f, p] : fixed) EXPECT_EQ(truth_at(p), f.get()) << c.name << ": seed " << f.get();
  }
}

TEST(SeedCheck, MeasuresOnSmallInputs) {
  const std::vector<Tri> tris{{0, 1, 2}, {0, 1, 3}, {0, 1, 5}, {0, 9, 1}};
  const std::vector<uint16_t> labels{11, 12, 11, 12, 13, 13};
  // (11, 12, 11) -> 11; (11, 12, 12) -> 12; (11, 12, 13) -> 12; a corner
  // past the labels reads as gum: (11, 0, 12) -> 0.
  EXPECT_EQ(face_labels(tris, labels), (std::vector<uint16_t>{11, 12, 12, 0}));

  Report r;
  r.spans = {{11, {0.0, 9.372}}};
  EXPECT_NEAR(arch_scale(r, Arch::Upper), 1.1, 1e-12);
  r.spans = {{13, {0.0, 10.0}}};
  EXPECT_EQ(arch_scale(r, Arch::Upper), 1.18);
  r.spans = {{9, {0.0, 10.0}}, {19, {0.0, 1.0}}, {300, {0.0, 1.0}}};
  EXPECT_EQ(arch_scale(r, Arch::Upper), 1.0);
  EXPECT_EQ(r.width(9), 10.0);
  EXPECT_EQ(r.width(12), 0.0);

  EXPECT_EQ(crown_seed({}), std::nullopt);
  EXPECT_EQ(crown_seed(std::vector<Vec3>{{1, 2, 3}}), (Vec3{1, 2, 3}));
  const std::vector<Vec3> crown{{0, 0, 0}, {-2, 0, 5}, {2, 0, 5}, {0.1, 0, 4.9}, {0, 0, NAN}};
  EXPECT_EQ(crown_seed(crown), (Vec3{0.1, 0, 4.9}));

  Report four;
  four.weak = {{1, 2, 12.1, 1.5, 11, 21}};
  four.narrow = {14, 15};
  four.wide = {16};
  four.spans = {{14, {0, 2}}, {15, {3, 5}}, {16, {6, 26}}};
  const auto issues = report_issues(four);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(to_json(issues).dump(),
            R"([{"a":11,"b":21,"kind":"no_fold","len_mm":12.1},{"fdi":14,"kind":"narrow","width_mm":2.0},)"
            R"({"fdi":15,"kind":"narrow","width_mm":2.0},{"fdi":16,"kind":"wide","width_mm":20.0}])");
}

// Two crowns side by side on a strip along the arch (x), meeting at x = 0
// over `len` mm of y, flat: the boundary has no groove.
Report strip(double len) {
  autoseed::ArchData data;
  data.curve = archform::ArchCurve(std::vector<Vec2>{{-50.0, 0.0}, {50.0, 0.0}});
  data.arch_to_case = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<Vec3> v;
  std::vector<uint16_t> labels;
  const double h = 0.25;
  const int nx = 41, ny = int(std::lround(len / h)) + 1;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const double x = -5.0 + h * i;
      v.push_back({x, h * j, 0.0});
      labels.push_back(x < 0.0 ? 11 : 12);
    }
  std::vector<Tri> f;
  const auto at = [&](int i, int j) { return uint32_t(i * ny + j); };
  for (int i = 0; i + 1 < nx; ++i)
    for (int j = 0; j + 1 < ny; ++j) {
      f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      f.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return check_teeth(v, f, labels, Arch::Upper, data);
}

TEST(SeedCheck, WeakBoundariesAndSpansOnAStrip) {
  const Report flat = strip(14.0);
  ASSERT_EQ(flat.weak.size(), 1u);
  EXPECT_EQ(flat.weak[0].a, 11);
  EXPECT_EQ(flat.weak[0].b, 12);
  EXPECT_GT(flat.weak[0].len_mm, 12.0);
  EXPECT_NEAR(flat.weak[0].s_lo, flat.weak[0].s_hi, 0.3);
  EXPECT_NEAR(flat.width(11), 0.96 * 5.0, 0.3);  // 2nd to 98th percentile of x
  EXPECT_EQ(report_issues(flat).front().kind, IssueKind::NoFold);
  // The boundary runs along a diagonal and an edge of every row (2.4 mm
  // per mm of y): 4 mm of strip give 9.6 mm, too short.
  EXPECT_TRUE(strip(4.0).weak.empty());
  // A label whose heights are all NaN gets no span.
  const auto& g = segmented();
  std::vector<Vec3> pts{{0, 0, NAN}, {1, 0, NAN}};
  EXPECT_TRUE(crown_spans(pts, std::vector<uint16_t>{11, 11}, g.data, 3.0).empty());
  EXPECT_TRUE(crown_spans(pts, std::vector<uint16_t>{}, g.data, 3.0).empty());
}

TEST(SeedCheck, OneCrownAndPlans) {
  // Upper arch, 13 to 17 at their typical widths (scale 1.0).
  Report r;
  r.molar_mm = 10.78;
  double at = 200.0;
  for (uint16_t L : {13, 14, 15, 16, 17}) {
    const double w = typical_span(Arch::Upper, L % 10);
    r.spans[L] = {at, at + w};
    at += w;
  }
  r.spans[11] = {100.0, 104.0};
  r.spans[12] = {104.0, 108.2};
  EXPECT_DOUBLE_EQ(arch_scale(r, Arch::Upper), 1.0);
  Weak w{0, 0, 13.0, 0.9, 11, 12};
  EXPECT_TRUE(one_crown(r, w, Arch::Upper));
  r.weak = {w};
  EXPECT_EQ(plan_corrections(vetted(r, Arch::Upper)), (std::vector<Action>{Action::merge_of(11, 12)}));
  w.fold = 1.25;
  EXPECT_FALSE(one_crown(r, w, Arch::Upper));
  r.weak = {w};
  EXPECT_TRUE(vetted(r, Arch::Upper).weak.empty());
  EXPECT_FALSE(one_crown(r, Weak{0, 0, 13, 0.5, 11, 18}, Arch::Upper));  // 18 has no span

  // Narrow labels are dropped first and block their weak pairs.
  Report n;
  n.molar_mm = 10.78;
  n.narrow = {15};
  n.spans = {{14, {0, 6}}, {15, {6, 8}}};
  n.weak = {{0, 0, 13, 0.5, 14, 15}};
  EXPECT_EQ(plan_corrections(n), (std::vector<Action>{Action::drop_of(15)}));
  // The weakest fold first; its labels are then touched.
  Report m;
  m.molar_mm = 10.78;
  m.spans = {{11, {0, 4}}, {12, {4, 8}}, {13, {8, 12}}};
  m.weak = {{0, 0, 13, 0.8, 11, 12}, {0, 0, 13, 0.5, 12, 13}};
  EXPECT_EQ(plan_corrections(m), (std::vector<Action>{Action::merge_of(12, 13)}));
  // Same position: the wider label is kept, the first on equal widths.
  Report p;
  p.molar_mm = 10.78;
  p.spans = {{13, {0, 3}}, {53, {3, 6}}};
  p.weak = {{0, 0, 13, 0.5, 13, 53}};
  EXPECT_EQ(plan_corrections(p), (std::vector<Action>{Action::merge_of(13, 53)}));
  p.spans[53] = {3, 7};
  EXPECT_EQ(plan_corrections(p), (std::vector<Action>{Action::merge_of(53, 13)}));
  // Nothing narrow, nothing weak: split every wide crown at its centre.
  Report s;
  s.molar_mm = 10.78;
  s.wide = {16, 26};
  s.spans = {{16, {0, 20}}, {26, {100, 119}}};
  EXPECT_EQ(plan_corrections(s), (std::vector<Action>{Action::split_of(16, 10.0), Action::split_of(26, 109.5)}));
  // Weak pairs beyond the union limit: a label in two of them is dropped,
  // wide labels in a weak pair are not split.
  Report t;
  t.molar_mm = 10.78;
  t.spans = {{11, {0, 10}}, {12, {10, 20}}, {13, {20, 30}}};
  t.wide = {12, 16};
  t.weak = {{0, 0, 13, 0.5, 11, 12}, {0, 0, 13, 0.5, 12, 13}};
  EXPECT_EQ(plan_corrections(t), (std::vector<Action>{Action::drop_of(12), Action::split_of(16, 0.0)}));
  EXPECT_TRUE(plan_corrections(Report{}).empty());
  EXPECT_EQ(to_json(std::vector<Action>{Action::drop_of(15), Action::merge_of(11, 12), Action::split_of(16, 1.5)})
                .dump(),
            R"([{"fdi":15,"kind":"drop"},{"drop":12,"keep":11,"kind":"merge"},{"cut":1.5,"fdi":16,"kind":"split"}])");
}

TEST(SeedCheck, ApplyCorrections) {
  const auto& g = segmented();
  SeedList seeds = truth_seeds();
  seeds.emplace_back(fdi(21), Vec3{1, 2, 3});  // a second 21: the later point wins
  const std::vector<Action> ignored{Action::drop_of(99), Action::merge_of(11, 99), Action::split_of(9, 0.0)};
  const SeedList same = apply_corrections(g.scan.v, g.labels, seeds, ignored, g.data);
  ASSERT_EQ(same.size(), g.fx->seeds.size());
  EXPECT_TRUE(std::is_sorted(same.begin(), same.end()));
  for (const auto& [f, p] : same)
    if (f == fdi(21)) {
      EXPECT_EQ(p, (Vec3{1, 2, 3}));
    }

  // A split of 13 takes the nearest free position: 12 with 12 and 14 free,
  // 23 when 23 is free too.
  SeedList some;
  for (const auto& e : truth_seeds())
    if (e.first != fdi(12) && e.first != fdi(14)) some.push_back(e);
  const auto span13 = check_teeth(g.scan.v, g.scan.f, g.labels, Arch::Upper, g.data).spans.at(13);
  const Action split = Action::split_of(13, (span13.first + span13.second) / 2.0);
  auto out = apply_corrections(g.scan.v, g.labels, some, std::vector{split}, g.data);
  EXPECT_EQ(out.size(), some.size() + 1);
  EXPECT_TRUE(std::ranges::any_of(out, [](const auto& e) { return e.first == fdi(12); }));
  std::erase_if(some, [](const auto& e) { return e.first == fdi(23); });
  out = apply_corrections(g.scan.v, g.labels, some, std::vector{split}, g.data);
  EXPECT_TRUE(std::ranges::any_of(out, [](const auto& e) { return e.first == fdi(23); }));
  // A cut beyond the crown leaves one side empty: nothing changes.
  out = apply_corrections(g.scan.v, g.labels, some, std::vector{Action::split_of(13, span13.second + 50.0)}, g.data);
  SeedList sorted = some;
  std::ranges::sort(sorted);
  EXPECT_EQ(out, sorted);
  // Labels shorter than the vertices: the rest is gum.
  const std::vector<uint16_t> none;
  out = apply_corrections(g.scan.v, none, some, std::vector{Action::merge_of(11, 21)}, g.data);
  EXPECT_EQ(out.size(), some.size() - 1);
}

// Renumbering: widths alone give the fixture's numbers back; a wrongly
// numbered corrected crown is renumbered within its touched quadrant.
TEST(SeedCheck, RenumberSpans) {
  const auto& g = segmented();
  const Report r = check_teeth(g.scan.v, g.scan.f, g.labels, Arch::Upper, g.data);
  const auto [same, notes] = renumber_spans(r.spans, Arch::Upper, false, {});
  for (const auto& [o, n] : same) EXPECT_EQ(o, n);
  std::printf("truth spans renumbered to themselves; %zu notes\n", notes.size());

  // A split numbered the front part of 16's crown 18 (16 had lost its seed).
  SpanMap wrong;
  for (const auto& [L, se] : r.spans) wrong[L == 16 ? 18 : L] = se;
  const auto [renum, n2] = renumber_spans(wrong, Arch::Upper, false, {});
  EXPECT_EQ(renum.at(18), 16);
  const std::map<uint16_t, uint8_t> touched{{1, 6}};
  const auto accepted = renumber_touched(renum, touched);
  ASSERT_TRUE(accepted);
  SpanMap fixed;
  for (const auto& [L, se] : wrong) fixed[accepted->at(L)] = se;
  EXPECT_EQ(fixed, r.spans);
  // Touching quadrant 2 only leaves 18 as it is.
  const auto q2 = renumber_touched(renum, {{2, 1}});
  ASSERT_TRUE(q2);
  EXPECT_EQ(q2->at(18), 18);
  EXPECT_EQ(renumber_touched(renum, {}).value().at(18), 18);
  // Refusals: a tooth leaving for an untouched quadrant; two teeth on one
  // number once the change in front of the first touched position is kept.
  EXPECT_EQ(renumber_touched({{21, 11}, {22, 22}}, {{2, 1}}), std::nullopt);
  EXPECT_EQ(renumber_touched({{15, 16}, {16, 15}}, {{1, 6}}), std::nullopt);
  EXPECT_EQ(renumber_touched({{15, 16}, {16, 17}}, {{1, 6}}), (Renumbering{{15, 15}, {16, 17}}));
}

TEST(SeedCheck, RenumberSmallCases) {
  EXPECT_TRUE(renumber_spans({}, Arch::Upper, false, {}).first.empty());
  EXPECT_EQ(renumber_spans({{11, {0, 8}}}, Arch::Upper, false, {}).first, (Renumbering{{11, 11}}));
  // Two spans: the last teeth of both quadrants.
  const auto two = renumber_spans({{11, {-10, 0}}, {21, {0, 10}}}, Arch::Lower, false, {}).first;
  EXPECT_GE(two.at(11) % 10, 5);
  EXPECT_EQ(two.at(11) / 10, 3);
  EXPECT_EQ(two.at(21) / 10, 4);
  // Nine spans cannot all be on one side; 18 spans never fit two sides.
  SpanMap many;
  for (uint16_t i = 0; i < 18; ++i) many[uint16_t(100 + i)] = {i * 7.0 - 63.0, i * 7.0 - 56.0};
  const auto id = renumber_spans(many, Arch::Upper, false, {}).first;
  for (const auto& [o, n] : id) EXPECT_EQ(o, n);

  // A typical upper arch 17 … 27 with the widths of the table.
  // Spans of the typical widths (less 0.3 mm), the midline after `first`.
  const auto arch_of = [](Arch a, std::initializer_list<int> teeth, long first) {
    SpanMap m;
    std::vector<double> w;
    for (int t : teeth) w.push_back(typical_span(a, unsigned(t)));
    double at = -std::accumulate(w.begin(), w.begin() + first, 0.0);
    uint16_t label = 100;
    for (double x : w) m[label++] = {at, at + x - 0.3}, at += x;
    return m;
  };
  const auto numbers = [](const Renumbering& r) {
    std::vector<uint16_t> out;
    for (const auto& [o, n] : r) out.push_back(n);
    return out;
  };
  const auto full = renumber_spans(arch_of(Arch::Upper, {7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7}, 7), Arch::Upper,
                                   false, {});
  EXPECT_EQ(numbers(full.first), (std::vector<uint16_t>{17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27}));
  // A lower arch without 34: one premolar in quadrant 3, noted unless 34 is
  // known missing; the widths leave the choice of the missing tooth close.
  const auto lower = arch_of(Arch::Lower, {7, 6, 5, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7}, 6);
  const auto one = renumber_spans(lower, Arch::Lower, false, {});
  EXPECT_EQ(numbers(one.first), (std::vector<uint16_t>{37, 36, 35, 33, 32, 31, 41, 42, 43, 44, 45, 46, 47}));
  ASSERT_FALSE(one.second.empty());
  EXPECT_EQ(one.second[0], (NumberNote{NoteKind::OnePremolar, 3, 35, {}}));
  const std::vector<uint16_t> missing34{34, 34, 14};
  const auto known = renumber_spans(lower, Arch::Lower, false, missing34);
  EXPECT_EQ(numbers(known.first), numbers(one.first));
  for (const NumberNote& n : known.second) {
    EXPECT_EQ(n.kind, NoteKind::Uncertain);
    EXPECT_LE(n.pairs.size(), 6u);
  }
  // Third molars: with them looked for, a distal crown of molar width is 8.
  const auto eight = renumber_spans(arch_of(Arch::Upper, {8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8}, 8),
                                    Arch::Upper, true, {});
  EXPECT_EQ(numbers(eight.first).front(), 18);
}

}  // namespace
}  // namespace qva_algo::seed_check
