// The same frame with Embree 3 as the ray engine: the same rays, the same
// incidence, hole and noise steps (SimDevice::depth_image with an Embree
// scene query), so only the ray casting differs; single rays
// (rtcIntersect1) and the same tiles in packets of eight (rtcIntersect8).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "../common/embree_mesh.hpp"
#include "frame_setup.hpp"

namespace {

using bench_scanner::frame_setup;
using qv_scanner::sim::SceneHit;
using qv_scanner::sim::SimDevice;
using qv_scanner::sim::Vec3f;

// Takes the faces in the mesh's own order, which lets a face number from a hit index the
// face_normals prepared from the same mesh.
struct EmbreeScene : bench_common::EmbreeMesh {
  explicit EmbreeScene(const qv_mesh::TriMesh& m) : EmbreeMesh(m.vertices, m.faces) {}
};

// Built on the first call and then reused by every thread setting, so the build stays out of the
// timed loop.
const EmbreeScene& embree_scene() {
  static const EmbreeScene s(frame_setup().mesh);
  return s;
}

// The returned query holds references to the scene and the normals, so both must outlive it; here
// both belong to function-local statics. The second value of a hit is the absolute cosine between
// ray and face normal, so the winding of the face does not matter: 60 degrees off the normal gives
// 0.5.
qv_scanner::sim::SceneQuery embree_query(const EmbreeScene& e, const std::vector<Vec3f>& normals) {
  return [&e, &normals](const Vec3f& o, const Vec3f& d) -> std::optional<SceneHit> {
    const auto h = e.cast(o, d, 0.0f, 1000.0f);
    if (!h) return std::nullopt;
    const Vec3f u = qv_mesh::normalize_or_zero(d);
    return SceneHit{h->t, std::fabs(qv_mesh::dot(u, normals[h->face]))};
  };
}

// The same tiles through rtcIntersect8, eight rays a packet as ours.
qv_scanner::sim::SceneQuery embree_packet_query(const EmbreeScene& e, const std::vector<Vec3f>& normals) {
  auto many = [&e, &normals](std::span<const Vec3f> os, std::span<const Vec3f> ds,
                             std::span<std::optional<SceneHit>> out) {
    for (size_t at = 0; at < out.size(); at += 8) {
      const size_t n = std::min<size_t>(8, out.size() - at);
      RTCRayHit8 rh{};
      alignas(32) int valid[8];
      for (size_t i = 0; i < 8; ++i) {
        // Embree reads -1 as an active lane and 0 as an inactive one. With 19 rays the last packet
        // starts at 16 and has n = 3: lanes 3 to 7 are switched off and repeat ray 18, which keeps
        // the reads inside the spans.
        valid[i] = i < n ? -1 : 0;
        const size_t k = at + std::min(i, n - 1);
        rh.ray.org_x[i] = os[k][0];
        rh.ray.org_y[i] = os[k][1];
        rh.ray.org_z[i] = os[k][2];
        rh.ray.dir_x[i] = ds[k][0];
        rh.ray.dir_y[i] = ds[k][1];
        rh.ray.dir_z[i] = ds[k][2];
        rh.ray.tnear[i] = 0.0f;
        rh.ray.tfar[i] = 1000.0f;
        rh.ray.mask[i] = 0xffffffffu;
        // Embree writes geomID on a hit and leaves it alone on a miss, so this preset is what the
        // miss test below relies on.
        rh.hit.geomID[i] = RTC_INVALID_GEOMETRY_ID;
      }
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
      rtcIntersect8(valid, e.scene, &ctx, &rh);
      for (size_t i = 0; i < n; ++i) {
        if (rh.hit.geomID[i] == RTC_INVALID_GEOMETRY_ID) {
          out[at + i] = std::nullopt;
          continue;
        }
        const Vec3f u = qv_mesh::normalize_or_zero(ds[at + i]);
        // After a hit Embree has replaced tfar with the hit distance; primID is the face number.
        out[at + i] = SceneHit{rh.ray.tfar[i], std::fabs(qv_mesh::dot(u, normals[rh.hit.primID[i]]))};
      }
    }
  };
  // Single-ray calls reuse the rtcIntersect1 path, and batches go through the packets.
  return qv_scanner::sim::SceneQuery(embree_query(e, normals).one, std::move(many));
}

void BM_DepthFrame640x400_Embree(benchmark::State& state) {
  const auto& s = frame_setup();
  const auto& e = embree_scene();
  // The argument packs two choices: 101 is one thread with packets, 100 all threads with packets,
  // and 1 or 0 the same thread settings with single rays.
  const int threads = static_cast<int>(state.range(0) % 100);
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  const auto query =
      state.range(0) >= 100 ? embree_packet_query(e, s.scene.face_normals) : embree_query(e, s.scene.face_normals);
  std::vector<float> img;
  for (auto _ : state) {
    arena.execute([&] {
      img = SimDevice::depth_image(s.intrinsics, s.noise, s.pose, 0, query);
      benchmark::DoNotOptimize(img.data());
    });
  }
  // Agreement with the BVH on the same rays.
  const auto ref = SimDevice::depth_image(s.intrinsics, s.noise, s.pose, 0, qv_scanner::sim::mesh_query(s.scene));
  // Depth differences are taken just where both images have depth. A pixel at 0 in one and 12.5 in
  // the other adds one to mask_diff and leaves worst unchanged.
  size_t valid = 0, mask_diff = 0;
  double worst = 0.0;
  for (size_t p = 0; p < img.size(); ++p) {
    valid += img[p] > 0.0f;
    if ((img[p] > 0.0f) != (ref[p] > 0.0f))
      ++mask_diff;
    else if (img[p] > 0.0f)
      worst = std::max(worst, std::fabs(static_cast<double>(img[p]) - ref[p]));
  }
  state.counters["valid_px"] = static_cast<double>(valid);
  state.counters["mask_diff_px"] = static_cast<double>(mask_diff);
  state.counters["max_depth_diff_mm"] = worst;
  // Counts one ray per pixel and iteration, divided by the elapsed time.
  state.counters["rays_per_s"] = benchmark::Counter(static_cast<double>(img.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// Args: threads (0 = all); plus 100 for rtcIntersect8 packets.
BENCHMARK(BM_DepthFrame640x400_Embree)->Arg(1)->Arg(0)->Arg(101)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
