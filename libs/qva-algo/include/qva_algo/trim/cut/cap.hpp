#pragma once
// Cutting a closed surface along a loop and closing the two openings, by
// centroid fans or by minimum-area triangulations.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qva_algo/trim/cut/loops.hpp"

namespace qva_algo::trim::holes {

// Longest opening the minimum-area kind triangulates (cubic time, two n x n tables).
inline constexpr size_t kMaxCapLoop = 400;

struct Capped {
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  std::vector<uint8_t> new_faces;  // one flag per face: added by a cap
  int64_t genus = 0;
};

// Unused vertices removed, the rest kept in ascending order.
std::pair<std::vector<Vec3>, std::vector<Face>> compact(std::span<const Vec3> vertices, std::span<const Face> faces);
// Closed border loops (at least three vertices) along edges not used by exactly two faces.
std::vector<Loop> boundary_loops(std::span<const Face> faces, size_t vertex_count);
// Minimum-area triangulation of a loop avoiding the chords whose cap-edge key
// (min * V + max) is in `edges`; none for fewer than 3 or more than 400 vertices.
std::optional<std::vector<Face>> min_area_cap(std::span<const uint32_t> loop, std::span<const Vec3> vertices,
                                              size_t vertex_count, const std::unordered_set<uint64_t>& edges);
std::optional<Capped> cap_loop(std::span<const Vec3> vertices, std::span<const Face> faces,
                               std::span<const uint32_t> loop, bool min_area, bool pieces_known, size_t pieces);

}  // namespace qva_algo::trim::holes
