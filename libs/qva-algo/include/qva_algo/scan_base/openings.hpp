#pragma once
// The openings of a scan: the repair of edges shared by more than two faces,
// the boundary cycles of what stays, the connected pieces, and which cycles
// are rims (walled down to a base) and which are holes (filled). Also the
// small plane helpers of the base.
//
// Callers guarantee indices below the vertex count and finite positions
// (make_base checks both first).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/holefill.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::scan_base {

using qv_mesh::Face;
using qv_mesh::Vec3f;

// Undirected edge a–b (a ≠ b): (min << 32) | max, the hole filler's key.
using qv_geom::holefill::edge_key;

inline constexpr uint32_t kNoComponent = 0xFFFFFFFFu;

struct Cycle {
  // At least 3, none twice, in the direction the owning faces run them.
  std::vector<uint32_t> vertices;
  // Signed area in the plane normal to the direction; positive when the
  // cycle runs counter-clockwise seen from the direction's tip.
  double area = 0.0;
  uint32_t component = 0;  // of the first vertex
  bool operator==(const Cycle&) const = default;
};

struct Openings {
  std::vector<bool> keep;           // per input face; false where the repair dropped it
  std::vector<Cycle> cycles;        // boundary cycles of the kept faces, in finding order
  std::vector<double> hull_areas;   // per component: projected convex hull area
  std::vector<uint32_t> components; // per vertex; kNoComponent when no kept face uses it
  size_t open_edges = 0;            // input edges (all faces) used by exactly one face
  bool operator==(const Openings&) const = default;
};

Openings openings(std::span<const Vec3f> vertices, std::span<const Face> faces, const Vec3& direction);

// One flag per cycle: true for a rim. A rim encloses at least a tenth of
// its piece's projected hull, turns like the piece's largest such cycle and
// shares no vertex with a larger rim.
std::vector<bool> borders(const Openings& openings);

// Unit u, v with (u, v, n) right-handed.
std::pair<Vec3, Vec3> plane_axes(const Vec3& n);
// Corners counter-clockwise from the lowest x (then y), no collinear ones.
std::vector<Vec2> convex_hull(std::span<const Vec2> points);
double polygon_area(std::span<const Vec2> points);

}  // namespace qva_algo::scan_base
