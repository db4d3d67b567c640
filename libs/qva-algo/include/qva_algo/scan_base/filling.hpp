#pragma once
// Closing the holes of a scan: an exact least-area triangulation of one
// hole (a centroid fan beyond 96 vertices or when every triangulation would
// double an edge), all simple holes at once through the geometry kernel's
// hole filler, and the ear clipping of the flat bottom.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <unordered_set>
#include <vector>

#include "qv_geom/error.hpp"
#include "qva_algo/scan_base/openings.hpp"

namespace qva_algo::scan_base {

inline constexpr size_t kLeastAreaMax = 96;

// The scan being closed. Added faces run against the cycle they close, so
// they agree with the faces that own its edges.
struct Filling {
  std::vector<Vec3f> vertices;         // the scan's, then every one added
  std::vector<uint32_t> sources;       // per added vertex: the scan vertex whose colour it takes
  std::vector<Face> faces;             // the added faces only
  std::unordered_set<uint64_t> edges;  // keys of the kept scan faces and of every added face

  void least_area(std::span<const uint32_t> cycle);
  // Closes the listed holes in one call of the hole filler; returns those
  // it left open, in the given order (numbers beyond the cycles are
  // ignored). A filler failure leaves the filling
  // unusable.
  qv_geom::GeomResult<std::vector<size_t>> patch(std::span<const Face> kept, const Openings& openings,
                                                 const std::vector<bool>& borders, std::span<const size_t> holes);
};

// Sources of `new_count` vertices numbered from `first_new`, spread through
// `faces` from the vertices before them: a scan vertex (below
// `scan_vertices`) is its own source, an earlier added vertex has its entry
// in `old_sources`. A new vertex that no face reaches gets 0.
std::vector<uint32_t> sources_through(std::span<const Face> faces, uint32_t first_new, size_t new_count,
                                      std::span<const uint32_t> old_sources, uint32_t scan_vertices);

// Triangles (index triples into the polygon) of a simple closed polygon, in
// its direction of travel; n - 2 of them for n >= 3 points.
std::vector<Face> ear_clip(std::span<const Vec2> polygon);

}  // namespace qva_algo::scan_base
