/*
 * Pins the built-in printer profile value by value, then checks the warning tied to its validated
 * flag and its JSON round trip. Each test starts from a fresh copy of the profile and changes only
 * that copy, so the tests do not depend on one another.
 */
#include <gtest/gtest.h>

#include "qv_print/profile/profile.hpp"

namespace {

using qv_print::profile::PrinterProfile;

TEST(PrinterProfile, BuiltInSaturn4Ultra16k) {
  const PrinterProfile p = qv_print::profile::saturn_4_ultra_16k();
  EXPECT_EQ(p.id, "saturn-4-ultra-16k");
  EXPECT_EQ(p.machine_name, "Saturn 4 Ultra 16K");
  EXPECT_EQ(p.resolution_x, 15120u);
  EXPECT_EQ(p.resolution_y, 6230u);
  EXPECT_EQ(p.pixel_pitch_x_um, 14.0);
  EXPECT_EQ(p.pixel_pitch_y_um, 19.0);
  EXPECT_EQ(p.build_mm, (std::array<float, 3>{211.68f, 118.37f, 220.0f}));
  EXPECT_EQ(p.layer_min_um, 10u);
  EXPECT_EQ(p.layer_max_um, 200u);
  EXPECT_FALSE(p.mirror_x);
  EXPECT_FALSE(p.mirror_y);
  ASSERT_TRUE(p.machine);
  EXPECT_EQ(*p.machine, qv_print::machine::MachineParams::dental_45());
  EXPECT_FALSE(p.validated);
  // The build area is the pixel grid.
  EXPECT_FLOAT_EQ(float(p.resolution_x * p.pixel_pitch_x_um / 1000), p.build_mm[0]);
  EXPECT_FLOAT_EQ(float(p.resolution_y * p.pixel_pitch_y_um / 1000), p.build_mm[1]);

  // Both ends of the layer range are allowed: 10 and 200 pass, 9 and 201 do not.
  for (uint32_t um : {10u, 50u, 200u}) EXPECT_TRUE(p.supports_layer_um(um)) << um;
  for (uint32_t um : {0u, 9u, 201u}) EXPECT_FALSE(p.supports_layer_um(um)) << um;

  const auto all = qv_print::profile::builtin();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], p);
  // Two calls give equal, independent values.
  PrinterProfile q = qv_print::profile::saturn_4_ultra_16k();
  // Changing an entry inside q's machine must not reach p or a later call, so the entries cannot
  // be shared between copies.
  q.machine->entries[0].value = 1;
  EXPECT_EQ(qv_print::profile::saturn_4_ultra_16k(), p);
  EXPECT_NE(q, p);
}

TEST(PrinterProfile, NotValidatedWarning) {
  PrinterProfile p = qv_print::profile::saturn_4_ultra_16k();
  EXPECT_EQ(p.warnings(), std::vector<std::string>{"print-profile-not-validated"});
  EXPECT_EQ(qv_print::profile::warning_message("print-profile-not-validated", p),
            "the dimensional scale and the left/right orientation of printer profile saturn-4-ultra-16k are not "
            "yet checked against the printer: verify the size of a test piece before use");
  // A code with no message of its own comes back unchanged.
  EXPECT_EQ(qv_print::profile::warning_message("print-other", p), "print-other");
  // The warning depends on this flag: setting it empties the list.
  p.validated = true;
  EXPECT_TRUE(p.warnings().empty());
}

TEST(PrinterProfile, JsonForm) {
  PrinterProfile p = qv_print::profile::saturn_4_ultra_16k();
  auto with = qv_json::to_value(p);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->size(), 13u);
  EXPECT_EQ((*with)["machine"]["name"], "DENTAL 45");
  EXPECT_EQ((*with)["build_mm"].size(), 3u);
  // The JSON kit writes an f32 in its own shortest form.
  EXPECT_EQ((*with)["build_mm"][0].get<double>(), 211.68);
  auto back = qv_json::read<PrinterProfile>(*with);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p);

  // An absent machine drops its key instead of writing null, so the object goes from 13 members to
  // 12. Reading must accept the missing key and give back an equal profile.
  p.machine.reset();
  auto without = qv_json::to_value(p);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->size(), 12u);
  EXPECT_FALSE(without->contains("machine"));
  auto back2 = qv_json::read<PrinterProfile>(*without);
  ASSERT_TRUE(back2);
  EXPECT_EQ(*back2, p);
}

}  // namespace
