#pragma once
// What the tests of the tool share: its labels and messages in English
// whatever the machine's language, and a fresh folder of a test's own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv_cli_test {

namespace {
// Set before any test runs, by each file that includes this one.
[[maybe_unused]] const int kEnglish = [] {
  ::setenv("LANGUAGE", "en", 1);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  return 0;
}();
}  // namespace

// "<temp>/qv-cli-<name>-<pid>", emptied and made.
inline std::filesystem::path fresh_dir(std::string_view name) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv-cli-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qv_cli_test
