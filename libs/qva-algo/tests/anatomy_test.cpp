/*
 * Pins down the tooth ordering rules, the lookup tables and the JSON forms for arches and teeth.
 * Sequences are filtered and sorted into arch order, and the neighbour lookups then walk such a
 * sequence, so they depend on that order. Table values are compared exactly, since they should
 * come back as stored.
 */
#include <gtest/gtest.h>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/teeth.hpp"

namespace {

using namespace qva_algo::anatomy;
using qva_algo::teeth::Which;

// The number must be a valid one, because the result is dereferenced without a check.
Fdi t(uint8_t n) { return *Fdi::try_from(n); }
std::vector<Fdi> ts(std::initializer_list<int> ns) {
  std::vector<Fdi> out;
  for (int n : ns) out.push_back(t(static_cast<uint8_t>(n)));
  return out;
}

TEST(Anatomy, Sequences) {
  EXPECT_TRUE(arch_sequence({}, Arch::Upper).empty());
  std::vector<Fdi> all;
  // Lower teeth go in first, so the upper result has to come from filtering and not from input
  // order.
  for (Arch a : {Arch::Lower, Arch::Upper})
    for (Fdi f : arch_order(a)) all.push_back(f);
  // Tooth 55 and the second 11 must both vanish, as the result has to equal the plain upper order.
  all.push_back(t(55));
  all.push_back(t(11));  // a repeat
  auto up = arch_sequence(all, Arch::Upper);
  const auto order = arch_order(Arch::Upper);
  EXPECT_EQ(up, std::vector<Fdi>(order.begin(), order.end()));
  EXPECT_EQ(arch_sequence(ts({21, 11, 55, 31, 18}), Arch::Upper), ts({18, 11, 21}));
  // With no teeth given the sequence still has 14 entries and leaves out 48 and 38.
  EXPECT_EQ(numbering_sequence(Arch::Lower, false, {}), ts({47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37}));
  EXPECT_EQ(numbering_sequence(Arch::Upper, true, ts({11, 28})).size(), 14u);
  EXPECT_EQ(qva_algo::teeth::arches(Which::All), (std::vector<Arch>{Arch::Lower, Arch::Upper}));
  EXPECT_EQ(qva_algo::teeth::arches(Which::Upper), (std::vector<Arch>{Arch::Upper}));
}

TEST(Anatomy, Neighbours) {
  struct Row {
    bool mesial;
    std::vector<Fdi> seq;
    int tooth;
    int expect;  // 0: none
  };
  // The midline is crossed only between the two central incisors: 11 finds 21, but 12 with 11
  // absent finds nothing although 21 comes next in the list. A tooth that is not in the sequence,
  // such as 31 among upper teeth, has no neighbour either way.
  const Row rows[] = {
      {true, ts({12, 11, 21, 22}), 11, 21}, {true, ts({12, 11, 21, 22}), 21, 11}, {true, ts({13, 12, 21}), 12, 0},
      {true, ts({13, 12, 21, 22}), 22, 21}, {true, ts({13, 12, 21, 22}), 13, 12}, {false, ts({18, 17}), 18, 0},
      {false, ts({27, 28}), 28, 0},         {false, ts({12, 11, 21}), 11, 12},    {false, ts({12, 11, 21}), 21, 0},
      {false, ts({12, 11, 21}), 31, 0},     {true, ts({12, 11, 21}), 31, 0},      {false, ts({42, 41, 31, 32}), 31, 32},
      {true, ts({42, 41, 31, 32}), 42, 41},
  };
  for (const Row& r : rows) {
    auto got = r.mesial ? mesial_neighbor(r.seq, t(static_cast<uint8_t>(r.tooth)))
                        : distal_neighbor(r.seq, t(static_cast<uint8_t>(r.tooth)));
    // Zero can stand for "none" because no tooth has that number.
    EXPECT_EQ(got ? got->get() : 0, r.expect) << r.tooth << (r.mesial ? " mesial" : " distal");
  }
}

TEST(Anatomy, Tables) {
  EXPECT_EQ(tooth_name(t(36)), "36 primo molare");
  // Deciduous teeth are named by position, so 54 reads as a first premolar, and below 55 and 75
  // share the diameters of 15 and 35.
  EXPECT_EQ(tooth_name(t(54)), "54 primo premolare");
  EXPECT_EQ(typical_diameters(t(55)), typical_diameters(t(15)));
  EXPECT_EQ(typical_diameters(t(75)), typical_diameters(t(35)));
  EXPECT_EQ(typical_diameters(t(46)), std::make_pair(11.0, 10.5));
  EXPECT_EQ(crown_root_length(t(13)), std::make_pair(10.0, 17.0));
  EXPECT_EQ(enamel_thickness(t(13), Surface::Mesial), 1.22);
  EXPECT_EQ(enamel_thickness(t(16), Surface::Distal), 1.41);
  EXPECT_EQ(enamel_thickness(t(18), Surface::Distal), 1.58);
  EXPECT_EQ(enamel_thickness(t(42), Surface::Distal), 0.99);
  EXPECT_EQ(max_ipr_surface(t(11), Surface::Mesial, 1.0, 0.5), 0.58);
  // Runs through all 32 permanent teeth.
  for (int q = 1; q <= 4; ++q)
    for (int p = 1; p <= 8; ++p)
      for (Surface s : {Surface::Mesial, Surface::Distal})
        EXPECT_EQ(max_ipr_surface_default(t(static_cast<uint8_t>(10 * q + p)), s), 0.25);
}

TEST(Anatomy, Json) {
  EXPECT_EQ(*qv_json::to_text(Arch::Upper), "\"upper\"");
  // A variant may also be written as an object with the variant as key and null as value.
  EXPECT_EQ(*qv_json::from_text<Arch>(R"({"lower":null})"), Arch::Lower);
  // Matching is case sensitive.
  EXPECT_EQ(qv_json::from_text<Arch>(R"("Upper")").error().message(),
            "unknown variant `Upper`, expected `upper` or `lower`");
  EXPECT_EQ(*qv_json::from_text<std::optional<Arch>>("null"), std::nullopt);
  EXPECT_EQ(*qv_json::from_text<Which>(R"("all")"), Which::All);
  EXPECT_EQ(*qv_json::from_text<Surface>(R"("distal")"), Surface::Distal);
  const auto s = arch_schema(true);
  // The flag adds one alternative to the two arches.
  ASSERT_EQ(s["oneOf"].size(), 3u);
  EXPECT_EQ(s["oneOf"][0]["const"], "upper");
  EXPECT_EQ(s["oneOf"][1]["description"], "Lower (mandibular) arch.");
  EXPECT_EQ(s["description"], "An arch.");
  EXPECT_EQ(qva_algo::teeth::which_schema()["oneOf"][0]["description"], "Every arch that has a scan and labels.");
}

}  // namespace
