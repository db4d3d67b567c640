#pragma once
// The MCP server on a line stream: JSON-RPC 2.0, one message per line,
// protocol revision "2025-06-18". It answers initialize, ping and
// tools/list itself and hands tools/call to the tool set. Malformed input
// is answered (or dropped) and never ends the loop; only a read error, a
// line that is not UTF-8, or a failed write does. For a host whose waits can
// be interrupted the input is read ahead on a thread "qv-mcp-input", so that
// a "notifications/cancelled" for the request in flight reaches the host
// while it waits; that request is then answered with kRequestCancelled.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <new>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
// A request that the client cancelled while it ran (the code JSON-RPC peers
// use for it); MCP lets the client ignore the answer.
inline constexpr int64_t kRequestCancelled = -32800;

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

// The reply to a line longer than `max` bytes.
Value too_long_reply(size_t max);
// Writes one reply line and flushes; false when the output failed.
bool write_reply(std::ostream& out, const Value& reply);

// The requestId of a well-formed "notifications/cancelled" line; nothing
// for any other line.
std::optional<Value> cancelled_request(std::string_view line);

// The input read ahead of the loop on a thread of its own: at most
// kReadAheadLines lines or one line's budget of bytes wait at a time. A
// cancellation is taken on that thread at once: of the request in flight
// (its host's flag set) or of one still waiting (refused when it comes up).
inline constexpr size_t kReadAheadLines = 16;
class ReadAhead {
 public:
  struct Item {
    LineRead read = LineRead::kLine;
    std::string line;         // kLine: without its line end
    bool not_utf8 = false;    // kLine: the reader stopped at it
    bool read_failed = false; // kEnd: the stream failed
    uint64_t number = 0;      // counted from 1 in reading order
  };
  ReadAhead(std::istream& in, size_t max_line, std::shared_ptr<Interrupts> interrupts);
  // Stops the reader; one blocked in a read of the real standard input is
  // left to end with the program.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // The next item, waiting for it.
  Item next();
  // The request `id` starts; false when the client already cancelled it.
  bool begin(const Value& id);
  // The request in flight ended; true when the client cancelled it meanwhile.
  bool end();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};
}  // namespace detail

// The answer to one request.
template <Host H>
Value handle_request(H& host, Request r) {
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

// The answer to one line of input (without its line end), or nothing when
// the line gets no reply.
template <Host H>
std::optional<Value> handle_line(H& host, std::string_view line) {
  auto c = detail::classify(line);
  if (!c.request) return std::move(c.reply);
  return handle_request(host, std::move(*c.request));
}

namespace detail {
// The loop of an interruptible host: its input read ahead.
template <InterruptibleHost H>
std::expected<void, IoError> serve_read_ahead(H& host, std::istream& in, std::ostream& out, size_t max_line) {
  auto interrupts = std::make_shared<Interrupts>();
  host.attach(interrupts);
  detail::ReadAhead ahead(in, max_line, std::move(interrupts));
  while (true) {
    auto item = ahead.next();
    if (item.read == detail::LineRead::kEnd) {
      if (item.read_failed) return std::unexpected(IoError{"cannot read the input"});
      return {};
    }
    if (item.not_utf8) return std::unexpected(IoError{"stream did not contain valid UTF-8"});
    std::optional<Value> reply;
    if (item.read == detail::LineRead::kTooLong) {
      reply = detail::too_long_reply(max_line);
    } else {
      try {
        auto c = detail::classify(item.line);
        if (!c.request) {
          reply = std::move(c.reply);
        } else {
          Value id = c.request->id;
          const RpcError cancelled{kRequestCancelled, "request cancelled"};
          if (!ahead.begin(id)) {
            reply = error_value(std::move(id), cancelled);
          } else {
            Value answer = handle_request(host, std::move(*c.request));
            reply = ahead.end() ? error_value(std::move(id), cancelled) : std::move(answer);
          }
        }
      } catch (const std::exception& e) {
        (void)ahead.end();
        reply = error_value(nullptr, {kInternalError, std::string("internal error: ") + e.what()});
      }
    }
    if (reply && !detail::write_reply(out, *reply)) return std::unexpected(IoError{"cannot write the output"});
  }
}
}  // namespace detail

// Serves until the input ends (success) or an input/output error. The
// host is owned by the loop and dropped when it ends.
template <Host H>
std::expected<void, IoError> serve_stdio(H host, std::istream& in, std::ostream& out,
                                         size_t max_line = kMaxLineBytes) {
  if constexpr (InterruptibleHost<H>) return detail::serve_read_ahead(host, in, out, max_line);
  std::string line;
  while (true) {
    const auto read = detail::read_line(in, line, max_line);
    if (read == detail::LineRead::kEnd) {
      if (in.bad()) return std::unexpected(IoError{"cannot read the input"});
      return {};
    }
    std::optional<Value> reply;
    if (read == detail::LineRead::kTooLong) {
      reply = detail::too_long_reply(max_line);
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!qv_json::valid_utf8(line)) return std::unexpected(IoError{"stream did not contain valid UTF-8"});
      try {
        reply = handle_line(host, line);
      } catch (const std::exception& e) {
        reply = error_value(nullptr, {kInternalError, std::string("internal error: ") + e.what()});
      }
    }
    if (reply && !detail::write_reply(out, *reply)) return std::unexpected(IoError{"cannot write the output"});
  }
}

}  // namespace qv_mcp
