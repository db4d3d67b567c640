/*
 * Builds a workspace around a module and an optional project, then handles leaving, undo, progress
 * and menu selection for it. The undo stack holds shared immutable case states, and most decisions
 * start from its current one: whether there is unsaved work, which steps are done, what the step
 * history follows. Requests to leave end up in a queue of actions that the owner takes one at a
 * time, sometimes only after a question or a running save. Menu clicks are gathered while drawing
 * and applied afterwards through select_item.
 */
#include "qv_workspace/core/workspace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_module_api/command_spec.hpp"
#include "qv_session/builtins.hpp"
#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/import/scan_window.hpp"
#include "qv_workspace/loader.hpp"

namespace qv_workspace::workspace {

using qv_module_api::is_import_scans_command;

WorkspaceAction WorkspaceAction::of_exit(ExitKind k) {
  switch (k) {
    case ExitKind::Home: return {Kind::GoHome, {}};
    case ExitKind::Close: return {Kind::CloseProject, {}};
    case ExitKind::Quit: return {Kind::Quit, {}};
  }
  return {Kind::GoHome, {}};
}

std::string WorkspaceError::message() const { return "cannot start the background job threads: " + cause; }

// A command without a menu entry is shown by its raw id.
std::string menu_name(const MenuTree& menu, std::string_view command) {
  if (const auto* leaf = menu::leaf_of(menu, command)) return t(leaf->label_key);
  return std::string(command);
}

std::string duration_text(double seconds) {
  // NaN and negative durations count as zero.
  double x = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
  // Rounding before the split into minutes avoids a "60 s": 59.6 becomes 60 and reads "1 min 0 s".
  x = std::round(x);
  // The limit is 2 to the power of 64. Converting a double that large to uint64_t is undefined, so
  // such values, infinity included, are pinned to the maximum.
  const uint64_t s = x >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(x);
  if (s < 60) return std::to_string(s) + " s";
  return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

// The undo stack and saved_state start with the same pointer, which is what makes a new workspace
// clean. Links and windows that the options leave null get a default object.
Workspace::Workspace(std::unique_ptr<Module> m, StatePtr initial, const qv_json::Value& stored_history,
                     qv_jobs::JobSystem pool, Options& options)
    : module(std::move(m)),
      menu(module->menu()),
      undo_stack(initial, qv_command::kUndoBudgetBytes),
      saved_state(initial),
      jobs(std::move(pool)),
      panel_widths(panels::PanelWidths::defaults()),
      view(ViewState::with_viewport(std::move(options.viewport))),
      view_link(options.view ? std::move(options.view) : std::make_unique<ViewLink>()),
      step_panels(options.step_panels ? std::move(options.step_panels) : std::make_unique<StepLink>()),
      scan_window(options.scan_window ? std::move(options.scan_window) : std::make_unique<import::PopupScanWindow>()),
      print_window(options.print_window ? std::move(options.print_window) : std::make_unique<PrintWindow>()),
      parts(std::move(options.parts)),
      clock(options.clock ? options.clock : qv_base::system_clock()),
      log(options.log) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // An inside-out rect contains no point, so hit tests against these fail until real rects are
  // stored.
  menu_rect = inspector_rect = view_rect = qv_ui::Rect{{inf, inf}, {-inf, -inf}};
  steps = history::Steps::open(menu, stored_history, initial, done_on(initial), log);
  commands = module->commands();
  specs = module->command_specs();
  for (const CommandDesc& d : commands) {
    if (!d.shortcut) continue;
    // A shortcut that does not parse is dropped from both lists, so the menu shows no label for
    // keys that would do nothing.
    if (auto combo = keys::parse(*d.shortcut)) {
      shortcuts.emplace_back(std::string(d.id), *combo);
      shortcut_labels.emplace(std::string(d.id), std::string(*d.shortcut));
    }
  }
  const auto builtins = qv_session::builtins::specs();
  auto builtin = [&](std::string_view id) -> std::optional<CommandSpec> {
    for (const CommandSpec& s : builtins) {
      if (s.id == id) return s;
    }
    return std::nullopt;
  };
  // The module's first import command wins; the built-in one only fills the gap.
  for (const CommandSpec& s : specs) {
    if (is_import_scans_command(s.id)) {
      import_spec = s;
      break;
    }
  }
  if (!import_spec) import_spec = builtin("case.import");
  set_role_spec = builtin("case.set-role");
  remove_scan_spec = builtin("case.remove-scan");
  menu_view = menu::MenuView::make(menu);
  // An unreadable history makes the workspace read-only, and request_exit then asks instead of
  // saving by itself.
  read_only = steps.load_error.has_value();
  if (steps.load_error) {
    log_event({LogEvent::Level::Warning, "the step history of the project cannot be read: " + *steps.load_error,
               "history-unreadable", "project", {}, std::string(module->id()), false});
    toast(Toast{ToastLevel::Warning, "ws-toast-history-unreadable",
                t_args("ws-history-unreadable-detail", {{"reason", *steps.load_error}})},
          true);
  }
  for (Toast& doubt : step_panels->numbering_doubt_toasts(*initial)) toast(std::move(doubt), true);
}

Workspace::~Workspace() = default;

// Common path of create and create_headless. The project is taken apart by moving, and without one
// the workspace starts from a case with an empty name and an empty history. File, manifest and
// thumbnail are set after construction.
std::expected<std::unique_ptr<Workspace>, WorkspaceError> Workspace::build(
    std::unique_ptr<Module> module, std::optional<qv_project::Project> project,
    std::optional<std::filesystem::path> file, Options options) {
  (void)loader();
  qv_json::Value history = qv_json::Value::array();
  std::optional<qv_project::Manifest> manifest;
  std::optional<std::vector<uint8_t>> thumbnail;
  StatePtr initial;
  if (project) {
    initial = std::make_shared<const qv_case::CaseState>(std::move(project->state));
    history = std::move(project->history);
    manifest = std::move(project->manifest);
    thumbnail = std::move(project->thumbnail);
  } else {
    initial = std::make_shared<const qv_case::CaseState>(qv_case::Case::make(""));
  }
  // One worker per processor, else one; a pool that cannot start at all is
  // the caller's error to show, never a reason to stop the program.
  auto pool = options.make_jobs(0);
  if (!pool) pool = options.make_jobs(1);
  if (!pool) return std::unexpected(WorkspaceError{pool.error().message()});
  std::unique_ptr<Workspace> ws(new Workspace(std::move(module), initial, history, std::move(*pool), options));
  ws->file = std::move(file);
  ws->manifest = std::move(manifest);
  ws->thumbnail = std::move(thumbnail);
  return ws;
}

std::expected<std::unique_ptr<Workspace>, WorkspaceError> Workspace::create(std::unique_ptr<Module> module,
                                                                            std::optional<qv_project::Project> project,
                                                                            std::optional<std::filesystem::path> file,
                                                                            Options options) {
  auto ws = build(std::move(module), std::move(project), std::move(file), std::move(options));
  if (ws) (*ws)->native_dialogs = true;
  return ws;
}

std::expected<std::unique_ptr<Workspace>, WorkspaceError> Workspace::create_headless(
    std::unique_ptr<Module> module, std::optional<qv_project::Project> project,
    std::optional<std::filesystem::path> file, Options options) {
  // A headless workspace gets no viewport, and native_dialogs is not switched on as create does.
  options.viewport.reset();
  return build(std::move(module), std::move(project), std::move(file), std::move(options));
}

void Workspace::log_event(LogEvent e) const {
  if (log) log(e);
}

history::DoneTest Workspace::done_on(StatePtr state) const {
  const Module* m = module.get();
  // The test shares ownership of the state but holds the module by plain pointer, so it must not
  // outlive the module.
  return [m, state = std::move(state)](std::string_view id) { return m->leaf_done(*state, id); };
}

// --- leaving -------------------------------------------------------------------------

std::optional<WorkspaceAction> Workspace::take_action() {
  if (actions.empty()) return std::nullopt;
  WorkspaceAction a = std::move(actions.front());
  actions.pop_front();
  return a;
}

void Workspace::open_settings() { actions.push_back({WorkspaceAction::Kind::OpenSettings, {}}); }

// Compares pointers, not contents. Undoing back to the saved state is clean again, while an equal
// state built by a new edit is not.
bool Workspace::is_clean() const {
  const StatePtr& cur = undo_stack.current();
  if (cur == saved_state) return true;
  return std::any_of(clean_states.begin(), clean_states.end(), [&](const history::WeakState& w) {
    auto p = w.lock();
    // An expired entry locks to null and must not count as a match.
    return p && p == cur;
  });
}

// Unsaved work is either saved and then left, or the exit is parked in pending_exit. With clean
// work, a running save only delays the exit, and otherwise the action is queued at once.
void Workspace::request_exit(ExitKind kind) {
  const bool save_running = std::any_of(running.begin(), running.end(), [](const Running& r) { return r.is_save(); });
  if (!is_clean()) {
    // Saving without a question needs a file, write access and a save handler; if one is missing
    // the exit has to wait.
    if (!file || read_only || !parts.save_then) {
      pending_exit = kind;
    } else {
      parts.save_then(*this, kind);
    }
  } else if (save_running) {
    exit_after_save = kind;
  } else {
    actions.push_back(WorkspaceAction::of_exit(kind));
  }
}

// True means the program may quit right now. False means the request was noted and the outcome
// comes later.
bool Workspace::request_quit() {
  const bool save_running = std::any_of(running.begin(), running.end(), [](const Running& r) { return r.is_save(); });
  if (is_clean() && !save_running) return true;
  if (pending_exit) {
    // An exit that is already pending is turned into Quit, not requested a second time.
    pending_exit = ExitKind::Quit;
  } else {
    request_exit(ExitKind::Quit);
  }
  return false;
}

bool Workspace::is_leaving() const {
  const bool save_running = std::any_of(running.begin(), running.end(), [](const Running& r) { return r.is_save(); });
  return save_running || exit_after_save || pending_exit || dialog || !actions.empty();
}

bool Workspace::is_busy() const {
  // Saves do not count, so undo and redo stay possible while one runs.
  return std::any_of(running.begin(), running.end(), [](const Running& r) { return !r.is_save(); });
}

void Workspace::follow_history() {
  const StatePtr& cur = undo_stack.current();
  steps.follow(cur, done_on(cur));
}

bool Workspace::undo() {
  // The busy test comes first and short-circuits, so the stack does not move while a job other
  // than a save is running.
  if (is_busy() || !undo_stack.undo()) return false;
  follow_history();
  return true;
}

bool Workspace::redo() {
  if (is_busy() || !undo_stack.redo()) return false;
  follow_history();
  return true;
}

// Polls at least once, even with a zero timeout. After a timeout the jobs are left running. Time
// and sleep both come from the workspace's clock.
bool Workspace::wait_for_jobs(std::chrono::nanoseconds timeout) {
  const auto start = clock->now();
  while (true) {
    poll();
    if (running.empty()) return true;
    if (clock->now() - start >= timeout) return false;
    clock->sleep_for(std::chrono::milliseconds(5));
  }
}

bool Workspace::is_done(std::string_view id) const {
  const StatePtr& cur = undo_stack.current();
  // Import counts as done once there are scans and none has a provisional role. Two scans with one
  // still provisional fail here and fall through to the module and then to the step record.
  if (is_import_scans_command(id)) {
    const auto& scans = cur->case_.scans;
    if (!scans.empty() && std::none_of(scans.begin(), scans.end(), [](const qv_case::Scan& s) {
          return s.role_source == qv_case::RoleSource::Provisional;
        })) {
      return true;
    }
  }
  if (module->leaf_done(*cur, id)) return true;
  return steps.done_by_record(cur, id);
}

void Workspace::expand_all() { menu_view.expand_all(menu); }

void Workspace::set_panel_widths(float m, float i) { panel_widths = panels::PanelWidths::clamped(m, i); }

// --- menu selection -------------------------------------------------------------------

void Workspace::select_item(std::string_view id) {
  // Errors survive selecting the same item again.
  if (!selected || *selected != id) clear_step_errors();
  const qv_module_api::MenuItem* item = menu.find(id);
  const auto* leaf = item ? item->command() : nullptr;
  if (manual.tool) {
    // An open manual tool stays only if the new selection is the step it belongs to.
    if (!leaf || manual::step_of(*manual.tool) != leaf->command) close_tool();
  }
  if (!leaf || leaf->command != "aligners.teeth.build") clear_region();
  selected = std::string(id);
  // The module gets the tree's own id where the item exists, and the given text only for an
  // unknown one.
  module->select(item ? item->id : id);
  menu_view.reveal(menu, id);
}

bool Workspace::select_command(std::string_view command) {
  const auto* leaf = menu::leaf_of(menu, command);
  if (leaf) select_item(leaf->id);
  return leaf != nullptr;
}

// An item id is tried before a command name, so the item wins if both exist. The result is the id
// that was selected.
std::optional<std::string> Workspace::select_entry(std::string_view id) {
  if (const auto* item = menu.find(id)) {
    select_item(item->id);
    return std::string(item->id);
  }
  if (const auto* leaf = menu::leaf_of(menu, id)) {
    select_item(leaf->id);
    return std::string(leaf->id);
  }
  return std::nullopt;
}

// Follows the filter but ignores folding, so items inside collapsed groups are listed too.
std::vector<std::string_view> Workspace::visible_menu_ids() const {
  const auto visible = menu::filter_ids(menu, menu_view.filter, [](const auto& item) { return t(item.label_key); });
  std::vector<std::string_view> out;
  auto w = menu.iter();
  while (auto e = w.next()) {
    if (!visible || visible->contains(e->second->id)) out.push_back(e->second->id);
  }
  return out;
}

void Workspace::left_panel(qv_ui::Ui& ui) {
  const MenuTree& tree = menu;
  // Each command is tested once up front, because drawing asks for the same ids several times: for
  // the rows, the next step and the footer.
  std::set<std::string_view> done;
  for (std::string_view id : tree.command_ids()) {
    if (is_done(id)) done.insert(id);
  }
  menu::MenuView mv = std::move(menu_view);
  const menu::MenuContext mc{tree, [&](std::string_view id) { return done.contains(id); }, shortcut_labels,
                             selected ? std::optional<std::string_view>(*selected) : std::nullopt};
  const auto activated = menu::show(ui, mv, mc);
  menu_view = std::move(mv);
  // Selection waits until drawing is over and menu_view is back in place. The context holds a view
  // of the selected text, which select_item replaces, and reveal opens groups in menu_view, which
  // moving mv back later would overwrite.
  for (const std::string& id : activated) select_item(id);
}

}  // namespace qv_workspace::workspace
