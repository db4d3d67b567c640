#pragma once
// The shipped sample pair planned by `aligners.auto`, as a new user's first
// run does, and saved as `project`.
#include <filesystem>
#include <sstream>
#include <string>

#include "qv_cli/cli.hpp"

namespace qv_bench {

// 0 on success; otherwise the command's status, its errors in `err`.
inline int plan_sample_pair(const std::filesystem::path& project, std::string& err) {
  const std::filesystem::path samples = QV_SAMPLES_DIR;
  std::istringstream in;
  std::ostringstream out, errs;
  const int status = qv_cli::run({"run", "--in", (samples / "arch-upper.stl").string(), "--in",
                                  (samples / "arch-lower.stl").string(), "--cmd", "aligners.auto", "--save",
                                  project.string()},
                                 in, out, errs);
  err = errs.str();
  return status;
}

}  // namespace qv_bench
