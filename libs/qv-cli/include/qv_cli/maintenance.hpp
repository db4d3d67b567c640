#pragma once
// The subcommands that look after the installation rather than a case:
// `app` starts the desktop program, `licence` prints the legal texts.
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qv_cli/cli.hpp"

namespace qv_cli::maintenance {

// The desktop program's file name.
inline constexpr std::string_view kAppFileName = "quorvex";

// Where `app` looks; tests replace the parts.
struct AppEnv {
  std::optional<std::filesystem::path> self;  // this program's own file
  std::optional<std::string> path;            // the PATH variable

  // /proc/self/exe and the process's PATH.
  static AppEnv standard();
};

// The desktop program beside this one, else in the first absolute PATH
// folder that holds it as a regular file. Relative and empty PATH entries
// are skipped: they would run whatever the current folder holds.
std::expected<std::filesystem::path, std::string> find_app(const AppEnv& env);

// Starts `program` with `args`, inheriting the standard streams and the
// environment, and does not wait for it; its process id.
std::expected<int, std::string> launch(const std::filesystem::path& program, const std::vector<std::string>& args);

// `app`: {"path"} with --print-path, else {"args", "path", "pid"}.
std::expected<void, std::string> cmd_app(const AppArgs& a, std::ostream& out, const AppEnv& env);

// The product licence, the product notice and the open-source notices.
std::string_view licence_text();
std::string_view notice_text();
std::string_view third_party_text();

// `licence`: the text it prints, "{licence}\n---\n\n{notice}\n", or the
// notices alone (written by the caller, whose failed write is an error).
std::string licence_output(const LicenceArgs& a);

}  // namespace qv_cli::maintenance
