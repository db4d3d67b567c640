/*
 * Runs control requests against the application and turns their outcomes into RPC answers. route
 * and start split the command ids between them, and an id with no path of its own ends in general,
 * which runs it in the workspace. An answer comes at once or from a callback that is polled until
 * it stops returning nullopt; callbacks that need the workspace fetch it again, since it may have
 * been replaced meanwhile. Print work runs on its own thread and reports through a locked channel.
 * ControlledApp::pump drives the server with the bridge's methods.
 */
#include "qv_app/control/bridge.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "qv_app/control/commands.hpp"
#include "qv_app/loader.hpp"
#include "qv_diagnostics/commands/commands.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_diagnostics/settings/settings.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_print/commands/commands.hpp"
#include "qv_session/builtins.hpp"
#include "qv_session/session.hpp"
#include "qv_update/commands/commands.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "params.hpp"

namespace qv_app::control {
namespace fs = std::filesystem;
using qv_control::Later;
using qv_control::later;
using qv_control::prefixed;

std::string_view screen_name(Screen s) {
  switch (s) {
    case Screen::Home: return "home";
    case Screen::SignIn: return "signin";
    case Screen::Support: return "support";
    case Screen::NewProject: return "newproject";
    case Screen::Workspace: return "workspace";
  }
  return "home";
}

namespace {

using detail::fill;

// A poll of the application's own later outcome: errors as they are.
Later poll_pending(std::function<Pending()> poll) {
  // nullopt keeps the request waiting. A Pending is checked in two steps: whether there is an
  // outcome yet, then whether that outcome is a value or an error text.
  return later([poll = std::move(poll)]() -> std::optional<Result> {
    Pending p = poll();
    if (!p) return std::nullopt;
    if (!*p) return Result(std::unexpected(RpcError::host(p->error())));
    return Result(std::move(**p));
  });
}

// Changes only the message and leaves the code, so clients can still match on it. Without a
// profile member the text is built with an empty name.
void localise_print_warnings(Value& output) {
  std::string profile;
  if (auto p = output.find("profile"); p != output.end() && p->is_string()) profile = p->get<std::string>();
  auto w = output.find("warnings");
  if (w == output.end() || !w->is_array()) return;
  for (Value& e : *w) {
    if (!e.is_object()) continue;
    auto c = e.find("code");
    if (c == e.end() || !c->is_string() || c->get_ref<const std::string&>() != "print-profile-not-validated") continue;
    e["message"] = qv_i18n::tr_args("app-print-warning-profile-not-validated", {{"profile", profile}});
  }
}

// Separates print failures that lie in the parameters from the rest: "print-no-inputs" gives
// kInvalidParams, a code not on the list gives kHostError. A new parameter error has to be added
// here, or it is reported as a host error.
int64_t print_code(std::string_view code) {
  static constexpr std::string_view kParams[] = {"invalid-params",         "print-no-resin-preset", "print-unknown-profile",
                                                 "print-no-machine-params", "print-no-inputs",       "print-model-mismatch",
                                                 "print-invalid-settings", "print-invalid-layout"};
  return std::find(std::begin(kParams), std::end(kParams), code) != std::end(kParams) ? qv_control::kInvalidParams
                                                                                       : qv_control::kHostError;
}

}  // namespace

Bridge::Bridge(AppLink& app) : app_(app), methods_(*this) {
  // The window commands' labels are the application's messages.
  qv_app::loader();
}

std::vector<Entry> Bridge::specs() {
  std::vector<Entry> out;
  auto add = [&](std::vector<qv_module_api::CommandSpec> specs, std::string_view source) {
    for (const auto& s : specs) out.push_back(Entry{std::string(source), s});
  };
  add(qv_session::builtins::specs(), "session");
  add(qv_session::builtins::scan_specs(), "session");
  add(qv_session::builtins::print_specs(), "session");
  const qv_module_api::Module* module = nullptr;
  // An open workspace decides whose commands are listed; without one the aligners module stands
  // in, as that is the module workspace() opens.
  if (Workspace* ws = app_.workspace()) module = ws->module.get();
  if (!module) module = app_.registry().get("aligners");
  if (module) add(module->command_specs(), module->id());
  add(qv_update::commands::specs(), "app");
  add(qv_diagnostics::commands::specs(), "app");
  add(qv_diagnostics::settings::specs(), "app");
  add(window_specs(), "app");
  return out;
}

bool Bridge::jobs_left() {
  Workspace* ws = app_.workspace();
  // A zero wait makes this a poll that does not hold up the calling thread.
  return ws && !ws->wait_for_jobs(std::chrono::nanoseconds(0));
}

// Commands that need a workspace open one on demand. Success is judged by the workspace and the
// screen afterwards, not by what new_workspace returns.
std::expected<Workspace*, RpcError> Bridge::workspace() {
  if (Workspace* ws = app_.workspace()) return ws;
  app_.new_workspace("aligners");
  Workspace* ws = app_.workspace();
  if (!ws || app_.screen() != Screen::Workspace) return std::unexpected(RpcError::host("cannot open a workspace"));
  return ws;
}

// nullopt means that the id belongs to none of these special paths and is left to the caller.
std::optional<Outcome> Bridge::route(std::string_view id, const Value& params) {
  if (id.starts_with("scan.") || id.starts_with("turntable.")) return scanner(id, params);
  if (qv_print::commands::is_print_command(id)) return print(id, params);
  if (id == "app.window.screenshot") return window_screenshot(params);
  return std::nullopt;
}

// Exact ids come before the prefix tests, and whatever is left goes to general, which runs it from
// its Entry.
Outcome Bridge::start(std::string_view id, const Value& params, const Entry& entry) {
  if (id == "project.open") return open(params);
  if (id == "project.save") return save(params);
  if (id == "edit.undo" || id == "edit.redo") {
    auto ws = workspace();
    if (!ws) return ws.error();
    const bool done = id == "edit.undo" ? (*ws)->undo() : (*ws)->redo();
    return Value{{"done", done}};
  }
  if (id == "project.new") return project_new(params);
  if (id == "view.set") return view_set(id, params);
  if (id == "steps.list" || id == "steps.rewind") return RpcError::host(fill("{} is not available through the app bridge yet", id));
  if (id == "app.menu.select") return menu_select(params);
  if (id == "app.window.view") return window_view(params);
  if (id == "app.window.layout") return window_layout(params);
  if (id.starts_with("app.settings.") || id.starts_with("app.diagnostics.") || id.starts_with("app.update."))
    return app_command(id, params);
  return general(id, params, entry);
}

// Tries the workspace's leaf command first and falls back to running the spec as a command on the
// case. Both ways answer only after the jobs, when the outcome has been left in leaf_outcome or in
// the slot.
Outcome Bridge::general(std::string_view id, const Value& params, const Entry& entry) {
  auto got = workspace();
  if (!got) return got.error();
  Workspace* ws = *got;
  const std::string cid(id);
  if (ws->run_leaf_command(id, params)) {
    return methods_.after_jobs([this, cid]() -> Result {
      Workspace* w = app_.workspace();
      // exchange empties leaf_outcome, so a later request cannot pick up this answer. The id test
      // below rejects an outcome left by another command.
      auto leaf = w ? std::exchange(w->leaf_outcome, std::nullopt) : std::nullopt;
      if (!leaf || leaf->id != cid || !leaf->outcome) return std::unexpected(RpcError::host(cid + ": did not run"));
      if (!*leaf->outcome) return std::unexpected(prefixed(cid, leaf->outcome->error()));
      return std::move(**leaf->outcome);
    });
  }
  // The command and the callback share the slot, so it lives until both are done with it.
  auto slot = std::make_shared<ResultSlot>();
  ws->run_command(std::make_unique<Capturing>(entry.spec, params, slot));
  return methods_.after_jobs([slot, cid]() -> Result {
    auto c = slot->take();
    if (auto* v = std::get_if<Value>(&c)) return std::move(*v);
    if (auto* e = std::get_if<std::string>(&c)) return std::unexpected(prefixed(cid, *e));
    return std::unexpected(RpcError::host(cid + ": did not run"));
  });
}

Outcome Bridge::open(const Value& params) {
  auto path = qv_control::str_param(params, "path");
  if (!path) return path.error();
  const fs::path p(*path);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return RpcError::host(fill("{}: no such file", *path));
  // Opening replaces the workspace; unsaved work is never dropped silently.
  if (Workspace* ws = app_.workspace(); ws && !ws->is_clean())
    return RpcError::host(
        "the open project has unsaved changes: save it first (save), or drop them with the command project.new");
  app_.open_project(p);
  return later([this, p, text = *path]() -> std::optional<Result> {
    // Opening goes on after open_project returns. Success is read from the workspace's file being
    // the requested path, since a workspace being there does not prove that it is the requested
    // one.
    if (app_.opening()) return std::nullopt;
    Workspace* ws = app_.workspace();
    if (!ws || !ws->file || *ws->file != p) return Result(std::unexpected(RpcError::host(fill("cannot open {} (the app shows why)", text))));
    const qv_case::CaseState& s = *ws->current();
    Value modules = Value::array();
    for (const auto& [id, m] : s.modules) modules.push_back(id);
    return Result(Value{{"modules", std::move(modules)},
                        {"path", text},
                        {"patient_code", s.case_.patient_code},
                        {"scans", s.case_.scans.size()}});
  });
}

Outcome Bridge::save(const Value& params) {
  auto got = workspace();
  if (!got) return got.error();
  Workspace* ws = *got;
  auto given = qv_control::opt_str_param(params, "path");
  if (!given) return given.error();
  std::optional<fs::path> target;
  if (*given) target = fs::path(**given);
  else if (ws->file) target = *ws->file;
  if (!target) return RpcError::host("the project has no file yet: give a path");
  *target = qv_session::with_extension(*target);
  const std::string text = target->string();
  if (ws->read_only && ws->file) {
    std::error_code a, b;
    // Canonical forms catch another spelling of the same file, such as one through a link or "..".
    // The weak variant also accepts a target that does not exist yet.
    const auto x = fs::weakly_canonical(*target, a), y = fs::weakly_canonical(*ws->file, b);
    if (!a && !b && x == y) return RpcError::host(fill("{} was opened read-only: save it to another path", text));
  }
  app_.save_workspace(*target);
  return methods_.after_jobs([this, target = *target, text]() -> Result {
    Workspace* w = app_.workspace();
    // A save is confirmed by state: the workspace must now point at the target and have no unsaved
    // changes.
    if (w->file && *w->file == target && w->is_clean()) {
      std::error_code ec;
      const auto size = fs::file_size(target, ec);
      return Value{{"bytes", ec ? 0 : size}, {"path", text}};
    }
    return std::unexpected(RpcError::host(fill("cannot save {} (the app shows why)", text)));
  });
}

Outcome Bridge::project_new(const Value& params) {
  auto code = qv_control::opt_str_param(params, "patient_code");
  if (!code) return code.error();
  Workspace* old = app_.workspace();
  // Read before new_workspace, because the flag describes the workspace that call replaces.
  const bool discarded = old && !old->is_clean();
  if (!app_.new_workspace("aligners") || !app_.workspace()) return RpcError::host("cannot open a workspace");
  Value answer{{"discarded_unsaved_changes", discarded}, {"patient_code", code->value_or("")}};
  // No code or an empty one needs no command, so the answer is given at once; otherwise it waits
  // until SetPatientCode has run.
  if (!*code || (*code)->empty()) return answer;
  app_.workspace()->run_command(std::make_unique<SetPatientCode>(**code));
  return methods_.after_jobs([answer]() -> Result { return answer; });
}

Outcome Bridge::view_set(std::string_view id, const Value& params) {
  if (!params.is_null() && !params.is_object()) return prefixed(id, "parameters: expected an object", qv_control::kInvalidParams);
  // The parameters are merged into the stored view: {"stage": 2} sets one key and leaves the
  // others, {"stage": null} removes it. Without any keys nothing changes, so the call then just
  // reads the view.
  if (params.is_object())
    for (const auto& [k, v] : params.items()) {
      if (v.is_null()) view_.erase(k);
      else view_[k] = v;
    }
  return view_;
}

Outcome Bridge::app_command(std::string_view id, const Value& params) {
  auto refused = [&](const std::string& text) -> Outcome { return prefixed(id, text, qv_control::kInvalidParams); };
  if (id == "app.settings.get" || id == "app.diagnostics.status" || id == "app.diagnostics.preview" ||
      id == "app.diagnostics.send") {
    if (auto ok = qv_diagnostics::commands::no_params_given(params); !ok) return refused(ok.error());
    if (id == "app.settings.get") return app_.settings_summary();
    if (id == "app.diagnostics.status") return app_.diagnostics_status();
    if (id == "app.diagnostics.preview") return app_.diagnostics_preview();
    auto send = app_.diagnostics_send();
    if (!send) return RpcError::host(send.error());
    return poll_pending(std::move(*send));
  }
  if (id == "app.settings.set") {
    auto on = qv_diagnostics::settings::change_param(params);
    if (!on) return refused(on.error());
    app_.set_advanced(*on);
    return app_.settings_summary();
  }
  if (id == "app.diagnostics.set") {
    // Diagnostics can be turned off through this command but not on: off_param has to accept the
    // parameters, and false is the only value passed on.
    if (auto off = qv_diagnostics::commands::off_param(params); !off) return refused(off.error());
    app_.set_diagnostics(false);
    return app_.diagnostics_status();
  }
  if (id == "app.update.check") {
    if (auto ok = app_.update_check(); !ok) return RpcError::host(ok.error());
    return poll_pending([this] { return app_.update_check_poll(); });
  }
  if (id == "app.update.apply") {
    auto restart = qv_update::commands::restart_param(params);
    if (!restart) return refused(restart.error());
    if (auto ok = app_.update_apply(*restart); !ok) return RpcError::host(ok.error());
    return poll_pending([this] { return app_.update_apply_poll(); });
  }
  return RpcError::host(fill("unknown command {}", id));
}

Outcome Bridge::scanner(std::string_view id, const Value& params) {
  // The command runs in the open workspace's scan window, where the user
  // sees it; the bridge only queues it and collects its result once.
  struct Op {
    std::string id;
    Value params;
    std::optional<uint64_t> ticket;
    // The workspace the ticket belongs to: tickets of another workspace's
    // window count from 1 too.
    const Workspace* owner = nullptr;
    std::string case_id;
  };
  auto op = std::make_shared<Op>(Op{std::string(id), params, std::nullopt, nullptr, {}});
  return later([this, op]() -> std::optional<Result> {
    // Without a ticket the command has not started. It waits for a project being opened and for
    // running jobs, so that it starts on the workspace that remains.
    if (!op->ticket) {
      if (app_.opening()) return std::nullopt;
      if (Workspace* ws = app_.workspace(); ws && !ws->wait_for_jobs(std::chrono::nanoseconds(0))) return std::nullopt;
      auto got = workspace();
      if (!got) return Result(std::unexpected(got.error()));
      auto ticket = (*got)->start_scan_command(op->id, op->params);
      if (!ticket) return Result(std::unexpected(RpcError::invalid(ticket.error())));
      // From here later polls skip the start, so the command is queued once. Owner and case are
      // noted together with the ticket to tell whether it still applies.
      op->ticket = *ticket;
      op->owner = *got;
      op->case_id = (*got)->current()->case_.case_id;
    }
    Workspace* ws = app_.workspace();
    // The pointer alone is not enough, as a different case could sit in a workspace at the same
    // address. The ticket is not looked up unless both match.
    if (!ws || ws != op->owner || ws->current()->case_.case_id != op->case_id)
      return Result(std::unexpected(RpcError::host("the workspace was closed")));
    auto r = ws->scan_result(*op->ticket);
    if (!r) return std::nullopt;
    if (!*r) return Result(std::unexpected(prefixed(op->id, r->error())));
    return Result(std::move(**r));
  });
}

Outcome Bridge::print(std::string_view id, const Value& params) {
  using Out = qv_print::commands::CommandResult<Value>;
  struct Channel {
    std::mutex mu;
    std::optional<Out> result;
    bool gone = false;
  };
  // The thread and the poll callback each hold a reference, so either may end first.
  auto ch = std::make_shared<Channel>();
  const std::string cid(id);
  try {
    std::thread([ch, cid, params] {
      pthread_setname_np(pthread_self(), "qv-control-print");
      std::optional<Out> r;
      try {
        // The first callback always answers false and the second ignores its number, so nothing on
        // this side stops the work or follows it once it has started.
        r = qv_print::commands::execute(cid, params, [] { return false; }, [](float) {});
      } catch (...) {
      }
      // An exception leaves r empty but still sets gone, so the poll reports stopped work instead
      // of waiting for good. Both members change under one lock, so the poll never sees a
      // half-written outcome.
      std::lock_guard lock(ch->mu);
      if (r) ch->result = std::move(*r);
      ch->gone = true;
    }).detach();
  } catch (const std::system_error& e) {
    return prefixed(cid, e.what());
  }
  return later([ch, cid]() -> std::optional<Result> {
    std::lock_guard lock(ch->mu);
    if (!ch->gone) return std::nullopt;
    if (!ch->result) return Result(std::unexpected(RpcError::host(cid + ": the print work stopped unexpectedly")));
    if (*ch->result) {
      Value out = std::move(**ch->result);
      localise_print_warnings(out);
      return Result(std::move(out));
    }
    const auto& e = ch->result->error();
    const std::string code = e.code();
    qv_diagnostics::layer::log(spdlog::level::warn, "qv_app::control", cid + ": " + e.message(),
                               {{"diag", true}, {"code", std::string_view(code)}, {"source", "print"},
                                {"command", std::string_view(cid)}});
    return Result(std::unexpected(prefixed(cid, e.message(), print_code(code))));
  });
}

ControlledApp::ControlledApp(AppLink& app, std::unique_ptr<qv_control::ControlServer> server)
    : bridge_(app), server_(std::move(server)) {}

void ControlledApp::pump(WindowLink& window) {
  // Done on the first pump only. The waker and the bridge keep hold of this window, so it has to
  // outlive them, and a different window on a later call would not replace it there.
  if (!waker_installed_) {
    server_->set_waker([&window] { window.repaint(); });
    waker_installed_ = true;
    bridge_.set_window(&window);
  }
  // 16,666,666 ns is about one frame at 60 per second, so while pump returns true the polls run
  // again without input from the user.
  if (server_->pump(bridge_.methods())) window.repaint_after(std::chrono::nanoseconds(16'666'666));
}

}  // namespace qv_app::control
