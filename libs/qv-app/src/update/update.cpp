// The update flow of the desktop program: checks, the start-up clean-up
// and downloads on worker threads, their results in the frame, closing
// with a prepared update, the update dialog and the bridge's agent
// operations.
#include "qv_app/update/update.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "qv_app/app/app.hpp"
#include "qv_app/app/modal.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_update/apply/finish.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app::update {

// One-shot mailbox between a check worker and the frame. The worker fills result and the Closer
// sets closed, both under m; poll_update takes the result out. Closed with no result means the
// worker ended without reporting.
struct CheckChannel {
  std::mutex m;
  std::optional<CheckResult> result;
  bool closed = false;
};
// Same protocol as CheckChannel, for the download worker. Progress and cancellation don't pass
// through it; they use separate atomics.
struct DownloadChannel {
  std::mutex m;
  std::optional<DownloadResult> result;
  bool closed = false;
};

// The updates folder lies under the data directory; cleanup and prepare are both handed this same
// path.
Updates Updates::standard(const config::Dirs& dirs) {
  return Updates{qv_update::check::Source::standard(), dirs.data / "updates", true, {}};
}

// Returns the check carried by the current phase, or null for a phase that has no check member.
// The pointer is borrowed from the phase, so replacing the phase can leave it dangling.
const Check* check_of(const Phase& p) {
  return std::visit(
      [](const auto& v) -> const Check* {
        // The requires test depends on the type of v, so a phase without the member selects the
        // null branch instead of failing to compile.
        if constexpr (requires { v.check; })
          return v.check.get();
        else
          return nullptr;
      },
      p);
}

float dialog_width(float content_width) { return app::dialog_width(content_width, 540.0f); }

// Maps closing the dialog without a button to the click that the phase's own buttons would offer.
// Later, Hide and Close share one branch in apply_update_click, so the difference is in name and
// not in effect.
Click close_choice(const Phase& p) {
  if (std::holds_alternative<phase::Available>(p) || std::holds_alternative<phase::Ready>(p)) return Click::Later;
  if (std::holds_alternative<phase::Downloading>(p)) return Click::Hide;
  return Click::Close;
}

// Decimal megabytes with one digit after the point: 12,345,678 bytes give "12.3".
std::string megabytes(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e6); }

namespace {

using qv_diagnostics::layer::log;
constexpr std::string_view kTarget = "qv_app::update";

// Being offline is logged as plain information, with no error code. The other kinds are warnings
// that carry the code and the diag field.
void log_check_failure(const UpdateError& e) {
  if (e.kind == UpdateError::Kind::Offline) {
    log(spdlog::level::info, kTarget, fmt::format("update check failed: {}", e.text()));
  } else {
    // The log field holds a view into this string, so the string has to outlive the call.
    const std::string code(e.code());
    log(spdlog::level::warn, kTarget, fmt::format("update check failed: {}", e.text()),
        {{"code", std::string_view(code)}, {"source", "update"}, {"diag", true}});
  }
}

// Accepts null, so callers can pass the result of check_of directly. Only an Install action can be
// downloaded by the program itself.
bool install_action(const Check* c) { return c && std::holds_alternative<qv_update::check::action::Install>(c->action); }

}  // namespace
}  // namespace qv_app::update

namespace qv_app {

using namespace update;
namespace w = qv_ui::widgets;

// Leaves Idle behind, so a caller that decides not to go on must put the phase back, as
// start_download does.
update::Phase QuorvexApp::take_phase() { return std::exchange(updater.phase, phase::Idle{}); }

// With automatic checks on, the start-up check also does the clean-up on its worker. With them
// off, only the clean-up thread runs and the phase stays as it is.
void QuorvexApp::start_updates() {
  if (!updater.updates) return;
  if (settings.check_updates) {
    start_check(CheckOrigin::Startup);
    return;
  }
  // Copied by value into the thread, which must not reach back into updater from outside the
  // frame.
  const std::filesystem::path folder = updater.updates->folder;
  (void)seams.start_thread("qv-update-cleanup", [folder] {
    qv_update::apply::cleanup(qv_update::install::Installation::detect(), folder);
  });
}

namespace {

// Marks a worker's channel closed when the last copy of the worker's
// closure is gone, whether or not it reported.
template <class Channel>
struct Closer {
  // Copying is forbidden so that closed is set once. Workers hold the object through a shared_ptr,
  // which lets their closure be copied while the destructor still runs only with the last
  // reference.
  explicit Closer(std::shared_ptr<Channel> c) : ch(std::move(c)) {}
  Closer(const Closer&) = delete;
  std::shared_ptr<Channel> ch;
  ~Closer() {
    // Takes the channel's mutex, so the last reference must not be released while the same thread
    // holds that lock.
    std::lock_guard l(ch->m);
    ch->closed = true;
  }
};

}  // namespace

// Starts a worker and moves to Checking, or to CheckFailed when updates are off or the thread
// can't start. It replaces whatever phase is current, so callers first rule out Downloading and
// Ready where that would lose work.
void QuorvexApp::start_check(CheckOrigin origin) {
  if (!updater.updates) {
    updater.phase = phase::CheckFailed{UpdateError::server(std::string(kUpdatesOff))};
    return;
  }
  auto ch = std::make_shared<CheckChannel>();
  auto closer = std::make_shared<Closer<CheckChannel>>(ch);
  // The worker gets its own copy of the update settings and only a weak reference to the window,
  // so it doesn't keep the window alive.
  const Updates u = *updater.updates;
  std::weak_ptr<app::WindowPort> win = window;
  const auto started = seams.start_thread("qv-update-check", [closer, u, origin, win]() mutable {
    const auto inst = qv_update::install::Installation::detect();
    // Uses the origin from the moment the thread was started. A later change of origin in the
    // phase affects how the result is shown, not this clean-up.
    if (origin == CheckOrigin::Startup) qv_update::apply::cleanup(inst, u.folder);
    auto r = qv_update::check::check(u.source, inst, qv_update::download::Transport(u.transport));
    {
      std::lock_guard l(closer->ch->m);
      closer->ch->result = std::move(r);
    }
    // Closes the channel before asking for a repaint, and after the lock above has been released,
    // because the Closer's destructor locks the same mutex.
    closer.reset();
    if (auto p = win.lock()) p->repaint();
  });
  // Drops the frame's own reference. Otherwise the channel could not close before this function
  // returned, even if the worker had already ended.
  closer.reset();
  if (!started) {
    updater.phase = phase::CheckFailed{UpdateError::install(started.error())};
    return;
  }
  updater.phase = phase::Checking{std::move(ch), origin};
}

// Starts preparing the update only from Available or UpdateFailed, and only if the check allows an
// Install. In other phases the call changes nothing, so callers may use it without testing the
// action first.
void QuorvexApp::start_download() {
  if (!updater.updates) return;
  Phase p = take_phase();
  const Check* c = check_of(p);
  const bool go = (std::holds_alternative<phase::Available>(p) || std::holds_alternative<phase::UpdateFailed>(p)) &&
                  install_action(c);
  if (!go) {
    updater.phase = std::move(p);
    return;
  }
  // The worker and the new phase share this copy. The original belongs to the local phase p, which
  // is gone when the function returns.
  auto check = std::make_shared<Check>(*c);
  // The worker writes progress and reads cancel while the frame does the opposite. Atomics let
  // both sides do so without taking the channel's lock.
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto ch = std::make_shared<DownloadChannel>();
  auto closer = std::make_shared<Closer<DownloadChannel>>(ch);
  const Updates u = *updater.updates;
  std::weak_ptr<app::WindowPort> win = window;
  const auto started =
      seams.start_thread("qv-update-download", [closer, u, check, progress, cancel, win]() mutable {
        auto r = qv_update::apply::prepare(
            *check, u.folder, [progress](uint64_t done, uint64_t) { progress->store(done); }, *cancel,
            qv_update::download::Transport(u.transport));
        // Cancelling is the user's choice and isn't logged. Offline is a warning without a code;
        // the remaining kinds are errors with one.
        if (!r) {
          const std::string code(r.error().code());
          if (r.error().kind == UpdateError::Kind::Offline)
            qv_diagnostics::layer::log(spdlog::level::warn, "qv_app::update",
                                       fmt::format("update {} not prepared: {}", check->manifest.version, r.error().text()));
          else if (r.error().kind != UpdateError::Kind::Cancelled)
            qv_diagnostics::layer::log(spdlog::level::err, "qv_app::update",
                                       fmt::format("update {} not prepared: {}", check->manifest.version, r.error().text()),
                                       {{"code", std::string_view(code)}, {"source", "update"}});
        }
        {
          std::lock_guard l(closer->ch->m);
          closer->ch->result = std::move(r);
        }
        closer.reset();
        if (auto p = win.lock()) p->repaint();
      });
  closer.reset();
  if (started)
    updater.phase = phase::Downloading{std::move(ch), std::move(check), std::move(progress), std::move(cancel)};
  else
    updater.phase = phase::UpdateFailed{UpdateError::install(started.error()), std::move(check)};
  // Opens the dialog on a failed start too, so the error is seen, and also when the download was
  // asked for by an agent.
  updater.show_update_dialog = true;
}

// A running check is taken over instead of starting a second one: changing its origin to User
// makes its result visible. During Downloading and Ready the dialog simply shows the present
// state.
void QuorvexApp::check_for_updates() {
  if (auto* c = std::get_if<phase::Checking>(&updater.phase)) {
    c->origin = CheckOrigin::User;
  } else if (!std::holds_alternative<phase::Downloading>(updater.phase) &&
             !std::holds_alternative<phase::Ready>(updater.phase)) {
    start_check(CheckOrigin::User);
  }
  updater.show_update_dialog = true;
}

// An unchanged value returns early and so causes no write to the store.
void QuorvexApp::set_check_updates(bool on) {
  if (settings.check_updates == on) return;
  settings.check_updates = on;
  store.save_settings(settings);
}

// Works from the phase's check, so the version is still reported while the update downloads, is
// ready or has failed.
std::optional<std::string> QuorvexApp::update_available() const {
  const Check* c = check_of(updater.phase);
  if (c && c->update_available()) return c->manifest.version;
  return std::nullopt;
}

// Turns a check's result into the next phase and decides from the origin whether the dialog opens.
// A failure or "already newest" is shown only to a user who asked; a newer version may also open
// the dialog after a start-up check.
void QuorvexApp::check_done(CheckResult r, CheckOrigin origin) {
  if (!r) {
    log_check_failure(r.error());
    updater.show_update_dialog = origin == CheckOrigin::User;
    // No update can follow from this check, so a waiting agent request is dropped. Left set, it
    // would start a download after some later, unrelated check.
    updater.agent_apply_pending = false;
    updater.phase = phase::CheckFailed{std::move(r.error())};
    return;
  }
  auto c = std::make_shared<Check>(std::move(*r));
  if (c->update_available()) {
    log(spdlog::level::info, kTarget,
        fmt::format("Quorvex {} is available ({} installation: {})", c->manifest.version,
                    qv_update::install::name(c->installation.kind), qv_update::check::action_name(c->action)));
    // A skipped version silences only the start-up check. With "2.4.0" skipped, finding "2.4.0"
    // keeps the dialog closed while "2.5.0" opens it. An agent's check leaves the dialog as it is.
    if (origin == CheckOrigin::Startup)
      updater.show_update_dialog = settings.skipped_update != c->manifest.version;
    else if (origin == CheckOrigin::User)
      updater.show_update_dialog = true;
    // Must come before start_download, which accepts only Available or UpdateFailed.
    updater.phase = phase::Available{std::move(c)};
    if (updater.agent_apply_pending) {
      // Cleared first, so one agent request leads to one download attempt.
      updater.agent_apply_pending = false;
      start_download();
    }
    return;
  }
  log(spdlog::level::info, kTarget, fmt::format("Quorvex {} is the newest version", c->current));
  updater.show_update_dialog = origin == CheckOrigin::User;
  updater.agent_apply_pending = false;
  updater.phase = phase::Latest{std::move(c)};
}

// Moves finished worker results into the phase. It doesn't wait for a worker: with neither a
// result nor a closed channel it returns and leaves the phase alone.
void QuorvexApp::poll_update() {
  if (auto* c = std::get_if<phase::Checking>(&updater.phase)) {
    std::optional<CheckResult> r;
    {
      std::lock_guard l(c->rx->m);
      // The result is tested along with closed because a worker reports first and closes
      // afterwards. If both are set, the result counts.
      if (!c->rx->result && !c->rx->closed) return;
      r = std::move(c->rx->result);
    }
    // Copied out because check_done replaces the phase that c points into.
    const CheckOrigin origin = c->origin;
    // An empty r means the worker closed its channel without reporting. It becomes an ordinary
    // error, so the phase can't remain in Checking forever.
    check_done(r ? std::move(*r) : CheckResult(std::unexpected(UpdateError::install("the check stopped"))), origin);
    return;
  }
  if (auto* d = std::get_if<phase::Downloading>(&updater.phase)) {
    std::optional<DownloadResult> r;
    {
      std::lock_guard l(d->rx->m);
      if (!d->rx->result && !d->rx->closed) return;
      r = std::move(d->rx->result);
    }
    // Taken out before the phase is assigned below, since that assignment destroys the Downloading
    // object behind d.
    auto check = std::move(d->check);
    if (!r) r = std::unexpected(UpdateError::install("the download stopped"));
    if (*r) {
      log(spdlog::level::info, kTarget, fmt::format("update {} ready", (*r)->version()));
      updater.show_update_dialog = true;
      updater.phase = phase::Ready{std::make_shared<Prepared>(std::move(**r)), std::move(check)};
    } else if (r->error().kind == UpdateError::Kind::Cancelled) {
      updater.show_update_dialog = false;
      updater.phase = phase::Available{std::move(check)};
    } else {
      updater.show_update_dialog = true;
      updater.phase = phase::UpdateFailed{std::move(r->error()), std::move(check)};
    }
  }
}

// Installs a prepared update while the program closes. True lets the close go on; false keeps the
// program open, which happens only when a requested restart fails to install.
bool QuorvexApp::install_on_close() {
  auto* ready = std::get_if<phase::Ready>(&updater.phase);
  if (!ready) return true;
  auto prepared = std::move(ready->prepared);
  auto check = std::move(ready->check);
  // The prepared update is used up by this attempt. With the phase at Idle, a second call returns
  // true at once instead of trying to finish it again.
  updater.phase = phase::Idle{};
  // Relaunching needs both a restart request and the relaunch setting; an ordinary close installs
  // without starting the program again.
  const bool restart = updater.restart_requested && updater.updates && updater.updates->relaunch;
  auto done = std::move(*prepared).finish(restart);
  if (done) return true;
  const std::string code(done.error().code());
  log(spdlog::level::err, kTarget,
      fmt::format("update {} not installed: {}", check ? check->manifest.version : std::string("?"), done.error().text()),
      {{"code", std::string_view(code)}, {"source", "update"}});
  // On an ordinary close the failure is only logged and the program still exits. After a restart
  // request the user expects the program back, so the code below reopens the dialog with the error
  // and withdraws the close.
  if (!updater.restart_requested) return true;
  updater.show_update_dialog = true;
  updater.restart_requested = false;
  updater.phase = phase::UpdateFailed{done.error(), std::move(check)};
  closing = false;
  return false;
}

// Carries out dialog choices, and also the restart that an agent asked for. p refers to the live
// phase, so assigning through it changes the program's state.
void QuorvexApp::apply_update_click(Click click) {
  Phase& p = updater.phase;
  switch (click) {
    case Click::UpdateNow:
      // A failed update whose check offers no Install can't be downloaded again, so a fresh check
      // is made instead.
      if (auto* f = std::get_if<phase::UpdateFailed>(&p); f && !install_action(f->check.get()))
        start_check(CheckOrigin::User);
      else
        start_download();
      break;
    case Click::Later:
    case Click::Hide:
    case Click::Close:
      updater.show_update_dialog = false;
      // Finished outcomes are forgotten once dismissed. Available, Downloading and Ready are kept,
      // so hiding the dialog neither stops a download nor discards a prepared update.
      if (std::holds_alternative<phase::Latest>(p) || std::holds_alternative<phase::CheckFailed>(p) ||
          std::holds_alternative<phase::UpdateFailed>(p))
        p = phase::Idle{};
      else if (auto* c = std::get_if<phase::Checking>(&p))
        c->origin = CheckOrigin::Startup;
      break;
    case Click::Skip:
      // Remembers the version but keeps the phase, so update_available still reports it.
      if (const Check* c = check_of(p); c && c->update_available()) {
        settings.skipped_update = c->manifest.version;
        store.save_settings(settings);
      }
      updater.show_update_dialog = false;
      break;
    case Click::CopyCommand:
      if (const Check* c = check_of(p)) {
        if (auto* pm = std::get_if<qv_update::check::action::PackageManager>(&c->action)) {
          window->set_clipboard(pm->command);
          toast(2, qv_i18n::tr("copied"));
        }
      }
      break;
    case Click::OpenDownloadPage:
      window->open_url(qv_update::download_page(qv_i18n::current() == qv_i18n::Lang::It ? "it" : "en"));
      break;
    case Click::WhatsNew: {
      const Check* c = check_of(p);
      // Falls back to the fixed page when there is no check or its manifest has no notes address.
      window->open_url(c && !c->manifest.notes_url.empty() ? c->manifest.notes_url : std::string(kEnglishDownloadPage));
      break;
    }
    case Click::Cancel:
      // Only raises the flag. The phase stays Downloading until the worker reports, and that
      // report decides the outcome: a download that completes anyway still becomes Ready.
      if (auto* d = std::get_if<phase::Downloading>(&p)) d->cancel->store(true);
      break;
    case Click::RestartNow:
      updater.show_update_dialog = false;
      updater.restart_requested = true;
      if (!closing && workspace) {
        // When request_quit returns false, the workspace is brought to the front and the close is
        // not requested here. The restart request stays set, so a later close can still honour it.
        if (!workspace->request_quit()) {
          screen = app::Screen::Workspace;
          break;
        }
      }
      closing = true;
      if (ctx) window->request_close();
      break;
    case Click::TryAgain:
      if (std::holds_alternative<phase::UpdateFailed>(p))
        start_download();
      else
        start_check(CheckOrigin::User);
      break;
  }
}

// --- the dialog --------------------------------------------------------------------

namespace {

// One button of the dialog, described as data so that the row can be drawn in one loop after the
// body. The texts are views, which here refer to string literals.
struct PageButton {
  Click click;
  std::string_view key;
  w::ButtonKind kind;
  std::optional<std::string_view> icon;
};

}  // namespace

// Builds the dialog in two passes over the phase: the first picks icon, title and buttons, the
// second draws the body. A click is only recorded in choice while drawing.
void QuorvexApp::update_dialog(qv_ui::Ui& root) {
  const qv_ui::Palette p = qv_ui::theme::colors(root);
  const float width = update::dialog_width(root.max_rect().width());
  std::optional<Click> choice;
  const Phase& ph = updater.phase;
  const Check* check = check_of(ph);
  std::string_view icon, title_key;
  qv_ui::Color tone = p.accent_amber_text;
  std::vector<PageButton> buttons;
  const auto primary = w::ButtonKind::Primary, secondary = w::ButtonKind::Secondary, quiet = w::ButtonKind::Ghost;
  // Empty when the phase has no check, for example while checking.
  std::string version = check ? check->manifest.version : std::string();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, phase::Checking>) {
          icon = "\uE094", title_key = "update-checking-title";
          buttons = {{Click::Close, "update-close", quiet, {}}};
        } else if constexpr (std::is_same_v<T, phase::Latest>) {
          icon = "\uE184", title_key = "update-latest-title", tone = p.status_success;
          buttons = {{Click::Close, "update-close", primary, {}}};
        } else if constexpr (std::is_same_v<T, phase::CheckFailed>) {
          icon = "\uE4E2", title_key = "update-check-failed-title", tone = p.status_warning;
          buttons = {{Click::TryAgain, "update-try-again", primary, {}}, {Click::Close, "update-close", quiet, {}}};
        } else if constexpr (std::is_same_v<T, phase::Available>) {
          icon = "\uE030", title_key = "update-available-title";
          namespace a = qv_update::check::action;
          // The main button follows from how this installation can be updated: by the program
          // itself, by a package manager's command, or by hand from the download page.
          if (std::holds_alternative<a::Install>(check->action))
            buttons.push_back({Click::UpdateNow, "update-now", primary, "\uE20C"});
          else if (std::holds_alternative<a::PackageManager>(check->action))
            buttons.push_back({Click::CopyCommand, "update-copy-command", primary, "\uE1CA"});
          else
            buttons.push_back({Click::OpenDownloadPage, "update-open-download", primary, "\uE5DE"});
          buttons.push_back({Click::Later, "update-later", secondary, {}});
          buttons.push_back({Click::Skip, "update-skip", quiet, {}});
        } else if constexpr (std::is_same_v<T, phase::Downloading>) {
          icon = "\uE1AC", title_key = "update-downloading-title";
          buttons = {{Click::Cancel, "cancel", secondary, "\uE4F6"}, {Click::Hide, "update-hide", quiet, {}}};
        } else if constexpr (std::is_same_v<T, phase::Ready>) {
          icon = "\uE606", title_key = "update-ready-title", tone = p.status_success;
          buttons = {{Click::RestartNow, "update-restart-now", primary, "\uE094"}, {Click::Later, "update-later", quiet, {}}};
        } else if constexpr (std::is_same_v<T, phase::UpdateFailed>) {
          icon = "\uE4E2", title_key = "update-failed-title", tone = p.status_danger;
          using K = UpdateError::Kind;
          const K k = v.error.kind;
          // Trying again is offered only for these kinds. An Install error gets the download page
          // and Close instead.
          if (k == K::Offline || k == K::Server || k == K::Damaged || k == K::Cancelled)
            buttons.push_back({Click::TryAgain, "update-try-again", primary, {}});
          buttons.push_back({Click::OpenDownloadPage, "update-open-download", secondary, "\uE5DE"});
          buttons.push_back({Click::Close, "update-close", quiet, {}});
        } else {
          buttons = {{Click::Close, "update-close", quiet, {}}};
        }
      },
      ph);
  const auto body = [&](qv_ui::Ui& ui) {
    ui.set_item_spacing(8);
    // A phase without a title, such as Idle, shows no heading and only the Close button.
    if (!title_key.empty()) {
      ui.horizontal([&](qv_ui::Ui& row) {
        app::text(row, icon, 22, tone, false, qv_ui::fonts::key(qv_ui::fonts::icon(22).family));
        app::text(row, qv_i18n::tr_args(title_key, {{"version", version}}), 18, p.text_primary, false,
                  qv_ui::fonts::key(qv_ui::fonts::semibold(18).family));
      });
    }
    const auto para = [&](const std::string& s) { app::text(ui, s, 13, p.text_secondary, true); };
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, phase::Checking>) {
            ui.horizontal([&](qv_ui::Ui& row) {
              w::spinner(row, 18);
              app::text(row, qv_i18n::tr("update-checking-body"), 13, p.text_secondary);
            });
          } else if constexpr (std::is_same_v<T, phase::Latest>) {
            para(qv_i18n::tr_args("update-latest-body", {{"version", v.check->current}}));
          } else if constexpr (std::is_same_v<T, phase::CheckFailed>) {
            para(v.error.message());
          } else if constexpr (std::is_same_v<T, phase::Available>) {
            para(qv_i18n::tr_args("update-available-body", {{"current", v.check->current}, {"latest", version}}));
            // The first click recorded in a frame wins, here and in the button row.
            if (w::link(ui, qv_i18n::tr("update-whats-new")).clicked && !choice) choice = Click::WhatsNew;
            app::space(ui, 4);
            namespace a = qv_update::check::action;
            if (std::holds_alternative<a::Install>(v.check->action)) {
              para(qv_i18n::tr("update-install-note"));
            } else if (auto* pm = std::get_if<a::PackageManager>(&v.check->action)) {
              para(qv_i18n::tr(v.check->installation.kind == qv_update::install::InstallKind::Flatpak
                                   ? "update-flatpak-body"
                                   : "update-package-body"));
              w::sunken_frame(ui).show(ui, [&](qv_ui::Ui& f) { app::text(f, pm->command, 13, p.text_primary); });
            } else {
              para(qv_i18n::tr("update-manual-body"));
            }
          } else if constexpr (std::is_same_v<T, phase::Downloading>) {
            uint64_t total = 0;
            if (auto* ins = std::get_if<qv_update::check::action::Install>(&v.check->action)) total = ins->asset.size;
            const uint64_t done = v.progress->load();
            std::optional<float> f;
            // For 30,000,000 of 120,000,000 bytes this gives 0.25. The clamp keeps the bar at full
            // if more arrives than the stated size, and a size of 0 leaves f empty, which avoids
            // the division.
            if (total > 0) f = std::clamp(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)), 0.0f, 1.0f);
            w::progress_bar(ui, f, ui.available().x);
            para(qv_i18n::tr_args("update-downloading-body", {{"done", megabytes(done)}, {"total", megabytes(total)}}));
            // The worker only stores its byte count and asks for a repaint when it ends, so the
            // dialog must schedule its own frames for the bar to move.
            ui.ctx().request_repaint_after(std::chrono::milliseconds(100), "update download");
          } else if constexpr (std::is_same_v<T, phase::Ready>) {
            const bool installer = std::holds_alternative<qv_update::apply::step::Installer>(v.prepared->step());
            para(qv_i18n::tr_args(installer ? "update-ready-installer-body" : "update-ready-body", {{"version", version}}));
            para(qv_i18n::tr("update-ready-later"));
          } else if constexpr (std::is_same_v<T, phase::UpdateFailed>) {
            para(v.error.message());
            if (v.error.kind == UpdateError::Kind::Install && !v.error.detail.empty())
              app::text(ui, v.error.detail, 11, p.text_secondary, true);
          }
        },
        ph);
    ui.horizontal([&](qv_ui::Ui& row) {
      row.set_item_spacing(8);
      for (const auto& b : buttons) {
        w::Button btn(qv_i18n::tr(b.key), b.kind);
        if (b.icon) btn.icon = *b.icon;
        if (std::move(btn).show(row).clicked && !choice) choice = b.click;
      }
    });
  };
  const bool close = app::modal(root, "qv-update", width, body);
  // A button takes precedence over closing the dialog in the same frame.
  if (!choice && close) choice = close_choice(updater.phase);
  // Applied only after drawing, because a click can replace the phase that ph and check still
  // refer to in the body.
  if (choice) apply_update_click(*choice);
}

// --- the bridge's agent operations ---------------------------------------------------

std::optional<std::string> QuorvexApp::agent_update_check() {
  // A returned text is an error and nullopt means the request was accepted; the outcome comes from
  // the matching poll.
  if (!updater.updates) return std::string(kUpdatesOff);
  const Phase& p = updater.phase;
  // A check already running is reused, and a download or prepared update is not thrown away for a
  // new check.
  if (!std::holds_alternative<phase::Checking>(p) && !std::holds_alternative<phase::Downloading>(p) &&
      !std::holds_alternative<phase::Ready>(p))
    start_check(CheckOrigin::Agent);
  return std::nullopt;
}

// Brings the update as far as Ready from whichever phase is current. Without a usable check it
// starts one and leaves agent_apply_pending set, so check_done goes on to the download.
std::optional<std::string> QuorvexApp::agent_update_apply(bool restart) {
  if (!updater.updates) return std::string(kUpdatesOff);
  // Recorded in every phase, so a call during Downloading or Ready can still change whether the
  // program restarts.
  updater.agent_restart = restart;
  const Phase& p = updater.phase;
  if (std::holds_alternative<phase::Idle>(p) || std::holds_alternative<phase::Latest>(p) ||
      std::holds_alternative<phase::CheckFailed>(p)) {
    updater.agent_apply_pending = true;
    start_check(CheckOrigin::Agent);
  } else if (std::holds_alternative<phase::Checking>(p)) {
    // Joins the running check without changing its origin, so a check the user started still shows
    // its result.
    updater.agent_apply_pending = true;
  } else if (std::holds_alternative<phase::Available>(p) || std::holds_alternative<phase::UpdateFailed>(p)) {
    start_download();
  }
  return std::nullopt;
}

AgentPoll QuorvexApp::agent_update_check_poll() {
  const Phase& p = updater.phase;
  if (std::holds_alternative<phase::Idle>(p)) return std::string("no update check ran");
  if (std::holds_alternative<phase::Checking>(p)) return Pending{};
  if (auto* f = std::get_if<phase::CheckFailed>(&p)) return f->error.text();
  // The phases left at this point all carry a check, so check_of doesn't return null here.
  return check_of(p)->to_json();
}

// Pending covers both the check and the download, so an agent can keep polling through the whole
// run until it gets a text or a JSON result.
AgentPoll QuorvexApp::agent_update_apply_poll() {
  const Phase& p = updater.phase;
  if (std::holds_alternative<phase::Idle>(p)) return std::string("no update check ran");
  if (std::holds_alternative<phase::Checking>(p) || std::holds_alternative<phase::Downloading>(p)) return Pending{};
  if (auto* f = std::get_if<phase::CheckFailed>(&p)) return f->error.text();
  if (auto* f = std::get_if<phase::UpdateFailed>(&p)) return f->error.text();
  qv_json::Value j = check_of(p)->to_json();
  // Latest, or Available with an action the program can't carry out itself, ends here: the JSON
  // describes the check and says that nothing was updated.
  if (!std::holds_alternative<phase::Ready>(p)) {
    j["updated"] = false;
    return j;
  }
  j["updated"] = true;
  j["installed"] = updater.agent_restart ? "now: the app saves the project, closes and opens the new version"
                                         : "when the app closes";
  // The flag is cleared as it is read, so repeated polls in Ready request the restart once. The
  // message above has to be chosen first, while the flag still holds its value.
  if (std::exchange(updater.agent_restart, false)) apply_update_click(Click::RestartNow);
  return j;
}

}  // namespace qv_app
