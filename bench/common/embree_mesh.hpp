// One triangle mesh as an Embree 3 scene: the peer that the ray and
// closest-point benchmarks run beside ours (bench-only Embree options).
#pragma once

#include <embree3/rtcore.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace bench_common {

struct EmbreeMesh {
  // `verts` and `faces`: sized, indexable ranges of three coordinates and of
  // three vertex indices.
  template <class Verts, class Faces>
  EmbreeMesh(const Verts& verts, const Faces& faces, RTCBuildQuality quality = RTC_BUILD_QUALITY_HIGH,
             RTCPointQueryFunction point_query = nullptr) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, quality);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vb = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), verts.size()));
    for (size_t i = 0; i < verts.size(); ++i)
      for (size_t k = 0; k < 3; ++k) vb[3 * i + k] = static_cast<float>(verts[i][k]);
    auto* ib = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), faces.size()));
    for (size_t i = 0; i < faces.size(); ++i)
      for (size_t k = 0; k < 3; ++k) ib[3 * i + k] = static_cast<uint32_t>(faces[i][k]);
    if (point_query) rtcSetGeometryPointQueryFunction(g, point_query);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  ~EmbreeMesh() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  EmbreeMesh(const EmbreeMesh&) = delete;
  EmbreeMesh& operator=(const EmbreeMesh&) = delete;

  struct Hit {
    uint32_t face;
    float t;
  };
  // Nearest hit of one ray (rtcIntersect1, no culling) with tnear <= t <= tfar.
  template <class V>
  std::optional<Hit> cast(const V& o, const V& d, float tnear, float tfar) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh{};
    rh.ray.org_x = static_cast<float>(o[0]);
    rh.ray.org_y = static_cast<float>(o[1]);
    rh.ray.org_z = static_cast<float>(o[2]);
    rh.ray.dir_x = static_cast<float>(d[0]);
    rh.ray.dir_y = static_cast<float>(d[1]);
    rh.ray.dir_z = static_cast<float>(d[2]);
    rh.ray.tnear = tnear;
    rh.ray.tfar = tfar;
    rh.ray.mask = 0xffffffffu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
    return Hit{rh.hit.primID, rh.ray.tfar};
  }

  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
};

}  // namespace bench_common
