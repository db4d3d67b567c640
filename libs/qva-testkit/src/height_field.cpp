/*
 * Builds a synthetic arch surface as a height field, with one z for each grid node and so no
 * undercuts. Teeth are first laid out by arc length along a parabola, each as an oriented
 * footprint with a crown height. The height function then takes the highest of gum and crowns at a
 * point, and the grid is sampled and split into triangles. Placement must be finished before
 * sampling, because height reads the whole list of placed teeth.
 */
#include "qva_testkit/height_field.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qva_algo/anatomy.hpp"

namespace qva_testkit {

namespace anatomy = qva_algo::anatomy;

namespace {

struct FieldTooth {
  double x, y, ux, uy;  // centre and unit direction along the arch
  double half_length, half_width, height;
};

}  // namespace

HeightFieldArch height_field_arch(size_t cells_x, size_t cells_y) {
  const auto order = anatomy::arch_order(anatomy::Arch::Upper);
  std::vector<qv_case::Fdi> teeth;
  for (qv_case::Fdi f : order)
    if (f.get() % 10 != 8) teeth.push_back(f);
  // Arch y = k x^2, walked by arc length from the midline.
  const double k = 0.045;
  auto point_at = [&](double s) {
    // Arc length of the parabola from 0 to x, inverted by bisection.
    auto arc = [&](double x) {
      const double t = 2 * k * x;
      return (t * std::sqrt(1 + t * t) + std::asinh(t)) / (4 * k);
    };
    double lo = 0, hi = 40;
    // The arc length grows with x, so each of the 60 halvings keeps the answer between lo and hi.
    // The search works on the size of s, and copysign then restores its side.
    for (int i = 0; i < 60; ++i) ((arc(0.5 * (lo + hi)) < std::fabs(s)) ? lo : hi) = 0.5 * (lo + hi);
    const double x = std::copysign(0.5 * (lo + hi), s);
    return std::pair{x, k * x * x};
  };
  std::vector<FieldTooth> placed;
  const size_t mid = teeth.size() / 2;
  auto place = [&](size_t i, double s) {
    const auto [mdw, bl] = anatomy::typical_diameters(teeth[i]);
    const auto [x, y] = point_at(s);
    const double t = 2 * k * x, n = std::sqrt(1 + t * t);
    // The direction is the tangent (1, t) divided by its length n. Trimming 0.4 from each half
    // length leaves about 0.8 between neighbouring footprints.
    placed.push_back({x, y, 1 / n, t / n, mdw / 2 - 0.4, bl / 2 - 0.3, anatomy::crown_root_length(teeth[i]).first});
  };
  double s = 0;
  // The test compares before it decrements, so index 0 is still visited although the counter is
  // unsigned.
  for (size_t i = mid; i-- > 0;) {  // patient's right: negative x
    const double w = anatomy::typical_diameters(teeth[i]).first;
    place(i, -(s + w / 2));
    s += w;
  }
  s = 0;
  for (size_t i = mid; i < teeth.size(); ++i) {
    const double w = anatomy::typical_diameters(teeth[i]).first;
    place(i, s + w / 2);
    s += w;
  }

  auto height = [&](double x, double y) {
    // Gum: a ridge 3 mm high around the arch, with a gentle wave.
    const double ay = k * x * x;
    // Dividing the vertical offset by the slope's length approximates the distance square to the
    // curve: at x = 20 an offset of 2.06 counts as about 1.
    const double across = (y - ay) / std::sqrt(1 + 4 * k * k * x * x);
    double z = 3.0 * std::exp(-across * across / 40.0) + 0.2 * std::sin(0.9 * x) * std::cos(0.7 * y);
    for (const FieldTooth& t : placed) {
      const double dx = x - t.x, dy = y - t.y;
      const double u = dx * t.ux + dy * t.uy, v = -dx * t.uy + dy * t.ux;
      const double ou = std::max(std::fabs(u) - t.half_length, 0.0), ov = std::max(std::fabs(v) - t.half_width, 0.0);
      const double d = std::sqrt(ou * ou + ov * ov) / 1.2;
      if (d >= 1) continue;
      // Falls smoothly from 1 on the footprint to 0 at 1.2 outside it. Midway across a 0.8 gap d
      // is 1/3 and step about 0.74, so neighbouring crowns meet in a valley above the gum.
      const double step = 1 - d * d * (3 - 2 * d);
      const double dome = 0.15 * (u * u / (t.half_length * t.half_length) + v * v / (t.half_width * t.half_width));
      z = std::max(z, 3.0 + step * t.height * (1 - dome));
    }
    return z;
  };

  HeightFieldArch scan;
  const double x0 = -38, y0 = -6, hx = 76.0 / double(cells_x), hy = 56.0 / double(cells_y);
  for (size_t j = 0; j <= cells_y; ++j)
    for (size_t i = 0; i <= cells_x; ++i) {
      const double x = x0 + hx * double(i), y = y0 + hy * double(j);
      scan.vertices.push_back({x, y, height(x, y)});
    }
  auto id = [&](size_t i, size_t j) { return static_cast<uint32_t>(j * (cells_x + 1) + i); };
  for (size_t j = 0; j < cells_y; ++j)
    for (size_t i = 0; i < cells_x; ++i) {
      // Both triangles run counterclockwise seen from above, which makes the normals point up.
      scan.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      scan.faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  for (size_t i = 0; i < placed.size(); ++i)
    scan.seeds.push_back({teeth[i], {placed[i].x, placed[i].y, 3.0 + placed[i].height}});
  return scan;
}

}  // namespace qva_testkit
