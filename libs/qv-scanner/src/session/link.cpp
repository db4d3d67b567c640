// The rig link's handshake and the stop operations of the acquisition thread.
#include "qv_scanner/session/link.hpp"

#include <fmt/format.h>

#include <cmath>
#include <thread>

namespace qv_scanner::session {

namespace {

ScanError device(std::string m) { return ScanError::of(ScanErrorKind::Device, std::move(m)); }

}  // namespace

// Posts the request under a fresh id, then polls every 2 ms until the acquisition thread leaves a
// reply with that id. Each round looks for the reply first, then cancellation, a live error, the
// stop flag and finally the deadline, so a reply that is already there wins over a timeout. An
// empty cancel is allowed.
ScanResult<RigReply> RigLink::ask(RigRequest request, std::chrono::nanoseconds timeout,
                                  const CancelCheck& cancel) const {
  Shared& sh = *shared_;
  uint64_t id = 0;
  {
    std::lock_guard lock(sh.io_mutex);
    sh.io.reset();
    id = sh.io.next_id++;
    sh.io.request = std::pair{id, std::move(request)};
  }
  const auto& clock = *sh.clock;
  const auto deadline = clock.now() + timeout;
  // Failing exits of the loop withdraw the request here, so it does not stay posted once the
  // caller has given up. It takes io_mutex itself, so it must be called without that lock held.
  auto fail = [&](ScanError e) -> ScanResult<RigReply> {
    std::lock_guard lock(sh.io_mutex);
    sh.io.reset();
    return std::unexpected(std::move(e));
  };
  for (;;) {
    {
      std::lock_guard lock(sh.io_mutex);
      if (sh.io.reply) {
        auto [rid, reply] = std::move(*sh.io.reply);
        sh.io.reply.reset();
        // A reply to an earlier, withdrawn request is dropped.
        if (rid == id) return std::move(reply);
      }
    }
    if (cancel && cancel()) return fail(ScanError::of(ScanErrorKind::Cancelled));
    {
      std::unique_lock lock(sh.live_mutex);
      if (sh.live.error) {
        const std::string m = fmt::format("{}: {}", sh.live.error->first, sh.live.error->second);
        // Released before fail() takes io_mutex, which keeps the two mutexes from being held
        // together.
        lock.unlock();
        return fail(device(m));
      }
    }
    // join() sets this flag; without the check a waiting caller would sit here until its deadline
    // although the thread is ending.
    if (sh.stop_requested.load()) return fail(device("the acquisition stopped"));
    if (clock.now() >= deadline) return fail(device("no frame in time (stop)"));
    clock.sleep_for(std::chrono::milliseconds(2));
  }
}

ScanResult<StopOutcome> RigLink::capture(const CaptureRequest& r, std::chrono::nanoseconds timeout,
                                         const CancelCheck& cancel) const {
  auto reply = ask(r, timeout, cancel);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The reply is a variant, and the matching id alone does not prove its kind, so another
  // alternative becomes a device error.
  if (auto* o = std::get_if<StopOutcome>(&*reply)) return std::move(*o);
  return std::unexpected(device("unexpected rig reply"));
}

ScanResult<LoopClosure> RigLink::close_loop(uint64_t first, std::chrono::nanoseconds timeout,
                                            const CancelCheck& cancel) const {
  auto reply = ask(CloseLoopRequest{first}, timeout, cancel);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* o = std::get_if<LoopClosure>(&*reply)) return *o;
  return std::unexpected(device("unexpected rig reply"));
}

ScanResult<std::shared_ptr<const reconstruct::KeptStops>> RigLink::end_acquisition(std::chrono::nanoseconds timeout,
                                                                                  const CancelCheck& cancel) const {
  auto reply = ask(EndRequest{}, timeout, cancel);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* o = std::get_if<std::shared_ptr<const reconstruct::KeptStops>>(&*reply)) return *o;
  return std::unexpected(device("unexpected rig reply"));
}

// The live getters from here on each lock live_mutex and return a copy. Values fetched by separate
// calls can therefore belong to different frames.
std::optional<Vec3f> RigLink::imu_up() const {
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.imu_up;
}
uint64_t RigLink::frames() const {
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.frames;
}
uint64_t RigLink::fused_frames() const {
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.fused_frames;
}
float RigLink::fps() const {
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.fps;
}
std::chrono::nanoseconds RigLink::latency() const {
  std::lock_guard lock(shared_->live_mutex);
  return shared_->live.latency;
}

// Places one stop's depth image in the fusion volume. The first stop defines the fusion frame and
// sits at identity; later ones are tracked against the volume from a predicted pose. When nothing
// is integrated, out.stop stays empty and no record is added: that happens for a first image
// without usable points, or for failed tracking without a rig.
StopOutcome fuse_stop(Fusion& F, const std::optional<rig::RigGeometry>& G,
                      std::shared_ptr<const std::vector<float>> D, const CameraIntrinsics& K, float r, float t) {
  const auto params = reconstruct::stop_track_params();
  const auto S = sample(*D, K, params, G ? &*G : nullptr, t);
  StopOutcome out;
  out.depth = D;
  out.intrinsics = K;
  Rigid P;
  if (!F.started) {
    // Leaves started false, so the next stop gets the chance to define the frame instead.
    if (S.points.empty()) return out;
    F.first_angles = AnglePair{r, t};
    // The world frame is chosen once, in order of preference: rig geometry, then the measured up
    // direction, then the camera itself. At most one of rig_world and imu_world ends up true.
    if (G) {
      F.world_from_fusion = G->world_from_camera(t);
      F.rig_world = true;
      F.imu_world = false;
    } else if (F.up_camera) {
      F.world_from_fusion = rig::gravity_world(*F.up_camera);
      F.imu_world = true;
      F.rig_world = false;
    } else {
      F.world_from_fusion = rig::camera_world();
      F.rig_world = F.imu_world = false;
    }
    P = Rigid::identity();
  } else {
    Rigid Q;
    // With a rig, the prediction comes from the first stop's angles and this stop's, not from the
    // previous pose, so tracking errors of earlier stops do not build up in it. Otherwise the last
    // known pose is the starting guess.
    if (G && F.first_angles) {
      Q = reconstruct::table_pose(*G, F.first_angles->first, F.first_angles->second, r, t);
    } else {
      Q = F.stops.empty() ? F.pose : F.stops.back().pose;
    }
    const auto R = tracking::track_frame(F.volume, S, K, Q, params);
    if (std::isfinite(R.rms_mm)) out.rms_mm = R.rms_mm;
    if (!G) {
      // Without a rig there is no independent pose to fall back on, so a lost stop is dropped.
      if (!R.ok) return out;
      P = R.pose;
    } else {
      const auto C = reconstruct::stop_correction(*G, Q, R.pose, t);
      out.correction_deg = static_cast<float>(C.about_deg);
      // The tracked pose is taken only if it stays close to the rig's prediction. A correction of
      // -1.2 degrees about the axis, 0.4 off it and 0.8 mm passes; -1.6 degrees about the axis
      // fails, whatever the other two are.
      const bool accept = R.ok && std::fabs(C.about_deg) <= 1.5 && C.off_axis_deg <= 1.0 && C.shift_mm <= 1.5;
      if (accept) {
        P = R.pose;
      } else {
        // A rejected stop is still fused, but at the rig's pose and marked as flagged.
        out.flagged = true;
        P = Q;
        auto score = params;
        // No iterations means Q is scored and not refined. The rms and pair count then describe
        // the pose really used, not the rejected one.
        score.max_iterations = 0;
        const auto at_q = tracking::track_frame(F.volume, S, K, Q, score);
        out.rms_mm.reset();
        if (std::isfinite(at_q.rms_mm)) out.rms_mm = at_q.rms_mm;
        // With no counted samples the fraction stays empty, which avoids a division by zero. For
        // example, 40 pairs out of 500 give 0.08, low enough for OutdatedTest to count the stop as
        // bad.
        if (const uint64_t counted = S.counted())
          out.paired_fraction = static_cast<float>(at_q.pairs) / static_cast<float>(counted);
      }
    }
  }
  F.volume.integrate(*D, K, to_mat4(P));
  F.started = true;
  F.pose = P;
  F.motion = Rigid::identity();
  F.last_angles = AnglePair{r, t};
  // Only positive, finite pixels are kept, as index and depth. close_loop() rebuilds the volume
  // from these lists, so they must hold what the stop contributed.
  auto samples = std::make_shared<std::vector<StopSample>>();
  for (size_t i = 0; i < D->size(); ++i)
    if ((*D)[i] > 0.0f && std::isfinite((*D)[i])) samples->push_back({static_cast<uint32_t>(i), (*D)[i]});
  StopRecord rec;
  rec.pose = P;
  rec.samples = std::move(samples);
  rec.intrinsics = K;
  rec.rotate_deg = r;
  rec.tilt_deg = t;
  rec.flagged = out.flagged;
  F.stops.push_back(std::move(rec));
  // Zero-based index of the record just added; the first stop gets 0.
  out.stop = F.stops.size() - 1;
  return out;
}

reconstruct::KeptStops kept_stops_of(const Fusion& f, const std::optional<rig::RigCalibration>& calibration,
                                     const ScanSettings& settings) {
  reconstruct::KeptStops k;
  k.calibration = calibration;
  for (const auto& s : f.stops) {
    reconstruct::KeptStop ks;
    // Copies just the StopFields part, the base that both record types share.
    static_cast<StopFields&>(ks) = s;
    k.stops.push_back(std::move(ks));
  }
  k.world_from_fusion = f.world_from_fusion;
  k.world_angles_deg = f.first_angles;
  // A region is handed on only if the fusion's world came from the rig; in a gravity or camera
  // world it stays empty.
  if (calibration && settings.use_roi && f.rig_world) k.roi_mm = std::pair{settings.roi_radius_mm, settings.roi_height_mm};
  return k;
}

// Looks at up to six fused stops after the first and counts those that were flagged with under a
// tenth of their samples paired. The first tilt seen is the reference, and one differing tilt ends
// the counting for good, even if that stop was not fused.
void OutdatedTest::add(const StopOutcome& o, float tilt_deg) {
  if (!first_tilt_) first_tilt_ = tilt_deg;
  if (tilt_deg != *first_tilt_) same_tilt_ = false;
  if (!o.stop || *o.stop == 0 || taking >= 6 || !same_tilt_) return;
  ++taking;
  if (o.flagged && o.paired_fraction && *o.paired_fraction < 0.1f) ++bad;
}

// Replays recorded stops through filtering, fuse_stop() and close_loop(). The cloud and the kept
// stops are taken only after the loop is closed, because that step can change poses, drop samples
// and replace the volume.
RecordedFusion fuse_recorded_stops(const ScanSettings& settings, const rig::RigCalibration& calibration,
                                   const CameraIntrinsics& K, const std::vector<RecordedStop>& stops) {
  const std::optional<rig::RigGeometry> G = rig::RigGeometry::from_calibration(calibration);
  Fusion F(settings.live_voxel_mm);
  RecordedFusion out;
  OutdatedTest test;
  for (const auto& s : stops) {
    const auto image = std::make_shared<const std::vector<float>>(
        filter_depth(*s.depth, K, settings, settings.use_roi ? std::optional(Region{&*G, s.tilt_deg}) : std::nullopt));
    const StopOutcome o = fuse_stop(F, G, image, K, s.rotate_deg, s.tilt_deg);
    test.add(o, s.tilt_deg);
    // Stops that could not be fused get an entry too, so replayed lines up with the input by
    // index.
    out.replayed.push_back({o.rms_mm, o.paired_fraction, o.correction_deg, o.stop.has_value(), o.flagged});
  }
  out.calibration_outdated = test.outdated();
  const LoopClosure lc = close_loop(F, G, settings.live_voxel_mm, 0);
  out.error_deg = lc.error_deg;
  out.removed_px = lc.removed_px;
  out.rebuilt = lc.rebuilt;
  out.cloud = F.volume.extract_cloud();
  for (auto& p : out.cloud.points) p = F.world_from_fusion.apply(p);
  // Normals are directions, so they are rotated without the translation that points receive.
  if (out.cloud.normals)
    for (auto& n : *out.cloud.normals) n = F.world_from_fusion.rotate(n);
  out.kept = kept_stops_of(F, calibration, settings);
  out.world_from_fusion = F.world_from_fusion;
  return out;
}

}  // namespace qv_scanner::session
