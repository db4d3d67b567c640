#pragma once
// The open crown of one tooth cut out of a labelled arch along its smoothed
// label border, its handles repaired, with the vertices the closing may
// rebuild (scanner bridge, thin sheets) and the contacts to its neighbours.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qva_algo/reconstruct/crowns/outline.hpp"

namespace qva_algo::reconstruct {

struct Patch {
  std::vector<geom::Vec3> points;
  std::vector<geom::Face> faces;
  std::vector<bool> bridge;
  std::vector<bool> thin;
  std::vector<outline::ContactSurface> contacts;
  size_t handles = 0;
};

// Labels one per point, faces within the points and `edges` those of the
// faces (the driver's input check guarantees it). Empty for a tooth no
// vertex carries.
Patch crown_patch(std::span<const geom::Vec3> points, std::span<const geom::Face> faces,
                  std::span<const uint16_t> labels, std::span<const geom::Edge> edges, uint16_t fdi);

}  // namespace qva_algo::reconstruct
