// Picking hierarchy: build time on the two arches (what a first hover
// costs when it builds the tree on the UI thread) and 10,000 rays; the
// counter "mismatches" counts rays whose answer differs from brute force
// (a tie counts as equal when the answer is one of the tied faces).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>

#include "qv_viewport/picking/bvh.hpp"
#include "qva_algo/demo.hpp"
#include "qva_testkit/arch.hpp"
#include "setup.hpp"

namespace bench_viewport {

using qv_viewport::Bvh;
using qv_viewport::Vec3;
constexpr float kInf = std::numeric_limits<float>::infinity();

const qv_mesh::TriMesh& demo_mesh() {
  static const qv_mesh::TriMesh m = qva_algo::demo::run(qva_algo::demo::Params{}).mesh;
  return m;
}

const qv_mesh::TriMesh& big_mesh() {
  // The lambda runs once, on the first call, so the arch is generated a single time and keeps one
  // address, which rays_for and BM_BvhRays use as a key.
  static const qv_mesh::TriMesh m = [] {
    qva_testkit::ArchParams p;
    p.target_faces = 780'000;
    return qva_testkit::make_arch(p).value().mesh;
  }();
  return m;
}

// Builds 10,000 rays per mesh and caches them by the mesh's address, so the mesh must stay alive
// and unchanged, as the two static ones do. It must also have vertices: the box is dereferenced
// and the vertex range ends at size - 1.
const Rays& rays_for(const qv_mesh::TriMesh& m) {
  static std::map<const qv_mesh::TriMesh*, Rays> cache;
  auto it = cache.find(&m);
  if (it != cache.end()) return it->second;
  Rays r;
  const auto box = *m.aabb();
  const Vec3 lo{box.min[0], box.min[1], box.min[2]}, hi{box.max[0], box.max[1], box.max[2]};
  const Vec3 c = (lo + hi) / 2;
  // The full diagonal, twice the distance from the centre to a corner, so the origins lie outside
  // the box. For a box of 60 x 50 x 10 the corners are about 39 from the centre and the origins
  // about 79.
  const float rad = qv_viewport::length(hi - lo);
  // A fixed seed repeats the same rays in every run with the same standard library. Adding or
  // reordering draws below changes all later rays, and with them the digest.
  std::mt19937 rng(68);
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<size_t> pv(0, m.vertices.size() - 1);
  for (int i = 0; i < 10000; ++i) {
    const Vec3 o = c + qv_viewport::normalize(Vec3{u(rng), u(rng), u(rng)}) * rad;
    Vec3 aim;
    if (i % 4 == 0) {
      const auto& v = m.vertices[pv(rng)];
      aim = {v[0], v[1], v[2]};
    } else {
      // u is in [-1, 1), so halving the product keeps the point in the box: for an extent of 60, u
      // = -0.5 gives -0.5 * 60 / 2 = -15 from the centre.
      aim = c + Vec3{u(rng) * (hi.x - lo.x), u(rng) * (hi.y - lo.y), u(rng) * (hi.z - lo.z)} / 2;
    }
    r.o.push_back(o);
    r.d.push_back(qv_viewport::normalize(aim - o));
  }
  return cache.emplace(&m, std::move(r)).first->second;
}

namespace {

const qv_mesh::TriMesh& mesh_arg(int64_t which) { return which == 0 ? demo_mesh() : big_mesh(); }

void BM_BvhBuild(benchmark::State& st) {
  const auto& m = mesh_arg(st.range(0));
  for (auto _ : st) {
    // The tree is also destroyed inside the loop, so its release is part of the measured time.
    Bvh b = Bvh::build(m);
    benchmark::DoNotOptimize(b.nodes().data());
  }
  st.counters["faces"] = double(m.faces.size());
}

void BM_BvhRays(benchmark::State& st) {
  const auto& m = mesh_arg(st.range(0));
  const Bvh b = Bvh::build(m);
  const Rays& r = rays_for(m);
  // Equality with brute force, once per mesh (the benchmark body runs
  // several times), outside the timing.
  static std::map<const qv_mesh::TriMesh*, std::tuple<size_t, size_t, uint64_t>> checked;
  if (!checked.contains(&m)) {
    size_t mismatches = 0, hits = 0;
    // The same work across builds: every answer's face, t and weights bits (FNV-1a).
    uint64_t digest = 1469598103934665603ull;
    // Takes a whole 32-bit word per step, and the result depends on the order of the words, so the
    // rays must be visited in the same order for digests to compare.
    auto mix = [&](uint32_t v) { digest = (digest ^ v) * 1099511628211ull; };
    for (size_t i = 0; i < r.o.size(); ++i) {
      float best = kInf;
      std::vector<uint32_t> tied;
      for (uint32_t f = 0; f < b.tris().size(); ++f) {
        const auto h = qv_viewport::ray_triangle(b.tris()[f], r.o[i], r.d[i], 0, kInf);
        if (!h) continue;
        // A nearer hit restarts the list, an equal one joins it: t = 5, 3, 3 for faces 0, 1, 2
        // gives {0}, then {1}, then {1, 2}. The comparison is exact, with no tolerance.
        if (h->t < best) {
          best = h->t;
          tied = {f};
        } else if (h->t == best) {
          tied.push_back(f);
        }
      }
      const auto got = b.ray_cast(r.o[i], r.d[i], 0, kInf);
      if (got) ++hits;
      if (got) {
        mix(got->tri);
        mix(std::bit_cast<uint32_t>(got->t));
        for (int k = 0; k < 3; ++k) mix(std::bit_cast<uint32_t>(got->bary[k]));
      } else {
        // A miss adds a marker of its own, so a ray that changes between hit and miss changes the
        // digest.
        mix(0xffffffffu);
      }
      // A hit must have the exact nearest t and name one of the tied faces; a miss is right only
      // if brute force found nothing either.
      const bool same = got ? (got->t == best && std::find(tied.begin(), tied.end(), got->tri) != tied.end())
                            : tied.empty();
      if (!same) ++mismatches;
    }
    checked[&m] = {hits, mismatches, digest};
  }
  const auto [hits, mismatches, digest] = checked[&m];
  for (auto _ : st) {
    size_t n = 0;
    for (size_t i = 0; i < r.o.size(); ++i) n += b.ray_cast(r.o[i], r.d[i], 0, kInf).has_value();
    benchmark::DoNotOptimize(n);
  }
  st.counters["faces"] = double(m.faces.size());
  st.counters["hits"] = double(hits);
  st.counters["mismatches"] = double(mismatches);
  // Counters are doubles, which hold whole numbers exactly only up to 2^53; the low 24 bits always
  // fit.
  st.counters["digest_lo24"] = double(digest & 0xffffff);
  // The rate flag multiplies by the iterations and divides by the time: 10,000 rays at 5 ms per
  // iteration show as 2,000,000 per second.
  st.counters["rays_per_s"] = benchmark::Counter(double(r.o.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace
}  // namespace bench_viewport

BENCHMARK(bench_viewport::BM_BvhBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench_viewport::BM_BvhRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
