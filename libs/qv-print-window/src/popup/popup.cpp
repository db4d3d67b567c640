/*
 * Keeps the state of the print popup: the chosen parts, the resin, and a phase that goes from Idle
 * through Preparing to Ready, then to Saving and back to Ready. The view's acts enter through
 * apply(), which can start a worker or a folder dialog on another thread. poll() has to be called
 * repeatedly, because it collects their results, moves the phase on and queues the events that
 * take_events() hands out. A change to the choice or the resin goes through invalidate(), which
 * throws a Ready result away.
 */
#include "qv_print_window/popup/popup.hpp"

#include <expected>
#include <mutex>
#include <system_error>
#include <thread>

#include "qv_diagnostics/layer/layer.hpp"
#include "qv_print_window/messages.hpp"

namespace qv_print_window {

namespace {

// A status that is not text, or is an unknown word, counts as Missing, so such a part starts
// chosen if it has a path.
PartStatus status_of(const qv_json::Value& v) {
  if (!v.is_string()) return PartStatus::Missing;
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "queued") return PartStatus::Queued;
  if (s == "sent") return PartStatus::Sent;
  if (s == "printed") return PartStatus::Printed;
  if (s == "failed") return PartStatus::Failed;
  if (s == "reprint") return PartStatus::Reprint;
  return PartStatus::Missing;
}

bool starts_chosen(const PrintItem& i) {
  return i.path && (i.status == PartStatus::Missing || i.status == PartStatus::Failed || i.status == PartStatus::Reprint);
}

}  // namespace

// Shared by the popup and the detached dialog thread; m guards both fields. If ended is set
// without an answer, the dialog call threw, and poll() then does nothing, as for a cancel.
struct PrintPopup::DialogSlot {
  std::mutex m;
  // The chosen folders (empty: cancelled), or why the dialog failed.
  std::optional<std::expected<std::vector<fs::path>, std::string>> answer;
  bool ended = false;
};

// Gives nullopt only when the output is not an object or holds no print_parts array. An entry
// without a text id is skipped, and an empty array still gives a request, with no items.
std::optional<PrintRequest> PrintRequest::from_output(const qv_json::Value& out) {
  if (!out.is_object()) return std::nullopt;
  auto parts = out.find("print_parts");
  if (parts == out.end() || !parts->is_array()) return std::nullopt;
  PrintRequest r;
  for (const auto& e : *parts) {
    if (!e.is_object()) continue;
    auto id = e.find("id");
    if (id == e.end() || !id->is_string()) continue;
    PrintItem item;
    item.id = id->get<std::string>();
    auto label = e.find("label");
    item.label = label != e.end() && label->is_string() ? label->get<std::string>() : item.id;
    auto path = e.find("path");
    // A part without a path is still listed but cannot be chosen: starts_chosen(), set_chosen()
    // and the bulk acts in apply() all test for it.
    if (path != e.end() && path->is_string()) item.path = fs::path(path->get<std::string>());
    auto status = e.find("status");
    item.status = status != e.end() ? status_of(*status) : PartStatus::Missing;
    r.items.push_back(std::move(item));
  }
  auto dir = out.find("export_dir");
  if (dir != out.end() && dir->is_string()) r.export_dir = fs::path(dir->get<std::string>());
  return r;
}

PrintPopup::PrintPopup(resin::ResinStore store, PopupEnv env)
    : store_(std::move(store)), env_(std::move(env)), profile_(qv_print::profile::saturn_4_ultra_16k()) {
  resin_ = store_.load();
}

// The phase's worker, if any, is dropped with it: cancelled, never waited for.
PrintPopup::~PrintPopup() = default;

// The assignment destroys the old phase, so a pointer into phase_ from std::get_if is dead after
// this call. Callers first copy out what they still need.
void PrintPopup::set_phase(Phase p) { phase_ = std::move(p); }

// Only gives up the popup's share of the slot. A dialog on screen stays open, and its thread
// writes an answer that is not read.
void PrintPopup::drop_dialog() { dialog_.reset(); }

// Resets the phase and the dialog, so late results of an earlier request cannot reach the new
// rows. The resin and any events not yet taken are kept.
void PrintPopup::open(const PrintRequest& request) {
  set_phase(phase::Idle{});
  rows_.clear();
  for (const auto& i : request.items) rows_.push_back(Row{i.id, i.label, i.path, i.status, starts_chosen(i)});
  export_dir_ = request.export_dir;
  plate_ = 0;
  message_.reset();
  drop_dialog();
  open_ = true;
}

void PrintPopup::close() {
  open_ = false;
  set_phase(phase::Idle{});
  drop_dialog();
  form_.reset();
}

// A Saved message stays, because its files were written whatever is chosen now. Phases other than
// Ready are left alone.
void PrintPopup::invalidate() {
  if (std::holds_alternative<phase::Ready>(phase_)) set_phase(phase::Idle{});
  if (message_ && !std::holds_alternative<message::Saved>(*message_)) message_.reset();
}

// Acts on the first row with this id. An unknown id changes nothing and keeps a Ready result.
void PrintPopup::set_chosen(std::string_view id, bool chosen) {
  for (auto& r : rows_) {
    if (r.id != id) continue;
    r.chosen = chosen && r.path.has_value();
    invalidate();
    return;
  }
}

// The new values are used even when saving fails; the returned error only tells the caller that
// the store did not take them.
std::expected<void, std::error_code> PrintPopup::set_resin(resin::Resin r) {
  auto saved = store_.save(r);
  resin_ = std::move(r);
  resin_changed_ = false;
  form_.reset();
  invalidate();
  return saved;
}

bool PrintPopup::busy() const {
  return std::holds_alternative<phase::Preparing>(phase_) || std::holds_alternative<phase::Saving>(phase_);
}

// prepare() relies on this check when it dereferences resin_.
bool PrintPopup::can_prepare() const {
  const bool any = std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.chosen; });
  return resin_ && any && !busy();
}

qv_print::job::PrintJob PrintPopup::job() const {
  qv_print::job::PrintJob j;
  j.profile = profile_;
  if (resin_) j.settings = resin_->job_settings();
  j.density_g_ml = resin_ ? resin_->density_g_ml : 0.0f;
  j.support_params.tip_d_mm = tip_mm;
  j.support_params.shaft_d_mm = shaft_mm;
  j.support_params.raft_mm = raft_mm;
  j.support_params.spacing_mm = 2.5f;
  j.support_params.overhang_deg = 45.0f;
  // Supports and orientation take their layer height from the job settings, so those must be
  // filled in first.
  j.support_params.layer_um = j.settings.layer_um;
  j.gap_mm = gap_mm;
  j.margin_mm = margin_mm;
  j.orient_params = qv_print::orient::OrientParams{};
  j.orient_params.layer_um = j.settings.layer_um;
  return j;
}

bool PrintPopup::prepare() {
  if (!can_prepare()) return false;
  // Edits flagged by SettingsChanged are written here, not at each change. A failed write is only
  // logged, and the preparation goes on with the values in memory.
  if (resin_changed_) {
    if (auto s = store_.save(*resin_); !s)
      qv_diagnostics::layer::log(spdlog::level::warn, "qv_print_ui",
                                 "the resin was not saved: " + s.error().message(), {{"code", "print-resin-write"}});
    resin_changed_ = false;
  }
  const auto j = job();
  message_.reset();
  // Validated before a thread starts, so a bad value is shown at once and the phase stays as it
  // was.
  if (auto v = j.validate(); !v) {
    message_ = message::Failed{Failure::of_job(v.error())};
    return false;
  }
  std::vector<work::Source> sources;
  for (const auto& r : rows_)
    if (r.chosen && r.path) sources.push_back({r.id, *r.path});
  plate_ = 0;
  // The worker gets its own copy of the paths and the job, so edits made to the popup while it
  // runs do not reach it.
  auto w = work::Worker<work::Prepared>::spawn(
      "qv-print-prep", [sources = std::move(sources), j](const work::CancelFlag& c, work::Progress& p) mutable {
        return work::prepare(std::move(sources), j, c, p);
      });
  set_phase(phase::Preparing{std::move(w)});
  return true;
}

// Saves only from Ready. A folder picked after invalidate() has dropped the result is therefore
// ignored.
bool PrintPopup::start_save(bool models, fs::path folder) {
  auto* ready = std::get_if<phase::Ready>(&phase_);
  if (!ready) return false;
  message_.reset();
  // Copied out because set_phase() below destroys Ready. The worker's share keeps the plates alive
  // if the popup closes, and the phase's share lets poll() return to Ready.
  auto prepared = ready->prepared;
  // The operating system's files are never destroyed; a share of them owns nothing.
  std::shared_ptr<work::FileSystem> files =
      env_.files ? env_.files : std::shared_ptr<work::FileSystem>(&work::os_files(), [](work::FileSystem*) {});
  auto w = work::Worker<work::Saved>::spawn(
      "qv-print-save", [prepared, folder = std::move(folder), models, files](const work::CancelFlag& c,
                                                                            work::Progress& p) {
        return models ? work::save_plate_models(*prepared, folder, c, p, *files)
                      : work::save_files(*prepared, folder, c, p, *files);
      });
  set_phase(phase::Saving{std::move(w), std::move(prepared), models});
  return true;
}

void PrintPopup::ask_folder(bool models) {
  qv_ui::DialogRequest req;
  req.kind = qv_ui::DialogRequest::Kind::Folder;
  req.title = t(models ? "print-dialog-models" : "print-dialog-files");
  if (export_dir_) {
    std::error_code ec;
    if (fs::is_directory(*export_dir_, ec)) req.start = *export_dir_;
  }
  // The thread owns the seam and the slot: the window may go away while
  // the dialog is open, and nothing ever waits for the user's answer.
  std::shared_ptr<qv_ui::FileDialogs> dialogs = env_.dialogs;
  if (!dialogs) dialogs = std::make_shared<qv_ui::ZenityDialogs>();
  auto slot = std::make_shared<DialogSlot>();
  // Asking again replaces the earlier question, so only the latest dialog can start a save.
  drop_dialog();
  try {
    std::thread([req, dialogs, slot] {
      work::detail::name_thread("qv-print-folder");
      std::optional<std::expected<std::vector<fs::path>, std::string>> got;
      // An exception leaving a thread function would end the program; caught here, it leaves got
      // empty.
      try {
        auto r = dialogs->choose(req);
        if (r) got.emplace(std::move(*r));
        else got.emplace(std::unexpected(r.error().message()));
      } catch (...) {
      }
      std::lock_guard lock(slot->m);
      // Set under the same lock as ended, so poll() cannot see the end without the answer that
      // goes with it.
      slot->answer = std::move(got);
      slot->ended = true;
    }).detach();
  } catch (const std::system_error& e) {
    report(Failure::internal(std::string("cannot open the folder dialog: ") + e.what()));
    return;
  }
  // Set only once the thread has started; otherwise poll() would keep checking a slot that never
  // ends.
  dialog_ = Dialog{models, std::move(slot)};
}

void PrintPopup::report(const Failure& f) {
  if (f.code == "print-cancelled") {
    message_ = message::Cancelled{};
    return;
  }
  qv_diagnostics::layer::log(spdlog::level::warn, "qv_print_ui", "print: " + f.detail, {{"code", f.code}});
  message_ = message::Failed{f};
}

void PrintPopup::poll() {
  if (dialog_) {
    std::optional<std::expected<std::vector<fs::path>, std::string>> got;
    bool ended = false;
    {
      // The lock ends with this block, before drop_dialog() can free the slot and the mutex in it.
      std::lock_guard lock(dialog_->slot->m);
      ended = dialog_->slot->ended;
      got = std::move(dialog_->slot->answer);
    }
    if (ended) {
      const bool models = dialog_->models;
      drop_dialog();
      // A failed dialog is reported, no answer or an empty list does nothing, and otherwise the
      // first folder is used.
      if (got && !*got) {
        report(Failure::internal("cannot open the folder dialog: " + got->error()));
      } else if (got && !(*got)->empty()) {
        start_save(models, std::move((*got)->front()));
      }
    }
  }
  if (auto* p = std::get_if<phase::Preparing>(&phase_)) {
    if (auto got = p->worker.try_take()) {
      if (*got) {
        set_phase(phase::Ready{std::make_shared<const work::Prepared>(std::move(**got))});
      } else {
        const Failure f = got->error();
        set_phase(phase::Idle{});
        report(f);
      }
    }
  } else if (auto* s = std::get_if<phase::Saving>(&phase_)) {
    if (auto got = s->worker.try_take()) {
      // Copied out first, since set_phase() below destroys the Saving phase that s points into.
      auto prepared = s->prepared;
      const bool models = s->models;
      if (*got) {
        // Only print files make an event; saved models just show the message.
        if (!models) events_.push_back(PrintEvent{prepared->ids(), (*got)->files});
        message_ = message::Saved{(*got)->files, models, (*got)->leftovers};
        set_phase(phase::Ready{std::move(prepared)});
      } else {
        const Failure f = got->error();
        // The plates survive a failed save, so it can be tried again without a new preparation.
        set_phase(phase::Ready{std::move(prepared)});
        report(f);
      }
    }
  }
}

// Only asks the worker to stop. The phase, and with it busy(), stays until poll() takes the
// worker's result.
void PrintPopup::cancel() {
  if (auto* p = std::get_if<phase::Preparing>(&phase_)) p->worker.cancel();
  if (auto* s = std::get_if<phase::Saving>(&phase_)) s->worker.cancel();
}

// Leaves the queue empty, so an event is handed out once.
std::vector<PrintEvent> PrintPopup::take_events() { return std::exchange(events_, {}); }

void PrintPopup::apply(view::Acts acts) {
  using namespace view::act;
  for (auto& a : acts) {
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Close>) {
            close();
          } else if constexpr (std::is_same_v<T, Prepare>) {
            prepare();
          } else if constexpr (std::is_same_v<T, Cancel>) {
            cancel();
          } else if constexpr (std::is_same_v<T, SaveFiles> || std::is_same_v<T, SaveModels>) {
            const bool models = std::is_same_v<T, SaveModels>;
            // With dialogs on, export_dir_ is just the starting folder; with them off, it is the
            // target itself and must be set.
            if (folder_dialogs)
              ask_folder(models);
            else if (!export_dir_)
              message_ = message::Failed{{"print-no-folder", "no folder to save in"}};
            else
              start_save(models, *export_dir_);
          } else if constexpr (std::is_same_v<T, OpenForm>) {
            form_ = form::ResinForm::from_resin(resin_);
          } else if constexpr (std::is_same_v<T, FormDone>) {
            if (!x.resin) {
              form_.reset();
            } else if (auto s = set_resin(std::move(*x.resin)); !s) {
              // Set after set_resin(), whose invalidate() would otherwise wipe it.
              message_ = message::Failed{{"print-write", "the resin values were not saved: " + s.error().message()}};
            }
          } else if constexpr (std::is_same_v<T, Choose>) {
            if (x.row < rows_.size()) set_chosen(std::string(rows_[x.row].id), x.chosen);
          } else if constexpr (std::is_same_v<T, ChooseAll>) {
            for (auto& r : rows_) r.chosen = x.chosen && r.path.has_value();
            invalidate();
          } else if constexpr (std::is_same_v<T, ChooseMissing>) {
            for (auto& r : rows_)
              r.chosen = r.path && r.status != PartStatus::Queued && r.status != PartStatus::Sent &&
                         r.status != PartStatus::Printed;
            invalidate();
          } else if constexpr (std::is_same_v<T, SetPlate>) {
            // The choice and the resin are untouched, so a Ready result stays.
            plate_ = x.plate;
          } else if constexpr (std::is_same_v<T, SettingsChanged>) {
            resin_changed_ = true;
            invalidate();
          }
        },
        a);
  }
}

}  // namespace qv_print_window
