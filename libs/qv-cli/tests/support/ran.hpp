#pragma once
// One run of the tool in process: its exit status and what it printed.
#include <sstream>
#include <string>
#include <vector>

#include "qv_cli/cli.hpp"

namespace qv_cli_test {

struct Ran {
  int status = 0;
  std::string out, err;
};

inline Ran cli(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  Ran r;
  r.status = qv_cli::run(args, in, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace qv_cli_test
