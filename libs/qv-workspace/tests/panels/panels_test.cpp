// The step panels' texts and parameters built without a frame: the tables
// behind the production, staging, setup, review, bite and analysis panels.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/analysis.hpp"
#include "qv_workspace/panels/bite.hpp"
#include "qv_workspace/panels/production.hpp"
#include "qv_workspace/panels/review.hpp"
#include "qv_workspace/panels/setup.hpp"
#include "qv_workspace/panels/staging.hpp"
#include "../fdi.hpp"

namespace qv_workspace {
namespace {

using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;

using qv_workspace_test::fdi;
// Literals serve both as input and as expected patches, so patches are compared as JSON values and
// spacing in the text does not matter. A literal must parse, because value() is taken without a
// check.
Value json(std::string_view s) { return qv_json::parse(s).value(); }

// The expected texts are English and the language is a setting shared by the whole process, so the
// fixture fixes it before each test and puts it back afterwards.
class Panels : public ::testing::Test {
 protected:
  // loader() is called for its effect and its result dropped. ASSERT stops a test whose language
  // could not be set, which would otherwise fail on every text it compares.
  void SetUp() override {
    (void)loader();
    ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  }
  // Tests that switch to Italian do not switch back themselves. This also runs after a failed
  // ASSERT, so the next test still starts in English.
  void TearDown() override { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
};

// --- production ---------------------------------------------------------------------

const production::ProdItem& item_of(std::string_view group, std::string_view key) {
  // Finds an item by group and key but returns it as the table holds it, with its When wrapper if
  // it has one, so that production::shown can judge the condition. The reference points into the
  // table, which must outlive the call.
  for (const auto& g : production::PROD_GROUPS())
    if (g.key == group)
      for (const auto& it : g.items) {
        const production::ProdItem* inner = &it;
        // A conditional item is known by the key of its first inner item, so its inner list must
        // not be empty.
        if (const auto* w = std::get_if<production::When>(&it)) inner = &w->inner.front();
        // Stays empty for an item that is not a slider, a flag or a choice, and such an item then
        // matches none of the keys asked for here.
        std::string_view k;
        if (const auto* s = std::get_if<form::SliderSpec>(inner)) k = s->key;
        if (const auto* f = std::get_if<production::FlagSpec>(inner)) k = f->key;
        if (const auto* c = std::get_if<form::ChoiceSpec>(inner)) k = c->key;
        if (k == key) return it;
      }
  // A misspelt row in a test ends here with an exception instead of being checked against some
  // other item.
  throw std::runtime_error("no item");
}

// Checks the conditions that hide a slider against the values of its own group, then walks the
// same table to compare its sliders with the range list.
TEST_F(Panels, ProductionWhenVisibility) {
  struct Row {
    const char* group;
    const char* key;
    const char* values;
    bool shown;
  };
  // A flag condition holds for true and for the text "true", but not for 1 or for a missing value.
  // Items without a condition, such as min_thickness_mm, show even when the values are null.
  const Row rows[] = {
      {"bite", "thickness_mm", R"({"mode": "auto"})", false},
      {"bite", "thickness_mm", R"({"mode": "manual"})", true},
      {"bite", "hinge_posterior_mm", R"({"closing": "hinge"})", true},
      {"bite", "hinge_height_mm", R"({"closing": "vertical"})", false},
      {"bite", "equilibrate_teeth_per_side", R"({"equilibrate": false})", false},
      {"bite", "equilibrate_max_mm", R"({"equilibrate": true})", true},
      {"bite", "equilibrate_max_mm", R"({"equilibrate": "true"})", true},  // the text form reads the same
      {"bite", "equilibrate_max_mm", R"({"equilibrate": 1})", false},
      {"bite", "equilibrate_max_mm", R"({})", false},
      {"stamp", "tooth", R"({"enabled": false})", false},
      {"stamp", "min_wall_mm", R"({"enabled": true})", true},
      {"stamp", "enabled", R"({"enabled": false})", true},
      {"ramps", "width_mm", R"({"enabled": false})", true},  // ramp sliders show with the ramps off
      {"bite", "min_thickness_mm", "null", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(production::shown(item_of(r.group, r.key), json(r.values)), r.shown) << r.group << "." << r.key << " "
                                                                                   << r.values;
  // The table holds every production number once, each with a slider.
  size_t sliders = 0;
  // Conditional sliders are unwrapped as in item_of, so hidden ones are counted too. For each, the
  // reset value must lie within its range, bounds included.
  for (const auto& g : production::PROD_GROUPS())
    for (const auto& it : g.items) {
      const production::ProdItem* inner = &it;
      if (const auto* w = std::get_if<production::When>(&it)) inner = &w->inner.front();
      if (const auto* s = std::get_if<form::SliderSpec>(inner)) {
        ++sliders;
        const auto r = production::range_of(g.key, s->key);
        EXPECT_LT(r.min, r.max) << g.key << "." << s->key;
        EXPECT_GE(r.reset, r.min) << g.key << "." << s->key;
        EXPECT_LE(r.reset, r.max) << g.key << "." << s->key;
      }
    }
  // The totals are compared as well because an unknown key also gets a range, 0 to 1, whose bounds
  // alone would look valid in the loop above.
  EXPECT_EQ(sliders, production::PRODUCTION_RANGES.size());
  // Spot checks of real numbers. The margin gap may go below zero, so a range must not be taken to
  // start at 0.
  const auto margin = production::range_of("trim", "margin_gap_mm");
  EXPECT_EQ(margin.min, -2);
  EXPECT_EQ(margin.max, 5);
  EXPECT_FLOAT_EQ(margin.reset, 1.5f);
  EXPECT_FLOAT_EQ(production::range_of("bite", "hinge_posterior_mm").reset, 78);
  // An unknown key gives the fallback range 0 to 1 and no error.
  const auto none = production::range_of("trim", "nothing");
  EXPECT_EQ(none.min, 0);
  EXPECT_EQ(none.max, 1);
}

// Checks how one changed control becomes a settings patch, and which characters a stamp code may
// hold.
TEST_F(Panels, ProductionPatchesAndStampCode) {
  // Quality is a setting of its own and stays at the top level, while a value of a group is
  // wrapped in the group's name, as with trim below.
  EXPECT_EQ(production::settings_patch("quality", json(R"({"quality": "standard"})")), json(R"({"quality": "standard"})"));
  EXPECT_EQ(production::settings_patch("trim", json(R"({"margin_gap_mm": 1.2})")),
            json(R"({"trim": {"margin_gap_mm": 1.2}})"));
  // The count slider reports a float; the setting is an unsigned integer.
  struct Row {
    const char* in;
    uint64_t out;
  };
  // The count is rounded to the nearest whole number, with 2.5 going up to 3. Negative input stops
  // at 0 and 1e30 at the largest uint64_t, since converting a float outside the target's range is
  // undefined in C++.
  for (const Row& r : {Row{"3.0", 3}, Row{"2.5", 3}, Row{"-2", 0}, Row{"-0.4", 0}, Row{"4", 4}, Row{"1e30", UINT64_MAX}}) {
    const Value p = production::settings_patch("bite", json(std::string(R"({"equilibrate_teeth_per_side": )") + r.in + "}"));
    const Value& v = p["bite"]["equilibrate_teeth_per_side"];
    // The stored kind is checked apart from the number, because reading the value through get does
    // not show how it is stored.
    EXPECT_TRUE(v.is_number_unsigned()) << r.in;
    EXPECT_EQ(v.get<uint64_t>(), r.out) << r.in;
  }
  // Eight characters pass and nine do not. Letters, digits and the dash are accepted and the empty
  // code counts as valid, while a space, an underscore, a slash or an accented letter is refused.
  for (const char* ok : {"", "AB-12", "abcdefgh", "12345678", "-"})
    EXPECT_TRUE(qva_model::StampSettings::code_ok(ok)) << ok;
  for (const char* bad : {"ABCDEFGHI", "AB 12", "è", "A_B", "AB/12"}) EXPECT_FALSE(qva_model::StampSettings::code_ok(bad)) << bad;
}

// Covers the choice of the last tooth an aligner covers on each side: the options offered, the
// patch sent and the line about the teeth left out.
TEST_F(Panels, AlignerEndOptionsPatchesAndLines) {
  AlignersState s;
  // Seven teeth on the upper right, three on the upper left and the primary tooth 55. In FDI
  // numbering 55 is on the upper right, so it is the right list that would show it if primary
  // teeth were let in.
  for (uint8_t t : {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 55}) s.seeds.push_back({fdi(t), {0, 0, 0}});
  // The first member is the right end and the second the left; nullopt means that side is covered
  // to its last tooth.
  s.aligner_end[ScanRole::Upper] = {fdi(16), std::nullopt};
  const auto [right, index] = production::end_options(s, ScanRole::Upper, qva_model::Side::Right);
  std::vector<int> numbers;
  // The option without a tooth, "all", is written as 0 so that the list can be compared as plain
  // numbers.
  for (const auto& o : right) numbers.push_back(o ? o->get() : 0);
  EXPECT_EQ(numbers, (std::vector<int>{0, 11, 12, 13, 14, 15, 16, 17}));
  // "all" takes index 0 and teeth 11 to 15 take 1 to 5, so the stored end 16 is at 6.
  EXPECT_EQ(index, 6u);
  const auto [left, li] = production::end_options(s, ScanRole::Upper, qva_model::Side::Left);
  EXPECT_EQ(left.size(), 4u);  // all, 21, 22, 23: never the primary 55
  EXPECT_EQ(li, 0u);
  // Setting an end sends just the tooth, whose number already tells arch and side. Clearing has no
  // tooth, so it must name both.
  EXPECT_EQ(production::end_patch(ScanRole::Upper, qva_model::Side::Right, fdi(17)), json(R"({"action": "set", "fdi": 17})"));
  EXPECT_EQ(production::end_patch(ScanRole::Upper, qva_model::Side::Right, std::nullopt),
            json(R"({"action": "clear", "arch": "upper", "side": "right"})"));
  EXPECT_EQ(production::end_patch(ScanRole::Lower, qva_model::Side::Left, std::nullopt),
            json(R"({"action": "clear", "arch": "lower", "side": "left"})"));
  // Tooth 17 is behind the end at 16 and is therefore listed as left out. The left side has no end
  // and adds no line.
  const auto lines = production::end_lines(s, ScanRole::Upper);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Out of the aligner: 17. They are not covered and do not move.");
  // A stored end no longer among the teeth selects "all".
  s.aligner_end[ScanRole::Upper] = {fdi(18), std::nullopt};
  // Tooth 18 has no seed, so the stored end cannot be selected and the index falls back to 0.
  EXPECT_EQ(production::end_options(s, ScanRole::Upper, qva_model::Side::Right).second, 0u);
}

// --- staging ------------------------------------------------------------------------

TEST_F(Panels, SpeedPatchAndRanges) {
  // The speed is rounded to two decimals before it is compared with full speed. 0.995 becomes 1.00
  // and is sent as null, while 0.994 becomes 0.99 and is sent as a number. Rounding also removes
  // the float tail: 0.6f widened to double is about 0.60000002 and would not equal 0.6.
  struct Row {
    float speed;
    const char* want;
  };
  for (const Row& r : {Row{0.5f, R"({"fdi": 13, "speed": 0.5})"}, Row{0.995f, R"({"fdi": 13, "speed": null})"},
                       Row{0.994f, R"({"fdi": 13, "speed": 0.99})"}, Row{1.0f, R"({"fdi": 13, "speed": null})"},
                       Row{0.6f, R"({"fdi": 13, "speed": 0.6})"}, Row{0.2f, R"({"fdi": 13, "speed": 0.2})"}})
    EXPECT_EQ(staging::speed_patch(13, r.speed), json(r.want)) << r.speed;
  EXPECT_EQ(staging::range_of("interval_days"), (staging::Range{5, 21, 14}));
  EXPECT_EQ(staging::range_of("collision_tol_mm"), (staging::Range{0, 0.5f, 0.1f}));
  EXPECT_EQ(staging::range_of("max_crown_step_mm"), (staging::Range{0.05f, 0.6f, 0.33f}));
  EXPECT_EQ(staging::range_of("perio"), (staging::Range{0, 1, 0}));
  // Speeds show two decimals; 0.755 is stored slightly above its decimal text and so reads 0.76.
  EXPECT_EQ(staging::slowed_list({{fdi(13), 0.5}, {fdi(21), 0.755}}), "13 (0.50), 21 (0.76)");
}

// The summary alone is enough for these lines: the state has no stages, yet the count, pattern,
// slowed teeth and collisions are all reported.
TEST_F(Panels, StagingResultLinesWithoutStages) {
  AlignersState s;
  s.staging_results[ScanRole::Upper] = {12, qva_model::StagingPattern::MaxVelocity, "very_complex", {{fdi(13), 0.5}}, 2,
                                        true};
  // The day is passed in, so a fixed one keeps the test independent of the clock.
  const auto today = *qva_algo::schedule::Date::parse("2026-03-01");
  auto lines = staging::result_lines(s, today, true);
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  // With one staged arch there is no arch heading. The stored word very_complex is turned into
  // readable words.
  EXPECT_EQ(texts, (std::vector<std::string>{"12 aligners",
                                             "Pattern: Simultaneous (X pattern); complexity: very complex",
                                             "Slowed teeth: 13 (0.50)", "Collisions left: 2 (see the report)",
                                             "Overcorrection applied to the final movement"}));
  EXPECT_TRUE(lines[3].warning);
  // The collision list itself takes the count line's place; simple mode
  // leaves the pattern, slowed and overcorrection lines out.
  s.staging_collisions[ScanRole::Upper] = {{3, fdi(11), fdi(21), 0.2, 0.1}};
  lines = staging::result_lines(s, today, false);
  // What is left is the aligner count. The collision count of 2 in the summary no longer gives a
  // line, although the list holds one entry.
  ASSERT_EQ(lines.size(), 1u);
  // A default summary is enough to count as a staged arch. Two arches bring headings, so the four
  // lines are a heading and a count for each.
  s.staging_results[ScanRole::Lower] = {};
  lines = staging::result_lines(s, today, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].heading);
  EXPECT_EQ(lines[0].text, "Upper arch");
  EXPECT_EQ(lines[2].text, "Lower arch");
}

// --- setup --------------------------------------------------------------------------

TEST_F(Panels, SetupNoteLines) {
  // Each row is one note as stored and the line it must give. Notes are loose JSON, so the rows
  // also cover empty lists, a missing number and an unknown kind.
  struct Row {
    const char* note;
    const char* line;  // nullptr: no line
  };
  // Numbers are rounded for display, and exact halves go to the even digit: 1.25 reads 1.2 and 3.5
  // reads 4. By contrast 2.345 is stored slightly above its text and reads 2.35. An empty in_place
  // list drops its whole clause, while an empty teeth list reads "none".
  const Row rows[] = {
      {R"({"kind": "scope", "scope": "anterior"})",
       "Teeth aligned: incisors and canines (premolars and molars stay where they are)"},
      {R"({"kind": "locked_off_line", "tooth": {"fdi": 21, "off_mm": 0.84, "rot_deg": 12.4}})",
       "Locked tooth 21 out of the alignment (0.8 mm from the line, turned by 12°): it stays where it is and the "
       "neighbours arrange around it, with no IPR on its contacts; unlock it to align it"},
      {R"({"kind": "evaluation", "to_align": [{"fdi": 21, "off_mm": 0.8, "rot_deg": 12}, {"fdi": 13, "off_mm": 1.25, "rot_deg": 3.5}], "in_place": [11, 12]})",
       "Evaluation: to align 21 (0.8 mm, 12°), 13 (1.2 mm, 4°); in place (within the tolerances, they stay as they "
       "are): 11, 12"},
      {R"({"kind": "evaluation", "to_align": [], "in_place": []})", "Evaluation: to align no tooth"},
      {R"({"kind": "anchors", "teeth": [], "aligned_in_place": [16]})",
       "Teeth held along the arch: none (aligned in place: 16)"},
      {R"({"kind": "moved", "count": 9, "of": 14, "max_mm": 2.345, "mean_mm": 1.0})",
       "Teeth that move: 9 of 14; largest movement 2.35 mm, mean 1.00 mm"},
      {R"({"kind": "midline", "shift_mm": 0.3})", "Midline moved by +0.30 mm along the arch"},
      {R"({"kind": "anchors_not_derotated", "teeth": [{"fdi": 13, "deg": 25.2}]})",
       "Held teeth not fully derotated, not to hit the neighbours: 13 25°"},
      {R"({"kind": "spacing", "mm": 0.5})", "Space left next to the held teeth: 0.50 mm"},
      {R"({"kind": "arch_line", "drawn": true})", nullptr},
      {R"({"kind": "expansion", "posterior_mm": 1, "canine_mm": 1})", nullptr},
      {R"({"kind": "spacing"})", nullptr},
      {R"({"kind": "weather"})", nullptr},
  };
  for (const Row& r : rows) {
    // A fresh state for each row keeps one note per run, so the line count below tells whether
    // that note gave a line.
    AlignersState s;
    qva_model::SetupSummary sum;
    sum.notes.push_back(json(r.note));
    s.setup.results[ScanRole::Upper] = sum;
    const auto lines = setup::result_lines(s);
    // expansion, incisors, IPR, then the note's line
    ASSERT_EQ(lines.size(), r.line ? 4u : 3u) << r.note;
    if (r.line) {
      EXPECT_EQ(lines[3].text, r.line) << r.note;
    }
  }
}

// Both arches have results here, so each block starts with a heading and the order of the whole
// list is checked.
TEST_F(Panels, SetupResultLines) {
  AlignersState s;
  qva_model::SetupSummary up, low;
  up.expansion_posterior_mm = 1.234;
  up.expansion_canine_mm = 0.5;
  up.advance_mm = 0.004;
  // The two crowding values lie on either side of the display limit. 0.005 reads 0.01 and gets a
  // warning line, while 0.004 would read 0.00 and gets no line.
  up.residual_crowding_mm = 0.005;
  low.advance_mm = -0.3;
  low.residual_crowding_mm = 0.004;
  s.setup.results = {{ScanRole::Upper, up}, {ScanRole::Lower, low}};
  // Contacts are shared out to the arches by their teeth: 0.2 and 0.15 add up to 0.35 mm on two
  // upper contacts, and 0.1 mm stays for the lower arch.
  s.setup.ipr = {{{fdi(11), fdi(21)}, 0.2}, {{fdi(12), fdi(11)}, 0.15}, {{fdi(31), fdi(41)}, 0.1}};
  std::vector<std::string> texts;
  std::vector<bool> warn;
  for (const auto& l : setup::result_lines(s)) {
    texts.push_back(l.text);
    warn.push_back(l.warning);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Upper arch", "Expansion: 1.23 mm per side in the posterior teeth, 0.50 at the canines",
                       "Incisors: 0.00 mm (+ forward)", "IPR: 0.35 mm on 2 contacts", "Crowding not resolved: 0.01 mm",
                       "Lower arch", "Expansion: 0.00 mm per side in the posterior teeth, 0.00 at the canines",
                       "Incisors: -0.30 mm (+ forward)", "IPR: 0.10 mm on 1 contacts"}));
  // Index 4 is the upper crowding line, after the heading, expansion, incisors and IPR.
  EXPECT_TRUE(warn[4]);
  // The setup texts follow the language down to the decimal sign: 1.234 reads 1,23 in Italian.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(setup::result_lines(s)[1].text,
            "Espansione: 1,23 mm per lato nei denti posteriori, 0,50 ai canini");
}

// --- review -------------------------------------------------------------------------

qva_model::ReviewRecord record(ScanRole arch, qva_model::ReviewKind kind, std::optional<uint8_t> tooth = std::nullopt) {
  qva_model::ReviewRecord r;
  r.arch = arch;
  r.kind = kind;
  if (tooth) r.fdi = fdi(*tooth);
  r.computed = r.proposed = "easy";
  r.options = {"easy", "moderate"};
  return r;
}

// One list of three records is built up step by step and then used for titles, filters and totals,
// so the order of the edits matters.
TEST_F(Panels, ReviewTitlesDecisionsAndFilters) {
  using K = qva_model::ReviewKind;
  using S = qva_model::ReviewStatus;
  std::vector<qva_model::ReviewRecord> lower_only{record(ScanRole::Lower, K::Complexity),
                                                  record(ScanRole::Lower, K::Attachment, 33)};
  // The arch is named in a title only when both arches have records; here both are lower.
  EXPECT_EQ(review::title(lower_only[0], review::both_arches(lower_only)), "Case difficulty");
  auto both = lower_only;
  both.push_back(record(ScanRole::Upper, K::Complexity));
  ASSERT_TRUE(review::both_arches(both));
  EXPECT_EQ(review::title(both[2], true), "Case difficulty, Upper arch");
  both[1].proposed = "rotation";
  // A tooth's row does not name the arch even with both present, since the number 33 already tells
  // it.
  EXPECT_EQ(review::row_text(both[1], true), "Attachment, tooth 33: Rotation");
  EXPECT_EQ(review::value_words("bodily_anchorage"), "Bodily movement or anchorage");
  // A value without a translation is shown as it is stored, not dropped.
  EXPECT_EQ(review::value_words("odd_value"), "odd_value");

  // Decision times are the UTC day and clock time of the stored seconds.
  struct Row {
    S status;
    std::optional<uint64_t> at;
    const char* text;
  };
  // The seconds are cut, not rounded: 951868799 is 23:59:59 on 29 February 2000 and reads 23:59 on
  // that day. Zero is a real time and gives 1970, whereas a missing time leaves the brackets
  // empty.
  const Row rows[] = {
      {S::Pending, std::nullopt, "Preset: Easy, to review"},
      {S::Accepted, 1772892300, "Confirmed: Easy (07/03/2026 14:05 UTC)"},
      {S::Rejected, 0, "Computed value kept: Easy (01/01/1970 00:00 UTC)"},
      {S::Modified, 951868799, "Changed: Easy (29/02/2000 23:59 UTC)"},
      {S::Accepted, std::nullopt, "Confirmed: Easy ()"},
  };
  for (const Row& r : rows) {
    auto rec = record(ScanRole::Upper, K::Complexity);
    rec.status = r.status;
    // A pending record has no decided value, so its text has to come from the proposed one.
    rec.decided = r.status == S::Pending ? "" : "easy";
    rec.decided_at = r.at;
    EXPECT_EQ(review::decision_words(rec), r.text);
  }

  // From here record 0 is decided, 1 and 2 are pending, and 1 also carries a note. The filters and
  // totals below rest on this.
  both[0].status = S::Accepted;
  both[1].note = "check_numbering";
  both[1].detail = json(R"({"nearest": "canine"})");
  EXPECT_EQ(*review::note_words(both[1]), "The diameters look more like a Canine: check the numbering.");
  using F = review::Filter;
  // Filters return positions in the given list and keep its order, so a row can be traced back to
  // its record.
  EXPECT_EQ(review::filtered(both, F::All, std::nullopt), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(review::filtered(both, F::Pending, std::nullopt), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(review::filtered(both, F::Notes, std::nullopt), (std::vector<size_t>{1}));
  EXPECT_EQ(review::filtered(both, F::SelectedTooth, 33), (std::vector<size_t>{1}));
  // With no tooth selected the tooth filter gives nothing, not the full list. The number 19, which
  // is no FDI tooth, gives nothing either.
  EXPECT_TRUE(review::filtered(both, F::SelectedTooth, std::nullopt).empty());
  EXPECT_TRUE(review::filtered(both, F::SelectedTooth, 19).empty());
  const auto lines = review::result_lines(both);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "To review: 2. Decided: 1.");
  EXPECT_EQ(lines[1].text, "1 with a note to check");
  EXPECT_TRUE(lines[1].warning);
}

// Checks the explanations under a record. Its detail is loose JSON, so each kind is also given
// members of the wrong type, which must be passed over without losing the rest.
TEST_F(Panels, ReviewMethodLines) {
  using K = qva_model::ReviewKind;
  // Movements are told apart by position: the third number is extrusion, the fourth torque and the
  // sixth rotation. Lengths show two decimals and angles one. The 0.04 is too small to be listed.
  EXPECT_EQ(review::movement_words(json("[0.04, 0, 0.3, 0, 0, -12.34]")),
            (std::vector<std::string>{"Extrusion / intrusion +0.30 mm", "Rotation -12.3 °"}));
  EXPECT_TRUE(review::movement_words(json(R"({"a": 1})")).empty());
  // A record without flags still gets a second line, saying that no criterion is exceeded.
  auto risk = record(ScanRole::Lower, K::MovementRisk, 33);
  risk.detail = json(R"({"movement": [0, 0, 0, 4, 0, 0]})");
  EXPECT_EQ(review::method_lines(risk), (std::vector<std::string>{"Planned movement: Crown torque +4.0 °.",
                                                                  "No criterion of low predictability is exceeded."}));
  // A movement that is not a list reads "none" and the aligner count still follows it. Of the
  // flags, the text is explained and the number 3 skipped.
  risk.detail = json(R"({"movement": "x", "aligners": 12, "flags": ["torque", 3]})");
  EXPECT_EQ(review::method_lines(risk),
            (std::vector<std::string>{"Planned movement: none. Aligners for the tooth: 12.",
                                      "Torque over 3 degrees: power ridge or attachment."}));
  auto suit = record(ScanRole::Upper, K::AlignerSuitability);
  // A distalization that is not a number reads 0.00, and the number among the problems is skipped.
  suit.detail = json(R"({"discrepancy_mm": 2.5, "distal_mm": "?", "problems": ["extraction", 4]})");
  EXPECT_EQ(review::method_lines(suit),
            (std::vector<std::string>{"Discrepancy +2.50 mm (extraction when the crowding is above 8 mm); planned "
                                      "distalization 0.00 mm (predictable below 2 mm per side).",
                                      "The crowding is beyond the extraction threshold."}));
  auto att = record(ScanRole::Upper, K::Attachment, 13);
  // The explanation follows the computed value; the proposed one is still "easy" from record().
  att.computed = "root_control";
  EXPECT_EQ(review::method_lines(att).back(), "Power ridge or attachment for torque or root control.");
  EXPECT_EQ(review::decide_params("upper:complexity:arch", "confirm"),
            json(R"({"key": "upper:complexity:arch", "action": "confirm"})"));
}

// --- bite ---------------------------------------------------------------------------

TEST_F(Panels, BiteRegistrationLinesKeepTheirPoint) {
  // Checks the registration summary, its reasons to check and the way the sides of several scans
  // are put together.
  qva_model::BiteRegistration reg;
  qva_model::BiteScanFit a, b, c;
  a.scan = "bite-right.stl";
  a.side = "right";
  a.lower.rms_mm = 0.0814;
  a.upper.rms_mm = 0.1234;
  a.lower.n_teeth = 5;
  a.upper.n_teeth = 2;
  a.lower.area_mm2 = 120.4;
  a.upper.area_mm2 = 98.6;
  // Copying before the side is changed gives three scans with equal fits, so that only name and
  // side differ.
  b = a;
  b.scan = "bite-right-2.stl";
  c = a;
  c.scan = "bite-front.stl";
  c.side = "both";
  reg.scans = {a};
  // 0.125 is exact in binary, so the half goes to the even digit and reads 0.12.
  reg.penetration_mm = 0.125;
  // A reason is a code with parts split by colons. With "upper" it reports that arch's 2 teeth;
  // without an arch it reports the lower arch's 5. An unknown code is shown by its first part
  // alone.
  reg.reasons = {"few_teeth:bite-right.stl:upper", "few_teeth:bite-right.stl", "weird:x"};
  // The last argument is the opening in mm. At 0 no line about an opened bite appears.
  const auto one = bite::registration_lines(reg, qva_model::BiteMethod::Registration, 0);
  ASSERT_EQ(one.size(), 5u);
  // The larger of the two arch deviations is reported: 0.1234 of the upper arch, not 0.0814 of the
  // lower.
  EXPECT_EQ(one[0], "Bite registered from 1 buccal scan (right): largest RMS deviation 0.123 mm, interpenetration "
                    "0.12 mm.");
  EXPECT_EQ(one[1], "To check: bite-right.stl: only 2 teeth of the upper arch in the bite (4 recommended).");
  EXPECT_EQ(one[2], "To check: bite-right.stl: only 5 teeth of the lower arch in the bite (4 recommended).");
  EXPECT_EQ(one[3], "To check: weird");
  reg.scans = {a, b, c};
  // "right" occurs twice and is named once, and "both sides" comes first although its scan is the
  // last in the list.
  EXPECT_EQ(bite::scan_sides(reg.scans), "both sides, right");
  EXPECT_EQ(bite::registration_line(reg), "From 3 bite scan(s): both sides, right.");
  // Once no scan has a side the line says so, instead of ending in an empty list.
  reg.scans[0].side.reset();
  reg.scans[1].side.reset();
  reg.scans[2].side.reset();
  EXPECT_EQ(bite::registration_line(reg), "From 3 bite scan(s): side unknown.");
  // Italian words, but the numbers keep their point.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  reg.scans = {a};
  const auto it = bite::registration_lines(reg, qva_model::BiteMethod::ThreePoints, 0.254);
  EXPECT_NE(it[0].find("0.123"), std::string::npos) << it[0];
  EXPECT_NE(it[0].find("scansione vestibolare"), std::string::npos) << it[0];
  EXPECT_EQ(it[1], "Morso aperto di 0.25 mm per togliere la compenetrazione.");
  // The scan's own line gives both deviations, lower arch first.
  EXPECT_NE(it.back().find("RMS 0.081 / 0.123 mm"), std::string::npos) << it.back();
}

// --- analysis -----------------------------------------------------------------------

TEST_F(Panels, AnalysisBadgeThresholds) {
  using V = leaf::Verdict;
  EXPECT_EQ(leaf::difference_text(0.05), "0.1");  // 0.05 is just below 0.05 in binary: no "+"
  EXPECT_EQ(leaf::difference_text(0.06), "+0.1");
  EXPECT_EQ(leaf::difference_text(-0.4), "-0.4");
  // The limits of 0.5 belong to the balanced band: crowding starts above it and spacing below
  // -0.5.
  EXPECT_EQ(leaf::space_verdict(0.5), (V{"ws-ca-balanced", 2}));
  EXPECT_EQ(leaf::space_verdict(0.51), (V{"ws-ca-crowding", 3}));
  EXPECT_EQ(leaf::space_verdict(-0.51), (V{"ws-ca-spacing", 1}));
  // A value of 1.0 already leaves the perfect band, but 3, 6 and 9 still belong to the band they
  // close.
  const std::pair<double, const char*> little[] = {{0.99, "ws-ca-little-perfect"}, {1.0, "ws-ca-little-minimal"},
                                                   {3.0, "ws-ca-little-minimal"},  {6.0, "ws-ca-little-moderate"},
                                                   {9.0, "ws-ca-little-severe"},   {9.01, "ws-ca-little-very-severe"}};
  for (const auto& [l, key] : little) EXPECT_EQ(leaf::little_verdict(l).key, key) << l;
  // 20.4 is still easy and 20.5 is moderate, as if the score were first rounded to 20 and 21.
  // Negative scores count as easy.
  const std::pair<double, const char*> score[] = {{20.4, "ws-ca-level-easy"}, {20.5, "ws-ca-level-moderate"},
                                                  {-3, "ws-ca-level-easy"},   {40.6, "ws-ca-level-difficult"},
                                                  {60.5, "ws-ca-level-very-complex"}};
  for (const auto& [s, key] : score) EXPECT_EQ(leaf::complexity_verdict(s).key, key) << s;
}

// Covers the patch for a moved segmentation slider, picked by index, and the lines about finished
// runs.
TEST_F(Panels, SegmentationPatchAndStoredRuns) {
  const qva_model::SegmentationSettings stored;
  EXPECT_EQ(leaf::seg_patch(stored, 0, 42000.f), json(R"({"target_faces": 42000})"));
  EXPECT_TRUE(leaf::seg_patch(stored, 0, 42000.f)->at("target_faces").is_number_unsigned());
  // The value is rounded to the slider's step before it is compared with the stored one: 0.2049
  // becomes 0.20, which is no change, so there is no patch.
  EXPECT_EQ(leaf::seg_patch(stored, 1, 0.2049f), std::nullopt);
  EXPECT_EQ(leaf::seg_patch(stored, 1, 0.206f), json(R"({"eta_convex": 0.21})"));
  EXPECT_EQ(leaf::seg_patch(stored, 2, 1.04f), std::nullopt);
  // Here the half goes up: 2.25 is sent as 2.3, unlike the display texts above, where 1.25 reads
  // 1.2.
  EXPECT_EQ(leaf::seg_patch(stored, 2, 2.25f), json(R"({"sigma": 2.3})"));
  EXPECT_EQ(leaf::seg_patch(stored, 3, 1.0f), std::nullopt);
  // A null state stands for no runs and must not be read.
  EXPECT_TRUE(leaf::case_seg_runs(nullptr).empty());
  AlignersState s;
  // The seconds are rounded before they are split, so 75.6 becomes 76 and reads 1 min 16 s.
  s.segmentation_runs[ScanRole::Lower] = {13, 75.6};
  EXPECT_EQ(leaf::seg_lines(leaf::case_seg_runs(&s)), std::vector<std::string>{"13 teeth separated in 1 min 16 s"});
  // With a second arch each line names its own, and upper comes first although it was added later.
  s.segmentation_runs[ScanRole::Upper] = {14, 5};
  EXPECT_EQ(leaf::seg_lines(leaf::case_seg_runs(&s)),
            (std::vector<std::string>{"Upper: 14 teeth separated in 5 s", "Lower: 13 teeth separated in 1 min 16 s"}));
}

// Every workspace message reads in both languages (a syntax slip in a
// message file drops the message silently).
TEST_F(Panels, EveryMessageReadsInBothLanguages) {
  // The keys are read from the English message file itself, so a message added there is checked
  // without touching this test.
  std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/../../en/qv-workspace.ftl");
  ASSERT_TRUE(in);
  // Matches a message name at the start of a line; indented lines that continue a message are left
  // out.
  const std::regex key(R"(^(ws-[a-z0-9-]+) =)");
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);)
    if (std::smatch m; std::regex_search(line, m, key)) keys.push_back(m[1]);
  // Guards against a list that is empty or cut short, with which the loop below would pass without
  // checking much.
  EXPECT_GT(keys.size(), 600u);
  for (auto lang : {qv_i18n::Lang::En, qv_i18n::Lang::It}) {
    ASSERT_TRUE(qv_i18n::set_language(lang));
    for (const auto& k : keys) {
      (void)leaf::t(k);
      EXPECT_TRUE(qv_i18n::has(k)) << k;
    }
  }
}

}  // namespace
}  // namespace qv_workspace
