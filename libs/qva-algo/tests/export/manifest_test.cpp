/*
 * Checks the manifest that describes an export folder: its JSON text, the reader's refusals, the
 * file listing, and verification of a folder against it. `scan` turns the files found into entries
 * with size and digest, `write_text` stores them, and `verify` reads them back and sorts
 * differences into missing, mismatched and unlisted. The verification tests mostly start from a
 * fresh `Package`, change the folder or its manifest, and compare the whole result, so a change
 * reported under the wrong heading fails too.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "qva_algo/export/manifest.hpp"

namespace qva_algo::export_::manifest {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

// The span borrows the text's storage, so the text must outlive its use.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Manifest sample() {
  Manifest m;
  m.generator = {"quorvex-aligners", "0.1.0"};
  // The quotes have to be escaped in the JSON while the accented letter is written as it is.
  m.patient_code = "P-7 \"x\"/é";
  m.generated = "2025-06-01";
  m.settings = qv_json::Value{{"voxel_mm", 0.1}, {"build_plate_mm", {203.68, 110.37, 220.0}}, {"title", "a"}};
  m.aligners = {{"upper", 12}, {"lower", 9}};
  m.total_aligners = 12;
  m.files.push_back(Entry::of("a.csv", "csv", bytes_of("x")));
  Entry e = Entry::of("stampa_resina/SUP_allineatore_01.stl", "stl", bytes_of("yy"));
  e.arch = "upper";
  e.stage = 1;
  e.printable = true;
  m.files.push_back(e);
  m.print_check = {1, 1, {}};
  return m;
}

TEST(ExportManifest, WrittenFormAndRoundTrip) {
  const Manifest m = sample();
  const std::string text = write_text(m);
  EXPECT_TRUE(text.starts_with(
            "{\n  \"format_version\": 1,\n  \"generator\": {\n    \"name\": \"quorvex-aligners\",\n    \"version\": \"0.1.0\"\n  },"));
  EXPECT_NE(text.find("\"patient_code\": \"P-7 \\\"x\\\"/é\""), std::string::npos);
  // The sample gives upper before lower; the written object is ordered by key.
  EXPECT_NE(text.find("\"aligners\": {\n    \"lower\": 9,\n    \"upper\": 12\n  }"), std::string::npos);
  EXPECT_NE(text.find("220.0"), std::string::npos);
  EXPECT_NE(text.find("\"failed\": []"), std::string::npos);
  // The digest closes this entry, which shows that unset arch, stage and printable are left out
  // rather than written as null.
  EXPECT_NE(text.find("\"blake3\": \"" + hash(bytes_of("x")) + "\"\n    },"), std::string::npos);  // four members
  EXPECT_NE(text.find("\"printable\": true\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto back = read_text(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
  // `entry_value` dumps its keys alphabetically, unlike the manifest text, where the digest comes
  // after the name.
  EXPECT_EQ(qv_json::dump(entry_value(m.files[1])),
            R"({"arch":"upper","blake3":")" + m.files[1].blake3 +
                R"(","bytes":2,"kind":"stl","name":"stampa_resina/SUP_allineatore_01.stl","printable":true,"stage":1})");
}

TEST(ExportManifest, ReaderRefusals) {
  const std::string good = write_text(sample());
  auto without = qv_json::parse(good).value();
  without.erase("print_check");
  struct Row {
    std::string text;
    std::string starts;
  };
  // In turn: a required member gone, text after the document, a wrong top-level type and a
  // repeated key. Each is reported as a JSON error, whatever layer notices it.
  const Row rows[] = {
      {qv_json::dump(without), "manifest.json: missing field `print_check`"},
      {good + " x", "manifest.json: "},
      {"[1]", "manifest.json: invalid type: sequence, expected struct Manifest"},
      {R"({"a": 1, "a": 2})", "manifest.json: "},
  };
  for (const Row& r : rows) {
    auto m = read_text(r.text);
    ASSERT_FALSE(m) << r.text;
    EXPECT_EQ(m.error().kind, ManifestError::Kind::Json);
    EXPECT_TRUE(m.error().message().starts_with(r.starts)) << m.error().message();
  }
  auto extra = qv_json::parse(good).value();
  // Unknown members are ignored, a null stage reads as unset, and white space after the document
  // is accepted.
  extra["later"] = 1;
  extra["files"][0]["stage"] = nullptr;
  auto m = read_text(qv_json::dump(extra) + " \r\n\t");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->files[0].stage);
  // This is 2^32, one past the largest unsigned 32-bit value; it has to be refused, not wrapped to
  // 0.
  extra["total_aligners"] = 4294967296ull;
  EXPECT_FALSE(read_text(qv_json::dump(extra)));
}

TEST(ExportManifest, KindsAndDigests) {
  // The ending is case-sensitive and is what follows the last dot, so `a.b.json` is json. A dot in
  // a folder name gives no kind, and a bare `csv` counts although it has no dot.
  const std::pair<const char*, const char*> kinds[] = {
      {"SUP_modello_01.stl", "stl"}, {"MODEL.STL", "file"}, {"notes.", "file"}, {"old.parts/readme", "file"},
      {"csv", "csv"},  {"a.b.json", "json"}, {"x.html", "html"}, {"visits.ics", "ics"}, {"s.csv", "csv"}};
  for (auto [name, kind] : kinds) EXPECT_EQ(kind_of(name), kind) << name;
  const Entry e = Entry::of("e", "file", {});
  EXPECT_EQ(e.bytes, 0u);
  EXPECT_EQ(e.blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_FALSE(e.arch || e.stage || e.printable);
}

TEST(ExportManifest, ListingSkipsTheRootManifestAndTemporaries) {
  TempDir t;
  EXPECT_TRUE(list_files(t.path)->empty());
  spit(t.path / "manifest.json", "{}");
  spit(t.path / "a.tmp", "");
  EXPECT_TRUE(list_files(t.path)->empty());
  std::filesystem::create_directories(t.path / "sub" / "deep");
  std::filesystem::create_directories(t.path / "a");
  // Only the manifest at the root is skipped, so the one in `sub` is listed. The temporary ending
  // is matched in lower case at any depth: `sub/b.tmp` goes, `a.TMP` stays.
  for (const char* n : {"sub/manifest.json", "a.TMP", "sub/b.tmp", "SUP_x.stl", "report.html", "a.b", "a/b",
                        ".hidden", "sub/deep/x.stl"})
    spit(t.path / n, n);
  // The order is by bytes of the whole relative name: `.` (0x2E) sorts before `/` (0x2F), so `a.b`
  // precedes `a/b`. Comparing paths component by component would put `a/b` first.
  EXPECT_EQ(*list_files(t.path), (std::vector<std::string>{".hidden", "SUP_x.stl", "a.TMP", "a.b", "a/b",
                                                           "report.html", "sub/deep/x.stl", "sub/manifest.json"}));
  // A folder that cannot be opened is an error naming its path, not an empty list.
  auto missing = list_files(t.path / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with((t.path / "nope").string() + ": ")) << missing.error().message();
}

// A folder written by hand with its manifest from scan.
struct Package {
  TempDir t;
  // The files have to be complete before the scan, which records their sizes and digests, and the
  // manifest is written last. Entries follow the listing order, so index 0 is `report.html` and 1
  // is `stages.csv`; the tamper rows rely on that.
  Package() {
    std::filesystem::create_directories(t.path / "stampa_resina");
    spit(t.path / "stages.csv", "arch,stage\n");
    spit(t.path / "stampa_resina" / "SUP_allineatore_01.stl", std::string(300, 'a'));
    spit(t.path / "report.html", "<html></html>");
    Manifest m = sample();
    m.files = scan(t.path).value();
    spit(t.path / "manifest.json", write_text(m));
  }
};

TEST(ExportVerify, DigestsEqualB3sumAndTheUntouchedFolderVerifies) {
  Package p;
  const auto m = read(p.t.path).value();
  ASSERT_EQ(m.files.size(), 3u);
  std::string files;
  for (const Entry& e : m.files) files += " '" + (p.t.path / e.name).string() + "'";
  // The output goes beside the package, since inside it would be a file the manifest does not
  // list. The package's own cleanup does not reach it there, so it is removed by hand below.
  const auto out = p.t.path / ".." / (p.t.path.filename().string() + ".b3");
  ASSERT_EQ(std::system(("b3sum --no-names" + files + " > '" + out.string() + "'").c_str()), 0)
      << "b3sum must be installed (scripts/setup.sh)";
  std::string want;
  // Without names the tool prints one digest per line in argument order, so the entries' digests
  // joined in manifest order must equal its output.
  for (const Entry& e : m.files) want += e.blake3 + "\n";
  EXPECT_EQ(slurp(out), want);
  std::filesystem::remove(out);
  const Verification v = verify(p.t.path).value();
  // The fields are listed, verified, missing, mismatched and unlisted, in that order; the tamper
  // table uses the same form.
  EXPECT_EQ(v, (Verification{3, 3, {}, {}, {}}));
  EXPECT_EQ(qv_json::dump(verification_value(v)),
            R"({"listed":3,"mismatched":[],"missing":[],"unlisted":[],"verified":3})");
}

// A killed export leaves its staging folder beside an intact earlier
// package: verification passes over it (at the top only), and the next
// export removes it.
TEST(ExportVerify, StagingFolderOfAKilledExportIsSkipped) {
  Package p;
  std::filesystem::create_directories(p.t.path / ".quorvex-export" / "stampa_resina");
  spit(p.t.path / ".quorvex-export" / "stampa_resina" / "SUP_allineatore_01.stl.tmp", "half");
  // This name has no temporary ending, so it stays unreported only if the staging folder itself is
  // passed over.
  spit(p.t.path / ".quorvex-export" / "stages.csv", "arch,stage\n");
  EXPECT_EQ(verify(p.t.path).value(), (Verification{3, 3, {}, {}, {}}));
  std::filesystem::create_directories(p.t.path / "stampa_resina" / ".quorvex-export");
  spit(p.t.path / "stampa_resina" / ".quorvex-export" / "x.stl", "x");
  EXPECT_EQ(verify(p.t.path).value().unlisted, std::vector<std::string>{"stampa_resina/.quorvex-export/x.stl"});
}

TEST(ExportVerify, TamperTable) {
  namespace fs = std::filesystem;
  const std::string stl = "stampa_resina/SUP_allineatore_01.stl";
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> tamper;
    Verification want;
  };
  auto edit_manifest = [](const fs::path& root, const std::function<void(qv_json::Value&)>& f) {
    // The manifest does not list itself, so rewriting it in another layout causes no difference by
    // itself; only the edited value counts.
    auto v = qv_json::parse(slurp(root / "manifest.json")).value();
    f(v);
    spit(root / "manifest.json", qv_json::dump(v));
  };
  const std::vector<Row> rows = {
      {"one byte changed", [&](const fs::path& r) { spit(r / stl, std::string(299, 'a') + "b"); },
       {3, 2, {}, {stl}, {}}},
      {"one byte longer", [&](const fs::path& r) { spit(r / stl, std::string(301, 'a')); }, {3, 2, {}, {stl}, {}}},
      {"removed", [&](const fs::path& r) { fs::remove(r / "stages.csv"); }, {3, 2, {"stages.csv"}, {}, {}}},
      {"folder in its place",
       [&](const fs::path& r) {
         fs::remove(r / "stages.csv");
         // A folder does not stand in for the listed file, and being empty it adds nothing to the
         // unlisted names.
         fs::create_directories(r / "stages.csv");
       },
       {3, 2, {"stages.csv"}, {}, {}}},
      {"upper-case digest",
       [&](const fs::path& r) {
         edit_manifest(r, [](qv_json::Value& v) {
           // `report.html` is untouched here. Digests are compared as exact text, so the same
           // value in capitals is a mismatch.
           std::string d = v["files"][0]["blake3"];
           for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
           v["files"][0]["blake3"] = d;
         });
       },
       {3, 2, {}, {"report.html"}, {}}},
      {"new files",
       [&](const fs::path& r) {
         fs::create_directories(r / "sub");
         spit(r / "sub" / "new.stl", "n");
         // Temporaries are left out of the unlisted names, at the root and in subfolders.
         spit(r / "x.tmp", "t");
         spit(r / "sub" / "y.tmp", "t");
       },
       {3, 3, {}, {}, {"sub/new.stl"}}},
      {"listed twice",
       [&](const fs::path& r) { edit_manifest(r, [](qv_json::Value& v) { v["files"].push_back(v["files"][1]); }); },
       {4, 4, {}, {}, {}}},
      {"empty list", [&](const fs::path& r) { edit_manifest(r, [](qv_json::Value& v) { v["files"] = qv_json::Value::array(); }); },
       {0, 0, {}, {}, {"report.html", "stages.csv", stl}}},
      {"escaping names",
       [&](const fs::path& r) {
         spit(r.parent_path() / (r.filename().string() + "-secret"), "s");
         edit_manifest(r, [&](qv_json::Value& v) {
           // The copied entry keeps the digest of `report.html`. Were the outside file opened, its
           // content would make it a mismatch; being reported missing shows that the name alone
           // rules it out. Both added entries count as listed, giving 5 listed and 3 verified.
           auto e = v["files"][0];
           e["name"] = "../" + r.filename().string() + "-secret";
           v["files"].push_back(e);
           e["name"] = "/etc/passwd";
           v["files"].push_back(e);
         });
       },
       {5, 3, {"../", "/etc/passwd"}, {}, {}}},
  };
  for (const Row& row : rows) {
    Package p;
    row.tamper(p.t.path);
    auto v = verify(p.t.path);
    ASSERT_TRUE(v) << row.what << ": " << v.error().message();
    Verification want = row.want;
    // The folder's name is known only at run time, so the table holds `../` as a placeholder.
    if (std::string(row.what) == "escaping names") want.missing[0] = "../" + p.t.path.filename().string() + "-secret";
    EXPECT_EQ(*v, want) << row.what;
    // The outside file is not covered by the package's cleanup. In the other rows it does not
    // exist and the removal does nothing.
    fs::remove(p.t.path.parent_path() / (p.t.path.filename().string() + "-secret"));
  }
}

TEST(ExportVerify, LinksAreNeverFollowedOutOfThePackage) {
  namespace fs = std::filesystem;
  {
    // A link loop and a link to /etc: listed by name, never walked.
    Package p;
    fs::create_directory_symlink(p.t.path, p.t.path / "stampa_resina" / "loop");
    // The cleanup's `remove_all` deletes links themselves, not what they point to, so `/etc` is
    // left alone.
    fs::create_directory_symlink("/etc", p.t.path / "etc");
    auto names = list_files(p.t.path);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"etc", "report.html", "stages.csv",
                                                "stampa_resina/SUP_allineatore_01.stl", "stampa_resina/loop"}));
    auto v = verify(p.t.path);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->unlisted, (std::vector<std::string>{"etc", "stampa_resina/loop"}));
    // Listing a link needs only its name, but an entry needs content to digest, so the scan fails.
    // `etc` sorts first and is the one named.
    auto s = scan(p.t.path);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with((p.t.path / "etc").string() + ": ")) << s.error().message();
  }
  {
    // A listed file replaced by a link to a file outside: missing, not read.
    Package p;
    TempDir outside;
    // The bytes equal those of the listed file, so following the link would verify cleanly and
    // hide the replacement.
    spit(outside.path / "same", std::string(300, 'a'));
    fs::remove(p.t.path / "stampa_resina" / "SUP_allineatore_01.stl");
    fs::create_symlink(outside.path / "same", p.t.path / "stampa_resina" / "SUP_allineatore_01.stl");
    auto v = verify(p.t.path);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->missing, std::vector<std::string>{"stampa_resina/SUP_allineatore_01.stl"});
    EXPECT_FALSE(scan(p.t.path));
  }
  {
    // manifest.json itself as a link out of the folder.
    Package p;
    TempDir outside;
    // The moved manifest is still valid JSON, so the failure below comes from the link and is an
    // Io error, not a Json one.
    fs::rename(p.t.path / "manifest.json", outside.path / "manifest.json");
    fs::create_symlink(outside.path / "manifest.json", p.t.path / "manifest.json");
    auto v = verify(p.t.path);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, ManifestError::Kind::Io);
  }
}

TEST(ExportVerify, FolderFailures) {
  TempDir t;
  auto none = verify(t.path);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with((t.path / "manifest.json").string() + ": "));
  spit(t.path / "manifest.json", "{not json");
  auto bad = verify(t.path);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("manifest.json: ")) << bad.error().message();
  // These bytes are not valid UTF-8; that counts as a failure to read the file, not as bad JSON.
  spit(t.path / "manifest.json", "\xff\xfe");
  EXPECT_EQ(verify(t.path).error().kind, ManifestError::Kind::Io);
  // Root can read a file whatever its permissions, so the unreadable case can be produced only for
  // other users.
  if (::geteuid() != 0) {
    spit(t.path / "locked", "x");
    std::filesystem::permissions(t.path / "locked", std::filesystem::perms::none);
    auto s = scan(t.path);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with((t.path / "locked").string() + ": "));
  }
}

}  // namespace
}  // namespace qva_algo::export_::manifest
