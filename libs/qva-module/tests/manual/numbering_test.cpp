// Renumbering and missing teeth; tooth marks by hand, in order and cleared.
#include "case.hpp"

namespace qva_manual_test {
namespace {

constexpr const char* kRenumber = "aligners.preparation.numbering.renumber";
constexpr const char* kMissing = "aligners.preparation.numbering.mark-missing";
constexpr const char* kSeed = "aligners.preparation.numbering.place-seeds";
constexpr const char* kDelete = "aligners.preparation.numbering.delete-seed";
constexpr const char* kSequence = "aligners.preparation.numbering.sequence";
constexpr const char* kClear = "aligners.preparation.numbering.clear-seeds";

size_t count(const std::vector<uint16_t>& l, uint16_t v) { return size_t(std::count(l.begin(), l.end(), v)); }

TEST(ManualRenumber, SwapExchangesColoursMarksAndSpeedsAndMeasuresAgain) {
  // The speed on 13 gives the swap something to carry along, and the pose on 14 gives it something
  // to drop.
  AlignersState s = data(base_case());
  s.tooth_speed[fdi(13)] = 0.5;
  s.setup.poses[fdi(14)] = qv_case::Pose::make({0.2, 0, 0}, {0, 0, 0, 1});
  const CaseState c = with(base_case(), s);
  const auto before = labels(c);
  auto r = run(kRenumber, c, {{"src", 13}, {"dst", 14}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& o = r->second;
  EXPECT_EQ(o["swap"], true);
  // In a swap each vertex of either tooth changes its number. With 300 vertices on 13 and 250 on
  // 14, the count is 550, and afterwards 14 has 300 and 13 has 250.
  EXPECT_EQ(o["relabelled_vertices"].get<size_t>(), count(before, 13) + count(before, 14));
  EXPECT_EQ(o["rebuilt"], Value::array());  // no closed teeth here
  // Movement is true because of the pose set on 14 above. Solid is false because there was no
  // closed tooth to lose.
  EXPECT_EQ(o["dropped"], Value({{"frame", true}, {"movement", true}, {"solid", false}}));
  EXPECT_EQ(o["setup_outdated"], true);
  const auto after = labels(r->first);
  EXPECT_EQ(count(after, 14), count(before, 13));
  EXPECT_EQ(count(after, 13), count(before, 14));
  const AlignersState t = data(r->first);
  // The speed follows the physical tooth; the arch was measured again under the new numbers.
  EXPECT_EQ(t.tooth_speed, (std::map<Fdi, double>{{fdi(14), 0.5}}));
  EXPECT_TRUE(t.tooth_frames.contains(fdi(13)) && t.tooth_frames.contains(fdi(14)));
  EXPECT_FALSE(t.setup.poses.contains(fdi(14)));
  // The mark stays where it is and only its number changes: what was 13 must be found as 14 at the
  // same position.
  for (const auto& sd : s.seeds)
    if (sd.fdi == fdi(13)) {
      EXPECT_NE(std::find(t.seeds.begin(), t.seeds.end(), qva_model::Seed{fdi(14), sd.position}), t.seeds.end());
    }

  // Into a free number (in the missing list): no swap, 22 leaves the list.
  AlignersState m = data(base_case());
  // A number is free only when nothing is left under it, so the mark, the frame, the geometry and
  // the colours of 22 all have to go. With one of them still there, 22 could count as an existing
  // tooth.
  std::erase_if(m.seeds, [](const auto& sd) { return sd.fdi == fdi(22); });
  m.tooth_frames.erase(fdi(22));
  m.tooth_geometry.erase(fdi(22));
  auto lab = labels(base_case());
  for (auto& l : lab)
    if (l == 22) l = 0;
  // The case is needed before the state is complete, because the new colours are stored in its
  // blobs.
  CaseState free = with(base_case(), m);
  qva_module::manual::common::Dropped dropped;
  qva_module::manual::common::store_labels(free, m, dropped, Arch::Upper,
                                           *free.blobs.get(free.case_.scan(ScanRole::Upper)->mesh), lab);
  m.missing.insert(fdi(22));
  // Storing the colours changed the reference in m only. The state has to be written into the case
  // again, now with 22 on the missing list, or the command would still see the old colours.
  free = with(free, m);
  auto moved = run(kRenumber, free, {{"src", 21}, {"dst", 22}});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->second["swap"], false);
  EXPECT_FALSE(data(moved->first).missing.contains(fdi(22)));
}

TEST(ManualRenumber, Refusals) {
  AlignersState s = data(base_case());
  // Tooth 12 keeps its mark and colours here, so its refusal comes from the missing list and not
  // from a lack of data.
  s.missing.insert(fdi(12));
  const CaseState c = with(base_case(), s);
  const struct {
    Value params;
    std::string text;
  } cases[] = {
      {Value(), "invalid: 0 is not a valid tooth number"},
      {{{"src", 11}, {"dst", 11}}, "invalid: the two numbers are the same"},
      {{{"src", 11}, {"dst", 31}}, "invalid: teeth 11 and 31 are in different arches"},
      {{{"src", 11}, {"dst", 55}}, "invalid: 55 is a deciduous (milk) tooth: only permanent teeth (11 to 48) are supported"},
      {{{"src", 12}, {"dst", 13}}, "invalid: tooth 12 is marked missing: there is nothing to renumber"},
      {{{"src", 18}, {"dst", 17}}, "invalid: tooth 18 does not exist: it has no tooth mark, colour or measures"},
      {{{"src", 11}, {"dst", 21}, {"swap", true}}, "invalid: parameters: unknown field `swap`"},
  };
  // Only the start of the message is compared, since the one for an unknown field goes on after
  // the quoted text. The first row shows that an absent source number is read as 0.
  for (const auto& k : cases) EXPECT_EQ(refusal(kRenumber, c, k.params).substr(0, k.text.size()), k.text) << k.params.dump();
}

TEST(ManualMissing, MarkedMissingThenPresent) {
  const CaseState& c = base_case();
  const auto before = labels(c);
  auto r = run(kMissing, c, {{"fdi", 16}});
  ASSERT_TRUE(r) << r.error().message();
  // The labels field counts the vertices of 16 that went back to gum.
  EXPECT_EQ(r->second["labels"].get<size_t>(), count(before, 16));
  EXPECT_EQ(r->second["seed"], true);
  EXPECT_EQ(r->second["dropped"]["frame"], true);
  const AlignersState s = data(r->first);
  EXPECT_TRUE(s.missing.contains(fdi(16)));
  EXPECT_EQ(count(labels(r->first), 16), 0u);
  EXPECT_FALSE(s.tooth_frames.contains(fdi(16)));
  EXPECT_EQ(refusal("aligners.preparation.segmentation.manual-brush", r->first, {{"label", 16}, {"vertices", {0}}}),
            "invalid: tooth 16 is marked missing: mark it present first");
  // Again: nothing left to drop.
  auto again = run(kMissing, r->first, {{"fdi", 16}});
  ASSERT_TRUE(again);
  // Marking a missing tooth again succeeds and is no refusal. The whole answer is compared, so a
  // field added to the command's output has to be added here too.
  EXPECT_EQ(again->second, Value({{"dropped", {{"frame", false}, {"movement", false}, {"solid", false}}},
                                  {"fdi", 16}, {"labels", 0}, {"missing", true}, {"seed", false}, {"setup_outdated", false}}));
  auto present = run(kMissing, r->first, {{"fdi", 16}, {"missing", false}});
  ASSERT_TRUE(present);
  // Taking the tooth off the list reports only the old and the new flag. There is no count of
  // colours or marks in this answer.
  EXPECT_EQ(present->second, Value({{"fdi", 16}, {"missing", false}, {"was_missing", true}}));
  EXPECT_FALSE(data(present->first).missing.contains(fdi(16)));
}

TEST(ManualSeeds, AddMoveDeleteWithTheCloseMarkWarning) {
  const CaseState& c = base_case();
  AlignersState s = data(c);
  qva_model::Seed m21{};
  for (const auto& sd : s.seeds)
    if (sd.fdi == fdi(21)) m21 = sd;
  // Everything below starts from the case without the mark of 11: both adds, and the rows that
  // expect the mark to be absent.
  auto del = run(kDelete, c, {{"fdi", 11}});
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_TRUE(del->second["position"].is_null());
  EXPECT_EQ(del->second["invalidated"][0], "labels");
  EXPECT_EQ(del->second["segmentation_outdated"], true);
  EXPECT_EQ(del->second["seeds_in_arch"].get<size_t>(), s.seeds.size() - 1);
  // Colours stay until the separation runs again.
  EXPECT_EQ(data(del->first).labels, s.labels);
  // 3.0 mm from 21 warns (threshold 4.25 mm), 4.25 mm does not.
  const auto add = [&](double dx) {
    return run(kSeed, del->first,
               {{"fdi", 11}, {"position", {m21.position[0] + dx, m21.position[1], m21.position[2]}}});
  };
  // Both calls start from the same case, so the second does not see the mark placed by the first.
  // At exactly 4.25 mm, half of a width of 8.5 mm, there is no warning: the distance has to be
  // below the threshold.
  auto close = add(3.0), far = add(4.25);
  ASSERT_TRUE(close && far);
  ASSERT_EQ(close->second["warnings"].size(), 1u);
  EXPECT_EQ(close->second["warnings"][0],
            "the marks of teeth 11 and 21 are only 3.0 mm apart, less than half the width of a tooth: the separation "
            "may leave one of them without a crown; check that each mark sits on its own tooth");
  EXPECT_TRUE(far->second["warnings"].empty());
  // Move onto the scan, then move it to where it is: nothing is out of date.
  auto snapped = run(kSeed, far->first, {{"op", "move"}, {"fdi", 11}, {"position", {0, 0, 0}}, {"snap_to_scan", true}});
  ASSERT_TRUE(snapped);
  // The position is read from the answer because snapping moved it away from the requested origin.
  // Moving the mark to this value again, without snapping, is then no change at all.
  const Value p = snapped->second["position"];
  auto still = run(kSeed, snapped->first, {{"op", "move"}, {"fdi", 11}, {"position", p}});
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->second["invalidated"].empty());
  EXPECT_EQ(still->second["segmentation_outdated"], false);

  // Tooth 11 has no mark in this state, so adding one can fail only because it is missing.
  AlignersState miss = data(del->first);
  miss.missing.insert(fdi(11));
  const struct {
    // A reference avoids copying a case for each row. The row built from a temporary stays valid
    // because aggregate initialisation with braces extends its life to that of the array. A
    // constructor in this struct would end that.
    const CaseState& in;
    Value params;
    std::string text;
  } cases[] = {
      {c, Value(), "invalid: 0 is not a valid tooth number"},
      {c, {{"fdi", 11}, {"position", {0, 0, 0}}}, "invalid: tooth 11 already has a tooth mark: move it, or delete it first"},
      {c, {{"fdi", 11}}, "invalid: position is required to add or move a tooth mark"},
      {del->first, {{"op", "move"}, {"fdi", 11}, {"position", {0, 0, 0}}}, "invalid: tooth 11 has no tooth mark"},
      {del->first, {{"op", "delete"}, {"fdi", 11}}, "invalid: tooth 11 has no tooth mark"},
      {with(del->first, miss), {{"fdi", 11}, {"position", {0, 0, 0}}}, "invalid: tooth 11 is marked missing: mark it present first"},
      {c, {{"fdi", 31}, {"position", {0, 0, 0}}, {"snap_to_scan", true}}, "invalid: the case has no lower scan"},
  };
  for (const auto& k : cases) EXPECT_EQ(refusal(kSeed, k.in, k.params), k.text) << k.params.dump();
  // The first 43 characters end with the comma after the field name. What follows it is left open.
  EXPECT_EQ(refusal(kSeed, c, {{"fdi", 11}, {"position", {0, 0, 0}}, {"extra", 1}}).substr(0, 43),
            "invalid: parameters: unknown field `extra`,");
  // Without snapping, a mark of an arch without a scan is stored.
  EXPECT_TRUE(run(kSeed, c, {{"fdi", 31}, {"position", {0, 0, 0}}}));
}

TEST(ManualSequence, NumbersTheNextTeethInOrder) {
  AlignersState s = data(base_case());
  const std::vector<qva_model::Seed> truth = s.seeds;
  // Without marks the numbering starts at the first tooth of the arch. The colours stay in the
  // case.
  s.seeds.clear();
  const CaseState fresh = with(base_case(), s);
  // The three steps take 17, 16 and 15 in turn. The skip uses up 16 without placing a mark, so two
  // marks are stored and 14 comes next. The third step is written as a list of values in place of
  // named fields and means the same as the first.
  auto r = run(kSequence, fresh,
               {{"steps", {{{"kind", "point"}, {"position", {0, 0, 0}}}, {{"kind", "skip"}}, Value::array({"point", {1, 0, 0}})}}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["assigned"][0], Value({{"fdi", 17}, {"kind", "point"}, {"position", {0.0, 0.0, 0.0}}}));
  EXPECT_EQ(r->second["assigned"][1], Value({{"fdi", 16}, {"kind", "skip"}}));
  EXPECT_EQ(r->second["assigned"][2]["fdi"], 15);
  EXPECT_EQ(r->second["next_fdi"], 14);
  EXPECT_EQ(r->second["seeds_in_arch"], 2);
  EXPECT_EQ(r->second["invalidated"][0], "labels");
  EXPECT_FALSE(data(r->first).missing.contains(fdi(16)));

  // The same steps naming their teeth are refused once those teeth are marked.
  const Value named{{"steps", {{{"kind", "point"}, {"position", {0, 0, 0}}, {"fdi", 17}}}}};
  EXPECT_TRUE(run(kSequence, fresh, named));
  // The next number is worked out from the marks in the case. The skip of 16 left nothing behind,
  // so a new run starts at 16 again, although the first run ended with 14 as its next tooth.
  EXPECT_EQ(refusal(kSequence, r->first, named),
            "invalid: step 1 is for tooth 17, but the next tooth to number is 16: the tooth marks changed since the "
            "numbering started, start it again");
  Value many = Value::array();
  // Fifteen skips are one more than the 14 teeth from 17 round the arch, seven on each side.
  for (int i = 0; i < 15; ++i) many.push_back({{"kind", "skip"}});
  EXPECT_EQ(refusal(kSequence, fresh, {{"steps", many}}), "invalid: 15 steps for 14 teeth left to number in the upper arch");
  EXPECT_EQ(refusal(kSequence, fresh, Value()), "invalid: give at least one step");
  EXPECT_EQ(refusal(kSequence, fresh, {{"steps", {{{"kind", "point"}, {"position", {0, 0}}}}}}).substr(0, 20), "invalid: parameters:");
  // A tooth number of 300 is refused while the parameters are read, so the message is not the one
  // for an invalid tooth.
  EXPECT_EQ(refusal(kSequence, fresh, {{"steps", {{{"kind", "skip"}, {"fdi", 300}}}}}).substr(0, 20), "invalid: parameters:");
  EXPECT_EQ(refusal(kSequence, fresh, {{"steps", {{{"kind", "jump"}}}}}).substr(0, 20), "invalid: parameters:");
  // The list is still one step too long, but the open choice of arch is reported first.
  EXPECT_EQ(refusal(kSequence, base_case(true), {{"steps", many}}),
            "invalid: the case has both arches: give the arch (upper or lower)");

  // Clearing: every mark of the arch goes, the missing teeth with keep_missing false.
  AlignersState t = data(base_case(true));
  // One missing tooth in each arch shows that clearing the upper arch takes 18 off the list and
  // leaves 38 on it.
  t.missing = {fdi(18), fdi(38)};
  auto cl = run(kClear, with(base_case(true), t), {{"arch", "upper"}, {"keep_missing", false}});
  ASSERT_TRUE(cl) << cl.error().message();
  EXPECT_EQ(cl->second["arch"], Value::array({"upper"}));
  EXPECT_EQ(cl->second["missing_cleared"], Value::array({18}));
  EXPECT_EQ(cl->second["invalidated"][0], "labels");
  EXPECT_EQ(data(cl->first).missing, (std::set<Fdi>{fdi(38)}));
  for (const auto& sd : data(cl->first).seeds) EXPECT_EQ(qva_module::manual::common::arch_of_tooth(sd.fdi.get()), Arch::Lower);
  // Clearing an arch that has no marks left succeeds and puts nothing out of date.
  auto none = run(kClear, cl->first, {{"arch", "upper"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->second["seeds_removed"], 0);
  EXPECT_TRUE(none->second["invalidated"].empty());
  (void)truth;
}

}  // namespace
}  // namespace qva_manual_test
