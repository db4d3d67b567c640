/*
 * Builds the convex hull of 2D points by sorting them and sweeping once in each direction,
 * returning the corners counter-clockwise from the leftmost point, without points that lie along
 * an edge.
 */
#include "qv_print/layout/hull.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace qv_print::layout {

namespace {
double cross(const Pt2& o, const Pt2& a, const Pt2& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}
}  // namespace

std::vector<Pt2> convex_hull(std::vector<Pt2> pts) {
  // std::strong_order also ranks NaN and signed zeros, so the comparison stays a valid ordering
  // for any input.
  std::sort(pts.begin(), pts.end(), [](const Pt2& a, const Pt2& b) {
    if (auto c = std::strong_order(a[0], b[0]); c != 0) return c < 0;
    return std::strong_order(a[1], b[1]) < 0;
  });
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](const Pt2& a, const Pt2& b) { return a[0] == b[0] && a[1] == b[1]; }),
            pts.end());
  if (pts.size() <= 2) return pts;
  std::vector<Pt2> lower, upper;
  for (const auto& p : pts) {
    while (lower.size() >= 2 && !(cross(lower[lower.size() - 2], lower.back(), p) > 0)) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (upper.size() >= 2 && !(cross(upper[upper.size() - 2], upper.back(), *it) > 0)) upper.pop_back();
    upper.push_back(*it);
  }
  // Each chain ends where the other starts, so both shared end points would otherwise appear
  // twice.
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

}  // namespace qv_print::layout
