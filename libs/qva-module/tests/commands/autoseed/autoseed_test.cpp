/*
 * Runs the two automatic preparation commands, orientation and numbering, through the command
 * registry and checks the new case state together with the JSON output each returns. Cases come
 * from shared helpers such as pair_case and place, are handed to run with parameters as JSON text,
 * and the result is either a state/output pair or a CommandError. Every test calls loader() before
 * anything else. The last two tests skip the registry and feed the functions that word the
 * numbering doubts directly.
 */
#include <gtest/gtest.h>

#include <set>

#include "../teeth_cases.hpp"
#include "qva_module/commands/autoseed.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module_test;
using qv_case::RoleSource;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_model::AlignersState;
namespace as = qva_module::commands::autoseed;

// The result of find is dereferenced unchecked, so id must be one the registry knows. Passing
// "null" as params asks for the command's defaults.
qv_command::CommandResult<qv_module_api::RunOutput> run(std::string_view id, const qv_case::CaseState& s,
                                                        const char* params) {
  return qva_module::commands::find(id)->execute(s, Value::parse(params), qv_jobs::JobCtx::detached());
}

constexpr const char* kOrient = "aligners.preparation.orientation.automatic";
constexpr const char* kNumber = "aligners.preparation.numbering.automatic";

TEST(Orientation, ReferenceArchSourceAndWhatItLeavesAlone) {
  qva_module::loader();
  const auto seeded = pair_case(true);
  auto r = run(kOrient, seeded, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->second.at("arch"), "lower");
  EXPECT_EQ(r->second.at("source"), "seeds");
  // The pose is parsed back from the output and compared with the stored frame, so the reported
  // move must survive the trip through JSON unchanged.
  EXPECT_EQ(r->first.case_.world_frame.from_case, *qv_json::read<qv_case::Pose>(r->second.at("from_case")));
  // From here on: orientation may change the world frame, but scans, blobs and the aligner state
  // must come out as they went in.
  EXPECT_EQ(r->first.case_.scans, seeded.case_.scans);
  EXPECT_EQ(r->first.blobs.debug(), seeded.blobs.debug());
  EXPECT_EQ(aligners(r->first), aligners(seeded));

  // Without marks (and without any aligner state) it falls back on the crowns.
  const auto bare = pair_case(false);
  auto c = run(kOrient, bare, R"({"reference":"upper"})");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->second.at("arch"), "upper");
  EXPECT_EQ(c->second.at("source"), "crowns");
  // Falling back on the crowns must not leave a newly created module state behind in a case that
  // had none.
  EXPECT_TRUE(c->first.modules.empty());

  // A second run on the result gives the same move: it does not compose.
  auto again = run(kOrient, r->first, "null");
  ASSERT_TRUE(again.has_value());
  // The whole output is compared, so arch and source must repeat as well as the pose.
  EXPECT_EQ(again->second, r->second);
}

TEST(Orientation, Refusals) {
  qva_module::loader();
  qv_case::CaseState upper(qv_case::Case::make("P"));
  // Only an upper scan is placed, so asking for "lower" is a well-formed request that the case
  // cannot meet, while the other two rows fail on the parameters themselves.
  place(upper, pair().upper.mesh, ScanRole::Upper, RoleSource::Explicit, "a.stl");
  const struct {
    const qv_case::CaseState* state;
    const char* params;
    // Only the beginning of the message is fixed; what follows "parameters: " is left open.
    const char* starts;
  } cases[] = {
      {&upper, R"({"reference":"lower"})", "the case has no lower scan"},
      {&upper, R"({"reference":"both"})", "parameters: "},
      {&upper, R"({"arch":"upper"})", "parameters: "},
  };
  for (const auto& k : cases) {
    auto r = run(kOrient, *k.state, k.params);
    ASSERT_FALSE(r.has_value()) << k.params;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid);
    EXPECT_TRUE(r.error().text.starts_with(k.starts)) << r.error().text;
  }
  qv_case::CaseState none(qv_case::Case::make("P"));
  EXPECT_EQ(run(kOrient, none, "null").error().text, "the case has no upper or lower scan");
  qv_case::CaseState guess(qv_case::Case::make("P"));
  // A provisional role is not enough to orient by, even when it is the only scan, and the refusal
  // names the file.
  place(guess, pair().lower.mesh, ScanRole::Lower, RoleSource::Provisional, "g.stl");
  EXPECT_TRUE(run(kOrient, guess, "null").error().text.starts_with("The arch of g.stl is not confirmed yet"));
}

TEST(Numbering, BothArchesGetTheirTruthNumbers) {
  qva_module::loader();
  const auto c = pair_case(false);
  auto r = run(kNumber, c, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  // An assertion, because entries 0 and 1 are read right after it.
  ASSERT_EQ(out.at("arches").size(), 2u);
  EXPECT_EQ(out.at("arches")[0].at("arch"), "upper");
  EXPECT_EQ(out.at("arches")[1].at("arch"), "lower");
  EXPECT_TRUE(out.at("failed").empty());
  const auto& s = aligners(r->first);
  std::set<uint8_t> up, low;
  // Any seed that is not in the upper arch lands in low, so a stray number breaks one of the two
  // comparisons below. Sets make the order of the seeds irrelevant.
  for (const auto& sd : s.seeds) (qva_model::in_arch(sd.fdi, ScanRole::Upper) ? up : low).insert(sd.fdi.get());
  EXPECT_EQ(up, truth_teeth(pair().upper));
  EXPECT_EQ(low, truth_teeth(pair().lower));
  // The marks of a second run equal the first: nothing is dropped.
  auto again = run(kNumber, r->first, R"({"arch":"lower"})");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->second.at("arches")[0].at("dropped").empty());
}

TEST(Numbering, OneArchFailingKeepsItsMarksTheOtherIsNumbered) {
  qva_module::loader();
  qv_case::CaseState c(qv_case::Case::make("P"));
  place(c, patch(), ScanRole::Upper, RoleSource::Explicit, "up.stl");
  place(c, bare(pair().lower.mesh), ScanRole::Lower, RoleSource::Explicit, "low.stl");
  AlignersState s;
  // One mark and one old doubt on the arch that will fail, so the checks below can tell whether
  // they survive.
  s.seeds.push_back(pair().upper.seeds.front());
  s.set_numbering_doubts(ScanRole::Upper, {"old doubt"});
  put(c, s);
  auto r = run(kNumber, c, R"({"arch":"all"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->second.at("failed").size(), 1u);
  EXPECT_EQ(r->second.at("failed")[0].at("arch"), "upper");
  // The same arch run alone turns the failure into a command error; its text must equal the one
  // listed under "failed" in the joint run.
  const auto single = run(kNumber, c, R"({"arch":"upper"})");
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(r->second.at("failed")[0].at("error"), as::error_text(single.error()));
  const auto& after = aligners(r->first);
  // The full doubts are compared, so the old upper doubt must stay and the numbered lower arch
  // must add none here.
  EXPECT_EQ(after.numbering_doubts, s.numbering_doubts);
  // Exactly one copy: 0 would mean the mark was lost, 2 that it was added again.
  EXPECT_EQ(std::count(after.seeds.begin(), after.seeds.end(), pair().upper.seeds.front()), 1);
  EXPECT_EQ(r->second.at("arches").size(), 1u);

  // Both failing: one error joining both texts.
  qv_case::CaseState bad(qv_case::Case::make("P"));
  place(bad, patch(), ScanRole::Upper, RoleSource::Explicit, "u.stl");
  place(bad, patch(), ScanRole::Lower, RoleSource::Explicit, "l.stl");
  auto both = run(kNumber, bad, "null");
  ASSERT_FALSE(both.has_value());
  EXPECT_NE(both.error().text.find("; "), std::string::npos) << both.error().text;
  EXPECT_NE(both.error().kind, CommandError::Kind::Cancelled);
}

TEST(Numbering, ParameterAndToothRefusals) {
  qva_module::loader();
  const auto c = pair_case(false);
  // In [11,19,55] both 19 and 55 are refusable, and the text must be the one for 19. For ends,
  // [4,7] is too low on the first side and [7,9] too high on the second, while [7] lacks a side
  // and fails as a malformed parameter.
  const struct {
    const char* params;
    const char* text;
  } cases[] = {
      {R"({"missing":[55]})", "55 is a deciduous (milk) tooth: only permanent teeth (11 to 48) are supported"},
      {R"({"missing":[19]})", "19 is not a valid tooth number"},
      {R"({"missing":[11,19,55]})", "19 is not a valid tooth number"},
      {R"({"ends":[4,7]})", "the last tooth of each side must be number 5, 6, 7 or 8"},
      {R"({"ends":[7,9]})", "the last tooth of each side must be number 5, 6, 7 or 8"},
      {R"({"ends":[7]})", "parameters: "},
      {R"({"arch":"left"})", "parameters: "},
      {R"({"teeth":1})", "parameters: "},
  };
  for (const auto& k : cases) {
    auto r = run(kNumber, c, k.params);
    ASSERT_FALSE(r.has_value()) << k.params;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid) << k.params;
    EXPECT_TRUE(r.error().text.starts_with(k.text)) << r.error().text;
  }
  qv_case::CaseState guess = pair_case(false);
  // One provisional arch refuses the whole default run, unlike an arch whose numbering fails,
  // which is listed under "failed" while the other goes on.
  guess.case_.scans[1].role_source = RoleSource::Provisional;
  EXPECT_FALSE(run(kNumber, guess, "null").has_value());
}

TEST(Numbering, DoubtPlaces) {
  qva_module::loader();
  // A 0 stands for no tooth on that side: {13, 0} gives "after 13", and {0, 0} leaves only "on the
  // arch".
  const struct {
    uint8_t a, b;
    const char* text;
  } cases[] = {{13, 14, "between 13 and 14"}, {13, 0, "after 13"}, {0, 21, "before 21"}, {0, 0, "on the arch"}};
  for (const auto& k : cases) EXPECT_EQ(as::place(k.a, k.b), k.text);
}

// Every doubt shown names its teeth.
TEST(Numbering, DoubtTextsNameTheTeeth) {
  qva_module::loader();
  using qva_algo::autoseed::Check;
  using qva_algo::autoseed::Doubt;
  const auto fdi = [](uint8_t f) { return qv_case::Fdi::try_from(f).value(); };
  Check c;
  // The texts do not come out in this order: the empty ridge is expected at t[1] and the misfit at
  // t[2].
  c.doubts = {Doubt::EndLeftOut, Doubt::NumbersMisfit, Doubt::EmptyRidge};
  c.end_teeth = {fdi(17), fdi(27)};
  c.misfit = {fdi(21), fdi(22), fdi(23)};
  c.spaces = {{14, 16}};
  const auto t = as::doubt_texts(c);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_NE(t[0].find("check the last teeth (17, 27)"), std::string::npos) << t[0];
  EXPECT_NE(t[1].find("between 14 and 16"), std::string::npos) << t[1];
  EXPECT_NE(t[2].find("the numbers of 21, 22, 23 do not fit"), std::string::npos) << t[2];
  // The ends found again with no tooth kept speak of the end left out.
  Check ent;
  ent.doubts = {Doubt::EndNotTooth};
  ent.end_teeth = {fdi(37)};
  // The expected text is t[0] cut before its first bracket plus "(37)", so both doubts must share
  // their wording and end with the list of teeth.
  EXPECT_EQ(as::doubt_texts(ent), (std::vector<std::string>{t[0].substr(0, t[0].find('(')) + "(37)"}));
  // Doubts that name no tooth are not shown: they would point nowhere.
  ent.end_teeth.clear();
  EXPECT_TRUE(as::doubt_texts(ent).empty());
  Check nowhere;
  nowhere.doubts = {Doubt::EndLeftOut, Doubt::EmptyRidge, Doubt::LowCrown};
  nowhere.spaces = {{0, 0}};
  // Of all the places given here only {0, 21} names a tooth, so three doubts shrink to a single
  // text, "before 21".
  nowhere.low = {{0, 0}, {0, 21}};
  const auto w = as::doubt_texts(nowhere);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("before 21"), std::string::npos) << w[0];
  // A crown behind the last mark names that place.
  Check behind;
  behind.doubts = {Doubt::ToothBehind};
  behind.behind = {fdi(26)};
  // The complete sentence is compared, so any change to its wording has to be made here too.
  EXPECT_EQ(as::doubt_texts(behind),
            std::vector<std::string>{"the scan behind 26 is as high as a crown: a molar may lie there without a mark "
                                     "(taken for gum or scanned only in part), add its mark if it is a tooth"});
  // Doubts only the numbering reads are not shown.
  Check quiet;
  quiet.doubts = {Doubt::ThirdMolar, Doubt::ScaleLimit, Doubt::EndNotCrown};
  EXPECT_TRUE(as::doubt_texts(quiet).empty());
}

}  // namespace
