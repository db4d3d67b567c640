#pragma once
// The margin line of a tooth region: the half level of its smoothed
// indicator, cut out of every triangle it crosses, so the line runs through
// the triangles rather than along the jagged mesh edges.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qva_algo/manual/scan.hpp"

namespace qva_algo::manual::margin {

struct Polyline {
  std::vector<uint32_t> points;  // walking order; a closed loop does not repeat its start
  bool closed = false;
  bool operator==(const Polyline&) const = default;
};

struct MarginLine {
  std::vector<Vec3> points;                       // one per crossed mesh edge
  std::vector<std::array<uint32_t, 2>> segments;  // one per crossed triangle
  double length() const;
  std::vector<Polyline> polylines() const;
  bool operator==(const MarginLine&) const = default;
};

// Empty when the labels do not fit the vertices, there are no triangles or
// a triangle names a missing vertex.
MarginLine margin_line(std::span<const Vec3> vertices, std::span<const Tri> triangles,
                       std::span<const uint16_t> labels, uint16_t label);

}  // namespace qva_algo::manual::margin
