/*
 * Builds closed triangle meshes whose faces point away from the solid material, as preparation
 * demands of a part. horseshoe settles its orientation by measuring the signed volume, torus by
 * the order of its corners, and hollow_sphere by turning its inner shell round. job wraps the
 * settings into a print job, so tests that change one value start from the same base.
 */
#pragma once
// Closed test parts for preparation: an aligner-like hollow horseshoe swept
// along an arch, a torus and a hollow sphere (besides the boxes of
// slice/shapes.hpp), and a job on the built-in profile.
#include <cmath>
#include <cstdint>

#include "../slice/shapes.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_print/job/job.hpp"

namespace print_fixture {

inline constexpr double kPi = 3.14159265358979323846;

// A U-shaped channel (opening down, 0.7 mm wall) swept along an arch of
// about 44 x 28 mm; `sections` x `profile` sets the size (500 x 50 gives
// some 100,000 triangles).
inline qv_mesh::TriMesh horseshoe(uint32_t sections = 500, uint32_t profile = 50, float wall = 0.7f) {
  // Needs at least two sections and one profile step, since sections - 1 and profile are divisors,
  // and a wall thinner than 4.5 mm to keep the inner radius positive.
  const double ro = 4.5, ri = 4.5 - wall, leg = 4.0;
  auto point = [&](double r, double t) -> std::array<double, 2> {
    // Left leg up, the half circle over the top, right leg down.
    const double len = 2 * leg + kPi * r;
    // t runs from 0 to 1 along the whole length, for the outer curve 4 + 14.14 + 4 mm, and each
    // passed stretch is subtracted before the next is tried.
    double s = t * len;
    if (s <= leg) return {-r, s};
    s -= leg;
    if (s <= kPi * r) {
      const double a = kPi - s / r;
      return {r * std::cos(a), leg + r * std::sin(a)};
    }
    s -= kPi * r;
    return {r, leg - s};
  };
  const uint32_t m = profile, P = 2 * (m + 1);
  qv_mesh::TriMesh mesh;
  for (uint32_t sec = 0; sec < sections; ++sec) {
    const double th = -1.75 + 3.5 * sec / (sections - 1);
    const double cx = 22.0 * std::sin(th), cy = 28.0 * std::cos(th);
    double tx = 22.0 * std::cos(th), ty = -28.0 * std::sin(th);
    const double tl = std::hypot(tx, ty);
    tx /= tl;
    ty /= tl;
    const double nx = ty, ny = -tx;  // outward, away from the arch centre
    auto put = [&](std::array<double, 2> p) {
      mesh.vertices.push_back({float(cx + nx * p[0]), float(cy + ny * p[0]), float(p[1])});
    };
    for (uint32_t k = 0; k <= m; ++k) put(point(ro, double(k) / m));
    // The inner curve runs backwards, so both curves form one loop and the last point meets the
    // first at the rim of a leg.
    for (uint32_t k = 0; k <= m; ++k) put(point(ri, double(m - k) / m));
  }
  for (uint32_t s = 0; s + 1 < sections; ++s)
    for (uint32_t k = 0; k < P; ++k) {
      const uint32_t a = s * P + k, b = s * P + (k + 1) % P, c = (s + 1) * P + (k + 1) % P, d = (s + 1) * P + k;
      mesh.faces.push_back({a, b, c});
      mesh.faces.push_back({a, c, d});
    }
  // The sweep leaves both ends open; each cap joins outer point k to inner point P - 1 - k, which
  // lies at the same t, and the two caps wind in opposite ways.
  for (uint32_t end = 0; end < 2; ++end) {
    const uint32_t base = end ? (sections - 1) * P : 0;
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t o0 = base + k, o1 = base + k + 1, i0 = base + P - 1 - k, i1 = base + P - 2 - k;
      if (end) {
        mesh.faces.push_back({o0, o1, i1});
        mesh.faces.push_back({o0, i1, i0});
      } else {
        mesh.faces.push_back({o0, i0, i1});
        mesh.faces.push_back({o0, i1, o1});
      }
    }
  }
  // The sum is six times the signed volume, but only its sign counts here.
  double v = 0.0;
  for (const auto& f : mesh.faces) {
    const auto& a = mesh.vertices[f[0]];
    const auto& b = mesh.vertices[f[1]];
    const auto& c = mesh.vertices[f[2]];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  if (v < 0) shapes::flip(mesh);
  return mesh;
}

inline qv_mesh::TriMesh torus(double R, double r, uint32_t nu, uint32_t nv) {
  qv_mesh::TriMesh m;
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      const double u = 2 * kPi * i / nu, v = 2 * kPi * j / nv;
      m.vertices.push_back({float((R + r * std::cos(v)) * std::cos(u)), float((R + r * std::cos(v)) * std::sin(u)),
                            float(r * std::sin(v) + r)});
    }
  // The remainders join the last row and column to the first, which closes the surface without
  // doubled vertices.
  auto at = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + j % nv; };
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

inline qv_mesh::TriMesh hollow_sphere(double r_out, double r_in) {
  auto m = shapes::sphere({0, 0, float(r_out)}, r_out, 24, 48);
  auto inner = shapes::sphere({0, 0, float(r_out)}, r_in, 24, 48);
  // Turned faces make the inner ball count as negative volume, so it is a cavity.
  shapes::flip(inner);
  shapes::append(m, inner);
  return m;
}

inline qv_print::goo::JobSettings settings(uint32_t layer_um = 50) {
  qv_print::goo::JobSettings s;
  s.resin_name = "Dental LT Clear";
  s.layer_um = layer_um;
  s.exposure_s = 2.5f;
  s.bottom_exposure_s = 30.0f;
  s.bottom_layers = 3;
  s.rest_s = 1.0f;
  s.pwm = 255;
  return s;
}

inline qv_print::job::PrintJob job(uint32_t layer_um = 50) {
  return qv_print::job::PrintJob::make(qv_print::profile::saturn_4_ultra_16k(), settings(layer_um), 3.0f, 4.0f, 1.1f);
}

}  // namespace print_fixture
