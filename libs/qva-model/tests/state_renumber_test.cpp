// Moving a scan to the other arch: mirrored tooth numbers and labels, the
// per-tooth and per-role fields that follow, and dropping an arch's teeth.
#include "state_support.hpp"

namespace qva_state_test {
namespace {

std::vector<unsigned> numbers(const std::vector<Seed>& seeds) {
  std::vector<unsigned> out;
  for (const Seed& s : seeds) out.push_back(s.fdi.get());
  return out;
}
// A set yields the teeth by ascending number, so expectations are sorted here, while the overload
// for seeds keeps list order.
std::vector<unsigned> numbers(const std::set<Fdi>& teeth) {
  std::vector<unsigned> out;
  for (Fdi t : teeth) out.push_back(t.get());
  return out;
}

// Mirroring swaps the quadrants 1 with 4, 2 with 3, 5 with 8 and 6 with 7 and keeps the tooth's
// place: 13 becomes 43, 65 becomes 75.
TEST(StateRenumber, Mirrors) {
  const std::pair<unsigned, unsigned> fdi[] = {{13, 43}, {24, 34}, {31, 21}, {47, 17},
                                               {51, 81}, {65, 75}, {72, 62}, {85, 55}};
  for (auto [from, to] : fdi) EXPECT_EQ(other_arch_fdi(tooth(from)), tooth(to)) << from;
  // Mirroring twice must return every valid number to itself; the others are skipped because they
  // name no tooth.
  for (unsigned n = 0; n < 100; ++n) {
    if (!Fdi::is_valid(n)) continue;
    EXPECT_EQ(other_arch_fdi(other_arch_fdi(tooth(n))), tooth(n)) << n;
  }

  // Labels are plain numbers, so any value can come in. One that is no tooth number, such as 19,
  // 56 or 300, becomes 0, and 0 stays 0.
  const std::pair<uint16_t, uint16_t> labels[] = {{0, 0},  {11, 41}, {48, 18}, {55, 85}, {10, 0},
                                                  {19, 0}, {49, 0},  {56, 0},  {90, 0},  {300, 0}};
  for (auto [from, to] : labels) EXPECT_EQ(other_arch_label(from), to) << from;
}

// Milk teeth follow their arch too: 75 goes with 36, 55 stays with 16. The bite owns no teeth, so
// nothing is dropped for it.
TEST(StateRenumber, DropTeeth) {
  std::map<Fdi, int> m = {{tooth(16), 1}, {tooth(36), 2}, {tooth(55), 3}, {tooth(75), 4}};
  auto bite = m;
  drop_teeth(bite, kBite);
  EXPECT_EQ(bite, m);
  drop_teeth(m, kLower);
  EXPECT_EQ(m, (std::map<Fdi, int>{{tooth(16), 1}, {tooth(55), 3}}));
}

TEST(StateRenumber, NoArchMovedLeavesEverything) {
  for (const std::set<ScanRole>& roles : {std::set<ScanRole>{}, std::set<ScanRole>{kBite}}) {
    AlignersState s = full_state();
    s.seeds = {seed(21), seed(11), seed(41)};
    // Unsorted and with a repeat on purpose: a real move would sort and merge this list, so
    // equality proves that it was not touched.
    s.settings.find_teeth.missing = {38, 18, 18};
    const AlignersState before = s;
    s.renumber_arches(roles);
    EXPECT_EQ(s, before);
  }
}

// Data moved from the upper arch takes the place of what the lower arch held, while entries of the
// bite stay.
TEST(StateRenumber, UpperIntoEmptyLower) {
  AlignersState s;
  s.seeds = {seed(17, 1), seed(21, 2), seed(36, 3)};
  s.labels = {{kUpper, blob(1)}, {kLower, blob(2)}, {kBite, blob(3)}};
  s.aligner_end = {{kUpper, AlignerEnd{tooth(17), tooth(26)}}, {kLower, AlignerEnd{tooth(46), std::nullopt}}};
  s.occlusal_flipped = {kUpper, kLower, kBite};
  s.teeth_basis = {{kUpper, TeethBasis{}}, {kLower, TeethBasis{}}, {kBite, TeethBasis{}}};
  s.study_models = {{kUpper, blob(4)}, {kLower, blob(5)}, {kBite, blob(6)}};
  s.missing = {tooth(18), tooth(48)};
  s.dirty = {tooth(11), tooth(31)};
  s.settings.find_teeth.missing = {38, 18, 99, 18};
  // Differs from a default record, so the check of the moved visit can tell which tooth the values
  // came from.
  ToothTracking tracked;
  tracked.on_track = true;
  tracked.linear_mm = 0.5;
  Visit moved;
  moved.arch = kUpper;
  moved.teeth = {{tooth(11), ToothTracking{}}, {tooth(41), tracked}};
  moved.untracked = {tooth(21), tooth(12)};
  moved.speed = {{tooth(12), 0.5}};
  Visit kept = moved;
  kept.arch = kLower;
  s.visits = {moved, kept};
  s.tooth_speed = {{tooth(11), 0.5}};
  // These top-level speeds are not renumbered: 11 stays 11, while the moved visit's own speed goes
  // from 12 to 42.
  const auto untouched = s.tooth_speed;

  s.renumber_arches({kUpper});
  // 17 becomes 47 and 21 becomes 31; seed 36 of the old lower arch is dropped instead of being
  // mixed in.
  EXPECT_EQ(numbers(s.seeds), (std::vector<unsigned>{47, 31}));
  EXPECT_EQ(s.seeds[0].position[0], 1.0);
  EXPECT_EQ(s.labels, (std::map<ScanRole, BlobRef>{{kLower, blob(1)}, {kBite, blob(3)}}));
  // 17 and 26 turn into 47 and 36, and the former lower entry with 46 is replaced.
  EXPECT_EQ(s.aligner_end, (std::map<ScanRole, AlignerEnd>{{kLower, AlignerEnd{tooth(47), tooth(36)}}}));
  EXPECT_EQ(s.occlusal_flipped, (std::set<ScanRole>{kLower, kBite}));
  // The snapshots of both arches go, that of the target included, and so do their study models.
  EXPECT_EQ(s.teeth_basis.size(), 1u);
  EXPECT_TRUE(s.teeth_basis.contains(kBite));
  EXPECT_EQ(s.study_models, (std::map<ScanRole, BlobRef>{{kBite, blob(6)}}));
  EXPECT_EQ(numbers(s.missing), std::vector<unsigned>{48});  // 18 became 48 and merged
  // 11 arrives as 41 next to the lower 31, which stays: unlike the seeds, these marks are merged.
  EXPECT_EQ(numbers(s.dirty), (std::vector<unsigned>{31, 41}));
  // Both 18s become 48 and merge, the list comes out sorted, and 99, which has no mirror, is kept.
  EXPECT_EQ(s.settings.find_teeth.missing, (std::vector<uint8_t>{38, 48, 99}));
  // Every key of the moved visit follows it; the other visit stays.
  EXPECT_EQ(s.visits[0].arch, kLower);
  EXPECT_EQ(s.visits[0].teeth.size(), 2u);
  // 11 and 41 trade places within one map, so the new map has to be built aside; renaming keys one
  // by one would overwrite an entry.
  EXPECT_EQ(s.visits[0].teeth.at(tooth(11)), tracked);
  EXPECT_TRUE(s.visits[0].teeth.contains(tooth(41)));
  EXPECT_EQ(s.visits[0].untracked, (std::vector<Fdi>{tooth(31), tooth(42)}));
  EXPECT_EQ(s.visits[0].speed, (std::map<Fdi, double>{{tooth(42), 0.5}}));
  EXPECT_EQ(s.visits[1], kept);
  EXPECT_EQ(s.tooth_speed, untouched);
}

// With both arches moved neither overwrites the other: each entry crosses over, and the bite in
// the set changes nothing.
TEST(StateRenumber, SwapOfBothArches) {
  AlignersState s;
  s.seeds = {seed(16), seed(46)};
  s.labels = {{kUpper, blob(1)}, {kLower, blob(2)}};
  s.occlusal_flipped = {kUpper};
  s.teeth_basis = {{kUpper, TeethBasis{}}, {kLower, TeethBasis{}}};
  s.study_models = {{kUpper, blob(4)}};
  // Each entry has one end only; an absent end must stay absent while the other is mirrored, 17 to
  // 47 and 36 to 26.
  s.aligner_end = {{kUpper, AlignerEnd{tooth(17), std::nullopt}}, {kLower, AlignerEnd{std::nullopt, tooth(36)}}};
  s.missing = {tooth(18), tooth(48)};
  s.dirty = {tooth(17), tooth(36)};
  s.settings.find_teeth.missing = {17};
  s.renumber_arches({kUpper, kLower, kBite});
  EXPECT_EQ(numbers(s.seeds), (std::vector<unsigned>{46, 16}));
  EXPECT_EQ(s.labels, (std::map<ScanRole, BlobRef>{{kUpper, blob(2)}, {kLower, blob(1)}}));
  EXPECT_EQ(s.occlusal_flipped, std::set<ScanRole>{kLower});
  EXPECT_TRUE(s.teeth_basis.empty());
  EXPECT_TRUE(s.study_models.empty());
  EXPECT_EQ(s.aligner_end, (std::map<ScanRole, AlignerEnd>{{kUpper, AlignerEnd{std::nullopt, tooth(26)}},
                                                           {kLower, AlignerEnd{tooth(47), std::nullopt}}}));
  // 18 and 48 turn into each other, so the set looks the same as before.
  EXPECT_EQ(numbers(s.missing), (std::vector<unsigned>{18, 48}));
  EXPECT_EQ(numbers(s.dirty), (std::vector<unsigned>{26, 47}));
  EXPECT_EQ(s.settings.find_teeth.missing, std::vector<uint8_t>{47});  // one element: only mirrored
}

}  // namespace
}  // namespace qva_state_test
