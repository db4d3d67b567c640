/*
 * Answers the bridge's calls from plain fields that a test can set and read. Opening a project is
 * spread over calls: the request only stores a path, later polls count down, and the last one
 * loads the file, builds a workspace and switches the screen. The window works the same way,
 * keeping a wanted size and a screenshot callback until its next frame is run. Nothing here is
 * locked, so the bridge and the test must touch these objects from one thread at a time.
 */
#pragma once
// Headless stand-ins of the application object and of the window for the
// bridge tests: a real workspace over the aligner module without a GPU, a
// project open job that can be held, and a window whose size and frames
// the test controls.
#include <filesystem>
#include <memory>
#include <optional>

#include "qv_app/control/app.hpp"
#include "qv_app/control/bridge.hpp"
#include "qv_app/control/save.hpp"
#include "qv_app/modules/modules.hpp"
#include "qv_project/read.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qva_module/module.hpp"

namespace qv_app::control::testing {

namespace fs = std::filesystem;
using qv_workspace::workspace::Workspace;

struct HeadlessApp final : AppLink {
  qv_module_api::ModuleRegistry modules = qv_app::modules::registry();
  std::unique_ptr<Workspace> ws;
  Screen shown = Screen::Home;
  // The project open job: its path, and the polls it still takes.
  std::optional<fs::path> open_job;
  // With 2 here, opening() answers true twice, and the third call loads the file and answers
  // false. The count is then below zero, so a later open lands on its first poll unless this is
  // set again.
  int open_polls = 0;
  std::vector<float> remembered;
  bool advanced = false;
  bool diagnostics_on = true;

  std::string version() const override { return "0.1.0-test"; }
  Screen screen() const override { return shown; }
  Workspace* workspace() override { return ws.get(); }
  const qv_module_api::ModuleRegistry& registry() const override { return modules; }
  bool opening() const override {
    // The interface makes this poll const, yet it has to advance the job, which is sound as long
    // as the object itself was not created const.
    auto* self = const_cast<HeadlessApp*>(this);
    if (!open_job) return false;
    if (self->open_polls-- > 0) return true;
    self->land_open();
    return false;
  }
  void land_open() {
    // The job is cleared before the load, so a failed load also ends it and the next poll answers
    // false. It needs a path in open_job, which opening() checks first.
    const fs::path p = *std::exchange(open_job, std::nullopt);
    qv_project::ModuleCodecs codecs;
    for (const auto* m : modules.list()) codecs.register_codec(std::string(m->id()), m->data_codec());
    auto loaded = qv_project::load(p, codecs);
    if (!loaded) return;  // the window would show a toast
    enter(std::move(loaded->project), p);
  }
  void enter(std::optional<qv_project::Project> project, std::optional<fs::path> file) {
    qv_workspace::workspace::Options o;
    o.log = [](const qv_workspace::LogEvent&) {};
    auto made = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(), std::move(project),
                                           std::move(file), std::move(o));
    if (!made) return;
    // The earlier workspace is destroyed here, so a pointer taken from workspace() before this
    // call must not be used after it. When creation fails, the old workspace and screen stay.
    ws = std::move(*made);
    shown = Screen::Workspace;
  }
  void open_project(const fs::path& path) override { open_job = path; }
  bool new_workspace(std::string_view module) override {
    if (module != "aligners") return false;
    enter(std::nullopt, std::nullopt);
    return ws != nullptr;
  }
  void save_workspace(const fs::path& path) override {
    save_in_background(*ws, path, qv_project::AppInfo{"0.1.0-test", "test"});
  }
  void remember_panel_widths(float menu, float inspector) override { remembered = {menu, inspector}; }
  Value settings_summary() override { return Value{{"advanced", advanced}}; }
  void set_advanced(bool on) override { advanced = on; }
  Value diagnostics_status() override { return Value{{"enabled", diagnostics_on}}; }
  Value diagnostics_preview() override { return Value{{"enabled", diagnostics_on}, {"pending", 0}, {"report", nullptr}}; }
  void set_diagnostics(bool on) override { diagnostics_on = on; }
  std::expected<std::function<Pending()>, std::string> diagnostics_send() override {
    return std::unexpected(std::string("diagnostics are off"));
  }
  std::expected<void, std::string> update_check() override {
    return std::unexpected(std::string("updates are off in this app"));
  }
  Pending update_check_poll() override { return std::nullopt; }
  std::expected<void, std::string> update_apply(bool) override {
    return std::unexpected(std::string("updates are off in this app"));
  }
  Pending update_apply_poll() override { return std::nullopt; }
};

struct FakeWindow final : WindowLink {
  float width = 1600, height = 960;
  std::optional<std::pair<float, float>> asked;
  int repaints = 0;
  std::function<void(WindowImage)> pending_shot;
  std::pair<float, float> content_size() override { return {width, height}; }
  void set_inner_size(float w, float h) override { asked = {w, h}; }
  void screenshot_next_frame(std::function<void(WindowImage)> deliver) override { pending_shot = std::move(deliver); }
  void repaint() override { ++repaints; }
  void repaint_after(std::chrono::nanoseconds) override { ++repaints; }
  // One frame of the window: a pending size takes effect, a pending
  // screenshot gets its image.
  void frame(const WindowImage& image = {}) {
    if (asked) {
      std::tie(width, height) = *asked;
      asked.reset();
    }
    // The slot is emptied before the callback runs, so a screenshot requested from inside it waits
    // for the next frame.
    if (pending_shot) std::exchange(pending_shot, nullptr)(image);
  }
};

}  // namespace qv_app::control::testing
