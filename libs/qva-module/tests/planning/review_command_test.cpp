// Classification and decisions of the clinical review on the demonstration
// case: decisions survive a reclassification while their computed value
// holds, the next record to review, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qva_module/commands/planning/review.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_testkit/planning.hpp"

namespace {

using namespace qva_module::commands::review;
using qv_json::Value;
using qva_model::AlignersState;
using qva_model::ReviewStatus;

// Runs while the program's globals are initialised, before any test, so the texts compared below
// do not depend on the language settings of the machine. The last argument of 1 overwrites what is
// already set. The constant exists only to trigger the call.
[[maybe_unused]] const int kPinned = [] {
  ::setenv("LANGUAGE", "en", 1);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  return 0;
}();

// Fixed clocks in place of the system time. The first two lie 500 seconds apart, so a test can
// tell which decision a stored time belongs to.
const Clock kAt = [] { return int64_t{1'800'000'000}; };
const Clock kLater = [] { return int64_t{1'800'000'500}; };
const Clock kBefore1970 = [] { return int64_t{-5}; };

// Returns a demo case with the case analysis done but no review yet. It uses EXPECT because the
// ASSERT macros return without a value and so cannot be used in a function that returns one.
qv_case::CaseState analysed(const qva_testkit::planning::DemoOptions& o = {}) {
  const auto demo = qva_testkit::planning::demo_case(o);
  auto r = qva_module::commands::find("aligners.diagnosis.space-analysis")
               ->execute(demo.with_state(), Value(), qv_jobs::JobCtx::detached());
  EXPECT_TRUE(r) << r.error().message();
  return r->first;
}

// Returns a copy, which a test can keep or alter without touching the case it came from. value()
// throws if the data cannot be read.
AlignersState data(const qv_case::CaseState& c) { return qva_module::commands::staging::aligners_data(c).value(); }

// Takes the parameters as JSON text and reads them first. A parameter error comes back in the same
// result type as a refusal by the command, so tests look at both through error().
CommandResult<RunOutput> classify(const qv_case::CaseState& c, const char* params = "null") {
  auto p = qva_module::commands::parse_params<ClassifyParams>(qv_json::parse(params).value());
  if (!p) return std::unexpected(p.error());
  return run_classify(c, *p, qv_jobs::JobCtx::detached());
}

// Confirm is the default because most decisions in these tests simply accept the proposal.
DecideParams decide_p(std::string key, DecideAction a = DecideAction::Confirm) { return {std::move(key), a}; }

// Returns a reference into s, so s has to outlive its use; a temporary lasts only to the end of
// the full expression.
const qva_model::ReviewRecord& find(const AlignersState& s, const std::string& key) {
  for (const auto& r : s.review)
    if (r.key() == key) return r;
  // Records the failure but does not leave the function, so something still has to be returned;
  // the first record serves, which needs a list that is not empty.
  ADD_FAILURE() << "no record " << key;
  return s.review.front();
}

TEST(ReviewClassify, LowerFirstDecisionsKeptUntilTheComputedValueChanges) {
  auto first = classify(analysed());
  ASSERT_TRUE(first) << first.error().message();
  const Value& out = first->second;
  ASSERT_TRUE(out["arches"].contains("upper") && out["arches"].contains("lower"));
  EXPECT_TRUE(out["restaged"].empty());
  const AlignersState s0 = data(first->first);
  // The order check below would pass on an empty list, so a reasonable number of records is
  // demanded first.
  ASSERT_GT(s0.review.size(), 6u);
  // Lower records come first, then the upper ones, and the output lists them in that order.
  bool seen_upper = false;
  // seen_upper stays true once set, so a lower record after any upper one fails: lower, upper,
  // lower would be caught at index 2.
  for (size_t i = 0; i < s0.review.size(); ++i) {
    if (s0.review[i].arch == qv_case::ScanRole::Upper) seen_upper = true;
    EXPECT_FALSE(seen_upper && s0.review[i].arch == qv_case::ScanRole::Lower) << i;
    EXPECT_EQ(out["records"][i], s0.review[i].key());
    EXPECT_EQ(s0.review[i].status, ReviewStatus::Pending);
    EXPECT_EQ(s0.review[i].decided, s0.review[i].proposed);
  }
  EXPECT_EQ(out["counts"]["pending"], s0.review.size());

  // Two decisions, then a reclassification: both survive with their times.
  auto a = run_decide(first->first, decide_p("upper:complexity:arch"), kAt);
  ASSERT_TRUE(a) << a.error().message();
  auto b = run_decide(a->first, decide_p("lower:staging_pattern:arch", DecideAction::Computed), kLater);
  ASSERT_TRUE(b) << b.error().message();
  // One record's stored computed value stands for an earlier analysis.
  AlignersState tampered = data(b->first);
  for (auto& r : tampered.review)
    if (r.key() == "upper:aligner_suitability:arch") {
      // The computed value no longer matches what classification will find. Status, decided value
      // and time are set as well, so that the test can see each of them being cleared.
      r.computed = "earlier";
      r.status = ReviewStatus::Modified;
      r.decided = "no";
      r.decided_at = 7;
    }
  qv_case::CaseState c = b->first;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(tampered));

  auto again = classify(c);
  ASSERT_TRUE(again) << again.error().message();
  const AlignersState s1 = data(again->first);
  ASSERT_EQ(s1.review.size(), s0.review.size());
  const auto& upper = find(s1, "upper:complexity:arch");
  EXPECT_EQ(upper.status, ReviewStatus::Accepted);
  EXPECT_EQ(upper.decided_at, 1'800'000'000u);
  const auto& lower = find(s1, "lower:staging_pattern:arch");
  // Taking the computed value counts as accepted and not as modified, since here it is the same
  // value as the proposal.
  EXPECT_EQ(lower.status, ReviewStatus::Accepted);  // computed equals proposed
  EXPECT_EQ(lower.decided_at, 1'800'000'500u);
  const auto& changed = find(s1, "upper:aligner_suitability:arch");
  // The decision was made for a computed value that no longer holds, so the record returns to
  // pending with the new proposal and without a time.
  EXPECT_EQ(changed.status, ReviewStatus::Pending);
  EXPECT_EQ(changed.decided, changed.proposed);
  EXPECT_FALSE(changed.decided_at);
  // Only the two real decisions count; the altered record is pending again.
  EXPECT_EQ(again->second["counts"]["accepted"], 2);

  // Classifying the upper arch alone leaves the lower decisions as they were.
  auto only = classify(again->first, R"({"arch": "upper"})");
  ASSERT_TRUE(only) << only.error().message();
  EXPECT_FALSE(only->second["arches"].contains("lower"));
  // The arches member covers just the arch that was asked for, while the record list still names
  // the records of both.
  EXPECT_EQ(only->second["records"].size(), s1.review.size());
  // Compares the whole record, so the time of the decision must be unchanged too.
  EXPECT_EQ(find(data(only->first), "lower:staging_pattern:arch"), lower);
}

TEST(ReviewClassify, OneArchAnalysedAndNoAnalysisAtAll) {
  const auto lower_only = analysed({.arches = {qva_testkit::planning::Arch::Lower}});
  // Without an arch, the command takes whichever arches have an analysis and leaves out the other
  // without refusing.
  auto all = classify(lower_only);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(all->second["arches"].contains("lower"));
  EXPECT_FALSE(all->second["arches"].contains("upper"));
  auto upper = classify(lower_only, R"({"arch": "upper"})");
  ASSERT_FALSE(upper);
  // The text field holds the message without the "invalid: " prefix that message() puts in front.
  EXPECT_EQ(upper.error().text, "the upper arch has no case analysis: run Case analysis first");

  // The demo case comes without the case analysis, which classification depends on.
  const auto bare = qva_testkit::planning::demo_case().with_state();
  auto none = classify(bare);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no arch has a case analysis to classify: run Case analysis first");
  // "both" is not an accepted arch value; leaving the arch out is how to ask for both. This fails
  // while reading the parameters, before the missing analysis is noticed.
  EXPECT_TRUE(classify(bare, R"({"arch": "both"})").error().text.starts_with("parameters: "));
}

TEST(ReviewDecide, NextPendingStatusesAndRefusals) {
  auto cl = classify(analysed());
  ASSERT_TRUE(cl);
  const AlignersState s = data(cl->first);
  const size_t n = s.review.size();
  const std::string first_key = s.review.front().key(), last_key = s.review.back().key();

  // Deciding the last record wraps to the first pending one.
  auto last = run_decide(cl->first, decide_p(last_key), kAt);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->second["next"], first_key);
  EXPECT_EQ(last->second["status"], "accepted");
  // Deciding the first record points at the second, never at itself.
  auto firstd = run_decide(last->first, decide_p(first_key), kAt);
  ASSERT_TRUE(firstd);
  EXPECT_EQ(firstd->second["next"], s.review[1].key());
  // reset: back to pending, no time, next null.
  auto reset = run_decide(firstd->first, decide_p(first_key, DecideAction::Reset), kAt);
  ASSERT_TRUE(reset);
  // Next is null although other records are pending: a reset does not move the user on to another
  // record.
  EXPECT_TRUE(reset->second["next"].is_null());
  EXPECT_EQ(reset->second["status"], "pending");
  EXPECT_FALSE(data(reset->first).review.front().decided_at);
  // A clock before 1970 decides at 0.
  auto early = run_decide(reset->first, decide_p(first_key), kBefore1970);
  ASSERT_TRUE(early);
  EXPECT_EQ(data(early->first).review.front().decided_at, 0u);

  // Every record decided but one: the next is that one; then none.
  auto bulk = run_bulk(early->first, {BulkMode::ConfirmUnflagged}, kAt);
  ASSERT_TRUE(bulk);
  const AlignersState all = data(bulk->first);
  size_t pending = 0, idx = 0;
  // idx is overwritten at each pending record and so ends at the last one: with records 3 and 8
  // pending, pending is 2 and idx is 8.
  for (size_t i = 0; i < n; ++i)
    if (all.review[i].status == ReviewStatus::Pending) ++pending, idx = i;
  // Whether records are left depends on whether the demo case has flagged ones, so both outcomes
  // are handled and each ends with exactly one pending record.
  if (pending == 0) {
    // Record 2 is reopened and record 5 decided again, so the search must wrap past the end to
    // find 2. Once 2 is decided as well, nothing is pending and next is null.
    auto r = run_decide(bulk->first, decide_p(s.review[2].key(), DecideAction::Reset), kAt);
    ASSERT_TRUE(r);
    auto d = run_decide(r->first, decide_p(s.review[5].key()), kAt);
    EXPECT_EQ(d->second["next"], s.review[2].key());
    auto d2 = run_decide(d->first, decide_p(s.review[2].key()), kAt);
    EXPECT_TRUE(d2->second["next"].is_null());
  } else {
    // Flagged records stay pending: decide all of them but the last.
    auto state = bulk->first;
    // Stops before idx, so record idx is the only one still pending afterwards. Each decision
    // builds on the state of the one before.
    for (size_t i = 0; i < idx; ++i)
      if (all.review[i].status == ReviewStatus::Pending) {
        auto d = run_decide(state, decide_p(all.review[i].key()), kAt);
        ASSERT_TRUE(d);
        state = d->first;
      }
    const AlignersState one = data(state);
    // The start index is chosen to differ from idx, so the function really has to search for the
    // pending record.
    EXPECT_EQ(next_pending(one.review, idx == 0 ? 1 : 0), one.review[idx].key());
  }
  // Running the same bulk confirmation twice confirms nothing new, and the flagged records are
  // still left for a decision of their own.
  auto again = run_bulk(bulk->first, {BulkMode::ConfirmUnflagged}, kAt);
  EXPECT_EQ(again->second["confirmed"], 0);
  EXPECT_EQ(again->second["counts"], bulk->second["counts"]);
  auto reset_all = run_bulk(bulk->first, {BulkMode::Reset}, kAt);
  // The reset reports all n records, whether or not some of them were still pending.
  EXPECT_EQ(reset_all->second["reset"], n);
  EXPECT_EQ(reset_all->second["counts"]["pending"], n);

  // set-value: exact options only; the proposal accepted, another modified.
  const auto& pattern = find(s, "upper:staging_pattern:arch");
  // Both set-value calls start from the freshly classified state, so the second one is not
  // affected by the first.
  auto same = run_set_value(cl->first, {pattern.key(), pattern.proposed}, kAt);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->second["status"], "accepted");
  EXPECT_TRUE(same->second["next"].is_null());
  // Picks an option that surely differs from the proposal: if that is max_velocity, proportional
  // is taken, otherwise max_velocity.
  const std::string other = pattern.proposed == "max_velocity" ? "proportional" : "max_velocity";
  auto mod = run_set_value(cl->first, {pattern.key(), other}, kAt);
  ASSERT_TRUE(mod);
  EXPECT_EQ(mod->second["status"], "modified");
  EXPECT_EQ(mod->second["decided"], other);
  // Options are compared exactly, so a capital letter is enough for a refusal, and the message
  // lists the options in the order of the record.
  auto upper_case = run_set_value(cl->first, {pattern.key(), "Max_velocity"}, kAt);
  ASSERT_FALSE(upper_case);
  std::string joined;
  for (const auto& o : pattern.options) joined += (joined.empty() ? "" : ", ") + o;
  EXPECT_EQ(upper_case.error().text, "Max_velocity is not one of the values of this item (" + joined + ")");

  // Refusals through the registry: empty key, no review yet, unknown action.
  auto run = [](const char* id, const qv_case::CaseState& c, const char* p) {
    return qva_module::commands::find(id)->execute(c, qv_json::parse(p).value(), qv_jobs::JobCtx::detached());
  };
  // Null parameters leave the key empty, and the message ends with the key, hence the trailing
  // space.
  EXPECT_EQ(run("aligners.review.decide", cl->first, "null").error().text, "there is no review item ");
  EXPECT_EQ(run("aligners.review.decide", analysed(), R"({"key": "upper:complexity:arch"})").error().text,
            "there is no clinical review yet: run Clinical review first");
  EXPECT_EQ(run("aligners.review.bulk", analysed(), "null").error().text,
            "there is no clinical review yet: run Clinical review first");
  // The array gives key and action by position; an unknown action is refused while the parameters
  // are read.
  EXPECT_TRUE(run("aligners.review.decide", cl->first, R"(["upper:complexity:arch", "maybe"])")
                  .error().text.starts_with("parameters: "));
  EXPECT_TRUE(run("aligners.review.set-value", cl->first, R"({"key": "upper:complexity:arch"})")
                  .error().text.starts_with("parameters: "));
  auto arr = run("aligners.review.decide", cl->first, R"(["upper:complexity:arch", "computed"])");
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->second["key"], "upper:complexity:arch");
}

TEST(ReviewClassify, RestagesOnlyWhenTheDecidedPatternDiffersFromTheAlignersAndTheAutomaticOne) {
  // Analyses and stages the lower arch only, so there are aligners whose pattern a decision can
  // later disagree with.
  auto staged = qva_module::commands::find("aligners.planning.staging.automatic")
                    ->execute(analysed({.arches = {qva_testkit::planning::Arch::Lower}}), Value(),
                              qv_jobs::JobCtx::detached());
  ASSERT_TRUE(staged) << staged.error().message();
  auto cl = classify(staged->first);
  ASSERT_TRUE(cl);
  // The aligners have just been made with the automatic pattern and nothing is decided yet, so
  // there is no reason to make them again.
  EXPECT_TRUE(cl->second["restaged"].empty());
  const AlignersState s = data(cl->first);
  const auto& rec = find(s, "lower:staging_pattern:arch");
  const auto made = s.staging_results.at(qv_case::ScanRole::Lower).pattern;
  // A pattern that is neither the automatic one nor the one the aligners have.
  std::string choice;
  // Of three candidates at most two are ruled out, so choice is always filled; the last one that
  // fits wins. If computed and made are both max_velocity, the result is structured.
  for (const char* p : {"max_velocity", "proportional", "structured"})
    if (p != rec.computed && p != std::string(qv_json::text_of(made))) choice = p;
  auto set = run_set_value(cl->first, {rec.key(), choice}, kAt);
  ASSERT_TRUE(set) << set.error().message();
  // Classification is the step that makes the aligners again from the decided pattern and reports
  // the arch as restaged.
  auto re = classify(set->first);
  ASSERT_TRUE(re) << re.error().message();
  EXPECT_EQ(re->second["restaged"], Value::array({"lower"}));
  EXPECT_EQ(std::string(qv_json::text_of(data(re->first).staging_results.at(qv_case::ScanRole::Lower).pattern)),
            choice);
  // The same with a fixed pattern in the settings: nothing restaged.
  AlignersState fixed = data(set->first);
  fixed.settings.staging.pattern = qva_model::StagingPattern::Proportional;
  qv_case::CaseState c = set->first;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(fixed));
  EXPECT_TRUE(classify(c)->second["restaged"].empty());
}

}  // namespace
