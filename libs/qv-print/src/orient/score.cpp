/*
 * Rates a pose of a mesh by its downward faces, height and largest cross section. The vertices are
 * rotated once; the face loop and the section areas both work on that rotated copy. down_z turns
 * an overhang angle into the threshold that score takes as `dz`, using the series in sin_cos.
 */
#include "qv_print/orient/score.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv_print::orient {

// Takes off the nearest multiple of pi/2, sums the Taylor series on the small rest and swaps or
// negates by quadrant. For x = 3, k = 2 and r is about -0.1416, so case 2 returns about (0.141,
// -0.990).
std::pair<double, double> sin_cos(double x) {
  constexpr double kHalfPi = 1.5707963267948966;
  const double q = std::round(x / kHalfPi);
  int64_t k = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast.
  if (std::isnan(q)) k = 0;
  else if (q >= 9.2233720368547758e18) k = std::numeric_limits<int64_t>::max();
  else if (q <= -9.2233720368547758e18) k = std::numeric_limits<int64_t>::min();
  else k = static_cast<int64_t>(q);
  const double r = x - static_cast<double>(k) * kHalfPi;
  const double r2 = r * r;
  // Horner in r^2 from the highest term down.
  double s = 1.0 / 355687428096000.0;  // 1/17!
  const double sc[] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
                       -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0,        1.0};
  for (double c : sc) s = s * r2 + c;
  s *= r;
  double c = 1.0 / 20922789888000.0;  // 1/16!
  const double cc[] = {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                       -1.0 / 720.0,         1.0 / 24.0,        -1.0 / 2.0,       1.0};
  for (double v : cc) c = c * r2 + v;
  // The unsigned cast makes negative k wrap properly: -1 gives 3, the quadrant below zero.
  switch (static_cast<uint64_t>(k) & 3u) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}

}  // namespace qv_print::orient

namespace qv_print::orient::score {

using qv_mesh::Vec3f;

// For 45 degrees this is -cos(50), about -0.643: a unit normal with a lower z points within 50
// degrees of straight down.
float down_z(float overhang_deg) {
  const double a = (static_cast<double>(overhang_deg) + 5.0) * 0.017453292519943295;
  return -static_cast<float>(sin_cos(a).second);
}

namespace {

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

size_t saturate(float v) {
  // Written so that NaN gives 0 as well.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.8446744e19f) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

struct Extent {
  // The inverted start makes the height -infinity if no usable z is found, which saturate() turns
  // into 0.
  float zmin = INFINITY, zmax = -INFINITY;
};

Extent extent(const std::vector<Vec3f>& r) {
  Extent e;
  for (const auto& v : r) {
    if (std::isnan(v[2])) continue;
    e.zmin = std::min(e.zmin, v[2]);
    e.zmax = std::max(e.zmax, v[2]);
  }
  return e;
}

}  // namespace

// Samples a plane in the middle of each 0.5 mm layer. Each crossing segment adds the signed
// triangle it forms with the centre (cx, cy); around a closed outline these sum to its area. Faces
// must be wound consistently, as their normals decide the sign.
std::vector<double> section_areas(const std::vector<Vec3f>& r, const std::vector<qv_mesh::Face>& faces) {
  if (r.empty()) return {};
  const Extent e = extent(r);
  const float height = e.zmax - e.zmin;
  float sx = 0.0f, sy = 0.0f;
  for (const auto& v : r) {
    sx += v[0];
    sy += v[1];
  }
  const float cx = sx / static_cast<float>(r.size()), cy = sy / static_cast<float>(r.size());
  // The layer list is one double per 0.5 mm of height; placed parts are a
  // few centimetres, a larger one would cost memory without meaning.
  const size_t count = std::max<size_t>(1, std::min<size_t>(saturate(std::ceil(2.0f * height)), size_t{1} << 24));
  std::vector<double> layers(count, 0.0);
  for (const auto& f : faces) {
    const Vec3f A = r[f[0]], B = r[f[1]], C = r[f[2]];
    const Vec3f n = cross(sub(B, A), sub(C, A));
    const float top = std::max({A[2], B[2], C[2]}), bot = std::min({A[2], B[2], C[2]});
    // Plane k lies 0.5 * k + 0.25 above zmin. A face from 0.6 to 1.8 gets lof = 1 and hif = 3, the
    // planes at 0.75, 1.25 and 1.75.
    const float hif = std::floor(2.0f * (top - e.zmin) - 0.5f);
    if (!(hif >= 0.0f)) continue;
    float lof = std::ceil(2.0f * (bot - e.zmin) - 0.5f);
    if (!(lof >= 0.0f)) lof = 0.0f;
    const size_t lo = static_cast<size_t>(lof);
    const size_t hi = std::min(static_cast<size_t>(std::min(hif, 1.8e19f)), count - 1);
    const Vec3f P[3] = {A, B, C};
    for (size_t k = lo; k <= hi; ++k) {
      const float z = (static_cast<float>(k) + 0.5f) * 0.5f + e.zmin;
      double pts[2][2];
      int found = 0;
      for (int ed = 0; ed < 3 && found < 2; ++ed) {
        const Vec3f& p = P[ed];
        const Vec3f& q = P[(ed + 1) % 3];
        // A corner exactly on the plane counts as above it, so a triangle has either no crossing
        // edges or two.
        const bool pb = p[2] < z, qb = q[2] < z;
        if (pb == qb) continue;
        const double t = static_cast<double>(z - p[2]) / static_cast<double>(q[2] - p[2]);
        pts[found][0] = static_cast<double>(p[0] - cx) + t * static_cast<double>(q[0] - p[0]);
        pts[found][1] = static_cast<double>(p[1] - cy) + t * static_cast<double>(q[1] - p[1]);
        ++found;
      }
      if (found < 2) continue;
      const double dx = pts[1][0] - pts[0][0], dy = pts[1][1] - pts[0][1];
      // Runs the segment so that the face normal lies to its right: outer walls then go
      // counterclockwise and add area, while walls of holes subtract it.
      if (dx * n[1] > dy * n[0])
        layers[k] += (pts[1][0] * pts[0][1] - pts[1][1] * pts[0][0]) / 2.0;
      else
        layers[k] += (pts[0][0] * pts[1][1] - pts[0][1] * pts[1][0]) / 2.0;
    }
  }
  return layers;
}

PoseScore score(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting, const part::Quat& q, float dz) {
  PoseScore s;
  if (mesh.vertices.empty()) return s;
  std::vector<Vec3f> r(mesh.vertices.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = part::rotate(q, mesh.vertices[i]);
  const Extent e = extent(r);
  s.height_mm = static_cast<double>(e.zmax - e.zmin);
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    const auto& f = mesh.faces[i];
    const Vec3f n = cross(sub(r[f[1]], r[f[0]]), sub(r[f[2]], r[f[0]]));
    const float n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (n2 == 0.0f) continue;
    const float len = std::sqrt(n2);
    // `n` is not normalised, so the threshold is scaled by its length, which is also twice the
    // face's area.
    if (n[2] >= dz * len) continue;
    const double area = static_cast<double>(len) / 2.0;
    // Faces beyond the end of `fitting` count as plain overhang.
    if (i < fitting.size() && fitting[i]) s.fitting_down_mm2 += area;
    else s.overhang_mm2 += area;
  }
  for (double a : section_areas(r, mesh.faces))
    if (!std::isnan(a) && a > s.max_section_mm2) s.max_section_mm2 = a;
  // With 2 mm2 of fitting area, 30 mm2 of overhang, 10 mm of height and a 50 mm2 section, the
  // total is 200 + 30 + 40 + 50 = 320.
  s.total = 100.0 * s.fitting_down_mm2 + s.overhang_mm2 + 4.0 * s.height_mm + s.max_section_mm2;
  return s;
}

}  // namespace qv_print::orient::score
