/*
 * Checks the UTF-8, quoting and trimming helpers against fixed inputs. Validation and lossy repair
 * are tested from one table, so that the two cannot come to different views of the same bytes.
 */
#include "qv_base/text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(Utf8, ValidAndLossyAgree) {
  // A sequence that is cut off but valid so far gives one replacement character, as E2 82 does
  // before the z; bytes that cannot belong to a valid sequence give one each.
  struct Case {
    std::string in;
    std::string lossy;
  } cases[] = {
      {"", ""},
      {"plain ascii, longer than eight bytes", "plain ascii, longer than eight bytes"},
      {"a\xff\xe2\x82z\xf0\x9f\x98\x80", "a\uFFFD\uFFFDz\U0001F600"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},              // overlong lead bytes
      {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},      // overlong three-byte form
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},      // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD"},                  // truncated at the end
      {"12345678\xc3\xa9", "12345678\u00e9"},
      {"x\0y"s, "x\0y"s},
  };
  for (const auto& c : cases) {
    const std::string lossy = qv_base::utf8_lossy(c.in);
    EXPECT_EQ(lossy, c.lossy) << c.in;
    EXPECT_EQ(qv_base::valid_utf8(c.in), lossy == c.in) << c.in;
    EXPECT_TRUE(qv_base::valid_utf8(lossy));
  }
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(qv_base::quoted(""), "\"\"");
  EXPECT_EQ(qv_base::quoted("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
  EXPECT_EQ(qv_base::quoted("\n\r\t"s + '\0'), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(qv_base::quoted("\x1b\x7f\x01"), "\"\\u{1b}\\u{7f}\\u{1}\"");
  // Bytes above ASCII pass through unchanged, even FF, which is not valid UTF-8.
  EXPECT_EQ(qv_base::quoted("\u00e9\xff"), "\"\u00e9\xff\"");
  // The default writes a null byte in the short form; this option asks for the braces form.
  EXPECT_EQ(qv_base::quoted("a"s + '\0', qv_base::QuotedNul::unicode), "\"a\\u{0}\"");
}

TEST(TrimAscii, StripsOnlyAsciiWhiteSpaceAtTheEnds) {
  EXPECT_EQ(qv_base::trim_ascii(" \t\r\n\v\fa b\f\v\n"), "a b");
  EXPECT_EQ(qv_base::trim_ascii(" \t "), "");
  EXPECT_EQ(qv_base::trim_ascii(""), "");
  // A no-break space is not ASCII white space.
  EXPECT_EQ(qv_base::trim_ascii("\xc2\xa0x "), "\xc2\xa0x");
}
