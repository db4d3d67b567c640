/*
 * Builds the application object from its dependencies and runs it frame by frame. Each pass of
 * `show` first takes in background results, then handles close requests and keys, and only then
 * draws the screen with the dialogs over it, so a screen change made early is drawn in the same
 * frame. Opening or creating a project ends in `enter_workspace`, which swaps the workspace in
 * once it is fully built. Settings changed along the way are saved at the point of change.
 * Callbacks given to other parts hold the window weakly and do no more than ask for a repaint.
 */
#include "qv_app/app/app.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "qv_app/app/modal.hpp"
#include "qv_app/app/overlays.hpp"
#include "qv_app/loader.hpp"
#include "qv_auth_client/browser.hpp"
#include "qv_auth_client/store.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_workspace/import/scan_window.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "log_target.hpp"

// POSIX leaves this declaration to the program. It is passed to the spawn call so that the opener
// inherits the session's environment.
extern char** environ;

namespace qv_app {
namespace {

using qv_diagnostics::layer::log;
using app::Screen;
using detail::kTarget;

// Every value other than Light and System ends up as Dark, so Dark is also the answer for a value
// outside the enum.
qv_ui::ThemePreference theme_of(config::ThemePref t) {
  switch (t) {
    case config::ThemePref::Light: return qv_ui::ThemePreference::Light;
    case config::ThemePref::System: return qv_ui::ThemePreference::System;
    default: return qv_ui::ThemePreference::Dark;
  }
}

// `strftime` returns 0 when the text does not fit the 64 bytes, and the result is then an empty
// string. With "%H:%M" five past nine gives "09:05".
std::string local_time_now(const char* pattern) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

namespace app {

// The switch has no default, which lets the compiler warn when a screen is added without a name.
// The return after it covers values outside the enum.
std::string_view screen_name(Screen s) {
  switch (s) {
    case Screen::Home: return "Home";
    case Screen::SignIn: return "SignIn";
    case Screen::Support: return "Support";
    case Screen::NewProject: return "NewProject";
    case Screen::Workspace: return "Workspace";
  }
  return "Home";
}

// Takes 42.7 % of the width, held between 420 and 820: 900 gives 420, 1000 gives 427, 2000 gives
// 820. The lower limit wins even when less than 420 is available.
float sign_in_story_width(float available) { return std::min(820.0f, std::max(420.0f, 0.427f * available)); }

// NaN is answered first because `std::clamp` would hand it back unchanged. With a max of 560, a
// content width of 1000 gives 560, 600 gives 520 and 300 gives 320. `max` must not be below 320,
// since `std::clamp` needs ordered limits.
float dialog_width(float content_width, float max) {
  if (std::isnan(content_width)) return max;
  return std::clamp(content_width - 80.0f, 320.0f, max);
}

// The scheme is whatever stands before the first colon, lowered by hand for ASCII so that the
// locale plays no part: "HTTPS:" passes, a bare path without a colon does not. Beyond the scheme
// and the control characters the address is not parsed.
bool url_allowed(std::string_view url) {
  std::string scheme;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "file") return false;
  // No control characters reach the opener.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// True means that the opener was started, not that it showed the page; its exit status is dropped.
// The address travels as one argument of its own, so no shell splits or expands it.
bool open_with_xdg(std::string_view url) {
  if (!url_allowed(url)) {
    log(spdlog::level::warn, kTarget, fmt::format("not opened (not a web, mail or file address): {:?}", url));
    return false;
  }
  // The argument array needs writable, null-terminated text, which a string_view does not promise,
  // hence the two copies.
  std::string prog = "xdg-open", arg(url);
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // `posix_spawnp` returns the error number itself instead of setting errno, so 0 is the only
  // success.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    log(spdlog::level::warn, kTarget, "cannot start xdg-open");
    return false;
  }
  // Reaped off the UI thread.
  try {
    // `waitpid` blocks until the opener exits, and without it the child would stay behind as a
    // zombie. The thread captures only the pid by value, so it may outlive every object of the
    // application.
    std::thread([pid] {
      int st = 0;
      waitpid(pid, &st, 0);
    }).detach();
  } catch (const std::system_error&) {
  }
  return true;
}

// One set of `close_next` yields one request: the flag is cleared as it is reported, and
// `pending_` records that a request was made.
bool HeadlessWindow::close_requested() {
  if (close_next) {
    close_next = false;
    pending_ = true;
    return true;
  }
  return false;
}

// Applies the same filter as the real opener but records the address in `opened` instead of
// starting a program.
bool HeadlessWindow::open_url(std::string_view url) {
  if (!url_allowed(url)) return false;
  opened.emplace_back(url);
  return true;
}

// Keeps tokens in memory and opens no browser. If the sign-in client cannot be built, `auth` stays
// empty and the application runs without sign-in. Render state, diagnostics and updates are
// absent, and native dialogs are off.
AppDeps AppDeps::headless(const std::filesystem::path& root) {
  auto tokens = std::make_shared<qv_auth_client::MemoryTokenStore>();
  std::optional<qv_auth_client::AuthClient> auth;
  if (auto c = qv_auth_client::AuthClient::with_parts("http://127.0.0.1:9", "quorvex-desktop", tokens,
                                                      std::make_shared<qv_auth_client::NoBrowser>());
      c)
    auth = std::move(*c);
  return AppDeps{config::Store(config::Dirs::under(root)), std::nullopt, std::nullopt, std::move(auth), std::nullopt,
                 false};
}

}  // namespace app

// `new_project` reads the project folder from `store`, so `store` has to be declared before it in
// the class: members are initialised in declaration order, not in the order written here.
QuorvexApp::QuorvexApp(AppDeps deps, std::shared_ptr<WindowPort> w, AppSeams s)
    : store(std::move(deps.store)),
      new_project(screens::NewProjectState::make(store.dirs().projects)),
      window(w ? std::move(w) : std::make_shared<app::HeadlessWindow>()),
      seams(std::move(s)) {
  // Empty seams get their real functions here, so later code calls these three without a test.
  // `workspace_options` may stay empty and is tested where it is used.
  if (!seams.local_time) seams.local_time = local_time_now;
  if (!seams.file_dialogs) seams.file_dialogs = dialogs::default_dialogs();
  if (!seams.start_thread) seams.start_thread = create_job::start_thread;
  register_bundles();
  settings = store.load_settings();
  // A stored code that `from_code` does not know is treated like a missing one: the system's
  // language is used.
  const qv_i18n::Lang lang =
      (settings.language ? qv_i18n::Lang::from_code(*settings.language) : std::nullopt).value_or(qv_i18n::Lang::from_system());
  if (auto l = qv_i18n::set_language(lang); !l)
    log(spdlog::level::warn, kTarget, fmt::format("cannot switch language: {}", l.error().message()));
  recent = store.load_recent();
  render_state = std::move(deps.render_state);
  if (render_state) gpu = screens::GpuInfo::from_gl(render_state->name, "", render_state->driver);
  diagnostics = std::move(deps.diagnostics);
  if (diagnostics) {
    diagnostics->set_gpu(gpu ? std::optional(gpu->to_report()) : std::nullopt);
    // The setting has three states. Both "no" and "not asked yet" fail this comparison, so the
    // install id is written to the settings only after a yes, and only when it differs.
    if (settings.diagnostics == true) {
      const auto id = diagnostics->install_id();
      if (id != settings.install_id) {
        settings.install_id = id;
        store.save_settings(settings);
      }
    }
  }
  system_info = screens::SystemInfo::collect(gpu, store.dirs().logs());
  modules = modules::registry();
  module_infos = modules::cards(modules);
  auth = std::move(deps.auth);
  if (auth) {
    // The state is read after the restore attempt, so `auth_state` already includes whatever that
    // call changed.
    auth->try_restore();
    auth_state = auth->state();
  }
  scan_popup = std::make_unique<qv_scan_window::ScanPopup>(
      render_state ? std::optional(render_state->gpu) : std::nullopt);
  if (settings.scan_steps_width) qv_scan_window::restore_steps_width(static_cast<float>(*settings.scan_steps_width));
  updater.updates = std::move(deps.updates);
  native_dialogs = deps.native_dialogs;
}

QuorvexApp::~QuorvexApp() = default;

// Before the first frame there is no context and the clock reads 0.
double QuorvexApp::ui_time() const { return ctx ? ctx->input_time() : 0.0; }

void QuorvexApp::wake() const {
  if (ctx && window) window->repaint();
}

// Runs once, because it sets `ctx` and `show` calls it only while `ctx` is null.
void QuorvexApp::first_frame(qv_ui::Context& c) {
  // The window installs the fonts and styles before its renderer uploads
  // the font atlas (the atlas cannot change inside a frame); here only the
  // preference is set then.
  if (c.style_of(qv_ui::ThemeMode::Dark))
    qv_ui::theme::set_mode(c, theme_of(settings.theme));
  else
    qv_ui::theme::install(c, theme_of(settings.theme));
  // The callback only asks for a frame; the new state itself is collected by `poll_background`.
  // The weak pointer keeps the sign-in client from holding the window alive.
  if (auth) {
    std::weak_ptr<WindowPort> w = window;
    auth->on_change([w] {
      if (auto p = w.lock()) p->repaint();
    });
  }
  // Set before the updater and diagnostics start, so that `wake` and `ui_time` already work for
  // them.
  ctx = &c;
  if (updater.updates) start_updates();
  if (diagnostics) {
    diagnostics->launched();
    if (const size_t n = diagnostics->pick_up_crashes(); n > 0)
      log(spdlog::level::info, "qv_app::consent", fmt::format("{} crash reports of earlier runs queued", n));
    // Crash reports of earlier runs are picked up before the worker starts. The consent dialog
    // opens as long as no answer is stored; a stored "no" counts as an answer.
    diagnostics->start_worker();
    consent_open = !settings.diagnostics.has_value();
  }
}

// Decides whether the screen below gets input and dropped files. An `about_page` of 255 means the
// dialog is closed. The shortcuts window is left out on purpose of this test: it blocks only the
// pointer over it, which `draw_screen` checks itself.
bool QuorvexApp::modal_shown() const {
  return about_page != 255 || settings_open || updater.show_update_dialog || consent_open || create_job || open_job ||
         app::account_menu_open() || recent_menu || support.category_list;
}

void QuorvexApp::show(qv_ui::Ui& root) {
  qv_ui::Context& c = root.ctx();
  // 1, 2: the advanced switch every frame; the first frame's tasks.
  if (!ctx) first_frame(c);
  c.set_temp_bool(qv_module_api::advanced_ui_id().hash, settings.advanced);
  // 3: background results; the scan window's queue runs on every screen,
  // open or closed, so a disconnect queued on leaving still frees the rig.
  poll_background(c);
  scan_popup->poll();
  // 4: the scan window's dragged panel width, stored as a whole number.
  if (auto w = qv_scan_window::take_resized_steps_width()) {
    // The comparison uses the converted value, so a drag that ends on the same stored number
    // writes nothing to disk.
    const uint32_t v = config::stored_width(*w);
    if (settings.scan_steps_width != v) {
      settings.scan_steps_width = v;
      store.save_settings(settings);
    }
  }
  // 5: leaving the New-project screen.
  if (screen != Screen::NewProject && !create_job) leave_new_project();
  // 6: close requests; 7: keys.
  handle_close();
  // On the workspace screen these keys are not handled here. `handle_close` has run by now and may
  // have just switched to that screen, in which case the keys are skipped in this frame too.
  if (screen != Screen::Workspace) handle_keys(c);
  // 8: the screen; 9 to 12: the dialogs; 13: overlays.
  draw_screen(root);
  account_popup(root);
  screens::home::recent_menu(*this, root);
  screens::category_list(*this, root);
  if (about_page != 255) about_dialog(root);
  if (settings_open) settings_dialog(root);
  if (updater.show_update_dialog) update_dialog(root);
  if (consent_open) consent_dialog(root);
  overlays(root);
  // Cleared last because the screen reads the files through a span into this list. Each drop is
  // thus offered during one frame only.
  dropped.clear();
}

// Called on every frame spent on another screen, so it must stay harmless when repeated. The
// caller holds it back while a project is being created.
void QuorvexApp::leave_new_project() {
  if (scan_popup->ui.open) scan_popup->close();
  scan_popup->outputs.clear();
  new_project.drop_scanned();
}

// A workspace that refuses to quit cancels the close and is brought to the front. Once it is done
// it reports Quit, `draw_screen` sets `closing` and asks the window again, and that second request
// skips the question. `install_on_close` has the last say; if it agrees, nothing cancels the close
// and the window goes.
void QuorvexApp::handle_close() {
  if (!guard_close()) return;
  if (!closing && workspace && !workspace->request_quit()) {
    screen = Screen::Workspace;
    log(spdlog::level::info, kTarget, "the window was asked to close: the open project is saved first");
    window->cancel_close();
    return;
  }
  if (!install_on_close()) {
    window->cancel_close();
    return;
  }
  log(spdlog::level::info, kTarget, "the window was asked to close: closing");
}

bool QuorvexApp::guard_close() { return window->close_requested(); }

// Answers the same question without touching the window. It is not a pure query: it passes the
// quit request to the workspace and may change the screen.
bool QuorvexApp::close_requested() {
  if (closing || !workspace || workspace->request_quit()) return true;
  screen = Screen::Workspace;
  return false;
}

app::KeyFlags QuorvexApp::keyboard(qv_ui::Context& c) {
  app::KeyFlags k;
  const qv_ui::Modifiers cmd{.ctrl = true};
  k.new_project = c.consume_shortcut({cmd, qv_ui::Key::N});
  k.open_project = c.consume_shortcut({cmd, qv_ui::Key::O});
  k.help = c.consume_shortcut({qv_ui::Modifiers{}, qv_ui::Key::F1});
  k.escape = c.key_pressed(qv_ui::Key::Escape);
  return k;
}

// Escape undoes one layer per press. With the about dialog over the shortcuts window on the
// Support screen, the first press closes the dialog, the second the shortcuts, the third goes
// Home. While the consent, update or settings dialog is open, Escape does nothing here.
void QuorvexApp::handle_keys(qv_ui::Context& c) {
  const app::KeyFlags k = keyboard(c);
  if (k.new_project) screen = Screen::NewProject;
  if (k.open_project) pick_project_to_open();
  if (k.help) shortcuts_open = !shortcuts_open;
  if (!k.escape) return;
  if (consent_open || updater.show_update_dialog) return;
  if (about_page != 255) {
    about_page = 255;
    return;
  }
  if (settings_open) return;
  if (shortcuts_open) {
    shortcuts_open = false;
    return;
  }
  if (screen == Screen::SignIn) {
    sign_in_escape();
    return;
  }
  if (screen == Screen::Home) return;
  if (scan_popup->ui.open || create_job) return;
  screen = Screen::Home;
}

// While a sign-in is running, Escape cancels it and stays on the screen; otherwise it goes Home.
// The state is read again at once, so the screen does not show the old one until the next poll.
void QuorvexApp::sign_in_escape() {
  const bool busy = std::holds_alternative<qv_auth_client::state::Waiting>(auth_state) ||
                    std::holds_alternative<qv_auth_client::state::Working>(auth_state);
  if (busy && auth) {
    auth->cancel_sign_in();
    auth_state = auth->state();
    return;
  }
  screen = Screen::Home;
}

void QuorvexApp::draw_screen(qv_ui::Ui& root) {
  // A modal takes all input, the shortcuts window the pointer over it: the
  // screen under them draws but does not react.
  const bool over_shortcuts = shortcuts_open && root.ctx().has_pointer() &&
                              overlays::shortcuts_rect(root.max_rect(), shortcuts_at).contains(root.ctx().pointer());
  // Works for as long as it exists, so it needs a name: an unnamed temporary would end on this
  // line and leave the screen reacting.
  const app::NoInput block(modal_shown() || over_shortcuts);
  const qv_ui::Palette& p = qv_ui::theme::colors(root);
  const qv_ui::Rect all = root.max_rect();
  // Dropped files go to the screen shown, unless a modal is over it.
  const screens::Drops drops{modal_shown() ? std::span<const std::filesystem::path>{} : dropped, false};
  switch (screen) {
    case Screen::SignIn:
      // The screen lays out its story side (`app::sign_in_story_width`) and
      // its card itself.
      screens::sign_in_ui(*this, root);
      break;
    case Screen::Workspace: {
      // Without a workspace there is nothing to draw, so this frame stays empty and the next one
      // shows Home.
      if (!workspace) {
        screen = Screen::Home;
        break;
      }
      workspace->settings_open = settings_open;
      auto action = workspace->show(root, drops.dropped);
      if (workspace->widths_changed) {
        workspace->widths_changed = false;
        remember_panel_widths(workspace->panel_widths.menu, workspace->panel_widths.inspector);
      }
      if (action) {
        using K = qv_workspace::workspace::WorkspaceAction::Kind;
        // Acted on after `show` has returned, because going home destroys the workspace, which
        // must not happen while its own method is running.
        switch (action->kind) {
          case K::GoHome:
          case K::CloseProject:
            workspace.reset();
            screen = Screen::Home;
            break;
          case K::Saved: remember(action->saved, "aligners"); break;
          case K::Quit:
            // Lets the close request that follows pass `handle_close` without asking the workspace
            // again.
            closing = true;
            window->request_close();
            break;
          case K::OpenSettings: settings_open = true; break;
        }
      }
      break;
    }
    default: {
      qv_ui::Rect rest = all;
      top_bar(root, rest);
      if (screen == Screen::Home) status_bar(root, rest);
      root.painter().rect_filled(rest, 0, p.bg_canvas);
      root.child(rest, [&](qv_ui::Ui& u) {
        if (screen == Screen::Support) {
          if (u.ctx().consume_shortcut({qv_ui::Modifiers{.ctrl = true}, qv_ui::Key::K}))
            u.ctx().request_focus(support.search_field);
          screens::support_ui(*this, u, drops);
        } else if (screen == Screen::NewProject) {
          new_project.poll_probes();
          // The list is taken out whole before the loop. A moved-from vector has no promised
          // content, so it is cleared explicitly.
          auto outs = std::move(scan_popup->outputs);
          scan_popup->outputs.clear();
          for (auto& o : outs) {
            // Copied first, because the next line moves the output away.
            const uint64_t req = o.id;
            new_project.add_scan_output(qv_workspace::import::scan_output(std::move(o)));
            scan_popup->output_done(req, qv_json::Value{{"added", "new-project"},
                                                        {"scans", static_cast<uint64_t>(new_project.scans.size())}});
          }
          // Probes finish without any input event, so a frame is requested every 50 ms until
          // `poll_probes` has collected them all.
          if (new_project.probing()) u.ctx().request_repaint_after(std::chrono::milliseconds(50), "scan probes");
          screens::new_project_ui(*this, u, drops);
          scan_popup->show(u);
        } else {
          screens::home_ui(*this, u);
        }
      });
      break;
    }
  }
}

// Registers a name with both the diagnostics bundle and the reporting, so it has to run before
// that name can turn up in either. Empty text is skipped, as it names nothing.
void QuorvexApp::redact_name(std::string_view text) {
  if (text.empty()) return;
  bundle_sanitizer.redact(text);
  if (diagnostics) diagnostics->redact(text);
}

// A missing module or a failed creation shows a toast and returns, leaving the current workspace
// and screen as they were. Without a project the workspace starts on a new one.
void QuorvexApp::enter_workspace(std::string_view module_id, std::optional<qv_project::Project> project,
                                 std::optional<std::filesystem::path> path, bool read_only) {
  auto module = modules::instantiate(module_id);
  if (!module) {
    toast(4, qv_i18n::tr_args("error-module-missing", {{"module", module_id}}));
    return;
  }
  if (project) {
    redact_name(project->state.case_.patient_code);
    redact_name(project->state.case_.case_id);
  }
  namespace ws = qv_workspace::workspace;
  ws::Options opts = seams.workspace_options ? seams.workspace_options() : ws::Options{};
  // The GPU view needs both a render state and native dialogs. `open_project` uses the same
  // condition to decide whether to prepare the scan uploads, so the two must change together.
  auto made = render_state && native_dialogs
                  ? ws::Workspace::create(std::move(module), std::move(project), std::move(path), std::move(opts))
                  : ws::Workspace::create_headless(std::move(module), std::move(project), std::move(path), std::move(opts));
  if (!made) {
    toast(4, made.error().message());
    return;
  }
  (*made)->read_only = (*made)->read_only || read_only;
  (*made)->native_dialogs = native_dialogs;
  (*made)->save_seams.dialogs = seams.file_dialogs;
  // The workspace's dialogs answer on their own thread: without a wake the
  // answer would wait for the next input.
  (*made)->save_seams.wake = [w = std::weak_ptr<WindowPort>(window)] {
    if (auto p = w.lock()) p->repaint();
  };
  const auto w = saved_panel_widths();
  (*made)->set_panel_widths(w.menu, w.inspector);
  // The previous workspace is destroyed only here, when its replacement is complete.
  workspace = std::move(*made);
  screen = Screen::Workspace;
  log(spdlog::level::debug, kTarget, fmt::format("workspace of {} shown", module_id));
}

bool QuorvexApp::new_workspace(std::string_view module_id) {
  enter_workspace(module_id, std::nullopt, std::nullopt, false);
  return workspace && screen == Screen::Workspace;
}

// The setting is stored only after the switch succeeded, so a refused language is not kept for the
// next start.
void QuorvexApp::set_language(qv_i18n::Lang lang) {
  if (auto l = qv_i18n::set_language(lang); !l) {
    log(spdlog::level::warn, kTarget, fmt::format("cannot switch language: {}", l.error().message()));
    return;
  }
  settings.language = std::string(lang.code());
  store.save_settings(settings);
}

// The selection is derived from the active language on every frame, so a refused switch moves back
// by itself. Any language but Italian shows as EN.
void QuorvexApp::language_switch(qv_ui::Ui& ui) {
  size_t sel = qv_i18n::current() == qv_i18n::Lang::It ? 1 : 0;
  static const std::vector<std::string> kChoices{"EN", "IT"};
  qv_ui::Response r = qv_ui::widgets::segmented_impl(ui, sel, kChoices, 28, std::nullopt);
  qv_ui::widgets::on_hover_text(ui, r, qv_i18n::tr("language-switch"));
  if (r.changed) set_language(sel == 1 ? qv_i18n::Lang::It : qv_i18n::Lang::En);
}

// Each width falls back to its default on its own. The clamp guards against stored values outside
// the allowed range.
qv_workspace::panels::PanelWidths QuorvexApp::saved_panel_widths() const {
  auto d = qv_workspace::panels::PanelWidths::defaults();
  if (settings.menu_width) d.menu = static_cast<float>(*settings.menu_width);
  if (settings.inspector_width) d.inspector = static_cast<float>(*settings.inspector_width);
  return qv_workspace::panels::PanelWidths::clamped(d.menu, d.inspector);
}

// Compared after clamping and conversion, so a move that leaves both stored numbers equal causes
// no write.
void QuorvexApp::remember_panel_widths(float menu, float inspector) {
  const auto c = qv_workspace::panels::PanelWidths::clamped(menu, inspector);
  const uint32_t m = config::stored_width(c.menu), i = config::stored_width(c.inspector);
  if (settings.menu_width == m && settings.inspector_width == i) return;
  settings.menu_width = m;
  settings.inspector_width = i;
  store.save_settings(settings);
}

// The thumbnail is dropped because the file at this path may just have been rewritten, which would
// leave the old picture showing.
void QuorvexApp::remember(const std::filesystem::path& path, std::string_view module_id) {
  recent.touch(path, module_id);
  store.save_recent(recent);
  thumbnails.forget(path);
}

}  // namespace qv_app
