// The diagnosis of the scan-like demonstration arches (ideal, mild,
// moderate, severe) against the generator's truth.
#include <gtest/gtest.h>

#include <cstdio>

#include "demo_measures.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/demo.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::diagnosis;
using demo::Severity;
namespace dt = qva_algo::diagnosis::testing;

const std::optional<Severity> kGrades[] = {std::nullopt, Severity::Mild, Severity::Moderate, Severity::Severe};

const char* grade_name(std::optional<Severity> s) { return s ? demo::debug_name(*s).data() : "Ideal"; }

// What the generator takes away in front of the first molars: each side's
// chords are shortened by its crowding, spread over the side's teeth by
// their widths.
double truth_discrepancy(Arch arch, std::optional<Severity> s) {
  if (!s) return 0.0;
  double front = 0.0, side = 0.0;
  for (Fdi f : anatomy::arch_order(arch)) {
    if (!anatomy::is_right(f) || anatomy::position(f) == 8) continue;
    const double w = anatomy::typical_diameters(f).first;
    side += w;
    if (anatomy::position(f) < 6) front += w;
  }
  return -2.0 * demo::malposition(*s).crowding_per_side_mm * front / side;
}

struct Row {
  ArchDiagnosis measured;  // from the teeth step on the scan
  ArchDiagnosis truth;     // from the generator's placements
};

const Row& row(Arch arch, size_t grade) {
  static std::map<std::pair<Arch, size_t>, Row> rows;
  auto it = rows.find({arch, grade});
  if (it == rows.end()) {
    const auto m = dt::measured_arch(arch, kGrades[grade]);
    const Measures truth = dt::truth_measures(m.fixture);
    Row r{analyze_arch({&m.measures, &m.crowns, arch}).value(), analyze_arch({&truth, nullptr, arch}).value()};
    it = rows.emplace(std::pair{arch, grade}, std::move(r)).first;
  }
  return it->second;
}

TEST(DiagnosisDemoArches, SpaceFollowsTheGeneratorsCrowding) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    const Row& ideal = row(arch, 0);
    for (size_t g = 0; g < 4; ++g) {
      const Row& r = row(arch, g);
      const double truth = truth_discrepancy(arch, kGrades[g]);
      std::printf("%s %-8s truth %6.2f | placements: available %6.2f required %6.2f discrepancy %6.2f | "
                  "scan: available %6.2f required %6.2f discrepancy %6.2f anchors %d %d\n",
                  arch == Arch::Upper ? "upper" : "lower", grade_name(kGrades[g]), truth, r.truth.space.available,
                  r.truth.space.required, r.truth.space.discrepancy, r.measured.space.available,
                  r.measured.space.required, r.measured.space.discrepancy, r.measured.space.anchors->first.get(),
                  r.measured.space.anchors->second.get());
      ASSERT_TRUE(r.measured.space.anchors);
      EXPECT_EQ(anatomy::position(r.measured.space.anchors->first), 6u);
      EXPECT_EQ(anatomy::position(r.measured.space.anchors->second), 6u);
      // On the generator's own contacts the analysis finds the crowding it
      // drew; the arc between the anchors exceeds the chords a little.
      EXPECT_NEAR(r.truth.space.discrepancy, truth, 0.6) << grade_name(kGrades[g]);
      // On the scan the space between the molars shrinks by what was drawn.
      EXPECT_NEAR(r.measured.space.available - ideal.measured.space.available, truth, 1.2)
          << grade_name(kGrades[g]);
      EXPECT_LT(r.measured.space.discrepancy, ideal.measured.space.discrepancy + 0.5);
    }
    EXPECT_LT(row(arch, 3).measured.space.discrepancy, row(arch, 1).measured.space.discrepancy - 3.0);
  }
}

TEST(DiagnosisDemoArches, LittleIndexRisesWithSeverity) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    for (size_t g = 0; g < 4; ++g) {
      const Row& r = row(arch, g);
      std::printf("%s %-8s Little: scan %6.2f (%s) placements %6.2f; midline %5.2f largest space %4.2f score %u %s\n",
                  arch == Arch::Upper ? "upper" : "lower", grade_name(kGrades[g]), r.measured.little,
                  little_category_text(r.measured.little_category).data(), r.truth.little, r.measured.midline_offset,
                  r.measured.largest_space, r.measured.catcat_score, level_text(r.measured.level).data());
      EXPECT_EQ(r.measured.little_details.size(), 5u);
      EXPECT_EQ(r.measured.sequence.size(), 14u);
      if (g > 1) {
        EXPECT_GT(r.measured.little, row(arch, g - 1).measured.little) << grade_name(kGrades[g]);
        EXPECT_GT(r.truth.little, row(arch, g - 1).truth.little) << grade_name(kGrades[g]);
      }
    }
    // Teeth on the ideal arch touch: their contacts nearly coincide (the slab
    // means of unlike crowns stand a little apart bucco-lingually).
    EXPECT_LT(row(arch, 0).truth.little, 1.5);
    EXPECT_LT(std::abs(row(arch, 0).measured.midline_offset), 0.5);
  }
}

}  // namespace
