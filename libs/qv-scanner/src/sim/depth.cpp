// Simulated depth images: one pinhole ray per pixel, z-depth of the first
// surface, no return at grazing incidence, counter-based holes and
// Box-Muller noise.
#include <cmath>

#include "qv_jobs/parallel.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner::sim {

namespace {

constexpr uint64_t kPixelMul = 0xD1B54A32D192ED03ull;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr float kMinIncidenceCos = 0.17f;
constexpr float kMaxRayT = 1000.0f;
constexpr float kTwoPi = 6.2831855f;
constexpr size_t kMinPiece = 256;

std::optional<SceneHit> cast(const SceneMesh& m, const Vec3f& o, const Vec3f& d) {
  auto hit = m.bvh.ray_cast(o, d, kMaxRayT);
  if (!hit) return std::nullopt;
  const Vec3f u = qv_mesh::normalize_or_zero(d);
  const Vec3f& n = m.face_normals[hit->tri];
  return SceneHit{hit->t, std::fabs(qv_mesh::dot(u, n))};
}

}  // namespace

uint64_t noise_key(uint64_t pixel, uint64_t seed, uint64_t frame) {
  return (pixel * kPixelMul) ^ seed ^ (frame * kGolden);
}

float noise_uniform(uint64_t key, uint64_t k) {
  uint64_t z = key + k * kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<float>((z >> 40) + 1) * 0x1p-24f;
}

ScanResult<SceneMesh> prepare_scene(const qv_mesh::TriMesh& mesh) {
  auto bvh = qv_geom::bvh::Bvh::build(mesh);
  if (!bvh) return std::unexpected(ScanError::from(std::move(bvh.error())));
  SceneMesh s;
  s.bvh = std::move(*bvh);
  s.face_normals.resize(mesh.faces.size());
  for (size_t f = 0; f < mesh.faces.size(); ++f) s.face_normals[f] = mesh.face_normal(f);
  return s;
}

SceneQuery mesh_query(const SceneMesh& scene) {
  return [&scene](const Vec3f& o, const Vec3f& d) { return cast(scene, o, d); };
}

SceneQuery rig_query(const SceneMesh& model, const Affine& scene_to_model, const SceneMesh* rig) {
  return [&model, scene_to_model, rig](const Vec3f& o, const Vec3f& d) -> std::optional<SceneHit> {
    auto m = cast(model, scene_to_model.apply(o), scene_to_model.apply_linear(d));
    auto r = rig ? cast(*rig, o, d) : std::nullopt;
    if (m && r) return r->t < m->t ? r : m;
    return m ? m : r;
  };
}

std::vector<float> SimDevice::depth_image(const CameraIntrinsics& k, const NoiseSettings& noise,
                                          const CameraPose& pose, uint64_t frame, const SceneQuery& scene) {
  const size_t w = k.width;
  const size_t n = w * static_cast<size_t>(k.height);
  std::vector<float> out(n, 0.0f);
  qv_jobs::par_for(n, kMinPiece, [&](size_t p) {
    const float col = static_cast<float>(p % w);
    const float row = static_cast<float>(p / w);
    const float xn = (col - k.cx) / k.fx;
    const float yn = (row - k.cy) / k.fy;
    Vec3f d;
    for (int i = 0; i < 3; ++i) d[i] = pose.x[i] * xn + pose.y[i] * yn + pose.z[i];
    const auto hit = scene(pose.origin, d);
    if (!hit || hit->cos_inc < kMinIncidenceCos) return;
    const uint64_t key = noise_key(p, noise.seed, frame);
    if (noise.dropout > noise_uniform(key, 1)) return;
    const float u2 = noise_uniform(key, 2);
    const float u3 = noise_uniform(key, 3);
    out[p] = std::cos(kTwoPi * u3) * std::sqrt(std::log(u2) * -2.0f) * noise.noise_mm + hit->t;
  });
  return out;
}

}  // namespace qv_scanner::sim
