#pragma once
// The simulated scanner, backend "sim": depth frames of the built-in
// typodont or of the mesh file named by QV_SCAN_SIM_MESH, seen by a camera
// on a wavering orbit, or (rig mode, sharing a SimRig with the simulated
// turntable while a table is open) by a fixed camera looking at the model on
// the turning platter inside a floor-and-wall enclosure. In rig mode the
// scanner drives the shared clock by exactly one frame interval per frame.
//
// Every image is reproducible: its holes and noise derive from the seed, the
// frame number and the pixel index only.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_scanner/scanner.hpp"
#include "qv_scanner/sim/typodont.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace qv_scanner::sim {

using Vec3f = qv_mesh::Vec3f;
using qv_turntable::sim::SimRig;

inline constexpr std::string_view kBackendId = "sim";
inline constexpr std::string_view kUpperId = "sim-typodont-upper";
inline constexpr std::string_view kLowerId = "sim-typodont-lower";
inline constexpr std::string_view kMeshEnv = "QV_SCAN_SIM_MESH";
inline constexpr uint64_t kDefaultSeed = 0x5CA7D00D;
inline constexpr uint32_t kMinImageSide = 8;
// Image budget: a frame of at most this many pixels (and sides of at most
// kMaxImageSide) is accepted; larger requests are refused.
inline constexpr uint32_t kMaxImageSide = 8192;
inline constexpr uint64_t kMaxImagePixels = uint64_t{4096} * 4096;

struct SimOptions {
  uint32_t width = 640;
  uint32_t height = 400;
  float fps = 10.0f;
  float noise_mm = 0.03f;  // standard deviation of the depth noise
  float dropout = 0.02f;   // probability of a pixel without measurement
  uint32_t period_frames = 240;
  float distance_mm = 130.0f;
  bool realtime = true;  // pace frames by the clock
  uint64_t seed = kDefaultSeed;
  std::optional<uint64_t> frames;      // the stream ends after this many frames
  std::optional<uint64_t> lost_after;  // the device reports itself unplugged then
  std::shared_ptr<SimRig> rig;
  // Pacing reads and sleeps through this clock.
  std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock();
};

// A rigid camera-to-scene transform: unit axes (x along image columns, y
// along rows, z the viewing direction; y = z x x) and the centre.
struct CameraPose {
  Vec3f x;
  Vec3f y;
  Vec3f z;
  Vec3f origin;
};

// An affine transform p -> r p + t (r row-major).
struct Affine {
  std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 3> t{0, 0, 0};

  Vec3f apply(const Vec3f& p) const;
  Vec3f apply_linear(const Vec3f& d) const;
  Affine then(const Affine& next) const;  // next after this
  Affine inverse() const;                 // rigid transforms only
};

struct SceneHit {
  float t;        // ray parameter (z-depth for the pixel rays)
  float cos_inc;  // incidence cosine in [0, 1]
};

// A ray (origin, direction not normalised) to the nearest hit; called from
// many threads at once, reads only immutable data. `many` answers a tile of
// rays at once (origins, directions, answers of equal length), each as `one`
// would; without it the tile is answered ray by ray.
struct SceneQuery {
  using One = std::function<std::optional<SceneHit>(const Vec3f&, const Vec3f&)>;
  using Many =
      std::function<void(std::span<const Vec3f>, std::span<const Vec3f>, std::span<std::optional<SceneHit>>)>;

  SceneQuery() = default;
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, SceneQuery> && std::is_constructible_v<One, F>)
  SceneQuery(F&& f) : one(std::forward<F>(f)) {}
  SceneQuery(One o, Many m) : one(std::move(o)), many(std::move(m)) {}

  std::optional<SceneHit> operator()(const Vec3f& o, const Vec3f& d) const { return one(o, d); }
  void operator()(std::span<const Vec3f> os, std::span<const Vec3f> ds, std::span<std::optional<SceneHit>> out) const {
    if (many) return many(os, ds, out);
    for (size_t i = 0; i < out.size(); ++i) out[i] = one(os[i], ds[i]);
  }

  One one;
  Many many;
};

struct NoiseSettings {
  uint64_t seed = kDefaultSeed;
  float noise_mm = 0.0f;
  float dropout = 0.0f;
};

// Counter-based randomness of pixel p in frame n.
uint64_t noise_key(uint64_t pixel, uint64_t seed, uint64_t frame);
// The k-th SplitMix64 output of the sequence starting at `key`, as its top
// 24 bits plus one, scaled into (0, 1].
float noise_uniform(uint64_t key, uint64_t k);

// A scene mesh ready for ray queries: its hierarchy and triangle normals.
struct SceneMesh {
  qv_geom::bvh::Bvh bvh;
  std::vector<Vec3f> face_normals;
};
ScanResult<SceneMesh> prepare_scene(const qv_mesh::TriMesh& mesh);

// The two scene queries: one mesh; the model on the rig (the ray carried into
// the model's frame by `scene_to_model`) with optional fixed rig geometry.
SceneQuery mesh_query(const SceneMesh& scene);
SceneQuery rig_query(const SceneMesh& model, const Affine& scene_to_model, const SceneMesh* rig);

// Free functions of the simulator.
CameraPose camera_pose(const qv_mesh::Aabb& box, uint64_t frame, const SimOptions& options);
CameraPose rig_camera_pose(const SimOptions& options);
Affine rig_platter(float rotate_deg, float tilt_deg);
Affine rig_model_to_scene(const qv_mesh::Aabb& box, float rotate_deg, float tilt_deg);
qv_mesh::TriMesh rig_enclosure();
// 952 * width / 640 for both focal lengths, the centre at ((w - 1) / 2, (h - 1) / 2).
CameraIntrinsics sim_intrinsics(uint32_t width, uint32_t height);

class SimDevice final : public ScannerDevice {
 public:
  static ScanResult<std::unique_ptr<SimDevice>> create(DeviceInfo info, const qv_mesh::TriMesh& scene,
                                                       SimOptions options);
  // Puts the device in rig mode: builds the enclosure and keeps the rig.
  ScanResult<void> with_rig(std::shared_ptr<SimRig> rig);
  ~SimDevice() override;
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  DeviceInfo info() const override { return info_; }
  ScanResult<void> start() override;
  void stop() override;
  ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds timeout) override;

  CameraPose pose(uint64_t frame) const;
  DepthFrame render(uint64_t frame) const;
  DepthFrame render_rig(uint64_t frame, float rotate_deg, float tilt_deg) const;

  // One depth image; cannot fail (misses, grazing hits and dropped pixels
  // are 0). Rendered on the calling thread's pool in tiles of 32 x 8 pixels,
  // each asked of the scene at once in columns 4 pixels wide (4 x 8, a
  // packet's rays).
  static std::vector<float> depth_image(const CameraIntrinsics& k, const NoiseSettings& noise, const CameraPose& pose,
                                        uint64_t frame, const SceneQuery& scene);

  const CameraIntrinsics& intrinsics() const { return intrinsics_; }
  const qv_mesh::Aabb& scene_box() const { return box_; }
  uint64_t frames_delivered() const { return counter_; }

 private:
  SimDevice() = default;
  NoiseSettings noise() const { return {options_.seed, options_.noise_mm, options_.dropout}; }
  void end_streaming();

  SimOptions options_;
  DeviceInfo info_;
  SceneMesh scene_;
  qv_mesh::Aabb box_;
  CameraIntrinsics intrinsics_;
  uint64_t counter_ = 0;
  std::optional<qv_base::Clock::time_point> started_;
  std::shared_ptr<SimRig> rig_;
  std::optional<SceneMesh> enclosure_;
};

class SimBackend final : public ScannerBackend {
 public:
  explicit SimBackend(SimOptions options = {}) : options_(std::move(options)) {}
  SimBackend with_rig(std::shared_ptr<SimRig> rig) &&;
  static DeviceInfo info(std::string_view id, bool upper);

  std::string_view id() const override { return kBackendId; }
  ScanResult<void> availability() override { return {}; }
  ScanResult<std::vector<DeviceInfo>> list() override;
  // Reads QV_SCAN_SIM_MESH.
  ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view device_id) override;
  // As open, with the mesh path given (empty: the typodont).
  ScanResult<std::unique_ptr<ScannerDevice>> open_with_mesh(std::string_view device_id, std::string_view mesh_path);

  const SimOptions& options() const { return options_; }

 private:
  SimOptions options_;
};

}  // namespace qv_scanner::sim
