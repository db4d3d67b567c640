// The acquisition loop: filter, sample, predict, track, fuse, publish.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qv_scanner/rig/calib.hpp"
#include "qv_scanner/session/link.hpp"
#include "qv_scanner/session/session.hpp"
#include "../constants.hpp"

namespace qv_scanner::session {

namespace {

using qv_scanner::detail::kNaN;
// Passed to next_frame() as its wait. While no frame comes, the loop gets back to the stop flag
// and the rig requests at this pace.
constexpr auto kFrameWait = std::chrono::milliseconds(50);
// Limits the preview to about five updates a second, however fast frames arrive.
constexpr auto kPreviewEvery = std::chrono::milliseconds(200);
// Has to be longer than the device latency, or the angles at a frame's capture time are already
// dropped and at() falls back to the oldest sample.
constexpr auto kHistory = std::chrono::seconds(4);

// A rotation angle is required; a missing tilt is read as 0, so a turntable without tilt still
// gives a pair.
std::optional<AnglePair> read_angles(const AngleSource& src) {
  if (!src || !*src) return std::nullopt;
  const qv_turntable::Angles a = (*src)();
  if (!a.rotate_deg) return std::nullopt;
  return AnglePair{*a.rotate_deg, a.tilt_deg.value_or(0.0f)};
}

// The angle of the turn that leads from a to b, in degrees.
float rotation_deg(const Rigid& a, const Rigid& b) {
  return static_cast<float>(qv_geom::icp::rotation_angle(to_d(a.inverse().after(b))) * tracking::kDegPerRad);
}

// The volume lives in fusion coordinates. Points take the full transform, normals just the
// rotation, since a translation would spoil a direction. The shared const cloud lets several
// previews hold it without copies.
std::shared_ptr<const qv_mesh::PointCloud> world_cloud(const Fusion& f) {
  auto c = f.volume.extract_cloud();
  for (auto& p : c.points) p = f.world_from_fusion.apply(p);
  if (c.normals)
    for (auto& n : *c.normals) n = f.world_from_fusion.rotate(n);
  return std::make_shared<const qv_mesh::PointCloud>(std::move(c));
}

}  // namespace

// An unusable voxel size becomes 0.3. The second value is four voxels but at least 1: 0.3 gives
// 1.2, while 0.2 gives 0.8 and is raised to 1. NaN takes exactly 1 with the 0.3 voxel.
qv_geom::tsdf::TsdfParams Fusion::volume_params(float voxel_mm) {
  const float v = std::isfinite(voxel_mm) && voxel_mm > 0.0f ? voxel_mm : 0.3f;
  const float trunc = std::isnan(voxel_mm) ? 1.0f : std::max(4.0f * v, 1.0f);
  return {v, trunc, 64.0f};
}

Fusion::Fusion(float voxel_mm) : volume(volume_params(voxel_mm)) {}

// Times must not go backwards, as at() searches in order. A missing reading clears the history, so
// no angle is interpolated across a gap in the readings.
void AngleHistory::push(time_point t, std::optional<AnglePair> angles) {
  if (!angles) {
    samples_.clear();
    return;
  }
  samples_.emplace_back(t, *angles);
  size_t drop = 0;
  while (drop < samples_.size() && t - samples_[drop].first > kHistory) ++drop;
  // The sample just added has age 0, so at least one survives.
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Interpolates between the samples around t and holds the end values outside them. With 10 degrees
// at 0 ms and 20 at 100 ms, t = 25 ms gives f = 0.25 and 12.5 degrees.
std::optional<AnglePair> AngleHistory::at(time_point t) const {
  if (samples_.empty()) return std::nullopt;
  size_t i = 0;
  while (i < samples_.size() && samples_[i].first < t) ++i;
  if (i == samples_.size()) return samples_.back().second;
  if (i == 0) return samples_[0].second;
  const auto& [t0, a0] = samples_[i - 1];
  const auto& [t1, a1] = samples_[i];
  const double span = std::chrono::duration<double>(t1 - t0).count();
  const float f = span > 0.0 ? static_cast<float>(std::chrono::duration<double>(t - t0).count() / span) : 1.0f;
  return AnglePair{a0.first + f * (a1.first - a0.first), a0.second + f * (a1.second - a0.second)};
}

// Keeps the size and pixel order of the input and marks rejected pixels as NaN, so an index still
// names the same pixel. Each index writes its own element, so the parallel loop needs no lock.
std::vector<float> filter_depth(std::span<const float> depth, const CameraIntrinsics& k, const ScanSettings& s,
                                std::optional<Region> region) {
  std::vector<float> out(depth.size());
  // A width of 0 would make the division and remainder below undefined.
  const size_t w = std::max<uint32_t>(k.width, 1);
  qv_jobs::par_for(depth.size(), 1024, [&](size_t i) {
    const float d = depth[i];
    // Written as a negated range so that NaN depths fail it as well.
    if (!(d >= s.min_depth_mm && d <= s.max_depth_mm)) {
      out[i] = kNaN;
      return;
    }
    if (!region || !region->geometry) {
      out[i] = d;
      return;
    }
    const float u = static_cast<float>(i % w), v = static_cast<float>(i / w);
    // The pixel back in camera space: with fx = 500 and cx = 320, column 420 at depth 500 lies at
    // x = 100.
    const Vec3f p{d * (u - k.cx) / k.fx, d * (v - k.cy) / k.fy, d};
    out[i] = region->geometry->roi(p, region->tilt_deg, s.roi_radius_mm, s.roi_height_mm) ? d : kNaN;
  });
  return out;
}

// With a geometry, flags each sampled point that lies low enough to be the platter. The flags run
// parallel to points, and the tilt must be that of this frame.
tracking::FrameSample sample(std::span<const float> depth, const CameraIntrinsics& k,
                             const tracking::TrackParams& params, const rig::RigGeometry* geometry, float tilt_deg) {
  auto s = tracking::sample_frame(depth, k, params);
  if (geometry) {
    s.platter.resize(s.points.size());
    for (size_t i = 0; i < s.points.size(); ++i) s.platter[i] = geometry->on_platter(s.points[i], tilt_deg);
  }
  return s;
}

tracking::TrackParams live_track_params(bool rig_limits) {
  // Known turntable angles give a good prediction, so the tracker gets the tighter limit, 5
  // instead of 20.
  const float limit = rig_limits ? 5.0f : 20.0f;
  return {6, 200, 8000, 0.002, {3.0f, 1.2f, 0.5f}, 0.25f, 0.3f, limit, limit, 220, 4.0f, 30.0f};
}

// Owns the device and the fusion while it runs and hands both back at the end, so neither needs a
// lock. Whatever other threads see goes through Shared, under live_mutex, rig_mutex or io_mutex;
// no two of them are held at once here, and tracking and fusing run outside them. It ends on a
// stop request, a device or frame error, or a request for the kept stops.
AcquireOutcome acquire(std::unique_ptr<ScannerDevice> device, Fusion fusion, std::shared_ptr<Shared> shared,
                       ScanSettings settings) {
  Shared& sh = *shared;
  const auto& clock = *sh.clock;
  using time_point = qv_base::Clock::time_point;
  std::shared_ptr<const qv_mesh::PointCloud> preview_cloud;
  // Fused frames the preview cloud holds; kForget asks for a new cloud.
  constexpr uint64_t kForget = UINT64_MAX;
  uint64_t cloud_ref = kForget;
  std::chrono::nanoseconds latency{0};
  {
    std::lock_guard lock(sh.live_mutex);
    preview_cloud = sh.live.preview ? sh.live.preview->cloud : std::make_shared<const qv_mesh::PointCloud>();
    // Treats the cloud of an earlier run as current, so it is not extracted again until another
    // frame is fused.
    cloud_ref = sh.live.fused_frames;
    latency = device->latency();
    sh.live.latency = latency;
    sh.live.vendor = device->vendor_status();
  }
  AngleHistory history;
  bool first_frame = true;
  std::optional<time_point> last_preview, last_frame_time;

  while (!sh.stop_requested.load()) {
    // Copied anew on each pass: a changed calibration takes effect at the next pass, while one
    // frame is handled with a single consistent set.
    std::optional<rig::RigGeometry> geometry;
    std::optional<rig::RigCalibration> calibration;
    AngleSource source;
    std::optional<Quatf> alignment;
    {
      std::lock_guard lock(sh.rig_mutex);
      geometry = sh.rig.geometry;
      calibration = sh.rig.calibration;
      source = sh.rig.angle_source;
      alignment = sh.rig.imu_alignment;
    }
    // A loop closure or the end of the acquisition asked by a rig job.
    std::optional<std::pair<uint64_t, RigRequest>> top;
    {
      std::lock_guard lock(sh.io_mutex);
      // A capture request stays in place because it needs frames, and is served further down. The
      // others are answered here, before the wait for a frame.
      if (sh.io.request && !std::holds_alternative<CaptureRequest>(sh.io.request->second)) {
        top = std::move(sh.io.request);
        // Moving out of an optional leaves it engaged, so without the reset the request would be
        // found again.
        sh.io.request.reset();
      }
    }
    if (top) {
      if (const auto* cl = std::get_if<CloseLoopRequest>(&top->second)) {
        const LoopClosure lc = close_loop(fusion, geometry, settings.live_voxel_mm, cl->first);
        // A rebuild changes the surface but not the fused frame count, so the preview has to be
        // told to extract a new cloud.
        if (lc.rebuilt) cloud_ref = kForget;
        std::lock_guard lock(sh.io_mutex);
        sh.io.reply = std::pair{top->first, RigReply(lc)};
      } else {
        // The stops are gathered, the device stopped and ended set before the reply is posted, so
        // whoever receives it finds the acquisition already marked as ended.
        auto kept = std::make_shared<const reconstruct::KeptStops>(kept_stops_of(fusion, calibration, settings));
        device->stop();
        {
          std::lock_guard lock(sh.live_mutex);
          sh.live.vendor = device->vendor_status();
        }
        sh.ended.exchange(true);
        std::lock_guard lock(sh.io_mutex);
        sh.io.reply = std::pair{top->first, RigReply(std::move(kept))};
        break;
      }
    }
    // Angles are read before the wait and again after the frame arrives, so that the capture time,
    // which lies a latency before arrival, tends to fall between two samples.
    history.push(clock.now(), read_angles(source));
    auto next = device->next_frame(kFrameWait);
    if (!next) {
      std::lock_guard lock(sh.live_mutex);
      sh.live.error = std::pair{next.error().code(), next.error().message()};
      sh.live.vendor = device->vendor_status();
      break;
    }
    // No frame within the wait is not an error; the next pass looks at the stop flag and the
    // requests again.
    if (!*next) continue;
    DepthFrame& frame = **next;
    if (first_frame) {
      first_frame = false;
      std::lock_guard lock(sh.live_mutex);
      sh.live.vendor = device->vendor_status();
    }
    const time_point t_f = clock.now();
    history.push(t_f, read_angles(source));
    const CameraIntrinsics& k = frame.intrinsics;
    // Widened before multiplying so that the product cannot wrap in 32 bits. A wrong size ends the
    // loop, as pixel positions are derived from the width.
    const uint64_t expected = static_cast<uint64_t>(k.width) * k.height;
    if (frame.depth.size() != expected) {
      const ScanError e = ScanError::of(ScanErrorKind::Device, fmt::format("frame has {} depth values, expected {}x{}",
                                                                            frame.depth.size(), k.width, k.height));
      std::lock_guard lock(sh.live_mutex);
      sh.live.error = std::pair{e.code(), e.message()};
      break;
    }
    {
      std::lock_guard lock(sh.live_mutex);
      if (frame.imu_up) {
        const Vec3f m = *frame.imu_up;
        if (sh.live.imu_up) {
          // Smooths the IMU direction with one fifth of the new value: (0, 1, 0) followed by (1,
          // 0, 0) gives about (0.24, 0.97, 0). If the blend has no usable length, the new reading
          // replaces it.
          const Vec3f b = add3(scale3(m, 0.2f), scale3(*sh.live.imu_up, 0.8f));
          const float inv = 1.0f / std::sqrt(dot3(b, b));
          sh.live.imu_up = std::isfinite(inv) && inv > 0.0f ? scale3(b, inv) : m;
        } else {
          sh.live.imu_up = m;
        }
      }
      // Cleared first so that a removed alignment does not leave an old up direction behind.
      fusion.up_camera.reset();
      if (alignment && sh.live.imu_up) fusion.up_camera = rotate(*alignment, *sh.live.imu_up);
    }
    // While suspended, frames are still tracked and shown, just not fused by the live path; a
    // requested stop capture goes on.
    const bool suspended = sh.paused.load() || sh.held.load();
    // Estimates when the frame was taken. The test keeps the result from going below the clock's
    // epoch.
    const time_point t_c = t_f.time_since_epoch() > latency ? t_f - latency : t_f;
    const std::optional<AnglePair> a = history.at(t_c);
    std::optional<std::pair<uint64_t, CaptureRequest>> capture;
    {
      std::lock_guard lock(sh.io_mutex);
      if (sh.io.request)
        if (const auto* c = std::get_if<CaptureRequest>(&sh.io.request->second)) capture = std::pair{sh.io.request->first, *c};
    }
    // A capture states its own tilt, which takes precedence over the measured one.
    const float region_tilt = capture ? capture->second.tilt_deg : (a ? a->second : 0.0f);
    std::optional<Region> region;
    if (geometry && settings.use_roi) region = Region{&*geometry, region_tilt};
    // Held by shared pointer so that a capture can record the filtered frame without copying it.
    const auto depth_ptr = std::make_shared<const std::vector<float>>(filter_depth(frame.depth, k, settings, region));
    const std::vector<float>& depth = *depth_ptr;
    bool stop_fused = false;
    if (capture) {
      std::vector<std::shared_ptr<const std::vector<float>>> recorded;
      {
        std::lock_guard lock(sh.io_mutex);
        // Still the same request (the asker may have withdrawn it meanwhile).
        if (sh.io.request && sh.io.request->first == capture->first) {
          // Counting from 0 with skip = 2 and frames = 3, the first two frames are passed over,
          // the next three recorded, and the fifth completes the request.
          if (sh.io.skipped < capture->second.skip) {
            ++sh.io.skipped;
          } else {
            sh.io.recorded.push_back(depth_ptr);
            // A request for 0 frames is served with one.
            if (sh.io.recorded.size() >= std::max<uint32_t>(capture->second.frames, 1)) {
              // Taken out under the lock so that the median and the fusing below run without it.
              recorded = std::move(sh.io.recorded);
              sh.io.recorded.clear();
              sh.io.request.reset();
            }
          }
        }
      }
      if (!recorded.empty()) {
        const auto& c = capture->second;
        auto median = std::make_shared<const std::vector<float>>(rig::calib::median_depth(recorded));
        StopOutcome o;
        if (c.fuse) {
          o = fuse_stop(fusion, geometry, median, k, c.rotate_deg, c.tilt_deg);
          // Tells the code below that the capture already went into the volume, so this frame is
          // not tracked and integrated a second time.
          stop_fused = o.stop.has_value();
        } else {
          o.depth = std::move(median);
          o.intrinsics = k;
        }
        std::lock_guard lock(sh.io_mutex);
        sh.io.reply = std::pair{capture->first, RigReply(std::move(o))};
      }
    }

    const bool rig_limits = geometry && !history.empty() && fusion.last_angles.has_value();
    const auto params = live_track_params(rig_limits);
    const auto s = sample(depth, k, params, geometry ? &*geometry : nullptr, region_tilt);

    bool tracked = false, fused = false;
    Rigid new_pose;
    if (stop_fused) {
      tracked = fused = true;
    } else if (!fusion.started) {
      tracked = true;
      // With nothing fused there is no surface to track against. The camera stays at identity,
      // which makes its first pose the fusion frame.
      new_pose = Rigid::identity();
    } else {
      Rigid predicted;
      // Without a tilt axis the geometry cannot express a tilt, so the rig prediction is used only
      // if the tilt has not changed.
      const bool rig_predict = geometry && a && fusion.last_angles &&
                               (geometry->tilt_axis || a->second == fusion.last_angles->second);
      if (rig_predict) {
        // The camera stands still and the platter moves. A point seen now is taken back to the
        // platter's rest position, forward to the last tracked angles, and from there into the
        // fusion frame by the last pose. Equal angles give the last pose itself.
        predicted = fusion.pose.after(geometry->platter(fusion.last_angles->first, fusion.last_angles->second))
                        .after(geometry->platter(a->first, a->second).inverse());
      } else {
        // Without usable angles, assumes the camera repeats its last step.
        predicted = fusion.pose.after(fusion.motion);
      }
      const auto r = tracking::track_frame(fusion.volume, s, k, predicted, params);
      float delta = 0.0f;
      if (a && fusion.last_angles) {
        const float dr = std::fabs(a->first - fusion.last_angles->first);
        const float dt = std::fabs(a->second - fusion.last_angles->second);
        // A NaN tilt change is ignored and the rotation counts alone.
        delta = std::isnan(dt) ? dr : std::max(dr, dt);
      }
      // Rejects a pose that stayed behind while the table turned, even if the tracker accepts it:
      // after 4 degrees of table motion the pose must have turned by at least 1.2.
      const bool turned_too_little = delta >= 1.0f && 0.3f * delta > rotation_deg(fusion.pose, r.pose);
      if (r.ok && !turned_too_little) {
        tracked = true;
        new_pose = r.pose;
      } else {
        // The pose and last_angles stay at the last tracked frame, so a later rig prediction spans
        // the whole turn since then.
        fusion.motion = Rigid::identity();
      }
    }
    bool first_fused = false;
    if (tracked && !stop_fused) {
      // The step is taken from the old pose, so it must come before the pose is overwritten.
      fusion.motion = fusion.pose.inverse().after(new_pose);
      fusion.pose = new_pose;
      // Belongs to the pose just stored; the rig prediction relies on the two matching.
      fusion.last_angles = a;
      bool integrate = false;
      if (suspended) {
      } else if (fusion.started) {
        integrate = true;
      } else if (!s.points.empty()) {
        // The first live frame with points fixes the world frame for the scan: from the rig
        // geometry if there is one, else from gravity, else from the camera axes. A frame without
        // points does not start the fusion.
        fusion.first_angles = a;
        if (geometry) {
          fusion.world_from_fusion = geometry->world_from_camera(a ? a->second : 0.0f);
          fusion.rig_world = true;
          fusion.imu_world = false;
        } else if (fusion.up_camera) {
          fusion.world_from_fusion = rig::gravity_world(*fusion.up_camera);
          fusion.imu_world = true;
          fusion.rig_world = false;
        } else {
          fusion.world_from_fusion = rig::camera_world();
          fusion.rig_world = fusion.imu_world = false;
        }
        integrate = true;
      }
      if (integrate) {
        fusion.volume.integrate(depth, k, to_mat4(fusion.pose));
        fusion.started = true;
        ++fusion.integrated;
        fused = true;
      }
    }
    const time_point t_n = clock.now();
    bool publish = false;
    {
      std::lock_guard lock(sh.live_mutex);
      Live& L = sh.live;
      ++L.frames;
      L.tracking_ok = tracked;
      if (!tracked) ++L.tracking_lost;
      if (fused) {
        ++L.fused_frames;
        first_fused = L.fused_frames == 1;
        if (first_fused) {
          L.world_angles_deg = fusion.first_angles;
          L.world_from_camera = fusion.world_from_fusion;
          L.rig_world = fusion.rig_world;
          L.imu_world = fusion.imu_world;
        }
      }
      if (last_frame_time) {
        // The lower bound keeps the rate finite when two frames share a time. The rate is
        // smoothed: 10 fps and a gap of 0.05 s give 8 + 4 = 12.
        const double dt = std::max(std::chrono::duration<double>(t_n - *last_frame_time).count(), 1e-6);
        L.fps = L.fps > 0.0f ? 0.8f * L.fps + static_cast<float>(0.2 / dt) : static_cast<float>(1.0 / dt);
      }
      last_frame_time = t_n;
      publish = !last_preview || t_n - *last_preview >= kPreviewEvery;
    }
    if (!publish) continue;
    uint64_t fused_now;
    {
      std::lock_guard lock(sh.live_mutex);
      fused_now = sh.live.fused_frames;
    }
    // The cloud is extracted again just when the fused count moved or a rebuild asked for it;
    // otherwise the new preview shares the old one.
    if (cloud_ref == kForget || cloud_ref != fused_now) {
      preview_cloud = world_cloud(fusion);
      cloud_ref = fused_now;
    }
    // After a lost frame this is still the last tracked pose, so the points are drawn from there.
    const Rigid world_cam = fusion.world_from_fusion.after(fusion.pose);
    auto points = std::make_shared<std::vector<Vec3f>>();
    points->reserve(s.points.size());
    for (const auto& p : s.points) points->push_back(world_cam.apply(p));
    {
      std::lock_guard lock(sh.live_mutex);
      sh.live.preview = LivePreview{world_cam, ++sh.live.previews, preview_cloud, std::move(points)};
    }
    last_preview = t_n;
  }
  {
    std::lock_guard lock(sh.live_mutex);
    sh.live.fps = 0.0f;
    sh.live.tracking_ok = false;
    // An error marks the acquisition as ended; a plain stop request leaves the flag as it was.
    if (sh.live.error) sh.ended.exchange(true);
  }
  return {std::move(device), std::move(fusion)};
}

}  // namespace qv_scanner::session
