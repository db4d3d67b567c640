/*
 * Pins the exact output of the HTML building blocks: escaping, number and date formats, table rows
 * and headings, the page shell, inline images and the tag checker. The parts lean on each other: a
 * heading looks up its text and then escapes it, and a finished page goes back through the
 * checker. Results are compared as complete strings, so one changed character in the markup shows
 * here. The Base64 test also needs a shell with the base64 command and a writable temporary
 * directory.
 */
#include "qva_algo/report/html.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "tidy.hpp"

namespace qva_algo::report::html {
namespace {

TEST(ExportHtml, EscapeNumbersAndDates) {
  EXPECT_EQ(esc("a&b<c>d\"e'f è"), "a&amp;b&lt;c&gt;d&quot;e&#39;f è");
  EXPECT_EQ(esc(""), "");
  // 91.25 and -1.5 are exact in binary, so these are true ties and go to the even digit: 91.2 and
  // -2.
  EXPECT_EQ(num(Lang::En, 91.25, 1), "91.2");
  EXPECT_EQ(num(Lang::It, 91.25, 1), "91,2");
  // A value that rounds to zero loses its minus sign, and so does negative zero itself.
  EXPECT_EQ(num(Lang::En, -0.0001, 2), "0.00");
  EXPECT_EQ(num(Lang::En, -0.0, 0), "0");
  EXPECT_EQ(num(Lang::En, -1.5, 0), "-2");
  EXPECT_EQ(num(Lang::En, 22, 0), "22");
  EXPECT_EQ(num(Lang::En, std::nan(""), 2), "NaN");
  EXPECT_EQ(num(Lang::En, -INFINITY, 2), "-inf");
  const Date d{2026, 3, 5};
  EXPECT_EQ(date(Lang::It, d), "05/03/2026");
  EXPECT_EQ(date(Lang::En, d), "2026-03-05");
}

TEST(ExportHtml, RowsHeadsAndPage) {
  EXPECT_EQ(tr(""), "<tr>");
  EXPECT_EQ(tr("warn"), "<tr class=\"warn\">");
  // A leading "<" on a key is a marker for a left-aligned column and is not printed. An unknown
  // key such as "x&y" stands for its own text and is still escaped.
  EXPECT_EQ(head(Lang::It, {"pat-col-done", "<pat-col-before"}),
            "<tr><th>Fatto</th><th class=\"l\">Prima di iniziarlo</th></tr>");
  EXPECT_EQ(head(Lang::En, {"<x&y"}), "<tr><th class=\"l\">x&amp;y</th></tr>");
  EXPECT_EQ(kCss.size(), 712u);
  const std::string p = page(Lang::It, "A & B", "<p>x</p>");
  EXPECT_EQ(p, "<!doctype html>\n<html lang=\"it\"><head><meta charset=\"utf-8\"><title>A &amp; B</title><style>" +
                   std::string(kCss) + "</style></head><body>\n<p>x</p>\n</body></html>\n");
  // Opening and closing tags both count, and the doctype does not: html, head, title, style, body
  // and p give 12, and the single meta makes 13.
  EXPECT_EQ(check_wellformed(p), 13u);
  EXPECT_EQ(report_test::tidy_findings(p, "page"), "");
}

TEST(ExportHtml, Base64MatchesCoreutils) {
  EXPECT_EQ(base64(std::vector<uint8_t>{'a', 'b', 'c'}), "YWJj");
  EXPECT_EQ(base64(std::vector<uint8_t>{'a', 'b'}), "YWI=");
  EXPECT_EQ(base64(std::vector<uint8_t>{'a'}), "YQ==");
  EXPECT_EQ(base64(std::vector<uint8_t>{}), "");
  std::mt19937 rng(7);
  const std::string base = ::testing::TempDir() + "/qv_b64_" + std::to_string(::getpid());
  for (size_t n : {1u, 2u, 3u, 100u, 1001u}) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    {
      std::ofstream out(base + ".bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
    }
    ASSERT_EQ(std::system(("base64 -w 0 '" + base + ".bin' > '" + base + ".txt'").c_str()), 0);
    std::ifstream in(base + ".txt");
    // With -w 0 the command writes no line breaks, so the whole file is the expected text.
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(base64(bytes), want) << n;
    // Each started group of three bytes gives four characters: 100 bytes make 34 groups and 136
    // characters.
    EXPECT_EQ(base64(bytes).size(), 4 * ((n + 2) / 3));
  }
  std::remove((base + ".bin").c_str());
  std::remove((base + ".txt").c_str());
  EXPECT_EQ(png_img(std::vector<uint8_t>{'a'}, "x\"y"), "<img alt=\"x&quot;y\" src=\"data:image/png;base64,YQ==\">");
}

TEST(ExportHtml, WellFormedness) {
  struct Case {
    const char* text;
    std::expected<size_t, std::string> want;
  };
  // Success gives the number of tags, failure the first error with a byte offset or the open
  // element. The cases also fix the odd rules: an opening name is lowercased but a closing one is
  // not, quotes protect angle brackets just inside a tag, and void elements need no closing tag.
  const Case cases[] = {
      {"", 0u},
      {"a > b", std::unexpected("stray > at 2")},
      {"ab<", std::unexpected("unterminated tag at 2")},
      {"<p x=\"1\"", std::unexpected("unterminated tag at 0")},
      {"<p", std::unexpected("unterminated tag at 0")},
      {"<p>", std::unexpected("not closed: [\"p\"]")},
      {"<html><body>", std::unexpected("not closed: [\"html\", \"body\"]")},
      {"<p></div>", std::unexpected("</div> closes Some(\"p\")")},
      {"</p>", std::unexpected("</p> closes None")},
      {"<br><img src=\"a\"><hr/>", 3u},
      {"<a title=\"x>y\">z</a>", 2u},
      {"<a title='<'>z</a>", 2u},
      {"<P>x</p>", 2u},
      {"<p>x</P>", std::unexpected("</P> closes Some(\"p\")")},
      {"<p>x</ p >", 2u},
      {"x<>", std::unexpected("empty tag name at 3")},
      {"<p <b>", std::unexpected("< inside a tag at 3")},
      {"<!doctype html><!-- c --><x/>", 1u},
      {"<div class=\"a\" >\"quoted\" text</div>", 2u},
  };
  for (const Case& c : cases) EXPECT_EQ(check_wellformed(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qva_algo::report::html
