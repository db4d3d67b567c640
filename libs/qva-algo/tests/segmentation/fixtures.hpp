#pragma once
// Small synthetic meshes for the segmentation tests.
#include <cmath>
#include <cstdint>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/segmentation/error.hpp"

namespace seg_fixtures {

using qva_algo::segmentation::Seed;
using qva_algo::segmentation::Tri;
using qva_algo::segmentation::Vec3;

struct Grid {
  std::vector<Vec3> v;
  std::vector<Tri> t;
  size_t nx = 0, ny = 0;  // vertices per row and column
  uint32_t at(size_t i, size_t j) const { return static_cast<uint32_t>(j * nx + i); }
};

// A (cx x cy)-cell grid from (x0, y0) with cell size h and height z(x, y),
// each cell split along the same diagonal.
template <class Height>
Grid height_grid(size_t cx, size_t cy, double x0, double y0, double h, Height&& z) {
  Grid g;
  g.nx = cx + 1;
  g.ny = cy + 1;
  for (size_t j = 0; j <= cy; ++j)
    for (size_t i = 0; i <= cx; ++i) {
      const double x = x0 + h * double(i), y = y0 + h * double(j);
      g.v.push_back({x, y, z(x, y)});
    }
  for (size_t j = 0; j < cy; ++j)
    for (size_t i = 0; i < cx; ++i) {
      const uint32_t a = g.at(i, j), b = g.at(i + 1, j), c = g.at(i + 1, j + 1), d = g.at(i, j + 1);
      g.t.push_back({a, b, c});
      g.t.push_back({a, c, d});
    }
  return g;
}

// A straight row of box-shaped teeth standing 6 mm on a flat gum at z = 0,
// centred on y = 0 at x = -10, 0, 10: FDI 12, 11 and 21 of an upper arch.
struct ToyArch {
  Grid mesh;
  std::vector<Seed> seeds;
  std::vector<uint16_t> truth;  // per vertex
};

inline const double kToothX[3] = {-10.0, 0.0, 10.0};
inline const uint8_t kToothFdi[3] = {12, 11, 21};

inline ToyArch toy_arch(double h = 0.6) {
  ToyArch a;
  auto tooth_of = [](double x, double y) -> int {
    for (int k = 0; k < 3; ++k)
      if (std::fabs(x - kToothX[k]) < 3.4 && std::fabs(y) < 3.9) return k;
    return -1;
  };
  const size_t cx = static_cast<size_t>(std::lround(36.0 / h)), cy = static_cast<size_t>(std::lround(24.0 / h));
  a.mesh = height_grid(cx, cy, -18.0, -12.0, h, [&](double x, double y) {
    const int k = tooth_of(x, y);
    // A slightly domed crown so that no two crown faces are coplanar.
    return k < 0 ? 0.0 : 6.0 - 0.02 * ((x - kToothX[k]) * (x - kToothX[k]) + y * y);
  });
  for (const Vec3& p : a.mesh.v) {
    const int k = tooth_of(p[0], p[1]);
    a.truth.push_back(k < 0 ? 0 : kToothFdi[k]);
  }
  for (int k = 0; k < 3; ++k) a.seeds.push_back({*qv_case::Fdi::try_from(kToothFdi[k]), {kToothX[k] + 0.3, 0.2, 6.0}});
  return a;
}

}  // namespace seg_fixtures
