#pragma once
// The built-in commands that read or write a file named by their
// parameters: fuzzed input never runs them.
#include <string_view>

namespace qv_fuzz {

inline bool touches_files(std::string_view id) {
  return id == "case.import" || id.starts_with("project.") || id == "print.prepare";
}

}  // namespace qv_fuzz
