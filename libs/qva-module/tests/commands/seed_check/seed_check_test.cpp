/*
 * Tests the check that looks for teeth separated or numbered wrongly, from its texts up to the
 * whole command. The text test feeds hand-made reports to the describe functions in both
 * languages. The others run the registered command on a labelled lower arch, first as a plain
 * report and then with "correct", which may join teeth, separate again and renumber. They compare
 * the JSON reply with the seeds, labels and doubts stored in the resulting case.
 */
#include <gtest/gtest.h>

#include "../../fixtures.hpp"
#include "../teeth_cases.hpp"
#include "qv_i18n/i18n.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/seed_check.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module_test;
using qv_command::CommandError;
using qv_json::Value;
namespace sc = qva_algo::seed_check;
namespace ck = qva_module::commands::seed_check;
using qva_algo::anatomy::Arch;

// Looks the command up by its id and dereferences the result at once, so the module has to be
// loaded first; the tests call loader() for that.
qv_command::CommandResult<qv_module_api::RunOutput> check(const qv_case::CaseState& s, const char* p) {
  return qva_module::commands::find("aligners.preparation.segmentation.check")
      ->execute(s, Value::parse(p), qv_jobs::JobCtx::detached());
}

TEST(CheckTexts, IssuesActionsAndNotesInBothLanguages) {
  qva_module::loader();
  sc::Report report;
  // The spans are start and end positions along the arch. 31 covers 5.5 mm and 41 covers 5.5 mm;
  // together they run from -3.4 to 7.5, which gives the 10.9 mm in the text.
  report.spans = {{31, {2.0, 7.5}}, {41, {-3.4, 2.1}}};
  // A boundary of 14.6 mm between 31 and 41, the same pair and length as in the NoFold issue
  // described below.
  report.weak = {{0, 0, 14.6, 0.0, 31, 41}};
  ASSERT_EQ(ck::kept_apart(report, Arch::Lower), (std::vector<std::pair<uint16_t, uint16_t>>{{31, 41}}));
  sc::Report plain = report;
  // Without the spans the joint width cannot be worked out, so the same weak boundary no longer
  // counts as kept apart. This report gives the plain text for the pair.
  plain.spans.clear();
  EXPECT_TRUE(ck::kept_apart(plain, Arch::Lower).empty());
  const sc::Issue narrow{sc::IssueKind::Narrow, 0, 0, 0, 11, 4.24};
  const sc::Issue wide{sc::IssueKind::Wide, 0, 0, 0, 16, 12.96};
  const sc::Issue fold{sc::IssueKind::NoFold, 31, 41, 14.6, 0, 0};
  // The same pair as fold in the other order, while the report lists it as 31, 41.
  const sc::Issue reversed{sc::IssueKind::NoFold, 41, 31, 14.6, 0, 0};
  const sc::NumberNote uncertain{sc::NoteKind::Uncertain, 0, 0, {{14, 15}, {24, 25}}};
  const sc::NumberNote lone{sc::NoteKind::OnePremolar, 2, 24, {}};
  struct Want {
    std::string en, it;
  };
  // The texts are held as functions and not as strings, because each one must be made in the
  // language set at the moment of the call. The numbers also show the rounding: 4.24 becomes 4.2,
  // 12.96 becomes 13.0, and the boundary of 14.6 is given as 15.
  const std::vector<std::pair<std::function<std::string()>, Want>> cases = {
      {[&] { return ck::describe_issue(narrow, report, Arch::Upper); },
       {"11 is only 4.2 mm wide along the arch", "11 largo solo 4.2 mm lungo l'arcata"}},
      {[&] { return ck::describe_issue(wide, report, Arch::Upper); },
       {"16 is 13.0 mm wide along the arch (more than one tooth)", "16 largo 13.0 mm lungo l'arcata (più di un dente)"}},
      {[&] { return ck::describe_issue(fold, plain, Arch::Lower); },
       {"31 and 41 have no groove between them (a boundary of 15 mm over the crown)",
        "31 e 41 senza solco interdentale tra loro (confine di 15 mm sopra la corona)"}},
      {[&] { return ck::describe_issue(fold, report, Arch::Lower); },
       {"31 and 41 have no clear groove between them, but they are not two parts of one tooth (10.9 mm together along "
        "the arch): kept as two teeth, check the boundary between them",
        "31 e 41 senza un solco netto tra loro, ma non sono due parti di un solo dente (10.9 mm insieme lungo "
        "l'arcata): restano due denti, controlla il confine tra loro"}},
      // Kept apart only in the other order: the plain text.
      {[&] { return ck::describe_issue(reversed, report, Arch::Lower); },
       {"41 and 31 have no groove between them (a boundary of 15 mm over the crown)",
        "41 e 31 senza solco interdentale tra loro (confine di 15 mm sopra la corona)"}},
      {[&] { return ck::describe_action(sc::Action::split_of(13, 4.5)); },
       {"13 held two teeth: split in two", "13 conteneva due denti: diviso in due"}},
      {[&] { return ck::describe_action(sc::Action::merge_of(21, 22)); },
       {"21 and 22 were parts of the same tooth: joined as 21",
        "21 e 22 erano parti dello stesso dente: uniti come 21"}},
      {[&] { return ck::describe_action(sc::Action::drop_of(17)); },
       {"17 was not a whole tooth: its mark was removed", "17 non era un dente intero: segno rimosso"}},
      {[&] { return ck::describe_note(uncertain); },
       {"numbering uncertain from the widths alone (14 or 15, 24 or 25)",
        "numerazione incerta dalle sole larghezze (14 o 15, 24 o 25)"}},
      {[&] { return ck::describe_note(lone); },
       {"only one premolar in quadrant 2 (24): the widths do not tell the first from the second premolar",
        "un solo premolare nel quadrante 2 (24): primo e secondo premolare non si distinguono dalle larghezze"}},
  };
  for (const auto& [make, want] : cases) EXPECT_EQ(make(), want.en);
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  for (const auto& [make, want] : cases) EXPECT_EQ(make(), want.it);
  // The language holds for the whole process, so it is set back for the tests that run after this
  // one.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
}

TEST(SeparationCheck, ReportsOnlyAndStoresTheDoubtsAfterTheNumberingOnes) {
  qva_module::loader();
  auto c = labelled_pair({ScanRole::Lower});
  AlignersState s = aligners(c);
  // The two lists play different parts: the numbering doubt must be carried over, while the old
  // segmentation doubt must be replaced by what this check finds.
  s.numbering_doubts[ScanRole::Lower] = {"a doubt of the numbering"};
  s.segmentation_doubts[ScanRole::Lower] = {"an old doubt"};
  put(c, s);
  auto r = check(c, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  EXPECT_FALSE(out.contains("upper"));
  EXPECT_EQ(out.at("skipped"), Value::array());
  EXPECT_EQ(out.at("invalidated"), Value::array());
  const Value& lower = out.at("lower");
  EXPECT_EQ(lower.begin().key(), "actions");
  // Without "correct" the command only reports, so no round is run and the lists of changes stay
  // empty.
  EXPECT_EQ(lower.at("rounds"), 0);
  for (const char* k : {"actions", "corrections", "renumbered", "notes"}) EXPECT_EQ(lower.at(k), Value::array()) << k;
  // One span for each seed of the fixture's lower arch.
  EXPECT_EQ(lower.at("spans").size(), pair().lower.seeds.size());
  EXPECT_EQ(lower.at("problems").size(), lower.at("issues").size());
  // Builds the expected doubts in order: the numbering doubt first, then the problems of this
  // check. The old doubt must not come back.
  std::vector<std::string> want{"a doubt of the numbering"};
  for (const auto& p : lower.at("problems")) want.push_back(p.get<std::string>());
  EXPECT_EQ(aligners(r->first).segmentation_doubts.at(ScanRole::Lower), want);
  // Marks and colours stay.
  EXPECT_EQ(aligners(r->first).labels, s.labels);
  EXPECT_EQ(aligners(r->first).seeds, s.seeds);
  // With correct and the true colours nothing is planned: no round.
  auto fixed = check(c, R"({"correct":true})");
  // The first result did not alter c, so this second run starts from the same labels and seeds.
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message();
  EXPECT_EQ(fixed->second.at("lower").at("rounds"), 0);
  EXPECT_EQ(aligners(fixed->first).labels, s.labels);
}

TEST(SeparationCheck, Refusals) {
  qva_module::loader();
  const auto lower = labelled_pair({ScanRole::Lower});
  const auto bare_pair = pair_case(true);
  // The cases are held by pointer, so the table does not copy them for each row.
  const struct {
    const qv_case::CaseState* state;
    const char* params;
    const char* text;
  } cases[] = {
      {&lower, R"({"arch":"upper"})", "the upper arch has no tooth colours"},
      {&lower, R"({"fix":true})", "parameters: "},
      {&lower, R"({"correct":null})", "parameters: "},
      {&lower, R"({"missing":[300]})", "parameters: "},
      {&lower, "[\"all\", false, false, [], 1]", "parameters: "},
      {&lower, R"({"missing":[19]})", "19 is not a valid tooth number"},
      {&lower, R"({"missing":[55]})", "55 is a deciduous (milk) tooth"},
      {&bare_pair, "null", "no arch has tooth colours"},
  };
  for (const auto& k : cases) {
    auto r = check(*k.state, k.params);
    ASSERT_FALSE(r.has_value()) << k.params;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid) << k.params;
    EXPECT_TRUE(r.error().text.starts_with(k.text)) << r.error().text;
  }
  // A short array is valid and is read by position, in contrast to the five-element one refused
  // above.
  EXPECT_TRUE(check(lower, R"(["lower", false])").has_value());
}

}  // namespace

namespace {

// The distal half of 47 coloured as 48 with a mark of its own: the check
// joins the two parts under 47, drops the mark of 48 and separates again.
TEST(SeparationCheck, CorrectsTwoPartsOfOneCrownAndSeparatesAgain) {
  qva_module::loader();
  auto c = labelled_pair({ScanRole::Lower});
  AlignersState s = aligners(c);
  // Takes a copy of the stored mesh, so the edits below do not touch the blob in the store; the
  // changed copy is inserted later under a new reference.
  auto m = **c.blobs.require(s.labels.at(ScanRole::Lower));
  auto& vl = *m.vertex_labels;
  double cy = 0;
  size_t n = 0;
  // Finds the mean y of the vertices of 47, the line along which the tooth is cut in two. It has
  // to be complete before the next loop starts to change labels.
  for (size_t i = 0; i < vl.size(); ++i)
    if (vl[i] == 47) cy += m.vertices[i][1], ++n;
  cy /= double(n);
  // Distal is away from the incisors (+y) along the arch: lower y here.
  std::array<double, 3> half{0, 0, 0};
  size_t k = 0;
  // Recolours the vertices behind the mean as 48 and sums their positions, from which the centre
  // of the new part is worked out for its mark.
  for (size_t i = 0; i < vl.size(); ++i)
    if (vl[i] == 47 && m.vertices[i][1] < cy) {
      vl[i] = 48;
      for (int d = 0; d < 3; ++d) half[d] += m.vertices[i][d];
      ++k;
    }
  // Makes sure the cut-off part is big enough to matter, and that the division below is not by
  // zero.
  ASSERT_GT(k, 50u);
  for (auto& h : half) h /= double(k);
  s.labels[ScanRole::Lower] = c.blobs.insert(std::move(m));
  // The part needs a mark as well as a colour, so that the case looks as if two teeth had been
  // marked there.
  s.seeds.push_back({fdi(48), half});
  s.settings.segmentation.target_faces = 5000;  // a quick separation
  put(c, s);
  // Drops the blobs the case no longer refers to, such as the colours from before the cut. What
  // the store holds afterwards then depends on the command alone.
  c.blobs.retain_only(c.referenced_blobs());

  auto r = check(c, R"({"arch":"lower","correct":true})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& lower = r->second.at("lower");
  ASSERT_GE(lower.at("rounds").get<int>(), 1) << lower.dump(1);
  // Boundaries kept apart remain (the fixture's contacts are shallow): the
  // numbers are not worked out again from the widths.
  EXPECT_FALSE(lower.at("kept_apart").empty());
  EXPECT_EQ(lower.at("notes"),
            Value::array({"the teeth were not numbered again from their widths: some teeth are still not plausible"}));
  EXPECT_EQ(lower.at("renumbered"), Value::array());
  // The merge keeps 47 and drops 48, so the larger part of the tooth's identity, its number and
  // its mark, comes from 47.
  EXPECT_EQ(lower.at("actions")[0], (Value{{"drop", 48}, {"keep", 47}, {"kind", "merge"}})) << lower.dump(1);
  EXPECT_EQ(lower.at("corrections")[0], "47 and 48 were parts of the same tooth: joined as 47");
  const auto& after = aligners(r->first);
  // The mark of 48 must go together with its colour; a mark left behind would seed the tooth again
  // at the next separation.
  EXPECT_TRUE(std::none_of(after.seeds.begin(), after.seeds.end(), [](const auto& sd) { return sd.fdi == fdi(48); }));
  EXPECT_NE(after.labels.at(ScanRole::Lower), s.labels.at(ScanRole::Lower));
  const auto labels = *r->first.blobs.require(after.labels.at(ScanRole::Lower));
  // Not one vertex may still carry 48 after the new separation.
  EXPECT_EQ(std::count(labels->vertex_labels->begin(), labels->vertex_labels->end(), 48), 0);
  // The old colours left the store; "labels" is not reported as cleared by
  // the new marks.
  EXPECT_FALSE(r->first.blobs.require(s.labels.at(ScanRole::Lower)).has_value());
  for (const auto& name : r->second.at("invalidated")) EXPECT_NE(name, "labels");
  const auto& doubts = after.segmentation_doubts.at(ScanRole::Lower);
  // The stored doubts hold the notes as well as the problems, so the remark that the teeth were
  // not renumbered reaches the user later on too.
  EXPECT_EQ(doubts.size(), lower.at("problems").size() + lower.at("notes").size());
}

}  // namespace

namespace {

// A shift no correction touches: the left quadrant of the lower arch
// numbered one up (31 coloured and marked 32, ..., 37 as 38), as a missing
// tooth not seen leaves it. With numbers in doubt, the check with correct
// numbers the crowns again from their widths; right numbers stay.
TEST(SeparationCheck, RepairsAShiftNoCorrectionTouched) {
  qva_module::loader();
  // The rows vary the shift and the stored doubt independently. The second shows that a shift is
  // repaired without any doubt on record, the third that a doubt alone does not make right numbers
  // change.
  const struct {
    const char* name;
    bool shifted;
    bool doubt;  // a doubt of the numbering stored
  } cases[] = {{"shifted, numbering in doubt", true, true},
               {"shifted, a third molar nobody looked for", true, false},
               {"right numbers in doubt", false, true}};
  for (const auto& k : cases) {
    auto c = labelled_pair({ScanRole::Lower});
    AlignersState s = aligners(c);
    // Copied before the shift, as the numbers the repair has to get back to.
    const auto truth = s.seeds;
    if (k.shifted) {
      auto m = **c.blobs.require(s.labels.at(ScanRole::Lower));
      // The tens digit is the quadrant: 31 / 10 is 3, so 31 becomes 32 and so on up to 37, which
      // becomes 38. Each vertex is visited once, so no label moves twice.
      for (auto& l : *m.vertex_labels)
        if (l / 10 == 3) ++l;
      s.labels[ScanRole::Lower] = c.blobs.insert(std::move(m));
      // The marks move with the colours; otherwise the two would contradict each other and the
      // case would not be a plain shift.
      for (auto& sd : s.seeds)
        if (sd.fdi.get() / 10 == 3) sd.fdi = fdi(uint8_t(sd.fdi.get() + 1));
    }
    if (k.doubt) s.numbering_doubts[ScanRole::Lower] = {"a doubt of the numbering"};
    s.settings.segmentation.target_faces = 5000;  // a quick separation
    put(c, s);
    // Removes the blobs the case no longer refers to, including the unshifted colours where they
    // were replaced.
    c.blobs.retain_only(c.referenced_blobs());
    auto r = check(c, R"({"arch":"lower","correct":true})");
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().message();
    const Value& lower = r->second.at("lower");
    const auto& after = aligners(r->first);
    // Reduces the seeds to the sorted tooth numbers of the lower arch, so that neither their order
    // nor marks of the other arch affect the comparison.
    auto sorted = [](std::vector<qva_model::Seed> v) {
      std::vector<uint8_t> out;
      for (const auto& sd : v)
        if (qva_model::in_arch(sd.fdi, ScanRole::Lower)) out.push_back(sd.fdi.get());
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(sorted(after.seeds), sorted(truth)) << k.name << ": " << lower.dump(1);
    // Seven teeth were shifted, so seven pairs are reported, the first being 32 back to 31: the
    // old number comes first, then the new one.
    EXPECT_EQ(lower.at("renumbered").size(), k.shifted ? 7u : 0u) << k.name;
    if (k.shifted) {
      EXPECT_EQ(lower.at("renumbered")[0], Value::array({32, 31})) << k.name;
      EXPECT_NE(after.labels.at(ScanRole::Lower), s.labels.at(ScanRole::Lower)) << k.name;
    } else {
      // Here the seeds are compared in full, with order and positions, because nothing at all
      // should have moved.
      EXPECT_EQ(after.seeds, s.seeds) << k.name;
    }
    // The numbering's doubt stays with the numbers it was raised on.
    if (k.doubt) {
      // The repair changes the numbers but leaves this list alone, in the shifted case as in the
      // right one.
      EXPECT_EQ(after.numbering_doubts.at(ScanRole::Lower), s.numbering_doubts.at(ScanRole::Lower)) << k.name;
    }
  }
}

}  // namespace
