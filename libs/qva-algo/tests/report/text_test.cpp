/*
 * Guards the table of English and Italian texts and the functions that fill them in. One test
 * walks the whole table and compares the two columns; the others follow a text from its key
 * through placeholders and plural forms to a finished note with its file name. Unknown keys come
 * back unchanged, and the substitution tests use this to pass in templates of their own. The
 * table's counts are fixed numbers, so adding or removing a row means changing them here.
 */
#include "qva_algo/report/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qva_algo::report::text {
namespace {

size_t count_of(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(ExportText, TableHasItsFamiliesUniqueKeysAndMatchingPlaceholders) {
  const auto rows = table();
  ASSERT_EQ(rows.size(), 188u);
  std::set<std::string_view> keys;
  size_t chk = 0, pat = 0, rpt = 0, notes = 0;
  for (const Row& r : rows) {
    // insert reports false for a key already present, which catches duplicates.
    EXPECT_TRUE(keys.insert(r.key).second) << r.key;
    // A bool adds 0 or 1. The three families sum to 13 + 11 + 164 = 188, the size of the table, so
    // no key lies outside them; the notes are part of the rpt family.
    chk += r.key.starts_with("chk-");
    pat += r.key.starts_with("pat-");
    rpt += r.key.starts_with("rpt-");
    notes += r.key == "rpt-file-notes" || r.key.starts_with("rpt-note-");
    EXPECT_FALSE(r.en.empty() || r.it.empty()) << r.key;
    // Both columns use the same placeholders, and only the three plural rows hold "|".
    for (int i = 0; i < 7; ++i) {
      const std::string ph = "{" + std::to_string(i) + "}";
      // Compares whether a placeholder occurs, not how often, so a translation may repeat one.
      EXPECT_EQ(count_of(r.en, ph) > 0, count_of(r.it, ph) > 0) << r.key << " " << ph;
    }
    const bool plural = r.key == "chk-genus" || r.key == "chk-genus-at" || r.key == "rpt-note-trim-holes";
    EXPECT_EQ(count_of(r.en, "|"), plural ? 1u : 0u) << r.key;
    EXPECT_EQ(count_of(r.it, "|"), plural ? 1u : 0u) << r.key;
    EXPECT_EQ(count_of(r.en, "<b>"), count_of(r.it, "<b>")) << r.key;
  }
  EXPECT_EQ(chk, 13u);
  EXPECT_EQ(pat, 11u);
  EXPECT_EQ(rpt, 164u);
  EXPECT_EQ(notes, 14u);
}

TEST(ExportText, LookupIsExact) {
  EXPECT_EQ(tr(Lang::En, "chk-thin"), "wall of {0} mm, thinner than the {1} mm minimum");
  EXPECT_EQ(tr(Lang::It, "pat-col-before"), "Prima di iniziarlo");
  EXPECT_EQ(tr(Lang::En, "no-such-key"), "no-such-key");
  EXPECT_EQ(tr(Lang::En, "CHK-THIN"), "CHK-THIN");
}

TEST(ExportText, Substitution) {
  EXPECT_EQ(fmt(Lang::En, "chk-thin", {"0.4", "0.6"}), "wall of 0.4 mm, thinner than the 0.6 mm minimum");
  // A placeholder without an argument stays visible in the text.
  EXPECT_EQ(fmt(Lang::En, "chk-thin", {"0.4"}), "wall of 0.4 mm, thinner than the {1} mm minimum");
  // Arguments go in one after the other, so a "{1}" brought in by the first is itself replaced by
  // the second.
  EXPECT_EQ(fmt(Lang::En, "rpt-days", {"{1}", "x"}), "x days");
  EXPECT_EQ(fmt(Lang::En, "rpt-days", {"3", "surplus"}), "3 days");
  EXPECT_EQ(fmt(Lang::En, "a {0} b {0}", {"z"}), "a z b z");
  EXPECT_EQ(fmt_n(Lang::En, "chk-genus", 1, {"1"}), "1 hole through the wall");
  // The part before the bar is for exactly 1; zero takes the plural like 2 does.
  EXPECT_EQ(fmt_n(Lang::En, "chk-genus", 0, {"0"}), "0 holes through the wall");
  EXPECT_EQ(fmt_n(Lang::It, "chk-genus", 2, {"2"}), "2 fori passanti nella parete");
  EXPECT_EQ(fmt_n(Lang::En, "rpt-days", 1, {"1"}), "1 days");
  // The split is at the first bar, so a second one stays in the text.
  EXPECT_EQ(fmt_n(Lang::En, "x|y|z", 2, {}), "y|z");
}

TEST(ExportText, Micrometres) {
  const std::pair<uint32_t, const char*> cases[] = {
      {150, "0.15 mm"}, {0, "0 mm"}, {1000, "1 mm"}, {1050, "1.05 mm"}, {123456, "123.456 mm"}};
  for (const auto& [um, en] : cases) EXPECT_EQ(micrometres(Lang::En, um), en);
  EXPECT_EQ(micrometres(Lang::It, 150), "0,15 mm");
}

TEST(ExportText, NotesWithTheirFiles) {
  Note holes;
  holes.key = "rpt-note-trim-holes";
  // The count chooses the plural form as well as filling the placeholder. Without an arch the note
  // gets no file name.
  holes.args = {NoteCount{1}};
  EXPECT_EQ(note(holes, Lang::En), "trim: 1 hole through the wall left");
  holes.args = {NoteCount{3}};
  EXPECT_EQ(note(holes, Lang::En), "trim: 3 holes through the wall left");
  EXPECT_EQ(note(holes, Lang::It), "bordo: restano 3 fori passanti nella parete");

  Note stamp{.key = "rpt-note-stamp", .args = {NoteText{"too small"}}, .arch = anatomy::Arch::Upper, .stage = 0};
  // Stage 0 without the aligner flag names the initial model, and the upper arch gives the SUP
  // prefix. File names are the same in both languages.
  EXPECT_EQ(note(stamp, Lang::En), "SUP_modello_00_iniziale.stl: no stamp: too small");
  Note passive{.key = "rpt-note-reduce",
               .args = {NoteMicrometres{50}},
               .arch = anatomy::Arch::Lower,
               .stage = 12,
               .aligner = true,
               .passive = true};
  EXPECT_EQ(note(passive, Lang::It),
            "INF_allineatore_12_passivo.stl: tenuta la risoluzione piena: la riduzione entro 0,05 mm piegava la "
            "superficie");
  // Stage numbers are padded to two digits but not cut, so 103 keeps all three.
  passive.stage = 103;
  passive.passive = false;
  EXPECT_TRUE(note(passive, Lang::En).starts_with("INF_allineatore_103.stl: "));
  Note mode;
  mode.key = "rpt-note-trim-mode";
  // This argument is itself a key, looked up in the language of the note.
  mode.args = {NoteKey{"rpt-trim-straight"}};
  // A stage alone is not enough for a file name; the arch is missing, so the text stands without
  // one.
  mode.stage = 4;
  EXPECT_EQ(note(mode, Lang::En), "trim: other border used instead: straight");
  Note relief;
  relief.key = "rpt-note-trim-relief";
  relief.args = {NoteMicrometres{300}, NoteMicrometres{1000}};
  EXPECT_EQ(note_text(relief, Lang::En),
            "trim: border 0.3 mm above the papillae instead of 1 mm (a hole through the wall otherwise)");
}

}  // namespace
}  // namespace qva_algo::report::text
