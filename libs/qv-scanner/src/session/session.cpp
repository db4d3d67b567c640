/*
 * Runs a scan from connecting a device to delivering its point cloud. start_with() moves the
 * scanner and the fusion into an acquisition thread, and join() takes both back from the slot the
 * thread fills, so the session holds neither while the thread runs. In between they communicate
 * through the shared block: atomic flags steer the thread, and live data is read under live_mutex.
 * A start after a stop continues the same fusion; reset() discards it.
 */
#include "qv_scanner/session/session.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>
#include <system_error>

#include "qv_base/numtext.hpp"

namespace qv_scanner::session {

namespace {

ScanError invalid_params(std::string m) { return ScanError::of(ScanErrorKind::InvalidParams, std::move(m)); }
std::string num(float v) { return qv_base::num_plain(v); }

}  // namespace

ScanResult<void> ScanSettings::validate() const {
  // The conditions are written as negated ranges so that NaN, which fails every comparison, is
  // rejected as well.
  if (!(live_voxel_mm >= 0.05f && live_voxel_mm <= 5.0f))
    return std::unexpected(invalid_params("live_voxel_mm " + num(live_voxel_mm) + " not in [0.05, 5]"));
  if (!(min_depth_mm >= 0.0f && max_depth_mm > min_depth_mm))
    return std::unexpected(invalid_params("depth range [" + num(min_depth_mm) + ", " + num(max_depth_mm) + "] invalid"));
  if (!(roi_radius_mm >= 5.0f && roi_radius_mm <= 200.0f && roi_height_mm >= 5.0f && roi_height_mm <= 300.0f))
    return std::unexpected(invalid_params("roi_radius_mm " + num(roi_radius_mm) + " not in [5, 200] or roi_height_mm " +
                                          num(roi_height_mm) + " not in [5, 300]"));
  return {};
}

// Derives pitch and yaw from the camera's third axis in world coordinates. An axis of (-1, 0, 0)
// gives 0 and 0, and one pointing straight down, z = -1, gives a pitch of 90. The clamp keeps a
// rounding excess such as 1.0000001 from turning asin into NaN.
std::optional<std::pair<float, float>> ScanStatus::scanner_deg() const {
  if (!world_from_camera) return std::nullopt;
  const Vec3f& d = world_from_camera->cols[2];
  const float pitch = std::asin(std::clamp(-d[2], -1.0f, 1.0f)) * 57.29578f;
  const float yaw = std::atan2(d[1], -d[0]) * 57.29578f;
  return std::pair{pitch, yaw};
}

qv_json::Value ScanStatus::to_json() const {
  using qv_json::Value;
  auto opt_text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
  // JSON has no NaN or infinity, so such values are written as null.
  auto f = [](float v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr); };
  Value v = Value::object();
  v["state"] = std::string(qv_json::text_of(state));
  v["device"] = device ? *qv_json::to_value(*device) : Value(nullptr);
  v["frames"] = frames;
  v["fused_frames"] = fused_frames;
  v["tracking_lost"] = tracking_lost;
  v["tracking_ok"] = tracking_ok;
  v["points"] = points;
  v["fps"] = f(fps);
  v["error"] = opt_text(error);
  v["error_detail"] = opt_text(error_detail);
  v["world_angles_deg"] = world_angles_deg ? Value::array({f(world_angles_deg->first), f(world_angles_deg->second)})
                                           : Value(nullptr);
  if (world_from_camera) {
    Value a = Value::array();
    // The pose is flattened column by column, with the translation last.
    for (const auto& c : world_from_camera->cols)
      for (float x : c) a.push_back(f(x));
    for (float x : world_from_camera->t) a.push_back(f(x));
    v["world_from_camera"] = a;
    // scanner_deg() is empty only without world_from_camera, which this branch has ruled out.
    const auto deg = *scanner_deg();
    v["scanner_deg"] = Value::array({f(deg.first), f(deg.second)});
  } else {
    v["world_from_camera"] = nullptr;
    v["scanner_deg"] = nullptr;
  }
  v["rig_world"] = rig_world;
  v["imu_world"] = imu_world;
  if (vendor) {
    rig::ExactValueSink sink;
    qv_json::write(sink, *vendor);
    v["vendor"] = sink.take();
  } else {
    v["vendor"] = nullptr;
  }
  return v;
}

// The acquisition thread and the slot it leaves its outcome in.
struct ScanSession::Running {
  std::thread thread;
  // Written by the thread and read by join() after the thread has finished, which is why no lock
  // guards it.
  std::optional<AcquireOutcome> outcome;
  bool panicked = false;
};

ScanSession::ScanSession(ScanSettings settings, std::shared_ptr<const qv_base::Clock> clock)
    : settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {
  shared_->clock = std::move(clock);
}

// A std::thread destroyed while still joinable terminates the program, so the thread is joined
// first; the result has no one left to go to.
ScanSession::~ScanSession() { (void)join(); }

// An acquisition that has ended by itself is reported as Stopped although state_ still says
// Scanning or Paused. state_ is left alone, and that is what sends a later stop() through join()
// to collect the results.
ScanState ScanSession::state() const {
  if (shared_->ended.load() && (state_ == ScanState::Scanning || state_ == ScanState::Paused))
    return ScanState::Stopped;
  return state_;
}

std::string ScanSession::debug() const {
  return fmt::format("ScanSession {{ state: {}, device: {}, settings: {}, .. }}", scan_state_debug(state_),
                     device_ ? qv_json::to_text(*device_).value_or("?") : "None",
                     qv_json::to_text(settings_).value_or("?"));
}

ScanResult<DeviceInfo> ScanSession::connect(std::string_view backend_id, std::string_view device_id) {
  auto b = backend(backend_id);
  if (!b) return std::unexpected(std::move(b.error()));
  return connect_with(**b, device_id);
}

ScanResult<DeviceInfo> ScanSession::connect_with(ScannerBackend& backend, std::string_view device_id) {
  const ScanState s = state();
  if (s == ScanState::Scanning || s == ScanState::Paused)
    return std::unexpected(ScanError::invalid_state("connect", s));
  // The old device is released before the new one is opened, so if open() fails the session is
  // left Idle with no device.
  disconnect();
  auto dev = backend.open(device_id);
  if (!dev) return std::unexpected(std::move(dev.error()));
  DeviceInfo info = (*dev)->info();
  scanner_ = std::move(*dev);
  device_ = info;
  state_ = ScanState::Connected;
  return info;
}

void ScanSession::disconnect() {
  reset();
  scanner_.reset();
  device_.reset();
  state_ = ScanState::Idle;
}

ScanResult<void> ScanSession::start_with(bool hold) {
  const ScanState s = state();
  if (s == ScanState::Idle) return std::unexpected(ScanError::of(ScanErrorKind::NotConnected));
  if (s == ScanState::Scanning || s == ScanState::Paused) return std::unexpected(ScanError::invalid_state("start", s));
  // After an acquisition that ended by itself, the finished thread still holds the scanner and the
  // fusion; this brings them back before they are needed below.
  if (auto j = join(); !j) return j;
  if (!scanner_) return std::unexpected(ScanError::of(ScanErrorKind::NotConnected));
  auto dev = std::move(scanner_);
  // Returns the scanner to the session when a setting or the start is refused, so that a later
  // attempt still has a device.
  auto put_back = [&](ScanError e) -> ScanResult<void> {
    scanner_ = std::move(dev);
    return std::unexpected(std::move(e));
  };
  if (settings_.exposure_us)
    if (auto r = dev->set_exposure_us(*settings_.exposure_us); !r) return put_back(std::move(r.error()));
  if (auto r = dev->set_fill_light(settings_.fill_light); !r) return put_back(std::move(r.error()));
  if (auto r = dev->set_fast_exposure(settings_.fast_exposure); !r) return put_back(std::move(r.error()));
  if (auto r = dev->start(); !r) return put_back(std::move(r.error()));
  // An existing fusion is continued with the voxel size it was built with; the current setting
  // matters only for a new one.
  Fusion fusion = fusion_ ? std::move(*fusion_) : Fusion(settings_.live_voxel_mm);
  fusion_.reset();
  // Cleared before the thread exists, since join() leaves stop_requested set and the new run would
  // otherwise see the old request.
  shared_->stop_requested.store(false);
  shared_->paused.store(false);
  shared_->held.store(hold);
  shared_->ended.store(false);
  {
    std::lock_guard lock(shared_->live_mutex);
    shared_->live.error.reset();
  }
  auto run = std::make_unique<Running>();
  // Points at the heap object, whose address does not change when run is moved into thread_.
  // join() keeps that object alive until the thread is done.
  Running* slot = run.get();
  try {
    run->thread = std::thread([slot, dev = std::move(dev), fusion = std::move(fusion), shared = shared_,
                               settings = settings_]() mutable {
      pthread_setname_np(pthread_self(), kAcquisitionThread);
      // A failure anywhere in the loop ends here, never past the thread.
      try {
        slot->outcome.emplace(acquire(std::move(dev), std::move(fusion), shared, settings));
      } catch (...) {
        slot->panicked = true;
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(
        ScanError::of(ScanErrorKind::Device, std::string("cannot start the acquisition thread: ") + e.what()));
  }
  thread_ = std::move(run);
  state_ = ScanState::Scanning;
  return {};
}

ScanResult<void> ScanSession::pause() {
  const ScanState s = state();
  if (s != ScanState::Scanning) return std::unexpected(ScanError::invalid_state("pause", s));
  shared_->paused.store(true);
  state_ = ScanState::Paused;
  return {};
}

ScanResult<void> ScanSession::resume() {
  const ScanState s = state();
  if (s != ScanState::Paused) return std::unexpected(ScanError::invalid_state("resume", s));
  shared_->paused.store(false);
  state_ = ScanState::Scanning;
  return {};
}

// Raises paused before it drops held, so the thread cannot observe a moment with neither set and
// carry on scanning.
void ScanSession::end_hold() {
  if (state_ == ScanState::Scanning) {
    shared_->paused.store(true);
    state_ = ScanState::Paused;
  }
  shared_->held.store(false);
}

// Asks the thread to stop, waits for it, and recovers the scanner and the fusion. Without a thread
// it succeeds at once. On success state_ is left for the caller to set; if the thread failed,
// scanner and fusion are lost and the session goes Idle.
ScanResult<void> ScanSession::join() {
  if (!thread_) return {};
  shared_->stop_requested.store(true);
  shared_->ended.store(false);
  thread_->thread.join();
  std::unique_ptr<Running> run = std::move(thread_);
  if (run->panicked || !run->outcome) {
    scanner_.reset();
    device_.reset();
    state_ = ScanState::Idle;
    const ScanError e = ScanError::of(ScanErrorKind::Device, "the acquisition thread panicked");
    std::lock_guard lock(shared_->live_mutex);
    // Also published in the live data, so status() shows the failure to callers that never see
    // this return value.
    shared_->live.error = std::pair{std::string("device"), std::string("the acquisition thread panicked")};
    shared_->live.vendor.reset();
    return std::unexpected(e);
  }
  run->outcome->device->stop();
  scanner_ = std::move(run->outcome->device);
  fusion_.emplace(std::move(run->outcome->fusion));
  return {};
}

// Joins a running acquisition and returns the fused cloud in world coordinates. Calling it again
// once stopped extracts the cloud anew from the kept fusion. With no fusion it reports Empty, but
// the state is already Stopped by then.
ScanResult<qv_mesh::PointCloud> ScanSession::stop() {
  if (state_ == ScanState::Scanning || state_ == ScanState::Paused) {
    if (auto j = join(); !j) return std::unexpected(std::move(j.error()));
  } else if (state_ != ScanState::Stopped) {
    return std::unexpected(ScanError::invalid_state("stop", state()));
  }
  state_ = ScanState::Stopped;
  if (!fusion_) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "scan"));
  qv_mesh::PointCloud cloud = fusion_->volume.extract_cloud();
  for (auto& p : cloud.points) p = fusion_->world_from_fusion.apply(p);
  if (cloud.normals)
    for (auto& n : *cloud.normals) n = fusion_->world_from_fusion.rotate(n);
  {
    std::lock_guard lock(shared_->live_mutex);
    Live& L = shared_->live;
    // The final preview gets the complete cloud but keeps the points of the last live frame, or an
    // empty list if there was no preview.
    auto frame_points = L.preview ? L.preview->frame_points : std::make_shared<const std::vector<Vec3f>>();
    L.preview = LivePreview{fusion_->world_from_fusion.after(fusion_->pose), ++L.previews,
                            std::make_shared<const qv_mesh::PointCloud>(cloud), std::move(frame_points)};
  }
  return cloud;
}

void ScanSession::reset() {
  // Must come before the clearing below: a running thread shares this data, and a failed join()
  // itself writes an error into it.
  if (thread_) (void)join();
  fusion_.reset();
  {
    std::lock_guard lock(shared_->live_mutex);
    shared_->live = Live{};
  }
  {
    std::lock_guard lock(shared_->io_mutex);
    shared_->io.reset();
  }
  shared_->held.store(false);
  // A failed join() has dropped the scanner, so the state depends on whether one is still here.
  state_ = scanner_ ? ScanState::Connected : ScanState::Idle;
}

ScanStatus ScanSession::status() const {
  ScanStatus st;
  st.state = state();
  st.device = device_;
  std::lock_guard lock(shared_->live_mutex);
  const Live& L = shared_->live;
  st.frames = L.frames;
  st.fused_frames = L.fused_frames;
  st.tracking_lost = L.tracking_lost;
  st.tracking_ok = L.tracking_ok;
  st.points = L.preview && L.preview->cloud ? L.preview->cloud->points.size() : 0;
  st.fps = L.fps;
  if (L.error) {
    st.error = L.error->first;
    st.error_detail = L.error->second;
  }
  st.world_angles_deg = L.world_angles_deg;
  st.world_from_camera = L.world_from_camera;
  st.rig_world = L.rig_world;
  st.imu_world = L.imu_world;
  // While the thread owns the scanner, scanner_ is null and the copy in the live data is used;
  // otherwise the device is asked directly.
  st.vendor = scanner_ ? scanner_->vendor_status() : L.vendor;
  return st;
}

std::optional<LivePreview> ScanSession::preview() const {
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.preview;
}

// Refused during a scan, because the thread works on its own copy taken at the start. Invalid
// settings leave the current ones in place.
ScanResult<void> ScanSession::set_settings(const ScanSettings& s) {
  const ScanState st = state();
  if (st == ScanState::Scanning || st == ScanState::Paused)
    return std::unexpected(ScanError::invalid_state("change settings", st));
  if (auto v = s.validate(); !v) return v;
  settings_ = s;
  return {};
}

void ScanSession::set_rig(std::optional<rig::RigCalibration> calibration, AngleSource angles) {
  std::lock_guard lock(shared_->rig_mutex);
  shared_->rig.calibration = std::move(calibration);
  shared_->rig.angle_source = std::move(angles);
  // The geometry is derived from the calibration, so both change under one lock, and clearing the
  // calibration clears the geometry too.
  shared_->rig.geometry.reset();
  if (shared_->rig.calibration) shared_->rig.geometry = rig::RigGeometry::from_calibration(*shared_->rig.calibration);
}

std::optional<rig::RigCalibration> ScanSession::rig_calibration() const {
  std::lock_guard lock(shared_->rig_mutex);
  return shared_->rig.calibration;
}

void ScanSession::set_imu_alignment(std::optional<Quatf> q) {
  std::lock_guard lock(shared_->rig_mutex);
  shared_->rig.imu_alignment = q;
}

// Available only after a stop, and only if there are stops and integrated is zero. If the thread
// ended by itself, fusion_ stays empty until join() has run, so the result is empty until then.
std::optional<reconstruct::KeptStops> ScanSession::kept_stops() const {
  if (state() != ScanState::Stopped || !fusion_ || fusion_->stops.empty() || fusion_->integrated != 0)
    return std::nullopt;
  return kept_stops_of(*fusion_, rig_calibration(), settings_);
}

// True only between a thread's ending with an error and the join() that collects it, since join()
// clears thread_.
bool ScanSession::stream_failed() const {
  if (!thread_ || !shared_->ended.load()) return false;
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.error.has_value();
}

}  // namespace qv_scanner::session
