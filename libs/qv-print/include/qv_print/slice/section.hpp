#pragma once
// Cutting one triangle by a layer plane and filling a layer's segments into
// lit column ranges per pixel row (nonzero winding).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_print::slice {

struct Point2 {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point2&) const = default;
};

namespace section {

// Directed from where the boundary A->B->C->A passes down through the plane
// to where it passes up; material lies on the left seen from above.
struct Segment {
  Point2 first;
  Point2 second;
  bool operator==(const Segment&) const = default;
};

std::optional<Segment> cut(const std::array<qv_mesh::Vec3f, 3>& corners, double z);

}  // namespace section

namespace fill {

// Sample of row r (or column c) for a pitch in µm, in this order of operations.
inline double sample(uint32_t i, double pitch_um) { return (double(i) * 2.0 + 1.0) * pitch_um / 2000.0; }
// The smallest i in [0, n] whose sample is >= v (n when none is).
uint32_t lower_bound(double v, double pitch_um, uint32_t n);

struct Edge {
  double x = 0.0;
  double y = 0.0;
  double dx_dy = 0.0;
  uint32_t row0 = 0;
  uint32_t row1 = 0;
  int32_t winding = 0;
};

using Span = std::pair<uint32_t, uint32_t>;

// The lit pixels of one layer as column ranges per row.
struct RowSpans {
  std::vector<size_t> row_start;  // H + 1 offsets into spans after a fill
  std::vector<Span> spans;
  uint64_t lit_pixels = 0;

  std::span<const Span> row(uint32_t r) const {
    if (size_t(r) + 1 >= row_start.size()) return {};
    return std::span<const Span>(spans).subspan(row_start[r], row_start[r + 1] - row_start[r]);
  }
};

class Filler {
 public:
  std::vector<Edge> edges;
  std::vector<Edge> active;
  std::vector<std::pair<double, int32_t>> crossings;

  // Appends the segment from p to q as an edge; drops it when it crosses no
  // row sample.
  void add_segment(Point2 p, Point2 q, uint32_t height, double pitch_y_um);
  void fill(uint32_t height, uint32_t width, double pitch_x_um, double pitch_y_um, RowSpans& out);
};

}  // namespace fill
}  // namespace qv_print::slice
