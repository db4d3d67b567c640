/*
 * Checks how review records are built from an arch's measures, merged with earlier decisions,
 * decided and counted, down to exact thresholds, texts and order. Hand-made inputs go straight
 * into build_records, while the state tests let arch_input derive such an input from an
 * AlignersState. The classify helper chains arch_input, build_records and store, so a second call
 * shows which decisions outlive a new classification. Several tests pick records by index, so they
 * rely on three arch records coming first and then one group of records per tooth.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/diagnosis/edit.hpp"
#include "qva_algo/review/review.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::review;
using qv_json::Value;

// The number is cut to eight bits before it is checked, so 267 would pass as 11: give only real
// tooth numbers.
Fdi T(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

ReviewInput arch_of(ScanRole arch, std::vector<ToothInput> teeth, uint32_t score = 10, double discrepancy = -2.0) {
  ReviewInput in;
  in.arch = arch;
  in.teeth = std::move(teeth);
  in.score = score;
  in.discrepancy_mm = discrepancy;
  in.crowding_mm = std::max(0.0, -discrepancy);
  in.complex_case = score >= 21;
  return in;
}

// With typical widths the size checks find nothing unusual, so a test sees the effect of the
// movement alone. Leaving out the movement also leaves out the tooth's risk and attachment
// records.
ToothInput typical(unsigned n, std::optional<Movement> m = std::nullopt) {
  const auto [md, bl] = anatomy::typical_diameters(T(n));
  return {T(n), m, md, bl, 8.0};
}

// The result points into rs, so it is valid only while that vector is neither changed nor
// destroyed. A missing key marks the test as failed but does not stop it; the caller goes on with
// an empty record.
const ReviewRecord& find(const std::vector<ReviewRecord>& rs, std::string_view key) {
  for (const ReviewRecord& r : rs)
    if (r.key() == key) return r;
  // Static, because a reference to a local record would dangle after the return.
  static const ReviewRecord none;
  ADD_FAILURE() << "no record " << key;
  return none;
}

TEST(ReviewRecords, ArchRecords) {
  struct L {
    uint32_t score;
    const char* level;
  };
  // The last score of each level and the first of the next: 20 is still easy and 21 moderate, 40
  // and 41 part moderate from difficult, 60 and 61 difficult from very complex.
  for (const L& l : {L{20, "easy"}, {21, "moderate"}, {40, "moderate"}, {41, "difficult"}, {60, "difficult"},
                     {61, "very_complex"}}) {
    // A surplus of 1 mm means no crowding, so the score alone decides the staging pattern checked
    // below.
    ReviewInput in = arch_of(ScanRole::Upper, {}, l.score, 1.0);
    in.items.rotations = 4;
    const auto rs = build_records(in);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].kind, ReviewKind::Complexity);
    EXPECT_EQ(rs[0].computed, l.level);
    EXPECT_EQ(rs[0].options, (std::vector<std::string>{"easy", "moderate", "difficult", "very_complex"}));
    EXPECT_EQ(rs[0].detail["score"], l.score);
    EXPECT_EQ(rs[0].detail["items"]["rotations"], 4);
    EXPECT_EQ(rs[0].refs.size(), 2u);
    EXPECT_EQ(rs[1].detail["level"], l.level);
    // The pattern turns at the same score as the first level limit: 20 stays proportional, 21 is
    // structured.
    EXPECT_EQ(rs[1].computed, l.score >= 21 ? "structured" : "proportional");
  }
  struct P {
    double crowding, little, distal;
    uint32_t score;
    const char* pattern;
  };
  // The first row sits on three limits at once (crowding 3.0, Little 6.0, score 20) and is still
  // proportional. Each of the next three exceeds just one of them, which is enough for structured.
  // The last would be structured by its crowding and score, but 0.51 mm of distalization takes
  // precedence.
  for (const P& p : {P{3.0, 6.0, 0.0, 20, "proportional"}, {3.01, 0.0, 0.0, 20, "structured"},
                     {0.0, 6.01, 0.0, 0, "structured"}, {0.0, 0.0, 0.0, 21, "structured"},
                     {5.0, 0.0, 0.51, 30, "sequential_distal"}}) {
    // The crowding goes in as a negative discrepancy, since arch_of derives one from the other.
    ReviewInput in = arch_of(ScanRole::Lower, {}, p.score, -p.crowding);
    in.little_mm = p.little;
    in.distalization_mm = p.distal;
    const ReviewRecord r = build_records(in)[1];
    EXPECT_EQ(r.key(), "lower:staging_pattern:arch");
    EXPECT_EQ(r.computed, p.pattern) << p.crowding << " " << p.little;
    EXPECT_EQ(r.options, (std::vector<std::string>{"proportional", "structured", "sequential_distal", "max_velocity"}));
  }
  // Without distalization a lack of 8 mm is still suitable for aligners, one of 9 mm is not and
  // names extraction as the problem.
  const auto ok = build_records(arch_of(ScanRole::Upper, {}, 0, -8.0))[2];
  EXPECT_EQ(ok.computed, "yes");
  const auto no = build_records(arch_of(ScanRole::Upper, {}, 0, -9.0))[2];
  EXPECT_EQ(no.computed, "no");
  EXPECT_EQ(no.detail, (Value{{"discrepancy_mm", -9.0}, {"distal_mm", 0.0}, {"problems", {"extraction"}}}));
  EXPECT_EQ(qv_json::to_text(no.detail).value(), R"({"discrepancy_mm":-9.0,"distal_mm":0.0,"problems":["extraction"]})");
  // A fresh record is pending but already has a decided value, the proposal, which here equals the
  // computed value. Readers of the decided value therefore need no special case for undecided
  // records.
  EXPECT_EQ(no.status, ReviewStatus::Pending);
  EXPECT_EQ(no.decided, "no");
  EXPECT_EQ(no.proposed, "no");
}

// The order follows the arch and not the input: 11, 17, 21, 55 come out as 17, 11, 21, 55, from
// the back of one side through the midline to the other.
TEST(ReviewRecords, ToothRecordsInArchOrder) {
  // Without a setup only segmentation and tooth type, primary teeth last.
  auto rs = build_records(arch_of(ScanRole::Upper, {typical(11), typical(17), typical(21), typical(55)}));
  std::vector<std::string> keys;
  for (const auto& r : rs) keys.push_back(r.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"upper:complexity:arch", "upper:staging_pattern:arch",
                                            "upper:aligner_suitability:arch", "upper:segmentation:17",
                                            "upper:tooth_type:17", "upper:segmentation:11", "upper:tooth_type:11",
                                            "upper:segmentation:21", "upper:tooth_type:21", "upper:segmentation:55",
                                            "upper:tooth_type:55"}));
  // With a movement: risk and attachment first.
  rs = build_records(arch_of(ScanRole::Lower, {typical(41, Movement{}), typical(31, Movement{})}));
  // Indices 0 to 2 are the arch records and each tooth with a movement takes four, so 41 fills 3
  // to 6 and 31 starts at 7. The total is 3 + 2 * 4 = 11.
  EXPECT_EQ(rs[3].key(), "lower:movement_risk:41");
  EXPECT_EQ(rs[4].key(), "lower:attachment:41");
  EXPECT_EQ(rs[5].key(), "lower:segmentation:41");
  EXPECT_EQ(rs[7].key(), "lower:movement_risk:31");
  EXPECT_EQ(rs.size(), 11u);
  EXPECT_EQ(rs[3].computed, "low");
  // A default movement is still a movement: it gets its records, with six zeros, no flags and a
  // null aligner count, which says unknown rather than 0.
  EXPECT_EQ(rs[3].detail, (Value{{"movement", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}, {"aligners", nullptr}, {"flags", Value::array()}}));
  EXPECT_EQ(rs[3].refs.size(), 1u);
  EXPECT_EQ(rs[4].computed, "none");
  EXPECT_EQ(rs[4].refs.size(), 3u);
  EXPECT_EQ(rs[4].detail, Value::object());
  EXPECT_EQ(rs[5].computed, "plausible");
  EXPECT_EQ(rs[5].detail["typical_md"], 5.0);
}

TEST(ReviewRecords, AttachmentRiskAndToothType) {
  // Tip stays zero in these cases, and the fixed 7 aligners only serve to show that the count
  // reaches the risk detail.
  auto mv = [](double mesial, double buccal, double extrusion, double torque, double rotation) {
    Movement m;
    m.mesial_mm = mesial;
    m.buccal_mm = buccal;
    m.extrusion_mm = extrusion;
    m.torque_deg = torque;
    m.rotation_deg = rotation;
    m.aligners = 7;
    return m;
  };
  struct A {
    unsigned tooth;
    Movement m;
    const char* attachment;
    const char* risk;
  };
  // The pairs isolate one change each. On 13, the same 16 degrees of rotation ask for a rotation
  // attachment at 0.4 mm of extrusion, but at 0.6 mm extrusion takes precedence. The same -0.6 mm
  // along the arch counts for molar 16 and not for premolar 15. Torque of -3.5 degrees counts
  // despite its sign, 2.0 does not.
  const A cases[] = {
      {13, mv(0, 0, 0.4, 0, 16), "rotation", "medium"},
      {13, mv(0, 0, 0.6, 0, 16), "extrusion", "high"},  // three flags
      {12, mv(0, 0, 0, -3.5, 0), "root_control", "medium"},
      {16, mv(-0.6, 0, 0, 0, 0), "bodily_anchorage", "medium"},
      {15, mv(-0.6, 0, 0, 0, 0), "none", "low"},
      {24, mv(0, 0.6, 0, 0, 0), "bodily_anchorage", "medium"},
      {21, mv(0, 0, 1.6, 0, 0), "extrusion", "high"},  // one level-2 flag
      {11, mv(0, 0, 0, 2.0, 0), "none", "low"},
  };
  for (const A& a : cases) {
    const auto rs = build_records(arch_of(a.tooth < 30 ? ScanRole::Upper : ScanRole::Lower, {typical(a.tooth, a.m)}));
    // With one moving tooth, index 3 is its risk and index 4 its attachment, right after the three
    // arch records.
    EXPECT_EQ(rs[4].computed, a.attachment) << a.tooth;
    EXPECT_EQ(rs[3].computed, a.risk) << a.tooth;
    EXPECT_EQ(rs[3].detail["aligners"], 7);
  }
  // The risk cites each flag's keys once, in order of first appearance.
  const auto canine = build_records(arch_of(ScanRole::Upper, {typical(13, mv(0, 0, 0.6, 0, 16))}))[3];
  EXPECT_EQ(canine.detail["flags"], (Value{"round-rotation", "canine-rotation", "extrusion"}));
  EXPECT_EQ(canine.refs, (std::vector<std::string>{"kravitz2009", "simon2014", "kravitz2008", "rossini2015"}));

  // A third molar is assigned the second molar's type; a canine of molar
  // size asks to check its number, a second premolar of first premolar size
  // does not (the distances differ by no more than 1).
  const auto rs = build_records(arch_of(ScanRole::Upper, {{T(18), std::nullopt, 8.5, 10.0, 7.0},
                                                          {T(13), std::nullopt, 10.0, 11.0, 9.0},
                                                          {T(15), std::nullopt, 7.0, 9.0, 7.0}}));
  const ReviewRecord& m18 = find(rs, "upper:tooth_type:18");
  EXPECT_EQ(m18.computed, "second_molar");
  EXPECT_EQ(m18.options.size(), 7u);
  const ReviewRecord& c13 = find(rs, "upper:tooth_type:13");
  EXPECT_EQ(c13.computed, "canine");
  EXPECT_EQ(c13.note, "check_numbering");
  EXPECT_EQ(c13.detail["nearest"], "first_molar");
  EXPECT_EQ(c13.detail["distance_nearest"], 0.0);
  // The widths 10.0 and 11.0 are 2.5 and 3.0 mm off a typical canine. The length of that
  // difference over 0.7 is about 5.58, against 0.0 for a first molar, so the gap is well above the
  // 1 that is tolerated.
  EXPECT_NEAR(c13.detail["distance_assigned"].get<double>(), std::hypot(2.5, 3.0) / 0.7, 1e-12);
  const ReviewRecord& p15 = find(rs, "upper:tooth_type:15");
  EXPECT_EQ(p15.computed, "second_premolar");
  EXPECT_EQ(p15.detail["nearest"], "first_premolar");
  EXPECT_FALSE(p15.note);
  // The size that puts the number of 13 in doubt is no fault of its segmentation: the two records
  // are judged separately.
  EXPECT_EQ(find(rs, "upper:segmentation:13").computed, "plausible");
}

TEST(ReviewRecords, MovementFromSetupPoseAndStages) {
  AlignersState s;
  const double half = std::sqrt(0.5);
  // 90 degrees about z, stored with a negative w: the canonical sign is used.
  s.setup.poses[T(21)] = {{1.0, 2.0, 3.0}, {0.0, 0.0, -half, -half}};
  // The last argument is the sign that turns the tooth's x axis into mesial: with -1, x = 1.0
  // becomes -1.0 mesial, while y and z pass unchanged as buccal and extrusion.
  Movement m = movement_of(s, T(21), -1);
  EXPECT_EQ(m.mesial_mm, -1.0);
  EXPECT_EQ(m.buccal_mm, 2.0);
  EXPECT_EQ(m.extrusion_mm, 3.0);
  // The mesial sign also applies here: the canonical quaternion is +90 degrees about z, and -1
  // makes it -90.
  EXPECT_NEAR(m.rotation_deg, -90.0, 1e-9);
  EXPECT_NEAR(m.tip_deg, 0.0, 1e-12);
  // w = 0: the largest of x, y, z decides the sign: half a turn about -x
  // becomes half a turn about +x (torque -180).
  s.setup.poses[T(22)] = {{0, 0, 0}, {-1.0, 0.0, 0.0, 0.0}};
  EXPECT_NEAR(movement_of(s, T(22), 1).torque_deg, -180.0, 1e-9);
  // A zero quaternion is the identity; a tooth without a pose does not move.
  s.setup.poses[T(23)] = {{0, 0, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(movement_of(s, T(23), 1), Movement{});
  EXPECT_EQ(movement_of(s, T(24), 1), Movement{});

  // Stages out of order, one without the tooth, one repeating its pose.
  const qv_case::Pose a{{0.1, 0, 0}, {0, 0, 0, 1}}, b{{0.2, 0, 0}, {0, 0, 0, 1}};
  s.stages = {{3, {{T(21), b}}, {}}, {1, {{T(21), a}}, {}}, {2, {{T(21), a}}, {}}, {4, {{T(11), b}}, {}},
              {0, {{T(21), qv_case::Pose{}}}, {}}};
  // In index order 21 stands at x = 0, 0.1, 0.1, 0.2 and is then absent. Only the steps into
  // stages 1 and 3 change its pose, so it counts 2; taken in stored order the steps would differ.
  EXPECT_EQ(moving_aligners(s, T(21)), 2u);
  // 11 first appears in stage 4, already displaced, and that counts as one move.
  EXPECT_EQ(moving_aligners(s, T(11)), 1u);
  EXPECT_EQ(moving_aligners(s, T(12)), 0u);
  EXPECT_EQ(moving_aligners(AlignersState{}, T(21)), 0u);
}

// The upper arch has 70.0 mm available and 72.5 required, so its discrepancy is -2.5, and a stored
// score of 23. The lower arch has no details entry, which lets a test see what its score becomes
// without one.
AlignersState diagnosed_state() {
  AlignersState s;
  s.diagnosis.arches[ScanRole::Upper] = {70.0, 72.5, 4.0};
  s.diagnosis.details[ScanRole::Upper] = {0.0, 0.0, 23};
  s.diagnosis.arches[ScanRole::Lower] = {60.0, 59.0, 2.0};
  for (unsigned n : {11u, 12u, 21u, 22u, 31u, 41u}) {
    auto& m = s.tooth_geometry[T(n)];
    std::tie(m.width_md, m.width_bl) = anatomy::typical_diameters(T(n));
    m.height = 8.0;
  }
  // 22 was measured above, so only this list can keep it out of the input.
  s.missing = {T(22)};
  return s;
}

TEST(ReviewInputOfAnArch, FromTheState) {
  AlignersState s = diagnosed_state();
  ReviewInput in = arch_input(s, ScanRole::Upper).value();
  EXPECT_EQ(in.score, 23u);  // the stored score while uncorrected
  EXPECT_TRUE(in.complex_case);
  EXPECT_EQ(in.discrepancy_mm, -2.5);
  EXPECT_EQ(in.crowding_mm, 2.5);
  EXPECT_EQ(in.little_mm, 4.0);
  ASSERT_EQ(in.teeth.size(), 3u);  // 22 is missing, the lower teeth elsewhere
  // The input lists teeth by number, 11, 12, 21, and not in arch order, which build_records sets
  // up later. The indices below depend on this.
  EXPECT_EQ(in.teeth[0].fdi, T(11));
  EXPECT_FALSE(in.teeth[0].movement);
  EXPECT_EQ(in.teeth[0].width_md, 8.5);

  // A correction: the score is recomputed (crowding 2.5 -> 0 points).
  s.diagnosis.edits[ScanRole::Upper].little_index_mm = 7.0;
  in = arch_input(s, ScanRole::Upper).value();
  EXPECT_EQ(in.score, 0u);
  EXPECT_EQ(in.little_mm, 7.0);
  s.diagnosis.edits[ScanRole::Upper].discrepancy_mm = 1.0;
  // An edited surplus of 1.0 mm replaces the stored -2.5, and crowding stops at 0 instead of
  // becoming negative.
  EXPECT_EQ(arch_input(s, ScanRole::Upper)->crowding_mm, 0.0);

  // The setup of any of the arch's teeth gives every tooth a movement; the
  // stages add the aligner counts.
  s.setup.poses[T(12)] = {{0.3, 0, 0}, {0, 0, 0, 1}};
  in = arch_input(s, ScanRole::Upper).value();
  ASSERT_TRUE(in.teeth[0].movement);
  // Without stages the count is empty. Once stages exist, a tooth that stays put gets 0 instead,
  // as 11 does below.
  EXPECT_FALSE(in.teeth[0].movement->aligners);
  EXPECT_EQ(in.teeth[1].movement->mesial_mm, 0.3);
  s.stages = {{1, {{T(12), s.setup.poses[T(12)]}}, {}}};
  in = arch_input(s, ScanRole::Upper).value();
  EXPECT_EQ(in.teeth[1].movement->aligners, 1u);
  EXPECT_EQ(in.teeth[0].movement->aligners, 0u);
  // The setup is looked at arch by arch: a pose on 12 gives the lower teeth no movement.
  EXPECT_FALSE(arch_input(s, ScanRole::Lower)->teeth[0].movement);
  EXPECT_EQ(arch_input(s, ScanRole::Lower)->score, 0u);  // no details, no edits

  // A role that is no arch, an arch without measured teeth and an empty state give no input at
  // all, so callers have to test the result before using it.
  EXPECT_FALSE(arch_input(s, ScanRole::Bite));
  AlignersState no_teeth = diagnosed_state();
  no_teeth.tooth_geometry.clear();
  EXPECT_FALSE(arch_input(no_teeth, ScanRole::Upper));
  EXPECT_FALSE(arch_input(AlignersState{}, ScanRole::Upper));
}

// An arch that is not named, or has no input, adds no fresh records, and store then keeps its old
// ones. The state itself is not changed: the caller assigns the result to s.review.
std::vector<ReviewRecord> classify(const AlignersState& s, std::initializer_list<ScanRole> arches) {
  std::vector<ReviewRecord> fresh;
  for (ScanRole a : arches)
    if (auto in = arch_input(s, a)) {
      auto rs = build_records(*in);
      fresh.insert(fresh.end(), rs.begin(), rs.end());
    }
  return store(s.review, std::move(fresh));
}

TEST(ReviewStore, DecisionsSurviveOnlyUnchangedComputedValues) {
  AlignersState s = diagnosed_state();
  s.review = classify(s, {ScanRole::Upper, ScanRole::Lower});
  // The lower arch's records come first whatever order was classified.
  EXPECT_EQ(s.review.front().arch, ScanRole::Lower);
  EXPECT_EQ(s.review.back().arch, ScanRole::Upper);
  EXPECT_EQ(counts(s.review), (Counts{s.review.size(), 0, 0, 0, 0}));

  // The references are to elements of s.review, which is not const, so writing through the cast is
  // allowed. They end with the next assignment to s.review, which is why all four decisions come
  // before it.
  auto& seg11 = const_cast<ReviewRecord&>(find(s.review, "upper:segmentation:11"));
  auto& seg12 = const_cast<ReviewRecord&>(find(s.review, "upper:segmentation:12"));
  auto& pattern = const_cast<ReviewRecord&>(find(s.review, "upper:staging_pattern:arch"));
  auto& low = const_cast<ReviewRecord&>(find(s.review, "lower:complexity:arch"));
  // The different times, 100 to 103, show later whether a decision was really kept or made anew.
  ASSERT_TRUE(decide(seg11, Decision::confirm(), 100));
  ASSERT_TRUE(decide(seg12, Decision::set("check"), 101));
  ASSERT_TRUE(decide(pattern, Decision::set("max_velocity"), 102));
  ASSERT_TRUE(decide(low, Decision::computed(), 103));
  const auto before = s.review;

  // Unchanged measures: every decision kept, in the same place.
  s.review = classify(s, {ScanRole::Lower, ScanRole::Upper});
  EXPECT_EQ(s.review, before);

  // 12 measured far too wide: its segmentation record turns to "check" and
  // is pending again; the others keep their decisions.
  s.tooth_geometry[T(12)].width_md = 12.0;
  s.review = classify(s, {ScanRole::Upper});
  const ReviewRecord& again = find(s.review, "upper:segmentation:12");
  EXPECT_EQ(again.computed, "check");
  // The earlier decision was already "check", the value now computed, and is dropped all the same.
  // What counts is that the computed value changed from "plausible", not whether the old answer
  // still fits.
  EXPECT_EQ(again.status, ReviewStatus::Pending);
  EXPECT_EQ(again.decided, "check");
  EXPECT_FALSE(again.decided_at);
  EXPECT_EQ(find(s.review, "upper:segmentation:11").status, ReviewStatus::Accepted);
  EXPECT_EQ(find(s.review, "upper:staging_pattern:arch").decided, "max_velocity");
  EXPECT_EQ(find(s.review, "upper:staging_pattern:arch").decided_at, 102u);
  // The lower arch was not classified: its records stay as they were, first.
  EXPECT_EQ(find(s.review, "lower:complexity:arch"), find(before, "lower:complexity:arch"));
  EXPECT_EQ(s.review.front().arch, ScanRole::Lower);

  // Only the first old record of a key is consulted.
  std::vector<ReviewRecord> old = {find(before, "upper:segmentation:11"), find(before, "upper:segmentation:11")};
  // The second copy is still accepted, so a search that went past the first would bring that
  // decision back.
  old[0].status = ReviewStatus::Pending;
  std::vector<ReviewRecord> fresh = {find(before, "upper:segmentation:11")};
  fresh[0].status = ReviewStatus::Pending;
  EXPECT_EQ(store(old, fresh)[0].status, ReviewStatus::Pending);
  // Notes and details are always the new ones.
  fresh[0].detail = Value{{"x", 1}};
  EXPECT_EQ(store(before, fresh).back().detail, fresh[0].detail);
}

TEST(ReviewDecisions, TableAndRefusedValues) {
  ReviewRecord r = record(ScanRole::Upper, ReviewKind::StagingPattern, std::nullopt, "structured",
                          {"proportional", "structured", "sequential_distal", "max_velocity"}, Value::object(), {});
  struct D {
    Decision d;
    const char* decided;
    ReviewStatus status;
    bool stamped;
  };
  // A proposal that differs from the computed value is needed to tell confirm from computed: the
  // first takes "proportional", the second "structured".
  ReviewRecord differs = r;
  differs.proposed = "proportional";
  // The status compares the decided value with the proposal: setting the proposed value counts as
  // accepted, just like confirming it. Choosing the computed value over another proposal is a
  // rejection, and a third value a modification. Reset goes back to the proposal and clears the
  // time.
  const D table[] = {{Decision::confirm(), "proportional", ReviewStatus::Accepted, true},
                     {Decision::computed(), "structured", ReviewStatus::Rejected, true},
                     {Decision::set("proportional"), "proportional", ReviewStatus::Accepted, true},
                     {Decision::set("max_velocity"), "max_velocity", ReviewStatus::Modified, true},
                     {Decision::reset(), "proportional", ReviewStatus::Pending, false}};
  for (const D& d : table) {
    ReviewRecord x = differs;
    ASSERT_TRUE(decide(x, d.d, 42));
    EXPECT_EQ(x.decided, d.decided);
    EXPECT_EQ(x.status, d.status);
    EXPECT_EQ(x.decided_at, d.stamped ? std::optional<uint64_t>(42) : std::nullopt);
  }
  ReviewRecord same = r;
  // Here the proposal is the computed value, so the same decision that was a rejection above is an
  // acceptance.
  ASSERT_TRUE(decide(same, Decision::computed(), 1));
  EXPECT_EQ(same.status, ReviewStatus::Accepted);

  // A value outside the options is refused and changes nothing, so the
  // staging can never silently ignore a decision.
  ReviewRecord kept = r;
  const auto bad = decide(kept, Decision::set("fastest"), 9);
  // Stops the test on success, because error() may only be read from a refusal.
  ASSERT_FALSE(bad);
  EXPECT_EQ(kept, r);
  EXPECT_EQ(bad.error().message(),
            "'fastest' is not an option of upper:staging_pattern:arch (proportional, structured, sequential_distal, "
            "max_velocity)");
  EXPECT_FALSE(decide(kept, Decision::set("auto"), 9));
  EXPECT_FALSE(decide(kept, Decision::set(""), 9));

  // decide_all confirms the pending records without a note.
  std::vector<ReviewRecord> rs(4, r);
  rs[1].note = "check_numbering";
  rs[2].status = ReviewStatus::Rejected;
  // Of the four records, the second has a note and the third is already rejected, so only the
  // first and the last are confirmed and stamped.
  EXPECT_EQ(decide_all(rs, 7), 2u);
  EXPECT_EQ(rs[0].status, ReviewStatus::Accepted);
  EXPECT_EQ(rs[1].status, ReviewStatus::Pending);
  EXPECT_EQ(rs[3].decided_at, 7u);
  const Counts c = counts(rs);
  EXPECT_EQ(c, (Counts{1, 2, 1, 0, 1}));
  EXPECT_EQ(qv_json::to_text(c.to_json()).value(),
            R"({"accepted":2,"modified":0,"notes":1,"pending":1,"rejected":1})");
}

TEST(ReviewRecords, InputReaders) {
  // Whole numbers such as 0, 7 and 9 are accepted for the fields that hold fractions.
  const auto t = qv_json::from_text<ToothInput>(
      R"({"fdi":21,"movement":{"aligners":3,"mesial_mm":0.5,"buccal_mm":0,"extrusion_mm":0,"torque_deg":0,)"
      R"("tip_deg":0,"rotation_deg":12},"width_md":8.4,"width_bl":7,"height":9})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->fdi, T(21));
  EXPECT_EQ(t->movement->aligners, 3u);
  EXPECT_EQ(t->movement->rotation_deg, 12.0);
  EXPECT_EQ(qv_json::from_text<ToothInput>("5").error().message(), "invalid type: integer `5`, expected struct ToothInput");
  EXPECT_EQ(qv_json::from_text<Movement>(R"("x")").error().message(), R"(invalid type: string "x", expected struct Movement)");
}

TEST(ReviewDecisions, PatternOverride) {
  EXPECT_EQ(pattern_of("proportional"), Pattern::Proportional);
  EXPECT_EQ(pattern_of("max_velocity"), Pattern::MaxVelocity);
  EXPECT_EQ(pattern_of("sequential_distal"), Pattern::SequentialDistal);
  EXPECT_EQ(pattern_of("structured"), Pattern::Structured);
  EXPECT_FALSE(pattern_of("auto"));
  // The names are matched exactly, capital letters included.
  EXPECT_FALSE(pattern_of("Structured"));

  AlignersState s;
  EXPECT_FALSE(pattern_override(s, ScanRole::Upper, Pattern::Proportional));
  s.review.push_back(record(ScanRole::Upper, ReviewKind::StagingPattern, std::nullopt, "structured",
                            strings(std::vector<std::string_view>{"proportional", "structured"}), Value::object(), {}));
  // A pending record overrides as well, since its decided text is already "structured". The result
  // is empty when that equals the given pattern, so a value means a real change.
  EXPECT_EQ(pattern_override(s, ScanRole::Upper, Pattern::Proportional), Pattern::Structured);
  EXPECT_FALSE(pattern_override(s, ScanRole::Upper, Pattern::Structured));
  EXPECT_FALSE(pattern_override(s, ScanRole::Lower, Pattern::Proportional));
  ASSERT_TRUE(decide(s.review[0], Decision::set("proportional"), 5));
  EXPECT_EQ(pattern_override(s, ScanRole::Upper, Pattern::Structured), Pattern::Proportional);
  // An empty decided text falls back on the proposal.
  s.review[0].decided.clear();
  // Clearing the text leaves the proposal "structured" in place, so the earlier choice of
  // "proportional" no longer counts.
  EXPECT_EQ(pattern_override(s, ScanRole::Upper, Pattern::Proportional), Pattern::Structured);
}

}  // namespace
