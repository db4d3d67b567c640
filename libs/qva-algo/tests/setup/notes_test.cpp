// Setup notes: the JSON form, written sorted by key, read in both forms.
#include <gtest/gtest.h>

#include "qva_algo/setup/notes.hpp"

namespace qva_algo::setup {
namespace {

using qv_json::Value;

// n must be an existing tooth number, since the result is dereferenced at once.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }
// The text must be well-formed JSON, so that a failing row is the reader's verdict and not the
// parser's.
Value parse(const char* t) { return *qv_json::parse(t); }

TEST(SetupNotes, EveryKindRoundTrips) {
  // One note of each kind, in the order of the variant's alternatives. The checks below the loop
  // pick notes by position, so a new entry in the middle moves them too.
  const std::vector<Note> all = {
      note::OutOfAligner{{fdi(18), fdi(28)}},
      note::ArchLine{true},
      note::Scope{AlignScope::Premolars},
      note::LockedOffLine{{fdi(13), 0.4, 6.0}},
      note::Locked{{fdi(13)}},
      note::Evaluation{{{fdi(11), 0.5, 2.0}}, {fdi(12)}},
      note::Anchors{{}, {}},
      note::Held{{fdi(17)}},
      note::Moved{3, 14, 1.5, 0.75},
      note::NothingToMove{},
      note::Expansion{1.0, 0.5},
      note::Ipr{0.4, 2},
      note::Incisors{-0.5},
      note::Midline{0.1},
      note::AnchorsNotDerotated{{{fdi(16), 2.0}}},
      note::PartialDerotation{{{fdi(44), 6.5}}},
      note::UnresolvedCrowding{0.3, 0.2},
      note::Spacing{1.0},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    // Ties list position to variant index: entry 8 must be Moved, the ninth alternative.
    ASSERT_EQ(all[i].index(), i);
    // The value goes straight back to the reader without passing through text, so exact comparison
    // of doubles is fair here.
    const Value v = serialize(all[i]);
    auto back = deserialize(v);
    ASSERT_TRUE(back) << v.dump() << ": " << back.error();
    EXPECT_EQ(*back, all[i]) << v.dump();
  }
  // Sorted keys put "of" last although 14 is the second field of the note.
  EXPECT_EQ(qv_json::dump(serialize(all[8])), R"({"count":3,"kind":"moved","max_mm":1.5,"mean_mm":0.75,"of":14})");
  // Keys are sorted inside the nested tooth as well, the tooth number is a bare integer, and a
  // whole double keeps its fraction: 6.0, not 6.
  EXPECT_EQ(qv_json::dump(serialize(all[3])),
            R"({"kind":"locked_off_line","tooth":{"fdi":13,"off_mm":0.4,"rot_deg":6.0}})");
  // Empty lists are written out and not dropped.
  EXPECT_EQ(qv_json::dump(serialize(all[6])), R"({"aligned_in_place":[],"kind":"anchors","teeth":[]})");
  EXPECT_EQ(qv_json::dump(serialize(all[9])), R"({"kind":"nothing_to_move"})");
  EXPECT_EQ(serialize(all).size(), 18u);
}

TEST(SetupNotes, ReaderTable) {
  struct Case {
    const char* json;
    bool ok;
  };
  // In the object form key order is free and unknown keys are ignored, even in a nested tooth, but
  // a missing field fails. The array form has the kind first and then exactly its fields, so one
  // value too many or too few fails. A whole number is accepted for a millimetre field, while 11.0
  // is refused as a tooth.
  const Case cases[] = {
      {R"({"kind": "nothing_to_move"})", true},
      {R"({"kind": "nothing_to_move", "mm": 3})", true},
      {R"(["nothing_to_move"])", true},
      {R"(["nothing_to_move", 1])", false},
      {R"({"kind": "spacing"})", false},
      {R"({"kind": "spacing", "mm": 1})", true},
      {R"({"mm": 1, "kind": "spacing", "other": true})", true},
      {R"({"kind": "spacing", "mm": null})", false},
      {R"({"kind": "spacing", "mm": "1"})", false},
      {R"({"kind": "Spacing", "mm": 1})", false},
      {R"({"kind": 17, "mm": 1})", false},
      {R"({"mm": 1})", false},
      {R"("spacing")", false},
      {R"(["spacing", 1])", true},
      {R"(["spacing"])", false},
      {R"(["spacing", 1, 2])", false},
      {R"({"kind": "held", "teeth": [11]})", true},
      {R"({"kind": "held", "teeth": [19]})", false},
      {R"({"kind": "held", "teeth": [0]})", false},
      {R"({"kind": "held", "teeth": [11.0]})", false},
      {R"({"kind": "held", "teeth": ["11"]})", false},
      {R"({"kind": "held", "teeth": 11})", false},
      {R"({"kind": "ipr", "total_mm": 1, "contacts": -1})", false},
      {R"({"kind": "ipr", "total_mm": 1, "contacts": 2.5})", false},
      {R"({"kind": "arch_line", "drawn": 1})", false},
      {R"({"kind": "scope", "scope": "molars"})", false},
      {R"({"kind": "locked_off_line", "tooth": [13, 0.4, 6]})", true},
      {R"({"kind": "locked_off_line", "tooth": {"fdi": 13, "off_mm": 0.4}})", false},
      {R"({"kind": "evaluation", "to_align": [{"fdi": 11, "off_mm": 1, "rot_deg": 2, "x": 0}], "in_place": []})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(deserialize(parse(c.json)).has_value(), c.ok) << c.json;
  // The integer 1 arrives as the double 1.0.
  EXPECT_EQ(std::get<note::Spacing>(*deserialize(parse(R"({"kind": "spacing", "mm": 1})"))).mm, 1.0);
  // A number that is not finite is written as null, which does not read.
  const Value nan = serialize(note::Spacing{std::nan("")});
  EXPECT_TRUE(nan["mm"].is_null());
  // Such a note can be written but not read back, like the row with a null mm above.
  EXPECT_FALSE(deserialize(nan));
}

}  // namespace
}  // namespace qva_algo::setup
