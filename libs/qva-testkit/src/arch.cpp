/*
 * Builds a scan-like dental arch by casting rays from star centres strung along the arch curve. In
 * each section the gum gives a first radius, and a crown reaching farther out replaces it and sets
 * the label. The sections share one list of angles, so the hits form a regular grid, sized to a
 * face budget, to which the upper arch adds a palate. Base, seam and torn border are then applied
 * to the mesh, and the tooth placements are returned as truth. One random generator serves all
 * steps, so their order is part of what a seed means.
 */
#include "qva_testkit/arch.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/rotation.hpp"
#include "surface.hpp"

namespace qva_testkit {

using qva_algo::add;
using qva_algo::Mat3;
using qva_algo::mul;
using qva_algo::norm;
using qva_algo::scale;
using qva_algo::sub;
using qva_algo::transpose;
using qva_algo::Vec2;
using qva_algo::Vec3;
namespace anatomy = qva_algo::anatomy;
namespace archform = qva_algo::archform;
namespace demo = qva_algo::demo;
namespace rotation = qva_algo::rotation;
using detail::Surface;

std::string FixtureError::message() const {
  switch (kind) {
    case FixtureErrorKind::FaceBudget:
      return "face count " + std::to_string(value) + " outside " + std::to_string(kMinFaces) + " to " +
             std::to_string(kMaxFaces);
    case FixtureErrorKind::ToothNotInArch: return "tooth " + std::to_string(value) + " is not in the arch";
    case FixtureErrorKind::ClosedAndRagged: return "a closed scan has no ragged border";
  }
  // Reached only by a kind outside the enumerators.
  return {};
}

namespace {

constexpr double kPi = std::numbers::pi;

// Cubic step from 0 to 1, clamped outside and flat at both ends, so blends join without a crease;
// 0.25 gives 0.15625 and 0.5 gives 0.5.
double smooth(double t) {
  const double c = std::min(std::max(t, 0.0), 1.0);
  return c * c * (3.0 - 2.0 * c);
}

// The gum ridge's cross-section, relative to the star centre of a section
// that lies kCentre below the crown bases: walls kHalfWidth off the arch
// curve, a rounded top at the crest height.
constexpr double kCentre = -3.0;
constexpr double kHalfWidth = 6.8;
constexpr double kCrest = 0.8;      // above the crown bases, so the margins lie on the crowns
constexpr double kPapilla = 1.7;    // interdental rise of the crest
constexpr double kCutZ = -10.0;     // the scan's cut border
constexpr double kFootZ = -5.0;     // upper arch: where the ridge turns into the palate
constexpr double kVaultZ = -15.0;   // upper arch: the deepest point of the palate
constexpr double kLingualCutZ = -9.0;
// A stretch of crown shorter than this along a ray can fall between two samples and be missed.
constexpr double kRayStep = 0.15;   // march along a ray through a crown's box
constexpr int kBisections = 24;

struct Tooth {
  demo::Placement place;
  Mat3 to_local{};  // (frame · rotation)ᵀ
  double half_md = 0, half_bl = 0, height = 0;
  demo::CrownClass cls = demo::CrownClass::Molar;
  bool lower = false;
  double s = 0;      // arc position of the cervical centre
  double reach = 0;  // half extent along the arch, with room for the tilt
};

// Is the tooth-coordinate point inside the crown (the shape of
// demo::tooth_mesh, with a cubic superellipse cross-section)?
bool inside_crown(const Tooth& t, const Vec3& p) {
  // The body reaches 1 mm below the crown base. There, and in the top fifth of the height, the
  // clamped hz keeps the nearest valid cross-section.
  const double z = p[2];
  if (z < -1.0 || z > t.height) return false;
  const double H = t.height;
  const double hz = std::min(std::max(z, 0.0), 0.8 * H);
  const auto [px, py] = demo::profile(t.cls, hz / H);
  const double u = p[0] / (t.half_md * px), v = p[1] / (t.half_bl * py);
  const double au = std::fabs(u), av = std::fabs(v);
  const double n3 = au * au * au + av * av * av;
  if (n3 > 1.0) return false;
  if (z <= 0.8 * H) return true;
  // In the top fifth the allowed height follows the cap, faded out towards the outline: sigma 0.85
  // gives tau 0.5, and from 0.7 inward the cap counts in full.
  const double sigma = std::cbrt(n3);
  const double tau = smooth((1.0 - sigma) / 0.3);
  return z <= 0.8 * H + 0.2 * H * demo::cap(t.cls, u, v, t.lower) * tau;
}

// The outermost crossing of the ray o + r d, r > r_min, with the crown, or
// a negative value.
double crown_hit(const Tooth& t, const Vec3& o, const Vec3& d, double r_min) {
  // The ray is moved into tooth coordinates by a rotation and a shift, which keep lengths, so r
  // means the same distance in both frames.
  const Vec3 lo = mul(t.to_local, sub(o, t.place.origin)), ld = mul(t.to_local, d);
  const double bmin[3] = {-t.half_md, -t.half_bl, -1.0}, bmax[3] = {t.half_md, t.half_bl, t.height};
  double t0 = r_min, t1 = 1e9;
  for (int k = 0; k < 3; ++k) {
    // A ray parallel to a pair of box sides would divide by nearly zero; it misses if it starts
    // outside them and is otherwise not limited by them.
    if (std::fabs(ld[k]) < 1e-12) {
      if (lo[k] < bmin[k] || lo[k] > bmax[k]) return -1.0;
      continue;
    }
    double a = (bmin[k] - lo[k]) / ld[k], b = (bmax[k] - lo[k]) / ld[k];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  // As t0 starts at r_min, a crown that lies wholly under the radius already found drops out here.
  if (t1 <= t0) return -1.0;
  auto in = [&](double r) { return inside_crown(t, add(lo, scale(ld, r))); };
  double out_r = t1;
  // Marching inward from the box's far side makes the first inside sample belong to the outermost
  // crossing. That sample and the last one outside bracket the surface for the bisection, which
  // narrows 0.15 mm to about 1e-8 mm.
  for (double r = t1 - kRayStep;; r -= kRayStep) {
    const double rr = std::max(r, t0);
    if (in(rr)) {
      double a = rr, b = out_r;
      for (int i = 0; i < kBisections; ++i) {
        const double m = 0.5 * (a + b);
        (in(m) ? a : b) = m;
      }
      return a;
    }
    // The sample at t0 itself has been tried, so the ray passes the crown by.
    if (rr <= t0) return -1.0;
    out_r = rr;
  }
}

// The arch curve, continued straight past its ends. The beta form turns
// steeply over its last millimetres, where neighbouring sections would
// cross: that part is replaced by the straight continuation too.
struct Curve {
  static constexpr double kEndTrim = 4.0;
  const archform::ArchCurve& c;
  double s0, s1;
  Vec2 t0, t1;
  explicit Curve(const archform::ArchCurve& curve)
      : c(curve), s0(curve.s().front() + kEndTrim), s1(curve.s().back() - kEndTrim) {
    t0 = curve.tangent(s0 + 0.5, 0.5);
    t1 = curve.tangent(s1 - 0.5, 0.5);
  }
  Vec2 point(double s) const {
    // s - s0 is negative here, so the point steps backwards along the end tangent.
    if (s < s0) return add(c.point(s0), scale(t0, s - s0));
    if (s > s1) return add(c.point(s1), scale(t1, s - s1));
    return c.point(s);
  }
  Vec2 tangent(double s) const {
    // A central difference over half a millimetre of point(), so the direction also turns
    // gradually where the curve meets its straight continuation.
    const Vec2 d = sub(point(s + 0.25), point(s - 0.25));
    return scale(d, 1.0 / norm(d));
  }
};

// What the casts read. It must be complete before the first cast and stay unchanged after it,
// since the lists of nearby teeth hold pointers into `teeth`.
struct Build {
  Arch arch = Arch::Upper;
  bool tall_heel = false;
  std::vector<Tooth> teeth;            // present ones
  std::vector<double> papillae;        // arc positions between neighbouring present teeth
  double s_first = 0, s_last = 0;      // arc span of the whole dentition
  double wave_a = 0, wave_b = 0;       // phases of the gum's low waves
};

// Height of the gum's top above the crown bases. Each papilla adds a bell that falls to 1/e about
// 1.2 mm from its middle, and close ones add up.
double crest(const Build& b, double s) {
  double c = kCrest;
  for (double p : b.papillae) c += kPapilla * std::exp(-(s - p) * (s - p) / 1.4);
  // Retromolar pad or tuberosity behind the last teeth.
  const double beyond = std::max(b.s_first - s, s - b.s_last) - 1.5;
  // The heel starts 1.5 mm past the dentition and rises smoothly over len. With a tall heel, 4.5
  // mm past the end gives beyond = 3, half of len, and so 3.5 mm of rise.
  const double heel = b.tall_heel ? 7.0 : 1.0, len = b.tall_heel ? 6.0 : 3.0;
  if (beyond > 0) c += heel * smooth(beyond / len);
  return c;
}

// Radius of the gum along direction theta (0 up, negative buccal) of the
// section at s.
double gum_radius(const Build& b, double s, double theta) {
  const double sn = std::sin(theta), cs = std::cos(theta);
  const double h = crest(b, s) - kCentre;
  double r;
  // Above the centre the outline is a fourth-power superellipse, below it a vertical wall. Both
  // give kHalfWidth at a right angle, so the two halves meet without a step.
  if (cs > 0.0) {
    const double a = std::fabs(sn) / kHalfWidth, c = cs / h;
    r = 1.0 / std::sqrt(std::sqrt(a * a * a * a + c * c * c * c));
  } else {
    r = kHalfWidth / std::max(std::fabs(sn), 1e-9);
  }
  // A wave of at most 1.2 percent of the radius, running along the arch and around the section.
  return r * (1.0 + 0.012 * std::sin(0.37 * s + b.wave_a) * std::cos(1.9 * theta + b.wave_b));
}

struct Hit {
  Vec3 p{};
  uint16_t label = 0;
};

struct Section {
  Vec3 o{};        // star centre
  Vec3 lingual{};  // unit, horizontal
};

// The star centre lies inside the ridge, at a fixed height under the curve, so one radius per
// angle describes the gum.
Section section(const Curve& curve, double s) {
  const Vec2 p = curve.point(s), t = curve.tangent(s);
  // ArchCurve's normal turns the tangent by +90 degrees: buccal.
  return {{p[0], p[1], kCentre}, {t[1], -t[0], 0.0}};
}

// Each crown has to beat the radius reached so far, so the outermost surface wins whatever the
// order of the teeth. The direction has unit length, which makes r a distance in millimetres.
Hit cast(const Build& b, const Section& sec, double s, double theta, const std::vector<const Tooth*>& near) {
  const Vec3 d = add(scale(sec.lingual, std::sin(theta)), Vec3{0.0, 0.0, std::cos(theta)});
  double r = gum_radius(b, s, theta);
  uint16_t label = 0;
  for (const Tooth* t : near) {
    const double rt = crown_hit(*t, sec.o, d, r);
    if (rt > r) {
      r = rt;
      label = t->place.fdi.get();
    }
  }
  return {add(sec.o, scale(d, r)), label};
}

// The pieces of the surface's grid, chosen for a spacing h.
struct Dims {
  size_t ns = 0, nt = 0, rows = 0;
  uint64_t faces = 0;
};

// Counts faces without building anything: two per grid cell, plus the strips between palate rows,
// which narrow down to a single point. The search for h relies on the count falling as h grows.
Dims dims_for(double h, double length, double perimeter, double palate_depth, bool palate) {
  Dims d;
  d.ns = static_cast<size_t>(std::ceil(length / h)) + 1;
  d.nt = static_cast<size_t>(std::ceil(perimeter / h)) + 1;
  d.faces = 2ull * (d.ns - 1) * (d.nt - 1);
  if (palate) {
    d.rows = std::max<size_t>(2, static_cast<size_t>(std::ceil(palate_depth / h)));
    size_t prev = d.ns;
    for (size_t k = 1; k <= d.rows; ++k) {
      const size_t n = detail::palate_row_count(d.ns, k, d.rows);
      d.faces += (prev - 1) + (n - 1);
      prev = n;
    }
  }
  return d;
}

}  // namespace

namespace detail {

size_t palate_row_count(size_t ns, size_t k, size_t rows) {
  // Rows shrink evenly from the ridge's edge to the centre point: with ns 11 and 5 rows, row 2 has
  // 7 points and row 5 has one.
  if (k >= rows) return 1;
  const double f = 1.0 - double(k) / double(rows);
  return std::max<size_t>(2, static_cast<size_t>(std::lround(double(ns - 1) * f)) + 1);
}

}  // namespace detail

std::expected<ArchFixture, FixtureError> make_arch(const ArchParams& params) {
  if (params.target_faces < kMinFaces || params.target_faces > kMaxFaces)
    return std::unexpected(FixtureError{FixtureErrorKind::FaceBudget, params.target_faces});
  if (params.closed && params.ragged_border) return std::unexpected(FixtureError{FixtureErrorKind::ClosedAndRagged, 0});
  const auto order = anatomy::arch_order(params.arch);
  // A third molar may be listed as missing only when the arch is built with third molars.
  for (Fdi f : params.missing)
    if (std::find(order.begin(), order.end(), f) == order.end() ||
        (!params.third_molars && anatomy::position(f) == 8))
      return std::unexpected(FixtureError{FixtureErrorKind::ToothNotInArch, f.get()});

  std::vector<Fdi> all;
  for (Fdi f : order)
    if (params.third_molars || anatomy::position(f) != 8) all.push_back(f);
  // The layout draws first, then the two wave phases, then the torn border. Adding or moving a
  // draw changes everything after it for the same seed.
  demo::SeededDraws draws(params.seed);
  const demo::Malposition k = params.malposition ? demo::malposition(*params.malposition) : demo::Malposition{};
  const demo::Layout lay = demo::layout(params.arch, all, k, draws);
  const Curve curve(lay.curve);

  Build b;
  b.arch = params.arch;
  b.tall_heel = params.tall_heel;
  b.wave_a = 2.0 * kPi * draws.uniform();
  b.wave_b = 2.0 * kPi * draws.uniform();
  b.s_first = lay.s_lo;
  b.s_last = lay.s_hi;
  const bool lower = params.arch == Arch::Lower;
  for (const demo::Placement& p : lay.teeth) {
    // Skipped only after the layout, so a missing tooth leaves its gap and its neighbours stay
    // where they were.
    if (std::find(params.missing.begin(), params.missing.end(), p.fdi) != params.missing.end()) continue;
    Tooth t;
    t.place = p;
    // The product is a rotation, so its transpose is its inverse.
    t.to_local = transpose(mul(p.frame, p.rotation));
    const auto [md, bl] = anatomy::typical_diameters(p.fdi);
    t.half_md = md / 2.0;
    t.half_bl = bl / 2.0;
    t.height = anatomy::crown_root_length(p.fdi).first - 1.5;
    t.cls = demo::crown_class(anatomy::position(p.fdi));
    t.lower = lower;
    t.s = lay.curve.project({p.origin[0], p.origin[1]});
    // Sections farther away than this never test the tooth, so too small a reach would slice off
    // part of its crown. Diameters of 10 and 11 mm give 7 mm.
    t.reach = std::max(md, bl) / 2.0 + 1.5;
    b.teeth.push_back(t);
  }
  // The papillae are found between list neighbours, which must therefore be neighbours along the
  // arch.
  std::sort(b.teeth.begin(), b.teeth.end(), [](const Tooth& x, const Tooth& y) { return x.s < y.s; });
  for (size_t i = 0; i + 1 < b.teeth.size(); ++i) {
    const Tooth &x = b.teeth[i], &y = b.teeth[i + 1];
    // Crown edges at 10.0 and 10.4 put a papilla at 10.2. Overlapping crowns have a negative gap
    // and get one too; a gap of 2 mm or more, as a lost tooth leaves, gets none.
    const double gap = (y.s - y.half_md) - (x.s + x.half_md);
    if (gap < 2.0) b.papillae.push_back(0.5 * ((x.s + x.half_md) + (y.s - y.half_md)));
  }

  const bool palate = !lower;
  // The tall heel needs 7.5 mm beyond the dentition to reach its full height, so the ridge has to
  // run on farther for it.
  const double ext = params.tall_heel ? 9.0 : 4.0;
  const double sa = lay.s_lo - ext, sb = lay.s_hi + ext;
  // The angle at which the straight wall reaches the cut height: 7 mm down at 6.8 mm out is about
  // 136 degrees from straight up. The lingual angle is found the same way.
  const double theta_b = kPi / 2 + std::atan((kCentre - kCutZ) / kHalfWidth);
  const double theta_l = kPi / 2 + std::atan((kCentre - (palate ? kFootZ : kLingualCutZ)) / kHalfWidth);

  auto near_of = [&](double s) {
    std::vector<const Tooth*> near;
    for (const Tooth& t : b.teeth)
      if (std::fabs(s - t.s) < t.reach) near.push_back(&t);
    return near;
  };

  // Angles spread by arc length over a few reference sections.
  constexpr size_t kRef = 4000;
  std::vector<double> cum(kRef, 0.0);
  {
    std::vector<double> refs;
    for (const Tooth& t : b.teeth) refs.push_back(t.s);
    if (refs.empty()) refs.push_back(0.0);
    std::vector<double> picks;
    // Four sections from the first tooth to the last; 14 teeth give indices 0, 4, 8 and 13.
    // Without teeth, the section at s = 0 stands in for them.
    for (size_t i = 0; i < 4; ++i) picks.push_back(refs[(i * (refs.size() - 1)) / 3]);
    for (double s : picks) {
      const Section sec = section(curve, s);
      const auto near = near_of(s);
      Vec3 prev{};
      for (size_t q = 0; q < kRef; ++q) {
        const double th = -theta_b + (theta_b + theta_l) * double(q) / double(kRef - 1);
        const Vec3 p = cast(b, sec, s, th, near).p;
        if (q) cum[q] += norm(sub(p, prev)) / double(picks.size());
        prev = p;
      }
    }
    // The averaged steps become a running length that never falls, as the binary search below
    // requires.
    for (size_t q = 1; q < kRef; ++q) cum[q] += cum[q - 1];
  }
  const double perimeter = cum.back();
  double palate_depth = 0;
  Vec2 pc{};
  if (palate) {
    const Section e0 = section(curve, sa), e1 = section(curve, sb), em = section(curve, 0.5 * (sa + sb));
    const double off = kHalfWidth;
    const Vec2 f0{e0.o[0] + off * e0.lingual[0], e0.o[1] + off * e0.lingual[1]};
    const Vec2 f1{e1.o[0] + off * e1.lingual[0], e1.o[1] + off * e1.lingual[1]};
    const Vec2 fm{em.o[0] + off * em.lingual[0], em.o[1] + off * em.lingual[1]};
    pc = scale(add(f0, f1), 0.5);
    // Mean distance from the palate's centre to the front foot and to the end feet, used only to
    // choose the number of rows: 40 mm and an end width of 36 mm give 29 mm.
    palate_depth = 0.5 * (norm(sub(fm, pc)) + 0.5 * norm(sub(f1, f0)));
  }
  const double length = sb - sa;
  double lo_h = 0.01, hi_h = 5.0;
  // hi_h moves only to spacings whose count fits the target, so the grid is built from hi_h and
  // not from the last midpoint. The budget covers ridge and palate, not a base.
  for (int i = 0; i < 60; ++i) {
    const double m = 0.5 * (lo_h + hi_h);
    (dims_for(m, length, perimeter, palate_depth, palate).faces > params.target_faces ? lo_h : hi_h) = m;
  }
  const Dims dm = dims_for(hi_h, length, perimeter, palate_depth, palate);

  // One list for all sections keeps grid columns aligned. Each angle is interpolated at an equal
  // share of the mean perimeter: lengths 2.0 and 2.4 around a wanted 2.1 give f = 0.25.
  std::vector<double> thetas(dm.nt);
  for (size_t j = 0; j < dm.nt; ++j) {
    const double want = perimeter * double(j) / double(dm.nt - 1);
    const size_t q = std::min<size_t>(
        static_cast<size_t>(std::lower_bound(cum.begin(), cum.end(), want) - cum.begin()), kRef - 1);
    double th;
    if (q == 0) {
      th = -theta_b;
    } else {
      const double f = cum[q] > cum[q - 1] ? (want - cum[q - 1]) / (cum[q] - cum[q - 1]) : 1.0;
      th = -theta_b + (theta_b + theta_l) * (double(q - 1) + f) / double(kRef - 1);
    }
    thetas[j] = th;
  }
  // Pinned so that rounding cannot shift the two borders.
  thetas.front() = -theta_b;
  thetas.back() = theta_l;

  Surface surf;
  surf.ns = dm.ns;
  surf.nt = dm.nt;
  const size_t ridge = dm.ns * dm.nt;
  surf.points.resize(ridge);
  surf.labels.resize(ridge);
  // Each section writes only its own nt entries and reads shared data that no longer changes, so
  // the result does not depend on the scheduling.
  qv_jobs::par_for(dm.ns, 4, [&](size_t i) {
    const double s = sa + length * double(i) / double(dm.ns - 1);
    const Section sec = section(curve, s);
    const auto near = near_of(s);
    for (size_t j = 0; j < dm.nt; ++j) {
      const Hit h = cast(b, sec, s, thetas[j], near);
      surf.points[i * dm.nt + j] = h.p;
      surf.labels[i * dm.nt + j] = h.label;
    }
  });
  // Footprints for a base: the ridge's sections spread evenly between their
  // two ends.
  surf.flat.resize(ridge);
  for (size_t i = 0; i < dm.ns; ++i) {
    const Vec3 &a = surf.points[i * dm.nt], &e = surf.points[i * dm.nt + dm.nt - 1];
    for (size_t j = 0; j < dm.nt; ++j) {
      const double f = double(j) / double(dm.nt - 1);
      surf.flat[i * dm.nt + j] = {a[0] + (e[0] - a[0]) * f, a[1] + (e[1] - a[1]) * f};
    }
  }
  // Has to come before to_mesh, which takes the finished surface; the steps after that edit the
  // mesh itself.
  if (palate) detail::add_palate(surf, dm.rows, {pc[0], pc[1], kVaultZ});

  ArchFixture out;
  out.arch = params.arch;
  out.mesh = detail::to_mesh(surf);
  if (params.closed) detail::close_with_base(out.mesh, surf);
  if (params.duplicated_seam) detail::duplicate_seam(out.mesh, surf);
  if (params.ragged_border) detail::tear_border(out.mesh, surf, palate, draws);
  for (const Tooth& t : b.teeth) {
    ToothTruth truth;
    truth.malposition = t.place.truth;
    truth.frame.pose = qv_case::Pose::make(t.place.origin, rotation::matrix_to_quat(mul(t.place.frame, t.place.rotation)));
    // On the tooth's own axis, 40 percent of the root length below the origin: a 13 mm root gives
    // -5.2.
    truth.frame.center_of_resistance = {0.0, 0.0, -0.4 * anatomy::crown_root_length(t.place.fdi).second};
    out.teeth.emplace(t.place.fdi, truth);
  }
  // Seeds follow the arch order rather than the map's, and a missing tooth has none.
  for (Fdi f : order)
    if (auto it = out.teeth.find(f); it != out.teeth.end())
      out.seeds.push_back(qva_model::Seed{f, it->second.malposition.position});
  return out;
}

const ArchFixture& test_arch(Arch arch) {
  static std::once_flag once[2];
  static ArchFixture fixtures[2];
  const int k = arch == Arch::Upper ? 0 : 1;
  // Each arch is built on first use, once per process; threads arriving meanwhile wait, and later
  // calls share the same object.
  std::call_once(once[k], [&] {
    ArchParams p;
    p.arch = arch;
    fixtures[k] = *make_arch(p);
  });
  return fixtures[k];
}

// Separates crowns from gum by doubling the vertices they share: gum faces keep the original,
// crown faces take the copy. A vertex gets a single copy, so crowns that touch stay joined.
// Without one label per face the mesh comes back unchanged.
qv_mesh::TriMesh seamed_along_crowns(const qv_mesh::TriMesh& m) {
  qv_mesh::TriMesh out = m;
  if (!m.face_labels || m.face_labels->size() != m.faces.size()) return out;
  const auto& fl = *m.face_labels;
  std::vector<uint8_t> gum(m.vertices.size(), 0), crown(m.vertices.size(), 0);
  for (size_t i = 0; i < m.faces.size(); ++i)
    for (uint32_t v : m.faces[i])
      if (v < m.vertices.size()) (fl[i] == 0 ? gum : crown)[v] = 1;
  // Zero can mean no copy, because copies are numbered after the existing vertices and so never
  // get index 0.
  std::vector<uint32_t> copy(m.vertices.size(), 0);
  for (size_t v = 0; v < m.vertices.size(); ++v)
    if (gum[v] && crown[v]) {
      copy[v] = static_cast<uint32_t>(out.vertices.size());
      out.vertices.push_back(m.vertices[v]);
      if (out.vertex_labels) out.vertex_labels->push_back((*m.vertex_labels)[v]);
      if (out.vertex_colors) out.vertex_colors->push_back((*m.vertex_colors)[v]);
    }
  for (size_t i = 0; i < out.faces.size(); ++i)
    if (fl[i] != 0)
      for (uint32_t& v : out.faces[i])
        if (v < copy.size() && copy[v]) v = copy[v];
  // The old normals have no entries for the copies.
  out.normals.reset();
  return out;
}

}  // namespace qva_testkit
