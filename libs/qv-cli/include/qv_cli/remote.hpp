#pragma once
// The remote host: the client side of the control bridge of a running
// Quorvex app. `mcp --connect` serves MCP on it, and every host operation
// becomes one request that the app runs in its window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_control/protocol.hpp"
#include "qv_control/stream.hpp"
#include "qv_control/token.hpp"
#include "qv_mcp/host.hpp"

namespace qv_cli::remote {

using qv_json::Value;
using qv_mcp::HostResult;

// The longest wait for the app's answer to one request after the handshake:
// far beyond the longest command the app runs, but not forever.
inline constexpr std::chrono::milliseconds kRequestTimeout{10 * 60 * 1000};
// How often a wait for an answer looks whether the input has ended, and how
// much longer it then waits: the client closing its input asks the server
// to end (MCP's stdio shutdown), yet a piped batch still gets answers that
// come soon.
inline constexpr std::chrono::milliseconds kInputPoll{100};
inline constexpr std::chrono::milliseconds kAfterInputEnd{30 * 1000};
// Requests cancelled by the client whose answers the app still owes: their
// answers are skipped when they come; past this many no request is sent.
inline constexpr std::size_t kMaxAbandoned = 64;

// What a connection reads and waits through; tests replace the parts.
struct Env {
  qv_control::Getenv getenv = qv_control::process_env();
  std::shared_ptr<qv_control::Waiter> waiter = qv_control::system_waiter();
  std::size_t max_answer = qv_control::kAnswerLineMax;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  // Whether the client's own input has ended with nothing left to read: a
  // wait for an answer then lasts at most after_input_end more, so the
  // server can end.
  std::function<bool()> input_ended;
  std::chrono::milliseconds after_input_end = kAfterInputEnd;
};

// The text to resolve for a --connect target: "127.0.0.1:" and the target
// when it is all decimal digits (the empty text included), else the target.
std::string address(std::string_view target);

// Checks one answer line to request `id`: its result (null when it has
// none), or the failure text.
HostResult<Value> read_answer(std::string_view line, uint64_t id);

// The server nonce of an auth.hello result whose proof is the app's for
// these values; nothing otherwise.
std::optional<qv_control::Nonce> check_hello(const Value& result, const qv_control::Token& token, uint16_t port,
                                             const qv_control::Nonce& client);

// The PNG of a render answer: none without a string "png".
HostResult<std::optional<qv_mcp::Png>> render_answer(const Value& answer);

class RemoteHost {
 public:
  // Resolves, reads the token, connects and runs the handshake; the error
  // text otherwise. The token is dropped once the handshake is done.
  static std::expected<RemoteHost, std::string> connect(std::string_view target, const Env& env = {});

  // Sends one request and waits for its answer.
  HostResult<Value> call(std::string_view method, Value params);

  HostResult<Value> list() { return call("list", Value::object()); }
  HostResult<Value> describe(std::string_view id) { return call("describe", Value{{"id", id}}); }
  HostResult<Value> execute(std::string_view id, Value params);
  HostResult<Value> batch(std::vector<qv_mcp::BatchStep> steps);
  HostResult<Value> inspect(const std::optional<std::string>& path) { return call("inspect", path_param(path)); }
  HostResult<Value> open(const std::string& path) { return call("open", Value{{"path", path}}); }
  HostResult<Value> save(const std::optional<std::string>& path) { return call("save", path_param(path)); }
  HostResult<Value> undo() { return call("undo", Value::object()); }
  HostResult<Value> redo() { return call("redo", Value::object()); }
  HostResult<std::optional<qv_mcp::Png>> render(const Value& params);
  // The MCP server's flags: a call in flight stops waiting once the client
  // cancels it (the app runs it on) or its input has ended.
  void attach(std::shared_ptr<const qv_mcp::Interrupts> interrupts);

  // The id of the next request.
  uint64_t next_id() const { return next_id_; }

 private:
  RemoteHost(qv_control::Socket sock, const Env& env);
  static Value path_param(const std::optional<std::string>& path);
  // Whether a line is the late answer to a cancelled request (then forgotten).
  bool abandoned_answer(std::string_view line);

  struct AnswerWaiter;
  qv_control::Socket sock_;
  std::shared_ptr<AnswerWaiter> waiter_;
  std::unique_ptr<qv_control::LineReader> reader_;
  uint64_t next_id_ = 1;
  qv_control::Timeout timeout_;
  std::chrono::milliseconds request_timeout_;
  std::size_t max_answer_;
  bool broken_ = false;
  bool timed_out_ = false;  // the last call's answer did not come in time
  std::vector<uint64_t> abandoned_;
};

static_assert(qv_mcp::InterruptibleHost<RemoteHost>);

}  // namespace qv_cli::remote
