#pragma once
// Small synthetic meshes for the segmentation tests.
#include <algorithm>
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

// A straight row of three teeth on a gently waved gum, centred on y = 0 at
// x = -10, 0, 10: FDI 12, 11 and 21 of an upper arch. Each crown is a domed
// block 6 mm high whose walls fall to the gum over 1.2 mm, so the folds at
// rim and base spread over a few triangles as on a scan.
struct ToyArch {
  Grid mesh;
  std::vector<Seed> seeds;
  std::vector<uint16_t> truth;  // per vertex: the tooth above the gum, else 0
};

inline const double kToothX[3] = {-10.0, 0.0, 10.0};
inline const uint8_t kToothFdi[3] = {12, 11, 21};

inline double toy_gum(double x, double y) { return 0.15 * std::sin(0.7 * x) * std::cos(0.5 * y); }

// Height of tooth k above the gum at (x, y), 0 outside its footprint.
inline double toy_tooth(int k, double x, double y) {
  const double dx = std::max(std::fabs(x - kToothX[k]) - 3.0, 0.0), dy = std::max(std::fabs(y) - 3.5, 0.0);
  const double d = std::sqrt(dx * dx + dy * dy) / 1.2;
  if (d >= 1.0) return 0.0;
  const double s = 1.0 - d * d * (3.0 - 2.0 * d);  // smooth step from 1 to 0
  return s * (6.0 - 0.02 * ((x - kToothX[k]) * (x - kToothX[k]) + y * y));
}

inline ToyArch toy_arch(double h = 0.6) {
  ToyArch a;
  const size_t cx = static_cast<size_t>(std::lround(36.0 / h)), cy = static_cast<size_t>(std::lround(24.0 / h));
  a.mesh = height_grid(cx, cy, -18.0, -12.0, h, [&](double x, double y) {
    double z = toy_gum(x, y);
    for (int k = 0; k < 3; ++k) z += toy_tooth(k, x, y);
    return z;
  });
  for (const Vec3& p : a.mesh.v) {
    uint16_t l = 0;
    for (int k = 0; k < 3; ++k)
      if (toy_tooth(k, p[0], p[1]) > 0.3) l = kToothFdi[k];
    a.truth.push_back(l);
  }
  for (int k = 0; k < 3; ++k) a.seeds.push_back({*qv_case::Fdi::try_from(kToothFdi[k]), {kToothX[k] + 0.3, 0.2, 6.0}});
  return a;
}

}  // namespace seg_fixtures
