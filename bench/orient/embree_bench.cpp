// The same 1,000,000 random rays and nearest-face queries through Embree 3
// on the 300,000-face shell: the first hit of rtcIntersect1 and a point
// query whose callback keeps the nearest triangle within the radius. The
// counters give how many answers differ from our index: another face, or a
// distance more than 1e-4 mm away (Embree's ray test has no edge tolerance,
// so grazing rays along shared edges may pick the neighbour face; nearest
// answers at the same distance on another face are counted apart as ties).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <limits>

#include "../common/embree_mesh.hpp"
#include "qv_jobs/parallel.hpp"
#include "setup.hpp"

namespace {

using namespace bench_orient;
namespace raycast = qv_print::orient::raycast;

struct Scene : bench_common::EmbreeMesh {
  std::vector<raycast::Tri> tris;

  explicit Scene(const qv_mesh::TriMesh& m) : EmbreeMesh(m.vertices, m.faces, RTC_BUILD_QUALITY_HIGH, &Scene::closest) {
    for (uint32_t f = 0; f < m.faces.size(); ++f) {
      const auto t = m.triangle(f);
      tris.push_back({t[0], qv_mesh::sub(t[1], t[0]), qv_mesh::sub(t[2], t[0]), f});
    }
  }

  struct Best {
    const Scene* s;
    float d2;
    uint32_t face;
  };
  static bool closest(RTCPointQueryFunctionArguments* a) {
    auto* b = static_cast<Best*>(a->userPtr);
    const auto& t = b->s->tris[a->primID];
    const Vec3f p{a->query->x, a->query->y, a->query->z};
    const auto c = raycast::closest_point(t, p);
    const auto e = qv_mesh::sub(c, p);
    const float d2 = qv_mesh::dot(e, e);
    if (d2 < b->d2 || (d2 == b->d2 && a->primID < b->face)) {
      b->d2 = d2;
      b->face = a->primID;
      a->query->radius = std::sqrt(d2);
      return true;
    }
    return false;
  }

  std::optional<raycast::Hit> cast(const Query& q) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh{};
    rh.ray.org_x = q.origin[0];
    rh.ray.org_y = q.origin[1];
    rh.ray.org_z = q.origin[2];
    rh.ray.dir_x = q.dir[0];
    rh.ray.dir_y = q.dir[1];
    rh.ray.dir_z = q.dir[2];
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = kReach;
    rh.ray.mask = 0xffffffffu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
    return raycast::Hit{rh.ray.tfar, rh.hit.primID};
  }

  std::optional<raycast::Near> nearest(const Vec3f& p) const {
    RTCPointQueryContext ctx;
    rtcInitPointQueryContext(&ctx);
    RTCPointQuery q{};
    q.x = p[0];
    q.y = p[1];
    q.z = p[2];
    q.radius = kRadius;
    Best b{this, kRadius * kRadius, std::numeric_limits<uint32_t>::max()};
    rtcPointQuery(scene, &q, &ctx, nullptr, &b);
    if (b.face == std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return raycast::Near{std::sqrt(b.d2), b.face};
  }
};

bool differ(const std::optional<raycast::Hit>& a, const std::optional<raycast::Hit>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && (a->face != b->face || std::fabs(a->t - b->t) > 1e-4f);
}
// 0 the same, 1 another face at the same distance (a tie at a shared edge or
// corner), 2 another distance or presence.
int differ(const std::optional<raycast::Near>& a, const std::optional<raycast::Near>& b) {
  if (a.has_value() != b.has_value()) return 2;
  if (!a) return 0;
  if (std::fabs(a->distance - b->distance) > 1e-4f) return 2;
  return a->face != b->face ? 1 : 0;
}

void BM_EmbreeQueries(benchmark::State& st) {
  const auto& s = big_shell();
  const Scene scene(s.mesh);
  const auto qs = queries(s.mesh, kQueries);
  for (auto _ : st) {
    const auto r = qv_jobs::par_map(qs.size(), 4096, [&](size_t i) {
      return std::pair<bool, bool>(scene.cast(qs[i]).has_value(), scene.nearest(qs[i].origin).has_value());
    });
    benchmark::DoNotOptimize(r);
  }
  const auto bvh = raycast::Bvh::build_all(s.mesh);
  const auto bad = qv_jobs::par_map(qs.size(), 4096, [&](size_t i) {
    return std::pair<bool, int>(differ(scene.cast(qs[i]), bvh.cast(qs[i].origin, qs[i].dir, kReach)),
                                differ(scene.nearest(qs[i].origin), bvh.nearest(qs[i].origin, kRadius)));
  });
  uint64_t cb = 0, nb = 0, ties = 0;
  for (auto [a, b] : bad) {
    cb += a;
    nb += b == 2;
    ties += b == 1;
  }
  st.counters["nearest_tie_other_face"] = double(ties);
  st.counters["queries"] = double(qs.size());
  st.counters["cast_differ"] = double(cb);
  st.counters["nearest_differ"] = double(nb);
}
BENCHMARK(BM_EmbreeQueries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
