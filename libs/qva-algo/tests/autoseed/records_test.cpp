/*
 * Checks how diagnostics are written to and read from JSON, which doubts are raised about a first
 * tooth proposal, and how the candidate search orders and limits its tooth sequences. Hand-made
 * proposals and flat profiles isolate single rules with easy numbers. Fixture meshes go through
 * arch_data and propose_in, and the proposal, profiles and spans that come out are altered and
 * handed to check. Many expectations compare whole strings or vectors, so key order, doubt order
 * and the exact rounding of doubles are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fixture_support.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/check.hpp"

namespace qva_algo::autoseed {
namespace {

// The result of try_from is dereferenced untested, so n must be a number it accepts. The cast
// keeps the low eight bits: 273 would silently become 17.
Fdi F(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

TEST(AutoseedRecords, DiagnosticsJson) {
  Diagnostics d;
  d.scale = 1.02;
  d.arch_length_mm = 100.5;
  d.teeth = 2;
  // JSON has no infinity or NaN, so both costs must come out as null; one value of each kind is
  // used to cover both.
  d.cost = std::numeric_limits<double>::infinity();
  d.cost_raw = std::numeric_limits<double>::quiet_NaN();
  d.molars = {7, 6};
  d.candidates = {{{7, 6}, -3.5, -3.0}};
  d.absent_inside = {F(24)};
  auto v = to_json(d);
  EXPECT_FALSE(v.contains("checked"));
  EXPECT_TRUE(v["cost"].is_null());
  EXPECT_TRUE(v["cost_raw"].is_null());
  // Keys come out in alphabetical order. The molars {7, 6} are written by side, right 7 and left
  // 6, while the ends of a candidate stay a plain array.
  EXPECT_EQ(v.dump(),
            R"({"absent_inside":[24],"arch_length_mm":100.5,"candidates":[{"cost":-3.5,"ends":[7,6],"total":-3.0}],)"
            R"("cost":null,"cost_raw":null,"molars":{"left":6,"right":7},"scale":1.02,"teeth":2})");
  // Only the doubts and the plugin teeth are filled. The expected text shows that empty lists are
  // left out, which is why the schema below requires just these two.
  d.checked = Check{{Doubt::EndNotCrown}, {F(17), F(16)}, {}, {}, {}};
  v = to_json(d);
  EXPECT_EQ(v["checked"].dump(), R"({"doubts":["end_not_crown"],"plugin_teeth":[17,16]})");
  // The remaining lists are filled before the round trip, so that a field lost in writing or
  // reading makes the final comparison fail.
  d.checked->spaces = {{0, 17}};
  d.checked->low = {{16, 0}};
  d.checked->not_crowns = {F(17)};
  d.checked->misfit = {F(16), F(17)};
  d.checked->end_teeth = {F(27)};
  d.checked->behind = {F(36)};
  EXPECT_NE(to_json(d)["checked"].dump().find(R"("end_teeth":[27])"), std::string::npos);
  EXPECT_NE(to_json(d)["checked"].dump().find(R"("behind":[36])"), std::string::npos);
  // Finite costs are needed for the comparison below: infinity is written as null and cannot come
  // back as itself, and NaN is unequal even to itself.
  d.cost = 2.0;
  d.cost_raw = 1.0;
  const auto back = diagnostics_from_json(to_json(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  // Every doubt as its text and back.
  const std::vector<std::pair<Doubt, const char*>> doubts{
      {Doubt::ThirdMolar, "third_molar"}, {Doubt::ScaleLimit, "scale_limit"}, {Doubt::EndNotCrown, "end_not_crown"},
      {Doubt::EndNotTooth, "end_not_tooth"}, {Doubt::EmptyRidge, "empty_ridge"}, {Doubt::LowCrown, "low_crown"},
      {Doubt::EndLeftOut, "end_left_out"}, {Doubt::NumbersMisfit, "numbers_misfit"}, {Doubt::ToothBehind, "tooth_behind"}};
  for (const auto& [dv, text] : doubts) {
    EXPECT_EQ(*qv_json::to_value(dv), text);
    EXPECT_EQ(*qv_json::read<Doubt>(qv_json::Value(text)), dv);
  }
  EXPECT_EQ(diagnostics_from_json(qv_json::Value(3)).error().message(), "invalid type: integer `3`, expected struct Diagnostics");
  // Even an empty array is refused where a struct is expected, rather than read as a Check with
  // nothing in it.
  EXPECT_EQ(qv_json::read<Check>(qv_json::Value::array()).error().message(), "invalid type: sequence, expected struct Check");
  EXPECT_EQ(qv_json::read<Molars>(qv_json::Value("x")).error().message(), R"(invalid type: string "x", expected struct Molars)");
  EXPECT_EQ(qv_json::read<CandidateCost>(qv_json::Value(true)).error().message(),
            "invalid type: boolean `true`, expected struct CandidateCost");
  EXPECT_EQ(qv_json::read<Doubt>(qv_json::Value(1)).error().message(), "invalid type: integer `1`, expected enum Doubt");
  const auto schema = diagnostics_schema();
  // Nine is also the number of rows in the table above. The loop cannot notice a doubt that has no
  // row, so this count is what fails when one is added.
  EXPECT_EQ(schema["$defs"]["Doubt"]["oneOf"].size(), 9u);
  // Eight matches the keys of the first dump, where checked is absent.
  EXPECT_EQ(schema["required"].size(), 8u);
  EXPECT_EQ(schema["$defs"]["Check"]["required"], (qv_json::Value{"doubts", "plugin_teeth"}));
}

// Seeds lie on the x axis in the order given, 5 mm apart from x = -30, and the frame has unit axes
// and a zero origin. Tests can therefore work out positions by hand.
Proposal proposal_of(std::vector<unsigned> teeth, double scale = 1.02) {
  Proposal p;
  double x = -30.0;
  for (unsigned t : teeth) {
    p.seeds.push_back({F(t), {x, 0.0, 0.0}});
    x += 5.0;
  }
  p.diagnostics.scale = scale;
  p.diagnostics.teeth = teeth.size();
  p.arch_to_case = frame_matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
  return p;
}

// A constant score makes the mean over any non-empty span equal to that score. The four arrays
// need the same length as bins.
Profiles flat_profiles(size_t bins, double score) {
  Profiles p;
  p.bins = bins;
  p.score.assign(bins, score);
  p.top.assign(bins, 1.0);
  p.dip.assign(bins, 0.0);
  p.width.assign(bins, 1.0);
  return p;
}

TEST(AutoseedCheck, DoubtsOfTheFirstProposal) {
  // No doubt: returned as it is and no second search (the empty profiles
  // would make one fail to place anything).
  const Profiles good = flat_profiles(100, 0.9);
  const Mat4 id = frame_matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
  // Spans are half-open bin ranges: 17 covers bins 0 to 29, the same thirty that are changed
  // below.
  ToothSpans spans{{F(17), {0, 30}}, {F(27), {70, 100}}};
  // A scale of 1.14 lies one search step of 0.04 inside the upper limit 1.18, so it must not count
  // as a limit.
  auto r = check(Arch::Upper, SearchOptions{}, id, good, proposal_of({17, 27}, 1.14), spans);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::get<2>(*r).empty());
  EXPECT_EQ(std::get<1>(*r), spans);
  // An end tooth of mean score exactly 0.75 is no doubt.
  Profiles edge = good;
  // 0.75 is exact in binary and so is the sum 22.5, so the mean is exactly 0.75 and the test
  // really hits the threshold.
  for (size_t i = 0; i < 30; ++i) edge.score[i] = 0.75;
  r = check(Arch::Upper, SearchOptions{}, id, edge, proposal_of({17, 27}), spans);
  EXPECT_TRUE(std::get<2>(*r).empty());

  // On the fixture profiles the doubts come in their order and at most once.
  const auto& fx = qva_testkit::test_arch(Arch::Upper);
  const auto scan = fixture::from_mesh(fx.mesh);
  const auto d = arch_data(scan.v, scan.f);
  ASSERT_TRUE(d);
  auto first = propose_in(Arch::Upper, SearchOptions{}, d->arch_to_case, d->profiles, false);
  ASSERT_TRUE(first);
  Proposal p = first->first;
  // Each planted doubt has its own cause: the scale sits on a limit, and 18 and 28 are third
  // molars nobody asked for. Two such teeth must still give one ThirdMolar.
  p.diagnostics.scale = 1.18;
  p.seeds.push_back({F(18), {0, 0, 0}});
  p.seeds.push_back({F(28), {0, 0, 0}});
  // A copy is lowered because later checks need the unchanged profiles. Both end spans drop to
  // 0.1, yet EndNotCrown may appear once only.
  Profiles low = d->profiles;
  for (size_t i = first->second.front().second.first; i < first->second.front().second.second; ++i) low.score[i] = 0.1;
  for (size_t i = first->second.back().second.first; i < first->second.back().second.second; ++i) low.score[i] = 0.1;
  auto c = check(Arch::Upper, SearchOptions{}, d->arch_to_case, low, p, first->second);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<2>(*c), (std::vector<Doubt>{Doubt::ThirdMolar, Doubt::ScaleLimit, Doubt::EndNotCrown}));
  // With third molars looked for, 18 is no doubt; 0.82 is a limit too.
  SearchOptions tm;
  tm.third_molars = true;
  p.diagnostics.scale = 0.82;
  c = check(Arch::Upper, tm, d->arch_to_case, d->profiles, p, first->second);
  ASSERT_TRUE(c);
  ASSERT_FALSE(std::get<2>(*c).empty());
  // Seeds 18 and 28 are still in p, so ScaleLimit in first place shows that ThirdMolar was not
  // raised. Further doubts from the real profiles are allowed.
  EXPECT_EQ(std::get<2>(*c).front(), Doubt::ScaleLimit);
  // A second search that cannot run: its error is returned.
  SearchOptions forced;
  // The doubts in p start the second search, which has no candidates ending in 8, so the forced
  // pair leaves it nothing to try.
  forced.ends = std::pair<uint8_t, uint8_t>{8, 7};
  p.diagnostics.scale = 1.18;
  c = check(Arch::Upper, forced, d->arch_to_case, d->profiles, p, first->second);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), AutoseedError::bad_ends());
}

TEST(AutoseedCheck, WithoutThirdMolarMarkAndAround) {
  Proposal p = proposal_of({18, 17, 11, 21, 27, 28});
  // The expected molars, right side first, show what the flags mean: true keeps 18 on the right,
  // false removes 28 on the left.
  without_third_molar(p, true, false);
  EXPECT_EQ(p.seeds.size(), 5u);
  EXPECT_EQ(p.diagnostics.molars, (Molars{8, 7}));
  EXPECT_EQ(p.diagnostics.teeth, 5u);

  // A straight arch curve along x: s is x.
  archform::ArchCurve curve(std::vector<Vec2>{{-100, 0}, {100, 0}});
  const Proposal q = proposal_of({17, 11, 21, 27});  // at x = -30, -25, -20, -15
  // The pair holds the nearest tooth before and after the stretch, with 0 where the arch has none:
  // -40 to -35 lies before 17 at -30.
  EXPECT_EQ(around(q, curve, -40.0, -35.0), (std::pair<uint8_t, uint8_t>{0, 17}));
  EXPECT_EQ(around(q, curve, -24.0, -21.0), (std::pair<uint8_t, uint8_t>{11, 21}));
  EXPECT_EQ(around(q, curve, -10.0, -5.0), (std::pair<uint8_t, uint8_t>{27, 0}));
  EXPECT_EQ(around(Proposal{}, curve, 0.0, 1.0), (std::pair<uint8_t, uint8_t>{0, 0}));

  // Nothing to say: no check.
  const std::vector<Fdi> first{F(17), F(11), F(21), F(27)};
  Proposal m = mark(q, {}, first, {}, curve, {});
  EXPECT_FALSE(m.diagnostics.checked);
  // The right side reached 8 first and ends at 7 now.
  m = mark(q, {}, {F(18), F(17), F(11), F(21), F(27)}, {}, curve, {});
  ASSERT_TRUE(m.diagnostics.checked);
  EXPECT_EQ(m.diagnostics.checked->doubts, (std::vector<Doubt>{Doubt::EndLeftOut}));
  // The doubt names the last tooth of the side that lost its end.
  EXPECT_EQ(m.diagnostics.checked->end_teeth, (std::vector<Fdi>{F(17)}));
  // EndNotTooth with no kept end tooth: the end-left-out test does not run,
  // the ends found again stand for it and name the side that lost its end,
  // both sides when none did.
  m = mark(q, {Doubt::EndNotTooth}, {F(18), F(17), F(11), F(21), F(27)}, {}, curve, {});
  EXPECT_EQ(m.diagnostics.checked->doubts, (std::vector<Doubt>{Doubt::EndNotTooth}));
  EXPECT_EQ(m.diagnostics.checked->end_teeth, (std::vector<Fdi>{F(17)}));
  m = mark(q, {Doubt::EndNotTooth}, first, {}, curve, {});
  EXPECT_EQ(m.diagnostics.checked->end_teeth, (std::vector<Fdi>{F(17), F(27)}));
  // With a kept end tooth it runs; the kept tooth is named as not a crown.
  m = mark(q, {Doubt::EndNotTooth}, {F(18), F(17), F(11), F(21), F(27)}, {}, curve, {F(27)});
  // Doubts passed in come first; the one found by mark follows.
  EXPECT_EQ(m.diagnostics.checked->doubts, (std::vector<Doubt>{Doubt::EndNotTooth, Doubt::EndLeftOut}));
  EXPECT_EQ(m.diagnostics.checked->not_crowns, (std::vector<Fdi>{F(27)}));
  EXPECT_EQ(m.diagnostics.checked->end_teeth, (std::vector<Fdi>{F(17)}));
  // Gum and low stretches: their doubts and neighbours.
  StretchesMm st;
  // These are the stretches tried with around above, so the same neighbours are expected: 11 and
  // 21 for the gum, 0 and 17 for the low crown.
  st.gum = {{-24.0, -21.0}};
  st.low = {{-40.0, -35.0}};
  m = mark(q, {}, first, st, curve, {});
  ASSERT_TRUE(m.diagnostics.checked);
  EXPECT_EQ(m.diagnostics.checked->doubts, (std::vector<Doubt>{Doubt::EmptyRidge, Doubt::LowCrown}));
  EXPECT_EQ(m.diagnostics.checked->spaces, (std::vector<std::pair<uint8_t, uint8_t>>{{11, 21}}));
  EXPECT_EQ(m.diagnostics.checked->low, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 17}}));
  EXPECT_EQ(m.diagnostics.checked->plugin_teeth, first);
}

TEST(AutoseedSearch, Candidates) {
  const auto all = candidate_sequences(Arch::Upper, false, {}, std::nullopt);
  // Each side may end at 5, 6, 7 or 8, giving 4 x 4 pairs. The second number runs fastest, so {7,
  // 6} would be at index 2 x 4 + 1 = 9.
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[0].ends, (std::pair<uint8_t, uint8_t>{5, 5}));
  EXPECT_EQ(all[1].ends, (std::pair<uint8_t, uint8_t>{5, 6}));
  EXPECT_EQ(all[15].ends, (std::pair<uint8_t, uint8_t>{8, 8}));
  EXPECT_EQ(all[0].prior, 13.0);
  EXPECT_EQ(all[15].prior, 6.0);
  EXPECT_EQ(candidate_sequences(Arch::Upper, true, {}, std::nullopt)[15].prior, 0.0);
  const auto one = candidate_sequences(Arch::Upper, false, {}, std::pair<uint8_t, uint8_t>{7, 6});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].prior, 0.5);
  EXPECT_EQ(one[0].sequence.front(), F(17));
  EXPECT_EQ(one[0].sequence.back(), F(26));
  // An end of 4 is outside the range 5 to 8, so no candidate is left.
  EXPECT_TRUE(candidate_sequences(Arch::Upper, false, {}, std::pair<uint8_t, uint8_t>{4, 6}).empty());
  const std::vector<Fdi> missing{F(36)};
  const auto lower = expected_sequence(Arch::Lower, false, missing);
  // Lower sequences run from quadrant 3 to quadrant 4, upper ones from 1 to 2. Seven teeth a side
  // less the missing 36 makes 13.
  EXPECT_EQ(lower.front(), F(37));
  EXPECT_EQ(lower.back(), F(47));
  EXPECT_EQ(std::count(lower.begin(), lower.end(), F(36)), 0);
  EXPECT_EQ(lower.size(), 13u);
  const auto sc = search_scales();
  EXPECT_EQ(sc[0], 0.82);
  // Doubles are compared exactly, so the rounding of the computed 0.82 + 2 x 0.04 counts; a plain
  // 0.9 would fail.
  EXPECT_EQ(sc[2], 0.8999999999999999);
  EXPECT_EQ(sc[9], 1.18);

  // On the fixture: spans in bin order, seeds in arch order, the second
  // search without third molars keeps 9 candidates, a forced 8 fails it.
  const auto& fx = qva_testkit::test_arch(Arch::Lower);
  const auto scan = fixture::from_mesh(fx.mesh);
  const auto d = arch_data(scan.v, scan.f);
  ASSERT_TRUE(d);
  SearchOptions miss;
  miss.missing = {F(36)};
  const auto r = propose_in(Arch::Lower, miss, d->arch_to_case, d->profiles, false);
  ASSERT_TRUE(r);
  const auto& [p, spans] = *r;
  EXPECT_EQ(p.diagnostics.candidates.size(), 16u);
  EXPECT_EQ(p.diagnostics.arch_length_mm, d->profiles.to - d->profiles.from);
  EXPECT_EQ(p.arch_to_case, d->arch_to_case);
  // Neighbouring spans may touch but not overlap, since the end bin is not part of a span.
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second.second, spans[i].second.first);
  // Spans start in quadrant 3 but seeds in quadrant 4: the two lists run in opposite directions
  // here and must be matched by tooth number, not by index.
  EXPECT_EQ(anatomy::quadrant(spans.front().first), 3u);
  EXPECT_EQ(anatomy::quadrant(p.seeds.front().fdi), 4u);
  for (const Seed& s : p.seeds) EXPECT_NE(s.fdi, F(36));
  const auto second = propose_in(Arch::Lower, SearchOptions{}, d->arch_to_case, d->profiles, true);
  ASSERT_TRUE(second);
  // Without 8 each side has three possible ends, hence 3 x 3.
  EXPECT_EQ(second->first.diagnostics.candidates.size(), 9u);
  SearchOptions forced;
  forced.ends = std::pair<uint8_t, uint8_t>{8, 6};
  EXPECT_EQ(propose_in(Arch::Lower, forced, d->arch_to_case, d->profiles, true).error(), AutoseedError::bad_ends());
}

}  // namespace
}  // namespace qva_algo::autoseed
