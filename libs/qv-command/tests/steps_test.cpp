/*
 * Tests the step graph, the history of step records and the status derived from them, mostly on a
 * chain where c depends on b and b on a. Checkpoints give records revision numbers, and comparing
 * a record's revision with those of the steps it depends on decides whether it is stale. A rewind
 * sets records aside together with a case state, and undoing it swaps them back while the revision
 * counter stays where it is. Histories that checkpoints would not easily produce, such as failed
 * records or a counter at its maximum, are loaded from JSON instead.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qv_command/steps.hpp"

namespace qv_command {
namespace {

using qv_json::Value;

// Only for step lists known to be valid: the expectation reports an error but does not stop the
// test, and the result is dereferenced right after it.
StepGraph graph(std::vector<StepDef> steps) {
  auto g = StepGraph::make(std::move(steps));
  EXPECT_TRUE(g) << g.error().message();
  return std::move(*g);
}

StepGraph abc() { return graph({{"a", {}}, {"b", {"a"}}, {"c", {"b"}}}); }

// Only the first byte varies, so equal n gives equal hashes and different n gives different ones.
qv_case::BlobRef hash(uint8_t n) {
  std::array<uint8_t, 32> b{};
  b[0] = n;
  return qv_case::BlobRef(b);
}

// An outcome with just an output hash, the field that decides whether a repeated checkpoint keeps
// its revision.
StepOutcome outputs(uint8_t n) {
  StepOutcome o;
  o.outputs = hash(n);
  return o;
}

StatePtr state() { return std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P")); }

// Dependencies must name an earlier step, so a forward reference, a step depending on itself and
// an unknown name all give the same error. An empty graph is valid.
TEST(StepGraph, ValidationOrder) {
  EXPECT_TRUE(StepGraph::make({}));
  EXPECT_TRUE(StepGraph::make({{"a", {}}, {"b", {"a"}}}));
  struct Case {
    std::vector<StepDef> steps;
    StepError want;
  };
  const Case cases[] = {
      {{{"b", {"a"}}, {"a", {}}}, StepError::bad_dependency("b", "a")},
      {{{"a", {}}, {"a", {}}}, StepError::duplicate("a")},
      {{{"a", {"a"}}}, StepError::bad_dependency("a", "a")},
      {{{"a", {"x"}}}, StepError::bad_dependency("a", "x")},
      // Within one step a bad dependency wins over the repeated id.
      {{{"a", {}}, {"a", {"x"}}}, StepError::bad_dependency("a", "x")},
  };
  for (const auto& c : cases) {
    auto g = StepGraph::make(c.steps);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), c.want);
  }
}

TEST(StepGraph, Lookups) {
  const StepGraph g = abc();
  EXPECT_EQ(*g.index_of("c"), 2u);
  EXPECT_EQ(g.index_of("zz").error().message(), "unknown step: zz");
  EXPECT_EQ((*g.get("b"))->depends_on, std::vector<std::string_view>{"a"});
  using V = std::vector<std::string_view>;
  EXPECT_EQ(*g.span(std::nullopt, std::nullopt), (V{"a", "b", "c"}));
  // Both ids exist but stand in reverse order, which gives an empty span and not an error.
  EXPECT_EQ(*g.span("c", "a"), V{});
  EXPECT_EQ(*g.span("b", "b"), V{"b"});
  EXPECT_EQ(*g.span("b", std::nullopt), (V{"b", "c"}));
  EXPECT_EQ(g.span("x", "y").error(), StepError::unknown("x"));  // first id first
  EXPECT_EQ(g.span("a", "y").error(), StepError::unknown("y"));
  EXPECT_EQ(*StepGraph().span(std::nullopt, std::nullopt), V{});
  // Copies the ids into a vector so they can be compared. A position equal to the number of steps
  // is allowed and gives nothing.
  auto from = [&](size_t p) {
    V out;
    for (auto id : g.from(p)) out.push_back(id);
    return out;
  };
  EXPECT_EQ(from(2), V{"c"});
  EXPECT_EQ(from(3), V{});
}

TEST(StepHistory, Revisions) {
  const StepGraph g = abc();
  StepHistory h;
  EXPECT_EQ(h.undo_info(), std::nullopt);
  EXPECT_EQ(*h.checkpoint(g, "a", outputs(1)), 1u);
  EXPECT_EQ(h.rev(), 1u);
  // Same present output hash: same revision, counter unchanged.
  EXPECT_EQ(*h.checkpoint(g, "a", outputs(1)), 1u);
  EXPECT_EQ(h.rev(), 1u);
  // Different hash, or either hash missing: a new revision.
  EXPECT_EQ(*h.checkpoint(g, "a", outputs(2)), 2u);
  EXPECT_EQ(*h.checkpoint(g, "a", StepOutcome{}), 3u);
  // The hash 2 was used before, but only the latest record counts. That one has no output hash, so
  // this is a new revision.
  EXPECT_EQ(*h.checkpoint(g, "a", outputs(2)), 4u);

  // A repeated result is raised to the upstream maximum.
  EXPECT_EQ(*h.checkpoint(g, "b", outputs(7)), 5u);
  EXPECT_EQ(*h.checkpoint(g, "a", outputs(9)), 6u);
  EXPECT_EQ(h.upstream_rev(g, "c"), 6u);
  EXPECT_EQ(h.upstream_rev(g, "nope"), 0u);
  // b repeats hash 7 and would keep revision 5, but a has moved on to 6. Raising b to 6 marks it
  // as up to date with a, and the counter is not advanced for it.
  EXPECT_EQ(*h.checkpoint(g, "b", outputs(7)), 6u);
  EXPECT_EQ(h.rev(), 6u);
  EXPECT_FALSE(h.record("b")->by_hand);
  // The new hash 8 takes the next revision, 7, just as a checkpoint would; the difference lies in
  // the by_hand flag.
  EXPECT_EQ(*h.mark_manual(g, "b", outputs(8)), 7u);
  EXPECT_TRUE(h.record("b")->by_hand);

  // Unknown step: nothing changes.
  auto before = h.to_json();
  EXPECT_EQ(h.put(g, "x", false, outputs(1)).error(), StepError::unknown("x"));
  EXPECT_EQ(h.to_json(), before);
}

// The loaded record has the same output hash as the checkpoint, which would normally keep revision
// 4. Because it is marked failed, the checkpoint takes revision 5 and clears the failure.
TEST(StepHistory, FailedRecordNeverKeepsItsRevision) {
  const StepGraph g = abc();
  auto h = StepHistory::from_json(Value::parse(R"({"rev": 4, "steps": {"a": {"step": "a", "rev": 4,
      "by_hand": false, "outputs": ")" + hash(1).to_hex() + R"(", "failed": "boom", "at": 0}}})"));
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(*h->checkpoint(g, "a", outputs(1)), 5u);
  EXPECT_EQ(h->record("a")->failed, std::nullopt);
}

// Starts with the counter at the largest 64-bit value. Further checkpoints stay there; wrapping to
// 0 would make new records look older than the ones before them.
TEST(StepHistory, RevisionSaturates) {
  const StepGraph g = abc();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  auto h = StepHistory::from_json(Value{{"rev", max}, {"steps", Value::object()}});
  ASSERT_TRUE(h);
  EXPECT_EQ(*h->checkpoint(g, "a", outputs(1)), max);
  EXPECT_EQ(*h->checkpoint(g, "b", outputs(2)), max);
  EXPECT_EQ(h->rev(), max);
}

TEST(StepHistory, SummaryAndExtraMerge) {
  const StepGraph g = abc();
  StepHistory h;
  StepOutcome first;
  first.summary = Value{{"teeth", 14}};
  first.extra = {{"k", 1}, {"keep", "x"}};
  first.inputs_hash = hash(3);
  h.checkpoint(g, "a", first);
  StepOutcome second;
  // This outcome has no summary and no input hash. The old summary survives, the old input hash
  // does not, and extra is merged by key: k is overwritten, keep stays and new is added.
  second.extra = {{"k", 2}, {"new", true}};
  h.checkpoint(g, "a", second);
  const StepRecord& r = *h.record("a");
  EXPECT_EQ(r.summary, (Value{{"teeth", 14}}));
  EXPECT_EQ(r.extra, (JsonMap{{"k", 2}, {"keep", "x"}, {"new", true}}));
  EXPECT_EQ(r.inputs_hash, std::nullopt);  // the outcome's hashes, not the old ones
  EXPECT_GT(r.at, 1600000000u);            // now()
}

TEST(StepHistoryJson, MinimalRecordAndRoundTrip) {
  StepRecord r;
  r.step = "a";
  r.rev = 3;
  r.at = 1700000000;
  // Unset optional fields and an empty extra are left out of the JSON, while by_hand is written
  // even when false.
  EXPECT_EQ(qv_json::dump(record_to_json(r)), R"({"at":1700000000,"by_hand":false,"rev":3,"step":"a"})");
  EXPECT_EQ(*record_from_json(record_to_json(r)), r);

  StepRecord full = r;
  full.by_hand = true;
  full.inputs_hash = hash(1);
  full.outputs = hash(2);
  full.failed = "no teeth";
  full.summary = Value{{"n", 1}};
  full.extra = {{"x", Value::array({1, 2})}};
  EXPECT_EQ(*record_from_json(record_to_json(full)), full);

  const StepGraph g = abc();
  StepHistory h;
  h.checkpoint(g, "a", outputs(1));
  // A step can be marked by hand although b, which it depends on, has no record yet.
  h.mark_manual(g, "c", StepOutcome{});
  auto back = StepHistory::from_json(h.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to_json(), h.to_json());
  EXPECT_EQ(StepHistory{}.to_json(), (Value{{"rev", 0}, {"steps", Value::object()}}));
}

// History and records can be read as objects or as positional arrays. An object may hold unknown
// fields, but an array must have the right length: a record takes eight entries or nine with
// extra, so seven and ten are refused. An empty array reads as an empty history, while one or
// three entries fail.
TEST(StepHistoryJson, ReaderRules) {
  const std::string h1 = hash(1).to_hex();
  struct Ok {
    const char* json;
    uint64_t rev;
    size_t records;
  };
  const Ok oks[] = {
      {"[]", 0, 0},
      {R"({"rev": 2, "steps": {}, "later": 1})", 2, 0},
      {R"([5, {"a": ["a", 5, false, null, null, null, null, 9]}])", 5, 1},
      {R"([5, {"a": ["a", 5, false, null, null, null, null, 9, {"k": 1}]}])", 5, 1},
      // The map key is the one used; the record's own step is not compared.
      {R"({"rev": 1, "steps": {"a": {"step": "other", "rev": 1, "by_hand": true, "at": 0, "new": 1}}})", 1, 1},
  };
  for (const auto& c : oks) {
    auto h = StepHistory::from_json(Value::parse(c.json));
    ASSERT_TRUE(h) << c.json << ": " << h.error().message();
    EXPECT_EQ(h->rev(), c.rev);
    EXPECT_EQ(h->steps().size(), c.records);
    EXPECT_FALSE(h->pending_rewind());
  }
  auto upper = StepHistory::from_json(Value::parse(R"({"rev":1,"steps":{"a":{"step":"a","rev":1,"by_hand":false,"at":0,"outputs":")" + h1 + R"("}}})"));
  ASSERT_TRUE(upper);
  // A record without an extra field reads as one with an empty map.
  EXPECT_EQ(upper->record("a")->extra, JsonMap{});
  EXPECT_EQ(upper->record("a")->outputs, hash(1));

  struct Bad {
    const char* json;
    const char* error;
  };
  const Bad bads[] = {
      {R"({"rev": 1, "steps": {"a": {"step": "a", "rev": 1, "by_hand": false}}})", "missing field `at`"},
      {R"({"steps": {}})", "missing field `rev`"},
      {R"({"rev": -1, "steps": {}})", "u64"},
      {R"({"rev": 1.5, "steps": {}})", "u64"},
      {R"({"rev": 1, "steps": {"a": {"step": "a", "rev": 1, "by_hand": "no", "at": 0}}})", "boolean"},
      {R"({"rev": 1, "steps": {"a": {"step": "a", "rev": 1, "by_hand": false, "at": 0, "extra": []}}})", "map"},
      {R"({"rev": 1, "steps": {"a": {"step": "a", "rev": 1, "by_hand": false, "at": 0, "outputs": "abc"}}})",
       "invalid blob reference: \"abc\""},
      {"[1]", ""},
      {"[1, {}, 3]", ""},
      {R"([1, {"a": ["a", 1, false, null, null, null, null]}])", ""},
      {R"([1, {"a": ["a", 1, false, null, null, null, null, 0, {}, 1]}])", ""},
      {"\"x\"", ""},
  };
  for (const auto& c : bads) {
    auto h = StepHistory::from_json(Value::parse(c.json));
    ASSERT_FALSE(h) << c.json;
    // An empty expected text is found in every message, so those rows only check that reading
    // fails.
    EXPECT_NE(h.error().message().find(c.error), std::string::npos) << c.json << ": " << h.error().message();
  }
}

TEST(StepState, Texts) {
  EXPECT_EQ(qv_json::dump(*qv_json::to_value(StepState::Stale)), "\"stale\"");
  EXPECT_EQ(*qv_json::read<StepState>(Value("manual")), StepState::Manual);
  // The texts are lower case and matched exactly, so a capital letter is enough to be refused.
  EXPECT_FALSE(qv_json::read<StepState>(Value("Done")));
}

// Follows one rewind through edits, an undo and a second undo. Each call is given the current case
// state to set aside, and an undo returns the state set aside by the call before it.
TEST(StepRewind, RemovesFromTheStepOnAndUndoesBothWays) {
  const StepGraph g = abc();
  StepHistory h;
  h.checkpoint(g, "a", outputs(1));
  h.checkpoint(g, "b", outputs(2));
  h.checkpoint(g, "c", outputs(3));
  const auto at_start = h.to_json();
  auto s_rewind = state();
  auto out = h.rewind(g, "b", s_rewind);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->step, "b");
  EXPECT_EQ(out->removed, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(out->undo_available);
  EXPECT_TRUE(h.record("a"));
  EXPECT_FALSE(h.record("b"));
  // Removing records does not lower the counter, so the checkpoints below get revisions 4, 5 and 6
  // and cannot reuse the number of a removed record.
  EXPECT_EQ(h.rev(), 3u);
  ASSERT_TRUE(h.undo_info());
  EXPECT_EQ(h.undo_info()->first, "b");

  // A change before the rewound step is noted once, with its old record.
  h.checkpoint(g, "a", outputs(4));
  // The second change to a must not replace the record already noted, or the undo would bring back
  // outputs 4 and not the original outputs 1.
  h.checkpoint(g, "a", outputs(5));
  h.checkpoint(g, "b", outputs(6));
  const auto after_edits = h.to_json();

  auto s_undo = state();
  auto back = h.undo_rewind(g, s_undo);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s_rewind);
  // Only the steps are compared, because the counter stays at 6 while the restored records carry
  // revisions 1 to 3.
  EXPECT_EQ(h.to_json()["steps"], at_start["steps"]);
  EXPECT_EQ(h.rev(), 6u);  // never lowered

  // An undo leaves a pending rewind of its own, so this call acts as a redo: it restores the
  // edited records and returns the state handed to the first undo.
  auto again = h.undo_rewind(g, state());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s_undo);
  EXPECT_EQ(h.to_json()["steps"], after_edits["steps"]);
}

TEST(StepRewind, NothingToRemoveAndErrors) {
  const StepGraph g = abc();
  StepHistory h;
  h.checkpoint(g, "a", outputs(1));
  // c has no record, so nothing is removed and no undo becomes available.
  auto out = h.rewind(g, "c", state());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->removed.empty());
  EXPECT_FALSE(out->undo_available);
  EXPECT_EQ(h.rewind(g, "x", state()).error(), StepError::unknown("x"));
  EXPECT_EQ(h.undo_rewind(g, state()).error().message(), "no rewind to undo");

  // A pending rewind stays pending through an empty one.
  h.rewind(g, "a", state());
  out = h.rewind(g, "c", state());
  EXPECT_TRUE(out->undo_available);

  // The graph lost the step: the pending rewind is given up all the same.
  const StepGraph other = graph({{"z", {}}});
  // The error names a, the step of the pending rewind, not one from the new graph. The rewind is
  // dropped even though the undo failed.
  EXPECT_EQ(h.undo_rewind(other, state()).error(), StepError::unknown("a"));
  EXPECT_FALSE(h.pending_rewind());
}

// After an undo, a step outside the graph keeps its record only if the pending rewind had set that
// record aside.
TEST(StepRewind, UndoKeepsNoRecordOfStepsOutsideTheGraph) {
  const StepGraph full = graph({{"a", {}}, {"b", {}}, {"old", {}}});
  StepHistory h;
  h.checkpoint(full, "a", outputs(1));
  h.checkpoint(full, "old", outputs(2));
  h.rewind(full, "b", state());  // sets aside "old"
  h.checkpoint(full, "b", outputs(3));
  const StepGraph smaller = graph({{"a", {}}, {"b", {}}});
  ASSERT_TRUE(h.undo_rewind(smaller, state()));
  EXPECT_TRUE(h.record("a"));
  EXPECT_FALSE(h.record("b"));   // the set-aside state had no b
  EXPECT_TRUE(h.record("old"));  // held by the pending rewind's records

  // Loaded from JSON because a checkpoint refuses a step that the graph does not know.
  StepHistory h2 = *StepHistory::from_json(Value::parse(R"({"rev":1,"steps":{"zz":{"step":"zz","rev":1,"by_hand":false,"at":0}}})"));
  h2.checkpoint(smaller, "b", outputs(1));
  h2.rewind(smaller, "b", state());
  ASSERT_TRUE(h2.undo_rewind(smaller, state()));
  // The rewind to b did not set zz aside, since zz has no place in the graph, so the undo does not
  // carry its record over.
  EXPECT_FALSE(h2.record("zz"));
}

TEST(StepSummaries, BeforeAndAmend) {
  const StepGraph g = abc();
  StepHistory h;
  StepOutcome sa;
  sa.summary = Value{{"n", 1}};
  h.checkpoint(g, "a", sa);
  StepOutcome sb;
  sb.summary = Value("text");
  h.checkpoint(g, "b", sb);
  // The call succeeds with a null pointer when no earlier step has a summary; an error is kept for
  // unknown ids.
  EXPECT_EQ(*h.summary_before(g, "a"), nullptr);
  // b is nearer to c, but its summary is plain text, so the search goes on to the object stored by
  // a.
  EXPECT_EQ(**h.summary_before(g, "c"), (Value{{"n", 1}}));
  EXPECT_EQ(h.summary_before(g, "x").error(), StepError::unknown("x"));

  const uint64_t rev_a = h.record("a")->rev;
  // Merges the given keys into summaries that are objects, so n becomes 2 and m is added, while
  // the text of b is left alone. The revision stays the same, so an amend does not make later
  // steps stale.
  h.amend_summaries(g, {{"n", 2}, {"m", true}});
  EXPECT_EQ(h.record("a")->summary, (Value{{"n", 2}, {"m", true}}));
  EXPECT_EQ(h.record("a")->rev, rev_a);
  EXPECT_EQ(h.record("b")->summary, Value("text"));

  // With a pending rewind, an amend notes the earlier records first, so the
  // undo puts the old summary back.
  h.rewind(g, "b", state());
  const auto before_amend = h.record("a")->summary;
  // Even an amend without keys notes the record of a in the pending rewind. The next one then
  // changes n to 3, and the undo returns it to 2.
  h.amend_summaries(g, {});
  EXPECT_TRUE(h.pending_rewind()->records.contains("a"));
  h.amend_summaries(g, {{"n", 3}});
  ASSERT_TRUE(h.undo_rewind(g, state()));
  EXPECT_EQ(h.record("a")->summary, before_amend);
}

TEST(StepStatus, StaleFailedManual) {
  const StepGraph g = graph({{"a", {}}, {"b", {"a"}}, {"c", {"b"}}});
  // The counter is fixed at 9, so the cases differ only in their records. Like the graph helper,
  // it dereferences the result even after a failed expectation.
  auto load = [](const char* steps) {
    auto h = StepHistory::from_json(Value::parse(std::string(R"({"rev": 9, "steps": )") + steps + "}"));
    EXPECT_TRUE(h) << h.error().message();
    return std::move(*h);
  };
  // The extra text goes in before the closing brace. A case that passes by_hand again therefore
  // repeats the key, and the test counts on the later value being the one read.
  auto rec = [](const char* id, int rev, const char* more = "") {
    return std::string("\"") + id + "\": {\"step\": \"" + id + "\", \"rev\": " + std::to_string(rev) +
           ", \"by_hand\": false, \"at\": 0" + more + "}";
  };
  auto states = [&](const StepHistory& h) {
    std::vector<StepState> out;
    for (const auto& s : h.status_from_records(g)) out.push_back(s.state);
    return out;
  };
  using S = StepState;
  using V = std::vector<S>;

  auto h = load(("{" + rec("a", 5) + ", " + rec("b", 3) + "}").c_str());
  auto st = h.status_from_records(g);
  // b was made at revision 3 and a has since reached 5, so b is stale. c has no record and is
  // simply still to do.
  EXPECT_EQ(states(h), (V{S::Done, S::Stale, S::Todo}));
  EXPECT_EQ(st[1].stale_because, "a");
  EXPECT_TRUE(st[1].is_auto);

  // Transitively: c is stale because of a.
  h = load(("{" + rec("a", 5) + ", " + rec("b", 3) + ", " + rec("c", 4) + "}").c_str());
  EXPECT_EQ(states(h), (V{S::Done, S::Stale, S::Stale}));
  // The revision of c, 4, is above that of b, 3, so b alone would not make it stale. The 5 of a
  // does, and a is named as the reason.
  EXPECT_EQ(h.status_from_records(g)[2].stale_because, "a");

  // Equal revisions are not stale. This is what a checkpoint leaves behind when it raises a
  // repeated result to the upstream revision.
  h = load(("{" + rec("a", 5) + ", " + rec("b", 5) + "}").c_str());
  EXPECT_EQ(states(h), (V{S::Done, S::Done, S::Todo}));

  // Although a has revision 9, its record is a failed one and does not make b stale.
  h = load(("{" + rec("a", 9, R"(, "failed": "boom")") + ", " + rec("b", 3) + "}").c_str());
  st = h.status_from_records(g);
  EXPECT_EQ(states(h), (V{S::Failed, S::Done, S::Todo}));
  EXPECT_EQ(st[0].failure, "boom");
  EXPECT_FALSE(st[0].is_auto);

  // A dependency without a record does not make b stale either.
  h = load(("{" + rec("b", 3) + "}").c_str());
  EXPECT_EQ(states(h), (V{S::Todo, S::Done, S::Todo}));

  // b was set by hand at 6, above the 5 of a, so it counts as manual. c was also set by hand, but
  // its 2 is below 6: stale wins over manual, and b is named because it has the highest revision
  // upstream.
  h = load(("{" + rec("a", 5) + ", " + rec("b", 6, R"(, "by_hand": true)") + ", " + rec("c", 2, R"(, "by_hand": true)") + "}").c_str());
  st = h.status_from_records(g);
  EXPECT_EQ(states(h), (V{S::Done, S::Manual, S::Stale}));
  EXPECT_FALSE(st[1].is_auto);
  EXPECT_FALSE(st[2].is_auto);
  EXPECT_EQ(st[2].stale_because, "b");

  // Without dependencies nothing is ever stale.
  const StepGraph flat = graph({{"a", {}}, {"b", {}}});
  h = load(("{" + rec("a", 5) + ", " + rec("b", 3) + "}").c_str());
  // The same revisions as in the first case, 5 and 3, but b no longer depends on a. Order in the
  // graph alone does not make a step stale.
  for (const auto& s : h.status_from_records(flat)) EXPECT_EQ(s.state, S::Done);
  EXPECT_TRUE(h.status_from_records(StepGraph()).empty());
}

// The bounds are wide but would catch a wrong unit, as milliseconds would land far above the upper
// one.
TEST(StepHistory, NowIsWholeSecondsSinceTheEpoch) {
  const uint64_t t = now();
  EXPECT_GT(t, 1700000000u);
  EXPECT_LT(t, 4102444800u);  // 2100
}

}  // namespace
}  // namespace qv_command
