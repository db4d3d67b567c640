#pragma once
// Closing of one open crown along a closing axis: the margin is continued by
// rings down to a neck ring and a dome to an apex, extra holes are fanned,
// and the rebuilt parts are faired and pulled onto the crown's convex
// outline, narrowed under the margin and brought onto contact surfaces.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qva_algo/reconstruct/crowns/params.hpp"
#include "qva_algo/reconstruct/crowns/patch.hpp"

namespace qva_algo::reconstruct {

struct ClosedCrown {
  std::vector<geom::Vec3> vertices;  // the patch points first
  std::vector<geom::Face> faces;     // the patch faces first
  size_t fill_vertices = 0;
  size_t convex_held = 0;
  size_t tapered = 0;
  size_t contact_filled = 0;
  size_t despiked = 0;
  size_t sharp_left = 0;
  // The vertices the refinement may move: the free set and the margin band.
  std::vector<bool> rebuilt;
};

// Never fails; degenerate input shows as non-finite coordinates.
ClosedCrown close_crown(const Patch& patch, const geom::Vec3& axis, const Params& params,
                        std::span<const geom::Vec3> neighbours);

// The loop that a ring is stitched to: vertex ids with parameters in [0, 1).
struct RingLoop {
  std::vector<uint32_t> ids;
  std::vector<double> params;
};
// Appends the band of faces joining `prev` to the new ring ids.
void ring_band(const RingLoop& prev, std::span<const uint32_t> ring, std::vector<geom::Face>& faces);

// The mask grown by one ring along the edges.
std::vector<bool> neighbours_of(const std::vector<bool>& mask, std::span<const geom::Edge> edges);

}  // namespace qva_algo::reconstruct
