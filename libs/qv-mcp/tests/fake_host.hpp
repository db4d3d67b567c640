#pragma once
// A host that records every call and answers from fixed data.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "qv_mcp/host.hpp"

namespace qv_mcp::testing {

// `id` is empty for operations without a command id; a path goes into `arg`.
struct Call {
  std::string op;
  std::string id;
  Value arg;
};

struct FakeHost {
  explicit FakeHost(std::vector<Call>* c) : calls(c) {}
  std::vector<Call>* calls;
  Value commands = Value::array({Value{{"id", "case.import"}, {"label", "Import"}, {"source", "session"}}});
  bool list_fails = false;
  std::optional<Png> image;  // render's answer
  std::optional<std::string> fail;  // every operation but list fails with it

  HostResult<Value> answer(std::string op, std::string id, Value arg) {
    // Logged before any failure, so calls that throw or fail are counted too.
    calls->push_back({op, id, arg});
    if (id == "throws.bad-alloc") throw std::bad_alloc();  // as a host out of memory would
    if (fail) return std::unexpected(HostError{*fail});
    return Value{{"op", op}, {"id", id}, {"arg", arg}};
  }
  HostResult<Value> list() {
    calls->push_back({"list", "", nullptr});
    if (list_fails) return std::unexpected(HostError{"no list"});
    return commands;
  }
  HostResult<Value> describe(std::string_view id) { return answer("describe", std::string(id), nullptr); }
  HostResult<Value> execute(std::string_view id, Value params) {
    return answer("execute", std::string(id), std::move(params));
  }
  HostResult<Value> batch(std::vector<BatchStep> steps) {
    Value a = Value::array();
    // Each step becomes a pair, such as ["a",5].
    for (auto& [id, p] : steps) a.push_back(Value::array({id, p}));
    return answer("batch", "", std::move(a));
  }
  HostResult<Value> inspect(const std::optional<std::string>& path) {
    if (path && *path == "name") {
      calls->push_back({"inspect", "", *path});
      return Value("a text");
    }
    return answer("inspect", "", path ? Value(*path) : Value(nullptr));
  }
  HostResult<Value> open(const std::string& path) { return answer("open", "", path); }
  HostResult<Value> save(const std::optional<std::string>& path) {
    return answer("save", "", path ? Value(*path) : Value(nullptr));
  }
  HostResult<Value> undo() { return answer("undo", "", nullptr); }
  HostResult<Value> redo() { return answer("redo", "", nullptr); }
  HostResult<std::optional<Png>> render(const Value& args) {
    calls->push_back({"render", "", args});
    if (fail) return std::unexpected(HostError{*fail});
    // An empty `image` is a success without a picture, distinct from `fail`.
    return image;
  }
};

static_assert(Host<FakeHost>);

}  // namespace qv_mcp::testing
