#pragma once
// The print window of the workspace: what it holds, how it opens with the
// printable aligners of the print command, which ones are chosen, and how a
// print is prepared and saved on worker threads ("qv-print-prep",
// "qv-print-save", the folder dialog on "qv-print-folder") whose outcome the
// window takes once a frame without waiting. Everything here runs on the UI
// thread; `show` draws it and applies the frame's actions.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_print/profile/profile.hpp"
#include "qv_print_window/form/form.hpp"
#include "qv_print_window/resin/resin.hpp"
#include "qv_print_window/view/act.hpp"
#include "qv_print_window/work/prepare.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/platform/platform.hpp"

namespace qv_print_window {

namespace fs = std::filesystem;
using work::Failure;

enum class PartStatus : uint8_t { Missing = 0, Queued = 1, Sent = 2, Printed = 3, Failed = 4, Reprint = 5 };

struct PrintItem {
  std::string id;
  std::string label;
  std::optional<fs::path> path;
  PartStatus status = PartStatus::Missing;
  bool operator==(const PrintItem&) const = default;
};

struct PrintRequest {
  std::vector<PrintItem> items;
  std::optional<fs::path> export_dir;
  // From the output of "aligners.production.print": none unless it is an
  // object with an array "print_parts"; elements without a text "id" are skipped.
  static std::optional<PrintRequest> from_output(const qv_json::Value& output);
};

struct Row {
  std::string id;
  std::string label;
  std::optional<fs::path> path;
  PartStatus status = PartStatus::Missing;
  bool chosen = false;  // never without a path
  bool operator==(const Row&) const = default;
};

// Print files saved by the window, for the workspace to mark as sent.
struct PrintEvent {
  std::vector<std::string> ids;
  std::vector<fs::path> files;
  bool operator==(const PrintEvent&) const = default;
};

namespace phase {
struct Idle {};
struct Preparing {
  work::Worker<work::Prepared> worker;
};
struct Ready {
  std::shared_ptr<const work::Prepared> prepared;
};
struct Saving {
  work::Worker<work::Saved> worker;
  std::shared_ptr<const work::Prepared> prepared;
  bool models = false;
};
}  // namespace phase
using Phase = std::variant<phase::Idle, phase::Preparing, phase::Ready, phase::Saving>;

namespace message {
struct Failed {
  Failure failure;
  bool operator==(const Failed&) const = default;
};
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
struct Saved {
  std::vector<fs::path> files;
  bool models = false;
  std::vector<std::string> leftovers;  // plate files of an earlier save left in the folder
  bool operator==(const Saved&) const = default;
};
}  // namespace message
using Message = std::variant<message::Failed, message::Cancelled, message::Saved>;

// The seams of the window: the native folder dialog (the program's own
// dialog seam) and the files of saves.
struct PopupEnv {
  std::shared_ptr<qv_ui::FileDialogs> dialogs;  // none: zenity
  // Shared with the save threads, which may outlive the window.
  std::shared_ptr<work::FileSystem> files;      // none: the operating system's
};

class PrintPopup {
 public:
  explicit PrintPopup(resin::ResinStore store = {}, PopupEnv env = {});
  // Returns at once: every worker is cancelled and its thread left to end
  // on its own, as is a folder dialog still open; their results are dropped.
  ~PrintPopup();
  PrintPopup(const PrintPopup&) = delete;
  PrintPopup& operator=(const PrintPopup&) = delete;

  void open(const PrintRequest& request);
  void close();
  void set_chosen(std::string_view id, bool chosen);
  // Saves through the store; the values are taken whatever the result.
  std::expected<void, std::error_code> set_resin(resin::Resin r);
  bool can_prepare() const;
  bool prepare();
  bool start_save(bool models, fs::path folder);
  void ask_folder(bool models);
  void poll();
  void cancel();
  bool busy() const;
  // Saved print files since the last call.
  std::vector<PrintEvent> take_events();

  // The frame: poll, draw when open, apply the actions.
  void show(qv_ui::Ui& ui);
  void contents(qv_ui::Ui& ui, bool advanced, view::Acts& acts);
  void apply(view::Acts acts);

  // Drawing elements (view).
  void left(qv_ui::Ui& ui, bool advanced, float height, view::Acts& acts);
  void printer_section(qv_ui::Ui& ui);
  void parts_section(qv_ui::Ui& ui, view::Acts& acts);
  void resin_section(qv_ui::Ui& ui, view::Acts& acts);
  void advanced_sections(qv_ui::Ui& ui, view::Acts& acts);
  void right(qv_ui::Ui& ui, bool advanced, view::Acts& acts);
  void progress(qv_ui::Ui& ui, work::Step step, float fraction, view::Acts& acts);
  void fitting_view(qv_ui::Ui& ui, const work::Prepared& prepared);
  void message_view(qv_ui::Ui& ui);

  // State, read by the host and the tests.
  const Phase& phase() const { return phase_; }
  const std::vector<Row>& rows() const { return rows_; }
  const std::optional<Message>& message() const { return message_; }
  const std::optional<resin::Resin>& resin() const { return resin_; }
  const std::optional<form::ResinForm>& resin_form() const { return form_; }
  const qv_print::profile::PrinterProfile& profile() const { return profile_; }
  const std::optional<fs::path>& export_dir() const { return export_dir_; }
  bool is_open() const { return open_; }
  bool dialog_pending() const { return dialog_.has_value(); }
  uint64_t plate() const { return plate_; }
  bool resin_changed() const { return resin_changed_; }
  // The support, spacing and other print settings the sliders edit.
  float tip_mm = 0.35f, shaft_mm = 1.0f, raft_mm = 1.0f, gap_mm = 3.0f, margin_mm = 4.0f;
  bool folder_dialogs = false;
  qv_print::job::PrintJob job() const;
  // The resin the print settings edit in place (none without a resin).
  std::optional<resin::Resin>& resin_values() { return resin_; }

 private:
  // The folder dialog's answer, written once by its detached thread.
  struct DialogSlot;
  struct Dialog {
    bool models = false;
    std::shared_ptr<DialogSlot> slot;
  };
  void set_phase(Phase p);
  void drop_dialog();
  void invalidate();
  void report(const Failure& f);

  resin::ResinStore store_;
  PopupEnv env_;
  std::optional<Dialog> dialog_;
  Phase phase_;
  std::vector<Row> rows_;
  qv_print::profile::PrinterProfile profile_;
  std::vector<PrintEvent> events_;
  std::optional<fs::path> export_dir_;
  std::optional<resin::Resin> resin_;
  std::optional<form::ResinForm> form_;
  std::optional<Message> message_;
  uint64_t plate_ = 0;
  bool open_ = false;
  bool resin_changed_ = false;
  bool modal_shown_ = false;
};

}  // namespace qv_print_window
