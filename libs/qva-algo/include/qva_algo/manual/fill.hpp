#pragma once
// Crown fill from one clicked vertex (a harmonic field over a local patch
// of the scan whose face graph conducts poorly across creases), and the
// region fill of the manual fill tool built on it: the crown of a tooth, or
// with label 0 the part of a tooth's label that spilled beyond its crown.
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/manual/scan.hpp"

namespace qva_algo::manual::fill {

using qv_case::Fdi;

struct CrownFillParams {
  double ball_margin_mm = 4.0;      // patch ball radius = typical width + this
  double seed_radius_factor = 0.4;  // seed faces closer than this x width
  double seed_depth_mm = 3.5;       // seed faces less than this below the centre
  double depth_margin_mm = 1.5;     // gum below the seed top by crown height + this
  double convex_factor = 0.2;       // crease weight factor of convex edges
  double crease_scale = 1.0;        // divisor of the normalised crease weight
  bool operator==(const CrownFillParams&) const = default;
};

struct DualEdge {
  uint32_t a = 0, b = 0;  // local face indices, a the first face naming the edge
  double conductance = 0.0;
  bool operator==(const DualEdge&) const = default;
};

// The local mesh of one pass: the faces whose corners all lie in the vertex
// set, with local corner indices.
struct Patch {
  std::vector<uint32_t> vertex_ids;  // ascending scan ids; position = local index
  std::vector<Tri> faces;            // scan order
  std::vector<DualEdge> dual_edges;  // ascending by the shared edge's vertex pair
  std::vector<bool> boundary;        // per face: an edge no other patch face shares
};

// None when fewer than 10 faces lie in `vertices` (ascending scan ids).
std::optional<Patch> patch(const Scan& scan, std::span<const uint32_t> vertices, const CrownFillParams& params);

// Ascending ids joined to `start` through vertices whose mask is set; the
// start is included whatever its mask. Empty when start or mask do not fit.
std::vector<uint32_t> components_from(uint32_t start, std::span<const bool> mask, const Scan& scan);

// The crown of `tooth` grown from `start`, ascending; empty when none is
// found (or start and labels do not fit the scan). Never takes vertices of
// other teeth. `up` is the unit direction from the gum to the crown tips.
std::vector<uint32_t> crown_fill(const Scan& scan, std::span<const uint16_t> labels, uint32_t start, Fdi tooth,
                                 const Vec3& up, const CrownFillParams& params);

// The vertices the fill tool gives `label`: with a tooth number its crown
// from the click, with 0 the spill of the clicked tooth's label beyond its
// crown that holds the click. Empty when there is nothing to change.
std::vector<uint32_t> fill_region(const Scan& scan, std::span<const uint16_t> labels, uint32_t start, uint16_t label,
                                  const Vec3& up, const CrownFillParams& params);

}  // namespace qva_algo::manual::fill
