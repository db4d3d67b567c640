#pragma once
// What the app's side of the bridge makes of one request: an answer now (a
// result or an error) or an operation that the frame loop polls once per
// frame until it has the answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_json/json.hpp"

namespace qv_control {

using qv_json::Value;

inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kHostError = -32000;

struct RpcError {
  std::string message;
  int64_t code = kHostError;
  static RpcError host(std::string m) { return {std::move(m), kHostError}; }
  static RpcError invalid(std::string m) { return {std::move(m), kInvalidParams}; }
  bool operator==(const RpcError&) const = default;
};

using Result = std::expected<Value, RpcError>;

// A request that takes frames. `poll` runs on the UI thread: nothing while
// the work goes on, else the answer (it is not polled again after that).
class Operation {
 public:
  virtual ~Operation() = default;
  virtual std::optional<Result> poll() = 0;
};
using Later = std::unique_ptr<Operation>;

using Outcome = std::variant<Value, RpcError, Later>;

// An operation from a callable.
Later later(std::function<std::optional<Result>()> poll);

inline Outcome outcome_of(Result r) {
  if (r) return std::move(*r);
  return std::move(r.error());
}

// The answer line's object, members in key order.
Value response(const Value& id, const Result& result);

}  // namespace qv_control
