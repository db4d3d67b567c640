// A child's environment: the test's entries win over inherited ones of the
// same name (an inherited DISPLAY would send a window to another server).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_ui/harness/xserver.hpp"

namespace {

namespace fs = std::filesystem;

TEST(HarnessProcess, GivenEnvironmentReplacesInheritedEntries) {
  const fs::path dir = fs::temp_directory_path() / ("qv-ui-process-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv("DISPLAY", ":4242", 1);
  ::setenv("QV_HARNESS_KEPT", "inherited", 1);
  const std::string script = "printf '%s|%s|%s' \"$DISPLAY\" \"$QV_HARNESS_KEPT\" \"$(env | grep -c '^DISPLAY=')\" > " +
                             (dir / "t").string() + " && mv " + (dir / "t").string() + " " + (dir / "out").string();
  auto p = qv_ui::harness::Process::spawn({"/bin/sh", "-c", script}, {"DISPLAY=:7"});
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_TRUE(qv_ui::harness::wait_for_file(dir / "out", std::chrono::seconds(10)));
  std::ifstream in(dir / "out");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), ":7|inherited|1");
  ::unsetenv("QV_HARNESS_KEPT");
  fs::remove_all(dir);
}

}  // namespace
