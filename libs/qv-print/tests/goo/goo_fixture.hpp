/*
 * Gives a test fixed job settings, a scratch folder and a way to run a separate Python script on a
 * written file. write_file puts bytes on disk, and check_file then returns the script's exit code
 * with its printed output. have_python tells whether the shell finds python3.
 */
#pragma once
// Shared by the GOO tests: a job, file helpers and the independent checker.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_print/goo/goo.hpp"

namespace goo_fixture {

inline qv_print::goo::JobSettings job() {
  qv_print::goo::JobSettings j;
  j.resin_name = "Dental LT Clear";
  j.layer_um = 50;
  j.exposure_s = 2.5f;
  j.bottom_exposure_s = 30.0f;
  j.bottom_layers = 5;
  j.rest_s = 1.5f;
  j.volume = 0.0f;
  j.weight_g = 0.0f;
  j.est_time_s = 3600;
  j.pwm = 200;
  return j;
}

// A fresh folder per test, removed at its end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qv-print-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so t holds the real path afterwards.
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path = t;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct CheckResult {
  // Stays -1 when popen fails; a checker ended by a signal also gives -1.
  int status = -1;
  std::string output;
};

// Runs the independent python checker on a file.
inline CheckResult check_file(const std::filesystem::path& p, int layers = -1) {
  std::string cmd = "python3 '" QV_GOO_CHECKER "' '" + p.string() + "'";
  if (layers >= 0) cmd += " --layers " + std::to_string(layers);
  cmd += " 2>&1";
  CheckResult r;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 256> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) r.output.append(buf.data(), n);
  const int st = ::pclose(pipe);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool have_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

}  // namespace goo_fixture
