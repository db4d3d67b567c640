#pragma once
// What the workspace shell is joined to: the 3D view with its toast stack,
// the step panels with their manual tools, the scan and print windows and
// the native dialogs. Each is a small interface whose default does nothing
// (a closed window, no view), which is also what a headless workspace has.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"
#include "qv_scan_window/types.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/history.hpp"
#include "qv_workspace/core/keys.hpp"

namespace qv_workspace::workspace {

class Workspace;
using qv_module_api::Toast;
// What the scan window scans for: the roles it offers, a caption, the
// words of its hand-over button.
using qv_scan_window::ScanTarget;

// The centre of the screen as the view draws it: the 3D view over the rest
// of the screen with the toast stack last. The view switches, the
// selection, the manual tools and the tooth region are the workspace's
// `view`, `selection`, `manual` and `region`.
class ViewLink {
 public:
  virtual ~ViewLink() = default;
  virtual void centre(Workspace& ws, qv_ui::Ui& ui);
  // Files were dropped on the window this frame: the view shows its drop
  // overlay while it draws.
  virtual void show_drop() {}
};

// The blocks of a step's inspector panel, drawn in this order by the
// inspector: not-applicable notice, results, params (under "ws-fn-params"),
// corrections and extra corrections (under "ws-fn-manual").
enum class PanelBlock : uint8_t { NotApplicable, Results, Params, Corrections, ExtraCorrections };

// The step panels: reports and toasts read from command outputs, the
// stored step settings and the manual tools.
class StepLink {
 public:
  virtual ~StepLink() = default;
  // Whether the step has that block in the current mode (advanced options
  // on or off), so the inspector can title its sections.
  virtual bool has_panel(std::string_view /*step*/, PanelBlock, bool /*advanced*/) const { return false; }
  // Draws the block of the open step. For `NotApplicable`: true when the
  // step does not apply (a notice was drawn and the rest is skipped); for
  // the others: true when something was drawn.
  virtual bool panel(Workspace&, qv_ui::Ui&, std::string_view /*step*/, PanelBlock) { return false; }
  virtual std::vector<Toast> numbering_doubt_toasts(const qv_case::CaseState&) const { return {}; }
  // The parameters a menu leaf runs with.
  virtual qv_json::Value run_params(std::string_view, const qv_case::CaseState&) const {
    return qv_json::Value::object();
  }
  // A step's report toast and whether it stays until dismissed.
  virtual std::optional<std::pair<Toast, bool>> report(std::string_view, const qv_json::Value&) const {
    return std::nullopt;
  }
  virtual std::vector<Toast> marks_toasts(const qv_json::Value&) const { return {}; }
  virtual std::vector<Toast> warning_toasts(const qv_json::Value&) const { return {}; }
  virtual std::vector<Toast> step_warning_toasts(const qv_json::Value&) const { return {}; }
  virtual std::optional<Toast> outdated_toast(const qv_json::Value&) const { return std::nullopt; }
  // The staging warnings of a planning run's output, kept per arch.
  virtual void record_staging(const qv_json::Value& /*command output*/, const qv_case::CaseState&) {}

  // Opens a manual tool into the workspace's `manual` (closing is the
  // workspace's own `close_tool`).
  virtual void open_tool(Workspace&, function::Tool) {}
  // The numbering-sequence and bite-tool keys, tested before every other
  // key of the frame (only while no text field has the keyboard).
  virtual void tool_keys(Workspace&, keys::KeyInput&) {}
  // Draws a section of a command's inspector card by its panel name
  // ("segment_params", "bite_results", ...; "tool_controls" for the open
  // tool's controls). False when the panel draws the whole card instead.
  virtual bool section(Workspace&, qv_ui::Ui&, std::string_view /*panel*/) { return false; }
};

// A folder deleted with its last owner.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A scan finished in the scan window, waiting for its import.
struct ScanOutput {
  std::filesystem::path mesh;
  std::shared_ptr<TempFolder> folder;
  uint64_t request = 0;
  qv_case::ScanRole role = qv_case::ScanRole::Upper;
};

struct ScanFailure {
  std::string code;
  std::string detail;
};

// The scan window of the workspace. Its commands run in its own queue; the
// workspace only aims it, shows it and imports what it hands over.
class ScanWindow {
 public:
  virtual ~ScanWindow() = default;
  virtual void poll() {}
  virtual std::vector<ScanOutput> take_outputs() { return {}; }
  virtual void output_done(uint64_t, std::expected<qv_json::Value, ScanFailure>) {}
  virtual bool is_open() const { return false; }
  virtual void show(qv_ui::Ui&) {}
  // Shows the window aimed at `target` and looks for devices again.
  virtual void open(ScanTarget) {}
  // Aims the window without showing it.
  virtual void set_target(ScanTarget) {}
  // Queues a scanner or turntable command for the host: its ticket, or
  // why it is refused ("unknown scan command ...").
  virtual std::expected<uint64_t, std::string> start_command(std::string_view id, qv_json::Value /*params*/) {
    return std::unexpected("no scan window here for " + std::string(id));
  }
  // Nothing while the ticket's command is queued or running (or the ticket
  // is unknown or taken); then, once, its output or "code: detail".
  virtual std::optional<std::expected<qv_json::Value, std::string>> take_result(uint64_t /*ticket*/) {
    return std::nullopt;
  }
};

struct PrintEvent {
  std::vector<std::string> ids;
  std::vector<std::filesystem::path> files;
};

class PrintWindow {
 public:
  virtual ~PrintWindow() = default;
  virtual void poll() {}
  virtual std::vector<PrintEvent> take_events() { return {}; }
  // Opens the window for a command output that holds "print_parts".
  virtual void open(const qv_json::Value&) {}
  virtual bool is_open() const { return false; }
  virtual void show(qv_ui::Ui&) {}
};

// --- leaving, saving and the native dialogs ------------------------------------

enum class ExitKind : uint8_t { Home = 0, Close = 1, Quit = 2 };

struct LeafAnswer {
  std::string command;
  std::optional<std::filesystem::path> path;  // none: cancelled
};

struct DialogAnswer {
  struct Import {
    std::vector<std::filesystem::path> files;
    std::optional<qv_case::ScanRole> role;
  };
  struct Save {
    std::optional<std::filesystem::path> path;  // none: cancelled
    std::optional<ExitKind> exit;
  };
  std::variant<Import, Save, LeafAnswer> answer;
  // Why no dialog could be shown (the answer then holds nothing chosen).
  std::optional<std::string> failure;
};

// One dialog's answer, sent from its thread and received by `poll` without
// waiting. A sender dropped without sending counts as gone.
class DialogSender;
class DialogReceiver {
 public:
  struct Waiting {};
  struct Gone {};
  std::variant<Waiting, Gone, DialogAnswer> try_receive();
  struct State;  // shared with the sender

 private:
  friend std::pair<DialogSender, DialogReceiver> dialog_channel();
  std::shared_ptr<State> state_;
};
class DialogSender {
 public:
  DialogSender(DialogSender&&) noexcept = default;
  DialogSender& operator=(DialogSender&&) noexcept = default;
  ~DialogSender();
  void send(DialogAnswer answer);

 private:
  DialogSender() = default;
  friend std::pair<DialogSender, DialogReceiver> dialog_channel();
  std::shared_ptr<DialogReceiver::State> state_;
};
std::pair<DialogSender, DialogReceiver> dialog_channel();

// A save in progress, run by the saving code; it never changes the case.
class SaveTask {
 public:
  virtual ~SaveTask() = default;
  virtual bool is_finished() const = 0;
  // Lands the finished save on the workspace (called once).
  virtual void finish(Workspace& ws) = 0;
};

// The rest of the shell around the frame: bars, inspector, timeline,
// modals' content, saving and importing. An empty slot draws or does
// nothing.
struct ShellParts {
  std::function<void(Workspace&, qv_ui::Ui&)> top_bar, status_bar, inspector, timeline;
  // Modal contents: an answer index, -1 when the modal asks to close, none
  // while it stays open.
  std::function<std::optional<int>(Workspace&, qv_ui::Ui&)> confirm_exit, confirm_remove;
  // True when the shortcut list is done.
  std::function<bool(Workspace&, qv_ui::Ui&)> help;
  std::function<void(Workspace&, std::optional<ExitKind>)> save_then, request_save_dialog;
  std::function<void(Workspace&, std::optional<qv_case::ScanRole>)> request_import_dialog;
  std::function<void(Workspace&, const qv_module_api::MenuItem&)> request_leaf_dialog;
  std::function<void(Workspace&, const DialogAnswer::Import&)> import_files;
  std::function<void(Workspace&, const DialogAnswer::Save&)> save_answer;
  std::function<void(Workspace&, const LeafAnswer&)> leaf_answer;
  std::function<void(Workspace&, std::vector<std::filesystem::path>)> import_dropped;
  std::function<void(Workspace&, const qv_json::Uuid&)> remove_scan;
  // Asks to remove a scan: the confirmation, or the toast of its lock.
  std::function<void(Workspace&, const qv_json::Uuid&)> ask_remove_scan;
  // The autosave clock; a delay after which a repaint is wanted.
  std::function<std::optional<qv_ui::Duration>(Workspace&, double now)> autosave_tick;
  std::function<void(Workspace&, keys::KeyInput&)> timeline_keys;
};

}  // namespace qv_workspace::workspace
