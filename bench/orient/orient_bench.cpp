// Orientation and supports of a 300,000-face lower-arch aligner (the arch
// offset by 0.2 mm and 0.95 mm through the distance fields, trimmed), and
// the ray-cast index: 1,000,000 random rays and nearest-face queries, with
// a brute-force pass over every triangle on a smaller shell that counts any
// disagreement (counters "cast_mismatch", "nearest_mismatch"; both 0).
#include <benchmark/benchmark.h>

#include <atomic>

#include "qv_jobs/parallel.hpp"
#include "qv_print/orient/fitting.hpp"
#include "qv_print/orient/model.hpp"
#include "qv_print/orient/orient.hpp"
#include "qv_print/support/support.hpp"
#include "setup.hpp"

namespace {

using namespace bench_orient;
namespace raycast = qv_print::orient::raycast;

// Times the steps from a finished shell to a supported pose: building and querying the ray-cast
// index, finding the fitting faces, choosing orientations, and making and checking supports. All
// but the brute-force comparison use the shared big_shell(). Its per-face truth flags score the
// two fitting detectors and stand in for their output in the later steps, so those timings do not
// depend on detection. Counters report the results next to the times, which shows whether a faster
// run still gives the same answers.
void BM_BvhBuild(benchmark::State& st) {
  const auto& s = big_shell();
  for (auto _ : st) benchmark::DoNotOptimize(raycast::Bvh::build_all(s.mesh));
  st.counters["faces"] = double(s.mesh.faces.size());
}
// Wall time is used because the benchmark's default CPU time covers only the calling thread and
// would miss work done on others.
BENCHMARK(BM_BvhBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BvhQueries(benchmark::State& st) {
  const auto& s = big_shell();
  const auto bvh = raycast::Bvh::build_all(s.mesh);
  const auto qs = queries(s.mesh, kQueries);
  size_t hits = 0, near = 0;
  for (auto _ : st) {
    const auto r = qv_jobs::par_map(qs.size(), 4096, [&](size_t i) {
      const auto h = bvh.cast(qs[i].origin, qs[i].dir, kReach);
      const auto n = bvh.nearest(qs[i].origin, kRadius);
      return std::pair<bool, bool>(h.has_value(), n.has_value());
    });
    // Reset in each iteration, so the counters describe one pass over the queries and not the sum
    // of three.
    hits = near = 0;
    for (auto [a, b] : r) {
      hits += a;
      near += b;
    }
  }
  st.counters["queries"] = double(qs.size());
  st.counters["hits"] = double(hits);
  st.counters["nearest_found"] = double(near);
}
BENCHMARK(BM_BvhQueries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Every query against every triangle, on a 20,000-face tooth cap.
void BM_BvhAgainstBruteForce(benchmark::State& st) {
  const auto s = shell_fixture::tooth_shell(0.25f);
  const auto bvh = raycast::Bvh::build_all(s.mesh);
  std::vector<raycast::Tri> tris;
  for (uint32_t f = 0; f < s.mesh.faces.size(); ++f) {
    const auto t = s.mesh.triangle(f);
    // A triangle is stored as one corner, the two edges leaving it and its face index, the form
    // that ray_tri and closest_point take.
    tris.push_back({t[0], qv_mesh::sub(t[1], t[0]), qv_mesh::sub(t[2], t[0]), f});
  }
  const auto qs = queries(s.mesh, kQueries);
  uint64_t cast_bad = 0, near_bad = 0;
  for (auto _ : st) {
    const auto bad = qv_jobs::par_map(qs.size(), 256, [&](size_t i) {
      const auto& q = qs[i];
      std::optional<raycast::Hit> h;
      std::optional<raycast::Near> n;
      float best = INFINITY;
      for (const auto& t : tris) {
        const auto r = raycast::ray_tri(q.origin, q.dir, t, kReach);
        // Keeps the smallest t and, on equal t, the lower face index, so a ray through a shared
        // edge has one definite answer: hits at t = 4 on faces 3 and 7 give face 3.
        if (r.hit && (!h || r.t < h->t || (r.t == h->t && t.face < h->face))) h = raycast::Hit{r.t, t.face};
        const auto c = raycast::closest_point(t, q.origin);
        const auto e = qv_mesh::sub(c, q.origin);
        const float d2 = qv_mesh::dot(e, e);
        // The radius is inclusive: at kRadius = 2 a squared distance of exactly 4 still counts.
        // Reading n->face is valid because best starts at infinity, so a finite d2 can equal it
        // only after n has been set.
        if (d2 <= kRadius * kRadius && (d2 < best || (d2 == best && t.face < n->face))) {
          best = d2;
          n = raycast::Near{std::sqrt(d2), t.face};
        }
      }
      // Compares whole optionals, so an answer present on one side only is a mismatch, while two
      // empty ones agree.
      return std::pair<bool, bool>(bvh.cast(q.origin, q.dir, kReach) != h, bvh.nearest(q.origin, kRadius) != n);
    });
    cast_bad = near_bad = 0;
    for (auto [a, b] : bad) {
      cast_bad += a;
      near_bad += b;
    }
  }
  st.counters["faces"] = double(tris.size());
  st.counters["queries"] = double(qs.size());
  st.counters["cast_mismatch"] = double(cast_bad);
  st.counters["nearest_mismatch"] = double(near_bad);
}
// One iteration is already a million queries against every triangle.
BENCHMARK(BM_BvhAgainstBruteForce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FittingDetect(benchmark::State& st) {
  const auto& s = big_shell();
  std::vector<bool> flags;
  for (auto _ : st) flags = qv_print::orient::fitting::detect(s.mesh);
  double agree = 0, all = 0;
  for (size_t i = 0; i < s.mesh.faces.size(); ++i) {
    const double a = s.mesh.face_area(i);
    all += a;
    // Agreement is weighted by area, so many tiny faces cannot outweigh a large one: if a face of
    // area 3 matches the truth and one of area 1 does not, the score is 3 / 4 = 0.75.
    agree += flags[i] == s.truth[i] ? a : 0.0;
  }
  st.counters["faces"] = double(s.mesh.faces.size());
  st.counters["area_agreement"] = agree / all;
}
BENCHMARK(BM_FittingDetect)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FittingFromModel(benchmark::State& st) {
  const auto& s = big_shell();
  std::vector<bool> flags;
  for (auto _ : st) flags = qv_print::orient::model::fitting_from_model(s.mesh, s.model, s.clearance + 0.3f).value();
  // The same area score as in BM_FittingDetect, so the two ways of finding the fitting faces can
  // be compared directly.
  double agree = 0, all = 0;
  for (size_t i = 0; i < s.mesh.faces.size(); ++i) {
    const double a = s.mesh.face_area(i);
    all += a;
    agree += flags[i] == s.truth[i] ? a : 0.0;
  }
  st.counters["area_agreement"] = agree / all;
}
BENCHMARK(BM_FittingFromModel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Orient(benchmark::State& st) {
  const auto& s = big_shell();
  const qv_print::orient::OrientParams p;
  qv_print::part::Orientation o;
  for (auto _ : st) o = qv_print::orient::orient_with(s.mesh, s.truth, p);
  st.counters["faces"] = double(s.mesh.faces.size());
}
BENCHMARK(BM_Orient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WidePoses(benchmark::State& st) {
  const auto& s = big_shell();
  const qv_print::orient::OrientParams p;
  // The wider search takes the first orientation as input; it is found here so that its cost is
  // not timed.
  const auto first = qv_print::orient::orient_with(s.mesh, s.truth, p);
  size_t n = 0;
  for (auto _ : st) n = qv_print::orient::wide_poses(s.mesh, s.truth, p, {first}).size();
  st.counters["orientations"] = double(n);
}
BENCHMARK(BM_WidePoses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Supports and both checks on the pose print preparation accepts: the
// first orientation, then the wider candidates in order (chosen once,
// outside the timing).
void BM_SupportsAndChecks(benchmark::State& st) {
  const auto& s = big_shell();
  const qv_print::orient::OrientParams op;
  const qv_print::support::SupportParams p;
  const auto first = qv_print::orient::orient_with(s.mesh, s.truth, op);
  // Supports a candidate pose and applies both checks; the island check is skipped once the
  // contact check has failed.
  auto passes = [&](const qv_print::part::Orientation& o) {
    const auto placed = qv_print::orient::oriented_mesh(s.mesh, o);
    const auto set = qv_print::support::supports(placed, s.truth, p).value();
    return qv_print::support::check_no_fitting_contact(placed, s.truth, set) &&
           qv_print::support::check_islands(placed, set, p.layer_um);
  };
  qv_print::part::Orientation chosen = first;
  size_t rank = 0;
  if (!passes(first)) {
    const auto more = qv_print::orient::wide_poses(s.mesh, s.truth, op, {first});
    // The loop only advances rank to the first passing candidate. The bound is tested first, so
    // more[rank] is never read past the end.
    for (rank = 0; rank < more.size() && !passes(more[rank]); ++rank) {
    }
    if (rank < more.size()) chosen = more[rank];
    // Shifts the rank so that 0 stands for the first orientation and more[0] reports 1. If none of
    // 12 candidates passes, rank becomes 13 and chosen stays the first orientation.
    ++rank;
  }
  const auto placed = qv_print::orient::oriented_mesh(s.mesh, chosen);
  size_t struts = 0;
  bool contact_ok = false, islands_ok = false;
  for (auto _ : st) {
    const auto set = qv_print::support::supports(placed, s.truth, p).value();
    // Unlike in passes(), both checks run in every iteration, so the time includes both and each
    // gets its own counter, 1 for a pass and 0 for a failure.
    contact_ok = qv_print::support::check_no_fitting_contact(placed, s.truth, set).has_value();
    islands_ok = qv_print::support::check_islands(placed, set, p.layer_um).has_value();
    struts = set.struts.size();
  }
  st.counters["pose_rank"] = double(rank);
  st.counters["struts"] = double(struts);
  st.counters["contact_check"] = contact_ok;
  st.counters["island_check"] = islands_ok;
}
BENCHMARK(BM_SupportsAndChecks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
