// Operations on one arch: the setup and staging, the seeds and the teeth
// snapshot, out-of-date teeth, the analysis values in force, review values,
// and the state as the case's module data.
#include <cmath>
#include <limits>

#include "state_support.hpp"

namespace qva_state_test {
namespace {

using N = Names;

// Reductions default to none, so a stage that only moves teeth needs just an index and poses.
Stage stage(uint32_t index, std::map<Fdi, Pose> poses, std::vector<IprStep> ipr = {}) {
  return Stage{index, std::move(poses), std::move(ipr)};
}

// Keeps list order and repeats, so a test can state exactly which stages survived, twins included.
std::vector<uint32_t> indices(const std::vector<Stage>& stages) {
  std::vector<uint32_t> out;
  for (const Stage& s : stages) out.push_back(s.index);
  return out;
}

// Resetting an arch removes its computed poses and reductions and its staging result, and returns
// the names of what changed. Locked teeth and drawn curves are kept and do not count as something
// to reset.
TEST(StatePlan, ResetSetup) {
  AlignersState s;
  s.setup.poses = {{tooth(11), pose(1)}, {tooth(41), pose(2)}};
  s.setup.locked = {tooth(11)};
  s.setup.drawn = {{kUpper, {{0, 0, 0}}}};
  // The first two reductions lie between upper teeth, one of them across the midline, and the
  // third between lower teeth, so a reset of the upper arch must leave exactly 41/31.
  s.setup.ipr = {IprStep{{tooth(13), tooth(12)}, 0.1}, IprStep{{tooth(11), tooth(21)}, 0.2},
                 IprStep{{tooth(41), tooth(31)}, 0.3}};
  s.setup.lines = {{kLower, {{1, 1, 1}}}};

  AlignersState bite = s;
  // The bite has a result to lose here, yet the call neither removes nor names it.
  bite.staging_results[kBite] = StagingSummary{};
  EXPECT_EQ(bite.reset_setup(kBite), N{});
  EXPECT_TRUE(bite.staging_results.contains(kBite));

  // No staging result exists yet, so "stages" is not among the names.
  EXPECT_EQ(s.reset_setup(kUpper), N{"setup"});
  EXPECT_EQ(s.setup.ipr, (std::vector<IprStep>{IprStep{{tooth(41), tooth(31)}, 0.3}}));
  EXPECT_EQ(s.setup.poses.size(), 1u);
  EXPECT_EQ(s.setup.locked, std::set<Fdi>{tooth(11)});  // the hand-made parts stay
  EXPECT_EQ(s.setup.drawn.size(), 1u);
  // Nothing of the upper arch is left.
  const AlignersState again = s;
  EXPECT_EQ(s.reset_setup(kUpper), N{});
  EXPECT_EQ(s, again);

  s.staging_results[kLower] = StagingSummary{};
  // Pose 41 and the reduction 41/31 are still there, so both names come back. The next reset finds
  // the setup already cleared and reports only the new staging result.
  EXPECT_EQ(s.reset_setup(kLower), (N{"setup", "stages"}));
  s.staging_results[kLower] = StagingSummary{};
  EXPECT_EQ(s.reset_setup(kLower), N{"stages"});
}

// Dropping an arch takes its teeth out of the stages, then cuts the list after the last stage in
// which a remaining tooth moves or a reduction is made.
TEST(StatePlan, DropStagesKeepsTheLastMovement) {
  // Lower teeth move until stage 20, upper ones until stage 14.
  auto plan = [] {
    AlignersState s;
    // The upper pose grows to 1.4 at stage 14 and then holds, the lower one runs on to 2.0 at
    // stage 20. Dropping the lower teeth therefore leaves stages 0 to 14, dropping the upper ones
    // all 21. The u suffix matters, as std::min needs both arguments to have one type.
    for (uint32_t i = 0; i <= 20; ++i)
      s.stages.push_back(stage(i, {{tooth(11), pose(0.1 * std::min(i, 14u))}, {tooth(41), pose(0.1 * i)}}));
    return s;
  };
  AlignersState lower = plan();
  EXPECT_TRUE(lower.drop_stages_of(kLower));
  EXPECT_EQ(indices(lower.stages).size(), 15u);
  EXPECT_EQ(lower.stages.back().index, 14u);
  EXPECT_EQ(lower.stages.front().poses.size(), 1u);
  AlignersState upper = plan();
  EXPECT_TRUE(upper.drop_stages_of(kUpper));
  EXPECT_EQ(upper.stages.size(), 21u);

  // A reduction alone keeps a stage active; a stage of dropped teeth only goes.
  AlignersState ipr;
  // Stage 1 holds only a lower tooth and goes once it is empty. Stage 2 repeats the pose of stage
  // 0 but its reduction makes it the last active one, so stage 3 is cut.
  ipr.stages = {stage(0, {{tooth(11), Pose{}}}), stage(1, {{tooth(41), pose(1)}}),
                stage(2, {{tooth(11), Pose{}}}, {IprStep{{tooth(11), tooth(12)}, 0.1}}), stage(3, {{tooth(11), Pose{}}})};
  EXPECT_TRUE(ipr.drop_stages_of(kLower));
  EXPECT_EQ(indices(ipr.stages), (std::vector<uint32_t>{0, 2}));

  // Nothing moves any more: only stage 0 may stay.
  AlignersState still;
  // Without tooth 41 the second stage equals the first, so there is no last movement to keep.
  still.stages = {stage(0, {{tooth(11), Pose{}}}), stage(1, {{tooth(11), Pose{}}, {tooth(41), pose(1)}})};
  EXPECT_TRUE(still.drop_stages_of(kLower));
  EXPECT_EQ(indices(still.stages), std::vector<uint32_t>{0});

  // Equal indices are compared in list order and go together.
  AlignersState twins;
  // Tooth 11 moves for the last time at the first stage 5. The second 5 adds no movement but
  // shares that index and stays; only 9 lies beyond it.
  twins.stages = {stage(0, {{tooth(11), Pose{}}}), stage(5, {{tooth(11), pose(1)}, {tooth(41), pose(1)}}),
                  stage(5, {{tooth(11), pose(1)}}), stage(9, {{tooth(11), pose(1)}, {tooth(41), pose(2)}})};
  EXPECT_TRUE(twins.drop_stages_of(kLower));
  EXPECT_EQ(indices(twins.stages), (std::vector<uint32_t>{0, 5, 5}));
}

// The return value tells whether anything that counts was dropped. A staging result counts, while
// cleared collisions and removed empty stages do not.
TEST(StatePlan, DropStagesResult) {
  AlignersState summary;
  summary.staging_results[kUpper] = StagingSummary{};
  EXPECT_TRUE(summary.drop_stages_of(kUpper));
  EXPECT_TRUE(summary.staging_results.empty());

  AlignersState collisions;
  // Even an empty entry is erased, so the key must be gone afterwards although the call returns
  // false.
  collisions.staging_collisions[kUpper] = {};
  EXPECT_FALSE(collisions.drop_stages_of(kUpper));
  EXPECT_TRUE(collisions.staging_collisions.empty());

  // An empty stage goes in every call; its removal alone is no change.
  AlignersState empty;
  empty.stages = {stage(0, {{tooth(41), Pose{}}}), stage(1, {})};
  // The bite's result makes this call return true. Tooth 41 is not touched, since the bite owns no
  // teeth, and stage 1 goes because it is empty.
  empty.staging_results[kBite] = StagingSummary{};
  EXPECT_TRUE(empty.drop_stages_of(kBite));
  EXPECT_EQ(indices(empty.stages), std::vector<uint32_t>{0});
  EXPECT_TRUE(empty.staging_results.empty());
  empty.stages.push_back(stage(4, {}));
  EXPECT_FALSE(empty.drop_stages_of(kUpper));
  EXPECT_EQ(indices(empty.stages), std::vector<uint32_t>{0});
}

TEST(StatePlan, AttachmentTeeth) {
  // Passing nullopt for the tooth builds a record that belongs to the whole arch.
  auto rec = [](ScanRole arch, ReviewKind kind, std::optional<unsigned> fdi, std::string proposed,
                std::string decided) {
    ReviewRecord r;
    r.arch = arch;
    r.kind = kind;
    if (fdi) r.fdi = tooth(*fdi);
    r.proposed = std::move(proposed);
    r.decided = std::move(decided);
    return r;
  };
  AlignersState s;
  EXPECT_TRUE(s.attachment_teeth(kUpper).empty());
  s.review = {rec(kUpper, ReviewKind::Attachment, 13, "rotation", ""),
              rec(kUpper, ReviewKind::Attachment, 14, "rotation", "none"),
              rec(kUpper, ReviewKind::Attachment, std::nullopt, "rotation", ""),
              rec(kUpper, ReviewKind::Attachment, 15, "", ""),
              rec(kUpper, ReviewKind::Attachment, 16, "None", ""),
              rec(kLower, ReviewKind::Attachment, 33, "extrusion", ""),
              rec(kUpper, ReviewKind::MovementRisk, 12, "high", ""),
              rec(kUpper, ReviewKind::Attachment, 13, "", "extrusion")};
  // The decided value goes before the proposed one, so 14 drops out with "none" and the second 13
  // comes in with "extrusion". Records without a tooth or without any value are skipped. "None"
  // with a capital is an ordinary value, so 16 stays. Record order is kept and repeated teeth are
  // not merged.
  EXPECT_EQ(s.attachment_teeth(kUpper), (std::vector<std::string>{"13", "16", "13"}));
  EXPECT_EQ(s.attachment_teeth(kLower), std::vector<std::string>{"33"});
}

// The seeds of the arch are taken out and the given ones appended at the end. The result says
// whether the two groups differ, whatever their order.
TEST(StateSeeds, SetArchSeeds) {
  AlignersState s;
  s.seeds = {seed(11, 1), seed(31), seed(21, 2), seed(41)};
  // The same seeds in another order: no change, but the order is taken.
  EXPECT_FALSE(s.set_arch_seeds(kUpper, {seed(21, 2), seed(11, 1)}));
  // The lower seeds close up in their old order, then 21 and 11 follow as they were given.
  EXPECT_EQ(s.seeds, (std::vector<Seed>{seed(31), seed(41), seed(21, 2), seed(11, 1)}));
  EXPECT_TRUE(s.set_arch_seeds(kUpper, {seed(12)}));
  EXPECT_EQ(s.seeds, (std::vector<Seed>{seed(31), seed(41), seed(12)}));

  EXPECT_TRUE(s.set_arch_seeds(kLower, {}));
  EXPECT_FALSE(s.set_arch_seeds(kLower, {}));
  EXPECT_EQ(s.seeds, std::vector<Seed>{seed(12)});

  // The bite has no seeds of its own: given ones are simply added.
  EXPECT_FALSE(s.set_arch_seeds(kBite, {}));
  EXPECT_TRUE(s.set_arch_seeds(kBite, {seed(33)}));
  EXPECT_EQ(s.seeds, (std::vector<Seed>{seed(12), seed(33)}));

  // Numeric comparison: a millionth counts, -0 does not, NaN always does.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Seed fresh;
    bool changed;
  };
  // The stored seed sits at zero. -0.0 compares equal to it, while NaN is unequal to every number.
  const Case cases[] = {{seed(12, 1e-6), true}, {seed(12, -0.0), false}, {seed(12, nan), true}};
  for (const auto& c : cases) {
    AlignersState t;
    t.seeds = {seed(12)};
    EXPECT_EQ(t.set_arch_seeds(kUpper, {c.fresh}), c.changed) << c.fresh.position[0];
  }
  AlignersState t;
  t.seeds = {seed(12, nan)};
  // NaN does not equal itself either, so giving the very same seed again still counts as a change.
  EXPECT_TRUE(t.set_arch_seeds(kUpper, {seed(12, nan)}));
}

// Tooth number decides first, then the coordinates in turn. NaN needs a fixed place, here after
// 1e300, because sorting requires a consistent order and plain < cannot give one for it.
TEST(StateSeeds, SeedOrder) {
  EXPECT_EQ(seed_order(seed(11, -0.0), seed(11, 0.0)), std::strong_ordering::equal);
  EXPECT_EQ(seed_order(seed(11, 100), seed(21, -100)), std::strong_ordering::less);
  // The second coordinate, 1 against 0, settles the order before the third, 0 against 5, is looked
  // at.
  EXPECT_EQ(seed_order(seed(11, 0, 1), seed(11, 0, 0, 5)), std::strong_ordering::greater);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(seed_order(seed(11, 1e300), seed(11, nan)), std::strong_ordering::less);
}

TEST(StateSeeds, ReplaceAndEdit) {
  // Everything a change of seeds can clear or forget is filled in, with Q in both lists of doubts
  // and R in only one.
  auto labelled = [] {
    AlignersState s;
    s.seeds = {seed(11), seed(21)};
    s.labels = {{kUpper, blob(1)}};
    s.crowns = {{tooth(11), blob(2)}};
    s.segmentation_doubts = {{kUpper, {"Q", "R"}}};
    s.numbering_doubts = {{kUpper, {"Q"}}};
    return s;
  };
  // Given again in another order: nothing is cleared or forgotten.
  for (bool edit : {false, true}) {
    AlignersState s = labelled();
    // Both calls get the same two seeds swapped, so they must compare without regard to order, as
    // set_arch_seeds does.
    const N names = edit ? s.edit_arch_seeds(kUpper, {seed(21), seed(11)}) : s.replace_arch_seeds(kUpper, {seed(21), seed(11)});
    EXPECT_EQ(names, N{});
    EXPECT_EQ(s.labels.size(), 1u);
    EXPECT_EQ(s.numbering_doubts.size(), 1u);
  }

  AlignersState replaced = labelled();
  // Tooth 21 is no longer given, which is a real change: the labels are removed and both results
  // are named.
  EXPECT_EQ(replaced.replace_arch_seeds(kUpper, {seed(11)}), (N{"labels", "crowns"}));
  EXPECT_TRUE(replaced.labels.empty());
  EXPECT_EQ(replaced.numbering_doubts.size(), 1u);  // replacing keeps the numbering doubts

  // An edit keeps the results, names what is now out of date, and forgets
  // the numbering doubts.
  AlignersState edited = labelled();
  // The names equal those of a replacement, but the data stays: here they tell the caller what to
  // treat as stale, not what was removed.
  EXPECT_EQ(edited.edit_arch_seeds(kUpper, {}), (N{"labels", "crowns"}));
  EXPECT_EQ(edited.labels.size(), 1u);
  EXPECT_EQ(edited.crowns.size(), 1u);
  EXPECT_TRUE(edited.seeds.empty());
  EXPECT_TRUE(edited.numbering_doubts.empty());
  // Q, which was also a numbering doubt, is gone from this list too; R, which stood only here,
  // remains.
  EXPECT_EQ(edited.segmentation_doubts.at(kUpper), std::vector<std::string>{"R"});
}

// The snapshot gathers what the teeth of one arch are built from: labels, seeds, missing teeth and
// the flipped flag, each limited to that arch. The bite gets an empty snapshot.
TEST(StateTeeth, BasisSnapshot) {
  AlignersState s;
  s.seeds = {seed(21, 1), seed(11, 2), seed(31), seed(21, 0), seed(46)};
  s.missing = {tooth(11), tooth(21), tooth(31), tooth(46)};
  s.occlusal_flipped = {kLower};
  s.labels = {{kLower, blob(1)}};
  const TeethBasis up = s.teeth_basis_now(kUpper);
  EXPECT_FALSE(up.labels);
  // Sorting by seed_order would put the seed of 21 at 0 before the one at 1; sorting by tooth
  // number alone leaves them as listed.
  EXPECT_EQ(up.seeds, (std::vector<Seed>{seed(11, 2), seed(21, 1), seed(21, 0)}));  // stable by tooth number
  EXPECT_EQ(up.missing, (std::vector<Fdi>{tooth(11), tooth(21)}));
  EXPECT_FALSE(up.occlusal_flipped);
  const TeethBasis low = s.teeth_basis_now(kLower);
  EXPECT_EQ(low.labels, blob(1));
  EXPECT_EQ(low.missing, (std::vector<Fdi>{tooth(31), tooth(46)}));
  EXPECT_TRUE(low.occlusal_flipped);
  EXPECT_EQ(s.teeth_basis_now(kBite), TeethBasis{});

  s.record_teeth_basis(kUpper);
  const auto once = s.teeth_basis;
  // Recording again without a change replaces the entry with an equal one.
  s.record_teeth_basis(kUpper);
  EXPECT_EQ(s.teeth_basis, once);
  EXPECT_EQ(s.teeth_basis.at(kUpper), up);
}

// Changes are found by comparing the present state with the recorded snapshot, and come back in a
// fixed order. Teeth marked dirty are reported apart from that comparison.
TEST(StateTeeth, Changes) {
  using C = std::vector<TeethChange>;
  // The snapshot is recorded last, so whatever a test alters afterwards counts as a change. The
  // crown makes the arch count as built.
  auto built = [] {
    AlignersState s;
    s.seeds = {seed(11, 0.0), seed(21)};
    s.labels = {{kUpper, blob(1)}};
    s.crowns = {{tooth(11), blob(2)}};
    s.record_teeth_basis(kUpper);
    return s;
  };
  EXPECT_EQ(built().teeth_changes(kUpper), C{});
  EXPECT_EQ(built().teeth_changes(kBite), C{});

  // Never built: nothing is out of date, whatever changed.
  AlignersState unbuilt = built();
  // Without crowns the arch counts as never built, even though its snapshot is still recorded.
  unbuilt.crowns.clear();
  unbuilt.dirty = {tooth(11)};
  unbuilt.labels[kUpper] = blob(3);
  EXPECT_EQ(unbuilt.teeth_changes(kUpper), C{});
  EXPECT_FALSE(unbuilt.teeth_out_of_date(kUpper));

  AlignersState hand = built();
  // With no snapshot there is nothing to compare against, so only teeth changed by hand can be
  // reported.
  hand.teeth_basis.clear();
  hand.dirty = {tooth(12)};
  EXPECT_EQ(hand.teeth_changes(kUpper), C{TeethChange::Hand});

  AlignersState all = built();
  // One change of each kind for the upper arch; tooth 41 belongs to the lower arch and has no part
  // in the result.
  all.dirty = {tooth(12), tooth(41)};
  all.labels.clear();
  all.seeds[1].position[2] = 0.5;
  all.missing = {tooth(18)};
  all.occlusal_flipped = {kUpper};
  EXPECT_EQ(all.teeth_changes(kUpper), (C{TeethChange::Hand, TeethChange::Colours, TeethChange::Marks,
                                          TeethChange::Missing, TeethChange::Orientation}));
  EXPECT_TRUE(all.teeth_out_of_date(kUpper));

  AlignersState zero = built();
  zero.seeds[0].position[0] = -0.0;
  EXPECT_EQ(zero.teeth_changes(kUpper), C{});
  AlignersState nan = built();
  // A NaN differs even from its own recorded copy, so the marks are reported straight after
  // recording.
  nan.seeds[0].position[0] = std::numeric_limits<double>::quiet_NaN();
  nan.record_teeth_basis(kUpper);
  EXPECT_EQ(nan.teeth_changes(kUpper), C{TeethChange::Marks});
}

// After a rebuild by hand the snapshot is renewed only if no seed has moved and no tooth is dirty.
// Otherwise the old one stays, so that those changes are still reported.
TEST(StateTeeth, RebuiltByHand) {
  AlignersState s;
  s.seeds = {seed(11)};
  s.labels = {{kUpper, blob(1)}};
  s.crowns = {{tooth(11), blob(2)}};
  s.record_teeth_basis(kUpper);
  // From here the recorded blob(1) no longer matches, so each copy below starts with its labels
  // out of date.
  s.labels[kUpper] = blob(3);  // the rebuild rewrote the labels

  AlignersState moved = s;
  // A fresh snapshot would take the moved seed in and hide that the teeth were not built from it.
  moved.seeds[0].position[0] = 1.0;
  moved.rebuilt_by_hand(kUpper);
  EXPECT_EQ(moved.teeth_basis, s.teeth_basis);
  AlignersState dirty = s;
  dirty.dirty = {tooth(12)};
  dirty.rebuilt_by_hand(kUpper);
  EXPECT_EQ(dirty.teeth_basis, s.teeth_basis);

  s.rebuilt_by_hand(kUpper);
  EXPECT_EQ(s.teeth_basis.at(kUpper).labels, blob(3));
  EXPECT_TRUE(s.teeth_changes(kUpper).empty());
  s.rebuilt_by_hand(kBite);
  EXPECT_FALSE(s.teeth_basis.contains(kBite));
}

// An edited value goes before the analysed one, field by field, and crowding is the discrepancy in
// force with its sign turned.
TEST(StateDiagnosis, ValuesInForce) {
  Diagnosis d;
  // 80 less 84 gives the discrepancy of -4, hence a crowding of 4.
  d.arches[kUpper] = ArchSpace{80, 84, 3.5};
  EXPECT_EQ(d.discrepancy_mm(kUpper), -4.0);
  EXPECT_EQ(d.crowding_mm(kUpper), 4.0);
  d.edits[kUpper] = ArchEdits{};  // an empty entry is no entry
  EXPECT_EQ(d.discrepancy_mm(kUpper), -4.0);
  EXPECT_TRUE(d.edits_of(kUpper).is_empty());
  d.edits[kUpper].discrepancy_mm = -1.5;
  EXPECT_EQ(d.discrepancy_mm(kUpper), -1.5);
  EXPECT_EQ(d.crowding_mm(kUpper), 1.5);
  // The edit of the discrepancy does not touch this field, which still comes from the analysis
  // until it has an edit of its own.
  EXPECT_EQ(d.little_index_mm(kUpper), 3.5);
  d.edits[kUpper].little_index_mm = 2.0;
  EXPECT_EQ(d.little_index_mm(kUpper), 2.0);

  // Edits without an analysis: the space values are absent, the details not.
  d.edits[kLower] = ArchEdits{-2.0, 1.0, 0.5, 1.25};
  EXPECT_EQ(d.crowding_mm(kLower), std::nullopt);
  EXPECT_EQ(d.discrepancy_mm(kLower), std::nullopt);
  EXPECT_EQ(d.little_index_mm(kLower), std::nullopt);
  EXPECT_EQ(d.largest_space_mm(kLower), 1.25);
  EXPECT_EQ(d.midline_offset_mm(kLower), 0.5);
  EXPECT_FALSE(d.edits_of(kLower).is_empty());

  // The upper entry in edits sets neither of these two fields, so the details supply them.
  d.details[kUpper] = ArchDetails{2.5, -0.5, 4};
  EXPECT_EQ(d.largest_space_mm(kUpper), 2.5);
  EXPECT_EQ(d.midline_offset_mm(kUpper), -0.5);
  // Nothing at all: 0 for the details, absent otherwise.
  EXPECT_EQ(d.largest_space_mm(kBite), 0.0);
  EXPECT_EQ(d.midline_offset_mm(kBite), 0.0);
  EXPECT_EQ(d.crowding_mm(kBite), std::nullopt);
  EXPECT_TRUE(d.edits_of(kBite).is_empty());
}

// The first record with the same arch, kind and tooth answers, with its decided value or else its
// proposed one.
TEST(StateDiagnosis, ReviewValue) {
  auto rec = [](ScanRole arch, std::optional<unsigned> fdi, std::string proposed, std::string decided) {
    ReviewRecord r;
    r.arch = arch;
    r.kind = ReviewKind::StagingPattern;
    if (fdi) r.fdi = tooth(*fdi);
    // Set on every record, so the last check shows that the computed value is never used as a
    // fallback.
    r.computed = "max_velocity";
    r.proposed = std::move(proposed);
    r.decided = std::move(decided);
    return r;
  };
  AlignersState s;
  EXPECT_EQ(s.review_value(kUpper, ReviewKind::StagingPattern, std::nullopt), std::nullopt);
  s.review = {rec(kUpper, 11, "x", "x"), rec(kLower, std::nullopt, "y", "y"),
              rec(kUpper, std::nullopt, "proportional", "structured"), rec(kUpper, std::nullopt, "other", "other")};
  // A search without a tooth skips the record for 11 and stops at the third record; the fourth
  // matches as well but comes later.
  EXPECT_EQ(s.review_value(kUpper, ReviewKind::StagingPattern, std::nullopt), "structured");
  EXPECT_EQ(s.review_value(kUpper, ReviewKind::StagingPattern, tooth(11)), "x");
  EXPECT_EQ(s.review_value(kUpper, ReviewKind::Attachment, std::nullopt), std::nullopt);
  s.review[2].decided.clear();
  EXPECT_EQ(s.review_value(kUpper, ReviewKind::StagingPattern, std::nullopt), "proportional");
  // With both values empty the search still ends at this record: neither "other" from the next one
  // nor the computed value is returned.
  s.review[2].proposed.clear();
  EXPECT_EQ(s.review_value(kUpper, ReviewKind::StagingPattern, std::nullopt), std::nullopt);
}

TEST(StateModule, CaseHoldsTheState) {
  AlignersState big;
  // 300 stages leave approx_bytes equal to that of an empty state, so it must not be relied on to
  // follow the content.
  for (uint32_t i = 0; i < 300; ++i) big.stages.push_back(stage(i, {{tooth(11), pose(i)}}));
  EXPECT_EQ(big.schema_version(), 3u);
  EXPECT_EQ(big.approx_bytes(), AlignersState{}.approx_bytes());

  qv_case::CaseState cs(qv_case::Case::make("P-1"));
  cs.set_module(std::string(kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(full_state()));
  qv_case::CaseState copy = cs;  // copies every module state deeply
  AlignersState* mine = copy.module_data_mut<AlignersState>(kAlignersModuleId);
  ASSERT_NE(mine, nullptr);
  mine->seeds.clear();
  // Clearing the seeds of the copy would show up here if the two cases shared one state.
  EXPECT_EQ(*cs.module_data<AlignersState>(kAlignersModuleId), full_state());
  EXPECT_EQ(cs.module(kAlignersModuleId)->to_json().value(), full_state().to_json().value());
  // Only the beginning is compared, which fixes the wrapper, the type name and seeds as the first
  // member.
  EXPECT_TRUE(cs.module(kAlignersModuleId)->debug().starts_with("ModuleState(AlignersState { seeds: ["));
}

}  // namespace
}  // namespace qva_state_test
