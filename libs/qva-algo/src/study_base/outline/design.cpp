/*
 * Chooses the walls of one arch's base outline, in the ABO or the European style, and records the
 * angles they form. Side and heel walls are fitted to the points in `all`, front walls to the
 * arch's own points. Offsets are settled before Outline::make intersects the walls, and angles are
 * read from the finished outline, so a wall that was cut away yields none. Problems become
 * warnings and design_outline still returns an outline.
 */
#include "qva_algo/study_base/design.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "fmt/format.h"
#include "qva_algo/study_base/solids.hpp"
#include "../common.hpp"

namespace qva_algo::study_base {
namespace {

using outline::HalfPlane;
using outline::Outline;

using detail::kDeg;
using detail::kRad;
// Labels and wall pairs repeat the Measure rows in design_outline, so a change to one belongs in
// the other. The r walls stand for both sides because the l walls mirror them.
constexpr AngleWalls kAngles[] = {{"apex", "front_r", "front_l"},         {"back_heel", "back", "heel_r"},
                                  {"heel_side", "heel_r", "side_r"},      {"back_side", "back", "side_r"},
                                  {"side_front", "side_r", "front_r"},    {"side_corner", "side_r", "corner_r"},
                                  {"corner_front", "corner_r", "front"}};

double angle_between(const Vec2& a, const Vec2& b) {
  return std::acos(std::clamp(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)), -1.0, 1.0)) * kDeg;
}

// -1 or +1 by the sign bit; NaN stays NaN.
double sign_of(double v) { return std::isnan(v) ? v : (std::signbit(v) ? -1.0 : 1.0); }

// Moves a wall outward only, so clearance already gained is never lost. A NaN offset gives way to
// any number.
void raise_to(HalfPlane& h, double v) {
  if (v > h.c || (std::isnan(h.c) && !std::isnan(v))) h.c = v;
}

void same_offset(HalfPlane& a, HalfPlane& b) {
  double c = -std::numeric_limits<double>::infinity();
  for (double v : {a.c, b.c})
    if (v > c) c = v;
  a.c = c;
  b.c = c;
}

// With no points this is minus infinity, and the wall then plays no part in the outline.
double largest_offset(const HalfPlane& h, std::span<const Vec2> points, double margin) {
  double c = -std::numeric_limits<double>::infinity();
  for (const Vec2& p : points) {
    const double v = dot(h.n, p) + margin;
    if (v > c) c = v;
  }
  return c;
}

}  // namespace

std::span<const AngleWalls> angle_walls() { return kAngles; }

Designed design_outline(const Prepared& arch, const HalfPlane& back, std::span<const Vec2> all,
                        const Prepared& reference, const Params& p, std::vector<Warning>& warnings) {
  const bool upper = arch.arch == anatomy::Arch::Upper;
  const std::string A = upper ? "upper" : "lower";
  const std::span<const Vec2> own = arch.points;
  std::optional<Vec2> canine;
  // Position 3 is tried first, then 4, then 2. canine() returns folded x values, so the mean is a
  // half-width that serves both sides.
  for (unsigned t : {3u, 4u, 2u}) {
    const auto pts = arch.canine(t);
    if (pts.empty()) continue;
    Vec2 m{};
    for (const Vec2& q : pts) m = add(m, q);
    canine = scale(m, 1.0 / static_cast<double>(pts.size()));
    break;
  }
  if (!canine)
    warn(warnings, "no_canine", A,
         fmt::format("the {} arch has no canine, premolar or lateral incisor labelled: the front follows the anatomy "
                     "only",
                     A));
  std::vector<HalfPlane> walls{back};
  struct Measure {
    const char* label;
    const char* a;
    const char* b;
  };
  std::vector<Measure> measures;
  if (p.style == Style::Abo) {
    const double s = upper ? p.side_angle_deg : p.lower_side_angle_deg;
    // wall_pair takes the supplement of the angle to the back line. A side angle of 65 gives 115
    // and the normal (0.906, 0.423), so the sides converge towards the front.
    auto sides = wall_pair("side", 180.0 - s, all, p.side_clear_mm);
    // The heels use the upper side angle in both arches. Given the same back, points and
    // parameters, upper and lower heels therefore coincide even when their side angles differ.
    const auto upper_sides = wall_pair("side", 180.0 - p.side_angle_deg, all, p.side_clear_mm);
    auto hl = heels(back, upper_sides, 180.0 - p.heel_angle_deg, p.heel_length_mm, all, p.side_clear_mm);
    walls.push_back(hl.first);
    walls.push_back(hl.second);
    walls.push_back(sides.first);
    walls.push_back(sides.second);
    measures.push_back({"back_heel", "back", "heel_r"});
    measures.push_back({"heel_side", "heel_r", "side_r"});
    if (upper) {
      auto front = wall_pair("front", 180.0 - p.front_angle_deg, own, p.canine_clear_mm);
      if (canine) {
        for (HalfPlane* w : {&front.first, &front.second}) {
          const double nx = w->n[0], ny = w->n[1];
          const double px = sign_of(nx) * (*canine)[0];
          // This is the normal dotted with the canine point, mirrored to the wall's side and moved
          // out by canine_clear_mm along the normal.
          const double value = (p.canine_clear_mm * nx + px) * nx + (p.canine_clear_mm * ny + (*canine)[1]) * ny;
          raise_to(*w, value);
        }
        // Raising the two walls separately can leave them uneven, and the apex would then leave
        // the midline.
        same_offset(front.first, front.second);
      }
      walls.push_back(front.first);
      walls.push_back(front.second);
      measures.push_back({"side_front", "side_r", "front_r"});
      measures.push_back({"apex", "front_r", "front_l"});
    } else {
      const double nx = sides.first.n[0], ny = sides.first.n[1], cs = sides.first.c;
      std::vector<HalfPlane> arc;
      if (ny > 1e-6) {
        // The side walls meet on the midline at y0. A circle centred at y0 - t with radius ny * t
        // touches both of them for any t, so t is the only unknown of the front arc.
        const double y0 = cs / ny;
        const double hi0 = std::max(y0 + back.c, 0.0);
        const auto passes = [&](double t) {
          const Vec2 centre{0.0, y0 - t};
          const double r = ny * t;
          for (const Vec2& q : own) {
            // Points at or behind the height where the arc touches the sides are left to the side
            // walls.
            if (q[1] <= (y0 - t) + ny * r) continue;
            if (norm(sub(q, centre)) + p.labial_clear_mm <= r + 1e-9) continue;
            return false;
          }
          return true;
        };
        double t = hi0;
        // A larger t pulls the arc back towards the teeth. If the largest one fails, bisection
        // narrows in on the limit, and lo only moves to values that passed.
        if (!passes(hi0)) {
          double lo = 0.0, hi = hi0;
          for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2.0;
            if (passes(mid))
              lo = mid;
            else
              hi = mid;
          }
          t = lo;
        }
        const double r = ny * t;
        const double cy = y0 - t;
        const double theta = std::atan2(nx, ny) * kDeg;
        // The arc becomes tangent walls at most 2.5 degrees apart. For theta = 64, 128 / 2.5 =
        // 51.2 rounds up to 52 steps and 51 walls, as the two end directions are the side walls
        // themselves.
        const double segs = std::ceil(2.0 * theta / 2.5);
        uint64_t n = 0;
        // Converting a double beyond the uint64_t range is undefined, so large values saturate
        // first. NaN fails both tests and ends as n = 1, which makes no arc wall.
        if (segs >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
          n = std::numeric_limits<uint64_t>::max();
        else if (segs > 0.0)
          n = static_cast<uint64_t>(segs);
        n = std::max<uint64_t>(n, 1);
        // A bound on the walls kept: an angle of at most 180 degrees gives 144.
        for (uint64_t k = 1; k < n && k <= 1000; ++k) {
          const double phi = (static_cast<double>(k) * 2.0 * theta / static_cast<double>(n) - theta) * kRad;
          arc.push_back({fmt::format("arc_{}", k), {std::sin(phi), std::cos(phi)}, cy * std::cos(phi) + r});
        }
      }
      if (!arc.empty()) {
        walls.insert(walls.end(), arc.begin(), arc.end());
      } else {
        // Without an arc, as when the sides do not converge, one straight wall facing +y closes
        // the front.
        HalfPlane front = HalfPlane::at_angle("front", 180.0, 1.0);
        front.c = largest_offset(front, own, p.labial_clear_mm);
        walls.push_back(front);
      }
    }
  } else {
    const double s = p.eu_side_angle_deg ? *p.eu_side_angle_deg : buccal_side_angle(reference);
    auto sides = wall_pair("side", 180.0 - s, all, p.vestibule_clear_mm);
    if (p.eu_heels) {
      auto hl = heels(back, sides, 180.0 - p.heel_angle_deg, p.heel_length_mm, all, p.vestibule_clear_mm);
      walls.push_back(hl.first);
      walls.push_back(hl.second);
      measures.push_back({"back_heel", "back", "heel_r"});
      measures.push_back({"heel_side", "heel_r", "side_r"});
    } else {
      measures.push_back({"back_side", "back", "side_r"});
    }
    walls.push_back(sides.first);
    walls.push_back(sides.second);
    double ymax = -std::numeric_limits<double>::infinity();
    for (const Vec2& q : own) ymax = std::max(ymax, q[1]);
    if (upper) {
      const double Y = ymax + p.vestibule_clear_mm;
      double dy = 15.0, dx = -20.0;
      if (canine) {
        dy = Y - (*canine)[1];
        dx = -(p.vestibule_clear_mm + (*canine)[0]);
      }
      const double len = std::hypot(dx, dy);
      // The front slope runs from the canine, moved out by the clearance, to the midline point at
      // height Y. With ymax 20, clearance 3 and canine (17, 8), dy = 15 and dx = -20, so beta is
      // 36.9 degrees.
      const double beta = std::atan2(std::abs(dy) / len, std::abs(dx) / len) * kDeg;
      auto front = wall_pair("front", 180.0 - beta, own, p.vestibule_clear_mm);
      // Both walls must reach (0, Y). The target has x = 0, so both get the same value and stay
      // symmetric.
      for (HalfPlane* w : {&front.first, &front.second}) raise_to(*w, dot(w->n, Vec2{0.0, Y}));
      walls.push_back(front.first);
      walls.push_back(front.second);
      measures.push_back({"side_front", "side_r", "front_r"});
      measures.push_back({"apex", "front_r", "front_l"});
    } else {
      HalfPlane front = HalfPlane::at_angle("front", 180.0, 1.0);
      front.c = largest_offset(front, own, p.vestibule_clear_mm);
      // The corner direction lies halfway between side and front: for s = 80, (100 + 180) / 2 =
      // 140.
      auto corner = wall_pair("corner", (180.0 - s + 180.0) / 2.0, own, p.vestibule_clear_mm);
      if (canine) {
        for (HalfPlane* w : {&corner.first, &corner.second})
          raise_to(*w, dot(w->n, Vec2{sign_of(w->n[0]) * ((*canine)[0] + p.vestibule_clear_mm), (*canine)[1]}));
        same_offset(corner.first, corner.second);
      }
      walls.push_back(corner.first);
      walls.push_back(corner.second);
      walls.push_back(front);
      measures.push_back({"side_corner", "side_r", "corner_r"});
      measures.push_back({"corner_front", "corner_r", "front"});
    }
  }
  Designed d;
  d.outline = Outline::make(std::move(walls));
  const Outline& o = d.outline;
  for (const Vec2& q : own) {
    bool outside = false;
    for (const HalfPlane& w : o.walls) {
      if (!std::isfinite(w.c)) continue;
      // The same tolerance as Outline::contains, with NaN counted as outside. One warning per arch
      // is enough, so the search stops at the first such point.
      const double v = dot(w.n, q) - w.c;
      if (v > 1e-9 || std::isnan(v)) {
        outside = true;
        break;
      }
    }
    if (outside) {
      warn(warnings, "wall_pushed", A,
           fmt::format("protected anatomy at ({:.1f}, {:.1f}) outside the {} outline", q[0], q[1], A));
      break;
    }
  }
  // A heel can be in the wall list yet own no edge, when the other walls already cut off that
  // corner.
  for (const char* heel : {"heel_r", "heel_l"}) {
    const bool has = std::any_of(o.walls.begin(), o.walls.end(), [&](const HalfPlane& w) { return w.name == heel; });
    if (has && !o.edge(heel))
      warn(warnings, "heel_missing", A,
           fmt::format("the {} {} cut falls outside the outline (the anatomy reaches the corner)", A, heel));
  }
  for (const Measure& m : measures)
    if (const auto v = o.interior_deg(m.a, m.b)) d.design_angles_deg[m.label] = *v;
  const auto side = o.edge("side_r");
  const auto bk = o.edge("back");
  // The normals of two walls differ by the supplement of the angle between the walls. With a side
  // normal of (0.906, 0.423) and a back normal of (0, -1) they are 115 degrees apart, giving 65.
  if (side && bk) d.design_angles_deg["side_to_back_line"] = 180.0 - angle_between(side->n, bk->n);
  if (const auto fr = o.edge("front_r")) d.design_angles_deg["front_to_back_line"] = angle_between(fr->n, {0.0, 1.0});
  return d;
}

}  // namespace qva_algo::study_base
