// The snapshot of the controller and the view state's reactions to the
// results of finished commands.
#include "qv_scan_window/popup/state.hpp"

#include "qv_scan_window/popup.hpp"

namespace qv_scan_window::popup {

using qv_json::Value;
using qv_scanner::ScanState;

// Collects one picture of the controller for drawing. Without an editor the cloud, mesh and undo
// flags keep their defaults, and a job or calibration that the controller does not report stays
// empty.
Snapshot Snapshot::read(qv_scanner::control::ScanController& c) {
  Snapshot s;
  const auto& session = c.session();
  s.status = session.status();
  s.settings = session.settings();
  s.preview = session.preview();
  if (const auto& e = c.editor()) {
    s.cloud = e->cloud_ptr();
    s.mesh = e->mesh_ptr();
    s.can_undo = e->can_undo();
    s.can_redo = e->can_redo();
  }
  s.table = turntable::TableSnap::from_json(qv_scanner::rig::turntable_status_json(c.turntable_status()));
  if (auto a = c.auto_status())
    s.auto_job = turntable::JobSnap::from_json(qv_scanner::rig::rig_job_status_json(*a));
  if (auto j = c.calibration_job())
    s.calibration_job = turntable::JobSnap::from_json(qv_scanner::rig::rig_job_status_json(*j));
  if (auto cal = c.calibration()) {
    auto v = qv_json::to_value(*cal);
    // A failed conversion is passed on as JSON null, which CalSnap::from_json turns into an empty
    // calibration because it is not an object.
    s.calibration = turntable::CalSnap::from_json(v ? *v : Value(nullptr));
  }
  return s;
}

bool Snapshot::active() const { return status.state == ScanState::Scanning || status.state == ScanState::Paused; }

// Wider than active(): it also covers a busy turntable and either rig job, including a paused one,
// since JobSnap counts paused as running.
bool Snapshot::moving() const {
  return active() || table.busy || (auto_job && auto_job->running) || (calibration_job && calibration_job->running);
}

PointsPtr to_view(std::span<const qv_mesh::Vec3f> pts) {
  auto out = std::make_shared<std::vector<qv_viewport::Vec3>>();
  out->reserve(pts.size());
  for (const auto& p : pts) out->push_back({p[0], p[1], p[2]});
  return out;
}

// Needs a non-null cloud. The points are copied into viewport vectors, while source records which
// cloud they came from; keep shares ownership so that this address stays valid and is not reused
// by another cloud.
Uploaded Uploaded::of(const CloudPtr& cloud) {
  Uploaded u;
  u.points = to_view(cloud->points);
  if (cloud->normals) u.normals = to_view(*cloud->normals);
  u.source = cloud.get();
  u.keep = cloud;
  return u;
}

// Resets the view by building a new state and moving over just what must survive: the target, the
// two clocks and the viewport. A field added to ScanUi is therefore reset on close unless it is
// also moved here.
void ScanUi::close() {
  ScanUi fresh(render_state);
  fresh.target = std::move(target);
  fresh.now = std::move(now);
  fresh.unix_now = std::move(unix_now);
  if (viewport) {
    // The GPU resources and the camera outlive a close and reopen.
    viewport->content.set_points({});
    viewport->content.set_meshes({});
    fresh.viewport = std::move(viewport);
  }
  *this = std::move(fresh);
}

void ScanUi::set_target(ScanTarget t) {
  // import_role is an index into the offered roles, so it goes back to 0 when the list changes.
  // The comparison must come before the move replaces the old target.
  if (target.offered() != t.offered()) import_role = 0;
  target = std::move(t);
}

std::string ScanUi::word(Word pick, std::string_view key) const {
  if (target.words) {
    switch (pick) {
      case Word::Import: return target.words->import;
      case Word::Hint: return target.words->hint;
      case Word::Done: return target.words->done;
      case Word::Unsaved: return target.words->unsaved;
    }
  }
  return qv_scan_window::t(key);
}

// A finished cloud wins over the preview, but during a scan it is passed over, so the preview
// shows as soon as it has points. A mesh alone is not enough for Surface; a cloud and show_surface
// are needed too.
ViewMode ScanUi::mode() const {
  if (!snapshot) return ViewMode::Empty;
  const Snapshot& s = *snapshot;
  if (!s.active() && s.cloud) return (s.mesh && show_surface) ? ViewMode::Surface : ViewMode::Cloud;
  if (s.preview && ((s.preview->cloud && !s.preview->cloud->points.empty()) ||
                    (s.preview->frame_points && !s.preview->frame_points->empty())))
    return ViewMode::Live;
  return ViewMode::Empty;
}

// A failed command changes nothing but the failure shown, and a cancelled one clears it. The
// reactions below therefore run on success alone, and a command not named there just clears the
// failure.
void ScanUi::after(const std::string& command, const std::expected<Value, ScanFailure>& result) {
  if (!result) {
    if (result.error().code == "cancelled")
      failure.reset();
    else
      failure = result.error();
    return;
  }
  failure.reset();
  const Value& out = *result;
  auto reset_follow = [&] {
    refit = true;
    follow.reset();
  };
  if (command == "scan.devices") {
    devices.clear();
    if (out.is_object() && out.contains("devices") && out["devices"].is_array())
      for (const Value& d : out["devices"])
        if (auto i = qv_json::read<qv_scanner::DeviceInfo>(d)) devices.push_back(*i);
    backend_notes.clear();
    if (out.is_object() && out.contains("backends") && out["backends"].is_array())
      for (const Value& b : out["backends"]) {
        // Only backends that explicitly report available as false get a note, in the form "id:
        // error_code".
        if (!b.is_object() || !b.contains("available") || !b["available"].is_boolean() || b["available"].get<bool>())
          continue;
        std::string note = b.contains("id") && b["id"].is_string() ? b["id"].get<std::string>() : std::string();
        if (b.contains("error_code") && b["error_code"].is_string()) note += ": " + b["error_code"].get<std::string>();
        backend_notes.push_back(note);
      }
    // Prefers the first device that is not simulated: with backends sim and then another, index 1
    // is chosen. If all are simulated the earlier choice stays, and the clamp below fits it to the
    // new list.
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].backend != "sim") {
        chosen_device = i;
        break;
      }
    chosen_device = devices.empty() ? 0 : std::min(chosen_device, devices.size() - 1);
  } else if (command == "scan.connect") {
    const Value d = out.is_object() && out.contains("device") ? out["device"] : Value(nullptr);
    if (auto info = qv_json::read<qv_scanner::DeviceInfo>(d)) {
      // A device missing from the list is appended, and i then already points at the new entry.
      size_t i = 0;
      while (i < devices.size() && devices[i].id != info->id) ++i;
      if (i == devices.size()) devices.push_back(*info);
      chosen_device = i;
    }
    // Makes settings_ui take its values afresh from the snapshot.
    settings.reset();
  } else if (command == "scan.settings") {
    if (auto s = qv_json::read<qv_scanner::session::ScanSettings>(out)) settings = *s;
  } else if (command == "scan.start" || command == "scan.auto") {
    last_finish.reset();
    last_recon.reset();
    reset_follow();
  } else if (command == "scan.reset") {
    selection.reset();
    imported_mesh.reset();
    last_finish.reset();
    last_recon.reset();
    reset_follow();
  } else if (command == "scan.stop" || command == "scan.cloud") {
    show_surface = false;
    // The selection holds point indices, which no longer fit once the cloud has changed.
    selection.reset();
  } else if (command == "scan.undo" || command == "scan.redo") {
    selection.reset();
  } else if (command == "scan.mesh-build" || command == "scan.reconstruct") {
    // Cleared first, so a result without a report does not leave the one from an earlier build on
    // show.
    last_recon.reset();
    if (out.is_object() && out.contains("reconstruction")) last_recon = turntable::ReconSnap::from_json(out["reconstruction"]);
    last_finish.reset();
    show_surface = true;
    // A plain mesh-build leaves refit and follow as they are.
    if (command == "scan.reconstruct") reset_follow();
  } else if (command == "scan.mesh") {
    last_finish.reset();
    if (out.is_object() && out.contains("finish")) last_finish = turntable::FinishSnap::from_json(out["finish"]);
  } else if (command == "turntable.devices") {
    table.listed(out);
  } else if (command == "turntable.connect") {
    table.connected(out);
  }
}

}  // namespace qv_scan_window::popup
