/*
 * Checks manual corrections laid over a stored diagnosis. Computed values are read from the stored
 * state, corrections are kept apart as optional fields, and the effective values, points and score
 * come from combining the two. Until an arch is corrected its stored score is used as it is;
 * afterwards the score is recomputed from the effective values. The case score then takes the
 * highest arch score available.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/diagnosis/edit.hpp"

namespace {

using namespace qva_algo::diagnosis;
using namespace qva_algo::diagnosis::edit;
using qv_case::Fdi;
constexpr double kInf = std::numeric_limits<double>::infinity();

Fdi T(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

// An upper arch with -2 mm of space, Little 4 mm, a 12 rotated 24.96
// degrees (stored score computed from the unrounded angle).
AlignersState state_with_upper() {
  // The literals are positional: available 70, required 72 and Little 4, then largest space 1.0,
  // midline 0.5 and score 4. Computed lists midline before largest space, the reverse of the
  // details.
  AlignersState s;
  s.diagnosis.arches[ScanRole::Upper] = {70.0, 72.0, 4.0};
  s.diagnosis.details[ScanRole::Upper] = {1.0, 0.5, 4};
  s.tooth_geometry[T(12)].rot_dev_deg = 24.96;
  s.tooth_geometry[T(11)].rot_dev_deg = 3.04;
  // A lower tooth with a large angle, which must stay out of the upper arch's rotations.
  s.tooth_geometry[T(42)].rot_dev_deg = 45.0;
  return s;
}

TEST(DiagnosisEdit, KeysAndRanges) {
  EXPECT_EQ(from_key("largest_space"), EditField::LargestSpace);
  EXPECT_EQ(from_key("discrepancy"), EditField::Discrepancy);
  EXPECT_FALSE(from_key("Little"));
  // The accepted key is not the name of the stored field little_index_mm. Keys are also
  // case-sensitive, as the line above shows.
  EXPECT_FALSE(from_key("little_index"));
  for (EditField f : kEditFields) EXPECT_EQ(from_key(key_of(f)), f);

  struct R {
    EditField f;
    double v;
    bool ok;
  };
  // The limits belong to the range: 30 passes and 30.001 fails. Little cannot be negative, whereas
  // discrepancy and midline carry a sign.
  const R cases[] = {{EditField::Discrepancy, -30, true},   {EditField::Discrepancy, 30, true},
                     {EditField::Discrepancy, 30.001, false}, {EditField::Little, -0.1, false},
                     {EditField::Little, 0, true},            {EditField::Little, 40, true},
                     {EditField::MidlineOffset, -10, true},   {EditField::MidlineOffset, 10.5, false},
                     {EditField::LargestSpace, 20, true},     {EditField::LargestSpace, 20.5, false}};
  for (const R& r : cases) EXPECT_EQ(accepts(r.f, r.v), r.ok) << key_of(r.f) << " " << r.v;
  for (EditField f : kEditFields)
    for (double v : {std::nan(""), kInf, -kInf}) EXPECT_FALSE(accepts(f, v)) << key_of(f);
}

TEST(DiagnosisEdit, SetAndClearCorrections) {
  const AlignersState s = state_with_upper();
  const Computed c = computed_values(s, ScanRole::Upper).value();
  EXPECT_EQ(c, (Computed{-2.0, 4.0, 0.5, 1.0}));
  EXPECT_FALSE(computed_values(s, ScanRole::Lower));

  ArchEdits e;
  // A value within a tiny tolerance of the computed one is no correction. Storing it would switch
  // the arch from its stored score to a recomputed one.
  set_value(e, c, EditField::Discrepancy, -2.0 + 5e-10);
  EXPECT_TRUE(e.is_empty());
  set_value(e, c, EditField::Discrepancy, -6.0);
  set_value(e, c, EditField::Little, 5.0);
  EXPECT_EQ(e.discrepancy_mm, -6.0);
  EXPECT_EQ(e.little_index_mm, 5.0);
  set_value(e, c, EditField::Discrepancy, -2.0);  // the computed value: cleared
  EXPECT_FALSE(e.discrepancy_mm);
  EXPECT_EQ(e.little_index_mm, 5.0);
  set_value(e, c, EditField::Little, std::nullopt);
  EXPECT_TRUE(e.is_empty());

  // A stored diagnosis without details: midline and largest space are 0.
  AlignersState bare;
  bare.diagnosis.arches[ScanRole::Lower] = {60.0, 59.0, 2.0};
  EXPECT_EQ(computed_values(bare, ScanRole::Lower), (Computed{1.0, 2.0, 0.0, 0.0}));
}

TEST(DiagnosisEdit, EffectiveValuesAndScores) {
  AlignersState s = state_with_upper();
  const auto rot = rotations(s, ScanRole::Upper);
  // Angles are rounded to a tenth, so 24.96 becomes 25.0 and 3.04 becomes 3.0.
  EXPECT_EQ(rot, (std::map<Fdi, double>{{T(11), 3.0}, {T(12), 25.0}}));
  EXPECT_TRUE(rotations(s, ScanRole::Bite).empty());

  // Uncorrected: the stored score stands.
  EXPECT_EQ(effective_score(s, ScanRole::Upper), 4u);
  // The -2 mm discrepancy is within the 3 mm that cost nothing, so the stored 4 points come from
  // tooth 12 alone.
  EXPECT_EQ(effective(s, ScanRole::Upper)->items.crowding, 0u);

  // Correcting the discrepancy from -2 to -6 mm raises crowding to 3 points.
  set_value(s.diagnosis.edits[ScanRole::Upper], *computed_values(s, ScanRole::Upper), EditField::Discrepancy, -6.0);
  set_value(s.diagnosis.edits[ScanRole::Upper], *computed_values(s, ScanRole::Upper), EditField::Little, 9.5);
  const EffectiveValues v = effective(s, ScanRole::Upper).value();
  EXPECT_EQ(v.discrepancy, -6.0);
  EXPECT_EQ(v.little, 9.5);
  EXPECT_EQ(v.midline_offset, 0.5);
  EXPECT_EQ(v.items.crowding, 3u);
  EXPECT_EQ(v.items.rotations, 4u);
  // 3 for crowding plus 4 for the 25 degrees of tooth 12. The midline of 0.5 and space of 1.0 are
  // too small to score, and the corrected Little index changes only its category.
  EXPECT_EQ(v.score, 7u);
  EXPECT_EQ(v.level, Level::Easy);
  EXPECT_EQ(v.little_category, LittleCategory::VerySevere);
  EXPECT_EQ(effective_score(s, ScanRole::Upper), 7u);

  // A large space and midline push the level up.
  ArchEdits big;
  big.largest_space_mm = 20.0;
  big.midline_offset_mm = -10.0;
  // computed_values ignores the corrections already stored in s, so discrepancy is -2 again and
  // crowding costs nothing. The score is 36 + 16 + 4 = 56, inside the 41 to 60 of the difficult
  // level.
  const EffectiveValues w = with_edits(*computed_values(s, ScanRole::Upper), rot, big);
  EXPECT_EQ(w.items.diastema, 36u);
  EXPECT_EQ(w.items.midline, 16u);
  EXPECT_EQ(w.score, 56u);
  EXPECT_EQ(w.level, Level::Difficult);

  // The case score: stored scores while uncorrected, recomputed otherwise.
  AlignersState two;
  two.diagnosis.details[ScanRole::Upper].catcat_score = 18;
  two.diagnosis.details[ScanRole::Lower].catcat_score = 33;
  // The higher of 18 and 33, not their sum.
  EXPECT_EQ(complexity_score(two), 33.0);
  EXPECT_FALSE(complexity_score(AlignersState{}));
  // A corrected arch without a stored analysis contributes nothing.
  two.diagnosis.edits[ScanRole::Lower].little_index_mm = 3.0;
  EXPECT_EQ(complexity_score(two), 18.0);
  EXPECT_FALSE(effective_score(two, ScanRole::Lower));
  EXPECT_EQ(complexity_score(s), 7.0);
}

}  // namespace
