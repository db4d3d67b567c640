// The scan window host: the command queue, its one worker thread, the
// hand-off of exported scans to the host, the commands of the control
// bridge and the close confirmation.
#include <algorithm>

#include "popup/kit.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_scanner/rig/control/rig.hpp"

namespace qv_scan_window {

using qv_json::Value;

ScanPopup::ScanPopup(std::optional<popup::RenderState> render_state)
    : ui(std::move(render_state)), shared_(std::make_shared<Shared>()) {}

// A running command holds the shared lock until it returns, so cancelling comes first to shorten
// the wait for the lock below. The controller is closed under that lock, never in the middle of a
// command.
ScanPopup::~ScanPopup() {
  if (active_) active_->handle.ctx().cancel_token().cancel();
  {
    std::lock_guard g(shared_->lock);
    shared_->controller.close();
  }
  // The job system joins its worker when it goes; queued commands never run.
  queue_.clear();
  jobs_.reset();
}

// Pumping after each enqueue starts the first command at once if nothing else runs; the second
// then waits in the queue. If no job system can be made, each pump ends its own command with the
// failure.
void ScanPopup::open(ScanTarget target) {
  ui.set_target(std::move(target));
  ui.open = true;
  enqueue("scan.devices", nullptr, false);
  pump();
  enqueue("turntable.devices", Value{{"timeout_s", 1.0}}, false);
  pump();
}

// Only queues the command; nothing starts until pump runs. With for_host set, the outcome is kept
// under the returned id for take_result, otherwise it reaches just the window.
uint64_t ScanPopup::enqueue(std::string command, Value params, bool for_host) {
  const uint64_t id = next_id_++;
  queue_.push_back({std::move(command), std::move(params), id, for_host});
  return id;
}

std::vector<std::string> ScanPopup::queued() const {
  std::vector<std::string> out;
  for (const auto& p : queue_) out.push_back(p.command);
  return out;
}

std::optional<std::string> ScanPopup::running() const {
  if (!active_) return std::nullopt;
  return active_->command;
}

// Runs on the worker thread, so it works on its arguments and the shared state alone and leaves
// the window's own members to poll on the calling side.
ScanPopup::JobResult ScanPopup::body(const std::string& command, const Value& params, Shared& shared,
                                     const qv_jobs::JobCtx& ctx) {
  if (command == "turntable.devices") {
    // Listens for up to its timeout: never with the controller held.
    auto r = qv_scanner::rig::control::turntable_devices(params);
    if (!r) return std::unexpected(ScanFailure::of(r.error()));
    return JobValue{std::move(*r), nullptr};
  }
  // Held for the whole command. The drawing side takes this lock with try_to_lock, so a long
  // command does not stall a frame.
  std::lock_guard g(shared.lock);
  auto& c = shared.controller;
  if (command == "scan.import") {
    // There are two layers here: an outer error for bad parameters, and an inner empty value for
    // no role, which is passed on as null.
    auto role = qv_scanner::control::import_role(params);
    if (!role) return std::unexpected(ScanFailure::of(role.error()));
    auto dir = TempDir::create();
    if (!dir) return std::unexpected(ScanFailure("import", dir.error()));
    std::optional<std::string_view> r;
    if (*role) r = **role;
    auto path = c.export_mesh_for_import((*dir)->path(), r);
    if (!path) return std::unexpected(ScanFailure::of(path.error()));  // the folder goes with `dir`
    Value v{{"path", qv_json::utf8_lossy(path->string())}, {"role", *role ? Value(**role) : Value(nullptr)}};
    // The folder travels with the path so the exported file outlives this function. A set dir is
    // also how poll recognises an export that the host still has to take.
    return JobValue{std::move(v), std::move(*dir)};
  }
  if (command == "popup.finish-ended") {
    c.finish_ended();
    return JobValue{nullptr, nullptr};
  }
  // The controller gets a callback rather than a flag, so a cancel issued while the command runs
  // can be seen by it.
  auto r = c.execute(command, params, [&ctx] { return ctx.is_cancelled(); });
  if (!r) return std::unexpected(ScanFailure::of(r.error()));
  return JobValue{std::move(*r), nullptr};
}

// The common end of a command, except for a successful export, which ends in output_done. The
// window closes only if scan.close succeeded.
void ScanPopup::finish(const Pending& p, const Result& r) {
  if (!r) log_failure(p.command, r.error());
  ui.after(p.command, r);
  if (p.command == "scan.close" && r) ui.close();
  if (p.for_host) results_.insert_or_assign(p.id, r);
}

void ScanPopup::pump() {
  if (active_ || awaiting_ || queue_.empty()) return;
  Pending p = std::move(queue_.front());
  queue_.pop_front();
  // The job system is made on first use. If that fails, this command ends with the error, jobs_
  // stays empty and the next pump tries again.
  if (!jobs_) {
    auto j = make_jobs ? make_jobs() : qv_jobs::JobSystem::create(1);
    if (!j) {
      finish(p, std::unexpected(ScanFailure("device", j.error().message())));
      return;
    }
    jobs_.emplace(std::move(*j));
  }
  // The job gets its own reference to the shared state and its own copies of the command and
  // parameters, so it does not depend on this object or on the queue entry.
  auto shared = shared_;
  auto handle = jobs_->spawn("scan-job", [command = p.command, params = p.params,
                                          shared](const qv_jobs::JobCtx& ctx) {
    return body(command, params, *shared, ctx);
  });
  active_.emplace(Active{p.command, std::move(handle), p.id, p.for_host});
}

// Collects a finished command, hands its result on and starts the next. It must be called
// repeatedly, since nothing here reports the end of a job by itself.
void ScanPopup::poll() {
  if (active_) {
    if (!active_->handle.is_finished()) {
      pump();
      return;
    }
    // A finished job whose slot is empty ends the command all the same.
    auto out = active_->handle.try_take();
    Active a = std::move(*active_);
    // Cleared before the result is handled, because pump refuses to start anything while active_
    // is set.
    active_.reset();
    // Three cases: no value in the slot, a value returned by body (itself a success or a
    // ScanFailure), or an error of the job system. The first and last become a "device" failure.
    JobResult r = !out   ? JobResult(std::unexpected(ScanFailure("device", "the command did not finish")))
                  : *out ? std::move(**out)
                         : JobResult(std::unexpected(ScanFailure("device", out->error().message())));
    if (a.command == "popup.finish-ended") {
      // Only collects background work; nothing to show.
    } else if (r && r->dir) {
      const Value& v = r->value;
      std::string path = v.contains("path") && v["path"].is_string() ? v["path"].get<std::string>() : std::string();
      std::optional<ScanRole> role;
      if (v.contains("role") && v["role"].is_string()) role = role_from_name(v["role"].get<std::string>());
      outputs.push_back({std::filesystem::path(path), std::move(r->dir), a.id, role});
      // The command is not finished yet. The mesh seen now is remembered so that output_done marks
      // this one as imported, even if the snapshot changes meanwhile.
      awaiting_ = Awaiting{a.id, ui.snapshot ? ui.snapshot->mesh : nullptr, a.for_host};
    } else {
      Result res = r ? Result(std::move(r->value)) : Result(std::unexpected(std::move(r.error())));
      finish({a.command, nullptr, a.id, a.for_host}, res);
    }
    if (active_) {
      pump();
      return;
    }
  }
  if (!awaiting_ && queue_.empty()) {
    // Looks for ended background work only when idle, and skips the look if the lock is taken. The
    // lock is released before the follow-up command is queued, as that command needs it on the
    // worker.
    std::unique_lock g(shared_->lock, std::try_to_lock);
    if (g.owns_lock()) {
      const bool ended = shared_->controller.needs_finish();
      g.unlock();
      if (ended) enqueue("popup.finish-ended", nullptr, false);
    }
  }
  pump();
}

// The host's answer to an export. An id other than the awaited one is ignored, and so is a second
// answer, since awaiting_ is cleared by the first. The final pump releases the commands held back
// meanwhile.
void ScanPopup::output_done(uint64_t id, const Result& result) {
  if (!awaiting_ || awaiting_->id != id) return;
  Awaiting a = std::move(*awaiting_);
  awaiting_.reset();
  if (result) {
    ui.imported(a.mesh);
  } else {
    log_failure("scan.import", result.error());
    ui.failed(result.error());
  }
  if (a.for_host) results_.insert_or_assign(id, result);
  pump();
}

// Rejects unknown names before an id is given out. The commands in kQuiet leave the window as it
// is; any other known command opens it.
std::expected<uint64_t, std::string> ScanPopup::start_command(std::string_view command, Value params) {
  bool known = false;
  for (const auto& info : qv_scanner::control::command_infos()) known = known || info.name == command;
  if (!known) return std::unexpected("unknown scan command " + std::string(command));
  static constexpr std::string_view kQuiet[] = {"scan.close", "scan.status", "scan.devices",
                                                "turntable.status", "turntable.devices", "turntable.calibration"};
  if (std::ranges::find(kQuiet, command) == std::end(kQuiet)) ui.open = true;
  const uint64_t id = enqueue(std::string(command), std::move(params), true);
  pump();
  return id;
}

// Hands a result out once. An empty return means the command is still pending, or that the id is
// unknown or already taken; a failure comes back as "code: detail".
std::optional<std::expected<Value, std::string>> ScanPopup::take_result(uint64_t id) {
  auto it = results_.find(id);
  if (it == results_.end()) return std::nullopt;
  Result r = std::move(it->second);
  results_.erase(it);
  if (r) return std::expected<Value, std::string>(std::move(*r));
  return std::expected<Value, std::string>(std::unexpected(r.error().code + ": " + r.error().detail));
}

// Hides the window at once and leaves the cleanup to the queue. A running command is not
// cancelled, so the three commands follow it and whatever was queued earlier.
void ScanPopup::close() {
  ui.close();
  for (const char* c : {"scan.reset", "scan.disconnect", "turntable.disconnect"}) {
    enqueue(c, nullptr, false);
    pump();
  }
}

bool ScanPopup::needs_confirm() const {
  if (!ui.snapshot) return false;
  const popup::Snapshot& s = *ui.snapshot;
  if (s.active() && s.status.points > 0) return true;
  if (!s.cloud) return false;
  // Once a mesh has been imported, only a different mesh counts as unsaved: after importing A,
  // closing with A asks nothing, while a rebuilt B asks.
  if (s.mesh && ui.imported_mesh) return s.mesh != ui.imported_mesh;
  return !s.cloud->points.empty();
}

// Carries out the actions gathered while drawing. Cancel reaches the running job alone; queued
// commands stay and run afterwards.
void ScanPopup::execute(std::vector<Act> acts) {
  for (Act& a : acts) {
    switch (a.kind) {
      case Act::Kind::Run:
        enqueue(std::move(a.command), std::move(a.params), false);
        pump();
        break;
      case Act::Kind::Close:
        if (needs_confirm())
          ui.confirm_close = true;
        else
          close();
        break;
      case Act::Kind::Cancel:
        if (active_) active_->handle.ctx().cancel_token().cancel();
        break;
    }
  }
}

void ScanPopup::show(qv_ui::Ui& root) {
  using namespace std::chrono_literals;
  // Polled before the open check, so host commands and the cleanup after close go on while the
  // window is hidden. The timed repaint brings the next poll without any user input.
  poll();
  if (busy()) root.ctx().request_repaint_after(50ms, "scan-window-commands");
  if (!ui.open) return;
  {
    std::unique_lock g(shared_->lock, std::try_to_lock);
    // If a command holds the lock, the previous snapshot is drawn again.
    if (g.owns_lock()) ui.snapshot = popup::Snapshot::read(shared_->controller);
  }
  if (ui.snapshot && ui.snapshot->moving()) root.ctx().request_repaint_after(66ms, "scan-window-moving");
  const bool is_busy = busy();
  const qv_ui::Rect screen = root.max_rect();
  // The 32 points taken off are the card's two margins of 16: a screen 1000 wide gives a body of
  // 868 and a card of 900.
  const qv_ui::Vec2 size{screen.width() * 0.9f - 32.0f, screen.height() * 0.9f - 32.0f};
  std::vector<Act> acts;
  const bool blocked = ui.confirm_close || ui.table.pending_auto.has_value();
  kit::modal(
      root, "qv-scan-popup", size.x, 16,
      [&](qv_ui::Ui& w) {
        w.set_enabled(!blocked);
        ui.contents(w, is_busy, acts);
      },
      size);
  auto& ctx = root.ctx();
  // Evaluated after the contents, so an open combo list can take Escape first. While a
  // confirmation is up, Escape is left for it.
  if (!blocked && ui.open_combo == 0) {
    if (ctx.consume_shortcut({qv_ui::Modifiers{}, qv_ui::Key::Escape})) acts.push_back(Act::close());
    if (ctx.consume_shortcut({qv_ui::Modifiers{.ctrl = true, .shift = true}, qv_ui::Key::Z})) {
      // The shortcut is consumed even when busy, so the key press goes no further, but no command
      // is queued behind the running one.
      if (!is_busy) acts.push_back(Act::run("scan.redo"));
    } else if (ctx.consume_shortcut({qv_ui::Modifiers{.ctrl = true}, qv_ui::Key::Z})) {
      if (!is_busy) acts.push_back(Act::run("scan.undo"));
    }
  }
  ui.auto_confirm(root, acts);
  // The actions run before the confirmation is drawn, so a close request shows its question in the
  // same frame.
  execute(std::move(acts));
  if (ui.confirm_close) confirm_close(root);
}

void ScanPopup::confirm_close(qv_ui::Ui& root) {
  bool keep = false, discard = false;
  const bool dismissed = kit::modal(root, "qv-scan-confirm-close", 420, 24, [&](qv_ui::Ui& w) {
    const auto& pal = qv_ui::theme::colors(w);
    kit::text(w, t("scan-confirm-title"), qv_ui::fonts::semibold(18), pal.text_primary);
    kit::space(w, 8);
    kit::wrapped(w, ui.word(popup::ScanUi::Word::Unsaved, "scan-confirm-body"), 13, pal.text_secondary);
    kit::space(w, 16);
    w.horizontal([&](qv_ui::Ui& row) {
      keep = qv_ui::widgets::Button(t("scan-confirm-keep"), qv_ui::widgets::ButtonKind::Primary).show(row).clicked;
      discard = qv_ui::widgets::Button(t("scan-confirm-discard"), qv_ui::widgets::ButtonKind::Secondary)
                    .show(row)
                    .clicked;
    });
  });
  // Discard closes even if the card was also dismissed; dismissing alone counts as keeping the
  // scan.
  if (discard)
    close();
  else if (keep || dismissed)
    ui.confirm_close = false;
}

}  // namespace qv_scan_window
