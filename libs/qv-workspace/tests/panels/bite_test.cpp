/*
 * Turns the reason codes of a bite registration into sentences and checks each one word for word.
 * A code is split at its colons into reason, scan and arch, and the numbers come from the fit with
 * that scan's name. The language is shared state, so each test loads the texts and sets it before
 * asking for any.
 */
#include <gtest/gtest.h>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/bite.hpp"

namespace qv_workspace::bite {
namespace {

TEST(BiteReasons, Table) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  qva_model::BiteRegistration reg;
  qva_model::BiteScanFit fit;
  fit.scan = "bite1";
  // The arches differ on purpose, 2 teeth against 5, so the text shows which was read. Only the
  // exact word upper picks the upper arch; a missing arch or Upper gives the lower.
  fit.upper.n_teeth = 2;
  fit.upper.rms_mm = 0.125;
  fit.lower.n_teeth = 5;
  // 62.5% is an exact tie and prints as the even 62.
  fit.lower.coherence = 0.625;
  reg.scans = {fit};
  // The sentence shows the size without the sign, 0.35.
  reg.opening_at_contact_mm = -0.35;
  reg.penetration_mm = 0.2;
  const std::pair<const char*, const char*> rows[] = {
      {"few_teeth:bite1:upper", "bite1: only 2 teeth of the upper arch in the bite (4 recommended)."},
      {"few_teeth:bite1", "bite1: only 5 teeth of the lower arch in the bite (4 recommended)."},
      {"few_teeth:bite1:Upper", "bite1: only 5 teeth of the lower arch in the bite (4 recommended)."},
      {"rms_above_good:bite1:upper", "bite1: RMS deviation on the upper arch 0.12 mm (good up to 0.10 mm)."},
      {"rms_above_good:other:upper", "other: RMS deviation on the upper arch 0.00 mm (good up to 0.10 mm)."},
      {"low_coherence:bite1",
       "bite1: only 62% of the surface facing the lower arch lies within 0.10 mm of it (noisy or distorted scan, good "
       "from 70%): check the contacts."},
      {"arches_not_in_contact",
       "The registered arches do not touch (closest 0.35 mm): check that the patient was in maximum intercuspation."},
      {"scans_disagree",
       "The two bite scans do not agree: 0.00 mm apart on the upper teeth (did the patient close differently in the "
       "two scans?)."},
      {"mystery:bite1:upper", "mystery"},
  };
  for (auto [reason, want] : rows) EXPECT_EQ(reason_text(reason, reg), want) << reason;
}

TEST(BiteReasons, NumbersKeepThePointInItalian) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(mm(0.125, 2), "0.12");
  EXPECT_EQ(mm(-0.35, 1), "-0.3");  // the double below -0.35
  EXPECT_EQ(mm(2.5, 0), "2");
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
}

}  // namespace
}  // namespace qv_workspace::bite
