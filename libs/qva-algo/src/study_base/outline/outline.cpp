/*
 * Intersects named half planes, each keeping the points with dot(n, p) <= c, into a convex polygon
 * and answers questions about it. Outline::make clips a large square by each wall in turn and tags
 * every edge with the wall it lies on. The edge queries go through those tags, while contains
 * tests the walls directly.
 */
#include "qva_algo/study_base/outline.hpp"

#include <algorithm>
#include <cmath>

namespace qva_algo::study_base::outline {
namespace {

constexpr double kRad = 0.017453292519943295;
constexpr double kDeg = 57.29577951308232;

struct Corner {
  Vec2 p;
  uint64_t tag;
};

qv_json::Value num(double v) { return std::isfinite(v) ? qv_json::Value(v) : qv_json::Value(nullptr); }

}  // namespace

// An angle of 90 with side 1 faces +x, and 180 faces +y. The offset starts at minus infinity,
// meaning not yet placed.
HalfPlane HalfPlane::at_angle(std::string_view name, double angle_deg, double side) {
  const double a = angle_deg * kRad;
  return {std::string(name), {side * std::sin(a), -std::cos(a)}, -std::numeric_limits<double>::infinity()};
}

// Corners run counter-clockwise, and a corner's tag belongs to the edge that starts there. Walls
// with a non-finite offset are skipped, and walls that exclude everything leave an empty outline.
Outline Outline::make(std::vector<HalfPlane> walls) {
  std::vector<Corner> poly = {
      {{-1000, -1000}, kNoWall}, {{1000, -1000}, kNoWall}, {{1000, 1000}, kNoWall}, {{-1000, 1000}, kNoWall}};
  for (size_t k = 0; k < walls.size() && !poly.empty(); ++k) {
    const HalfPlane& h = walls[k];
    if (!std::isfinite(h.c)) continue;
    std::vector<Corner> out;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
      const Corner& o = poly[i];
      const Corner& t = poly[(i + 1) % n];
      const double w = dot(h.n, o.p) - h.c;
      const double u = dot(h.n, t.p) - h.c;
      const bool oin = w <= 0.0;
      const bool tin = u <= 0.0;
      // The ends lie on different sides, so w - u is not zero. For w = -3 and u = 1 the crossing
      // is at 0.75 of the edge.
      const auto cross_at = [&] { return add(o.p, scale(sub(t.p, o.p), w / (w - u))); };
      if (oin && tin) {
        out.push_back(o);
      } else if (oin) {
        out.push_back(o);
        // Where the border leaves the half plane, the new edge follows wall k. Where it comes back
        // in, the rest of the old edge keeps its own tag.
        out.push_back({cross_at(), k});
      } else if (tin) {
        out.push_back({cross_at(), o.tag});
      }
    }
    poly = std::move(out);
  }
  std::vector<Corner> merged;
  for (const Corner& c : poly) {
    // Of two corners that nearly coincide, the later tag is kept, because the edge between them
    // has practically no length.
    if (!merged.empty() && norm(sub(c.p, merged.back().p)) < 1e-6)
      merged.back().tag = c.tag;
    else
      merged.push_back(c);
  }
  if (merged.size() >= 2 && norm(sub(merged.back().p, merged.front().p)) < 1e-6) merged.pop_back();
  Outline o;
  for (const Corner& c : merged) {
    o.points.push_back(c.p);
    o.edge_wall.push_back(c.tag);
  }
  // All walls are stored, even those without an edge, since the tags are indices into this list.
  o.walls = std::move(walls);
  return o;
}

std::optional<HalfPlane> Outline::edge(std::string_view name) const {
  for (uint64_t w : edge_wall)
    if (w != kNoWall && w < walls.size() && walls[w].name == name) return walls[w];
  return std::nullopt;
}

double Outline::edge_length(std::string_view name) const {
  double total = 0.0;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t w = edge_wall[i];
    if (w != kNoWall && w < walls.size() && walls[w].name == name)
      total += norm(sub(points[(i + 1) % n], points[i]));
  }
  return total;
}

// Works from the directions alone and does not require the walls to be neighbours. Perpendicular
// normals give 90.
std::optional<double> Outline::interior_deg(std::string_view a, std::string_view b) const {
  const auto wa = edge(a);
  const auto wb = edge(b);
  if (!wa || !wb) return std::nullopt;
  const double cosv =
      std::clamp(dot(wa->n, wb->n) / std::sqrt(dot(wa->n, wa->n) * dot(wb->n, wb->n)), -1.0, 1.0);
  return 180.0 - std::acos(cosv) * kDeg;
}

// Shoelace sum, positive for the counter-clockwise order that make produces.
double Outline::area() const {
  const size_t n = points.size();
  if (n < 2) return 0.0;
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Vec2& p = points[i];
    const Vec2& q = points[(i + 1) % n];
    s += p[0] * q[1] - q[0] * p[1];
  }
  return 0.5 * s;
}

// A positive margin demands that much distance from each wall, and NaN coordinates count as
// outside.
bool Outline::contains(const Vec2& p, double margin) const {
  for (const HalfPlane& h : walls) {
    if (!std::isfinite(h.c)) continue;
    if (!(dot(h.n, p) - h.c <= 1e-9 - margin)) return false;
  }
  return true;
}

qv_json::Value to_json(const Outline& o) {
  qv_json::Value pts = qv_json::Value::array();
  for (const Vec2& p : o.points) pts.push_back({num(p[0]), num(p[1])});
  qv_json::Value tags = qv_json::Value::array();
  for (uint64_t t : o.edge_wall) tags.push_back(t);
  qv_json::Value walls = qv_json::Value::array();
  for (const HalfPlane& h : o.walls)
    walls.push_back({{"c", num(h.c)}, {"n", {num(h.n[0]), num(h.n[1])}}, {"name", h.name}});
  return {{"edge_wall", tags}, {"points", pts}, {"walls", walls}};
}

}  // namespace qva_algo::study_base::outline
