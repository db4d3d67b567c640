#pragma once
// The Workspace screen of one open project: the feature module and its
// commands, the case versions and step history, the job pool with the jobs
// in flight, the toasts, the requests to leave, the panels' state and the
// links to the view, the step panels and the windows. Everything runs on
// the UI thread; case versions are shared immutable values.
//
// Fields are the library's own: the shell's parts read and write them by
// name. Other code uses the operations.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_command/undo.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_module_api/module.hpp"
#include "qv_project/lib.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/history.hpp"
#include "qv_workspace/core/jobs.hpp"
#include "qv_workspace/core/keys.hpp"
#include "qv_workspace/core/links.hpp"
#include "qv_workspace/core/log.hpp"
#include "qv_workspace/core/menu.hpp"
#include "qv_workspace/core/panels.hpp"
#include "qv_workspace/save/state.hpp"
#include "qv_workspace/scans/open.hpp"
#include "qv_workspace/timeline/timeline.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qv_workspace/view/region.hpp"
#include "qv_workspace/view/state.hpp"

namespace qv_workspace::workspace {

using qv_module_api::CommandDesc;
using qv_module_api::CommandSpec;
using qv_module_api::MenuTree;
using qv_module_api::Module;
using qv_module_api::ToastLevel;

struct WorkspaceAction {
  enum class Kind { GoHome, Saved, CloseProject, Quit, OpenSettings };
  Kind kind = Kind::GoHome;
  std::filesystem::path saved;  // Saved
  static WorkspaceAction of_exit(ExitKind k);
  bool operator==(const WorkspaceAction&) const = default;
};

// Construction fails only when no job pool can be started at all.
struct WorkspaceError {
  std::string cause;
  // "cannot start the background job threads: ..."
  std::string message() const;
};

// The seams and links a workspace is built with.
struct Options {
  std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock();
  // Makes the job pool (0 workers: one per processor).
  std::function<std::expected<qv_jobs::JobSystem, qv_jobs::JobError>(size_t)> make_jobs =
      [](size_t n) { return qv_jobs::JobSystem::create(n); };
  LogSink log = log_to_diagnostics;
  // The GPU viewport of a window; none without one.
  std::unique_ptr<qv_viewport::Viewport> viewport;
  std::unique_ptr<ViewLink> view;
  std::unique_ptr<StepLink> step_panels;
  std::unique_ptr<ScanWindow> scan_window;
  std::unique_ptr<PrintWindow> print_window;
  ShellParts parts;
};

class Workspace {
 public:
  // A window with native dialogs; its view and windows come with `options`.
  static std::expected<std::unique_ptr<Workspace>, WorkspaceError> create(std::unique_ptr<Module> module,
                                                                          std::optional<qv_project::Project> project,
                                                                          std::optional<std::filesystem::path> file,
                                                                          Options options = {});
  // No native dialogs (and, unless given, no view and closed windows).
  static std::expected<std::unique_ptr<Workspace>, WorkspaceError> create_headless(
      std::unique_ptr<Module> module, std::optional<qv_project::Project> project,
      std::optional<std::filesystem::path> file, Options options = {});

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();

  // --- the application and the control bridge --------------------------------
  std::optional<WorkspaceAction> take_action();
  void open_settings();
  void request_exit(ExitKind kind);
  // True when the window may close now.
  bool request_quit();
  bool is_leaving() const;
  bool is_busy() const;
  bool undo();
  bool redo();
  // Polls until no job runs (true) or the timeout passed (false); a zero
  // timeout polls once and never sleeps.
  bool wait_for_jobs(std::chrono::nanoseconds timeout);
  bool is_done(std::string_view id) const;
  void expand_all();
  void set_panel_widths(float menu, float inspector);
  bool is_clean() const;
  const StatePtr& current() const { return undo_stack.current(); }

  // --- command jobs ----------------------------------------------------------
  void run_spec(const CommandSpec& spec, qv_json::Value params, SpecPurpose purpose, std::string_view name_key);
  void spawn_leaf(std::string_view id, const CommandSpec& spec, qv_json::Value params);
  void run_command(qv_command::CommandBox command);
  void run_leaf(std::string_view id);
  bool run_leaf_command(std::string_view id, qv_json::Value params);
  void run_button_command(std::string_view id, qv_json::Value params, std::string_view name_key);
  void finish(Running job);
  void land_state(std::string_view id, StatePtr state, std::string label, const std::optional<StepChange>& change);
  std::optional<StepChange> change_by(std::string_view id, bool import) const;
  void follow_history();
  // True (and the busy toast shown) when a job other than a save runs.
  bool refuse_busy();

  // --- toasts ------------------------------------------------------------------
  void toast(Toast t, bool sticky = false);
  void job_error(std::string_view key, std::string detail);
  void job_panic(std::string_view id, std::string_view label, const qv_jobs::JobError& e);
  void log_failure(std::string_view source, std::string_view id, std::string_view label, const CommandError& e);
  void clear_step_errors();
  std::vector<std::string> toast_keys() const;
  std::vector<std::pair<std::string, std::optional<std::string>>> toast_details() const;
  std::vector<std::string> sticky_toast_keys() const;
  std::vector<size_t> visible_toasts() const;
  void expire_toasts(double now);
  // One frame of the toast stack before its layout: expiry, the choice of
  // toasts to show, and the display time of those shown for the first time.
  std::vector<size_t> present_toasts(double now);

  // --- the scan window --------------------------------------------------------
  // The roles of the module's first import-scans command (none without one).
  ScanTarget scan_target() const;
  // Shows the scan window aimed at `scan_target`.
  void open_scan();
  // For the control bridge: a closed window is aimed first; the ticket or
  // the window's refusal, unchanged.
  std::expected<uint64_t, std::string> start_scan_command(std::string_view id, qv_json::Value params);
  // Polls first, so finished work of the window is taken in.
  std::optional<std::expected<qv_json::Value, std::string>> scan_result(uint64_t ticket);

  // --- menu ----------------------------------------------------------------------
  void left_panel(qv_ui::Ui& ui);
  void select_item(std::string_view id);
  bool select_command(std::string_view command);
  std::optional<std::string> select_entry(std::string_view id);
  std::vector<std::string_view> visible_menu_ids() const;

  // --- the frame ------------------------------------------------------------------
  std::optional<WorkspaceAction> show(qv_ui::Ui& ui, std::span<const std::filesystem::path> dropped = {});
  void poll();
  void keyboard(keys::KeyInput& keys);
  void escape_cascade();
  // Clears the selection with its pointer state and any pending pick.
  void clear_selection();

  // --- manual tools and the tooth region -----------------------------------------
  // Closes the open manual tool (its layers put back).
  void close_tool();
  // Empties the brush stroke being drawn; true when one was held.
  bool drop_picks();
  // Hides the tooth region; true when it was shown.
  bool drop_region();
  // Hides the tooth region and drops its cached data.
  void clear_region();
  // Whether the tooth region is shown for the selected tooth.
  bool region_on_tooth() const;
  // Whether the view shows the scans whatever `v`'s switches say (a tool
  // that works on the scan, the contact map, a tooth's region).
  bool forced_to_scans(const ViewState& v) const;

  // --- fields ----------------------------------------------------------------------
  // Module and command set.
  std::unique_ptr<Module> module;
  MenuTree menu;
  std::vector<CommandDesc> commands;
  std::vector<CommandSpec> specs;
  std::vector<std::pair<std::string, keys::KeyCombo>> shortcuts;
  std::map<std::string, std::string, std::less<>> shortcut_labels;
  std::optional<CommandSpec> import_spec, set_role_spec, remove_scan_spec;

  // Case versions and the project file.
  qv_command::UndoStack undo_stack;
  StatePtr saved_state;
  std::vector<history::WeakState> clean_states;
  history::Steps steps;
  std::optional<std::filesystem::path> file;
  bool read_only = false;
  std::optional<qv_project::Manifest> manifest;
  std::optional<std::vector<uint8_t>> thumbnail;

  // Jobs, toasts and requests.
  qv_jobs::JobSystem jobs;
  std::vector<Running> running;
  std::vector<ShownToast> toasts;
  struct LeafOutcome {
    std::string id;
    std::optional<std::expected<qv_json::Value, std::string>> outcome;  // none: pending
  };
  std::optional<LeafOutcome> leaf_outcome;
  std::deque<WorkspaceAction> actions;
  std::deque<qv_json::Value> print_marks;
  std::optional<ScanOutput> scan_import;
  // Scans finished while a command ran, imported one by one once idle.
  std::deque<ScanOutput> queued_scans;

  // Dialogs and leaving.
  std::optional<DialogReceiver> dialog;
  bool native_dialogs = false;
  std::optional<ExitKind> pending_exit;
  std::optional<ExitKind> exit_after_save;
  std::optional<qv_json::Uuid> remove_confirm;
  bool help_open = false;
  bool settings_open = false;
  std::optional<qv_case::ScanRole> import_role;

  // Saving, the stage timeline and the scan list's base section.
  save::Autosave autosave;
  std::optional<save::QueuedSave> queued_save;
  save::Seams save_seams;
  qv_workspace::timeline::TimelineState timeline;
  scans::OpenScans open_scans;
  float base_height_mm = 3.0f;

  // Panels and frame.
  panels::PanelWidths panel_widths;
  qv_ui::Rect menu_rect, inspector_rect, view_rect;
  float menu_extent = 0, inspector_extent = 0, inspector_request = 0;
  bool widths_changed = false;
  qv_ui::Context* ctx = nullptr;
  menu::MenuView menu_view;
  std::optional<std::string> selected;

  // The 3D view's switches and caches, and the 3D selection.
  ViewState view;
  select::Selection selection;
  // The manual tools' record and the tooth region, read by the view, the
  // step panels, the inspector and the control bridge.
  manual::Manual manual;
  RegionState region;

  // Links and seams.
  std::unique_ptr<ViewLink> view_link;
  std::unique_ptr<StepLink> step_panels;
  std::unique_ptr<ScanWindow> scan_window;
  std::unique_ptr<PrintWindow> print_window;
  ShellParts parts;
  std::shared_ptr<const qv_base::Clock> clock;
  LogSink log;

 private:
  Workspace(std::unique_ptr<Module> m, StatePtr initial, const qv_json::Value& stored_history,
            qv_jobs::JobSystem pool, Options& options);
  static std::expected<std::unique_ptr<Workspace>, WorkspaceError> build(
      std::unique_ptr<Module> module, std::optional<qv_project::Project> project,
      std::optional<std::filesystem::path> file, Options options);
  history::DoneTest done_on(StatePtr state) const;
  void finish_spec(SpecJob job);
  void finish_command(CommandJob job);
  void leaf_follow_ups(std::string_view id, const qv_json::Value& output);
  void poll_scans();
  void poll_prints();
  void handle_answer(DialogAnswer answer);
  void modals(qv_ui::Ui& ui);
  void log_event(LogEvent e) const;
};

// Menu name of a command: the label of its leaf, its id when the menu
// has none.
std::string menu_name(const MenuTree& menu, std::string_view command);
// "42 s", "3 min 5 s".
std::string duration_text(double seconds);

}  // namespace qv_workspace::workspace
