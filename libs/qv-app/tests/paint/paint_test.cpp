// The illustrations' geometry and the dialogs' size tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include <unistd.h>

#include "qv_app/app/app.hpp"
#include "qv_app/dialogs/about.hpp"
#include "qv_app/dialogs/settings_dialog.hpp"
#include "qv_app/paint/paint.hpp"
#include "qv_app/update/update.hpp"

namespace qv_app {
namespace {

using paint::Rect;
using paint::Vec2;

TEST(Paint, Initials) {
  struct Row {
    const char* name;
    const char* want;
  };
  // Initials come from the first letters of the first two words, in upper case. Upper-casing can
  // lengthen the text: "ß" becomes "SS", hence "SSX". A no-break space separates words, an e-mail
  // address counts as one word, and blank input gives "?".
  for (const Row& r : {Row{"green tooth paste", "GT"}, Row{"  solo  ", "S"}, Row{"", "?"}, Row{" \t ", "?"},
                       Row{"ßtraße x", "SSX"}, Row{"ada@example.com", "A"}, Row{"élodie ñandú", "ÉÑ"},
                       Row{"ørjan\u00A0ås", "ØÅ"}, Row{"юлия борисова", "ЮБ"}})
    EXPECT_EQ(paint::initials(r.name), r.want) << r.name;
}

TEST(Paint, DashedOutlineOfThirtySevenPoints) {
  const Rect r{{10, 20}, {110, 70}};
  // Four corners of nine points each make 36, and the first point repeated at the end closes the
  // outline: 37.
  const auto path = paint::rounded_path(r, {8, 8, 8, 8});
  ASSERT_EQ(path.size(), 37u);
  EXPECT_EQ(path.front(), path.back());
  EXPECT_NEAR(path[0].x, 10, 1e-4f);  // starts on the left edge below the top-left corner
  EXPECT_NEAR(path[0].y, 28, 1e-4f);
  EXPECT_NEAR(path[8].x, 18, 1e-4f);  // ends the corner on the top edge
  EXPECT_NEAR(path[8].y, 20, 1e-4f);
  EXPECT_NEAR(path[9].x, 102, 1e-4f);  // clockwise: the top-right corner next
  // A zero radius gives a square corner: its nine points coincide.
  const auto sq = paint::rounded_path(r, {0, 8, 8, 8});
  for (int k = 0; k < 9; ++k) EXPECT_EQ(sq[static_cast<size_t>(k)], (Vec2{10, 20}));
  // Dashes of 4 with gaps of 4 from the first point; on a 100 x 50 square
  // outline (300 long) that is 38 dashes, the last cut short.
  const auto d = paint::dashes(paint::rounded_path(Rect{{0, 0}, {100, 50}}, {0, 0, 0, 0}));
  // One dash and gap take 8, so 37 of them cover 296 of the 300, and the 38th dash starts in the
  // remaining 4.
  EXPECT_EQ(d.size(), 38u);
  EXPECT_EQ(d.front().front(), (Vec2{0, 0}));
  float len = 0;
  // A dash is a polyline that may bend round a corner, so its length is the sum of its segments
  // and not the distance between its ends.
  for (size_t i = 1; i < d.front().size(); ++i)
    len += std::hypot(d.front()[i].x - d.front()[i - 1].x, d.front()[i].y - d.front()[i - 1].y);
  EXPECT_NEAR(len, 4, 1e-4f);
}

TEST(Paint, ArchMeshAndTeeth) {
  const Rect r{{0, 0}, {200, 100}};
  // The band has 49 points on each edge, hence 98 vertices. The 48 strips between neighbouring
  // points are two triangles each, hence 96.
  const auto g = paint::arch_geometry(r);
  EXPECT_EQ(g.outer.size(), 49u);
  EXPECT_EQ(g.inner.size(), 49u);
  EXPECT_EQ(g.vertices.size(), 98u);
  EXPECT_EQ(g.triangles.size(), 96u);
  EXPECT_EQ(g.teeth.size(), 14u);
  for (const auto& t : g.triangles)
    for (uint32_t v : t) EXPECT_LT(v, 98u);
  const float t = 100, band = 0.13f * t;  // min(100, 0.8 * 200)
  // With t = 100 the band is 13, so the first outer point lies at x = 100 - 63 * 1.12 = 29.44 and
  // y = 50 + 43 = 93. Point 24, the middle of 49, lies at y = 93 - 99 = -6.
  EXPECT_NEAR(g.outer[0].x, 100 - (0.5f * t + band) * 1.12f, 1e-3f);
  EXPECT_NEAR(g.outer[0].y, 50 + 0.43f * t, 1e-3f);
  EXPECT_NEAR(g.outer[24].y, 50 + 0.43f * t - (0.86f * t + band), 1e-3f);  // the front
  // The sizes are checked relative to the band, so they must scale with the drawing. Of the 14
  // teeth, number 6 is next to the middle and smaller than the one at the end.
  EXPECT_NEAR(g.teeth.front().second / band, 1.020f, 1e-3f);
  EXPECT_NEAR(g.teeth[6].second / band, 0.623f, 1e-3f);
  // Nothing visible in an empty rectangle.
  const auto e = paint::arch_geometry(Rect{{5, 5}, {5, 80}});
  // A width of zero makes the scale zero, so every vertex falls on one point and the triangles
  // have no area.
  for (const auto& p : e.vertices) EXPECT_EQ(p, e.vertices.front());
}

TEST(Paint, ShadeGuideScaleAndLabels) {
  const auto big = paint::shade_tabs(Rect{{0, 0}, {1000, 900}});
  ASSERT_EQ(big.size(), 5u);
  // The tabs stand on the bottom edge and are not enlarged beyond full size: heights of 300 and
  // 420 put their tops at 600 and 480. Tabs 92 wide, 110 apart, end at 4 * 110 + 92 = 532.
  EXPECT_EQ(big[0].tab.min, (Vec2{0, 900 - 300}));
  EXPECT_EQ(big[2].tab.min.y, 900 - 420.0f);
  EXPECT_EQ(big[4].tab.max.x, 4 * 110 + 92.0f);
  EXPECT_EQ(big[1].radius, 16);
  EXPECT_EQ(big[1].label_size, 14);
  // The smaller ratio sets the scale: 53.2 / 532 = 0.1 for the width against 420 / 420 = 1 for the
  // height.
  const auto small = paint::shade_tabs(Rect{{0, 0}, {53.2f, 420}});  // s = 0.1
  EXPECT_EQ(small[0].radius, 1) << "16 * 0.1 truncated";
  EXPECT_EQ(small[0].label_size, 9) << "labels never below 9 points";
}

TEST(Dialogs, WidthTables) {
  struct Row {
    float content;
    float update, settings, consent, about0, about1;
  };
  const float nan = std::nanf("");
  // Each dialog keeps its preferred width while the content leaves room. At 500 they all shrink to
  // 420, and at 350 they stop at 320. A NaN width must give the preferred sizes, as for a wide
  // window.
  for (const Row& r : {Row{1280, 540, 460, 520, 560, 820}, Row{1000, 540, 460, 520, 560, 820},
                       Row{500, 420, 420, 420, 420, 420}, Row{350, 320, 320, 320, 320, 320},
                       Row{nan, 540, 460, 520, 560, 820}}) {
    EXPECT_EQ(update::dialog_width(r.content), r.update) << r.content;
    EXPECT_EQ(settings_dialog::width(r.content), r.settings) << r.content;
    EXPECT_EQ(app::dialog_width(r.content, 520), r.consent) << r.content;
    // The second argument selects the preferred width: 560 for 0 and 820 for 2.
    EXPECT_EQ(about::width(r.content, 0), r.about0) << r.content;
    EXPECT_EQ(about::width(r.content, 2), r.about1) << r.content;
  }
  // These values follow the height less 320, held between 160 and 560: 800 gives 480, while 400
  // would give 80 and is raised to 160, and 2000 is capped at 560.
  for (const auto& [h, want] : std::vector<std::pair<float, float>>{{800, 480}, {700, 380}, {400, 160}, {2000, 560}})
    EXPECT_EQ(about::document_height(h), want) << h;
}

TEST(About, DocumentLines) {
  using K = about::LineStyle::Kind;
  EXPECT_EQ(about::line_style("## Licence"), (about::LineStyle{K::H2, "Licence"}));
  // Four hashes, or hashes with no text after them, are not headings and stay plain text.
  EXPECT_EQ(about::line_style("#### four").kind, K::Text);
  EXPECT_EQ(about::line_style("##").kind, K::Text);
  EXPECT_EQ(about::line_style("   ").kind, K::Space);
  // A carriage return goes with its newline and an empty line in the middle is kept, but the final
  // newline does not start another line.
  EXPECT_EQ(about::split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  const auto& lines = about::notice_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_FALSE(lines.back().empty()) << "no empty row after the last line";
  EXPECT_EQ(&lines, &about::notice_lines()) << "split once per process";
  EXPECT_NE(about::licence_document().find("not a medical device"), std::string_view::npos);
}

// Every Debian package behind a shared library this test program links
// (the same libraries as the desktop program's) is in the notices.
TEST(About, NoticesNameEveryLinkedLibrary) {
  const std::string_view notices = about::notices_document();
  // ldd lists the libraries, awk keeps the resolved paths, readlink follows links to the real
  // files and dpkg names their owners. The process id is written out because /proc/self would mean
  // a process of the pipeline.
  const std::string cmd = "ldd /proc/" + std::to_string(getpid()) +
                          "/exe | awk '/=> \\//{print $3}' | xargs -r -n1 readlink -f | xargs -r dpkg -S 2>/dev/null"
                          " | cut -d: -f1 | sort -u";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  std::set<std::string> pkgs;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) {
    // fgets keeps the newline, which would spoil the search for the name below.
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) pkgs.insert(s);
  }
  pclose(f);
  // Without dpkg the pipeline prints nothing, and an empty set would otherwise pass without
  // checking anything.
  if (pkgs.empty()) GTEST_SKIP() << "no dpkg database here";
  size_t missing = 0;
  for (const auto& p : pkgs) {
    // Test-only libraries (GoogleTest, the sanitisers) are not in the program.
    if (p.starts_with("libgtest") || p.starts_with("libgmock") || p.starts_with("libasan") || p.starts_with("libubsan") ||
        p.starts_with("liblsan") || p.starts_with("libbenchmark"))
      continue;
    // The space after the name keeps a package from matching a longer one that begins the same
    // way. Each miss is recorded without stopping, so one run lists them all.
    if (notices.find("### " + p + " ") == std::string_view::npos) {
      ADD_FAILURE() << p << " is not in the notices (run scripts/make-notices.py)";
      ++missing;
    }
  }
  EXPECT_EQ(missing, 0u) << pkgs.size() << " packages";
}

}  // namespace
}  // namespace qv_app
