// The collection of rig jobs and the scan's end: a finished automatic scan
// hands its cloud and meshes to a new editor, a calibration its new
// calibration to the rig; an acquisition that ended on its own is collected
// too.
#include "qv_scanner/control/controller.hpp"

namespace qv_scanner::control {

using qv_json::Value;
namespace rc = rig::control;

// Collects a job and its watcher and passes on the results. Without cancel, a job still running is
// left alone and the call returns early; with cancel, the job is told to stop and then waited for.
void ScanController::reap_rig(bool cancel) {
  if (cancel) {
    if (rig_.job) rig_.job->second.shared()->cancel();
    if (rig_.watcher) {
      (void)rig_.watcher->stop();
      rig_.watcher.reset();
    }
  }
  // Without cancel, only a watcher that has ended by itself is removed; one still following a
  // motion stays.
  if (rig_.watcher && !rig_.watcher->running()) {
    (void)rig_.watcher->stop();
    rig_.watcher.reset();
  }
  if (rig_.job) {
    if (!cancel && !rig_.job->second.finished()) return;
    const rig::RigJobKind kind = rig_.job->first;
    auto shared = rig_.job->second.join();
    rig_.job.reset();
    if (kind == rig::RigJobKind::Calibrate) {
      // Drops the frames recorded for the calibration, whether or not it succeeded.
      session_.reset();
      if (auto c = shared->take_result()) {
        rig_.calibration = std::move(*c);
        rig_.stamp = rig_.rig_dir ? rc::file_stamp(*rig_.rig_dir) : rc::FileStamp{};
        rig_.calibration_outdated = false;
      }
      // Also needed after a failure: calibrate took the calibration away from the session, and
      // this gives a matching one back.
      apply_rig();
    } else {
      // Pauses a scan still running and lets go of the hold.
      session_.end_hold();
      if (auto meshes = shared->take_meshes()) {
        // The editor is filled only if the cloud exists and both meshes have faces; otherwise the
        // job is marked as failed.
        auto cloud = session_.stop();
        if (!cloud) {
          shared->fail(cloud.error());
        } else if (meshes->first.faces.empty() || meshes->second.faces.empty()) {
          shared->fail(ScanError::of(ScanErrorKind::Empty, "mesh"));
        } else {
          editor::ScanEditor e(std::move(*cloud));
          e.set_mesh(std::move(meshes->first));
          e.set_mesh(std::move(meshes->second));
          editor_.emplace(std::move(e));
        }
      } else {
        const auto st = shared->status();
        // A failed or cancelled scan that reached at least one stop still hands over its cloud,
        // without meshes.
        if ((st.state == rig::RigJobState::Failed || st.state == rig::RigJobState::Cancelled) && st.quality &&
            st.quality->stops > 0)
          if (auto cloud = session_.stop()) editor_.emplace(std::move(*cloud));
      }
      const auto kept = session_.kept_stops();
      shared->set_kept_stops(kept ? std::optional<uint32_t>(static_cast<uint32_t>(kept->stops.size())) : std::nullopt);
      // Raises the flag that turntable_status reports; the next successful calibration clears it.
      if (shared->status().error == "calibration-outdated") rig_.calibration_outdated = true;
    }
  }
  if (session_.stream_failed()) {
    auto cloud = session_.stop();
    if (cloud && !cloud->points.empty()) editor_.emplace(std::move(*cloud));
  }
}

// The common gate for calibrate and auto_scan. The watcher is stopped last, so a refusal here
// leaves a motion under watch.
ScanResult<ScanController::JobPrerequisites> ScanController::job_prerequisites() {
  if (rig_.job_running()) return std::unexpected(ScanError::from(qv_turntable::TurntableError::busy()));
  if (!rig_.table) return std::unexpected(ScanError::from(qv_turntable::TurntableError::not_connected()));
  if (session_.status().state == ScanState::Idle) return std::unexpected(ScanError::of(ScanErrorKind::NotConnected));
  if (rig_.watcher) {
    (void)rig_.watcher->stop();
    rig_.watcher.reset();
  }
  return JobPrerequisites{rig_.table->handle, rig_.table->axes, rig_.table->info};
}

// While a job exists only its end counts, matching reap_rig, which returns before the stream check
// as long as the job runs.
bool ScanController::needs_finish() const {
  if (rig_.job) return rig_.job->second.finished();
  return session_.stream_failed();
}

// reap_rig clears rig_.job but not this shared state, so the last status can still be read after
// collection.
std::optional<rig::RigJobStatus> ScanController::auto_status() const {
  if (!rig_.auto_job) return std::nullopt;
  return rig_.auto_job->status();
}

std::optional<rig::RigJobStatus> ScanController::calibration_job() const {
  if (!rig_.calibration_job) return std::nullopt;
  return rig_.calibration_job->status();
}

// Refuses while a scan is running or paused or a job is at work, and otherwise discards
// everything, scan data included.
ScanResult<void> ScanController::close_scan() {
  const ScanState st = session_.status().state;
  if (st == ScanState::Scanning || st == ScanState::Paused || rig_.job_running())
    return std::unexpected(ScanError::invalid_state("close", st));
  reap_rig(true);
  session_.reset();
  // Must follow reap_rig, which may have just put a recovered cloud into the editor.
  editor_.reset();
  rig_.table.reset();
  session_.disconnect();
  apply_rig();
  return {};
}

// Unlike close_scan this never refuses: a running job is cancelled. It does not clear the editor,
// so a cloud recovered by reap_rig stays there.
void ScanController::close() {
  reap_rig(true);
  rig_.table.reset();
  session_.disconnect();
  apply_rig();
}

}  // namespace qv_scanner::control
