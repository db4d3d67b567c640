// The method table, the catalogue lookup, the waiting rule and batches,
// against a host that records what it was asked.
#include <gtest/gtest.h>

#include "qv_control/methods.hpp"

namespace qv_control {
namespace {

Value no_schema() { return Value{{"type", "object"}}; }

// Every entry shares the same two keys, and as the keys have no text, the describe test finds the
// key itself under both `label` and `label_key`.
qv_module_api::CommandSpec spec(std::string_view id) {
  return {id, "label-key-without-text", "doc-key-without-text", no_schema, run_by_the_app};
}

struct Host final : BridgeHost {
  bool opening_ = false;
  int jobs = 0;  // polls with jobs left
  bool workspace = true;
  std::vector<std::string> started;
  // The order matters: "a" stands twice, first from "session" and later from "app", so the tests
  // can tell which entry a lookup picks. The list test also counts on seven entries with "a" at
  // index 2.
  std::vector<Entry> specs() override {
    return {{"session", spec("edit.undo")}, {"session", spec("project.open")}, {"session", spec("a")}, {"aligners", spec("b")},
            {"aligners", spec("c")},        {"app", spec("a")},     {"aligners", spec("slow")}};
  }
  std::string version() const override { return "1.2.3"; }
  bool opening() override { return opening_; }
  bool has_workspace() override { return workspace; }
  // Each call that returns true uses up one job. With jobs = 2 the answers are true, true, false,
  // and the check for > 0 keeps the count from going below zero.
  bool jobs_left() override { return jobs > 0 && jobs--; }
  std::optional<Outcome> route(std::string_view, const Value&) override { return std::nullopt; }
  Outcome start(std::string_view id, const Value& params, const Entry& e) override {
    // Recorded before the id is looked at, so a command that fails still shows up here. The source
    // after the slash tells which catalogue entry was used.
    started.push_back(std::string(id) + "/" + e.source);
    if (id == "b") return RpcError::host("b: failed: no teeth");
    if (id == "slow") {
      // The count sits behind a shared pointer because the lambda's call operator is const and
      // could not change a captured int. From 2, polls one and two return nothing and poll three
      // gives the params back.
      auto n = std::make_shared<int>(2);
      return later([n, params]() -> std::optional<Result> {
        if ((*n)-- > 0) return std::nullopt;
        return Result(params);
      });
    }
    return params;
  }
  Result inspect(const std::optional<std::string>& path) override { return Value(path.value_or("whole")); }
  Result render(const Value& params) override { return params; }
};

// Polls an outcome as the pump does, once per frame; the frames it took.
std::pair<Result, int> run(Outcome o, int max_frames = 50) {
  // An outcome that is already a value or an error needs no poll and counts as 0 frames.
  if (auto* v = std::get_if<Value>(&o)) return {*v, 0};
  if (auto* e = std::get_if<RpcError>(&o)) return {std::unexpected(*e), 0};
  auto& op = std::get<Later>(o);
  for (int frame = 1; frame <= max_frames; ++frame)
    if (auto r = op->poll()) return {*r, frame};
  // The cap turns an operation that never ends into a failed expectation instead of a test that
  // hangs.
  return {std::unexpected(RpcError::host("never ended")), max_frames};
}

TEST(ControlMethods, TableAndParameterChecks) {
  Host h;
  Methods m(h);
  const Value hi{{"app", "Quorvex"}, {"protocol", "quorvex-control/1"}, {"version", "1.2.3"}};
  EXPECT_EQ(run(m.handle("hello", nullptr)).first, hi);
  EXPECT_EQ(run(m.handle("hello", Value{{"x", 1}})).first, hi);
  struct Case {
    std::string method;
    Value params;
    RpcError want;
  };
  // Ids are matched exactly: a capital letter or a trailing space makes a command unknown. An
  // unknown command is a host error, -32000, while a missing or mistyped parameter gives -32602.
  const std::vector<Case> cases = {
      {"Hello", nullptr, {"method not found: Hello", -32601}},
      {"execute", Value{{"id", 5}}, {"missing string parameter `id`", -32602}},
      {"describe", Value::object(), {"missing string parameter `id`", -32602}},
      {"describe", Value{{"id", "nope"}}, {"unknown command nope", -32000}},
      {"execute", Value{{"id", "Edit.undo"}}, {"unknown command Edit.undo", -32000}},
      {"execute", Value{{"id", "edit.undo "}}, {"unknown command edit.undo ", -32000}},
      {"batch", Value{{"commands", Value::object()}}, {"missing array parameter `commands`", -32602}},
      {"batch", Value{{"commands", {{{"id", "a"}}, {{"params", 1}}, {{"id", "c"}}}}}, {"commands[1]: missing `id`", -32602}},
      {"inspect", Value{{"path", 3}}, {"parameter `path` must be a string", -32602}},
      {"render", Value::array(), {"render parameters must be an object", -32602}},
      {"screenshot", Value(4), {"render parameters must be an object", -32602}},
  };
  for (const Case& c : cases) {
    auto [r, frames] = run(m.handle(c.method, c.params));
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error(), c.want) << c.method;
  }
  // The batch with the fault at index 1 has a valid "a" before it. That "a" is not in the list
  // either, so the ids of a batch are checked before its first command starts.
  EXPECT_TRUE(h.started.empty());  // the faulty batch ran nothing

  // undo and redo pass null whatever they were given; open passes its own.
  EXPECT_EQ(run(m.handle("undo", Value{{"x", 1}})).first, Value(nullptr));
  EXPECT_EQ(run(m.handle("open", Value{{"path", "/p"}})).first, (Value{{"path", "/p"}}));
  EXPECT_EQ(h.started, (std::vector<std::string>{"edit.undo/session", "project.open/session"}) )
      << "open goes through the catalogue";
}

TEST(ControlMethods, CatalogueListDescribeAndFirstEntryWins) {
  Host h;
  Methods m(h);
  const Value l = m.list();
  // The list keeps duplicates: both entries for "a" count towards the seven.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[2], (Value{{"id", "a"}, {"label", "label-key-without-text"}, {"source", "session"}}));
  auto d = run(m.handle("describe", Value{{"id", "a"}})).first;
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (Value{{"doc", "doc-key-without-text"},
                       {"doc_key", "doc-key-without-text"},
                       {"id", "a"},
                       {"label", "label-key-without-text"},
                       {"label_key", "label-key-without-text"},
                       {"params_schema", no_schema()},
                       {"source", "session"}}));
  run(m.handle("execute", Value{{"id", "a"}}));
  EXPECT_EQ(h.started.back(), "a/session");
}

TEST(ControlMethods, WaitingRule) {
  Host h;
  Methods m(h);
  h.opening_ = true;
  // The outcome has to be a pending operation here, since std::get throws if the command was run
  // or refused at once.
  Outcome o = m.handle("execute", Value{{"id", "a"}, {"params", {{"k", 1}}}});
  auto& op = std::get<Later>(o);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(op->poll());
  h.opening_ = false;
  // The next two polls use up the jobs, 2 to 1 to 0. The third finds none left, starts the command
  // and returns its value in that same poll.
  h.jobs = 2;  // two more frames of jobs
  EXPECT_FALSE(op->poll());
  EXPECT_FALSE(op->poll());
  EXPECT_TRUE(h.started.empty());
  auto r = op->poll();
  // Two layers to check: the optional says whether the operation has ended, the result inside it
  // whether it succeeded.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (Value{{"k", 1}}));
  EXPECT_EQ(h.started.size(), 1u);

  // after_jobs: the finishing step once the jobs are done; closed workspace.
  h.jobs = 1;
  auto [done, frames] = run(m.after_jobs([] { return Result(Value("finished")); }));
  EXPECT_EQ(done, Value("finished"));
  // The first frame finds the one job left, the second finds none and runs the finishing step.
  EXPECT_EQ(frames, 2);
  h.workspace = false;
  // No jobs are left by now, so the closed workspace alone makes the error that takes the place of
  // the step's value.
  EXPECT_EQ(run(m.after_jobs([] { return Result(Value(1)); })).first.error(), RpcError::host("the workspace was closed"));
}

TEST(ControlMethods, Batch) {
  Host h;
  Methods m(h);
  auto [all, frames] = run(m.handle(
      "batch", Value{{"commands", {{{"id", "a"}, {"params", 1}}, {{"id", "slow"}, {"params", 2}}, {{"id", "c"}}}}}));
  // Results stand in command order, and a command without `params` is started with null, which the
  // host hands back for "c".
  EXPECT_EQ(all, (Value{1, 2, nullptr}));
  // "slow" needs three polls, while "a" and "c" end at once and add no frames of their own.
  EXPECT_EQ(frames, 3);  // the slow one takes two frames more
  EXPECT_EQ(run(m.handle("batch", Value{{"commands", Value::array()}})).first, Value::array());

  h.started.clear();
  auto failed = run(m.handle("batch", Value{{"commands", {{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}}}})).first;
  ASSERT_FALSE(failed);
  // The index counts from 0, and the host's own message is kept whole behind the prefix.
  EXPECT_EQ(failed.error(), RpcError::host("command 1 (b) failed: b: failed: no teeth"));
  EXPECT_EQ(h.started, (std::vector<std::string>{"a/session", "b/aligners"}));  // c never ran
  // An unknown id is not caught by the check made up front, which looks for a missing `id`. It
  // fails when its turn comes and is reported like any failed command, with code -32000.
  auto unknown = run(m.handle("batch", Value{{"commands", {{{"id", "zz"}}}}})).first;
  EXPECT_EQ(unknown.error(), RpcError::host("command 0 (zz) failed: unknown command zz"));
}

}  // namespace
}  // namespace qv_control
