// Background results: the one place where the UI thread collects what the
// worker threads report, and the toasts.
#include <fmt/format.h>

#include "qv_app/app/app.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_workspace/import/report.hpp"
#include "qv_workspace/save/project.hpp"
#include "qv_workspace/view/scene.hpp"
#include "log_target.hpp"

namespace qv_app {
namespace {

using qv_diagnostics::layer::log;
using app::Screen;
using detail::kTarget;

// Gives `["a", "b"]`, with quotes and control characters inside an item escaped, and `[]` for an
// empty list.
std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + fmt::format("{:?}", items[i]);
  return out + "]";
}

// False for the failures that come from the connection, the clock or the user's own decision. The
// test is written as an exclusion, so a newly added code counts as true until it is listed here.
bool diag_of(qv_auth_client::AuthErrorCode c) {
  using C = qv_auth_client::AuthErrorCode;
  return !(c == C::Network || c == C::Timeout || c == C::AccessDenied || c == C::Clock || c == C::Cancelled);
}

std::string display(const std::filesystem::path& p) { return p.string(); }

}  // namespace

namespace app {
// Carries one report from the loading thread to the UI thread; `m` guards both fields. `closed`
// with no report means that the worker ended without a result, which lets the reader stop waiting.
struct OpenChannel {
  std::mutex m;
  std::optional<OpenReport> report;
  bool closed = false;
};
}  // namespace app

// Level 4 stays for 12 seconds, the others for 6: a level 3 toast raised at 10.0 is gone in the
// first frame at 16.0 or later.
void QuorvexApp::toast(uint8_t level, std::string text) {
  const double t = ui_time();
  toasts.push_back({std::move(text), t + (level == 4 ? 12.0 : 6.0), level});
}

// Runs on the UI thread in every frame and only asks each source whether something has arrived, so
// no step may wait. An answer handled early can start work that a later step polls in the same
// pass.
void QuorvexApp::poll_background(qv_ui::Context& c) {
  // 1: sign-in state.
  if (auth) {
    if (auto s = auth->poll()) {
      if (std::holds_alternative<qv_auth_client::state::SignedIn>(*s)) {
        log(spdlog::level::info, kTarget, "signed in");
        if (auto w = auth->storage_warning())
          log(spdlog::level::warn, kTarget,
              fmt::format("the session cannot be saved ({}): it will not survive a restart",
                          qv_auth_client::to_string(*w)));
      } else if (auto* e = std::get_if<qv_auth_client::state::Error>(&*s)) {
        // Held in a variable because the log field is only a view into it and needs the text to
        // live through the call.
        const std::string code = "auth." + std::string(qv_auth_client::to_string(e->error.code));
        log(spdlog::level::warn, kTarget, fmt::format("sign-in error ({}): {}", auth->issuer(), e->error.text()),
            {{"code", std::string_view(code)}, {"source", "auth"}, {"diag", diag_of(e->error.code)}});
      }
      // Moved last: `e` above points into `s`.
      auth_state = std::move(*s);
    }
  }
  // 2: a native dialog's answer; cleared first so the handler may open the next.
  if (dialog) {
    if (auto answer = dialog->poll()) {
      // Copied out because the reset on the next line destroys the object holding it.
      const auto purpose = dialog->purpose;
      dialog.reset();
      // A dialog that could not be shown is never taken for a cancel.
      if (answer->failure) toast(4, qv_i18n::tr_args("dialog-failed", {{"reason", *answer->failure}}));
      if (!answer->paths.empty()) dialog_done(purpose, answer->paths);
    }
  }
  // 3: the project being opened.
  poll_open();
  // 4: the project being created.
  poll_create();
  // 5: the support ticket.
  support.poll_ticket();
  // 6, 7: updates, and a restart that did not happen.
  poll_update();
  // A restart was asked for, yet the application is not closing and no workspace is on its way
  // out, so the close was called off. The dialog comes back to offer the choice again. While a
  // workspace is still leaving, the request is kept.
  if (updater.restart_requested && !closing && (!workspace || !workspace->is_leaving())) {
    updater.restart_requested = false;
    updater.show_update_dialog = true;
  }
  // 8: toast expiry.
  const double now = c.input_time();
  // Written as a negation so that an expiry of NaN is removed too instead of staying forever.
  std::erase_if(toasts, [now](const app::Toast& t) { return !(t.expires_at > now); });
}

// Does nothing until the job has an outcome. Success replaces the form and enters the workspace; a
// failure leaves the form's entries in place, so the user can correct them and try again.
void QuorvexApp::poll_create() {
  if (!create_job) return;
  auto out = create_job->poll();
  if (!out) return;
  // Kept as a copy, since the path and module are still needed after the job is gone.
  const create_job::NewProjectRequest req = create_job->request();
  create_job.reset();
  if (auto* made = std::get_if<create_job::Created>(&*out)) {
    remember(req.path, req.module);
    // The finished project's entries are replaced by a fresh form, ready for the next one.
    new_project = screens::NewProjectState::make(store.dirs().projects);
    enter_workspace(req.module, std::move(made->project), req.path, false);
    // A scan that failed or was doubted at creation is told in the new
    // workspace, not lost with the job.
    if (workspace && made->report)
      qv_workspace::import::show_import_report(*workspace, create_job::base_state_report(std::move(*made->report)));
    return;
  }
  const auto& err = std::get<create_job::CreateError>(*out);
  using K = create_job::CreateError::Kind;
  // The job was cancelled, so there is no error to tell.
  if (err.kind == K::Cancelled) return;
  if (err.kind == K::NothingImported) {
    log(spdlog::level::warn, kTarget, fmt::format("no scan could be imported: {}", list_form(err.reasons)),
        {{"code", "import-nothing"}, {"source", "import"}, {"diag", true}});
    // The form holds either a list of failed scans or one error text. Each branch clears the
    // other, so an earlier attempt's message does not linger.
    new_project.create_error.reset();
    new_project.failures = err.reasons;
    return;
  }
  log(spdlog::level::err, kTarget, fmt::format("cannot create the project: {}", err.text),
      {{"code", "project-create-failed"}, {"source", "project"}});
  new_project.failures.clear();
  new_project.create_error = err.text;
}

// The screen opens even without a sign-in client; only the attempt itself is skipped. The start is
// kept twice, as a UI time and as a clock text such as "14:05".
void QuorvexApp::begin_sign_in() {
  if (auth) {
    sign_in_started = ctx ? std::optional(ctx->input_time()) : std::nullopt;
    sign_in_clock = seams.local_time("%H:%M");
    const auto lang = qv_auth_client::lang_from_tag(qv_i18n::current() == qv_i18n::Lang::It ? "it" : "en");
    auth->begin_sign_in(lang);
    // Read at once so that the sign-in screen does not start out with the state from before the
    // attempt.
    auth_state = auth->state();
  }
  screen = Screen::SignIn;
}

void QuorvexApp::sign_out() {
  if (!auth) return;
  auth->sign_out();
  auth_state = auth->state();
}

// The names are registered for redaction first, because the request is moved into the job further
// down.
void QuorvexApp::start_create(create_job::NewProjectRequest request) {
  redact_name(request.alias);
  redact_name(request.case_id);
  // A name the form made up never replaces a file; one chosen in the save
  // dialog (which asked before replacing) may.
  const bool refuse = !new_project.location.has_value();
  std::weak_ptr<WindowPort> w = window;
  // The old job is destroyed before the new one is spawned. `emplace` alone would do it the other
  // way round, as its argument is evaluated first.
  create_job.reset();
  create_job.emplace(create_job::CreateJob::spawn(
      std::move(request),
      [w] {
        if (auto p = w.lock()) p->repaint();
      },
      refuse, seams.start_thread));
}

// --- opening projects -----------------------------------------------------------

void QuorvexApp::open_project(std::filesystem::path path) {
  // One project loads at a time; a second call is dropped, not queued.
  if (open_job) return;
  log(spdlog::level::info, kTarget, fmt::format("opening {}", display(path)));
  auto ch = std::make_shared<app::OpenChannel>();
  // Marks the channel closed when the last holder lets go, however the worker's function ends.
  // Copying is deleted because the destructor of each copy would close the channel; the lambda
  // shares one object through a shared_ptr instead.
  struct Closer {
    explicit Closer(std::shared_ptr<app::OpenChannel> c) : ch(std::move(c)) {}
    Closer(const Closer&) = delete;
    std::shared_ptr<app::OpenChannel> ch;
    ~Closer() {
      std::lock_guard l(ch->m);
      ch->closed = true;
    }
  };
  auto closer = std::make_shared<Closer>(ch);
  std::weak_ptr<WindowPort> w = window;
  // Only a workspace with a GPU view uploads the scans (see enter_workspace).
  const bool gpu_view = render_state && native_dialogs;
  // Everything the thread uses is captured by value, with the window held weakly, so it touches no
  // member of the application. It is mutable so that it can release `closer` itself.
  const auto started = seams.start_thread("qv-open-project", [closer, path, w, gpu_view]() mutable {
    app::OpenReport report;
    {
      // This instance serves only to supply the codecs for loading. `enter_workspace` makes its
      // own on the UI thread.
      auto module = modules::instantiate("aligners");
      if (!module) {
        report.failure = "no module can read this project";
      } else {
        auto loaded = qv_project::load(path, qv_workspace::project::project_codecs(*module));
        if (!loaded) {
          // The workspace's wording: a damaged or unsafe file says so plainly.
          report.failure = qv_workspace::project::error_text(loaded.error());
        } else {
          // The first module in the manifest decides which workspace opens; a manifest without
          // modules falls back to "aligners".
          report.module = loaded->project.manifest.modules.empty() ? std::string("aligners")
                                                                    : loaded->project.manifest.modules.front().id;
          // Done on this thread so that the UI thread does not have to prepare the scans when the
          // workspace opens.
          if (gpu_view) qv_workspace::view::prepare_scan_uploads(loaded->project.state);
          report.loaded = std::move(*loaded);
        }
      }
    }
    {
      std::lock_guard l(closer->ch->m);
      closer->ch->report = std::move(report);
    }
    // Released before the repaint is requested, so this thread has finished with the channel when
    // it asks for the frame that reads it.
    closer.reset();
    if (auto p = w.lock()) p->repaint();
  });
  if (!started) {
    log(spdlog::level::err, kTarget, "cannot start loading a project: the system refused a new thread",
        {{"code", "project-open-thread"}, {"source", "project"}});
    toast(4, "the system refused a new thread");
    return;
  }
  // Set only once the thread has started, so a refused thread leaves the way free for another try.
  // `poll_open` runs on this same thread and cannot come in between.
  open_job = app::OpenJob{std::move(ch), std::move(path)};
}

// Keeps waiting while there is neither a report nor a closed channel. A channel closed without a
// report just clears the job.
void QuorvexApp::poll_open() {
  if (!open_job) return;
  std::optional<app::OpenReport> report;
  {
    std::lock_guard l(open_job->rx->m);
    if (!open_job->rx->report && !open_job->rx->closed) return;
    // Taken out under the lock, which is released before `finish_open` does its longer work.
    report = std::move(open_job->rx->report);
  }
  const std::filesystem::path path = std::move(open_job->path);
  open_job.reset();
  if (report) finish_open(std::move(*report), path);
}

// A report without a loaded project is a failure and changes nothing but the toasts and the log. A
// read-only project still opens, after a warning that lists what blocks writing.
void QuorvexApp::finish_open(app::OpenReport report, const std::filesystem::path& path) {
  if (!report.loaded) {
    log(spdlog::level::err, kTarget, fmt::format("cannot open {}: {}", display(path), report.failure),
        {{"code", "project-open-failed"}, {"source", "project"}});
    toast(4, qv_i18n::tr_args("open-failed", {{"path", display(path)}, {"reason", report.failure}}));
    return;
  }
  qv_project::LoadOutcome& out = *report.loaded;
  if (out.read_only) {
    for (const auto& issue : out.issues)
      log(spdlog::level::warn, kTarget, fmt::format("{}: {}", display(path), issue.message()),
          {{"code", "project-open-issue"}, {"source", "project"}});
    std::string text = qv_i18n::tr("open-read-only");
    if (const std::string issues = qv_workspace::project::blocking_issues_text(out.issues); !issues.empty())
      text += " " + issues;
    toast(3, std::move(text));
  }
  // Recorded before the workspace is built, so the file is listed as recent even if that step
  // fails.
  remember(path, report.module);
  enter_workspace(report.module, std::move(out.project), path, out.read_only);
}

// Returns at once; the chosen path arrives in a later frame through `poll_background` and
// `dialog_done`.
void QuorvexApp::pick_project_to_open() {
  dialogs::Request request{qv_i18n::tr("dialog-open-project"),
                           std::pair{qv_i18n::tr("dialog-filter-project"), std::vector<std::string>{"qvprj"}},
                           store.dirs().projects, std::nullopt, false, false};
  open_dialog(dialogs::DialogPurpose::OpenProject, std::move(request));
}

// False means that no dialog was opened, because native dialogs are off or another one is still
// waiting for its answer.
bool QuorvexApp::open_dialog(dialogs::DialogPurpose purpose, dialogs::Request request) {
  if (!native_dialogs || dialog) return false;
  std::weak_ptr<WindowPort> w = window;
  dialog = dialogs::open(
      purpose, std::move(request),
      [w] {
        if (auto p = w.lock()) p->repaint();
      },
      seams.file_dialogs, seams.start_thread);
  return true;
}

// Runs after `dialog` has been reset, so a handler may open another dialog. Purposes that need one
// file use the first path; scans and attachments take the whole list and report how many were left
// out.
void QuorvexApp::dialog_done(dialogs::DialogPurpose purpose, const dialogs::Paths& paths) {
  if (paths.empty()) return;
  using P = dialogs::DialogPurpose;
  switch (purpose) {
    case P::OpenProject: open_project(paths.front()); break;
    case P::AddScans:
      if (const size_t out = new_project.add_scans(paths)) toast(3, screens::scans_left_out_text(out));
      break;
    case P::ProjectLocation: new_project.location = dialogs::with_project_extension(paths.front()); break;
    case P::ExportDiagnostics: {
      // The sanitizer passed here holds the names collected by `redact_name`.
      auto done = screens::export_zip(paths.front(), system_info, bundle_sanitizer);
      if (done) {
        toast(2, qv_i18n::tr_args("support-diagnostics-exported", {{"path", display(paths.front())}}));
      } else {
        log(spdlog::level::err, kTarget, fmt::format("cannot write the diagnostics bundle: {}", done.error()),
            {{"code", "diagnostics-export-failed"}, {"source", "export"}});
        toast(4, done.error());
      }
      break;
    }
    case P::TicketAttachments:
      if (const size_t out = support.attach(paths)) toast(3, screens::attachments_left_out_text(out));
      break;
  }
  // The handlers change state partway through a frame, so another frame is requested to show the
  // result.
  wake();
}

}  // namespace qv_app
