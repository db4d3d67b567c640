#pragma once
// The MCP tool set: the 13 tools an agent sees, their definitions for
// tools/list, and `call`, which runs one of them against a host. Tool
// failures are tool results with "isError": true; only an unknown tool
// name is refused (the server answers it with a JSON-RPC error).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/import.hpp"
#include "qv_json/json.hpp"
#include "qv_mcp/host.hpp"

namespace qv_mcp {

// Most commands of one batch; an import_scan call takes as many files as
// the import command it runs.
inline constexpr size_t kMaxBatch = 256;
inline constexpr size_t kMaxImportFiles = qv_case::import::kMaxImportFiles;

// --- definitions -----------------------------------------------------------

// {"description", "inputSchema", "name", "title"}
Value tool(std::string_view name, std::string_view title, std::string_view description, Value schema);
// {"additionalProperties": false, "properties", "required", "type": "object"}
Value obj(Value properties, std::vector<std::string> required);
// The 13 definitions in tools/list order, built anew per call.
Value tool_definitions();
bool is_tool(std::string_view name);

// --- arguments -------------------------------------------------------------

using ArgResult = std::expected<std::string, std::string>;
using OptArgResult = std::expected<std::optional<std::string>, std::string>;

// A string member; otherwise "missing string argument `key`".
ArgResult str_arg(const Value& args, std::string_view key);
// Absent or null: nothing; a string; otherwise "argument `key` must be a string".
OptArgResult opt_str_arg(const Value& args, std::string_view key);
// The "commands" of a batch call.
std::expected<std::vector<BatchStep>, std::string> parse_batch(const Value& args);
// The import command's parameters of an import_scan call.
std::expected<Value, std::string> import_params(const Value& args);
// The first import-scans command of a host's list; "case.import" when the
// list failed, is no array or holds none.
std::string import_command(const HostResult<Value>& list);

// --- results ---------------------------------------------------------------

// The value as pretty JSON text (two-space indentation); the compact text
// should that fail, with broken UTF-8 replaced as a last resort.
std::string pretty(const Value& v);
// The value with every invalid UTF-8 sequence in keys and strings replaced
// by U+FFFD, so that it can always be written.
Value utf8_lossy(const Value& v);

Value text_result(const Value& v);
Value error_result(std::string_view message);
Value image_result(std::span<const uint8_t> png);

// Standard Base64 with padding.
std::string base64_encode(std::span<const uint8_t> bytes);
// The strict inverse: padding required, no other characters, no trailing
// bits; the error names what is wrong.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

inline constexpr std::string_view kRenderUnavailable =
    "render is not available yet: the headless renderer (qv-raster) is not wired in";

// --- running ---------------------------------------------------------------

namespace detail {
template <class T>
Value answer(const HostResult<T>& r) {
  if (r) return text_result(*r);
  return error_result(r.error().message());
}
}  // namespace detail

// Runs the tool `name` with `args` (an object) against the host. No value
// when `name` is none of the tools.
template <Host H>
std::optional<Value> call(H& host, std::string_view name, const Value& args) {
  using detail::answer;
  auto member = [&](std::string_view key) -> Value {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? Value(nullptr) : *it;
  };
  if (name == "list_commands") return answer(host.list());
  if (name == "describe_command") {
    auto id = str_arg(args, "id");
    if (!id) return error_result(id.error());
    return answer(host.describe(*id));
  }
  if (name == "execute") {
    auto id = str_arg(args, "id");
    if (!id) return error_result(id.error());
    return answer(host.execute(*id, member("params")));
  }
  if (name == "batch") {
    auto steps = parse_batch(args);
    if (!steps) return error_result(steps.error());
    return answer(host.batch(std::move(*steps)));
  }
  if (name == "inspect") {
    auto path = opt_str_arg(args, "path");
    if (!path) return error_result(path.error());
    return answer(host.inspect(*path));
  }
  if (name == "open") {
    auto path = str_arg(args, "path");
    if (!path) return error_result(path.error());
    return answer(host.open(*path));
  }
  if (name == "save") {
    auto path = opt_str_arg(args, "path");
    if (!path) return error_result(path.error());
    return answer(host.save(*path));
  }
  if (name == "new_project") {
    auto code = opt_str_arg(args, "patient_code");
    if (!code) return error_result(code.error());
    return answer(host.execute("project.new", Value{{"patient_code", code->value_or("")}}));
  }
  if (name == "import_scan") {
    auto params = import_params(args);
    if (!params) return error_result(params.error());
    const std::string command = import_command(host.list());
    return answer(host.execute(command, std::move(*params)));
  }
  if (name == "undo") return answer(host.undo());
  if (name == "redo") return answer(host.redo());
  if (name == "steps") {
    auto rewind = opt_str_arg(args, "rewind");
    if (!rewind) return error_result(rewind.error());
    if (*rewind) return answer(host.execute("steps.rewind", Value{{"step", **rewind}}));
    return answer(host.execute("steps.list", nullptr));
  }
  if (name == "render") {
    auto r = host.render(args);
    if (!r) return error_result(r.error().message());
    if (!*r) return error_result(kRenderUnavailable);
    return image_result(**r);
  }
  return std::nullopt;
}

}  // namespace qv_mcp
