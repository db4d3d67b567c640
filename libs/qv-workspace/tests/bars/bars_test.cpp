// The helpers of the bars: byte counts, glyphs, the job text, the shortcut
// list and when undo and redo are offered.
#include <gtest/gtest.h>

#include "../core/support.hpp"
#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/core/text.hpp"

namespace {

namespace ui = qv_workspace::ui;
using qv_workspace::t;

// Units are decimal and chosen before rounding, so 999'999 stays in kB and reads "1000 kB" instead
// of moving up to "1 MB". Only GB carries a decimal. The last case is the largest `uint64_t`,
// which must not overflow while rounding.
TEST(Bars, FormatBytes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 kB"},           {999'999, "1000 kB"},           {1'000'000, "1 MB"},
      {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"}, {1'550'000'000, "1.6 GB"},
      {1'499, "1 kB"},       {18'446'744'073'709'551'615ull, "18446744073.7 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(ui::format_bytes(n), text) << n;
}

TEST(Bars, GlyphsByExactName) {
  EXPECT_EQ(qv_workspace::icons::glyph("tooth"), "\uE9CC");
  EXPECT_EQ(qv_workspace::icons::glyph("mouth"), qv_workspace::icons::glyph("tooth"));
  EXPECT_EQ(qv_workspace::icons::glyph("arrows-out-line-horizontal"), "\uE534");
  // Names are case-sensitive; a wrong case and an empty name both give the same fallback glyph.
  EXPECT_EQ(qv_workspace::icons::glyph("Tooth"), "\uECE0");
  EXPECT_EQ(qv_workspace::icons::glyph(""), "\uECE0");
  // Three bytes are one UTF-8 character of this range, so a name with a trailing space still
  // yields a single glyph.
  EXPECT_EQ(qv_workspace::icons::glyph("tooth ").size(), 3u);
}

TEST(Bars, JobTextSaysTheMessageOnlyWhenItAddsSomething) {
  const std::string title = t("ws-job-import");
  EXPECT_EQ(ui::job_text("ws-job-import", {std::string("ws-job-import"), 0.5f}, false), title);
  EXPECT_EQ(ui::job_text("ws-job-import", {std::nullopt, 0.5f}, false), title);
  // A message is appended only when it differs from the title; once the job is stopping, that
  // notice takes the message's place.
  EXPECT_EQ(ui::job_text("ws-job-import", {std::string("ws-job-save"), 0.5f}, false),
            title + " \u00B7 " + t("ws-job-save"));
  EXPECT_EQ(ui::job_text("ws-job-import", {std::string("ws-job-save"), 0.5f}, true),
            title + " \u00B7 " + t("ws-job-stopping"));
}

TEST(Bars, ShortcutListAndUndoRedo) {
  wstest::Built b = wstest::headless();
  b->shortcut_labels["fake.nowhere"] = "Q";  // no such command: no row
  const auto rows = ui::shortcut_rows(*b);
  // Thirteen fixed rows come first, ending with F1 at index 12, then the three module shortcuts
  // that have a command.
  ASSERT_EQ(rows.size(), 13u + 3u);
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Ctrl Z", t("undo")}));
  EXPECT_EQ(rows[12].first, "F1");
  // Module shortcuts in the byte order of their texts.
  EXPECT_EQ(rows[13].first, "A");
  // A space (0x20) sorts before a plus sign (0x2B), which puts "Ctrl + T" ahead of "Ctrl+B"
  // despite the letters.
  EXPECT_EQ(rows[14].first, "Ctrl + T");
  EXPECT_EQ(rows[15].first, "Ctrl+B");

  EXPECT_FALSE(ui::can_undo(*b));
  b->run_leaf("fake.segment");
  wstest::settle(*b);
  EXPECT_TRUE(ui::can_undo(*b));
  EXPECT_FALSE(ui::can_redo(*b));
  {
    auto done = std::make_shared<bool>(false);
    wstest::start_fake_save(*b, done);
    EXPECT_TRUE(ui::can_undo(*b));  // a save does not block
    *done = true;
  }
  {
    // Keeps `fake.block` running until the scope ends, so undo is checked in the middle of a
    // command.
    wstest::Held held;
    b->run_leaf("fake.block");
    EXPECT_FALSE(ui::can_undo(*b));
  }
  wstest::settle(*b);
  ASSERT_TRUE(b->undo());
  EXPECT_TRUE(ui::can_redo(*b));
}

}  // namespace
