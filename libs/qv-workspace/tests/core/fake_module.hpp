/*
 * Gives the tests a module whose whole state is one JSON object, stored in the case under "fake".
 * A command that changes something reads that object through flags, alters a copy and returns a
 * new case through with_flag. leaf_done reads the same object, so a command that has landed can
 * show as a finished step. invoke finds an entry in command_specs and queues it with empty
 * parameters. The gate is shared by the whole process: a test closes it before starting
 * "fake.block" and releases it to let that job finish.
 */
#pragma once
// A small feature module for the workspace tests: a real menu tree (two
// groups, workflow steps, a command that is no step, an import leaf, a
// planned leaf), command specs whose outcome the test chooses, and a gate
// that keeps a job running until the test opens it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/module.hpp"
#include "qv_module_api/module.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace fake {

using qv_case::CaseState;
using qv_module_api::CommandSpec;
using qv_module_api::MenuItem;
using qv_module_api::RunOutput;

// Holds "fake.block" jobs until opened.
struct Gate {
  // Guards open, which the test writes and the waiting job reads.
  std::mutex m;
  std::condition_variable cv;
  // Starts open, so "fake.block" runs straight through unless a test has closed the gate first.
  bool open = true;
  void close() {
    std::lock_guard g(m);
    open = false;
  }
  void release() {
    {
      std::lock_guard g(m);
      open = true;
    }
    // Notified after the lock is dropped, so a woken waiter can take the mutex at once.
    cv.notify_all();
  }
  void wait() {
    std::unique_lock g(m);
    // The predicate covers a release that came before the wait as well as spurious wakeups. The
    // result is ignored: after 30 seconds the job goes on as if the gate had opened, so a
    // forgotten release delays a test but does not hang it.
    cv.wait_for(g, std::chrono::seconds(30), [&] { return open; });
  }
};
// A static local of an inline function is one object for all translation units, so the test and
// the job meet at the same gate.
inline Gate& gate() {
  static Gate g;
  return g;
}

// Returns a copy, so callers may change it freely. A case without data for this module, or data
// that does not convert, gives an empty object, and lookups then fall back to their defaults.
inline qv_json::Value flags(const CaseState& s) {
  if (const auto* m = s.module("fake")) {
    if (auto j = m->to_json()) return *j;
  }
  return qv_json::Value::object();
}

// Leaves s as it was and returns a changed copy. set_module replaces the module's data as a whole,
// so the existing flags are read first and written back: {"segmented": true} with "teeth" added
// holds both.
inline CaseState with_flag(const CaseState& s, std::string_view flag, qv_json::Value v = true) {
  CaseState out = s;
  qv_json::Value f = flags(s);
  f[std::string(flag)] = std::move(v);
  out.set_module("fake", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(1u, std::move(f)));
  return out;
}

inline qv_json::Value no_schema() { return qv_json::Value::object(); }

// The flag is a template argument so that each instance has the plain signature of the other
// command functions and needs no captured state.
template <const char* Flag>
qv_command::CommandResult<RunOutput> set_flag(const CaseState& s, const qv_json::Value&, const qv_jobs::JobCtx&) {
  return RunOutput{with_flag(s, Flag), qv_json::Value::object()};
}
// Named arrays, because a string literal cannot be a template argument for a const char*
// parameter.
inline constexpr char kSegmented[] = "segmented";
inline constexpr char kTeeth[] = "teeth";

// Succeeds without touching the case, which separates "the command ran" from "the case changed".
inline qv_command::CommandResult<RunOutput> unchanged(const CaseState& s, const qv_json::Value&,
                                                      const qv_jobs::JobCtx&) {
  return RunOutput{s, qv_json::Value::object()};
}
inline qv_command::CommandResult<RunOutput> fail(const CaseState&, const qv_json::Value&, const qv_jobs::JobCtx&) {
  return std::unexpected(qv_command::CommandError::failed("the teeth could not be found"));
}
inline qv_command::CommandResult<RunOutput> cancel(const CaseState&, const qv_json::Value&, const qv_jobs::JobCtx&) {
  return std::unexpected(qv_command::CommandError::cancelled());
}
// Throws where fail returns an error value, so the caller's handling of exceptions is exercised
// too.
inline qv_command::CommandResult<RunOutput> panic(const CaseState&, const qv_json::Value&, const qv_jobs::JobCtx&) {
  throw std::runtime_error("out of cheese");
}
inline qv_command::CommandResult<RunOutput> block(const CaseState& s, const qv_json::Value&, const qv_jobs::JobCtx&) {
  // The result is built after the wait, but from the case passed in when the job started.
  gate().wait();
  return RunOutput{with_flag(s, "blocked"), qv_json::Value::object()};
}
// Records the print marks it was given.
inline qv_command::CommandResult<RunOutput> mark(const CaseState& s, const qv_json::Value& p, const qv_jobs::JobCtx&) {
  qv_json::Value f = flags(s);
  // The first mark starts the list and later ones are appended, so the list keeps the order in
  // which the commands ran.
  qv_json::Value list = f.contains("marks") ? f["marks"] : qv_json::Value::array();
  list.push_back(p);
  return RunOutput{with_flag(s, "marks", list), qv_json::Value::object()};
}
// Imports "scans" by recording their paths; the case gains no real scan.
inline qv_command::CommandResult<RunOutput> import(const CaseState& s, const qv_json::Value& p,
                                                   const qv_jobs::JobCtx&) {
  qv_json::Value f = flags(s);
  qv_json::Value list = f.contains("imported") ? f["imported"] : qv_json::Value::array();
  // The parameters must hold "files", a list of objects that each have a "path".
  for (const auto& file : p.at("files")) list.push_back(file.at("path"));
  qv_json::Value out = qv_json::Value::object();
  // Counts the whole list and not just this call: two paths recorded earlier and one new file
  // report 3.
  out["imported"] = list.size();
  return RunOutput{with_flag(s, "imported", list), out};
}

class Module final : public qv_module_api::Module {
 public:
  std::string_view id() const override { return "fake"; }
  std::string_view name_key() const override { return "fake-name"; }
  std::string_view version() const override { return "1"; }
  qv_module_api::MenuTree menu() const override {
    using qv_module_api::MenuCommand;
    using qv_module_api::MenuGroup;
    // The id serves as both the menu item's id and its command.
    auto leaf = [](std::string_view id, std::string_view label, bool step, bool planned = false) {
      MenuItem m{id, label, "", MenuCommand{id}, {}, std::nullopt, step, planned};
      return m;
    };
    // These three leaves are the steps that the workflow counts; the leaves under tools are all
    // made with step false.
    MenuItem prep{"fake.prep", "fake-menu-prep", "",
                  MenuGroup{{leaf("fake.case.import-scans", "fake-import", true),
                             leaf("fake.segment", "fake-segment", true), leaf("fake.teeth", "fake-teeth", true)}},
                  {}, std::nullopt, false, false};
    MenuItem tools{"fake.tools", "fake-menu-tools", "",
                   MenuGroup{{leaf("fake.note", "fake-note", false), leaf("fake.fail", "fake-fail", false),
                              leaf("fake.cancel", "fake-cancel", false), leaf("fake.panic", "fake-panic", false),
                              leaf("fake.block", "fake-block", false), leaf("fake.later", "fake-later", false, true)}},
                   {}, std::nullopt, false, false};
    return {{prep, tools}};
  }
  std::vector<qv_module_api::CommandDesc> commands() const override {
    // The shortcuts differ in form on purpose of coverage: a bare key, a chord with spaces, a
    // chord without, and "Shift+", which names no key.
    return {{"fake.case.import-scans", "fake-import", "", std::nullopt, false},
            {"fake.segment", "fake-segment", "", "A", false},
            {"fake.teeth", "fake-teeth", "", "Ctrl + T", false},
            {"fake.note", "fake-note", "", "Shift+", false},
            {"fake.fail", "fake-fail", "", std::nullopt, false},
            {"fake.cancel", "fake-cancel", "", std::nullopt, false},
            {"fake.panic", "fake-panic", "", std::nullopt, false},
            {"fake.block", "fake-block", "", "Ctrl+B", false},
            {"fake.later", "fake-later", "", std::nullopt, true}};
  }
  // Not the same set as the menu. "fake.later" has no spec, so invoke reports it as unknown, while
  // "aligners.print.mark" can run but has no leaf and no entry in commands().
  std::vector<CommandSpec> command_specs() const override {
    return {{"fake.case.import-scans", "fake-import", "", no_schema, import},
            {"fake.segment", "fake-segment", "", no_schema, set_flag<kSegmented>},
            {"fake.teeth", "fake-teeth", "", no_schema, set_flag<kTeeth>},
            {"fake.note", "fake-note", "", no_schema, unchanged},
            {"fake.fail", "fake-fail", "", no_schema, fail},
            {"fake.cancel", "fake-cancel", "", no_schema, cancel},
            {"fake.panic", "fake-panic", "", no_schema, panic},
            {"fake.block", "fake-block", "", no_schema, block},
            {"aligners.print.mark", "fake-mark", "", no_schema, mark}};
  }
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view entry,
                                                         qv_module_api::ModuleCtx& ctx) const override {
    for (const CommandSpec& s : command_specs()) {
      if (s.id == entry) {
        ctx.queue(std::make_unique<qv_module_api::SpecCommand>(s, qv_json::Value::object()));
        return {};
      }
    }
    return std::unexpected(qv_module_api::ModuleError::unknown_command(entry));
  }
  // Finding teeth counts only on top of a segmentation: {"teeth": true} alone is not done. Every
  // other entry is false here, the import step included, even when paths have been recorded.
  bool leaf_done(const CaseState& s, std::string_view entry) const override {
    const qv_json::Value f = flags(s);
    if (entry == "fake.segment") return f.value("segmented", false);
    if (entry == "fake.teeth") return f.value("teeth", false) && f.value("segmented", false);
    return false;
  }
  // Kept as an owned string because the view may not outlive the call; tests read it back to see
  // what the workspace passed on.
  void select(std::string_view entry) override { selected = std::string(entry); }
  void inspector(qv_module_api::Ui&, qv_module_api::ModuleCtx&) override {}
  std::vector<qv_scene::SceneEntry> scene() const override { return {}; }
  std::vector<qv_scene::SceneEntry> scene_at(const CaseState&, std::optional<uint32_t>) const override { return {}; }
  std::pair<std::vector<qv_scene::SceneEntry>, bool> scene_at_nowait(const CaseState&,
                                                                     std::optional<uint32_t>) const override {
    return {{}, true};
  }
  qv_project::ModuleCodec data_codec() const override { return {}; }

  std::string selected;
};

}  // namespace fake
