/*
 * Generates a dental arch as a height field, an open sheet of triangles with one z for each grid
 * point. A curve tabulated with its running arc length comes first, since teeth are placed by
 * distance along it, outwards from the middle in mirrored pairs. The height at a point is the
 * larger of a rounded ridge following the curve and the crowns standing on it. The curve and teeth
 * are finished before the vertices are filled in parallel and are just read from then on.
 */
#include "qv_scanner/sim/typodont.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"

namespace qv_scanner::sim {

namespace {

using V2 = std::array<float, 2>;

// Widths run along the arch and depths across it; the crown height serves both jaws.
struct ToothRow {
  ToothKind kind;
  float width_upper, width_lower, depth_upper, depth_lower, crown;
};

// Positions from the midline: central incisor to second molar.
constexpr ToothRow kTeeth[7] = {
    {ToothKind::Incisor, 8.6f, 5.4f, 7.0f, 6.0f, 8.5f},   {ToothKind::Incisor, 6.6f, 5.9f, 6.2f, 6.2f, 8.0f},
    {ToothKind::Canine, 7.6f, 6.9f, 8.0f, 7.5f, 9.5f},    {ToothKind::Premolar, 7.0f, 7.0f, 9.0f, 7.7f, 7.5f},
    {ToothKind::Premolar, 6.6f, 7.1f, 9.2f, 8.2f, 7.5f},  {ToothKind::Molar, 10.2f, 11.0f, 11.0f, 10.5f, 6.5f},
    {ToothKind::Molar, 9.2f, 10.5f, 10.5f, 10.0f, 6.2f},
};
// The sum of the seven upper widths, with the lower one below; place_teeth fits the row by these,
// so they have to change with the table.
constexpr float kWidthSumUpper = 55.8f;
constexpr float kWidthSumLower = 53.8f;
constexpr float kMargin = 9.5f;
// grid counts its steps with a factor of 4, the inverse of this spacing, so the two must change
// together.
constexpr float kSpacing = 0.25f;
constexpr float kGumRadius = 6.5f;
constexpr float kGumCrest = 9.0f;
constexpr float kCrownBase = 7.5f;

float arch_scale(bool upper) { return upper ? 1.0f : 0.92f; }

struct Sample {
  V2 center, tangent, normal;
};

// Finds the segment containing arc length a and interpolates its centre linearly. The index is
// held between 1 and n so that k - 1 exists even for a = 0, and a value past the end continues the
// last segment in a straight line.
Sample sample(const typodont::ArchCurve& c, float a) {
  const size_t n = c.arc.size() - 1;
  size_t k = static_cast<size_t>(std::lower_bound(c.arc.begin(), c.arc.end(), a) - c.arc.begin());
  k = std::clamp<size_t>(k, 1, n);
  const V2& p0 = c.points[k - 1];
  const V2& p1 = c.points[k];
  const float lambda = (a - c.arc[k - 1]) / std::max(c.arc[k] - c.arc[k - 1], 1e-6f);
  Sample s;
  s.center = {(1.0f - lambda) * p0[0] + lambda * p1[0], (1.0f - lambda) * p0[1] + lambda * p1[1]};
  const float dx = p1[0] - p0[0];
  const float dy = p1[1] - p0[1];
  const float len = std::sqrt(dx * dx + dy * dy);
  s.tangent = {dx / len, dy / len};
  const float tx = s.tangent[0], ty = s.tangent[1];
  // Of the two perpendiculars, picks the one pointing away from the origin, so normals face the
  // outside of the arch.
  if (s.center[1] * tx > s.center[0] * ty)
    s.normal = {-ty, tx};
  else
    s.normal = {ty, -tx};
  return s;
}

uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  // The literal rounds to 2^32 as a float, so whatever reaches the cast fits. NaN has already
  // become 0 above.
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Works in the tooth's own axes, scaled so that the footprint is the unit circle. Outside it the
// result is 0 and the ridge wins in height_at; inside it is at least kCrownBase.
float crown_height(const Tooth& t, float x, float y) {
  const float dx = x - t.center[0];
  const float dy = y - t.center[1];
  const float ux = (dx * t.tangent[0] + dy * t.tangent[1]) / t.half_width_mm;
  const float uy = (dx * t.normal[0] + dy * t.normal[1]) / t.half_depth_mm;
  const float v = ux * ux + uy * uy;
  if (v >= 1.0f) return 0.0f;
  const float b = 1.0f - v;
  // The small exponent gives steep sides and a broad top: at b = 0.5 the factor is still about
  // 0.78.
  const float B = std::pow(b, 0.35f);
  const float H = t.crown_mm;
  float f;
  switch (t.kind) {
    case ToothKind::Incisor:
      // Lowers the crown towards front and back, which leaves an edge running along the arch.
      f = B * H * (1.0f - 0.45f * uy * uy);
      break;
    case ToothKind::Canine:
      // The term in sqrt(v) is a cone and gives a single point at the centre. Near the rim the
      // result falls below zero and is clamped at the end.
      f = (B - 0.25f * std::sqrt(v)) * H;
      break;
    case ToothKind::Premolar: {
      const float g = 4.0f * uy;
      // Cuts one groove along the arch that fades out towards the rim through b. At the centre a
      // 7.5 crown loses 1.4, so the height there is 6.1 + 7.5 = 13.6.
      f = B * H - 1.4f * b * std::exp(-(g * g));
      break;
    }
    case ToothKind::Molar:
    default: {
      const float gy = uy / 0.22f;
      const float gx = ux / 0.22f;
      // The second groove crosses the first, and both count at the centre: 6.5 - 1.2 - 0.9 + 7.5 =
      // 11.9 for the first molar.
      f = B * H - 1.2f * b * std::exp(-(gy * gy)) - 0.9f * b * std::exp(-(gx * gx));
      break;
    }
  }
  return std::max(f, 0.0f) + kCrownBase;
}

}  // namespace

namespace typodont {

ArchCurve arch_curve(float s) {
  ArchCurve c;
  c.points.resize(kCurveSegments + 1);
  c.arc.resize(kCurveSegments + 1);
  for (size_t i = 0; i <= kCurveSegments; ++i) {
    // The angle runs from -1.9 to 1.9 as i goes from 0 to 800, so kCurveSegments has to match that
    // divisor. Past a quarter turn the y values go negative and the ends curve back in.
    const float theta = ((1.9f + 1.9f) * static_cast<float>(i)) / 800.0f - 1.9f;
    c.points[i] = {22.0f * s * std::sin(theta), 30.0f * s * std::cos(theta)};
  }
  c.arc[0] = 0.0f;
  for (size_t i = 1; i <= kCurveSegments; ++i) {
    const float dx = c.points[i][0] - c.points[i - 1][0];
    const float dy = c.points[i][1] - c.points[i - 1][1];
    c.arc[i] = c.arc[i - 1] + std::sqrt(dx * dx + dy * dy);
  }
  return c;
}

std::vector<Tooth> place_teeth(const ArchCurve& c, bool upper) {
  const float s = arch_scale(upper);
  const float mid = c.arc[kCurveSegments / 2];
  const float total = c.arc.back();
  const float sum = upper ? kWidthSumUpper : kWidthSumLower;
  // Shrinks the widths when the seven teeth would take more than 97% of half the arch; they are
  // not stretched to fill a longer one.
  const float fit = std::min(0.97f * (total - mid) / sum, 1.0f);
  std::vector<Tooth> out;
  out.reserve(14);
  float run = 0.0f;
  for (const ToothRow& row : kTeeth) {
    const float w = (upper ? row.width_upper : row.width_lower) * fit;
    // Distance from the midline to this tooth's centre. Unshrunk upper teeth give 4.3 for the
    // first and 8.6 + 3.3 = 11.9 for the second.
    const float o = run + w / 2.0f;
    const float depth = upper ? row.depth_upper : row.depth_lower;
    for (float at : {mid - o, mid + o}) {
      const Sample sm = sample(c, at);
      out.push_back(Tooth{sm.center, sm.tangent, sm.normal, w / 2.0f, depth * 0.5f * s, row.crown, row.kind});
    }
    run = run + w;
  }
  return out;
}

float height_at(const ArchCurve& c, std::span<const Tooth> teeth, float x, float y) {
  float best = std::numeric_limits<float>::infinity();
  for (const V2& p : c.points) {
    const float dx = x - p[0];
    const float dy = y - p[1];
    best = std::min(best, dx * dx + dy * dy);
  }
  // Distance to the nearest tabulated point, in units of the ridge radius; at half the radius the
  // height is still about 7.4 of 9.
  const float rho = std::sqrt(best) / kGumRadius;
  float z = rho < 1.0f ? kGumCrest * std::pow(1.0f - rho * rho, 0.7f) : 0.0f;
  for (const Tooth& t : teeth) {
    const float h = crown_height(t, x, y);
    if (!std::isnan(h)) z = std::max(z, h);
  }
  return z;
}

Grid grid(const ArchCurve& c) {
  float minx = std::numeric_limits<float>::infinity(), miny = minx;
  float maxx = -minx, maxy = -minx;
  for (const V2& p : c.points) {
    minx = std::min(minx, p[0]);
    maxx = std::max(maxx, p[0]);
    miny = std::min(miny, p[1]);
    maxy = std::max(maxy, p[1]);
  }
  Grid g;
  g.origin = {minx - kMargin, miny - kMargin};
  // One more point than steps: a span of 10.1 needs 41 steps and so 42 points, reaching 10.25.
  g.nx = saturate_u32(std::ceil((maxx + kMargin - (minx - kMargin)) * 4.0f)) + 1;
  g.ny = saturate_u32(std::ceil((maxy + kMargin - (miny - kMargin)) * 4.0f)) + 1;
  return g;
}

}  // namespace typodont

qv_mesh::TriMesh typodont_arch(bool upper) {
  const auto curve = typodont::arch_curve(arch_scale(upper));
  const auto teeth = typodont::place_teeth(curve, upper);
  const auto g = typodont::grid(curve);
  const size_t nx = g.nx, ny = g.ny;
  std::vector<qv_mesh::Vec3f> vertices(nx * ny);
  qv_jobs::par_for(vertices.size(), 1024, [&](size_t k) {
    const float x = g.origin[0] + kSpacing * static_cast<float>(k % nx);
    const float y = g.origin[1] + kSpacing * static_cast<float>(k / nx);
    vertices[k] = {x, y, typodont::height_at(curve, teeth, x, y)};
  });
  std::vector<qv_mesh::Face> faces;
  if (nx >= 2 && ny >= 2) faces.reserve(2 * (nx - 1) * (ny - 1));
  for (size_t r = 0; r + 1 < ny; ++r)
    for (size_t c = 0; c + 1 < nx; ++c) {
      const auto i = static_cast<uint32_t>(r * nx + c);
      const auto w = static_cast<uint32_t>(nx);
      // Both triangles run counterclockwise seen from above, so normals point up. With nx = 3 the
      // first cell gives 0, 1, 4 and 0, 4, 3.
      faces.push_back({i, i + 1, i + w + 1});
      faces.push_back({i, i + w + 1, i + w});
    }
  qv_mesh::TriMesh mesh(std::move(vertices), std::move(faces));
  mesh.update_normals();
  return mesh;
}

}  // namespace qv_scanner::sim
