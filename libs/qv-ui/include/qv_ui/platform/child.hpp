#pragma once
// Runs a program with an argument list (never a shell) and collects its
// standard output, capped; standard input reads nothing.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_ui/core/error.hpp"

namespace qv_ui {

struct ChildResult {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;
};

// A program without a slash is looked up in PATH.
std::expected<ChildResult, UiError> run_child(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, size_t max_out = 64 * 1024);

}  // namespace qv_ui
