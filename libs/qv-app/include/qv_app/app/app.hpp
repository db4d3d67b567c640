#pragma once
// The desktop program's application object: the one value the window
// drives once per frame. It owns the window's state (settings, recent
// projects, sign-in, the screens' states, the open workspace, background
// jobs, dialog flags, toasts, the frame pacer) and `show` decides what is
// drawn and in which order. Everything here runs on the UI thread; long
// work runs on worker threads that report through `poll_background`.
//
// Members are public: the screens and the control bridge read and write
// them by name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_app/app/create_job.hpp"
#include "qv_app/app/dialogs.hpp"
#include "qv_app/app/render_state.hpp"
#include "qv_app/app/window.hpp"
#include "qv_app/config/config.hpp"
#include "qv_app/modules/modules.hpp"
#include "qv_app/pacing/pacing.hpp"
#include "qv_app/update/update.hpp"
#include "qv_auth_client/client.hpp"
#include "qv_diagnostics/sanitize/sanitize.hpp"
#include "qv_diagnostics/service/service.hpp"
#include "qv_module_api/module.hpp"
#include "qv_project/read.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_app/screens/new_project.hpp"
#include "qv_app/screens/recent.hpp"
#include "qv_app/screens/screens.hpp"
#include "qv_app/screens/support.hpp"
#include "qv_app/screens/system_info.hpp"

namespace qv_app::app {

enum class Screen : uint8_t { Home = 0, SignIn = 1, Support = 2, NewProject = 3, Workspace = 4 };
std::string_view screen_name(Screen s);

// The application's short notices; levels 1 information, 2 success,
// 3 warning, 4 error (0 and 5 are drawn too).
struct Toast {
  std::string text;
  double expires_at = 0;
  uint8_t level = 1;
  bool operator==(const Toast&) const = default;
};

struct AppDeps {
  config::Store store;
  std::optional<RenderState> render_state;
  std::optional<update::Updates> updates;
  std::optional<qv_auth_client::AuthClient> auth;
  std::optional<qv_diagnostics::service::Diagnostics> diagnostics;
  bool native_dialogs = false;

  // An object without a window under `root`: memory token store, a sign-in
  // server nobody answers, no updates, no diagnostics, no native dialogs.
  static AppDeps headless(const std::filesystem::path& root);
};

// The open-project worker's report.
struct OpenReport {
  std::optional<qv_project::LoadOutcome> loaded;
  std::string module;
  std::string failure;  // when nothing was loaded
};
struct OpenChannel;
struct OpenJob {
  std::shared_ptr<OpenChannel> rx;
  std::filesystem::path path;
};

// What the keyboard handler read this frame.
struct KeyFlags {
  bool new_project = false, open_project = false, help = false, escape = false;
  bool operator==(const KeyFlags&) const = default;
};

// Seams of the object that tests replace.
struct AppSeams {
  std::shared_ptr<qv_ui::FileDialogs> file_dialogs = dialogs::default_dialogs();
  dialogs::ThreadStarter start_thread = create_job::start_thread;
  // The options of each new workspace (the window's view and windows).
  std::function<qv_workspace::workspace::Options()> workspace_options;
  // The local time of day ("%H:%M") and the local stamp ("%Y%m%d-%H%M").
  std::function<std::string(const char* pattern)> local_time;
};

}  // namespace qv_app::app

namespace qv_app {

class QuorvexApp {
 public:
  using AppDeps = app::AppDeps;
  using Screen = app::Screen;
  using Toast = app::Toast;
  using WindowPort = app::WindowPort;
  using AppSeams = app::AppSeams;
  using KeyFlags = app::KeyFlags;
  using OpenReport = app::OpenReport;
  using OpenJob = app::OpenJob;
  using RenderState = app::RenderState;

  explicit QuorvexApp(AppDeps deps, std::shared_ptr<WindowPort> window = nullptr, AppSeams seams = {});
  ~QuorvexApp();
  QuorvexApp(const QuorvexApp&) = delete;
  QuorvexApp& operator=(const QuorvexApp&) = delete;

  // --- the frame ---------------------------------------------------------------
  void show(qv_ui::Ui& root);
  void pace_frame(std::optional<double>& input_time) { pacer.pace(input_time); }
  KeyFlags keyboard(qv_ui::Context& ctx);
  bool guard_close();
  bool close_requested();
  // Whether a modal of the object is shown this frame (the screen under it
  // takes no input).
  bool modal_shown() const;

  // --- workspace, language, panel widths, recent list ----------------------------
  void enter_workspace(std::string_view module_id, std::optional<qv_project::Project> project,
                       std::optional<std::filesystem::path> path, bool read_only);
  bool new_workspace(std::string_view module_id);
  void set_language(qv_i18n::Lang lang);
  void language_switch(qv_ui::Ui& ui);
  qv_workspace::panels::PanelWidths saved_panel_widths() const;
  void remember_panel_widths(float menu, float inspector);
  void remember(const std::filesystem::path& path, std::string_view module_id);

  // --- background results and toasts --------------------------------------------
  void poll_background(qv_ui::Context& ctx);
  void toast(uint8_t level, std::string text);
  // Keeps a patient's alias or case id out of reports and the bundle.
  void redact_name(std::string_view text);
  void begin_sign_in();
  void sign_out();
  void sign_in_escape();
  void start_create(create_job::NewProjectRequest request);
  void wake() const;
  double ui_time() const;

  // --- opening projects and native dialogs ----------------------------------------
  void open_project(std::filesystem::path path);
  void pick_project_to_open();
  // Opens a dialog for a purpose unless dialogs are off or one is pending;
  // false when nothing was opened.
  bool open_dialog(dialogs::DialogPurpose purpose, dialogs::Request request);
  void dialog_done(dialogs::DialogPurpose purpose, const dialogs::Paths& paths);
  void finish_open(OpenReport report, const std::filesystem::path& path);

  // --- bars, account chip, overlays, dialogs ---------------------------------------
  void top_bar(qv_ui::Ui& root, qv_ui::Rect& rest);
  void status_bar(qv_ui::Ui& root, qv_ui::Rect& rest);
  void account_chip(qv_ui::Ui& ui);
  void account_menu(qv_ui::Ui& ui);
  // The account menu's popup over the screen, when open.
  void account_popup(qv_ui::Ui& root);
  void overlays(qv_ui::Ui& root);
  void settings_dialog(qv_ui::Ui& root);
  void set_advanced(bool on);
  qv_json::Value settings_summary() const;
  void about_dialog(qv_ui::Ui& root);

  // --- updates ---------------------------------------------------------------------
  void start_updates();
  void start_check(update::CheckOrigin origin);
  void start_download();
  void check_for_updates();
  void set_check_updates(bool on);
  void poll_update();
  std::optional<std::string> update_available() const;
  void update_dialog(qv_ui::Ui& root);
  void apply_update_click(update::Click click);
  // False when the close must wait (a failed install with a restart pending).
  bool install_on_close();
  std::optional<std::string> agent_update_check();
  std::optional<std::string> agent_update_apply(bool restart);
  update::AgentPoll agent_update_check_poll();
  update::AgentPoll agent_update_apply_poll();

  // --- diagnostics consent -----------------------------------------------------------
  void set_diagnostics(bool on);
  void consent_dialog(qv_ui::Ui& root);

  // --- owned values, in order --------------------------------------------------------
  config::Store store;
  config::Settings settings;
  config::RecentList recent;
  std::optional<qv_auth_client::AuthClient> auth;
  qv_auth_client::AuthState auth_state = qv_auth_client::state::SignedOut{};
  std::optional<RenderState> render_state;
  std::optional<screens::GpuInfo> gpu;
  screens::SystemInfo system_info;
  // Masks paths and, once a case is opened or created, its alias and case
  // id: what the diagnostics bundle's log tail goes through.
  qv_diagnostics::sanitize::Sanitizer bundle_sanitizer = qv_diagnostics::sanitize::Sanitizer::current();
  qv_module_api::ModuleRegistry modules;
  std::vector<modules::ModuleInfo> module_infos;
  std::optional<std::string> sign_in_clock;
  screens::SupportState support;
  screens::NewProjectState new_project;
  std::unique_ptr<qv_scan_window::ScanPopup> scan_popup;
  std::vector<Toast> toasts;
  // Files dropped on the window for this frame (the frame loop sets them,
  // `show` hands them to the screen shown and empties the list).
  std::vector<std::filesystem::path> dropped;
  std::optional<dialogs::PendingDialog> dialog;
  update::Updater updater;
  std::optional<qv_diagnostics::service::Diagnostics> diagnostics;
  std::optional<create_job::CreateJob> create_job;
  std::unique_ptr<qv_workspace::workspace::Workspace> workspace;
  std::optional<OpenJob> open_job;
  screens::RecentFiles thumbnails;
  qv_ui::Context* ctx = nullptr;
  pacing::FramePacer pacer;

  // --- plain values ------------------------------------------------------------------
  std::optional<double> sign_in_started;
  bool native_dialogs = false;
  bool recent_show_all = false;
  // The recent project whose card's context menu is open, and where.
  std::optional<std::pair<std::filesystem::path, qv_ui::Vec2>> recent_menu;
  bool shortcuts_open = false;
  // Where the user moved the shortcuts window (its top-left corner), and
  // where in it the pointer holds it during a drag.
  std::optional<qv_ui::Vec2> shortcuts_at, shortcuts_grab;
  bool settings_open = false;
  bool consent_open = false;
  bool consent_choice_on = false;     // the consent dialog's switch
  bool consent_details_open = false;  // its "what is sent" section
  bool closing = false;
  uint8_t about_page = 255;
  Screen screen = Screen::Home;

  // The window and the seams.
  std::shared_ptr<WindowPort> window;
  AppSeams seams;

 private:
  void first_frame(qv_ui::Context& ctx);
  void leave_new_project();
  void handle_close();
  void handle_keys(qv_ui::Context& ctx);
  void draw_screen(qv_ui::Ui& root);
  void check_done(update::CheckResult result, update::CheckOrigin origin);
  void poll_open();
  void poll_create();
  update::Phase take_phase();
};

}  // namespace qv_app

namespace qv_app::app {

using qv_app::QuorvexApp;
// The width of a dialog for a content width: minus 80, between 320 and
// `max` (NaN gives `max`).
float dialog_width(float content_width, float max);
// Whether the account menu's popup is open (the screen under it takes no
// input).
bool account_menu_open();
// The Sign-in screen's story side for the root area's width: 0.427 of it,
// between 420 and 820 points.
float sign_in_story_width(float available);

}  // namespace qv_app::app
