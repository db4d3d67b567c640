/*
 * Checks which addresses SystemBrowser passes to its opener program and that each arrives as one
 * unchanged argument. A small shell script takes the opener's place and records its arguments in a
 * file, which the test waits for and compares.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "qv_auth_client/browser.hpp"
#include "support.hpp"

namespace {
using namespace qv_auth_client;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in for xdg-open that writes its argument count and first argument.
struct FakeOpener {
  // Must stay the first member, since program and out are built from its path.
  qv_auth_test::TempDir dir;
  fs::path program = dir.path / "opener";
  fs::path out = dir.path / "args";
  FakeOpener() {
    // The script writes to a ".tmp" file and renames it, so a reader that sees the file finds it
    // complete.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" << out.string() << ".tmp\" && mv \""
                           << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    chmod(program.c_str(), 0755);
  }
};

TEST(Browser, OpensOnlyWebMailAndFileAddressesAsOneArgument) {
  FakeOpener f;
  SystemBrowser browser(f.program.string());
  const std::string tricky = "https://id.example.com/a?x=$(touch ${HOME}/pwned)&y=`id`;z|w 'q' \"r\"";
  ASSERT_TRUE(browser.open(tricky));
  ASSERT_TRUE(qv_auth_test::eventually([&] { return fs::exists(f.out); }));
  EXPECT_EQ(slurp(f.out), "1\n" + tricky);
  for (const char* ok : {"http://127.0.0.1:5/x", "mailto:support@example.com", "file:///tmp/report.html"}) {
    // Without this the wait below would succeed on the previous round's file.
    fs::remove(f.out);
    EXPECT_TRUE(browser.open(ok)) << ok;
    ASSERT_TRUE(qv_auth_test::eventually([&] { return fs::exists(f.out); })) << ok;
    EXPECT_EQ(slurp(f.out), std::string("1\n") + ok);
  }
  fs::remove(f.out);
  for (const char* refused : {"javascript:alert(1)", "-h", "--help https://x", "/etc/passwd", "ssh://host",
                              "data:text/html,x", "", "vbscript:x"})
    EXPECT_FALSE(browser.open(refused)) << refused;
  EXPECT_FALSE(SystemBrowser((f.dir.path / "missing").string()).open("https://x.example"));
  // Gives an opener started by mistake time to leave its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(f.out));
  EXPECT_FALSE(NoBrowser().open("https://x.example"));
}

}  // namespace
