/*
 * Writes a project file on a separate thread while the workspace stays in use. save_in_background
 * gathers what the file needs into a Project and queues a job in ws.running; BackgroundSave writes
 * it, and is_finished tells when finish can run without waiting. Only finish changes the
 * workspace's file, manifest and saved state, so a failed write leaves these as they were.
 */
#include "qv_app/control/save.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "qv_project/write.hpp"
#include "qv_session/session.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_app::control {
namespace {

using qv_workspace::workspace::Workspace;

class BackgroundSave final : public qv_workspace::workspace::SaveTask {
 public:
  BackgroundSave(qv_project::Project project, std::filesystem::path target, qv_command::StatePtr version)
      : target_(std::move(target)), version_(std::move(version)) {
    // Started in the constructor body, once the members are set, since the thread uses them
    // through this.
    thread_ = std::thread([this, p = std::move(project)]() mutable {
      pthread_setname_np(pthread_self(), "qv-control-save");
      auto r = qv_project::save(target_, p);
      if (!r) error_ = r.error().message();
      else manifest_ = std::move(p.manifest);
      // Stored last, so whoever sees true also sees the error or manifest written before it.
      done_.store(true, std::memory_order_release);
    });
  }
  ~BackgroundSave() override {
    if (thread_.joinable()) thread_.join();
  }
  bool is_finished() const override { return done_.load(std::memory_order_acquire); }
  void finish(Workspace& ws) override {
    if (thread_.joinable()) thread_.join();
    if (!error_.empty()) {
      ws.toast(qv_module_api::Toast{qv_module_api::ToastLevel::Error, "ws-toast-job-failed", error_});
      return;
    }
    ws.file = target_;
    ws.read_only = false;
    ws.manifest = std::move(manifest_);
    // The version captured at the start, not the current one: edits made during the write are not
    // in the file.
    ws.saved_state = version_;
    ws.steps.saved();
    // Into the recent list on disk at once, as the workspace's own saves.
    ws.actions.push_back({qv_workspace::workspace::WorkspaceAction::Kind::Saved, target_});
  }

 private:
  std::filesystem::path target_;
  qv_command::StatePtr version_;
  std::string error_;
  std::optional<qv_project::Manifest> manifest_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

void save_in_background(Workspace& ws, const std::filesystem::path& target, const qv_project::AppInfo& app) {
  const std::string now = qv_session::now_rfc3339();
  qv_project::Manifest manifest = ws.manifest ? *ws.manifest : qv_project::Manifest::make(app, now);
  // An existing manifest keeps its other fields; only the modified time moves.
  manifest.modified = now;
  const qv_command::StatePtr version = ws.current();
  qv_project::Project project(std::move(manifest), *version);
  project.history = ws.steps.history.to_json();
  project.thumbnail = ws.thumbnail;
  ws.running.push_back(qv_workspace::workspace::Running{
      qv_workspace::workspace::SaveJob{std::make_unique<BackgroundSave>(std::move(project), target, version)},
      "ws-job-command"});
}

}  // namespace qv_app::control
