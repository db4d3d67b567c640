// A scan-like cloud: 2,000,000 points sampled on the test arch's faces with
// 0.03 mm of noise, seen from the scan window's starting camera.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "qv_scan_window/popup/framing.hpp"
#include "qv_scan_window/select/select.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using qv_viewport::Vec3;

// Sampled once with a fixed seed, so the selection and the box benchmark work on the same points.
const std::vector<Vec3>& cloud() {
  static const std::vector<Vec3> pts = [] {
    const auto& mesh = qva_testkit::test_arch(qva_testkit::Arch::Upper).mesh;
    std::mt19937 rng(3);
    // Both ends of the range are included, hence the minus one. Faces are drawn with equal chance
    // whatever their area, so small triangles end up more densely covered.
    std::uniform_int_distribution<size_t> face(0, mesh.faces.size() - 1);
    std::uniform_real_distribution<float> u(0, 1);
    std::normal_distribution<float> noise(0, 0.03f);
    std::vector<Vec3> out;
    out.reserve(2'000'000);
    while (out.size() < 2'000'000) {
      const auto& f = mesh.faces[face(rng)];
      float a = u(rng), b = u(rng);
      // Folds the unit square onto the triangle: a 0.8 and b 0.7 become 0.2 and 0.3, which leaves
      // 0.5 for the first corner and no negative weight.
      if (a + b > 1) a = 1 - a, b = 1 - b;
      Vec3 p{};
      for (int c = 0; c < 3; ++c)
        p[c] = mesh.vertices[f[0]][c] * (1 - a - b) + mesh.vertices[f[1]][c] * a + mesh.vertices[f[2]][c] * b + noise(rng);
      out.push_back(p);
    }
    return out;
  }();
  return pts;
}

// The constructor replaces the initial sel with one measured from the projected cloud. The 1280 x
// 800 window has the aspect 1.6 that is passed to the camera, and the two must change together.
struct View {
  qv_ui::Rect rect{{0, 0}, {1280, 800}};
  qv_ui::Rect sel{{400, 250}, {880, 550}};
  qv_viewport::Mat4 m;
  View() {
    qv_viewport::Camera cam;
    cam.orientation = qv_viewport::look_rotation({-0.9063078f, 0, -0.4226183f}, {0, 0, 1});
    const auto box = qv_scan_window::popup::framing::robust_box(cloud());
    const Vec3 c = (box->min + box->max) * 0.5f;
    cam.fit_sphere({c, qv_viewport::length(box->max - box->min) / 2}, 1.6f, 1.1f);
    m = cam.view_proj(1.6f, qv_viewport::Bounds{c, qv_viewport::length(box->max - box->min) / 2});
    // A rectangle over the middle of the arch as drawn: a third of its width.
    qv_ui::Rect drawn{{1e9f, 1e9f}, {-1e9f, -1e9f}};
    // Every 97th point, about 20,600 of them, is enough to find the drawn extent. The box starts
    // inverted, so the first visible point sets both corners.
    for (size_t i = 0; i < cloud().size(); i += 97)
      if (auto s = qv_scan_window::select::screen(m, rect, cloud()[i])) {
        drawn.min = {std::min(drawn.min.x, s->x), std::min(drawn.min.y, s->y)};
        drawn.max = {std::max(drawn.max.x, s->x), std::max(drawn.max.y, s->y)};
      }
    // The middle third at full height: an arch drawn from x 100 to 1000 gives w 300 and a
    // selection from 400 to 700.
    const float w = drawn.width() / 3;
    sel = {{drawn.min.x + w, drawn.min.y}, {drawn.min.x + 2 * w, drawn.max.y}};
  }
};

void BM_InRect2M(benchmark::State& state) {
  const auto& pts = cloud();
  const View v;
  // The library may call this function several times while it settles the iteration count; the
  // static flag keeps the slow check to the first call.
  static bool checked = false;
  if (!checked) {
    checked = true;
    // The vectors are compared element by element, so in_rect has to return ascending indices and
    // count points on the rectangle's edge as inside.
    const auto got = qv_scan_window::select::in_rect(pts, v.m, v.rect, v.sel);
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < pts.size(); ++i) {
      auto s = qv_scan_window::select::screen(v.m, v.rect, pts[i]);
      if (s && s->x >= v.sel.min.x && s->x <= v.sel.max.x && s->y >= v.sel.min.y && s->y <= v.sel.max.y)
        want.push_back(i);
    }
    std::printf("in_rect: %zu of %zu points selected, brute force agrees: %s\n", got.size(), pts.size(),
                got == want ? "yes" : "NO");
    if (got != want) state.SkipWithError("in_rect differs from the brute-force projection");
  }
  size_t n = 0;
  for (auto _ : state) {
    auto idx = qv_scan_window::select::in_rect(pts, v.m, v.rect, v.sel);
    n = idx.size();
    benchmark::DoNotOptimize(idx.data());
  }
  state.counters["selected"] = double(n);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pts.size()));
}
BENCHMARK(BM_InRect2M)->Unit(benchmark::kMillisecond);

void BM_RobustBox2M(benchmark::State& state) {
  const auto& pts = cloud();
  for (auto _ : state) benchmark::DoNotOptimize(qv_scan_window::popup::framing::robust_box(pts));
}
BENCHMARK(BM_RobustBox2M)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stands outside the namespace because it defines the program's main.
BENCHMARK_MAIN();
