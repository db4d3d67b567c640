#pragma once
// Runs HTML Tidy (scripts/setup.sh) over a page: its errors and warnings, or
// an empty text when it found none.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace report_test {

inline std::string tidy_findings(const std::string& page, const std::string& name) {
  const std::string base = ::testing::TempDir() + "/qv_tidy_" + name + "_" + std::to_string(::getpid());
  {
    std::ofstream out(base + ".html", std::ios::binary);
    out << page;
  }
  const std::string cmd = "tidy -q -e --gnu-emacs yes '" + base + ".html' > '" + base + ".txt' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(base + ".txt");
  std::string found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".html").c_str());
  std::remove((base + ".txt").c_str());
  if (rc == 0) return {};
  if (std::system("command -v tidy > /dev/null 2>&1") != 0) return "tidy must be installed (scripts/setup.sh)";
  return found.empty() ? "tidy exit status " + std::to_string(rc) : found;
}

}  // namespace report_test
