#pragma once
// The MCP server on a line stream: JSON-RPC 2.0, one message per line,
// protocol revision "2025-06-18". It answers initialize, ping and
// tools/list itself and hands tools/call to the tool set. Malformed input
// is answered (or dropped) and never ends the loop; only a read error, a
// line that is not UTF-8, or a failed write does.
#include <cstdint>
#include <exception>
#include <expected>
#include <new>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "qv_json/json.hpp"
#include "qv_mcp/host.hpp"
#include "qv_mcp/tools.hpp"

namespace qv_mcp {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerVersion = "0.3.0-alpha.10";

inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kInternalError = -32603;

// A longer input line is answered with kInvalidRequest and skipped, so a
// peer cannot make the server buffer without end.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;

struct RpcError {
  int64_t code = 0;
  std::string message;
};

// An input or output failure that ended the loop.
struct IoError {
  std::string text;
  const std::string& message() const { return text; }
};

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}
Value error_value(Value id, const RpcError& e);
// The compact text of error_value.
std::string error_response(Value id, const RpcError& e);
Value success_value(Value id, Value result);
// The initialize result.
Value server_description();

// How a line was classified before any tool runs.
struct Request {
  Value id;
  std::string method;
  Value params;  // null when absent
};

namespace detail {
// Parses and checks one trimmed, non-empty line: a request to answer, a
// finished reply (an error), or nothing (a notification or a response).
struct Classified {
  std::optional<Request> request;
  std::optional<Value> reply;
};
Classified classify(std::string_view line);
// The tools/call arguments, or the JSON-RPC error refusing them.
std::expected<std::pair<std::string, Value>, RpcError> tool_call(const Value& params);
// The compact line of a reply, broken UTF-8 replaced.
std::string reply_text(const Value& reply);

enum class LineRead { kLine, kTooLong, kEnd };
// The next line without its end into `line`, or kTooLong once more than
// `max` bytes came without a line end (the rest of that line is skipped).
LineRead read_line(std::istream& in, std::string& line, size_t max);
}  // namespace detail

// The answer to one line of input (without its line end), or nothing when
// the line gets no reply.
template <Host H>
std::optional<Value> handle_line(H& host, std::string_view line) {
  auto c = detail::classify(line);
  if (!c.request) return std::move(c.reply);
  Request& r = *c.request;
  if (r.method == "initialize") return success_value(std::move(r.id), server_description());
  if (r.method == "ping") return success_value(std::move(r.id), Value::object());
  if (r.method == "tools/list") return success_value(std::move(r.id), Value{{"tools", tool_definitions()}});
  if (r.method == "tools/call") {
    auto call_args = detail::tool_call(r.params);
    if (!call_args) return error_value(std::move(r.id), call_args.error());
    // A tool that throws (a failed allocation, say) fails this request
    // alone: the session and everything imported into it stay.
    std::optional<Value> result;
    try {
      result = call(host, call_args->first, call_args->second);
    } catch (const std::bad_alloc&) {
      return error_value(std::move(r.id), {kInternalError, "out of memory in tool " + call_args->first});
    } catch (const std::exception& e) {
      return error_value(std::move(r.id), {kInternalError, "internal error in tool " + call_args->first + ": " + e.what()});
    }
    if (!result) return error_value(std::move(r.id), {kInvalidParams, "unknown tool: " + call_args->first});
    return success_value(std::move(r.id), std::move(*result));
  }
  return error_value(std::move(r.id), {kMethodNotFound, "method not found: " + r.method});
}

// Serves until the input ends (success) or an input/output error. The
// host is owned by the loop and dropped when it ends.
template <Host H>
std::expected<void, IoError> serve_stdio(H host, std::istream& in, std::ostream& out,
                                         size_t max_line = kMaxLineBytes) {
  std::string line;
  while (true) {
    const auto read = detail::read_line(in, line, max_line);
    if (read == detail::LineRead::kEnd) {
      if (in.bad()) return std::unexpected(IoError{"cannot read the input"});
      return {};
    }
    std::optional<Value> reply;
    if (read == detail::LineRead::kTooLong) {
      reply = error_value(nullptr, {kInvalidRequest, "input line longer than " + std::to_string(max_line) + " bytes"});
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!qv_json::valid_utf8(line)) return std::unexpected(IoError{"stream did not contain valid UTF-8"});
      try {
        reply = handle_line(host, line);
      } catch (const std::exception& e) {
        reply = error_value(nullptr, {kInternalError, std::string("internal error: ") + e.what()});
      }
    }
    if (!reply) continue;
    std::string text = detail::reply_text(*reply);
    text += '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return std::unexpected(IoError{"cannot write the output"});
  }
}

}  // namespace qv_mcp
