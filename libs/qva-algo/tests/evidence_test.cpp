/*
 * Checks the tables of parameters and literature references, and the texts built from them. A
 * parameter carries the keys of its references, which are resolved through `reference` into the
 * citations its tooltip shows. The table tests walk `PARAMS` and `REFERENCES` whole, so a new row
 * has to keep their rules; the formatting tests add hand-made rows to reach edge cases.
 */
#include <gtest/gtest.h>

#include <set>

#include "qva_algo/evidence.hpp"

namespace {

using namespace qva_algo::evidence;

TEST(Evidence, ParamLookups) {
  struct Case {
    const char* key;
    std::optional<double> value;
  };
  // A stored zero has to stay distinct from an absent key, hence the 0.0 row. Keys match exactly:
  // another case, a trailing space or a mere prefix finds nothing. `perio_step` and
  // `overcorrection` exist but hold named entries, so the scalar lookup is empty for them too.
  const Case cases[] = {
      {"step_linear", 0.25},       {"interval_days", 14.0},  {"rw_faces", 30000.0}, {"expansion_lower_canine", 0.0},
      {"neck_depth", 1.66},        {"margin_to_crest", 2.73}, {"perio_step", std::nullopt},
      {"overcorrection", std::nullopt}, {"Step_linear", std::nullopt}, {"step_linear ", std::nullopt},
      {"step", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(param_f64(c.key), c.value) << c.key;

  const Param* perio = param("perio_step");
  ASSERT_NE(perio, nullptr);
  EXPECT_EQ(perio->entry("STAGE2"), 0.15);
  EXPECT_FALSE(perio->entry("stage2"));
  EXPECT_FALSE(param("step_linear")->entry("step_linear"));
  EXPECT_EQ(param("overcorrection")->entry("rotation"), 0.284);
  EXPECT_EQ(param("cons_rot_tol")->unit, "gradi");
}

TEST(Evidence, TableShape) {
  std::set<std::string_view> keys;
  size_t to_confirm = 0;
  for (const auto& p : PARAMS) {
    EXPECT_TRUE(keys.insert(p.key).second) << p.key;
    // A parameter awaits confirmation exactly when it cites nothing; giving it a first reference
    // means clearing the flag and lowering the total below.
    EXPECT_EQ(p.to_confirm, p.refs.empty()) << p.key;
    to_confirm += p.to_confirm;
    for (auto k : p.refs) EXPECT_NE(reference(k), nullptr) << p.key << " cites " << k;
    // Read as unsigned char: where plain char is signed, bytes from 0x80 up would be negative and
    // pass.
    for (unsigned char c : p.description) EXPECT_LT(c, 0x80) << p.key;
  }
  EXPECT_EQ(to_confirm, 23u);
  EXPECT_EQ(param("shell_thickness")->refs.size(), 9u);
  EXPECT_EQ(param("trim_equator_offset")->refs.size(), 8u);

  std::set<std::string_view> ref_keys;
  for (const auto& r : REFERENCES) {
    EXPECT_TRUE(ref_keys.insert(r.key).second) << r.key;
    EXPECT_GE(r.key.size(), 4u);
    EXPECT_LE(r.key.size(), 24u);
    for (char c : r.key) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << r.key;
    EXPECT_FALSE(r.note.empty()) << r.key;
    for (std::string_view t : {r.authors, r.title, r.venue, r.note})
      for (unsigned char c : t) EXPECT_LT(c, 0x80) << r.key;
    EXPECT_GE(r.year, 1958);
    EXPECT_LE(r.year, 2026);
  }
}

TEST(Evidence, Tooltips) {
  const Param* rot = param("cons_rot_tol");
  EXPECT_EQ(rot->tooltip(), std::string(rot->description) + " (da confermare da un ortodontista)");
  const Param* days = param("interval_days");
  EXPECT_EQ(days->tooltip(), "Giorni per allineatore [Al-Nadawi 2021; Kravitz 2009; Haouili 2020]");
  constexpr std::string_view unknown[] = {"nobody1900"};
  Param p{"x", ParamValue::real(1.0), "", unknown, "Descrizione", false};
  EXPECT_EQ(p.tooltip(), "Descrizione []");
}

TEST(Evidence, Citations) {
  EXPECT_EQ(reference("KRAVITZ2009"), nullptr);
  EXPECT_EQ(reference("kravitz2009 "), nullptr);
  EXPECT_EQ(reference(""), nullptr);
  EXPECT_EQ(cite({}), "");
  // An unknown key leaves no stray separator, while a repeated key is printed again.
  constexpr std::string_view two[] = {"nobody1900", "little1975"};
  EXPECT_EQ(cite(two), "Little 1975");
  constexpr std::string_view twice[] = {"grady2006", "grady2006"};
  EXPECT_EQ(cite(twice), "Grady 2006; Grady 2006");

  struct Case {
    const char* authors;
    const char* short_form;
  };
  // The first author counts, up to the comma, less a last word that looks like initials: `Kravitz
  // ND` gives `Kravitz`. `WHO` is the only word and `Jr` is not initials, so those names stay
  // whole.
  const Case cases[] = {
      {"Van der Zel JM, Other A", "Van der Zel 2000"},
      {"Kravitz ND, Kusnoto B", "Kravitz 2000"},
      {"WHO", "WHO 2000"},
      {"American Board of Orthodontics", "American Board of Orthodontics 2000"},
      {"  Weir   T  ", "Weir 2000"},
      {"Owens SE Jr", "Owens SE Jr 2000"},
  };
  for (const auto& c : cases) {
    Ref r{"k", c.authors, "T", "V", "", "", "", 2000};
    EXPECT_EQ(r.short_form(), c.short_form) << c.authors;
  }

  Ref r{"k", "Smith A", "Title?", "Journal 1:1", "", "", "", 2001};
  EXPECT_EQ(r.full(), "Smith A (2001). Title?. Journal 1:1.");
  r.pmid = "123";
  EXPECT_EQ(r.full(), "Smith A (2001). Title?. Journal 1:1. PMID:123");
  r.doi = "10.1/x";
  EXPECT_EQ(r.full(), "Smith A (2001). Title?. Journal 1:1. doi:10.1/x PMID:123");
  EXPECT_EQ(reference("gargiulo1961")->full(),
            "Gargiulo AW, Wentz FM, Orban B (1961). Dimensions and relations of the dentogingival junction in humans. "
            "J Periodontol 32(3):261-267. doi:10.1902/jop.1961.32.3.261");
}

TEST(Evidence, Bibliography) {
  // Authors are compared first, ignoring case, then years: `Alpha` of 2010 precedes `Alpha A` of
  // 2005, and `beta B` of 2002 follows `Beta B` of 2001.
  const Ref table[] = {
      {"b2", "beta B", "T2", "V", "", "", "nota", 2002},
      {"a1", "Alpha A", "T1", "V", "", "", "", 2005},
      {"b1", "Beta B", "T3", "V", "", "", "", 2001},
      {"b3", "Beta B", "T4", "V", "", "", "", 2002},
      {"a0", "Alpha", "T0", "V", "", "", "", 2010},
  };
  EXPECT_EQ(bibliography_text(table),
            "Alpha (2010). T0. V.\n"
            "Alpha A (2005). T1. V.\n"
            "Beta B (2001). T3. V.\n"
            "beta B (2002). T2. V.\n"
            "    -> nota\n"
            "Beta B (2002). T4. V.");
  const std::string all = references_text();
  // Every reference has a note: two lines each, no trailing line feed.
  EXPECT_EQ(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')), 2 * REFERENCES.size() - 1);
  EXPECT_NE(all.back(), '\n');
}

}  // namespace
