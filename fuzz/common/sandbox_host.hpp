#pragma once
// The session as an MCP host for fuzzing: everything that would read or
// write a file named by the input is refused, so a fuzzed line can never
// touch the machine's files.
#include <string>
#include <string_view>

#include "common/file_commands.hpp"
#include "qv_mcp/session_host.hpp"

namespace qv_fuzz {

class SandboxHost {
 public:
  using Value = qv_mcp::Value;
  template <class T>
  using R = qv_mcp::HostResult<T>;

  R<Value> list() { return inner_.list(); }
  R<Value> describe(std::string_view id) { return inner_.describe(id); }
  R<Value> execute(std::string_view id, Value params) {
    if (touches_files(id)) return refused();
    return inner_.execute(id, std::move(params));
  }
  R<Value> batch(std::vector<qv_mcp::BatchStep> steps) {
    for (const auto& [id, params] : steps)
      if (touches_files(id)) return refused();
    return inner_.batch(std::move(steps));
  }
  R<Value> inspect(const std::optional<std::string>& path) { return inner_.inspect(path); }
  R<Value> open(const std::string&) { return refused(); }
  R<Value> save(const std::optional<std::string>&) { return refused(); }
  R<Value> undo() { return inner_.undo(); }
  R<Value> redo() { return inner_.redo(); }
  R<std::optional<qv_mcp::Png>> render(const Value& args) { return inner_.render(args); }

 private:
  static std::unexpected<qv_mcp::HostError> refused() { return std::unexpected(qv_mcp::HostError{"not while fuzzing"}); }
  qv_mcp::SessionHost inner_;
};

static_assert(qv_mcp::Host<SandboxHost>);

}  // namespace qv_fuzz
