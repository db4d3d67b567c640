// The system seams: zenity as a child process (a fake zenity script
// stands in), the user folders from an environment and user-dirs.dirs, and
// the portal's appearance values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qv_ui/platform/platform.hpp"

namespace qv_ui {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qv-ui-platform-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Zenity, ArgumentsForEachKindOfDialog) {
  DialogRequest open{DialogRequest::Kind::Open, "Import scan", fs::path("/home/u/scans"),
                     {{"Meshes", {"*.stl", "*.ply"}}, {"A|B", {"*"}}}};
  EXPECT_EQ(ZenityDialogs::arguments(open),
            (std::vector<std::string>{"--file-selection", "--title=Import scan", "--filename=/home/u/scans/",
                                      "--file-filter=Meshes | *.stl *.ply", "--file-filter=A/B | *"}));
  DialogRequest save{DialogRequest::Kind::Save, "", fs::path("/tmp/case.qvprj"), {}};
  EXPECT_EQ(ZenityDialogs::arguments(save),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--filename=/tmp/case.qvprj"}));
  DialogRequest folder{DialogRequest::Kind::Folder, "", std::nullopt, {}};
  EXPECT_EQ(ZenityDialogs::arguments(folder), (std::vector<std::string>{"--file-selection", "--directory"}));
  DialogRequest several{DialogRequest::Kind::Open, "", std::nullopt, {}, true};
  EXPECT_EQ(ZenityDialogs::arguments(several),
            (std::vector<std::string>{"--file-selection", "--multiple", "--separator=|"}));
}

TEST(Zenity, AnswersOfTheChildProcess) {
  TempDir tmp;
  // The fake writes its arguments one per line to a file and answers as
  // the case says.
  auto fake = [&](const std::string& body) {
    fs::path p = tmp.path / "zenity";
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (tmp.path / "args").string() << "\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  };
  DialogRequest r{DialogRequest::Kind::Open, "Open; rm -rf $HOME", std::nullopt, {}};
  DialogRequest many = r;
  many.multiple = true;
  using Paths = std::vector<fs::path>;
  struct Case {
    std::string body;
    bool multiple;
    bool ok;
    Paths chosen;
  };
  // Several files are read against the disk: "|" may be in a folder's name.
  const std::string s = (tmp.path / "s").string();
  const fs::path odd = s + "|" + s + "/lower.stl";  // ".../s|/.../s/lower.stl"
  fs::create_directories(tmp.path / "s");
  fs::create_directories(odd.parent_path());
  for (const fs::path& f : {tmp.path / "s" / "upper.stl", tmp.path / "s" / "lower.stl", odd}) std::ofstream(f) << "x";
  const Case cases[] = {
      {"echo /home/u/a b.stl", false, true, {"/home/u/a b.stl"}},
      {"echo '/home/u/a|b.stl'", false, true, {"/home/u/a|b.stl"}},  // one file: "|" is part of its name
      {"exit 1", false, true, {}},                                     // cancelled
      {"exit 5", false, false, {}},                                    // failed
      {"echo relative.stl", false, false, {}},                         // not a path we take
      {"printf '/a\\n/b\\n'", false, false, {}},                       // more than one line
      {"echo '" + s + "/upper.stl|" + s + "/lower.stl'", true, true, {s + "/upper.stl", s + "/lower.stl"}},
      {"echo " + s + "/upper.stl", true, true, {s + "/upper.stl"}},
      {"echo '" + s + "/upper.stl|lower.stl'", true, false, {}},  // one piece not absolute: nothing taken
      {"echo '" + s + "/upper.stl||" + s + "/lower.stl'", true, false, {}},
      {"echo '" + odd.string() + "'", true, true, {odd}},  // one file, not ".../s" and ".../s/lower.stl"
      {"echo '" + s + "/upper.stl|" + s + "/gone.stl'", true, false, {}},  // no such file: nothing taken
  };
  for (const Case& c : cases) {
    ZenityDialogs z(fake(c.body));
    auto got = z.choose(c.multiple ? many : r);
    ASSERT_EQ(got.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*got, c.chosen) << c.body;
    }
  }
  // The title reached the child as one argument, untouched by any shell.
  std::ifstream args(tmp.path / "args");
  std::string first, second;
  std::getline(args, first);
  std::getline(args, second);
  EXPECT_EQ(second, "--title=Open; rm -rf $HOME");
  ZenityDialogs missing(tmp.path / "no-such-program");
  auto err = missing.choose(r);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind, UiError::Kind::Spawn);
}

TEST(UserFolders, FromTheEnvironmentAndUserDirs) {
  TempDir tmp;
  fs::create_directories(tmp.path / "cfg");
  std::ofstream(tmp.path / "cfg" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                        "XDG_DOWNLOAD_DIR=\"/data/dl\"\n";
  XdgFolders xdg(std::map<std::string, std::string>{
      {"HOME", "/home/u"}, {"XDG_CONFIG_HOME", (tmp.path / "cfg").string()}, {"XDG_CACHE_HOME", "rel"}});
  Folders f = xdg.folders();
  EXPECT_EQ(f.home, "/home/u");
  EXPECT_EQ(f.config, tmp.path / "cfg");
  EXPECT_EQ(f.data, "/home/u/.local/share");
  EXPECT_EQ(f.cache, "/home/u/.cache") << "relative values are ignored";
  EXPECT_EQ(f.documents, "/home/u/Dokumente");
  EXPECT_EQ(f.downloads, "/data/dl");
  // No user-dirs.dirs: the usual names under home.
  XdgFolders bare(std::map<std::string, std::string>{{"HOME", "/home/v"}});
  EXPECT_EQ(bare.folders().documents, "/home/v/Documents");
}

TEST(UserFolders, UserDirsLinesThatAreNotTaken) {
  auto dirs = XdgFolders::parse_user_dirs(
      "XDG_MUSIC_DIR=\"$HOME\"\n"              // home itself: disabled
      "XDG_VIDEOS_DIR=\"$HOME/../etc\"\n"      // climbs out
      "XDG_PICTURES_DIR=\"$(rm -rf /)\"\n"     // nothing is expanded but $HOME
      "XDG_TEMPLATES_DIR=unquoted\n"
      "OTHER=\"/x\"\n"
      "  XDG_DESKTOP_DIR=\"$HOME/Desk top\"  \n",
      "/home/u");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs.at("DESKTOP"), "/home/u/Desk top");
}

TEST(Appearance, PortalValuesAndNoBus) {
  EXPECT_EQ(PortalAppearance::from_portal(0), ColorScheme::NoPreference);
  EXPECT_EQ(PortalAppearance::from_portal(1), ColorScheme::Dark);
  EXPECT_EQ(PortalAppearance::from_portal(2), ColorScheme::Light);
  EXPECT_EQ(PortalAppearance::from_portal(7), ColorScheme::NoPreference);
  // A bus address that leads nowhere: no preference, no hang.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-ui-bus", 1);
  EXPECT_EQ(PortalAppearance().color_scheme(), ColorScheme::NoPreference);
  if (old)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace qv_ui
