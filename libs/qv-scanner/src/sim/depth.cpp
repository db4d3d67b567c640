// Simulated depth images: one pinhole ray per pixel, z-depth of the first
// surface, no return at grazing incidence, counter-based holes and
// Box-Muller noise.
#include <algorithm>
#include <cmath>

#include "qv_jobs/parallel.hpp"
#include "qv_scanner/sim/sim.hpp"
#include "../constants.hpp"

namespace qv_scanner::sim {

namespace {

constexpr uint64_t kPixelMul = 0xD1B54A32D192ED03ull;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
// Cosine of roughly 80.2 degrees: a ray that meets a face at a flatter angle than this gives no
// return.
constexpr float kMinIncidenceCos = 0.17f;
// A limit on the ray parameter t, not on length; the rays of depth_image advance one unit along
// the camera's z axis per unit of t, so there it is a limit on depth.
constexpr float kMaxRayT = 1000.0f;
using qv_scanner::detail::kTwoPi;

// The direction may have any length, so it is normalized for the cosine alone, while t stays in
// units of the original d. The absolute value makes the cosine independent of which way the face
// is wound.
std::optional<SceneHit> scene_hit(const SceneMesh& m, const Vec3f& d, const std::optional<qv_geom::bvh::RayHit>& hit) {
  if (!hit) return std::nullopt;
  const Vec3f u = qv_mesh::normalize_or_zero(d);
  const Vec3f& n = m.face_normals[hit->tri];
  return SceneHit{hit->t, std::fabs(qv_mesh::dot(u, n))};
}

std::optional<SceneHit> cast(const SceneMesh& m, const Vec3f& o, const Vec3f& d) {
  return scene_hit(m, d, m.bvh.ray_cast(o, d, kMaxRayT));
}

// A tile's rays in the BVH's packets: the answers of `cast`, bit for bit.
constexpr size_t kTileW = 32, kTileH = 8, kTile = kTileW * kTileH;
void cast_many(const SceneMesh& m, std::span<const Vec3f> os, std::span<const Vec3f> ds,
               std::span<std::optional<SceneHit>> out) {
  std::optional<qv_geom::bvh::RayHit> hits[kTile];
  for (size_t at = 0; at < out.size(); at += kTile) {
    const size_t n = std::min(kTile, out.size() - at);
    m.bvh.ray_packets(os.subspan(at, n), ds.subspan(at, n), kMaxRayT, std::span(hits, n));
    for (size_t i = 0; i < n; ++i) out[at + i] = scene_hit(m, ds[at + i], hits[i]);
  }
}

}  // namespace

// The products wrap modulo 2^64. The key depends on pixel, seed and frame alone, so the noise is
// the same whatever order the tiles run in.
uint64_t noise_key(uint64_t pixel, uint64_t seed, uint64_t frame) {
  return (pixel * kPixelMul) ^ seed ^ (frame * kGolden);
}

// The top 24 bits plus one, times 2^-24, give a value from 2^-24 up to and including 1. Zero
// cannot occur, which keeps the logarithm in depth_image finite; 2^24 is still exact in a float.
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
  // Stored under the face's own index, because scene_hit looks the normal up by the triangle index
  // of the BVH hit.
  for (size_t f = 0; f < mesh.faces.size(); ++f) s.face_normals[f] = mesh.face_normal(f);
  return s;
}

// Both lambdas hold the scene by reference, so it has to outlive the query.
SceneQuery mesh_query(const SceneMesh& scene) {
  return SceneQuery([&scene](const Vec3f& o, const Vec3f& d) { return cast(scene, o, d); },
                    [&scene](std::span<const Vec3f> os, std::span<const Vec3f> ds,
                             std::span<std::optional<SceneHit>> out) { cast_many(scene, os, ds, out); });
}

namespace {
std::optional<SceneHit> nearer(const std::optional<SceneHit>& m, const std::optional<SceneHit>& r) {
  // The comparison is strict, so at equal t the first argument stays.
  if (m && r) return r->t < m->t ? r : m;
  return m ? m : r;
}
}  // namespace

// Takes the rays into the model's frame instead of moving the mesh. The mapped direction is not
// renormalized, so a point o + t * d keeps its t in both frames and the model and rig hits can be
// compared directly. The transform is copied, but model and rig must outlive the query.
SceneQuery rig_query(const SceneMesh& model, const Affine& scene_to_model, const SceneMesh* rig) {
  auto one = [&model, scene_to_model, rig](const Vec3f& o, const Vec3f& d) -> std::optional<SceneHit> {
    auto m = cast(model, scene_to_model.apply(o), scene_to_model.apply_linear(d));
    auto r = rig ? cast(*rig, o, d) : std::nullopt;
    return nearer(m, r);
  };
  auto many = [&model, scene_to_model, rig](std::span<const Vec3f> os, std::span<const Vec3f> ds,
                                           std::span<std::optional<SceneHit>> out) {
    Vec3f mo[kTile], md[kTile];
    std::optional<SceneHit> r[kTile];
    for (size_t at = 0; at < out.size(); at += kTile) {
      const size_t n = std::min(kTile, out.size() - at);
      for (size_t i = 0; i < n; ++i) {
        mo[i] = scene_to_model.apply(os[at + i]);
        md[i] = scene_to_model.apply_linear(ds[at + i]);
      }
      cast_many(model, std::span(mo, n), std::span(md, n), out.subspan(at, n));
      // The model's hits are already in out at this point, so without a rig nothing is left to
      // merge.
      if (!rig) continue;
      cast_many(*rig, os.subspan(at, n), ds.subspan(at, n), std::span(r, n));
      for (size_t i = 0; i < n; ++i) out[at + i] = nearer(out[at + i], r[i]);
    }
  };
  return SceneQuery(std::move(one), std::move(many));
}

std::vector<float> SimDevice::depth_image(const CameraIntrinsics& k, const NoiseSettings& noise,
                                          const CameraPose& pose, uint64_t frame, const SceneQuery& scene) {
  const size_t w = k.width, h = k.height;
  std::vector<float> out(w * h, 0.0f);
  const size_t tiles_x = (w + kTileW - 1) / kTileW, tiles_y = (h + kTileH - 1) / kTileH;
  // Tiles cover disjoint pixels, so the parallel writes to out need no lock.
  qv_jobs::par_for(tiles_x * tiles_y, 1, [&](size_t tile) {
    const size_t x0 = (tile % tiles_x) * kTileW, y0 = (tile / tiles_x) * kTileH;
    // Tiles at the right and bottom edges are cut short: a width of 650 gives 21 tiles, the last
    // covering columns 640 to 649.
    const size_t x1 = std::min(x0 + kTileW, w), y1 = std::min(y0 + kTileH, h);
    // The tile's pixels in columns 4 wide, whose rays run close together
    // (a column of 4 x 8 is a BVH packet, its parts of eight lanes blocks
    // of 4 x 2).
    size_t px[kTile];
    Vec3f os[kTile], ds[kTile];
    size_t n = 0;
    for (size_t bx = x0; bx < x1; bx += 4)
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = bx; x < std::min(bx + 4, x1); ++x) {
          const float xn = (static_cast<float>(x) - k.cx) / k.fx;
          const float yn = (static_cast<float>(y) - k.cy) / k.fy;
          // The z axis enters with weight 1 and the direction is left unnormalized, which is what
          // makes the hit's t a depth along the camera axis and not a distance along the ray.
          for (int i = 0; i < 3; ++i) ds[n][i] = pose.x[i] * xn + pose.y[i] * yn + pose.z[i];
          os[n] = pose.origin;
          px[n++] = y * w + x;
        }
    std::optional<SceneHit> hits[kTile];
    scene(std::span(os, n), std::span(ds, n), std::span(hits, n));
    for (size_t i = 0; i < n; ++i) {
      const auto& hit = hits[i];
      // Skipped pixels keep the 0.0 that out was filled with, which means no return.
      if (!hit || hit->cos_inc < kMinIncidenceCos) continue;
      const size_t p = px[i];
      const uint64_t key = noise_key(p, noise.seed, frame);
      // Since the draw is above zero, a dropout of 0 removes nothing; 0.25 removes about a quarter
      // of the hits.
      if (noise.dropout > noise_uniform(key, 1)) continue;
      const float u2 = noise_uniform(key, 2);
      const float u3 = noise_uniform(key, 3);
      // Box-Muller turns the two uniform draws into one standard normal value, scaled by noise_mm
      // and added to the depth. Draws 1, 2 and 3 of the key are kept apart so that dropout and
      // noise do not share a number.
      out[p] = std::cos(kTwoPi * u3) * std::sqrt(std::log(u2) * -2.0f) * noise.noise_mm + hit->t;
    }
  });
  return out;
}

}  // namespace qv_scanner::sim
