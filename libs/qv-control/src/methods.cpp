/*
 * Turns a method name and its parameters into an answer or an operation that is polled until it
 * has one. Fixed questions such as hello, list and inspect are answered on the spot, while
 * commands go through execute, which looks the id up in the catalogue, offers it to the host's
 * routes and otherwise wraps it in an ExecuteOp. A batch is a BatchOp that feeds its commands one
 * by one through the same execute. The operations keep references to the host or to Methods, so
 * both must outlive them.
 */
#include "qv_control/methods.hpp"

#include <deque>
#include <utility>

#include "qv_i18n/i18n.hpp"
#include "qv_json/member.hpp"

namespace qv_control {
namespace {

using qv_json::member;

// The pattern must contain "{}": without it find returns npos and replace throws
// std::out_of_range. Only the first pair is filled.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  out.replace(out.find("{}"), 2, value);
  return out;
}

// The execute operation of the general family: waits until no project is
// being opened and the workspace has no job, then starts once.
class ExecuteOp final : public Operation {
 public:
  ExecuteOp(BridgeHost& host, std::string id, Value params, Entry entry)
      : host_(host), id_(std::move(id)), params_(std::move(params)), entry_(std::move(entry)) {}
  std::optional<Result> poll() override {
    // Once the command has started, the waiting rule is no longer asked, so jobs that the command
    // itself began cannot hold back its own polling.
    if (inner_) return inner_->poll();
    if (host_.opening()) return std::nullopt;
    // Reached only when no project is being opened; jobs_left also polls the workspace, so this
    // check moves the jobs on as well.
    if (host_.jobs_left()) return std::nullopt;
    Outcome o = host_.start(id_, params_, entry_);
    if (auto* l = std::get_if<Later>(&o)) {
      inner_ = std::move(*l);
      // Polled at once, so an operation that is already finished answers in this frame instead of
      // the next.
      return inner_->poll();
    }
    if (auto* v = std::get_if<Value>(&o)) return Result(std::move(*v));
    return Result(std::unexpected(std::move(std::get<RpcError>(o))));
  }

 private:
  BridgeHost& host_;
  std::string id_;
  Value params_;
  Entry entry_;
  Later inner_;
};

// Runs the queued commands strictly in order and answers with the array of their results. Each
// command goes through execute again, so its own ExecuteOp waits for jobs that the command before
// it left running. The first failure ends the batch: results gathered so far are not returned,
// though their effects stay. An empty queue answers with an empty array.
class BatchOp final : public Operation {
 public:
  BatchOp(Methods& m, std::deque<std::pair<std::string, Value>> queue) : m_(m), queue_(std::move(queue)) {}
  std::optional<Result> poll() override {
    for (;;) {
      if (current_) {
        auto r = current_->poll();
        if (!r) return std::nullopt;
        current_.reset();
        if (!*r) return fail(r->error());
        results_.push_back(std::move(**r));
      }
      if (queue_.empty()) return Result(std::move(results_));
      auto [id, params] = std::move(queue_.front());
      queue_.pop_front();
      // Kept apart from the queue because the command may fail many frames later, when its entry
      // has long been popped.
      current_id_ = id;
      Outcome o = m_.execute(id, params);
      if (auto* l = std::get_if<Later>(&o)) {
        current_ = std::move(*l);
      } else if (auto* v = std::get_if<Value>(&o)) {
        results_.push_back(std::move(*v));
      } else {
        return fail(std::get<RpcError>(o));
      }
    }
  }

 private:
  Result fail(const RpcError& e) {
    queue_.clear();
    // Each success adds one result, so the size is the zero-based index of the failing command:
    // after two successes the third is reported as "command 2". The code becomes kHostError
    // whatever the command's own code was.
    return std::unexpected(RpcError::host("command " + std::to_string(results_.size()) + " (" + current_id_ +
                                          ") failed: " + e.message));
  }
  Methods& m_;
  std::deque<std::pair<std::string, Value>> queue_;
  Value results_ = Value::array();
  std::string current_id_;
  Later current_;
};

}  // namespace

RpcError prefixed(std::string_view id, std::string_view text, int64_t code) {
  return RpcError{std::string(id) + ": " + std::string(text), code};
}

std::expected<std::optional<std::string>, RpcError> opt_str_param(const Value& params, std::string_view name) {
  const Value* v = member(params, name);
  // The outer expected carries a type error, the inner optional absence; callers have to test
  // both.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(RpcError::invalid(fill("parameter `{}` must be a string", name)));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<bool>, RpcError> opt_bool_param(const Value& params, std::string_view name) {
  const Value* v = member(params, name);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(RpcError::invalid(fill("parameter `{}` must be a boolean", name)));
  return std::optional<bool>(v->get<bool>());
}

std::expected<std::string, RpcError> str_param(const Value& params, std::string_view name) {
  const Value* v = member(params, name);
  if (!v || !v->is_string()) return std::unexpected(RpcError::invalid(fill("missing string parameter `{}`", name)));
  return v->get<std::string>();
}

qv_command::CommandResult<qv_module_api::RunOutput> run_by_the_app(const qv_case::CaseState&, const qv_json::Value&,
                                                                   const qv_jobs::JobCtx&) {
  return std::unexpected(qv_command::CommandError::invalid("app command: the app bridge runs it"));
}

std::expected<Entry, RpcError> Methods::find(std::string_view id) {
  // specs() returns a fresh vector, so moving the entry out of it leaves the host's catalogue
  // untouched.
  for (auto& e : host_.specs())
    if (e.spec.id == id) return std::move(e);
  return std::unexpected(RpcError::host(fill("unknown command {}", id)));
}

Value Methods::list() {
  Value out = Value::array();
  for (const auto& e : host_.specs())
    out.push_back(Value{{"id", std::string(e.spec.id)}, {"label", qv_i18n::tr(e.spec.label_key)}, {"source", e.source}});
  return out;
}

Result Methods::describe(const Value& params) {
  auto id = str_param(params, "id");
  if (!id) return std::unexpected(id.error());
  auto e = find(*id);
  if (!e) return std::unexpected(e.error());
  return Value{{"id", std::string(e->spec.id)},
               {"source", e->source},
               {"label_key", std::string(e->spec.label_key)},
               {"label", qv_i18n::tr(e->spec.label_key)},
               {"doc_key", std::string(e->spec.doc_key)},
               {"doc", qv_i18n::tr(e->spec.doc_key)},
               {"params_schema", e->spec.schema ? e->spec.schema() : Value::object()}};
}

Outcome Methods::execute(std::string_view id, const Value& params) {
  auto e = find(id);
  // The lookup comes before the routes, so a routed id must be in the catalogue too.
  if (!e) return e.error();
  if (auto routed = host_.route(id, params)) return std::move(*routed);
  return Later(std::make_unique<ExecuteOp>(host_, std::string(id), params, std::move(*e)));
}

Later Methods::after_jobs(std::function<Result()> finish) {
  return later([this, finish = std::move(finish)]() -> std::optional<Result> {
    // This must come before jobs_left, which is also false without a workspace; the other way
    // round, a closed workspace would pass for finished work and `finish` would run.
    if (!host_.has_workspace()) return Result(std::unexpected(RpcError::host("the workspace was closed")));
    if (host_.jobs_left()) return std::nullopt;
    return finish();
  });
}

Outcome Methods::handle(std::string_view method, const Value& params) {
  if (method == "hello") return Value{{"app", "Quorvex"}, {"protocol", kProtocol}, {"version", host_.version()}};
  if (method == "list") return list();
  if (method == "describe") return outcome_of(describe(params));
  if (method == "execute") {
    auto id = str_param(params, "id");
    if (!id) return id.error();
    const Value* p = member(params, "params");
    return execute(*id, p ? *p : Value());
  }
  if (method == "batch") {
    const Value* list = member(params, "commands");
    if (!list || !list->is_array()) return RpcError::invalid("missing array parameter `commands`");
    std::deque<std::pair<std::string, Value>> queue;
    for (size_t i = 0; i < list->size(); ++i) {
      const Value& c = (*list)[i];
      const Value* id = member(c, "id");
      // The whole list is checked before the first command runs, so a bad entry leaves nothing
      // half done. The index counts from zero: a fault in the second entry reads "commands[1]:
      // missing `id`".
      if (!id || !id->is_string()) return RpcError::invalid("commands[" + std::to_string(i) + "]: missing `id`");
      const Value* p = member(c, "params");
      queue.emplace_back(id->get<std::string>(), p ? *p : Value());
    }
    return Later(std::make_unique<BatchOp>(*this, std::move(queue)));
  }
  if (method == "inspect") {
    auto path = opt_str_param(params, "path");
    if (!path) return path.error();
    return outcome_of(host_.inspect(*path));
  }
  if (method == "open") return execute("project.open", params);
  if (method == "save") return execute("project.save", params);
  if (method == "undo") return execute("edit.undo", nullptr);
  if (method == "redo") return execute("edit.redo", nullptr);
  if (method == "render" || method == "screenshot") {
    if (!params.is_null() && !params.is_object()) return RpcError::invalid("render parameters must be an object");
    // Absent parameters reach the host as an empty object, so render does not have to deal with
    // null.
    return outcome_of(host_.render(params.is_null() ? Value::object() : params));
  }
  return RpcError{fill("method not found: {}", method), kMethodNotFound};
}

}  // namespace qv_control
