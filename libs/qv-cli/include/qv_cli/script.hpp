#pragma once
// Command scripts: the COMMAND[=JSON] text of one --cmd, the lines of a
// --cmd-file, and the source labels ("--cmd 2", "steps.txt:3") that every
// message about a step begins with.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_cli::script {

// One command to run; `params` is null or an object.
struct Step {
  std::string id;
  std::string source;
  qv_json::Value params;
  bool operator==(const Step&) const = default;
};

using StepResult = std::expected<Step, std::string>;

// Whether the code point is in the Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without White_Space at both ends (bytes that are not UTF-8 count
// as non-space).
std::string_view trim(std::string_view text);

// COMMAND or COMMAND=JSON, split at the first "=".
StepResult parse_cmd(std::string_view text, std::string_view source);
// One line of a command file: nothing for a blank or "#" line, a JSON line
// {"id": ..., "params": ...}, or the --cmd syntax.
std::expected<std::optional<Step>, std::string> parse_line(std::string_view line, std::string_view source);
// Parses already-read file text (a leading byte-order mark skipped, CRLF
// read as LF) under the labels "{name}:{line}".
std::expected<std::vector<Step>, std::string> parse_cmd_text(std::string_view text, std::string_view name);
// Reads the file as UTF-8 and parses it; the first bad line is the result.
std::expected<std::vector<Step>, std::string> read_cmd_file(const std::string& path);

}  // namespace qv_cli::script
