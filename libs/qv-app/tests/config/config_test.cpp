// Per-user folders, settings.json and recent-projects.json: the folder
// tables, the file texts against golden files, the strict reader and the
// saves through a temporary sibling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "qv_app/config/config.hpp"
#include "qv_diagnostics/settings/settings.hpp"

namespace qv_app::config {
namespace {

// Reads raw bytes, with no line-ending translation, so the golden comparisons are exact to the
// byte. A file that cannot be opened gives an empty string and no error; a missing golden file
// therefore shows up as a text mismatch.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Captures the map by value, so the lookup stays valid after the caller's table row is gone. An
// absent name gives nullopt, while a name set to "" gives an empty string, and the folder rules
// are tested with both.
Getenv env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The process id keeps test processes running side by side apart. Leftovers under the same name
// are removed first, so the folder starts empty; two tests in one process must not share a name.
fs::path fresh_dir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("qv-app-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(Dirs, LinuxFoldersFollowTheBaseDirectoryRules) {
  const fs::path cwd = "/work/here";
  struct Case {
    std::map<std::string, std::string> env;
    Dirs want;
  };
  // HOME alone decides the projects folder, while each XDG variable replaces one base folder and
  // has `quorvex` appended. With both XDG variables but no HOME, config is /cfg/quorvex, yet
  // projects drop to /work/here/quorvex-data/Projects.
  const Case cases[] = {
      {{{"HOME", "/home/ana"}},
       {"/home/ana/.config/quorvex", "/home/ana/.local/share/quorvex", "/home/ana/Quorvex/Projects"}},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}},
       {"/cfg/quorvex", "/dat/quorvex", "/home/ana/Quorvex/Projects"}},
      // Relative and empty base directories do not count.
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}},
       {"/home/ana/.config/quorvex", "/home/ana/.local/share/quorvex", "/home/ana/Quorvex/Projects"}},
      // No home: the application folders and the projects fall back apart.
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}},
       {"/cfg/quorvex", "/dat/quorvex", "/work/here/quorvex-data/Projects"}},
      {{}, {"/work/here/quorvex-data/config", "/work/here/quorvex-data/data", "/work/here/quorvex-data/Projects"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Dirs::from_env(env_of(c.env), cwd), c.want);
  // `under` puts the three folders directly below the given root, with no application name
  // between. The store tests below rely on this to keep their files inside a temporary folder.
  const Dirs d = Dirs::under("/r");
  EXPECT_EQ(d, (Dirs{"/r/config", "/r/data", "/r/Projects"}));
  EXPECT_EQ(d.logs(), fs::path("/r/data/logs"));
  EXPECT_EQ(d.auth_tokens(), fs::path("/r/config/auth-tokens.json"));
}

// Checks the two libraries against each other and not against fixed paths, so the result does not
// depend on the machine's own folders. If they drifted apart, the tool and the app would read
// different settings.
TEST(Dirs, TheCommandLineToolFindsTheSameFolders) {
  const Dirs d = Dirs::standard();
  const auto p = qv_diagnostics::settings::Paths::standard();
  EXPECT_EQ(d.config, p.config);
  EXPECT_EQ(d.data, p.data);
}

TEST(Dirs, WindowsLayoutTable) {
  const fs::path cwd = "C:/cwd";
  struct Case {
    std::optional<fs::path> roaming, profile;
    Dirs want;
  };
  // The two inputs fail independently: `roaming` decides config and data, `profile` decides
  // projects. In the second row only the profile is known, so config goes to
  // C:/cwd/quorvex-data/config while projects stay under C:/Users/ana.
  const Case cases[] = {
      {"C:/Users/ana/AppData/Roaming", "C:/Users/ana",
       {"C:/Users/ana/AppData/Roaming/Quorvex/quorvex/config", "C:/Users/ana/AppData/Roaming/Quorvex/quorvex/data",
        "C:/Users/ana/Quorvex/Projects"}},
      {std::nullopt, "C:/Users/ana",
       {"C:/cwd/quorvex-data/config", "C:/cwd/quorvex-data/data", "C:/Users/ana/Quorvex/Projects"}},
      {"C:/Roaming", std::nullopt,
       {"C:/Roaming/Quorvex/quorvex/config", "C:/Roaming/Quorvex/quorvex/data", "C:/cwd/quorvex-data/Projects"}},
      {std::nullopt, std::nullopt,
       {"C:/cwd/quorvex-data/config", "C:/cwd/quorvex-data/data", "C:/cwd/quorvex-data/Projects"}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_dirs(c.roaming, c.profile, cwd), c.want);
}

// Must stay in step with settings-full.json, which holds the text of exactly these values. The
// widths cover both ends of the stored range: 0 and 4294967295, the largest uint32_t.
Settings full_settings() {
  Settings s;
  s.theme = ThemePref::System;
  s.language = "it";
  s.auth_issuer = "https://sso.example.org";
  s.check_updates = false;
  s.skipped_update = "0.3.0";
  s.diagnostics = true;
  s.install_id = "5b0a3c1e-8f7d-4a2b-9c3e-1d2f3a4b5c6d";
  s.menu_width = 280;
  s.inspector_width = 4294967295u;
  s.scan_steps_width = 0;
  s.advanced = true;
  return s;
}

TEST(SettingsFile, TextsMatchTheGoldenFilesAndReadBack) {
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "config";
  const std::pair<const char*, Settings> cases[] = {{"settings-default.json", Settings{}},
                                                    {"settings-full.json", full_settings()}};
  // Each case is checked both ways: the writer must give the golden bytes, and the reader must
  // turn that same text back into an equal value. A new field therefore needs the golden files
  // updated too.
  for (const auto& [name, s] : cases) {
    auto text = settings_text(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, read(dir / name)) << name;
    EXPECT_EQ(parse_settings(*text), s) << name;
  }
}

TEST(SettingsFile, StrictReaderTable) {
  struct Case {
    const char* text;
    bool ok;
    Settings want;
  };
  // Each expected value starts from the defaults and changes one field, so its row also proves
  // that members absent from the text keep their defaults.
  Settings it_only;
  it_only.language = "it";
  Settings no_updates;
  no_updates.check_updates = false;
  Settings widths;
  widths.menu_width = 300;
  // Null is accepted for `language` and `diagnostics` but refused for `theme` and `check_updates`.
  // An array is read by position, theme first and language second. Widths must be whole numbers
  // that fit 32 bits: 4294967296 is one too many.
  const Case cases[] = {
      {"{}", true, Settings{}},
      {R"({"language":"it","extra":[1,{"x":null}]})", true, it_only},
      {R"({"check_updates":false})", true, no_updates},
      {R"({"menu_width":300,"language":null,"diagnostics":null})", true, widths},
      {R"([ "dark", "it" ])", true, it_only},
      // One bad member spoils the whole file, the valid ones too.
      {R"({"theme":"Dark","language":"it"})", false, {}},
      {R"({"theme":null})", false, {}},
      {R"({"check_updates":null})", false, {}},
      {R"({"advanced":"yes"})", false, {}},
      {R"({"menu_width":300.5})", false, {}},
      {R"({"menu_width":-1})", false, {}},
      {R"({"menu_width":4294967296})", false, {}},
      {R"({"language":"it","language":"en"})", false, {}},
      {"[1]", false, {}},
      {"not json", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_settings(c.text);
    // Stops at the first wrong row, because the value below may only be read when parsing
    // succeeded. For the refused rows `want` is a filler and is not compared.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

TEST(SettingsFile, LanguageAndIssuer) {
  Settings s;
  // The system language differs between machines, so it is asked for here and serves as the
  // expected fallback, both for an unset language and for `fr`, which is not matched.
  const qv_i18n::Lang system = qv_i18n::Lang::from_system();
  EXPECT_EQ(s.lang(), system);
  // Region, separator and letter case do not matter: `it-IT` gives It and `EN_gb` gives En.
  s.language = "it-IT";
  EXPECT_EQ(s.lang(), qv_i18n::Lang::It);
  s.language = "EN_gb";
  EXPECT_EQ(s.lang(), qv_i18n::Lang::En);
  s.language = "fr";
  EXPECT_EQ(s.lang(), system);

  // A value inherited from the shell would win over the saved issuer, so it is cleared first. It
  // is cleared again at the end because the environment is shared with the later tests in this
  // process.
  unsetenv("QV_AUTH_ISSUER");
  EXPECT_EQ(s.issuer(), qv_diagnostics::settings::kDefaultIssuer);
  // The saved issuer comes back with its spaces untouched, whereas an environment value made only
  // of spaces counts as unset. The order is environment, saved value, built-in default.
  s.auth_issuer = " https://saved.example ";
  EXPECT_EQ(s.issuer(), " https://saved.example ");
  setenv("QV_AUTH_ISSUER", "   ", 1);
  EXPECT_EQ(s.issuer(), " https://saved.example ");
  setenv("QV_AUTH_ISSUER", "https://env.example", 1);
  EXPECT_EQ(s.issuer(), "https://env.example");
  unsetenv("QV_AUTH_ISSUER");
}

TEST(SettingsFile, StoredWidths) {
  // Rounds to the nearest whole number with halves going up, so 280.5 gives 281. Values outside
  // the range are clamped: -3 gives 0 and 5e9 gives 4294967295. A bare cast of such floats to
  // uint32_t would be undefined.
  const std::pair<float, uint32_t> cases[] = {{280.4f, 280}, {280.5f, 281}, {-3.0f, 0}, {0.0f, 0}, {5e9f, 4294967295u}};
  for (const auto& [in, want] : cases) EXPECT_EQ(stored_width(in), want) << in;
}

TEST(Store, LoadsDefaultsAndSavesAtomically) {
  const fs::path root = fresh_dir("store");
  // `nested` does not exist yet, which lets the test show that loading creates no folder and that
  // saving does.
  const Store store(Dirs::under(root / "nested"));
  // Nothing there: defaults, nothing written.
  EXPECT_EQ(store.load_settings(), Settings{});
  EXPECT_EQ(store.load_recent(), RecentList{});
  EXPECT_FALSE(fs::exists(root / "nested"));

  // The first save creates the folder and its parents.
  store.save_settings(full_settings());
  EXPECT_EQ(store.load_settings(), full_settings());
  EXPECT_FALSE(fs::exists(store.settings_path().string() + ".tmp"));

  // Extra members are read without complaint and not written back.
  {
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the store loads it.
    std::ofstream(store.settings_path()) << R"({"advanced":true,"window":{"x":3}})";
  }
  Settings s = store.load_settings();
  EXPECT_TRUE(s.advanced);
  store.save_settings(s);
  EXPECT_EQ(read(store.settings_path()).find("window"), std::string::npos);

  // Unreadable: defaults.
  {
    std::ofstream(store.settings_path()) << R"({"theme":"Dark"})";
  }
  EXPECT_EQ(store.load_settings(), Settings{});
  fs::remove_all(root);
}

TEST(Store, AFailedSaveKeepsTheFileOnDisk) {
  const fs::path root = fresh_dir("store-fail");
  const Dirs dirs = Dirs::under(root);
  Store(dirs).save_settings(Settings{});
  const std::string before = read(dirs.config / "settings.json");
  // Step 0 makes creating the folder fail, step 1 makes replacing the file fail. The operations
  // are taken afresh each time, so only one of them is broken per step.
  for (int step = 0; step < 2; ++step) {
    FileOps ops = FileOps::real();
    const std::error_code denied(EACCES, std::generic_category());
    if (step == 0) ops.create_dirs = [&](const fs::path&) { return denied; };
    if (step == 1) ops.replace = [&](const fs::path&, std::string_view) { return denied; };
    Store(dirs, ops).save_settings(full_settings());
    EXPECT_EQ(read(dirs.config / "settings.json"), before) << "step " << step;
  }
  // A folder in the way of the rename: the real writer fails and leaves no
  // temporary.
  fs::create_directories(dirs.config / "recent-projects.json" / "x");
  // The folder at the target name is not empty, so a rename cannot replace it.
  Store(dirs).save_recent(RecentList{});
  // The two entries are settings.json and the blocking folder. A third would be a temporary file
  // left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dirs.config), fs::directory_iterator()), 2);
  fs::remove_all(dirs.config / "recent-projects.json");

  // A path that is not UTF-8 cannot be saved; nothing is written.
  RecentList r;
  // The byte 0xff cannot occur in UTF-8 text, so the list has no valid JSON form and `recent_text`
  // gives no value.
  r.touch(fs::path(std::string("/p/\xff.qvprj")), "aligners", 5);
  Store(dirs).save_recent(r);
  EXPECT_FALSE(fs::exists(dirs.config / "recent-projects.json"));
  EXPECT_FALSE(recent_text(r).has_value());
  fs::remove_all(root);
}

TEST(Store, LinksAtTheOldTemporaryNamesAreNotWrittenThrough) {
  const fs::path root = fresh_dir("store-links");
  const Dirs dirs = Dirs::under(root);
  fs::create_directories(dirs.config);
  {
    std::ofstream(root / "victim") << "precious";
  }
  // Both links point at `victim`. A writer that opened these fixed names would follow the link and
  // overwrite that file.
  for (const char* n : {"settings.json.tmp", "recent-projects.json.tmp"})
    fs::create_symlink(root / "victim", dirs.config / n);
  const Store store(dirs);
  store.save_settings(full_settings());
  RecentList r;
  r.touch("/cases/a.qvprj", "aligners", 100);
  store.save_recent(r);
  EXPECT_EQ(read(root / "victim"), "precious");
  EXPECT_EQ(store.load_settings(), full_settings());
  EXPECT_EQ(store.load_recent(), r);
  // `symlink_status` does not follow links, so a link left at the final name would fail here
  // instead of passing as its target.
  for (const char* n : {"settings.json", "recent-projects.json"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dirs.config / n))) << n;
  for (const char* n : {"settings.json.tmp", "recent-projects.json.tmp"}) EXPECT_TRUE(fs::is_symlink(dirs.config / n)) << n;
  // Two saved files and the two untouched links make four entries; a fifth would be a leftover
  // temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dirs.config), fs::directory_iterator()), 4);
  fs::remove_all(root);
}

TEST(RecentProjects, TextMatchesTheGoldenFileAndReadsBack) {
  RecentList r;
  EXPECT_EQ(recent_text(r), "{\n  \"items\": []\n}");
  r.touch("/cases/a.qvprj", "aligners", 100);
  // Touched last, so this entry comes first in the golden text. Its empty module checks that a
  // project without one survives the round trip.
  r.touch("/cases/b.qvprj", "", 200);
  auto text = recent_text(r);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, read(fs::path(QV_TEST_DATA_DIR) / "config" / "recent-projects.json"));
  EXPECT_EQ(parse_recent(*text), r);
}

TEST(RecentProjects, ReaderTable) {
  // `items` and `touched` are required, and `touched` must be a whole number from 0 that appears
  // once. Unknown members are ignored, and a missing `module` reads as an empty string.
  const std::pair<const char*, bool> cases[] = {
      {R"({"items":[{"path":"/a","touched":1}]})", true},
      {R"({"items":[],"other":1})", true},
      {R"({})", false},
      {R"({"items":[{"path":"/a"}]})", false},
      {R"({"items":[{"path":"/a","touched":-1}]})", false},
      {R"({"items":[{"path":"/a","touched":1.5}]})", false},
      {R"({"items":[{"path":"/a","touched":1,"touched":2}]})", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_recent(text).has_value(), ok) << text;
  EXPECT_EQ(parse_recent(R"({"items":[{"path":"/a","touched":1}]})")->items.at(0).module, "");
}

TEST(RecentProjects, TouchKeepsTwentyFourNewestFirst) {
  RecentList r;
  // Fills the list to its limit with times 10 to 33. The next touch makes a 25th entry, and the
  // one with time 10 drops off the end.
  for (int i = 0; i < 24; ++i) r.touch("/p/" + std::to_string(i) + ".qvprj", "aligners", 10 + i);
  r.touch("/p/new.qvprj", "aligners", 100);
  ASSERT_EQ(r.items.size(), 24u);
  EXPECT_EQ(r.items.front().path, "/p/new.qvprj");
  EXPECT_EQ(r.items.back().path, "/p/1.qvprj");  // 0 was the oldest

  // Third entry to the top with the new module and time.
  const fs::path third = r.items[2].path;
  // `third` is /p/22.qvprj, behind new and 23. It is a copy because `touch` reorders the items,
  // and a reference into them could end up on another entry. The entry moves, so the count stays
  // at 24.
  r.touch(third, "splint", 200);
  EXPECT_EQ(r.items.size(), 24u);
  EXPECT_EQ(r.items[0], (RecentProject{third, "splint", 200}));

  // Separators and "." components do not count; letter case does.
  RecentList s;
  // Both spellings come down to C:, Cases, x, a.qvprj, so the second touch updates the first entry
  // instead of adding one.
  s.touch("C:/Cases/./x//a.qvprj", "aligners", 1);
  s.touch("C:\\Cases\\x\\a.qvprj\\", "aligners", 2);
  EXPECT_EQ(s.items.size(), 1u);
  s.touch("C:/Cases/x/A.qvprj", "aligners", 3);
  EXPECT_EQ(s.items.size(), 2u);
  // `remove` uses the same comparison: the entry ending in a.qvprj goes although it was last
  // touched with backslashes, and A.qvprj stays.
  s.remove("C:/Cases/x/a.qvprj");
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].path, "C:/Cases/x/A.qvprj");
  // A leading separator does count, since it tells an absolute path from a relative one.
  EXPECT_FALSE(same_project_path("/a/b", "a/b"));
}

TEST(RecentProjects, Names) {
  EXPECT_EQ((RecentProject{"/cases/case.qvprj", "", 0}).name(), "case.qvprj");
  // The root has no file name part, so the whole path is shown instead of an empty label.
  EXPECT_EQ((RecentProject{"/", "", 0}).name(), "/");
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, so even such a path has a name
  // that can be displayed.
  EXPECT_EQ((RecentProject{std::string("/c/\xff.qvprj"), "", 0}).name(), "\xEF\xBF\xBD.qvprj");
}

}  // namespace
}  // namespace qv_app::config
