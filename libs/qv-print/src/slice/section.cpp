/*
 * Turns triangles into the lit pixel spans of one layer. Each triangle is cut by the plane into a
 * directed segment, segments become edges with a row range and a winding sign, and a scanline pass
 * fills wherever the winding sum is non-zero. Pixel and row limits use the same lower-bound rule,
 * so adjoining shapes neither overlap nor leave a gap.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "qv_print/slice/section.hpp"

namespace qv_print::slice {
namespace section {

std::optional<Segment> cut(const std::array<qv_mesh::Vec3f, 3>& c, double z) {
  struct P3 {
    double x, y, z;
  };
  const P3 p[3] = {{c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]}};
  // A corner exactly on the plane counts as below, so a triangle has either no crossing edges or
  // exactly two.
  const bool above[3] = {p[0].z > z, p[1].z > z, p[2].z > z};
  if (above[0] == above[1] && above[1] == above[2]) return std::nullopt;
  Segment s;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (above[i] == above[j]) continue;
    // Interpolating from the lower to the upper corner, whatever the edge direction, gives two
    // triangles that share an edge the identical point, which keeps outlines closed.
    const P3& lo = above[i] ? p[j] : p[i];
    const P3& up = above[i] ? p[i] : p[j];
    const double t = (z - lo.z) / (up.z - lo.z);
    const Point2 at{lo.x + t * (up.x - lo.x), lo.y + t * (up.y - lo.y)};
    if (above[i])
      s.first = at;  // runs down through the plane
    else
      s.second = at;
  }
  return s;
}

}  // namespace section

namespace fill {

uint32_t lower_bound(double v, double pitch_um, uint32_t n) {
  const double g = std::ceil(1000.0 * v / pitch_um - 0.5);
  uint32_t b;
  if (!(g > 0.0))  // also NaN
    b = 0;
  else if (g >= double(n))
    b = n;
  else
    b = uint32_t(g);
  while (b > 0 && sample(b - 1, pitch_um) >= v) --b;
  while (b < n && sample(b, pitch_um) < v) ++b;
  return b;
}

// Stores the segment with its lower end first and keeps its direction as the winding: 1 when it
// ran towards smaller y, -1 otherwise. Level segments cross no row and are dropped.
void Filler::add_segment(Point2 p, Point2 q, uint32_t height, double pitch_y_um) {
  Point2 lo, up;
  int32_t w;
  if (p.y > q.y) {
    w = 1;
    lo = q;
    up = p;
  } else if (q.y > p.y) {
    w = -1;
    lo = p;
    up = q;
  } else {
    return;
  }
  const uint32_t r0 = lower_bound(lo.y, pitch_y_um, height);
  // Rows are half-open, [r0, r1), so a row through the joint of two segments is counted once.
  const uint32_t r1 = lower_bound(up.y, pitch_y_um, height);
  if (r0 >= r1) return;
  double d = (up.x - lo.x) / (up.y - lo.y);
  // A tiny height can overflow the slope; such an edge is treated as vertical.
  if (!std::isfinite(d)) d = 0.0;
  edges.push_back(Edge{lo.x, lo.y, d, r0, r1, w});
}

namespace {
// IEEE-754 total order key of a double.
inline int64_t total_key(double x) {
  int64_t b = std::bit_cast<int64_t>(x);
  return b ^ int64_t(uint64_t(b >> 63) >> 1);
}
}  // namespace

void Filler::fill(uint32_t height, uint32_t width, double pitch_x_um, double pitch_y_um, RowSpans& out) {
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.row0 < b.row0; });
  out.row_start.clear();
  out.spans.clear();
  out.lit_pixels = 0;
  active.clear();
  uint32_t row = 0;
  size_t next = 0;
  for (;;) {
    if (next < edges.size()) {
      // With no active edge, jump straight to the next edge's row; the skipped rows get empty
      // entries in row_start below.
      if (active.empty()) row = edges[next].row0;
      while (next < edges.size() && edges[next].row0 == row) active.push_back(edges[next++]);
    } else if (active.empty()) {
      break;
    }
    while (out.row_start.size() < size_t(row) + 1) out.row_start.push_back(out.spans.size());
    const size_t row_first = out.row_start[row];
    crossings.clear();
    const double yr = sample(row, pitch_y_um);
    for (const Edge& e : active) crossings.emplace_back((yr - e.y) * e.dx_dy + e.x, e.winding);
    std::sort(crossings.begin(), crossings.end(), [](const auto& a, const auto& b) {
      const int64_t ka = total_key(a.first), kb = total_key(b.first);
      if (ka != kb) return ka < kb;
      return a.second < b.second;
    });
    int32_t w = 0;
    double start = 0.0;
    uint64_t count = 0;
    for (const auto& [x, d] : crossings) {
      // Overlapping parts merge under the non-zero rule: windings 1, 1, -1, -1 at x = 1, 2, 3, 4
      // return to zero only at 4, giving one span from 1 to 4.
      const int32_t w2 = w + d;
      if (w != 0 && w2 == 0) {
        const uint32_t c0 = lower_bound(start, pitch_x_um, width);
        const uint32_t c1 = lower_bound(x, pitch_x_um, width);
        if (c0 < c1) {
          count += c1 - c0;
          // Spans that meet on the same pixel are joined; row_first stops a join with the previous
          // row.
          if (out.spans.size() > row_first && out.spans.back().second == c0)
            out.spans.back().second = c1;
          else
            out.spans.emplace_back(c0, c1);
        }
      } else if (w == 0 && w2 != 0) {
        start = x;
      }
      w = w2;
    }
    out.lit_pixels += count;
    ++row;
    // row was already advanced, and row1 is exclusive, so edges ending here must go before the
    // next row.
    std::erase_if(active, [row](const Edge& e) { return e.row1 <= row; });
  }
  while (out.row_start.size() < size_t(height) + 1) out.row_start.push_back(out.spans.size());
}

}  // namespace fill
}  // namespace qv_print::slice
