/*
 * Checks log lookup against files written to a temporary folder, and the meminfo and os-release
 * parsers against literal text. Two closing checks query the running machine, so they only require
 * that some value comes back.
 */
#include "qv_diagnostics/system/system.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../temp_dir.hpp"

namespace qv_diagnostics {
namespace {

using testing::TempDir;

TEST(Logs, NewestLogAndLastLines) {
  TempDir t;
  EXPECT_FALSE(logs::newest_log(t / "missing"));
  std::ofstream(t / "quorvex.log.2026-01-02") << "old\n";
  // The literal is split because c is a hex digit and would otherwise join the \xff escape.
  std::ofstream(t / "quorvex.log.2026-01-01") << "a\r\nb\n\xff" "c\n";
  std::ofstream(t / "crash-5.log") << "crash\n";
  const auto now = std::filesystem::file_time_type::clock::now();
  // Write times run against the dates in the names, so the expected result proves that
  // modification time decides; the crash log is newest of all yet must not be picked.
  std::filesystem::last_write_time(t / "quorvex.log.2026-01-02", now - std::chrono::hours(2));
  std::filesystem::last_write_time(t / "quorvex.log.2026-01-01", now - std::chrono::hours(1));
  std::filesystem::last_write_time(t / "crash-5.log", now);
  EXPECT_EQ(logs::newest_log(t.path())->filename(), "quorvex.log.2026-01-01");
  const auto all = logs::last_lines(t.path(), 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], "a");
  EXPECT_EQ(all[2], "\xEF\xBF\xBD" "c");
  EXPECT_EQ(logs::last_lines(t.path(), 1), std::vector<std::string>{all[2]});
}

TEST(System, MemoryAndOsName) {
  auto m = system::memory_from_meminfo("MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    8192000 kB\n");
  ASSERT_TRUE(m);
  // kB divided by 1048576 gives GiB: 16384000 becomes 15.625.
  EXPECT_NEAR(m->first, 16384000.0 / 1048576.0, 1e-12);
  EXPECT_FALSE(system::memory_from_meminfo("MemTotal: 1000 kB\n"));
  EXPECT_FALSE(system::memory_from_meminfo("MemTotal: x kB\nMemAvailable: 1 kB\n"));
  EXPECT_EQ(system::pretty_name("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(system::pretty_name("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_FALSE(system::pretty_name("NAME=x\n"));
  EXPECT_TRUE(system::memory_gib());
  EXPECT_FALSE(system::os_name().empty());
}

}  // namespace
}  // namespace qv_diagnostics
