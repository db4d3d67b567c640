#include "sample_arch.hpp"

#include <cmath>
#include <cstdint>

namespace sample_arch {
namespace {

constexpr int kAlong = 200;   // samples along the arch
constexpr int kAcross = 20;   // samples across the band
constexpr int kTeeth = 14;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

qv_mesh::TriMesh make() {
  std::vector<qv_mesh::Vec3f> v;
  std::vector<qv_mesh::Face> f;
  const double phi0 = -1.75, phi1 = 1.75;  // radians, molars at the ends
  for (int i = 0; i < kAlong; ++i) {
    const double s = double(i) / (kAlong - 1);
    const double phi = phi0 + (phi1 - phi0) * s;
    // Centre line: wider at the back, the incisors in front (+y).
    const double cx = 24.0 * std::sin(phi), cy = 20.0 * std::cos(phi) - 4.0;
    double nx = 24.0 * std::sin(phi) / (24.0 * 24.0), ny = (20.0 * std::cos(phi)) / (20.0 * 20.0);
    const double nl = std::sqrt(nx * nx + ny * ny);
    nx /= nl;
    ny /= nl;
    const double half = 3.2 + 2.6 * std::fabs(std::sin(phi));  // molars wider than incisors
    // Which tooth, and where along it.
    const double tooth = s * kTeeth;
    const double u = tooth - std::floor(tooth);
    const double lobe = std::pow(std::sin(kPi * u), 0.7);
    const double crown = (4.5 - 1.5 * std::fabs(std::sin(phi))) * (0.35 + 0.65 * lobe);
    for (int j = 0; j < kAcross; ++j) {
      const double t = -1.0 + 2.0 * double(j) / (kAcross - 1);
      double z;
      double w = t;
      if (j == 0 || j == kAcross - 1) {
        z = -4.0;  // the gum runs down at the edges
        w = t * 1.15;
      } else {
        const double dome = std::sqrt(std::max(0.0, 1.0 - t * t));
        z = crown * dome + 1.2 * (1.0 - dome);
      }
      v.push_back({float(cx + w * half * nx), float(cy + w * half * ny), float(z)});
    }
  }
  for (int i = 0; i + 1 < kAlong; ++i)
    for (int j = 0; j + 1 < kAcross; ++j) {
      const uint32_t a = uint32_t(i * kAcross + j), b = a + 1, c = a + kAcross, d = c + 1;
      // Outward (+z up) winding.
      f.push_back({a, c, b});
      f.push_back({b, c, d});
    }
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

}  // namespace sample_arch
