/*
 * Builds a synthetic dental arch with known ground truth from a seed and a severity. An ideal
 * curve is fitted to the tooth widths, the teeth are walked outward from the midline along it, and
 * each receives random rotation, shift, tip, torque and height. Every tooth mesh is then moved
 * into place and joined with a tube-shaped gum into one labelled mesh. The random numbers come
 * from a Draws object that is consumed in a fixed order, so the same seed and parameters repeat
 * the same model. The last part reads the parameters from JSON and describes them as a schema.
 */
#include "qva_algo/demo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qva_model/describe.hpp"
#include "strict.hpp"

namespace qva_algo::demo {
namespace {

using anatomy::position;

struct SeverityConstants {
  double crowding_per_side_mm, rotation_deg, tip_torque_deg, shift_mm, vertical_mm;
};

// Crowding is given per side, so the 2.5 mm of Moderate amounts to the 5 mm that the schema text
// quotes for the arch. A value outside the enumerators falls through to the Moderate numbers.
SeverityConstants constants(Severity s) {
  switch (s) {
    case Severity::Mild: return {1.0, 8, 2, 0.6, 0.4};
    case Severity::Moderate: return {2.5, 18, 4, 1.2, 0.7};
    case Severity::Severe: return {4.0, 30, 6, 2.0, 1.1};
  }
  return {2.5, 18, 4, 1.2, 0.7};
}

double smooth(double t) {
  const double c = std::min(std::max(t, 0.0), 1.0);
  return c * c * (3.0 - 2.0 * c);
}

// Power that keeps the sign of c. Applied to a cosine and sine with an exponent 2 / m it traces a
// superellipse of degree m, and an exponent below 1 gives a squarer outline than a circle.
double spow(double c, double e) {
  if (c == 0.0) return 0.0;
  return (c < 0.0 ? -1.0 : 1.0) * std::pow(std::abs(c), e);
}

// k must lie in 1..63, because a shift by 64 bits is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

double md_width(Fdi f) { return anatomy::typical_diameters(f).first; }

}  // namespace

std::string_view debug_name(Severity s) {
  switch (s) {
    case Severity::Mild: return "Mild";
    case Severity::Moderate: return "Moderate";
    case Severity::Severe: return "Severe";
  }
  return {};
}

// --- draws ---------------------------------------------------------------------

SeededDraws::SeededDraws(uint64_t seed) {
  // Expands the single seed into the whole state with SplitMix64, so that even seed 0 starts from
  // well-mixed words.
  uint64_t x = seed;
  for (uint64_t& s : s_) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    s = z ^ (z >> 31);
  }
}

// One step of xoshiro256++. The result and t are taken from the old state before the xor chain
// changes it, and the order of the chain is part of the algorithm: swapping lines changes every
// model made from a seed.
uint64_t SeededDraws::next() {
  const uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// The top 53 bits fill a double's mantissa exactly, giving multiples of 2^-53 in [0, 1), with 1
// itself excluded.
double SeededDraws::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Box-Muller transform. Since u is below 1, the logarithm gets a value in (0, 1] and stays finite.
// The sine partner is dropped, so each call uses up two uniform draws.
double SeededDraws::normal() {
  const double u = uniform();
  const double w = uniform();
  return std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(2.0 * std::numbers::pi * w);
}

// --- tooth and gum meshes ----------------------------------------------------------

CrownClass crown_class(unsigned p) {
  if (p <= 2) return CrownClass::Incisor;
  if (p == 3) return CrownClass::Canine;
  if (p <= 5) return CrownClass::Premolar;
  return CrownClass::Molar;
}

// Fractions of the half widths at relative height h, first along the mesiodistal axis, then across
// it. An incisor goes from (0.74, 1.0) at the neck to (1.0, 0.3) at h = 1: wider along the arch
// and thin at the edge. Molars, and any value outside the enumerators, use the last line.
std::pair<double, double> profile(CrownClass c, double h) {
  switch (c) {
    case CrownClass::Incisor: return {0.74 + 0.26 * smooth(h / 0.6), 1.0 - 0.7 * smooth((h - 0.35) / 0.65)};
    case CrownClass::Canine:
      return {0.78 + 0.22 * smooth(h / 0.45) - 0.35 * smooth((h - 0.65) / 0.35),
              1.0 - 0.45 * smooth((h - 0.45) / 0.55)};
    case CrownClass::Premolar: return {0.76 + 0.24 * smooth(h / 0.45), 0.86 + 0.14 * smooth(h / 0.4)};
    case CrownClass::Molar: break;
  }
  return {0.86 + 0.14 * smooth(h / 0.4), 0.88 + 0.12 * smooth(h / 0.4)};
}

// Relative height of the biting surface, in 0..1, at (u, v) of the normalised outline. Incisors
// form a ridge along v = 0 and canines a single cone. A premolar has two bumps at v = +0.45 and
// -0.45, reaching about 1.0 and 0.925. Molars have four bumps, the high pair near 1.0 and the low
// pair near 0.875.
double cap(CrownClass c, double u, double v, bool lower) {
  auto clamp01 = [](double x) { return std::min(std::max(x, 0.0), 1.0); };
  auto g = [&](double cu, double cv, double k) { return std::exp(-((u - cu) * (u - cu) + (v - cv) * (v - cv)) / k); };
  switch (c) {
    case CrownClass::Incisor: return clamp01(1.0 - 0.5 * v * v - 0.15 * u * u * u * u);
    case CrownClass::Canine: return clamp01(1.0 - 0.85 * std::sqrt(u * u + v * v));
    case CrownClass::Premolar:
      return 0.5 + 0.5 * std::max(std::exp(-(4.0 * u * u + (v - 0.45) * (v - 0.45) / 0.12)),
                                  0.85 * std::exp(-(4.0 * u * u + (v + 0.45) * (v + 0.45) / 0.12)));
    case CrownClass::Molar: break;
  }
  // The high cusps: +v in the lower arch, -v in the upper.
  const double wa = lower ? 1.0 : 0.75, wb = lower ? 0.75 : 1.0;
  return 0.5 + 0.5 * std::max(std::max(wa * g(0.45, 0.45, 0.1), wa * g(-0.45, 0.45, 0.1)),
                              std::max(wb * g(0.45, -0.45, 0.1), wb * g(-0.45, -0.45, 0.1)));
}

// Stacks 23 rings of n points from bottom to top: two below the neck, twelve up the wall and nine
// shrinking across the cap. An apex and a bottom centre close the surface. The face loops address
// vertices by ring * n + j, so a change in the number of rings must also reach the constants 22,
// 23 and 46. With n = 48 there are 1106 vertices and 2208 faces.
ToothMesh tooth_mesh(Fdi tooth, uint32_t n) {
  const auto [md, bl] = anatomy::typical_diameters(tooth);
  const double H = anatomy::crown_root_length(tooth).first - 1.5;
  const CrownClass cls = crown_class(position(tooth));
  const bool lower = !anatomy::upper_quadrant(anatomy::quadrant(tooth));
  std::vector<double> cx(n), cy(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double th = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    // The exponent is 2 / 2.6, a superellipse a little squarer than an ellipse.
    cx[i] = spow(std::cos(th), 0.7692307692307692);
    cy[i] = spow(std::sin(th), 0.7692307692307692);
  }
  ToothMesh out;
  out.vertices.reserve(23u * n + 2u);
  std::vector<double> levels{-4.0, -2.0};
  // The wall ends at 0.8 * H, and the cap fills the remaining fifth.
  for (int k = 0; k <= 11; ++k) levels.push_back(k * (0.8 * H) / 11.0);
  const auto [rpx, rpy] = profile(cls, 0.0);
  for (double z : levels) {
    double px, py;
    if (z < 0.0) {
      // The two rings below zero are 5 percent narrower than the neck.
      px = 0.95 * rpx;
      py = 0.95 * rpy;
    } else {
      std::tie(px, py) = profile(cls, std::max(z, 0.0) / H);
    }
    for (uint32_t i = 0; i < n; ++i) out.vertices.push_back({cx[i] * md * 0.5 * px, cy[i] * bl * 0.5 * py, z});
  }
  const auto [tpx, tpy] = profile(cls, 0.8);
  const double hx = md * 0.5 * tpx, hy = bl * 0.5 * tpy;
  for (int k = 1; k <= 9; ++k) {
    const double sigma = 1.0 - k / 10.0;
    // Fades the cap relief in from the flat rim of the wall: about 0.26 on the first ring, and 1
    // from the third ring inward. Without it the surface would jump at the rim.
    const double tau = smooth((1.0 - sigma) / 0.3);
    for (uint32_t i = 0; i < n; ++i) {
      const double u = sigma * cx[i], v = sigma * cy[i];
      out.vertices.push_back({u * hx, v * hy, 0.8 * H + 0.2 * H * cap(cls, u, v, lower) * tau});
    }
  }
  out.apex = crown_apex(tooth);
  // The apex and then the bottom centre must be pushed last and in this order, as the indices 23n
  // and 23n + 1 assume it.
  out.vertices.push_back(out.apex);
  out.vertices.push_back({0.0, 0.0, -4.0});
  const uint32_t apex = 23u * n, bottom = 23u * n + 1u;
  out.faces.reserve(46u * n);
  for (uint32_t r = 0; r < 22; ++r)
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t a = r * n + j, b = r * n + (j + 1) % n;
      // Corners run counterclockwise seen from outside, so normals point outward; the fans below
      // keep the same sense.
      out.faces.push_back({a, b, b + n});
      out.faces.push_back({a, b + n, a + n});
    }
  const uint32_t t = 22u * n;
  for (uint32_t j = 0; j < n; ++j) {
    out.faces.push_back({t + j, t + (j + 1) % n, apex});
    // Reversed order compared with the apex fan, so that the bottom faces downward.
    out.faces.push_back({bottom, (j + 1) % n, j});
  }
  return out;
}

// Sweeps a closed 40-point outline along the curve from a to about b, one section per step. The
// outline is G wide to each side and runs from z = 0 down to -K. Both ends are closed by a fan
// around the section centroid.
GumMesh gum_mesh(const archform::ArchCurve& curve, double a, double b, double step, double G, double K) {
  // Counts sections so that the end is covered: a = 0, b = 10 and step = 0.5 give 21 sections, at
  // 0 to 10. A count that is not positive, or NaN, becomes zero.
  const double sections = std::ceil((b + step - a) / step);
  const uint32_t N = sections > 0.0 ? static_cast<uint32_t>(sections) : 0u;
  double q[40], z[40];
  for (int j = 0; j < 40; ++j) {
    const double phi = 2.0 * std::numbers::pi * j / 40.0;
    q[j] = spow(std::cos(phi), 0.5714285714285714) * G;
    z[j] = spow(std::sin(phi), 0.5714285714285714) * K * 0.5 - K * 0.5;
  }
  GumMesh out;
  // Returning here keeps N - 1 below from wrapping around.
  if (N == 0) return out;
  out.vertices.reserve(40u * N + 2u);
  for (uint32_t i = 0; i < N; ++i) {
    const double s = i * step + a;
    const Vec2 P = curve.point(s);
    // Tangent from a central difference over 0.1 of curve length. Turned by a quarter it gives the
    // sideways direction for q; a zero tangent is left unscaled to avoid a division by zero.
    Vec2 d = sub(curve.point(s + 0.05), curve.point(s - 0.05));
    const double l2 = dot(d, d);
    if (l2 > 0.0) d = scale(d, 1.0 / std::sqrt(l2));
    for (int j = 0; j < 40; ++j) out.vertices.push_back({P[0] - q[j] * d[1], P[1] + q[j] * d[0], z[j]});
  }
  auto section_centroid = [&](uint32_t sec) {
    Vec3 c{0, 0, 0};
    for (int j = 0; j < 40; ++j) c = add(c, out.vertices[40u * sec + static_cast<uint32_t>(j)]);
    return scale(c, 1.0 / 40.0);
  };
  const Vec3 first = section_centroid(0), last = section_centroid(N - 1);
  // These two end centres take indices 40N and 40N + 1, which the fans below use.
  out.vertices.push_back(first);
  out.vertices.push_back(last);
  out.faces.reserve(80u * N);
  for (uint32_t c = 0; c + 1 < N; ++c)
    for (uint32_t l = 0; l < 40; ++l) {
      const uint32_t va = 40u * c + l, vr = 40u * c + (l + 1) % 40u;
      out.faces.push_back({va, vr + 40u, vr});
      out.faces.push_back({va, va + 40u, vr + 40u});
    }
  const uint32_t U = 40u * (N - 1);
  for (uint32_t m = 0; m < 40; ++m) {
    out.faces.push_back({40u * N, m, (m + 1) % 40u});
    out.faces.push_back({40u * N + 1u, U + (m + 1) % 40u, U + m});
  }
  // The winding depends on the direction of the curve, so it is settled afterwards. Unit normals
  // are compared with the directions from the mean vertex to the face centres, and a negative sum
  // means the surface is inside out. The faces are wound consistently with each other, so one
  // decision flips them all.
  Vec3 mean{0, 0, 0};
  for (const Vec3& v : out.vertices) mean = add(mean, v);
  mean = scale(mean, 1.0 / static_cast<double>(out.vertices.size()));
  double total = 0.0;
  for (const auto& f : out.faces) {
    const Vec3 &A = out.vertices[f[0]], &B = out.vertices[f[1]], &C = out.vertices[f[2]];
    Vec3 nrm = cross(sub(B, A), sub(C, A));
    const double l2 = dot(nrm, nrm);
    if (l2 > 0.0) nrm = scale(nrm, 1.0 / std::sqrt(l2));
    const Vec3 g = scale(add(add(A, B), C), 1.0 / 3.0);
    total += dot(nrm, sub(g, mean));
  }
  if (total / static_cast<double>(out.faces.size()) < 0.0)
    for (auto& f : out.faces) std::swap(f[0], f[2]);
  return out;
}

// --- the arch ----------------------------------------------------------------------

archform::ArchCurve ideal_arch(Arch arch, const std::vector<Fdi>& teeth) {
  const double W = arch == Arch::Upper ? 54.0 : 50.0;
  double c = 0.0;
  for (Fdi f : teeth)
    if (anatomy::is_right(f)) c += md_width(f);
  c += 1.0;
  auto curve_at = [&](double D) { return archform::curve_from_model(archform::Beta{W, D, 0.0}, W / 2.0, false); };
  double lo = 10.0, hi = 45.0;
  for (int i = 0; i < 50; ++i) {
    const double D = (lo + hi) / 2.0;
    const double s = curve_at(D).project({0.999 * W / 2.0, 0.0});
    if (c > s)
      lo = D;
    else
      hi = D;
  }
  return curve_at((lo + hi) / 2.0);
}

Mat3 local_rotation(double rotation_deg, double tip_deg, double torque_deg) {
  const double k = 0.017453292519943295;
  const double a = rotation_deg * k, b = tip_deg * k, g = torque_deg * k;
  const Mat3 rz{{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
  const Mat3 ry{{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}};
  const Mat3 rx{{{1, 0, 0}, {0, std::cos(g), -std::sin(g)}, {0, std::sin(g), std::cos(g)}}};
  // Read from right to left for a column vector: torque about x first, then tip about y, then
  // rotation about z. The matrices do not commute, so the order matters.
  return mul(mul(rz, ry), rx);
}

Malposition malposition(Severity s) {
  const SeverityConstants k = constants(s);
  // Filled by position, so the order must follow the field order of Malposition.
  return {k.crowding_per_side_mm, k.rotation_deg, k.tip_torque_deg, k.shift_mm, k.vertical_mm};
}

// Centre of the cap, computed with the same height formula as tooth_mesh so that the true position
// coincides with a mesh vertex. For incisors and canines this is the full height H. A molar's
// centre lies between its cusps, at about 0.90 * H.
Vec3 crown_apex(Fdi tooth) {
  const double H = anatomy::crown_root_length(tooth).first - 1.5;
  const CrownClass cls = crown_class(position(tooth));
  const bool lower = !anatomy::upper_quadrant(anatomy::quadrant(tooth));
  return {0.0, 0.0, 0.8 * H + 0.2 * H * cap(cls, 0.0, 0.0, lower)};
}

// Places the right teeth and then the left, each side from the midline outward. Every tooth spans
// a chord of the curve that begins where the previous one ended. The curve range that was covered
// is kept in s_lo and s_hi for the gum.
Layout layout(Arch arch, const std::vector<Fdi>& teeth, const Malposition& k, Draws& draws) {
  Layout out{ideal_arch(arch, teeth), {}, 0.0, 0.0};
  const archform::ArchCurve& curve = out.curve;

  std::vector<Fdi> right, left;
  for (Fdi f : teeth) (anatomy::is_right(f) ? right : left).push_back(f);
  auto by_position = [](Fdi a, Fdi b) { return position(a) < position(b); };
  std::stable_sort(right.begin(), right.end(), by_position);
  std::stable_sort(left.begin(), left.end(), by_position);
  double right_width = 0.0;
  for (Fdi f : right) right_width += md_width(f);
  // Chords shorter than the teeth: neighbours overlap by the crowding.
  const double width_scale = 1.0 - k.crowding_per_side_mm / right_width;
  const double d_right = arch == Arch::Lower ? 1.0 : -1.0;
  const bool lower = arch == Arch::Lower;

  for (int side = 0; side < 2; ++side) {
    const std::vector<Fdi>& list = side == 0 ? right : left;
    const double d = side == 0 ? d_right : -d_right;
    double s = 0.0;
    for (size_t i = 0; i < list.size(); ++i) {
      const Fdi fdi = list[i];
      const unsigned pos = position(fdi);
      const double w = md_width(fdi) * width_scale;
      const double e = curve.s_at_chord(s, w, d);
      if (!std::isnan(e)) {
        out.s_hi = std::max(out.s_hi, e);
        out.s_lo = std::min(out.s_lo, e);
      }
      const Vec2 A = curve.point(s), B = curve.point(e);
      // Neighbours are shifted to opposite sides of the curve, with positions 6 and 7 moved only
      // 0.3 as much.
      double f = i % 2 == 0 ? 1.0 : -1.0;
      if (pos == 6 || pos == 7) f *= 0.3;
      // Separate declarators run from left to right, which fixes the order of the draws. Adding,
      // removing or reordering one changes all later teeth for a given seed.
      const double u1 = draws.uniform(), u2 = draws.uniform(), nrm = draws.normal(), u5 = draws.uniform(),
                   u6 = draws.uniform();
      const double bias = (pos >= 6 ? 10.0 : (pos >= 4 ? 5.0 : 0.0)) * (lower ? 1.0 : -1.0);
      Placement p;
      p.fdi = fdi;
      ToothTruth& truth = p.truth;
      truth.rotation_deg = (2.0 * u1 - 1.0) * k.rotation_deg;
      // The size is 40 to 100 percent of the limit: 0.48 to 1.2 mm for Moderate front teeth.
      truth.shift_mm = f * (0.4 + 0.6 * u2) * k.shift_mm;
      // A normal draw with half the limit as its spread, clamped so that rare large values stay
      // within the limit.
      truth.vertical_mm = std::min(std::max(0.5 * k.vertical_mm * nrm, -k.vertical_mm), k.vertical_mm);
      truth.tip_deg = (2.0 * u5 - 1.0) * k.tip_torque_deg;
      truth.torque_deg = (2.0 * u6 - 1.0) * k.tip_torque_deg + bias;

      const Vec2 chord = sub(B, A);
      const double len = norm(chord);
      Vec3 xh{0, 0, 0};
      // Multiplying by d cancels the walking direction, so local x points towards increasing curve
      // position on both sides. A zero or non-finite chord leaves the axis at zero instead of
      // dividing.
      if (len > 0.0 && std::isfinite(len)) xh = {d * chord[0] / len, d * chord[1] / len, 0.0};
      const Vec3 yh{-xh[1], xh[0], 0.0}, zh{0.0, 0.0, 1.0};
      p.frame = from_columns(xh, yh, zh);
      p.origin = add(add(Vec3{(A[0] + B[0]) / 2.0, (A[1] + B[1]) / 2.0, 0.0}, scale(yh, truth.shift_mm)),
                     scale(zh, truth.vertical_mm));
      p.rotation = local_rotation(truth.rotation_deg, truth.tip_deg, truth.torque_deg);
      // Taken after frame, origin and rotation are filled in, so that the recorded point includes
      // all displacements.
      truth.position = p.place(crown_apex(fdi));
      out.teeth.push_back(p);
      s = e;
    }
  }
  return out;
}

// Appends the teeth and then the gum to shared arrays. Labels grow in step with vertices, carrying
// the tooth number or 0 for the gum, and face indices are moved by the vertex count before each
// part.
DemoArch generate_with(const Params& params, Draws& draws) {
  std::vector<Fdi> teeth;
  for (Fdi f : anatomy::arch_order(params.arch))
    if (params.third_molars || position(f) != 8) teeth.push_back(f);
  const Layout lay = layout(params.arch, teeth, malposition(params.severity), draws);

  std::vector<qv_mesh::Vec3f> vertices;
  std::vector<qv_mesh::Face> faces;
  std::vector<uint16_t> labels;
  DemoArch out;
  out.arch = params.arch;
  for (const Placement& p : lay.teeth) {
    const ToothMesh local = tooth_mesh(p.fdi, 48);
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (const Vec3& v : local.vertices) {
      const Vec3 q = p.place(v);
      vertices.push_back({static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
      labels.push_back(p.fdi.get());
    }
    for (const auto& fc : local.faces) faces.push_back({fc[0] + base, fc[1] + base, fc[2] + base});
    out.truth.emplace(p.fdi, p.truth);
  }
  // The gum runs 3 mm past the last tooth at each end, with a half width of 6.8 mm and a depth of
  // 12 mm.
  const GumMesh gum = gum_mesh(lay.curve, lay.s_lo - 3.0, lay.s_hi + 3.0, 0.5, 6.8, 12.0);
  const uint32_t base = static_cast<uint32_t>(vertices.size());
  for (const Vec3& p : gum.vertices) {
    vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    labels.push_back(0);
  }
  for (const auto& fc : gum.faces) faces.push_back({fc[0] + base, fc[1] + base, fc[2] + base});
  out.mesh = qv_mesh::TriMesh(std::move(vertices), std::move(faces));
  out.mesh.vertex_labels = std::move(labels);
  // Seeds follow the anatomical arch order, not the right-then-left order of the layout.
  for (Fdi f : anatomy::arch_order(params.arch))
    if (auto it = out.truth.find(f); it != out.truth.end()) out.seeds.push_back(qva_model::Seed{f, it->second.position});
  return out;
}

DemoArch run(const Params& params) {
  SeededDraws draws(params.seed);
  return generate_with(params, draws);
}

// --- parameters ----------------------------------------------------------------------

}  // namespace qva_algo::demo

namespace qva_algo::demo {

// Defaults for absent fields. They must agree with the defaults stated in params_schema, and a new
// field also has to be added to the name list in read_params.
inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  return record<Params>("Params", field_or("arch", &Params::arch, Arch::Lower),
                        field_or("severity", &Params::severity, Severity::Moderate),
                        field_or("seed", &Params::seed, uint64_t{7}),
                        field_or("third_molars", &Params::third_molars, false));
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  // The field names are checked before reading, so that a bad object is reported instead of being
  // filled from defaults.
  if (auto e = detail::check_fields(v, {"arch", "severity", "seed", "third_molars"})) return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

qv_json::Value params_schema() {
  using qv_json::Value;
  Value severity = qva_model::enum_schema_of("How malpositioned the teeth are.",
                                             {{"mild", "Rotations up to 8°, 2 mm of crowding."},
                                              {"moderate", "Rotations up to 18°, 5 mm of crowding."},
                                              {"severe", "Rotations up to 30°, 8 mm of crowding."}},
                                             false);
  Value props = {
      {"arch", {{"$ref", "#/$defs/Arch"}, {"description", "Arch to generate."}, {"default", "lower"}}},
      {"severity",
       {{"$ref", "#/$defs/Severity"}, {"description", "How crowded and rotated the teeth are."}, {"default", "moderate"}}},
      {"seed",
       {{"type", "integer"},
        {"format", "uint64"},
        {"minimum", 0},
        {"description", "Seed of the random generator (same seed, same model)."},
        {"default", 7}}},
      {"third_molars",
       {{"type", "boolean"},
        {"description", "Include the third molars (default: 14 teeth per arch)."},
        {"default", false}}},
  };
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the demo generator."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Arch", anatomy::arch_schema()}, {"Severity", severity}}}};
}

}  // namespace qva_algo::demo
