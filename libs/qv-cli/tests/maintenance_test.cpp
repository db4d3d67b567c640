/*
 * Finds and starts the desktop program from the command line tool, then checks the licence texts.
 * The app tests put an executable shell script in a temporary folder in place of the program.
 * find_app and cmd_app get their own path and the PATH text as an AppEnv value, so the process's
 * real PATH stays as it is. What reached the child is read back from the "args" file the script
 * writes, once the child has ended.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_cli/maintenance.hpp"
#include "qv_json/json.hpp"

namespace qv_cli::maintenance {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-app-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer it is given, hence a mutable string instead of a
    // literal.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
};

// A stand-in for the desktop program: writes its arguments, one a line,
// to "args" beside itself.
fs::path dummy_app(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path p = dir / "quorvex";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before it is made executable. An empty argument leaves an empty line, no arguments an empty
  // file.
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(AppFind, BesideFirstThenAbsolutePathEntries) {
  TempDir t;
  const fs::path beside = dummy_app(t.path / "bin");
  const fs::path on_path = dummy_app(t.path / "path");
  fs::create_directories(t.path / "folder" / "quorvex");  // a folder of that name does not count
  // The entries in order: empty, relative, the current folder, an absolute folder where "quorvex"
  // is itself a folder, and last the one that counts.
  const std::string path_var = ":relative/dir:.:" + (t.path / "folder").string() + ":" + (t.path / "path").string();

  EXPECT_EQ(find_app({t.path / "bin" / "quorvex-cli", path_var}).value(), beside);
  EXPECT_EQ(find_app({t.path / "elsewhere" / "quorvex-cli", path_var}).value(), on_path);
  EXPECT_EQ(find_app({std::nullopt, path_var}).value(), on_path);

  // A copy in the current folder is never taken through a relative entry.
  const fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the ASSERT, which
  // may leave the test early.
  fs::current_path(t.path / "path");
  auto relative = find_app({std::nullopt, std::string(":.:quorvex")});
  fs::current_path(cwd);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "cannot find the Quorvex app (quorvex) next to quorvex-cli or on PATH");
  EXPECT_EQ(find_app({std::nullopt, std::nullopt}).error(),
            "cannot find the Quorvex app (quorvex) next to quorvex-cli or on PATH");
}

TEST(AppStart, PassesTheArgumentsAndReturnsAtOnce) {
  TempDir t;
  const fs::path app = dummy_app(t.path / "bin");
  const AppEnv env{t.path / "bin" / "quorvex-cli", std::nullopt};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--control", "7300"}, std::vector<std::string>{"-x", "two words", "--", ""},
        std::vector<std::string>{}}) {
    // A file left by the round before could otherwise pass for this round's.
    fs::remove(t.path / "bin" / "args");
    std::ostringstream out;
    ASSERT_TRUE(cmd_app(AppArgs{false, args}, out, env));
    const auto v = qv_json::parse(out.str()).value();
    EXPECT_EQ(out.str().find("{\n  \"args\""), 0u) << "keys in order";
    EXPECT_EQ(v["path"], app.string());
    EXPECT_EQ(v["args"], qv_json::Value(args));
    EXPECT_TRUE(v["args"].is_array());
    int status = 0;
    // cmd_app does not wait for the child, so the file is complete only after this wait. waitpid
    // works because the started process is a direct child of the test.
    ASSERT_EQ(::waitpid(v["pid"].get<int>(), &status, 0), v["pid"].get<int>());
    std::ifstream in(t.path / "bin" / "args");
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);) got.push_back(l);
    EXPECT_EQ(got, args);
  }

  std::ostringstream out;
  // With the flag set the path alone is printed: no pid, and the arguments are dropped.
  ASSERT_TRUE(cmd_app(AppArgs{true, {"ignored"}}, out, env));
  EXPECT_EQ(out.str(), "{\n  \"path\": " + qv_json::quoted(app.string()) + "\n}\n");

  ::chmod(app.c_str(), 0644);
  // The script is still there but no longer executable: the error names its path, and nothing is
  // printed.
  std::ostringstream none;
  EXPECT_EQ(cmd_app(AppArgs{false, {}}, none, env).error(), app.string() + ": Permission denied");
  EXPECT_EQ(none.str(), "");
}

TEST(Licence, TextsAndSeparators) {
  std::ostringstream out;
  out << licence_output(LicenceArgs{false});
  // The licence, a "---" line with a blank line on both sides, then the notices.
  EXPECT_EQ(out.str(), std::string(licence_text()) + "\n---\n\n" + std::string(notice_text()) + "\n");
  EXPECT_TRUE(out.str().starts_with("Quorvex licence\n"));
  EXPECT_NE(out.str().find("\n---\n\n"), std::string::npos);
  EXPECT_TRUE(out.str().ends_with("notices.\n"));

  std::ostringstream third;
  third << licence_output(LicenceArgs{true});
  EXPECT_EQ(third.str(), third_party_text());
  for (const char* name : {"nlohmann/json", "CLI11", "zlib", "libpng", "oneTBB", "OpenSSL", "B612 Mono"})
    EXPECT_NE(third.str().find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace qv_cli::maintenance
