/*
 * Pins down how a scan role is guessed from a file name. A name is cut into lower-case words, and
 * those words decide between upper, lower, bite or no role. The table covers the outcome for whole
 * names and the second test covers the cutting itself.
 */
#include <gtest/gtest.h>

#include "qv_case/names.hpp"

namespace {

using qv_case::ScanRole;
using qv_case::names::role_from_name;

TEST(Names, RoleFromName) {
  struct Row {
    const char* name;
    std::optional<ScanRole> role;
  };
  const std::optional<ScanRole> U = ScanRole::Upper, L = ScanRole::Lower, B = ScanRole::Bite, none;
  // Folders do not count, with either kind of slash. Naming both arches gives no role, a bite word
  // wins over an arch word, and "supper" and "Bites" show that containing a known word is not
  // enough.
  const Row rows[] = {
      {"UpperJaw.stl", U},
      {"upper_jaw.stl", U},
      {"UPPERJAW.STL", U},
      {"Oberkiefer.ply", U},
      {"ArcataSuperiore.obj", U},
      {"arcata_superiore.obj", U},
      {"maxillary-scan.stl", U},
      {"upper2.stl", U},
      {"Scansione_superiore.stl", U},
      {"LowerJaw.stl", L},
      {"Unterkiefer.stl", L},
      {"arcata-inferiore.ply", L},
      {"mandibola.stl", L},
      {"scan_inf.stl", L},
      {"bite.stl", B},
      {"Morso.obj", B},
      {"2_biteRegistration.stl", B},
      {"bite_upper.stl", B},
      {"Bites.stl", none},
      {"upper_lower.stl", none},
      {"Mandible & Maxilla.stl", none},
      {"supper.stl", none},
      {"C:\\scans\\upper\\model.stl", none},
      {"/scans/upper/model.stl", none},
      {"/scans/x/Upper.stl", U},
      {"superi\xC3\xB3re.stl", none},  // ó splits the word
      {"", none},
      {"\xE2\x84\xAA" "ahn_upper.stl", U},  // the Kelvin sign lower-cases to k
  };
  for (const Row& r : rows) EXPECT_EQ(role_from_name(r.name), r.role) << r.name;
}

TEST(Names, Tokens) {
  // A change from lower to upper case starts a new word, and a digit separates words and is
  // dropped, so x2Y gives x and y.
  auto t = qv_case::names::tokens("maxillaSCAN x2Y ABC");
  EXPECT_EQ(t.words, (std::vector<std::string>{"maxilla", "scan", "x", "y", "abc"}));
  EXPECT_EQ(t.squashed, "maxillascanxyabc");
  // U+0130 lower-cases to i and a combining dot, which separates.
  EXPECT_EQ(qv_case::names::tokens("\xC4\xB0nf").words, (std::vector<std::string>{"i", "nf"}));
  // The arch hint ignores the bite word; role_from_name returns Bite for this same name.
  EXPECT_EQ(qv_case::names::arch_hint("bite_upper.stl"), ScanRole::Upper);
}

}  // namespace
