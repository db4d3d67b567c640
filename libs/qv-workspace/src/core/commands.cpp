// Command jobs: starting them under the busy rule, landing what they
// return, and the toasts.
#include <algorithm>

#include "qv_module_api/command_spec.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/import/report.hpp"

namespace qv_workspace::workspace {

using qv_module_api::is_import_scans_command;
using Kind = SpecPurpose::Kind;

// Tells whether two versions hold the same content, with the cheap tests first. Meshes are
// compared by their references alone, not by their vertices, and module states by their JSON form.
bool same_case(const qv_case::CaseState& a, const qv_case::CaseState& b) {
  if (!(a.case_ == b.case_)) return false;
  if (a.blobs.size() != b.blobs.size()) return false;
  // The counts are equal at this point, so finding each reference of one side in the other proves
  // that both sets are the same. The modules below rely on the same argument.
  for (const auto& [ref, mesh] : a.blobs.iter()) {
    if (!b.blobs.contains(ref)) return false;
  }
  if (a.modules.size() != b.modules.size()) return false;
  for (const auto& [id, state] : a.modules) {
    const qv_case::ModuleState* other = b.module(id);
    if (!other) return false;
    auto ja = state.to_json();
    auto jb = other->to_json();
    // A state that cannot be written as JSON counts as different. The result then lands as a new
    // version instead of being dropped as unchanged.
    if (!ja || !jb || *ja != *jb) return false;
  }
  return true;
}

// --- Running --------------------------------------------------------------------------

bool Running::cancelling() const {
  // The kind of job is told apart at compile time by whether it has a handle. One without a handle
  // is never reported as stopping, because cancel() does nothing for it.
  return std::visit(
      [](const auto& j) {
        if constexpr (requires { j.handle; }) {
          return j.handle.ctx().is_cancelled();
        } else {
          return false;
        }
      },
      job);
}

// Jobs without a handle carry a task, which answers for itself. A new job type must offer one of
// the two, or this will not compile.
bool Running::is_finished() const {
  return std::visit(
      [](const auto& j) {
        if constexpr (requires { j.handle; }) {
          return j.handle.is_finished();
        } else {
          return j.task->is_finished();
        }
      },
      job);
}

// This only raises the request. The job ends when its own code notices the token, and until then
// it is still a running job whose result has to be collected.
void Running::cancel() const {
  std::visit(
      [](const auto& j) {
        if constexpr (requires { j.handle; }) j.handle.ctx().cancel_token().cancel();
      },
      job);
}

// A job without a handle has no progress to tell and gives a default one.
qv_jobs::Progress Running::progress() const {
  return std::visit(
      [](const auto& j) {
        if constexpr (requires { j.handle; }) {
          return j.handle.ctx().progress();
        } else {
          return qv_jobs::Progress{};
        }
      },
      job);
}

// --- toasts ----------------------------------------------------------------------------

void Workspace::toast(Toast t, bool sticky) { toasts.push_back({std::move(t), std::nullopt, sticky, false}); }

// Only the command-failed text is marked as a step error, which clear_step_errors() removes once a
// later command succeeds. Import failures and crashed jobs use other keys and are not cleared that
// way.
void Workspace::job_error(std::string_view key, std::string detail) {
  toasts.push_back({Toast{ToastLevel::Error, std::string(key), std::move(detail)}, std::nullopt, false,
                    key == "ws-toast-command-failed"});
}

// For a job that broke down instead of returning a command error. The event log and the toast get
// the same message; the log also names the command and the module.
void Workspace::job_panic(std::string_view id, std::string_view label, const qv_jobs::JobError& e) {
  log_event({LogEvent::Level::Error, std::string(label) + ": " + e.message(), "job-panicked", "job", std::string(id),
             std::string(module->id()), false});
  job_error("ws-toast-job-failed", e.message());
}

namespace {
// Invalid and failed commands bring a text of their own, shown without any wrapping. The other
// kinds use their general message.
std::string error_text(const CommandError& e) {
  if (e.kind == CommandError::Kind::Invalid || e.kind == CommandError::Kind::Failed) return e.text;
  return e.message();
}
}  // namespace

// An invalid command is logged as a warning under one fixed code. Any other failure is an error
// whose code is built from the source, for example "import-failed" or "export-failed".
void Workspace::log_failure(std::string_view source, std::string_view id, std::string_view label,
                            const CommandError& e) {
  if (e.kind == CommandError::Kind::Invalid) {
    log_event({LogEvent::Level::Warning, std::string(label) + ": " + e.text, "command-invalid", std::string(source),
               std::string(id), std::string(module->id()), true});
  } else {
    log_event({LogEvent::Level::Error, std::string(label) + ": " + e.message(), std::string(source) + "-failed",
               std::string(source), std::string(id), std::string(module->id()), false});
  }
}

void Workspace::clear_step_errors() {
  std::erase_if(toasts, [](const ShownToast& t) { return t.step_error; });
}

std::vector<std::string> Workspace::toast_keys() const {
  std::vector<std::string> out;
  for (const ShownToast& t : toasts) out.push_back(t.toast.text);
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> Workspace::toast_details() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const ShownToast& t : toasts) out.emplace_back(t.toast.text, t.toast.detail);
  return out;
}

std::vector<std::string> Workspace::sticky_toast_keys() const {
  std::vector<std::string> out;
  for (const ShownToast& t : toasts) {
    if (t.stays()) out.push_back(t.toast.text);
  }
  return out;
}

// Gives the indexes of the toasts to draw, oldest first. Those that stay are always included; the
// newest of the others fill the room left. If the limit were 3 and the second of four toasts
// stayed, the room would be 2, the third and fourth would take it, and the result would be 1, 2,
// 3. The indexes hold only until the list changes.
std::vector<size_t> Workspace::visible_toasts() const {
  const size_t staying =
      static_cast<size_t>(std::count_if(toasts.begin(), toasts.end(), [](const ShownToast& t) { return t.stays(); }));
  // The sizes are unsigned, so subtracting with more staying toasts than places would wrap to a
  // huge number.
  size_t room = staying >= kVisibleToasts ? 0 : kVisibleToasts - staying;
  std::vector<bool> shown(toasts.size(), false);
  for (size_t i = toasts.size(); i-- > 0;) {
    if (toasts[i].stays()) {
      shown[i] = true;
    } else if (room > 0) {
      shown[i] = true;
      --room;
    }
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i]) out.push_back(i);
  }
  return out;
}

// A toast ages from the moment it was first shown, not from when it was added. One still waiting
// for room has no time yet and cannot expire.
void Workspace::expire_toasts(double now) {
  std::erase_if(toasts, [now](const ShownToast& t) {
    return !t.stays() && t.shown_at && now - *t.shown_at >= kToastSeconds;
  });
}

// Expiry must run first, because it removes entries and would shift the indexes chosen after it.
// The start time is set once, so a toast pushed out of view by newer ones goes on ageing.
std::vector<size_t> Workspace::present_toasts(double now) {
  expire_toasts(now);
  std::vector<size_t> chosen = visible_toasts();
  for (size_t i : chosen) {
    if (!toasts[i].shown_at) toasts[i].shown_at = now;
  }
  return chosen;
}

// --- starting jobs ---------------------------------------------------------------------

bool Workspace::refuse_busy() {
  // True means the request was refused and the user has been told. Callers must then return
  // without starting anything.
  if (!is_busy()) return false;
  toast(Toast{ToastLevel::Warning, "ws-toast-busy", std::nullopt});
  return true;
}

// Works out what a command means for the workflow steps before it runs, so that land_state() can
// pass it on with the result. Without a match the answer is empty, which also makes run_spec()
// compare the result with its base.
std::optional<StepChange> Workspace::change_by(std::string_view id, bool import) const {
  using SK = StepChange::Kind;
  if (import) {
    if (auto imp = steps.import()) return StepChange{SK::Step, std::string(*imp)};
    return std::nullopt;
  }
  if (id == "aligners.view.aligner" || id == "aligners.view.aligner-exact") return StepChange{SK::View, {}};
  if (steps.function(id)) {
    // The automatic run is recorded as a step although it need not be one in the list.
    // lands_unchecked() tells the two cases apart by asking is_step() again.
    if (steps.is_step(id) || id == "aligners.auto") return StepChange{SK::Step, std::string(id)};
    return StepChange{SK::Function, std::string(id)};
  }
  if (auto f = function::corrected(id); f && steps.function(*f)) return StepChange{SK::Corrected, std::string(*f)};
  return std::nullopt;
}

namespace {
// A result that lands without comparison: a command that is not a workflow
// step always makes a version.
bool lands_unchecked(const std::optional<StepChange>& change, const history::Steps& steps) {
  // A command with no recorded change, a view change or a correction is compared, as is a real
  // workflow step. Plain functions, and a step change whose id is not a listed step, land as a new
  // version even if the case looks the same.
  if (!change) return false;
  if (change->kind == StepChange::Kind::Function) return true;
  return change->kind == StepChange::Kind::Step && !steps.is_step(change->id);
}
}  // namespace

// Starts a command on the current version and records what landing needs: purpose, label, base and
// step change. It does not check for a running job itself, so callers must have called
// refuse_busy() first.
void Workspace::run_spec(const CommandSpec& spec, qv_json::Value params, SpecPurpose purpose,
                         std::string_view name_key) {
  StatePtr base = undo_stack.current();
  std::optional<StepChange> change = change_by(spec.id, purpose.is_import());
  // Printing is left out because finish_spec() does not land its state, so the comparison would be
  // wasted work.
  const bool compare = spec.id != "aligners.production.print" && !lands_unchecked(change, steps);
  // The job owns copies of the spec and of the pointer to the base. The version it reads therefore
  // stays alive even if the undo stack moves on meanwhile.
  auto handle = jobs.spawn(name_key, [spec, params = std::move(params), base, compare](const qv_jobs::JobCtx& ctx) -> SpecResult {
    auto out = spec.execute(*base, params, ctx);
    if (!out) return std::unexpected(std::move(out.error()));
    // Must come before the return, which moves the state out of the result. Doing it inside the
    // job keeps the JSON comparison out of the landing step.
    const bool same = compare && same_case(*base, out->first);
    return SpecRun{std::move(out->first), std::move(out->second), same};
  });
  running.push_back({SpecJob{std::move(purpose), std::string(spec.label_key), std::move(handle), std::string(spec.id),
                             std::move(base), std::move(change), compare},
                     std::string(name_key)});
}

// The busy test comes first so that a refused start does not also announce a long run. The id then
// selects the name shown for the job, with a general one for commands not named here.
void Workspace::spawn_leaf(std::string_view id, const CommandSpec& spec, qv_json::Value params) {
  if (refuse_busy()) return;
  if (id == "aligners.auto") {
    toast(Toast{ToastLevel::Info, "ws-toast-auto-long", t("ws-auto-long")});
  } else if (id == "aligners.output.export-all") {
    toast(Toast{ToastLevel::Info, "ws-toast-export-long", t("ws-export-long")});
  }
  std::string_view name = "ws-job-command";
  if (id == "aligners.auto") {
    name = "ws-job-auto";
  } else if (id == "aligners.teeth.build") {
    name = "ws-job-teeth";
  } else if (id == "aligners.output.export-all") {
    name = "ws-job-export";
  } else if (id == "aligners.preparation.segmentation.automatic") {
    name = "ws-job-segment";
  }
  run_spec(spec, std::move(params), SpecPurpose::leaf(std::string(id)), name);
}

// The path for a command object, as opposed to a spec. It yields a state but no output, so
// finish_command() has no report or follow-up to make.
void Workspace::run_command(qv_command::CommandBox command) {
  if (refuse_busy()) return;
  StatePtr base = undo_stack.current();
  std::optional<StepChange> change = change_by(command->id(), false);
  // The id and label are copied while the box still owns the command, since it is moved away two
  // lines below.
  std::string id(command->id());
  std::string label(command->label_key());
  std::shared_ptr<const qv_command::Command> cmd(std::move(command));
  auto handle = jobs.spawn("ws-job-command", [cmd, base](const qv_jobs::JobCtx& ctx) -> CommandRunResult {
    auto out = cmd->apply(*base, ctx);
    if (!out) return std::unexpected(std::move(out.error()));
    const bool same = same_case(*base, *out);
    return CommandRun{std::move(*out), same};
  });
  running.push_back(
      {CommandJob{std::move(label), std::move(handle), std::move(id), std::move(base), std::move(change)},
       "ws-job-command"});
}

// Starts a menu entry by the first way that fits: the scan import dialog, a dialog for entries
// that need input, or the module itself. What the module returns is either run through the spec or
// as plain commands.
void Workspace::run_leaf(std::string_view id) {
  if (is_import_scans_command(id)) {
    if (refuse_busy()) return;
    if (parts.request_import_dialog) parts.request_import_dialog(*this, std::nullopt);
    return;
  }
  const qv_module_api::MenuItem* leaf = menu::leaf_of(menu, id);
  const CommandDesc* desc = nullptr;
  for (const CommandDesc& d : commands) {
    if (d.id == id) desc = &d;
  }
  // A planned command skips the dialog and goes on to the module, whose refusal is then passed
  // over without an error below.
  if (leaf && leaf->input.kind != qv_module_api::LeafInput::Kind::None && desc && !desc->planned) {
    if (refuse_busy()) return;
    if (parts.request_leaf_dialog) parts.request_leaf_dialog(*this, *leaf);
    return;
  }
  // The module does not act on the workspace directly. It leaves its toasts and commands in this
  // context, and they are carried out after the call.
  qv_module_api::ModuleCtx mctx{{}, {}, undo_stack.current(), jobs};
  auto invoked = module->invoke(id, mctx);
  for (Toast& tt : mctx.toasts) toast(std::move(tt));
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& s : specs) {
    if (s.id == id) spec = &s;
  }
  // When the entry has a spec and the module asked for exactly one command, the spec is run in its
  // place with the panel's current parameters. That path returns an output, which
  // leaf_follow_ups() needs.
  if (leaf && mctx.commands.size() == 1 && spec) {
    mctx.commands.clear();
    spawn_leaf(id, *spec, step_panels->run_params(id, *undo_stack.current()));
  } else {
    for (auto& c : mctx.commands) run_command(std::move(c));
  }
  if (!invoked && !(desc && desc->planned)) {
    log_event({LogEvent::Level::Error, std::string(id) + " did not start: " + invoked.error().message(),
               "command-failed", "command", std::string(id), std::string(module->id()), false});
    // Added directly with the step error mark off, unlike job_error() with the same key, so a
    // later success does not remove it.
    toasts.push_back({Toast{ToastLevel::Error, "ws-toast-command-failed", invoked.error().message()}, std::nullopt,
                      false, false});
  }
}

// False means that there is no such menu entry or no spec for it. True does not wait for the
// command; its end is read later from leaf_outcome.
bool Workspace::run_leaf_command(std::string_view id, qv_json::Value params) {
  const bool has_leaf = menu::leaf_of(menu, id) != nullptr;
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& s : specs) {
    if (s.id == id) spec = &s;
  }
  if (!has_leaf || !spec) return false;
  // Put in place empty before the start. finish_spec() fills it only if the id matches and no
  // outcome is there yet.
  leaf_outcome = LeafOutcome{std::string(id), std::nullopt};
  const CommandSpec copy = *spec;
  spawn_leaf(id, copy, std::move(params));
  return true;
}

// Unlike run_leaf_command() this asks for no menu entry, records no outcome and lets the caller
// name the job. An id without a spec starts nothing.
void Workspace::run_button_command(std::string_view id, qv_json::Value params, std::string_view name_key) {
  if (refuse_busy()) return;
  for (const CommandSpec& s : specs) {
    if (s.id == id) {
      const CommandSpec copy = s;
      run_spec(copy, std::move(params), SpecPurpose::leaf(std::string(id)), name_key);
      return;
    }
  }
}

// --- landing -------------------------------------------------------------------------------

void Workspace::land_state(std::string_view id, StatePtr state, std::string label,
                           const std::optional<StepChange>& change) {
  // Must be read before the push, which changes the version that counts as current.
  const bool was_clean = is_clean();
  steps.changed(state, change, done_on(state));
  undo_stack.push(std::move(label), state);
  // Switching this view does not make a saved case count as changed: if it was clean, the new
  // version joins the clean ones. They are held weakly, so the list keeps no old version alive,
  // and expired entries are swept out first.
  if (id == "aligners.view.aligner" && was_clean) {
    std::erase_if(clean_states, [](const history::WeakState& w) { return w.expired(); });
    clean_states.emplace_back(state);
  }
}

void Workspace::finish(Running r) {
  std::visit(
      [&](auto& j) {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, SpecJob>) {
          finish_spec(std::move(j));
        } else if constexpr (std::is_same_v<J, CommandJob>) {
          finish_command(std::move(j));
        } else {
          j.task->finish(*this);
        }
      },
      r.job);
}

// The result has three layers: nothing to take, a job that broke down, and a command that returned
// an error. Whoever waits for an answer, the scan window or leaf_outcome, is served in all of
// these cases before the early returns below.
void Workspace::finish_spec(SpecJob job) {
  auto taken = job.handle.try_take();
  if (job.purpose.kind == Kind::ScanImport) {
    std::expected<qv_json::Value, ScanFailure> answer = std::unexpected(ScanFailure{"import", "the import did not finish"});
    if (taken) {
      if (!*taken) {
        answer = std::unexpected(ScanFailure{"import", taken->error().message()});
      } else if (!**taken) {
        answer = std::unexpected(ScanFailure{"import", (**taken).error().message()});
      } else {
        answer = (**taken)->output;
      }
    }
    // Only the import this job belongs to is cleared; one with another request number stays.
    if (scan_import && scan_import->request == job.purpose.request) scan_import.reset();
    scan_window->output_done(job.purpose.request, std::move(answer));
  }
  // An outcome already filled in is left alone, as is one that waits for another command.
  if (job.purpose.kind == Kind::Leaf && leaf_outcome && !leaf_outcome->outcome && leaf_outcome->id == job.purpose.id) {
    if (!taken) {
      leaf_outcome->outcome = std::unexpected(std::string("the command did not end"));
    } else if (!*taken) {
      leaf_outcome->outcome = std::unexpected(taken->error().message());
    } else if (!**taken) {
      leaf_outcome->outcome = std::unexpected((**taken).error().message());
    } else {
      leaf_outcome->outcome = (**taken)->output;
    }
  }
  if (!taken) return;
  if (!*taken) {
    job_panic(job.id, job.label, taken->error());
    return;
  }
  SpecResult& result = **taken;
  // A cancelled or unavailable command is only mentioned to the user. Other errors are also
  // logged, with the source chosen from the purpose and the id.
  if (!result) {
    const CommandError& e = result.error();
    if (e.kind == CommandError::Kind::Cancelled) {
      toast(Toast{ToastLevel::Info, "job-cancelled", std::nullopt});
    } else if (e.kind == CommandError::Kind::NotAvailable) {
      toast(Toast{ToastLevel::Info, "module-command-not-available", std::nullopt});
    } else {
      const bool import = job.purpose.is_import();
      const std::string_view source = import                                                               ? "import"
                                      : job.purpose.kind == Kind::Leaf && job.id.find("export") != std::string::npos ? "export"
                                                                                                             : "command";
      log_failure(source, job.id, job.label, e);
      job_error(import ? "ws-toast-import-failed" : "ws-toast-command-failed", error_text(e));
    }
    return;
  }
  // The state and output are moved out here, so the answers copied above must come earlier.
  SpecRun run = std::move(*result);
  clear_step_errors();
  const bool print_only = job.purpose.kind == Kind::Leaf && job.id == "aligners.production.print";
  if (!print_only) {
    // The job compared against the version it started from; if that is no
    // longer current the comparison says nothing, and the result lands.
    const bool drop = job.compared && run.same && job.base == undo_stack.current();
    if (!drop) {
      land_state(job.id, std::make_shared<const qv_case::CaseState>(std::move(run.state)), job.label, job.change);
    }
  }
  // This runs even if the state was dropped as unchanged, because the output still has to be
  // reported.
  switch (job.purpose.kind) {
    case Kind::ImportFiles:
    case Kind::ScanImport:
      view.fit_requested = true;
      import::show_import_report(*this, run.output);
      break;
    case Kind::ScanRoles:
      if (auto cleared = import::role_changed_toast(module->id(), run.output)) toast(std::move(*cleared));
      break;
    case Kind::RemoveScan: {
      const std::string removed_id =
          run.output.is_object() && run.output.contains("scan_id") && run.output["scan_id"].is_string()
              ? run.output["scan_id"].get<std::string>()
              : std::string();
      const auto id = qv_json::Uuid::parse(removed_id);
      // The selection is cleared only if it points at the scan just removed. Any other selected
      // component stays selected.
      if (id && selection.selected && selection.selected->kind == select::Component::Kind::Scan &&
          selection.selected->scan == *id) {
        clear_selection();
      }
      const std::string name =
          run.output.is_object() && run.output.contains("source_name") && run.output["source_name"].is_string()
              ? run.output["source_name"].get<std::string>()
              : std::string();
      toast(Toast{ToastLevel::Success, "ws-toast-scan-removed", t_args("ws-scan-removed-detail", {{"name", name}})});
      if (auto cleared = import::removed_toast(module->id(), run.output)) toast(std::move(*cleared));
      break;
    }
    case Kind::Leaf:
      leaf_follow_ups(job.id, run.output);
      break;
  }
}

// Handles the same three layers as finish_spec(), but nobody waits for an output here.
void Workspace::finish_command(CommandJob job) {
  auto taken = job.handle.try_take();
  if (!taken) return;
  if (!*taken) {
    job_panic(job.id, job.label, taken->error());
    return;
  }
  CommandRunResult& result = **taken;
  if (!result) {
    const CommandError& e = result.error();
    if (e.kind == CommandError::Kind::Cancelled) {
      toast(Toast{ToastLevel::Info, "job-cancelled", std::nullopt});
    } else if (e.kind == CommandError::Kind::NotAvailable) {
      toast(Toast{ToastLevel::Info, "module-command-not-available", std::nullopt});
    } else {
      log_failure("command", job.id, job.label, e);
      job_error("ws-toast-command-failed", error_text(e));
    }
    return;
  }
  clear_step_errors();
  // An unchanged result is dropped only if its base is still current. After a change in between,
  // the comparison says nothing about the version on top.
  if (result->same && job.base == undo_stack.current()) return;
  land_state(job.id, std::make_shared<const qv_case::CaseState>(std::move(result->state)), job.label, job.change);
}

// Runs after the state has landed, so the current version already holds the command's result. The
// automatic run returns early in both of its endings, so anything that must happen for it as well
// belongs above those blocks.
void Workspace::leaf_follow_ups(std::string_view id, const qv_json::Value& output) {
  if (output.is_object() && output.contains("print_parts")) print_window->open(output);
  if (id == "aligners.planning.aligners" || id == "aligners.auto") {
    step_panels->record_staging(output, *undo_stack.current());
  }
  if (id == "aligners.teeth.find") {
    for (Toast& tt : step_panels->marks_toasts(output)) toast(std::move(tt));
    for (Toast& tt : step_panels->step_warning_toasts(output)) toast(std::move(tt), true);
  }
  if (id == "aligners.auto" && output.is_object() && output.contains("stopped") && output["stopped"].is_string()) {
    // Stopped on doubtful tooth numbers: the marks and their doubts have
    // landed; the clinician checks them where they are made.
    view.fit_requested = true;
    toast(Toast{ToastLevel::Warning, "ws-toast-auto-stopped", output["stopped"].get<std::string>()}, true);
    for (Toast& d : step_panels->numbering_doubt_toasts(*undo_stack.current())) toast(std::move(d), true);
    if (select_command("aligners.teeth.find") && selected) menu_view.reveal(menu, *selected);
    return;
  }
  if (id == "aligners.case.set-arch") {
    if (auto cleared = import::role_changed_toast(module->id(), output)) toast(std::move(*cleared));
  }
  if (id == "aligners.auto") {
    view.fit_requested = true;
    // Each field is checked for presence and type before it is read. A missing step list counts as
    // 0 steps and a missing time as 0 seconds, so the toast still appears.
    const size_t count = output.is_object() && output.contains("steps") && output["steps"].is_array()
                             ? output["steps"].size()
                             : 0;
    const double seconds = output.is_object() && output.contains("seconds") && output["seconds"].is_number()
                               ? output["seconds"].get<double>()
                               : 0.0;
    const std::string steps_text = std::to_string(count);
    const std::string time = duration_text(seconds);
    // Looks for the next step after the result has landed. If there is one, the toast names it and
    // the menu goes there; otherwise the toast names space analysis and export, and the menu goes
    // to the analysis.
    const auto next = menu::next_step(menu, [&](std::string_view s) { return is_done(s); });
    std::string detail;
    if (next) {
      const std::string name = menu_name(menu, *next);
      detail = t_args("ws-auto-done-next", {{"steps", steps_text}, {"time", time}, {"next", name}});
    } else {
      const std::string analysis = menu_name(menu, "aligners.diagnosis.space-analysis");
      const std::string exp = menu_name(menu, "aligners.output.export-all");
      detail = t_args("ws-auto-done-review",
                      {{"steps", steps_text}, {"time", time}, {"analysis", analysis}, {"export", exp}});
    }
    toast(Toast{ToastLevel::Success, "ws-toast-auto-done", std::move(detail)}, true);
    const std::string target = next ? std::string(*next) : std::string("aligners.diagnosis.space-analysis");
    if (select_command(target)) {
      if (selected) menu_view.reveal(menu, *selected);
    }
    for (Toast& tt : step_panels->warning_toasts(output)) toast(std::move(tt), true);
    return;
  }
  // The second part of the report decides whether its toast stays.
  if (auto report = step_panels->report(id, output)) toast(std::move(report->first), report->second);
  if (id == "aligners.output.study-models") {
    // The study models are of the initial position: show that.
    view.study_on = true;
    // Playback is stopped before the jump, so that it does not run on from the first stage.
    timeline.playing = false;
    timeline.first();
  } else if (id == "aligners.preparation.segmentation.check" || id == "aligners.preparation.segmentation.automatic") {
    if (auto o = step_panels->outdated_toast(output)) toast(std::move(*o));
    if (id == "aligners.preparation.segmentation.automatic") view.teeth_on = false;
  }
  if (id == "aligners.output.export-all" || id == "aligners.output.study-models") {
    for (Toast& tt : step_panels->warning_toasts(output)) toast(std::move(tt), true);
  }
}

}  // namespace qv_workspace::workspace
