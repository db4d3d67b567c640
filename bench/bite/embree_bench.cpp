// The contact map's per-vertex queries through Embree 3: the closest crown
// point within 0.5 mm (a point query with our own triangle callback) and
// the upward ray that tells inside from outside, on the same crown meshes
// and the same vertices as BM_ContactQueries.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <limits>

#include "../common/embree_mesh.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"
#include "setup.hpp"

namespace {

using namespace bench_bite;

// The Embree scene of one arch's crown, with copies of what Embree does not hand back: corners for
// the callback and each triangle's normal z for the inside test. t and nz are indexed by Embree's
// primID, so they must keep the order of the faces given to the base.
struct Scene : bench_common::EmbreeMesh {
  std::vector<std::array<float, 3>> v;
  std::vector<Tri> t;
  std::vector<double> nz;

  // All arch vertices go in with the crown's triangles only, so the triangle indices refer to the
  // arch's vertex list, and v must be copied from that same list.
  explicit Scene(const ArchModel& m)
      : EmbreeMesh(m.vertices, m.crown_surface()->triangles(), RTC_BUILD_QUALITY_HIGH, &Scene::closest) {
    const auto cs = *m.crown_surface();
    t = cs.triangles();
    for (const auto& n : cs.normals()) nz.push_back(n[2]);
    for (const auto& p : m.vertices) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  }

  struct Query {
    const Scene* s;
    double best;
  };
  // Called by Embree for each candidate triangle. It computes the exact closest point in double
  // precision and keeps the smallest distance in the Query passed through userPtr.
  static bool closest(RTCPointQueryFunctionArguments* a) {
    auto* q = static_cast<Query*>(a->userPtr);
    const Tri& tr = q->s->t[a->primID];
    Vec3 c[3];
    for (int k = 0; k < 3; ++k) c[k] = {q->s->v[tr[k]][0], q->s->v[tr[k]][1], q->s->v[tr[k]][2]};
    const Vec3 p{a->query->x, a->query->y, a->query->z};
    const double d = norm(sub(p, qv_geom::bvh::closest_on_triangle(p, c[0], c[1], c[2]).first));
    if (d < q->best) {
      q->best = d;
      a->query->radius = float(d);
      // Embree must be told with true whenever the callback has changed the query radius.
      return true;
    }
    return false;
  }

  // p is in this arch's own coordinates. Returns infinity beyond 0.5 mm, otherwise the distance,
  // negative when p lies inside the crown.
  double signed_distance(const Vec3& p) const {
    RTCPointQuery pq{float(p[0]), float(p[1]), float(p[2]), 0.0f, 0.5f};
    RTCPointQueryContext ctx;
    rtcInitPointQueryContext(&ctx);
    Query q{this, std::numeric_limits<double>::infinity()};
    rtcPointQuery(scene, &pq, &ctx, nullptr, &q);
    // best starts at infinity, so the callback may record a distance above the limit; 0.6 is
    // rejected here, as is a query that met no triangle.
    if (!(q.best <= 0.5)) return std::numeric_limits<double>::infinity();
    RTCIntersectContext ic;
    rtcInitIntersectContext(&ic);
    RTCRayHit rh{};
    rh.ray.org_x = pq.x;
    rh.ray.org_y = pq.y;
    rh.ray.org_z = pq.z;
    rh.ray.dir_z = 1.0f;
    rh.ray.tfar = 12.0f;
    rh.ray.mask = 0xFFFFFFFF;
    // Embree leaves geomID untouched on a miss, so it must be invalid beforehand.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ic, &rh);
    // If the first surface above has a normal pointing up, the ray is leaving the crown and p was
    // inside. A miss within 12 mm or a downward normal means outside.
    return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID && nz[rh.hit.primID] > 0.0 ? -q.best : q.best;
  }
};

std::vector<double> distances(const ArchModel& a, const ArchModel& b, const Scene& s) {
  // Takes a's coordinates to the common frame and from there into b's, where the scene s was
  // built.
  const Mat4 m = mul4(rigid_inverse(b.frame), a.frame);
  return qv_jobs::par_map(a.vertices.size(), 1024, [&](size_t i) {
    return a.labels[i] == 0 ? std::numeric_limits<double>::infinity()
                            : s.signed_distance(apply_point(m, a.vertices[i]));
  });
}

void BM_ContactQueriesEmbree(benchmark::State& state) {
  const auto& p = bench_pair();
  // Static and built ahead of the loop, so scene construction is not timed or repeated.
  static const Scene lower(p.lower), upper(p.upper);
  size_t diff = 0;
  for (auto _ : state) {
    auto dl = distances(p.lower, p.upper, upper);
    auto du = distances(p.upper, p.lower, lower);
    benchmark::DoNotOptimize(dl.data());
    benchmark::DoNotOptimize(du.data());
    // diff doubles as a flag: the comparison runs while it is 0, and the added 1 keeps it from
    // running again. Three differing vertices give 4, reported as 3.
    if (diff == 0) {
      const auto ref = arch_contacts(p.lower, p.upper, *p.upper.crown_surface()).distances;
      // Finiteness is compared first because infinity minus infinity is NaN, which would never
      // exceed the tolerance.
      for (size_t i = 0; i < ref.size(); ++i)
        if (std::isfinite(ref[i]) != std::isfinite(dl[i]) ||
            (std::isfinite(ref[i]) && std::abs(ref[i] - dl[i]) > 1e-5))
          ++diff;
      diff += 1;  // counted once
    }
  }
  state.counters["differing"] = double(diff - 1);
}
BENCHMARK(BM_ContactQueriesEmbree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
