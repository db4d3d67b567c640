#include "qv_diagnostics/sanitize/sanitize.hpp"

#include <gtest/gtest.h>

namespace qv_diagnostics::sanitize {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// A sanitiser of user "alice" with home /home/alice, no remembered texts.
Sanitizer alice() { return Sanitizer(std::string_view("/home/alice/"), std::string_view(" alice ")); }

TEST(Sanitizer, EdgeCases) {
  const Case cases[] = {
      {"", ""},
      {"nothing to see here", "nothing to see here"},
      // home folder, then the path rule
      // (spaces do not end a path; a closing quote or bracket does)
      {"open /home/alice/scans/x.txt failed", "open <project>"},
      {"open (/home/alice/scans/x.txt) failed", "open (<project>) failed"},
      {"cfg ~ /home/alice/.config/quorvex/settings.json", "cfg ~ ~/.config/quorvex/settings.json"},
      {"at /home/alicebob/x/y", "at <project>"},
      // e-mail addresses
      {"mail bob.smith+x@example.org.", "mail <email>."},
      {"bob@localhost and bob@x.c and bob@x.c0m", "bob@localhost and bob@x.c and bob@x.c0m"},
      // secret values
      {"GET /cb?code=abc123&state=xyz HTTP", "GET /cb?code=<token>&state=<token> HTTP"},
      {"code=abc state=1 mycode=2", "code=abc state=1 mycode=2"},
      {"Password: hunter2 next", "Password: <token> next"},
      {"{\"password\": \"two words\"}", "{\"password\": \"<token> words\"}"},
      {"x password=a/password=b y", "x password=<token> y"},
      // tokens
      {"Authorization: Bearer abcdefgh.", "Authorization: Bearer <token>"},
      {"bearer abcdefg", "bearer abcdefg"},
      {"qvat_123 qvat_1234", "qvat_123 <token>"},
      {"eyJhbGciOiJIUzI1NiJ9x eyJhbGciOiJIUzI1NiJ", "<token> eyJhbGciOiJIUzI1NiJ"},
      {"k AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcd", "k <token>"},
      {"k abcdefghijklmnopqrstuvwxyz0123456789abcd", "k abcdefghijklmnopqrstuvwxyz0123456789abcd"},
      {"k Ab/Cd/EfGhIjKlMnOpQrStUvWxYz0123456789ab", "k <project>"},  // not a token: a relative path
      // serial values and hardware addresses
      {"serial=XYZ-42 sn: 77a", "serial=<serial> sn: <serial>"},
      {"mac 00:1A:2b:3C:4d:5E and 00-1a-2b-3c-4d-5e", "mac <serial> and <serial>"},
      {"mix 00:1a-2b:3c:4d:5e", "mix 00:1a-2b:3c:4d:5e"},
      {"eth0:00:1a:2b:3c:4d:5e", "eth0:00:1a:2b:3c:4d:5e"},
      {"id=00:1a:2b:3c:4d:5e", "id=<serial>"},
      {"ABCDEFGHIJ 0123456789 ABCDE12345", "ABCDEFGHIJ 0123456789 <serial>"},
      // paths
      {"lib /usr/lib/libc.so.6 and /etc/x", "lib /usr/lib/libc.so.6 and /etc/x"},
      {"file=/srv/data/case7/model.bin,", "file=<project>,"},
      {"C:\\Users\\bob\\a.txt; C:\\Windows\\System32\\x.dll", "<project>; C:\\Windows\\System32\\x.dll"},
      {"key:C:\\Users\\bob\\a.txt", "key:C:\\Users\\bob\\a.txt"},
      {"(//server/share/x)", "(<project>)"},
      {"at /home/ci/.conan2/p/zlib/src/inflate.c:10", "at <path>/.conan2/p/zlib/src/inflate.c:10"},
      {"/tmp", "/tmp"},
      // data-file names
      {"loading \"My Scan.STL\" now", "loading \"<project>\" now"},
      {"it's 'upper.ply' ok", "it's '<project>' ok"},
      // (a bare name takes the words before it: names hold spaces)
      {"scan upper.stl. And .stl alone", "<project>. And .stl alone"},
      {"project Smith.qvprj.bak", "<project>"},
      // user name as a word
      {"user alice, alice_x, xalice", "user <user>, alice_x, xalice"},
      // non-ASCII text passes through
      {"Überprüfung ✓ 日本", "Überprüfung ✓ 日本"},
  };
  const Sanitizer s = alice();
  for (const auto& c : cases) EXPECT_EQ(s.clean(c.in), c.out) << "input: " << c.in;
}

// Patient names reach the events through file names: whole names with
// spaces, brackets and percent-escapes go, relative paths and file
// addresses go whole, and a kept system path ends at its file name so that
// a user path after it on the line is still replaced.
TEST(Sanitizer, WholeFileNamesRelativePathsAndUrls) {
  const Case cases[] = {
      {"Rossi Mario upper.stl: bad header", "<project>: bad header"},
      {"scan of Esposito Gennaro (lower).stl failed", "<project> failed"},
      {"import: Bianchi [copia] 2.PLY, retry", "import: <project>, retry"},
      {"cases/Esposito/upper.stl: no faces", "<project>: no faces"},
      {"opened cases/Esposito Gennaro/impronta", "opened <project>"},
      {"cases\\Neri\\x: gone", "<project>: gone"},
      {"see file:///home/alice/x/Neri%20Mario.stl", "see <project>"},
      {"see FILE://host/Neri%20Mario", "see <project>"},
      {"at Neri%20Mario.obj", "<project>"},
      {"loaded /usr/lib/libfoo.so then opened /mnt/studio/Rossi Mario/impronta",
       "loaded /usr/lib/libfoo.so then opened <project>"},
      {"C:\\Windows\\System32\\x.dll then D:\\Rossi Mario\\a", "C:\\Windows\\System32\\x.dll then <project>"},
      {"a = Rossi.stl; b = Verdi.qvprj", "a = <project>; b = <project>"},
      // Other schemes keep their host; words with no path in them stay
      {"GET https://api.example.org/v1/x done", "GET https://api.example.org/<project> done"},
      {"GET https://api.example.org done", "GET https://api.example.org done"},
      {"copy smb://nas/studio/Rossi_Mario/x.bin", "copy smb://nas/<project>"},
      {"put sftp://lab@host:22/Rossi_Mario/a done", "put sftp://lab@host:22/<project> done"},
      // a password in an address never stays
      {"GET https://bob:hunter2@nas/v1 failed", "GET https://bob:<token>@nas/<project> failed"},
      {"mount smb://lab:S3cret!@10.0.0.5 refused", "mount smb://lab:<token>@10.0.0.5 refused"},
      {"read 12/40 pieces", "read 12/40 pieces"},
      // a kept system path ends at a list separator; the next entry is looked at
      {"dlopen /usr/lib/x.so:/mnt/studio/Rossi_Mario/impronta", "dlopen /usr/lib/x.so:<project>"},
      {"LD_LIBRARY_PATH=/usr/lib:/home/bob/Rossi_Mario/lib,/opt/x/Verdi", "LD_LIBRARY_PATH=/usr/lib:<project>"},
      {"libs /usr/lib/a.so,/srv/Rossi/b.so", "libs /usr/lib/a.so,<project>"},
      // only the system's own folders of /usr/share, and no climbing out
      {"at /usr/share/Rossi_Mario/impronta", "at <project>"},
      {"font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"at /opt/quorvex/../../home/bob/Rossi_Mario", "at <project>"},
      // medical images, and scans packed or half written
      {"Rossi Mario.dcm: unsupported file format", "<project>: unsupported file format"},
      {"read Rossi Mario.stl.gz, retry", "<project>, retry"},
      {"upper Rossi.stl.tmp: no space", "<project>: no space"},
  };
  const Sanitizer s = alice();
  for (const auto& c : cases) EXPECT_EQ(s.clean(c.in), c.out) << "input: " << c.in;
}

TEST(Sanitizer, InvalidUtf8BecomesReplacement) {
  EXPECT_EQ(alice().clean(std::string("a\xff") + "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Sanitizer, RememberedTextsInThisAndLaterRuns) {
  Sanitizer now(std::nullopt, std::nullopt);
  now.remember("salt-1", {});
  EXPECT_TRUE(now.redact("  PAT123  "));
  EXPECT_FALSE(now.redact("PAT123"));  // already remembered
  EXPECT_FALSE(now.redact("ab"));      // too short
  EXPECT_TRUE(now.redact("Mario Rossi"));
  // This run: anywhere, also inside longer words and with a space.
  EXPECT_EQ(now.clean("case xPAT123y of Mario Rossi"), "case x<case>y of <case>");

  // A later run knows only the digests: whole words and _/. pieces.
  Sanitizer later(std::nullopt, std::nullopt);
  later.remember("salt-1",
                 {Sanitizer::digest("salt-1", "PAT123"), Sanitizer::digest("salt-1", "Mario Rossi")});
  EXPECT_EQ(later.clean("case PAT123. in xPAT123y and scan_PAT123.v2 by Mario Rossi"),
            "case <case>. in xPAT123y and scan_<case>.v2 by Mario Rossi");
  // A text whose digest is known already needs no persisting.
  EXPECT_FALSE(later.redact("PAT123"));
  EXPECT_EQ(Sanitizer::digest("s", " x y "), Sanitizer::digest("s", "x y"));
  EXPECT_NE(Sanitizer::digest("s", "abc"), Sanitizer::digest("s", "ABC"));
}

TEST(Sanitizer, LongestRememberedTextFirst) {
  Sanitizer s(std::nullopt, std::nullopt);
  s.redact("ROSSI");
  s.redact("ROSSI-2024");
  EXPECT_EQ(s.cases().front(), "ROSSI-2024");
  EXPECT_EQ(s.clean("ROSSI-2024 ROSSI"), "<case> <case>");
}

TEST(Sanitizer, HomeAndUserFromConstruction) {
  Sanitizer w(std::string_view("C:\\Users\\bob\\"), std::string_view("b"));
  ASSERT_EQ(w.homes().size(), 2u);
  EXPECT_EQ(w.homes()[0], "C:\\Users\\bob");
  EXPECT_EQ(w.homes()[1], "C:/Users/bob");
  EXPECT_FALSE(w.user());  // shorter than 2 characters
  EXPECT_TRUE(Sanitizer(std::string_view("/"), std::nullopt).homes().empty());
}

TEST(CleanCode, Normalises) {
  const Case cases[] = {
      {"  Save Failed: Disk Full! ", "save-failed--disk-full"},
      {"qv-app.update", "qv-app.update"},
      {"?!.", "unknown"},
      {"", "unknown"},
      {"\xC4\xB0stanbul", "i-stanbul"},  // U+0130 lower-cases to i + combining dot
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // KELVIN SIGN lower-cases to k
  };
  for (const auto& c : cases) EXPECT_EQ(clean_code(c.in), c.out) << c.in;
  EXPECT_EQ(clean_code(std::string(100, 'a')).size(), 64u);
}

TEST(Cut, HeadAndTailOnCharacterBoundaries) {
  const std::string ascii(1001, 'a');
  const std::string c = cut(ascii, 1000);
  EXPECT_EQ(c.size(), 1000u);
  EXPECT_EQ(c, std::string(997, 'a') + "\u2026");
  EXPECT_EQ(cut("short", 1000), "short");

  // 'é' is 2 bytes: byte 997 falls inside it, the cut moves back.
  const std::string mixed = std::string(996, 'a') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_EQ(cut(mixed, 1000), std::string(996, 'a') + "\u2026");

  const std::string tail = std::string(10, 'b') + "\xC3\xA9" + std::string(996, 'a');
  const std::string f = cut_front(tail, 1000);
  EXPECT_LE(f.size(), 1000u);
  EXPECT_EQ(f, "\u2026" + std::string(996, 'a'));
  EXPECT_EQ(cut_front("abcdef", 2), "\u2026");
}

TEST(Classes, FromTables) {
  EXPECT_TRUE(is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(is_alphanumeric(U'\u0663'));  // ARABIC-INDIC DIGIT THREE
  EXPECT_TRUE(is_alphanumeric(U'\u2167'));  // ROMAN NUMERAL EIGHT (Nl)
  EXPECT_FALSE(is_alphanumeric(U'\u2713'));
  EXPECT_TRUE(is_whitespace(U'\u3000'));
  EXPECT_TRUE(is_whitespace(U'\u0085'));
  EXPECT_FALSE(is_whitespace(U'\u001F'));
  EXPECT_FALSE(is_whitespace(U'\u200B'));
  EXPECT_EQ(to_lower("ÀÉÎ ΣΑΣ"), "àéî σασ");
  EXPECT_EQ(trim("\u3000 x \u2028"), "x");
}

}  // namespace
}  // namespace qv_diagnostics::sanitize
