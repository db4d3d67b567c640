/*
 * Plays the part of a depth scanner by rendering a mesh from a moving viewpoint, one numbered
 * frame at a time. Opening a device turns an id and an optional mesh path into a mesh in
 * millimetres, then checks the options and prepares the mesh for ray casting. After start,
 * next_frame renders the frame numbered counter_ and advances that counter, which survives stop,
 * so a restarted stream carries on where it left off. With an attached rig the camera stands still
 * and the mesh turns and tilts; otherwise the camera circles the mesh. The rig is shared, and its
 * streaming flag follows the device's state.
 */
#include "qv_scanner/sim/sim.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "qv_base/numtext.hpp"
#include "qv_mesh/io.hpp"
#include "../constants.hpp"

namespace qv_scanner::sim {

namespace {

using qv_scanner::detail::kTwoPi;
constexpr float kDegToRad = 0.017453292f;
constexpr float kStlWeld = 0.000001f;

Vec3f normalize(const Vec3f& v) { return qv_mesh::normalize_or_zero(v); }

// The matrix is row-major and turns counterclockwise seen from +z: 90 degrees takes +x to +y.
Affine rotation_z(double deg) {
  const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  Affine m;
  m.r = {c, -s, 0, s, c, 0, 0, 0, 1};
  return m;
}

Affine rotation_x(double deg) {
  const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  Affine m;
  m.r = {1, 0, 0, 0, c, -s, 0, s, c};
  return m;
}

Affine translation(double x, double y, double z) {
  Affine m;
  m.t = {x, y, z};
  return m;
}

}  // namespace

// --- transforms --------------------------------------------------------------

Vec3f Affine::apply(const Vec3f& p) const {
  // The sums run in double and are narrowed once, at the end.
  Vec3f out;
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<float>(r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2] + t[i]);
  return out;
}

// Leaves out the translation, since a direction has no position. Its length is not restored, which
// rig_query depends on.
Vec3f Affine::apply_linear(const Vec3f& d) const {
  Vec3f out;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2]);
  return out;
}

// This transform acts first and next second, so a chain reads left to right. For example,
// translation(0, 0, 10).then(rotation_x(90)) takes the origin to (0, 0, 10) and then to (0, -10,
// 0).
Affine Affine::then(const Affine& next) const {
  Affine out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += next.r[3 * i + k] * r[3 * k + j];
      out.r[3 * i + j] = s;
    }
    double s = next.t[i];
    for (int k = 0; k < 3; ++k) s += next.r[3 * i + k] * t[k];
    out.t[i] = s;
  }
  return out;
}

// Uses the transpose as the inverse of r, which holds for rotations but not for a matrix with
// scale or shear. The new translation is the old one rotated back and negated.
Affine Affine::inverse() const {
  Affine out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.r[3 * i + j] = r[3 * j + i];
  for (int i = 0; i < 3; ++i) out.t[i] = -(out.r[3 * i] * t[0] + out.r[3 * i + 1] * t[1] + out.r[3 * i + 2] * t[2]);
  return out;
}

// --- cameras and the rig -----------------------------------------------------

CameraIntrinsics sim_intrinsics(uint32_t width, uint32_t height) {
  CameraIntrinsics k;
  k.width = width;
  k.height = height;
  // The focal length grows with the width, so the horizontal field of view is the same at every
  // resolution: 640 columns give 952, 320 give 476.
  k.fx = 952.0f * static_cast<float>(width) / 640.0f;
  k.fy = k.fx;
  // Pixel centres lie at whole coordinates, so the middle of 640 columns is 319.5.
  k.cx = static_cast<float>(width - 1) * 0.5f;
  k.cy = static_cast<float>(height - 1) * 0.5f;
  return k;
}

// One orbit takes period frames and then repeats. At frame 0 the eye stands on the -y side of the
// target and above it, at options distance distance_mm.
CameraPose camera_pose(const qv_mesh::Aabb& box, uint64_t frame, const SimOptions& o) {
  // A period of 0 would make the modulo below undefined; 1 holds the camera at the start of the
  // orbit.
  const uint64_t period = o.period_frames == 0 ? 1 : o.period_frames;
  const float a = kTwoPi * static_cast<float>(frame % period) / static_cast<float>(period);
  // The elevation swings between 50 and 74 degrees, three times per orbit.
  const float e = (62.0f + 12.0f * std::sin(3.0f * a)) * kDegToRad;
  Vec3f c, s;
  for (int i = 0; i < 3; ++i) {
    c[i] = (box.min[i] + box.max[i]) * 0.5f;
    s[i] = box.max[i] - box.min[i];
  }
  // The aim point wanders around the box centre, by up to 12% of the box size in x and 10% in y.
  // The y term runs twice as fast, which draws a figure of eight.
  const Vec3f target = {c[0] + 0.12f * s[0] * std::sin(a), c[1] + 0.1f * s[1] * std::sin(2.0f * a), c[2]};
  const float r = o.distance_mm;
  const Vec3f eye = {target[0] + r * (std::cos(e) * std::sin(a)), target[1] + r * (-std::cos(e) * std::cos(a)),
                     target[2] + r * std::sin(e)};
  CameraPose p;
  p.z = normalize(qv_mesh::sub(target, eye));
  // This horizontal vector is perpendicular to the view direction for every a, so the cross
  // product below has unit length without being normalized. The resulting y axis points down the
  // image.
  p.x = {std::cos(a), std::sin(a), 0.0f};
  p.y = qv_mesh::cross(p.z, p.x);
  p.origin = eye;
  return p;
}

CameraPose rig_camera_pose(const SimOptions& o) {
  const float r = o.distance_mm;
  const Vec3f target = {0.0f, 0.0f, 6.0f};
  // The factors are the cosine and sine of 60 degrees, so the eye is exactly r from the target.
  // With r = 200 it sits at about (0, -100, 179.2).
  const Vec3f eye = {0.0f, -r * 0.5f, 6.0f + r * 0.8660254f};
  CameraPose p;
  p.z = normalize(qv_mesh::sub(target, eye));
  p.x = {1.0f, 0.0f, 0.0f};
  p.y = qv_mesh::cross(p.z, p.x);
  p.origin = eye;
  return p;
}

// Points on the hinge line do not move when tilting, whereas the platter centre does: at a tilt of
// 90 degrees the origin ends at (0, -10, -10).
Affine rig_platter(float rotate_deg, float tilt_deg) {
  // Turn on the platter's own axis, then tilt about the hinge parallel to
  // +x, 10 mm below the platter surface.
  return rotation_z(rotate_deg).then(translation(0, 0, 10)).then(rotation_x(tilt_deg)).then(translation(0, 0, -10));
}

Affine rig_model_to_scene(const qv_mesh::Aabb& box, float rotate_deg, float tilt_deg) {
  // Puts the middle of the box on the turning axis and its lowest point on the platter surface at
  // z = 0. Widening before the sum keeps the centre free of float rounding.
  const Affine centre = translation(-(static_cast<double>(box.min[0]) + box.max[0]) / 2.0,
                                    -(static_cast<double>(box.min[1]) + box.max[1]) / 2.0, -static_cast<double>(box.min[2]));
  return centre.then(rig_platter(rotate_deg, tilt_deg));
}

qv_mesh::TriMesh rig_enclosure() {
  // A floor at z = -25 and a back wall at y = 60. The winding makes the floor face up and the wall
  // face -y, towards the rig camera.
  qv_mesh::TriMesh m({{-150, -150, -25}, {150, -150, -25}, {150, 60, -25}, {-150, 60, -25}, {-150, 60, 100}, {150, 60, 100}},
                     {{0, 1, 2}, {0, 2, 3}, {3, 2, 5}, {3, 5, 4}});
  m.update_normals();
  return m;
}

// --- device ------------------------------------------------------------------

ScanResult<std::unique_ptr<SimDevice>> SimDevice::create(DeviceInfo info, const qv_mesh::TriMesh& scene,
                                                         SimOptions options) {
  const auto box = scene.aabb();
  if (!box || scene.faces.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "simulated scene mesh"));
  // Multiplied in 64 bits, so two large sides cannot wrap around and slip under the pixel limit.
  const uint64_t pixels = static_cast<uint64_t>(options.width) * options.height;
  if (!std::isfinite(options.fps) || !(options.fps > 0.0f) || options.width < kMinImageSide ||
      options.height < kMinImageSide || options.width > kMaxImageSide || options.height > kMaxImageSide ||
      pixels > kMaxImagePixels)
    return std::unexpected(ScanError::of(ScanErrorKind::InvalidParams,
                                         "simulated image " + std::to_string(options.width) + "x" +
                                             std::to_string(options.height) + " at " +
                                             qv_base::num_plain(options.fps) + " fps"));
  // The negated comparisons also turn away NaN, which would pass a plain dropout < 0 or dropout >
  // 1 test.
  if (!std::isfinite(options.noise_mm) || options.noise_mm < 0.0f || !(options.dropout >= 0.0f) ||
      !(options.dropout <= 1.0f))
    return std::unexpected(ScanError::of(ScanErrorKind::InvalidParams,
                                         "simulated noise " + qv_base::num_plain(options.noise_mm) + " mm, dropout " +
                                             qv_base::num_plain(options.dropout)));
  auto prepared = prepare_scene(scene);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // start and next_frame dereference the clock without a check, so a missing one is replaced here.
  if (!options.clock) options.clock = qv_base::system_clock();
  std::unique_ptr<SimDevice> d(new SimDevice());
  // Has to come before the options are moved from.
  d->intrinsics_ = sim_intrinsics(options.width, options.height);
  d->options_ = std::move(options);
  // A rig given in the options is dropped here; with_rig is what connects one, because it also
  // needs the enclosure.
  d->options_.rig.reset();
  d->info_ = std::move(info);
  d->scene_ = std::move(*prepared);
  d->box_ = *box;
  return d;
}

ScanResult<void> SimDevice::with_rig(std::shared_ptr<SimRig> rig) {
  if (!rig) return std::unexpected(ScanError::of(ScanErrorKind::InvalidParams, "simulated rig missing"));
  // Prepared before any member changes, so a failure leaves the device with its previous rig and
  // enclosure.
  auto enclosure = prepare_scene(rig_enclosure());
  if (!enclosure) return std::unexpected(std::move(enclosure.error()));
  // On a running stream the flag is cleared on the old rig before the pointer is replaced, then
  // raised on the new one.
  if (rig_ && started_) rig_->set_streaming(false);
  enclosure_ = std::move(*enclosure);
  rig_ = std::move(rig);
  if (started_) rig_->set_streaming(true);
  return {};
}

SimDevice::~SimDevice() {
  // The rig is shared and may outlive the device, so it must not be left marked as streaming.
  if (rig_) rig_->set_streaming(false);
}

void SimDevice::end_streaming() {
  if (rig_) rig_->set_streaming(false);
}

// Backdates the time origin by the duration of the frames already delivered, so that the next one
// is due at once. With counter_ at 30 and 10 fps, started_ lies 3 seconds in the past and frame 30
// is due now.
ScanResult<void> SimDevice::start() {
  const auto now = options_.clock->now();
  const double behind_ns = static_cast<double>(counter_) / static_cast<double>(options_.fps) * 1e9;
  started_ = now;
  // 9e18 lies just under the largest int64_t, so the conversion to nanoseconds cannot overflow.
  if (behind_ns < 9e18) {
    const auto back = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(behind_ns)));
    // Guards the subtraction against running below the clock's smallest value; in that case the
    // origin stays at now.
    if (now.time_since_epoch() > std::chrono::nanoseconds::min() + back) started_ = now - back;
  }
  if (rig_) rig_->set_streaming(true);
  return {};
}

void SimDevice::stop() {
  started_.reset();
  end_streaming();
}

// An error means the stream cannot go on, an empty optional means no frame this time, and
// otherwise a frame is returned. counter_ moves only in the last case, so a call that came too
// early is repeated for the same frame.
ScanResult<std::optional<DepthFrame>> SimDevice::next_frame(std::chrono::nanoseconds timeout) {
  using std::chrono::nanoseconds;
  if (!started_) return std::unexpected(ScanError::of(ScanErrorKind::Device, "stream not started"));
  // Tested before the frame limit, so when both are reached together the loss is what the caller
  // sees.
  if (options_.lost_after && counter_ >= *options_.lost_after) {
    end_streaming();
    return std::unexpected(ScanError::of(ScanErrorKind::DeviceLost, "the simulated scanner was unplugged"));
  }
  const auto& clock = *options_.clock;
  if (options_.frames && counter_ >= *options_.frames) {
    end_streaming();
    // A short sleep, at most 5 ms, keeps a caller that polls after the last frame from spinning.
    clock.sleep_for(std::min<nanoseconds>(timeout, std::chrono::milliseconds(5)));
    return std::optional<DepthFrame>{};
  }
  if (options_.realtime) {
    const double due_ns = static_cast<double>(counter_) / static_cast<double>(options_.fps) * 1e9;
    const auto due = due_ns < 9e18 ? *started_ + nanoseconds(static_cast<int64_t>(std::llround(due_ns)))
                                   : qv_base::Clock::time_point::max();
    const auto now = clock.now();
    if (now < due) {
      const auto wait = due - now;
      // The frame falls due after the caller's timeout, so the whole timeout is slept and nothing
      // is rendered. A frame already overdue skips this block and is rendered immediately; late
      // frames are not dropped.
      if (timeout < wait) {
        clock.sleep_for(timeout);
        return std::optional<DepthFrame>{};
      }
      clock.sleep_for(wait);
    }
  }
  DepthFrame frame;
  if (rig_ && rig_->attached()) {
    // The rig advances by one nominal frame period per frame, not by measured time, so its motion
    // depends on the frame count even when pacing is off.
    const auto [rot, tilt] = rig_->advance(1.0 / static_cast<double>(options_.fps));
    frame = render_rig(counter_, rot, tilt);
  } else {
    frame = render(counter_);
  }
  ++counter_;
  return std::optional<DepthFrame>(std::move(frame));
}

CameraPose SimDevice::pose(uint64_t frame) const { return camera_pose(box_, frame, options_); }

// Depends on the frame number and the device's settings but not on counter_, so any frame can be
// rendered out of turn.
DepthFrame SimDevice::render(uint64_t frame) const {
  DepthFrame f;
  f.intrinsics = intrinsics_;
  f.depth = depth_image(intrinsics_, noise(), pose(frame), frame, mesh_query(scene_));
  return f;
}

DepthFrame SimDevice::render_rig(uint64_t frame, float rotate_deg, float tilt_deg) const {
  DepthFrame f;
  f.intrinsics = intrinsics_;
  // The inverse carries the camera's rays into the mesh's own frame, so the prepared BVH serves
  // every rig position without being rebuilt.
  const Affine to_model = rig_model_to_scene(box_, rotate_deg, tilt_deg).inverse();
  f.depth = depth_image(intrinsics_, noise(), rig_camera_pose(options_), frame,
                        rig_query(scene_, to_model, enclosure_ ? &*enclosure_ : nullptr));
  return f;
}

// --- backend -----------------------------------------------------------------

SimBackend SimBackend::with_rig(std::shared_ptr<SimRig> rig) && {
  options_.rig = std::move(rig);
  return std::move(*this);
}

DeviceInfo SimBackend::info(std::string_view id, bool upper) {
  return DeviceInfo{std::string(kBackendId), std::string(id),
                    upper ? "Simulated typodont (upper)" : "Simulated typodont (lower)",
                    std::string(upper ? "SIM-U-0001" : "SIM-L-0001")};
}

ScanResult<std::vector<DeviceInfo>> SimBackend::list() {
  return std::vector<DeviceInfo>{info(kUpperId, true), info(kLowerId, false)};
}

ScanResult<std::unique_ptr<ScannerDevice>> SimBackend::open(std::string_view device_id) {
  const char* env = std::getenv(std::string(kMeshEnv).c_str());
  // An unset variable becomes an empty path, which selects the generated arch.
  return open_with_mesh(device_id, env ? std::string_view(env) : std::string_view());
}

ScanResult<std::unique_ptr<ScannerDevice>> SimBackend::open_with_mesh(std::string_view device_id,
                                                                      std::string_view mesh_path) {
  // The id is checked first, so an unknown one fails before a mesh is read.
  if (device_id != kUpperId && device_id != kLowerId)
    return std::unexpected(ScanError::of(ScanErrorKind::DeviceNotFound, std::string(device_id)));
  const bool upper = device_id == kUpperId;
  qv_mesh::TriMesh scene;
  if (!mesh_path.empty()) {
    auto read = qv_mesh::io::read_scan(std::filesystem::path(std::string(mesh_path)), kStlWeld);
    if (!read) return std::unexpected(ScanError::from(std::move(read.error())));
    auto units = qv_mesh::io::detect_units(read->mesh);
    if (!units) return std::unexpected(ScanError::from(std::move(units.error())));
    scene = std::move(read->mesh);
    // Camera distance, noise and rig dimensions are in millimetres, so the mesh has to be scaled
    // before its box is taken in create.
    scene.scale_to_mm(*units);
  } else {
    scene = typodont_arch(upper);
  }
  auto device = SimDevice::create(info(device_id, upper), scene, options_);
  if (!device) return std::unexpected(std::move(device.error()));
  // Needed as a separate step because create clears the rig from its copy of the options. Devices
  // opened from this backend share the one rig.
  if (options_.rig)
    if (auto r = (*device)->with_rig(options_.rig); !r) return std::unexpected(std::move(r.error()));
  return std::unique_ptr<ScannerDevice>(std::move(*device));
}

}  // namespace qv_scanner::sim
