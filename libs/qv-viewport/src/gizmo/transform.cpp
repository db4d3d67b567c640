/*
 * Works out where the gizmo's parts lie on screen, which handle is under the pointer, and the text
 * for a drag's amount. layout() converts fixed pixel sizes to world lengths at the pivot and
 * projects the results, so the gizmo keeps its size on screen at any zoom. hit() builds the same
 * layout afresh and tests it in pixels, which needs the same projector as the painting.
 */
#include "qv_viewport/gizmo/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv_viewport::transform {

namespace {

constexpr Vec3 kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

float dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab{b.x - a.x, b.y - a.y};
  // Projects p onto the segment: for p = (5, 3), a = (0, 0), b = (10, 0), s is 0.5 and the
  // distance 3. The floor handles a segment whose ends coincide.
  float s = ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / std::max(ab.x * ab.x + ab.y * ab.y, 0.000001f);
  s = std::clamp(s, 0.0f, 1.0f);
  return dist(p, {a.x + ab.x * s, a.y + ab.y * s});
}

bool contains(const std::array<Vec2, 4>& q, Vec2 p) {
  // p is inside a convex quad when it lies on the same side of its four edges. Either winding is
  // accepted, because projection can flip the quad; a point on an edge's line does not decide that
  // edge.
  int sign = 0;
  for (int j = 0; j < 4; ++j) {
    const Vec2 a = q[size_t(j)], b = q[size_t((j + 1) % 4)];
    const float c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (std::abs(c) < 0.000001f) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign == 0) sign = s;
    else if (s != sign) return false;
  }
  return true;
}

}  // namespace

GizmoLayout layout(const TransformGizmo& g, const Projector& proj) {
  GizmoLayout out;
  const Vec3 pv = g.pivot;
  out.center = proj.screen(pv);
  const float sl = proj.camera.screen_length(pv, 1.0f, proj.rect.width(), proj.rect.height(), proj.bounds);
  // World length of one pixel at the pivot: at 2 pixels per world unit it is 0.5, so an axis of 90
  // pixels is 45 units long.
  const float unit = sl > 0.000001f ? 1 / sl : 1;
  const float len = 90 * unit, radius = 80 * unit;
  const Vec3 v = proj.view_dir(pv);
  for (int i = 0; i < 3; ++i) {
    const Vec2 end = proj.screen(pv + kAxes[i] * len);
    out.ends[size_t(i)] = {dist(out.center, end) >= 18, end};
    const Vec3 u = kAxes[(i + 1) % 3], w = kAxes[(i + 2) % 3];
    // Leaves out a plane seen within about 11.5 degrees of edge-on, where its quad is too thin to
    // grab.
    if (std::abs(dot(kAxes[i], v)) >= 0.2f) {
      const float ab[4][2] = {{0.22f, 0.22f}, {0.42f, 0.22f}, {0.42f, 0.42f}, {0.22f, 0.42f}};
      std::array<Vec2, 4> q;
      for (int k = 0; k < 4; ++k) q[size_t(k)] = proj.screen(pv + u * (ab[k][0] * len) + w * (ab[k][1] * len));
      out.planes[size_t(i)] = q;
    }
    auto& ring = out.rings[size_t(i)];
    ring.reserve(73);
    for (int k = 0; k <= 72; ++k) {
      const float th = float(k) / 72 * 6.2831855f;
      const Vec3 p = pv + (u * std::cos(th) + w * std::sin(th)) * radius;
      // v points away from the viewer, so a product of zero or less marks the near half.
      ring.push_back({proj.screen(p), dot(p - pv, v) <= 0});
    }
  }
  return out;
}

std::optional<GizmoHandle> hit(const TransformGizmo& g, const Projector& proj, Vec2 p) {
  const GizmoLayout l = layout(g, proj);
  using K = GizmoHandle::Kind;
  switch (g.mode) {
    case GizmoMode::Move: {
      if (dist(p, l.center) <= 9) return GizmoHandle{K::Center, 0};
      for (int i = 0; i < 3; ++i)
        if (l.planes[size_t(i)] && contains(*l.planes[size_t(i)], p)) return GizmoHandle{K::Plane, uint8_t(i)};
      std::optional<GizmoHandle> best;
      float best_d = 0;
      for (int i = 0; i < 3; ++i) {
        if (!l.ends[size_t(i)].first) continue;
        const float d = segment_distance(p, l.center, l.ends[size_t(i)].second);
        if (d <= 7 && (!best || d < best_d)) {
          best = GizmoHandle{K::Axis, uint8_t(i)};
          best_d = d;
        }
      }
      return best;
    }
    case GizmoMode::Rotate: {
      std::optional<GizmoHandle> best;
      float best_d = 0;
      for (int i = 0; i < 3; ++i) {
        const auto& r = l.rings[size_t(i)];
        float di = INFINITY;
        for (size_t k = 0; k + 1 < r.size(); ++k) {
          // Two extra pixels for a far segment let a near one win where rings cross, and leave far
          // segments a reach of 5 pixels instead of 7.
          const float s = segment_distance(p, r[k].first, r[k + 1].first) + (!r[k].second && !r[k + 1].second ? 2 : 0);
          if (std::isnan(s)) continue;
          di = std::min(di, s);
        }
        if (di <= 7 && (!best || di < best_d)) {
          best = GizmoHandle{K::Ring, uint8_t(i)};
          best_d = di;
        }
      }
      return best;
    }
    case GizmoMode::Scale: {
      const float d = dist(p, l.center);
      if (d <= 9 || std::abs(d - 70) <= 9) return GizmoHandle{K::Scale, 0};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string readout(GizmoMode mode, const GizmoDelta& d) {
  char buf[64];
  switch (mode) {
    case GizmoMode::Move: std::snprintf(buf, sizeof buf, "%.2f mm", double(length(d.translation))); break;
    case GizmoMode::Rotate: {
      const float v = length(Vec3{d.rotation.x, d.rotation.y, d.rotation.z});
      // Gives the size of the turn without its direction. For (0, 0, 0.7071, 0.7071), atan2 is 45
      // degrees and the result 90.
      const double deg = v < 0.00000001f ? 0.0 : 2 * std::atan2(double(v), double(d.rotation.w)) * 180 / 3.14159265358979;
      std::snprintf(buf, sizeof buf, "%.1f\u00b0", deg);
      break;
    }
    case GizmoMode::Scale: std::snprintf(buf, sizeof buf, "\u00d7%.3f", double(d.scale)); break;
  }
  return buf;
}

}  // namespace qv_viewport::transform
