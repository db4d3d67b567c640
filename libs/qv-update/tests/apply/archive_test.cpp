/*
 * Archives are built in memory, written into a temporary folder and unpacked into a sibling
 * folder, and the result on disk is compared with what was put in. The path mapping is tested
 * first on its own, then the zip, tar.gz and macOS bundle unpackers that have to keep to the same
 * rule of one top folder. Successful runs are judged by file tree, content and mode bits. Refused
 * runs are judged by the exact error text and by checking that no file appeared outside the output
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qv_update/apply/archive.hpp"
#include "support/archives.hpp"
#include "support/support.hpp"

namespace {

using namespace qv_update;
using namespace qv_update::apply;
using test::TarBuilder;
using test::ZipBuilder;
namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// keeps the setuid, setgid and sticky bits besides the permissions, so a surviving setuid reads
// 04755 and not 0755. If the path is missing, the zeroed struct yields 0 and the comparison fails.
mode_t link_mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Every entry below `dir`, as relative generic paths, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).generic_string());
  // Directory iteration has no defined order, so the sort is what lets callers compare with a
  // literal list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InsideTop, MapsBelowOneTopFolder) {
  struct Case {
    std::vector<std::string> entries;
    std::string refused;  // the first entry refused, empty when all map
  };
  // The `.update` name is refused directly below the top folder but accepted deeper down, as in
  // `q/lib/.update/x`. A path such as `q/a/../../x` is refused because two steps up from `q/a`
  // leave `q`.
  const Case cases[] = {
      {{"q/", "q/quorvex", "./q/lib/a.so", "q//b"}, ""},
      {{"q/lib/.update/x"}, ""},
      {{"q/", "r/x"}, "r/x"},
      {{"q/.update/x"}, "q/.update/x"},
      {{"q/a/../../x"}, "q/a/../../x"},
      {{"../q/x"}, "../q/x"},
      {{"/q/x"}, "/q/x"},
      {{"C:/q/x"}, "C:/q/x"},
      {{"readme.txt", "q/quorvex"}, "q/quorvex"},  // a root file takes the top folder's place
      {{"q/quorvex", "readme.txt"}, "readme.txt"},
  };
  for (const auto& c : cases) {
    // Starts empty for each case and is then passed to all its entries: the first entry sets the
    // top folder and later ones are held to it. With `q/` then `r/x`, top becomes `q` and `r/x` is
    // refused.
    std::string top;
    std::string refused;
    for (const auto& e : c.entries) {
      auto r = inside_top(e, top);
      if (!r) {
        refused = e;
        EXPECT_EQ(r.error().detail, "unexpected path in the archive: " + e);
        break;
      }
    }
    EXPECT_EQ(refused, c.refused) << c.entries.front();
  }
  std::string top;
  // The top folder itself maps to a success that holds no path, since nothing needs creating for
  // it. This call also fills `top`, which the last check then relies on.
  EXPECT_FALSE(inside_top("q/", top)->has_value());
  EXPECT_EQ(top, "q");
  EXPECT_EQ(inside_top("q/lib/a", top)->value(), fs::path("lib/a"));
}

TEST(ExtractZip, StripsTheTopFolderAndKeepsSafeModes) {
  test::TempDir d;
  // The modes carry the Unix file type as well: 0104755 is a regular file (0100000) with setuid
  // (04000) and 0755. One folder name uses backslashes, which must act as separators for the
  // expected tree to come out.
  ZipBuilder()
      .add("quorvex-1.2/")
      .add("quorvex-1.2/quorvex", "exe", 0104755)
      .add("quorvex-1.2\\lib\\")
      .add("quorvex-1.2/lib/libq.so", "so", 0100666)
      .add("quorvex-1.2/lib/.update/keep", "k")
      .write(d / "a.zip");
  ASSERT_TRUE(extract_zip(d / "a.zip", d / "out").has_value());
  EXPECT_EQ(tree(d / "out"), (std::vector<std::string>{"lib", "lib/.update", "lib/.update/keep", "lib/libq.so", "quorvex"}));
  EXPECT_EQ(test::read_file(d / "out" / "quorvex"), "exe");
  EXPECT_EQ(link_mode_of(d / "out" / "quorvex"), 0755);     // setuid dropped
  // 0666 without the world-write bit 0002 leaves 0664, so group write survives.
  EXPECT_EQ(link_mode_of(d / "out" / "lib/libq.so"), 0664);  // world-write dropped
}

TEST(ExtractZip, RefusesHostileEntries) {
  struct Case {
    const char* what;
    ZipBuilder zip;
    std::string detail;
  };
  std::vector<Case> cases;
  cases.push_back({"dot-dot", ZipBuilder().add("q/x", "1").add("q/../../evil", "2"),
                   "unexpected path in the archive: \"q/../../evil\""});
  cases.push_back({"absolute", ZipBuilder().add("/etc/evil", "1"), "unexpected path in the archive: \"/etc/evil\""});
  // Climbing and absolute names come back quoted with backslashes doubled, while a second top
  // folder or the update folder is reported bare. The comparison is exact, so both forms matter.
  cases.push_back({"backslash climb", ZipBuilder().add("q\\..\\..\\evil", "1"),
                   "unexpected path in the archive: \"q\\\\..\\\\..\\\\evil\""});
  cases.push_back({"two top folders", ZipBuilder().add("q/a", "1").add("r/b", "2"), "unexpected path in the archive: r/b"});
  cases.push_back({"own update folder", ZipBuilder().add("q/.update/staged/x", "1"),
                   "unexpected path in the archive: q/.update/staged/x"});
  // The type bits 0120000 mark a symbolic link, whose target is stored as the entry's content. The
  // error names the path below the top folder, `link` and not `q/link`.
  cases.push_back({"symbolic link", ZipBuilder().add("q/a", "1").add("q/link", "/etc/passwd", 0120777),
                   "link: unexpected link in the archive"});
  for (auto& c : cases) {
    test::TempDir d;
    c.zip.write(d / "a.zip");
    auto r = extract_zip(d / "a.zip", d / "out");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Install);
    EXPECT_EQ(r.error().detail, c.detail) << c.what;
    // Two places are checked because `q/../../evil` can land in either. Joined to `out` as it
    // stands it gives `d/evil`; with `q` stripped first it climbs one level more, into the parent
    // of the temporary folder.
    EXPECT_FALSE(fs::exists(d / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(d.path().parent_path() / "evil")) << c.what;
  }
  test::TempDir d;
  test::write_file(d / "not.zip", "PK nothing");
  // The file starts like a zip but has no readable structure. Only the prefix with the archive's
  // own path is compared, not the reason that follows it.
  auto r = extract_zip(d / "not.zip", d / "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().detail.starts_with((d / "not.zip").string() + ": ")) << r.error().detail;
}

TEST(ExtractTarGz, UnpacksFilesAndFolders) {
  test::TempDir d;
  // Names of 150 and 120 characters exceed the 100-byte name field of a tar header, so they travel
  // in a pax record and a GNU long-name entry that rename the entry after them. Type '7' has to
  // unpack like an ordinary file. The 'g' entry lies outside `q/` and must still not count as a
  // second top folder.
  TarBuilder()
      .add("q/", '5', "", 0755)
      .add("q/quorvex", '0', "binary", 06777)
      .add("q/share/", '5', "", 0755)
      .pax_path("q/share/" + std::string(150, 'n'))
      .add("q/share/truncated-name", '0', "long", 0644)
      .long_name("q/share/" + std::string(120, 'g'))
      .add("q/share/ignored", '7', "gnu", 0600)
      .add("PaxGlobal", 'g', "10 a=bcdef\n")
      .write_gz(d / "a.tar.gz");
  auto r = extract_tar_gz(d / "a.tar.gz", d / "out");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(test::read_file(d / "out" / "quorvex"), "binary");
  // 06777 loses setuid and setgid (06000) and world write (0002), which leaves 0775.
  EXPECT_EQ(link_mode_of(d / "out" / "quorvex"), 0775);
  struct stat st{};
  ::stat((d / "out" / "quorvex").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1700000000);  // kept from the archive
  EXPECT_EQ(test::read_file(d / "out" / "share" / std::string(150, 'n')), "long");
  EXPECT_EQ(test::read_file(d / "out" / "share" / std::string(120, 'g')), "gnu");
  // A mode stricter than usual is kept as it is, not widened to a default.
  EXPECT_EQ(link_mode_of(d / "out" / "share" / std::string(120, 'g')), 0600);
}

TEST(ExtractTarGz, RefusesLinksSpecialFilesAndEscapes) {
  struct Case {
    const char* what;
    TarBuilder tar;
    std::string detail;
  };
  std::vector<Case> cases;
  cases.push_back({"symlink", TarBuilder().add("q/a").add("q/link", '2', "", 0777, "/etc/passwd"),
                   "q/link: unexpected Symlink entry in the archive"});
  cases.push_back({"hard link", TarBuilder().add("q/a").add("q/hard", '1', "", 0644, "/etc/shadow"),
                   "q/hard: unexpected Link entry in the archive"});
  cases.push_back({"fifo", TarBuilder().add("q/fifo", '6'), "q/fifo: unexpected Fifo entry in the archive"});
  cases.push_back({"device", TarBuilder().add("q/dev", '3'), "q/dev: unexpected Char entry in the archive"});
  // A type the reader has no name for is reported by its character code: 'Z' is 90.
  cases.push_back({"unknown type", TarBuilder().add("q/x", 'Z'), "q/x: unexpected __Nonexhaustive(90) entry in the archive"});
  cases.push_back({"dot-dot", TarBuilder().add("q/../../evil", '0', "x"), "unexpected path in the archive: q/../../evil"});
  // The header name `q/fine` is acceptable, but the pax record replaces it with `../evil`. The
  // path check therefore has to look at the final name, not at the one in the header.
  cases.push_back({"pax dot-dot", TarBuilder().pax_path("../evil").add("q/fine", '0', "x"),
                   "unexpected path in the archive: ../evil"});
  cases.push_back({"absolute", TarBuilder().add("/tmp/evil", '0', "x"), "unexpected path in the archive: /tmp/evil"});
  cases.push_back({"two top folders", TarBuilder().add("q/a").add("r/b"), "unexpected path in the archive: r/b"});
  for (auto& c : cases) {
    test::TempDir d;
    c.tar.write_gz(d / "a.tar.gz");
    auto r = extract_tar_gz(d / "a.tar.gz", d / "out");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Install);
    EXPECT_EQ(r.error().detail, c.detail) << c.what;
    EXPECT_FALSE(fs::exists(d / "evil")) << c.what;
  }
  // Damaged data and budgets.
  test::TempDir d;
  std::string raw = TarBuilder().add("q/a", '0', std::string(2000, 'a')).bytes();
  test::write_file(d / "cut.tar.gz", raw.substr(0, 700));  // not even gzip
  EXPECT_FALSE(extract_tar_gz(d / "cut.tar.gz", d / "out").has_value());
  TarBuilder().add("q/a", '0', std::string(2000, 'a')).write_gz(d / "big.tar.gz");
  // The first limit counts bytes to unpack: the entry's 2000 bytes exceed the 1000 allowed.
  auto r = extract_tar_gz(d / "big.tar.gz", d / "out2", ExtractLimits{1000, 10});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().detail.find("more than 1000 bytes to unpack"), std::string::npos) << r.error().detail;
}

TEST(ExtractAppZip, KeepsOnlyTheBundle) {
  test::TempDir d;
  // The `__MACOSX` entry comes first on purpose. Unless it is skipped before the path check, it
  // would become the top folder and the real bundle would be refused as a second one.
  ZipBuilder()
      .add("__MACOSX/Quorvex.app/._x", "junk")
      .add("Quorvex.app/")
      .add("Quorvex.app/Contents/MacOS/quorvex", "exe", 0100755)
      .add("Quorvex.app/Contents/._Info.plist", "junk")
      .write(d / "m.zip");
  // Unlike the other two unpackers, this one keeps the top folder and returns its name, so the
  // caller can find the bundle inside the output folder.
  auto name = extract_app_zip(d / "m.zip", d / "out");
  ASSERT_TRUE(name.has_value()) << name.error().text();
  EXPECT_EQ(*name, "Quorvex.app");
  EXPECT_EQ(tree(d / "out"), (std::vector<std::string>{"Quorvex.app", "Quorvex.app/Contents", "Quorvex.app/Contents/MacOS",
                                                       "Quorvex.app/Contents/MacOS/quorvex"}));

  ZipBuilder().add("Quorvex/Contents/x", "1").write(d / "noapp.zip");
  EXPECT_EQ(extract_app_zip(d / "noapp.zip", d / "o2").error().detail,
            "unexpected path in the archive: Quorvex/Contents/x");
  ZipBuilder().add("A.app/x", "1").add("B.app/y", "2").write(d / "two.zip");
  EXPECT_EQ(extract_app_zip(d / "two.zip", d / "o3").error().detail, "unexpected path in the archive: B.app/y");
  // With nothing but skipped entries no path is at fault, so the error names the archive itself.
  ZipBuilder().add("__MACOSX/._x", "1").write(d / "junk.zip");
  EXPECT_EQ(extract_app_zip(d / "junk.zip", d / "o4").error().detail, (d / "junk.zip").string() + " has no .app folder");
}

}  // namespace
