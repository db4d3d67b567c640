#include "qv_diagnostics/crash/crash.hpp"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "../spawn.hpp"
#include "../temp_dir.hpp"

namespace qv_diagnostics::crash {
namespace {

using testing::TempDir;

const char* kText =
    "Quorvex 0.2.0-alpha.16 crashed\nthread: main\npanicked at crates\\qv-workspace\\src\\lib:10:5:\nboom\n\n"
    "backtrace:\n   0: frame one\n   1: frame two\n";

TEST(Crash, Parses) {
  auto c = Crash::parse(kText);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->version, "0.2.0-alpha.16");
  EXPECT_EQ(c->thread, "main");
  EXPECT_EQ(c->message, "panicked at crates\\qv-workspace\\src\\lib:10:5:\nboom");
  EXPECT_EQ(c->backtrace, "   0: frame one\n   1: frame two");
  const auto e = c->event(true);
  EXPECT_EQ(e.kind, event::Kind::Crash);
  EXPECT_EQ(e.source, event::Source::Workspace);
  EXPECT_EQ(e.code, "panic");
  EXPECT_FALSE(e.module);
  ASSERT_TRUE(e.context);
  EXPECT_EQ(qv_json::dump(*e.context), R"({"crashed_version":"0.2.0-alpha.16","picked_up":true,"thread":"main"})");

  std::string crlf;
  for (char ch : std::string(kText)) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  auto c2 = Crash::parse(crlf);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->message, c->message);
  EXPECT_EQ(c2->backtrace, c->backtrace);
}

TEST(Crash, HeaderRules) {
  EXPECT_FALSE(Crash::parse("Quorvex crashed\nthread: x\n"));
  auto empty_version = Crash::parse("Quorvex  crashed\nthread: x");
  ASSERT_TRUE(empty_version);
  EXPECT_EQ(empty_version->version, "");
  EXPECT_TRUE(empty_version->message.empty());
  EXPECT_FALSE(empty_version->event(false).backtrace);
  EXPECT_FALSE(Crash::parse("Quorvex 1 crashed\nthread:main\n"));
  EXPECT_FALSE(Crash::parse(""));
  EXPECT_EQ(Crash::parse("Quorvex 1 crashed\nthread: t\nno location")->event(false).source, event::Source::App);
  const auto e = Crash::parse("Quorvex 1 crashed\nthread: t\npanicked at /build/qva-module/src/x:1:1:")->event(false);
  EXPECT_EQ(e.source, event::Source::Command);
  EXPECT_EQ(e.module, "aligners");
}

TEST(Crash, UnreportedFilesAndReportedNames) {
  TempDir t;
  for (const char* n : {"crash-1699999999.log", "crash-1700000000.log", "crash-+1700000005.log",
                        "crash-1700000001.reported.log", "crash-1700000002.log", "crash-.log", "crash-+.log",
                        "crash--5.log", "crash-12a.log", "quorvex.log"})
    std::ofstream(t / n) << "x";
  const auto files = unreported(t.path(), 1700000000);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].filename(), "crash-1700000000.log");
  EXPECT_EQ(files[1].filename(), "crash-1700000002.log");
  EXPECT_EQ(files[2].filename(), "crash-+1700000005.log");
  EXPECT_EQ(reported_name(t / "crash-5.log.log").filename(), "crash-5.reported.log");
  EXPECT_EQ(reported_name(t / "crash-1700000000.log"), t / "crash-1700000000.reported.log");
  EXPECT_TRUE(unreported(t / "missing", 0).empty());
}

// A child that installs the handler and dereferences null: the handler
// writes a crash file that parses, and the process still dies of SIGSEGV.
TEST(CrashHandler, ChildCrashLeavesAParsableFile) {
  TempDir t;
  EXPECT_EQ(testing::crash_child((t / "logs").string()), SIGSEGV);

  const auto files = unreported(t / "logs", 0);
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  std::stringstream ss;
  ss << in.rdbuf();
  auto c = Crash::parse(ss.str());
  ASSERT_TRUE(c) << ss.str();
  EXPECT_EQ(c->thread, "qv-crash-test");
  EXPECT_NE(c->message.find("fatal signal SIGSEGV (11) at address 0x0000000000000000"), std::string::npos)
      << c->message;
  EXPECT_NE(c->backtrace.find("pc 0x"), std::string::npos);
}

}  // namespace
}  // namespace qv_diagnostics::crash
