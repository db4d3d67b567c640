// Saving: one save job at a time, later requests merged into it or queued
// behind it, and the autosave two seconds after the last new version.
#include "qv_workspace/save/saving.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "qv_base/text.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/import/report.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qv_workspace/save/project.hpp"

namespace qv_workspace::save {

using qv_command::StatePtr;
using qv_module_api::ToastLevel;
using workspace::Running;
using workspace::SaveJob;
using workspace::Toast;
using Written = std::expected<std::vector<qv_project::SaveWarning>, std::string>;

// Seconds since this version was first seen here. A different version restarts the clock and gives
// 0, and a null version does so on each call. The seen version is held weakly, so watching it does
// not keep an old state alive. The result stays at 0 or above even if now runs backwards.
double Autosave::idle_for(const StatePtr& version, double now) {
  if (seen_.lock() == version && version) return std::max(0.0, now - since_);
  seen_ = version;
  since_ = now;
  return 0.0;
}

// Versions are compared by pointer, so any new state, even one with equal content, may be tried
// again.
bool Autosave::failed_on(const StatePtr& version) const { return version && failed_.lock() == version; }

namespace {

// Declared ahead because ProjectSave::finish() calls it, while its body needs the members of
// ProjectSave.
void finish_save(Workspace& ws, class ProjectSave& task);

// What a running save has to remember until its job ends. The workspace adopts path, manifest and
// version only once the write has succeeded. The fields explicit_ and exit can still change
// meanwhile, when save_to_then() merges a second request into this one.
class ProjectSave final : public workspace::SaveTask {
 public:
  ProjectSave(std::filesystem::path p, qv_project::Manifest m, qv_jobs::JobHandle<Written> h, StatePtr v, bool e,
              std::optional<ExitKind> x)
      : path(std::move(p)), manifest(std::move(m)), handle(std::move(h)), version(std::move(v)), explicit_(e), exit(x) {}
  bool is_finished() const override { return handle.is_finished(); }
  void finish(Workspace& ws) override { finish_save(ws, *this); }

  std::filesystem::path path;
  qv_project::Manifest manifest;
  qv_jobs::JobHandle<Written> handle;
  // The state being written, which may be older than ws.current() by the time the job ends.
  StatePtr version;
  bool explicit_ = false;
  std::optional<ExitKind> exit;
};

// The running list holds other jobs as well, and a SaveJob knows its task only through the
// SaveTask interface, hence the two checks. Null means that no project save is running.
ProjectSave* running_save(Workspace& ws) {
  for (Running& r : ws.running) {
    if (auto* s = std::get_if<SaveJob>(&r.job)) {
      if (auto* p = dynamic_cast<ProjectSave*>(s->task.get())) return p;
    }
  }
  return nullptr;
}

// The save job keeps a pointer to the result, so a file system set in save_seams must outlive the
// job.
qv_project::write::FileSystem& file_system(const Workspace& ws) {
  return ws.save_seams.fs ? *ws.save_seams.fs : qv_project::write::os_file_system();
}

void log_save(const Workspace& ws, LogEvent::Level level, std::string message, std::string code) {
  if (ws.log) ws.log({level, std::move(message), std::move(code), "save", std::nullopt, std::string(ws.module->id()), false});
}

// The plain comparison comes first because canonical() fails for a file that does not exist yet.
// canonical() then finds two spellings of one file, for instance through a symbolic link. If
// either path cannot be resolved, the two count as different.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code e1, e2;
  const auto ca = std::filesystem::canonical(a, e1), cb = std::filesystem::canonical(b, e2);
  return !e1 && !e2 && ca == cb;
}

// Brings the outcome of the job into the workspace, then starts what waited behind it. The
// finished entry has to be out of ws.running before this runs, or save_to_then() would find it
// through running_save() and queue the follow-up save instead of starting it.
void finish_save(Workspace& ws, ProjectSave& task) {
  // The exit asked of this save goes before the one left in the workspace. The latter is cleared
  // in either case, so it counts for one save only.
  std::optional<ExitKind> exit = task.exit ? task.exit : ws.exit_after_save;
  ws.exit_after_save.reset();
  std::optional<std::string> failure;
  Written written = std::unexpected(std::string());
  // Three layers can fail: the result may be gone, the job itself may have failed, or the job ran
  // and the writer reported an error. Only when all three hold is written filled, and it is read
  // only in that case.
  if (auto taken = task.handle.try_take(); !taken) {
    failure = t("ws-save-lost");
  } else if (!*taken) {
    failure = taken->error().message();
  } else if (!**taken) {
    failure = (**taken).error();
  } else {
    written = std::move(**taken);
  }
  if (failure) {
    save_failed(ws, task.version, exit, task.explicit_, *failure);
  } else {
    // The version that was written, not ws.current(): an edit made while the job ran is not in the
    // file and must not count as saved.
    ws.saved_state = task.version;
    ws.clean_states.clear();
    ws.autosave.succeeded();
    // The next save builds on this manifest, so what was made for a first save is carried on from
    // here.
    ws.manifest = task.manifest;
    ws.file = task.path;
    // A read-only project gets this far only by being saved to another file, since
    // writes_over_read_only() refuses its own. The new file can be written from now on.
    ws.read_only = false;
    ws.steps.saved();
    if (task.explicit_) ws.toast(Toast{ToastLevel::Success, "ws-toast-saved", std::nullopt});
    // The project is on disk at this point; warnings are logged and shown but do not undo the
    // success.
    for (const qv_project::SaveWarning& w : *written) {
      log_save(ws, LogEvent::Level::Warning, w.message(), "save-warning");
      const std::string text =
          t(w.kind == qv_project::SaveWarningKind::FolderSync ? "ws-save-warning-sync" : "ws-save-warning-backup");
      ws.toast(Toast{ToastLevel::Warning, "ws-toast-save-warning", text + " (" + w.error + ")"});
    }
    ws.actions.push_back({workspace::WorkspaceAction::Kind::Saved, task.path});
    if (exit) {
      // Leaving is allowed only if the file holds the current state. After an edit during the
      // save, the exit is handed to another save and tried again when that one ends.
      if (ws.current() == task.version) {
        ws.actions.push_back(workspace::WorkspaceAction::of_exit(*exit));
      } else {
        save_then(ws, exit);  // the case changed during the save
      }
    }
  }
  // Runs after a failure too, as the waiting request may name another path. The slot is emptied
  // first so that the same request is not served again when the next save ends.
  if (ws.queued_save) {
    QueuedSave q = std::move(*ws.queued_save);
    ws.queued_save.reset();
    save_to_then(ws, q.path, q.exit, q.explicit_);
  }
}

}  // namespace

void save(Workspace& ws) { save_then(ws, std::nullopt); }
void save_as(Workspace& ws) { request_save_dialog(ws, std::nullopt); }
void save_to(Workspace& ws, const std::filesystem::path& path) { save_to_then(ws, path, std::nullopt, true); }

// Without a file, or with one that was opened read-only, the user has to choose a path first; the
// exit travels along with the dialog.
void save_then(Workspace& ws, std::optional<ExitKind> exit) {
  if (ws.file && !ws.read_only) {
    save_to_then(ws, *ws.file, exit, true);
  } else {
    request_save_dialog(ws, exit);
  }
}

// A request ends in one of four ways: refused because it would write over the read-only original,
// merged into the running save, put in the queue, or started as a job. Only a request started here
// builds the project at once; a queued one comes back through finish_save() and then takes the
// state current at that time.
void save_to_then(Workspace& ws, const std::filesystem::path& given, std::optional<ExitKind> exit, bool explicit_) {
  const std::filesystem::path path = project::with_extension(given);
  const StatePtr version = ws.current();
  if (writes_over_read_only(ws, path)) {
    ws.job_error("ws-toast-save-failed", t("ws-save-read-only"));
    // The exit is not dropped but goes back to pending, so the question of leaving stays open.
    if (exit) ws.pending_exit = exit;
    return;
  }
  if (ProjectSave* run = running_save(ws)) {
    // Same path and same version means that the running job already writes what is asked. With a
    // request in the queue merging is ruled out, because the queued save would run afterwards and
    // have the last word.
    if (!ws.queued_save && run->path == path && run->version == version) {
      if (!run->exit) run->exit = exit;
      // A user's save that joins an autosave makes it explicit, so its end is reported like any
      // other save by hand.
      run->explicit_ = run->explicit_ || explicit_;
      return;
    }
    // The queue has a single slot. The newest path takes it, while an explicit wish or an exit
    // from the request it replaces is kept.
    QueuedSave q{path, explicit_, exit};
    if (ws.queued_save) {
      q.explicit_ = q.explicit_ || ws.queued_save->explicit_;
      if (!q.exit) q.exit = ws.queued_save->exit;
    }
    ws.queued_save = std::move(q);
    return;
  }
  ws.follow_history();
  const std::string now = ws.save_seams.now ? ws.save_seams.now() : project::now_rfc3339();
  // Runs on the calling thread, so content the writer refuses is reported at once and no job is
  // started.
  auto built = project::build(ws.manifest, *version, ws.steps.history, ws.thumbnail, project::app_info(), now);
  if (!built) {
    save_failed(ws, version, exit, explicit_, built.error());
    return;
  }
  // Copied before built is moved from in the next step; finish_save() needs it later for the
  // workspace.
  qv_project::Manifest manifest = built->manifest;
  // The job owns this constant copy, so edits made while it writes do not reach the file.
  auto shared = std::make_shared<const qv_project::Project>(std::move(*built));
  qv_project::write::FileSystem* fs = &file_system(ws);
  auto handle = ws.jobs.spawn("ws-job-save", [shared, path, fs](const qv_jobs::JobCtx& ctx) -> Written {
    ctx.set_progress(0.1f, "ws-job-save");
    auto r = project::save(path, *shared, *fs);
    ctx.set_fraction(1.0f);
    return r;
  });
  ws.running.push_back(
      {SaveJob{std::make_unique<ProjectSave>(path, std::move(manifest), std::move(handle), version, explicit_, exit)},
       "ws-job-save"});
}

// Common end of saves that failed before or during the job. Remembering the version keeps tick()
// from trying the same state again every frame; the next change frees it.
void save_failed(Workspace& ws, const StatePtr& version, std::optional<ExitKind> exit, bool explicit_,
                 const std::string& text) {
  ws.autosave.failed(version);
  log_save(ws, LogEvent::Level::Error, "the project was not saved: " + text, explicit_ ? "save-failed" : "autosave-failed");
  ws.job_error(explicit_ ? "ws-toast-save-failed" : "ws-toast-autosave-failed", text);
  if (exit) ws.pending_exit = exit;
}

// Read-only protects only the file that was opened; any other path may be written.
bool writes_over_read_only(const Workspace& ws, const std::filesystem::path& path) {
  return ws.read_only && ws.file && same_file(path, *ws.file);
}

bool is_dirty(const Workspace& ws) { return !ws.is_clean(); }

bool is_saving(const Workspace& ws) {
  return std::any_of(ws.running.begin(), ws.running.end(), [](const Running& r) { return r.is_save(); });
}

// Called with the current time, it starts the autosave when due. The result is the number of
// seconds after which to call again, or nullopt when there is nothing to wait for. At 0.5 seconds
// idle it returns 1.5.
std::optional<double> tick(Workspace& ws, double now) {
  // Asked before the early return so that the clock also runs while saving is held up. If a change
  // comes at 10.0 and a dialog is open until 13.0, the save starts on the first tick afterwards.
  const double idle = ws.autosave.idle_for(ws.current(), now);
  if (!ws.file || ws.read_only || !is_dirty(ws) || ws.autosave.failed_on(ws.current()) || !ws.running.empty() ||
      ws.pending_exit || ws.remove_confirm || ws.help_open || ws.dialog) {
    return std::nullopt;
  }
  if (idle >= 2.0) {
    // Passing false keeps a successful autosave silent and gives a failed one its own message.
    save_to_then(ws, *ws.file, std::nullopt, false);
    return std::nullopt;
  }
  return 2.0 - idle;
}

void save_answer(Workspace& ws, const DialogAnswer::Save& answer) {
  // No path means that nothing was chosen; the exit carried by the answer is then let go.
  if (!answer.path) return;
  const std::filesystem::path path = project::with_extension(*answer.path);
  // save_to_then() makes the same test, but here the message can speak of the name just chosen.
  if (writes_over_read_only(ws, path)) {
    ws.job_error("ws-toast-save-failed", t("ws-save-as-read-only"));
    if (answer.exit) ws.pending_exit = answer.exit;
    return;
  }
  save_to_then(ws, path, answer.exit, true);
}

// The order decides what is shown: a running save hides everything else, then comes clean, then
// failed, then unsaved. A clean project without a writable file leaves text_key empty, and
// status_ui() then draws nothing.
Status status(const Workspace& ws) {
  const bool writable = ws.file && !ws.read_only;
  Status s;
  s.hover_key = writable ? "ws-autosave-on" : "ws-autosave-off";
  if (is_saving(ws)) {
    s.text_key = "ws-saving";
    s.dot_token = "text_secondary";
  } else if (!is_dirty(ws)) {
    if (writable) {
      s.text_key = "ws-saved";
      s.dot_token = "status_success";
    }
  } else if (ws.autosave.failed_on(ws.current())) {
    s.text_key = "ws-not-saved";
    s.dot_token = "status_danger";
  } else {
    s.text_key = "ws-unsaved";
    s.dot_token = "accent_amber";
  }
  return s;
}

void status_ui(Workspace& ws, qv_ui::Ui& ui) {
  const Status s = status(ws);
  if (s.text_key.empty()) return;
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  const qv_ui::Color dot = s.dot_token == "status_success" ? p.status_success
                           : s.dot_token == "status_danger" ? p.status_danger
                           : s.dot_token == "accent_amber"  ? p.accent_amber
                                                            : p.text_secondary;
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(6.0f);
    qv_ui::widgets::status_dot(row, dot);
    const auto r =
        qv_ui::widgets::label(row, t(s.text_key), qv_ui::fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
    row.describe(r, qv_ui::Role::Label, t(s.hover_key));
  });
}

// --- dialogs ---------------------------------------------------------------------------------

namespace {

// Runs one dialog on its own thread; the answer goes over the channel. The
// thread touches nothing of the workspace, so it may outlive it.
void start_dialog(Workspace& ws, qv_ui::DialogRequest request,
                  std::function<DialogAnswer(std::vector<std::filesystem::path>)> answer) {
  // One dialog at a time: ws.dialog is set from the start of the thread until the answer has been
  // dealt with.
  if (!ws.native_dialogs || ws.dialog) return;
  if (!ws.save_seams.dialogs) ws.save_seams.dialogs = std::make_shared<qv_ui::ZenityDialogs>();
  auto [sender, receiver] = workspace::dialog_channel();
  std::shared_ptr<qv_ui::FileDialogs> dialogs = ws.save_seams.dialogs;
  // Copied out of the workspace, as the thread must not read ws.
  std::function<void()> wake = ws.save_seams.wake;
  try {
    std::thread([dialogs, request = std::move(request), answer = std::move(answer), sender = std::move(sender),
                 wake = std::move(wake)]() mutable {
      pthread_setname_np(pthread_self(), "qv-dialog");
      auto chosen = dialogs->choose(request);
      // A failed dialog passes an empty list, so the answer still carries its exit or role next to
      // the failure text.
      DialogAnswer a = answer(chosen ? std::move(*chosen) : std::vector<std::filesystem::path>{});
      // A dialog that could not be shown is told, never taken for a cancel.
      if (!chosen) a.failure = chosen.error().message();
      // Sent before the wake-up, so that the woken side finds the answer waiting.
      sender.send(std::move(a));
      if (wake) wake();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread, no dialog: say so rather than wait for an answer.
    ws.job_error("ws-toast-dialog-failed", e.what());
    return;
  }
  // Stored only once the thread has started. Otherwise a failed start would leave ws.dialog set
  // and block all later dialogs.
  ws.dialog = std::move(receiver);
}

}  // namespace

qv_ui::DialogRequest save_request(const Workspace& ws) {
  qv_ui::DialogRequest r;
  r.kind = qv_ui::DialogRequest::Kind::Save;
  r.title = t("save-as");
  r.filters.push_back({"Quorvex", {"*.qvprj"}});
  // Only a proposed name without a folder.
  r.start = std::filesystem::path(project::proposed_file_name(import::display_name(ws)));
  return r;
}

qv_ui::DialogRequest import_request() {
  qv_ui::DialogRequest r;
  r.kind = qv_ui::DialogRequest::Kind::Open;
  r.title = t("ws-import-scans");
  // Both spellings are listed for pickers that match case.
  r.filters.push_back({t("ws-filter-meshes"), {"*.stl", "*.ply", "*.obj", "*.STL", "*.PLY", "*.OBJ"}});
  r.multiple = true;
  return r;
}

// The exit rides inside the answer and comes back through save_answer(), so the wish to leave
// survives the wait for the user.
void request_save_dialog(Workspace& ws, std::optional<ExitKind> exit) {
  start_dialog(ws, save_request(ws), [exit](std::vector<std::filesystem::path> p) {
    std::optional<std::filesystem::path> path;
    if (!p.empty()) path = std::move(p.front());
    return DialogAnswer{DialogAnswer::Save{std::move(path), exit}};
  });
}

void request_import_dialog(Workspace& ws, std::optional<qv_case::ScanRole> role) {
  start_dialog(ws, import_request(), [role](std::vector<std::filesystem::path> p) {
    return DialogAnswer{DialogAnswer::Import{std::move(p), role}};
  });
}

void request_leaf_dialog(Workspace& ws, const qv_module_api::MenuItem& leaf) {
  const auto* c = leaf.command();
  // An item without a command has nothing to receive the chosen path.
  if (!c) return;
  using K = qv_module_api::LeafInput::Kind;
  const leaf::Input input = leaf.input.kind == K::Folder     ? leaf::Input::Folder
                            : leaf.input.kind == K::ScanFile ? leaf::Input::ScanFile
                                                             : leaf::Input::None;
  auto request = leaf::pick_request(input);
  if (!request) return;
  // The command id is copied into the closure, which runs on the dialog thread when leaf may be
  // gone.
  start_dialog(ws, std::move(*request), [id = std::string(c->command)](std::vector<std::filesystem::path> p) {
    std::optional<std::filesystem::path> path;
    if (!p.empty()) path = std::move(p.front());
    return DialogAnswer{workspace::LeafAnswer{id, std::move(path)}};
  });
}

}  // namespace qv_workspace::save
