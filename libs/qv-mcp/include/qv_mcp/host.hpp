#pragma once
// The host interface: the ten operations through which the MCP server, its
// tools and the command-line tool reach one case. It is a compile-time
// interface; the server and the tools are templates over the host type.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_mcp {

using qv_json::Value;

// A message meant for the agent; shown as it is.
struct HostError {
  std::string text;
  const std::string& message() const { return text; }
  bool operator==(const HostError&) const = default;
};

template <class T>
using HostResult = std::expected<T, HostError>;

// A command id and its parameters (null when the step gives none).
using BatchStep = std::pair<std::string, Value>;
using Png = std::vector<uint8_t>;

// What every host provides. `list` gives a JSON array whose entries carry
// the command id in a string "id" member; `batch` keeps the steps before a
// failing one applied; `render` gives no image when the host cannot render.
template <class H>
concept Host = requires(H& h, std::string_view id, Value params, std::vector<BatchStep> steps,
                        std::optional<std::string> path, std::string file, const Value& args) {
  { h.list() } -> std::same_as<HostResult<Value>>;
  { h.describe(id) } -> std::same_as<HostResult<Value>>;
  { h.execute(id, std::move(params)) } -> std::same_as<HostResult<Value>>;
  { h.batch(std::move(steps)) } -> std::same_as<HostResult<Value>>;
  { h.inspect(path) } -> std::same_as<HostResult<Value>>;
  { h.open(file) } -> std::same_as<HostResult<Value>>;
  { h.save(path) } -> std::same_as<HostResult<Value>>;
  { h.undo() } -> std::same_as<HostResult<Value>>;
  { h.redo() } -> std::same_as<HostResult<Value>>;
  { h.render(args) } -> std::same_as<HostResult<std::optional<Png>>>;
};

// What the server's input side tells a host, from its own thread, while one
// of the host's operations waits: the client cancelled the request in
// flight ("notifications/cancelled"), or its input ended with nothing left
// to read.
struct Interrupts {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> input_ended{false};
};

// A host whose waits can be cut short: the server reads its input ahead on a
// thread of its own for it, and `attach` hands over the flags that thread
// sets.
template <class H>
concept InterruptibleHost = Host<H> && requires(H& h, std::shared_ptr<const Interrupts> i) { h.attach(std::move(i)); };

}  // namespace qv_mcp
