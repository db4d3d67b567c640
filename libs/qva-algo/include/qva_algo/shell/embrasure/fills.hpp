#pragma once
// Fills of the gingival embrasures: per neighbouring pair a stack of thin
// convex prisms from just under the contact down to the gum.
#include <optional>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/shell/solid.hpp"

namespace qva_algo::shell::embrasure {

using qv_case::Fdi;

// One placed tooth, borrowed from the stage data for one call.
struct Tooth {
  Fdi fdi;
  std::span<const Vec3> vertices;
  std::span<const Tri> faces;
};

using Polygon = std::vector<Vec2>;

// Levels of one fill at most; a pair that would need more gets none.
inline constexpr size_t kMaxLevels = 20'000;

// Crossing points of the mesh with the plane at height z (unordered).
Polygon section(std::span<const Vec3> vertices, std::span<const Tri> faces, double z);
// Counter-clockwise convex hull from the smallest (x, y), no collinear points.
Polygon hull(std::span<const Vec2> points);
// The part of the polygon with n.p <= o.
Polygon clip(const Polygon& poly, const Vec2& n, double o);
// Closed outward prism over a counter-clockwise polygon between zb and zt.
Solid prism(const Polygon& poly, double zb, double zt);

// Fill of one pair (first, second in arch order), or none. Teeth whose faces
// name missing vertices get none.
std::optional<Solid> pair_fill(const Tooth& a, const Tooth& b, std::span<const Vec3> gum_points, double inset_mm,
                               bool whole);
// The fills of neighbouring pairs in arch order.
std::vector<Solid> fills_of(std::span<const Tooth> teeth, std::span<const Vec3> gum_points, double inset_mm,
                            bool whole);
std::vector<Solid> fills(std::span<const Tooth> teeth, std::span<const Vec3> gum_points, double inset_mm);
std::vector<Solid> fills_whole(std::span<const Tooth> teeth, std::span<const Vec3> gum_points, double inset_mm);

// The permanent teeth of the first tooth's arch in arch order (first of each
// number); shared with the bridges.
std::vector<const Tooth*> arch_teeth(std::span<const Tooth> teeth);

}  // namespace qva_algo::shell::embrasure
