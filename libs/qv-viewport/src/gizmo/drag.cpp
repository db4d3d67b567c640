/*
 * Turns a pointer drag on a gizmo handle into a move, rotation or uniform scale about a pivot.
 * Drag::start casts the press point to a world ray and keeps what was grabbed; Drag::update casts
 * the present pointer and measures it against that start, so rounding does not pile up from call
 * to call. When a ray gives no usable answer, update returns the last delta and the object holds
 * still. What grab holds depends on the handle's kind, so the two have to agree case by case.
 */
#include "qv_viewport/gizmo/drag.hpp"

#include <algorithm>
#include <cmath>

namespace qv_viewport {

namespace {

constexpr Vec3 kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr float kSnapAngle = 0.08726646f;  // 5 degrees

// Halves away from zero.
float round_half_away(float x) { return std::round(x); }

// Where on the line pivot + s * axis it passes closest to the ray, both directions of unit length.
// A ray from (3, 0, 5) along -z against the x axis through the origin has m = 0 and gives s = 3.
// Lines within about 0.2 degrees of parallel give none.
std::optional<float> axis_param(Vec3 pivot, Vec3 axis, const Ray& r) {
  const float m = dot(axis, r.dir);
  if (1 - m * m < 0.00001f) return std::nullopt;
  const Vec3 q = pivot - r.origin;
  return (m * dot(r.dir, q) - dot(axis, q)) / (1 - m * m);
}

std::optional<Vec3> plane_point(Vec3 pivot, Vec3 n, const Ray& r) {
  const float c = dot(n, r.dir);
  if (std::abs(c) < 0.0001f) return std::nullopt;
  return r.origin + r.dir * (dot(n, pivot - r.origin) / c);
}

float len2(Vec2 v) { return std::hypot(v.x, v.y); }

}  // namespace

// Reads right to left: pivot to the origin, scale, rotate, then back with the move added. With
// pivot (1, 0, 0) and scale 2, the point (2, 0, 0) becomes (1, 0, 0), then (2, 0, 0), then (3, 0,
// 0).
Mat4 GizmoDelta::matrix() const {
  return Mat4::translation(pivot + translation) * Mat4::rotation(rotation) * Mat4::scale({scale, scale, scale}) *
         Mat4::translation(-pivot);
}

bool GizmoDelta::is_identity() const {
  return translation.x == 0 && translation.y == 0 && translation.z == 0 && rotation.x == 0 && rotation.y == 0 &&
         rotation.z == 0 && rotation.w == 1 && scale == 1;
}

Vec2 Projector::screen(Vec3 p) const {
  const float w = rect.width(), h = rect.height();
  const float aspect = std::max(w, 1.0f) / std::max(h, 1.0f);
  const Vec4 c = camera.view_proj(aspect, bounds) * Vec4{p.x, p.y, p.z, 1};
  const float nx = c.x / c.w, ny = c.y / c.w;
  return {rect.min.x + (nx * 0.5f + 0.5f) * w, rect.min.y + (0.5f - ny * 0.5f) * h};
}

// Undoes the last step of screen(): in an 800 by 600 rect at the origin, pixel (0, 0) becomes (-1,
// 1) and (400, 300) becomes (0, 0).
Ray Projector::pointer_ray(Vec2 p) const {
  const float w = rect.width(), h = rect.height();
  const float nx = (p.x - rect.min.x) / std::max(w, 1.0f) * 2 - 1;
  const float ny = 1 - (p.y - rect.min.y) / std::max(h, 1.0f) * 2;
  return camera.ray(nx, ny, std::max(w, 1.0f) / std::max(h, 1.0f), bounds);
}

Vec3 Projector::view_dir(Vec3 pivot) const {
  if (camera.orthographic) return camera.forward();
  const Vec3 d = pivot - camera.eye();
  // An eye at the pivot makes r infinite; forward() then stands in.
  const float r = 1.0f / length(d);
  return (std::isfinite(r) && r > 0) ? d * r : camera.forward();
}

Drag Drag::start(GizmoHandle handle, Vec3 pivot, const Projector& proj, Vec2 pointer) {
  const Ray r = proj.pointer_ray(pointer);
  Drag d;
  d.handle = handle;
  d.delta = GizmoDelta::identity(pivot);
  d.start_pointer = pointer;
  d.start_pivot = pivot;
  const Vec3 axis = kAxes[handle.axis % 3];
  switch (handle.kind) {
    case GizmoHandle::Kind::Axis: {
      const float s0 = axis_param(pivot, axis, r).value_or(0.0f);
      d.grab = {s0, s0, s0};
      break;
    }
    case GizmoHandle::Kind::Plane:
    case GizmoHandle::Kind::Center: {
      const Vec3 n = handle.kind == GizmoHandle::Kind::Plane ? axis : proj.view_dir(pivot);
      d.grab = plane_point(pivot, n, r).value_or(pivot);
      break;
    }
    case GizmoHandle::Kind::Ring: {
      // Below 0.25 the ring's plane lies within about 14.5 degrees of the view direction, where a
      // small pointer step sweeps a large angle, so update() follows the screen tangent instead.
      d.edge_on = std::abs(dot(proj.view_dir(pivot), axis)) < 0.25f;
      const float sl = proj.camera.screen_length(pivot, 1.0f, proj.rect.width(), proj.rect.height(), proj.bounds);
      // Has to equal the ring radius in layout(), or the samples below leave the drawn ring.
      const float radius = sl > 0.000001f ? 80 / sl : 80;
      const Vec3 u = kAxes[(handle.axis + 1) % 3], w = kAxes[(handle.axis + 2) % 3];
      Vec3 best_p{}, best_t{};
      float best = INFINITY;
      for (int k = 0; k < 72; ++k) {
        const float th = float(k) / 72 * 6.2831855f;
        const Vec3 p = pivot + (u * std::cos(th) + w * std::sin(th)) * radius;
        const Vec3 t = (w * std::cos(th) - u * std::sin(th)) * radius;
        const Vec2 s = proj.screen(p);
        const float dist = len2({s.x - pointer.x, s.y - pointer.y});
        if (dist < best) {
          best = dist;
          best_p = p;
          best_t = t;
        }
      }
      // Measures a turn of 0.01 radian on screen: 0.8 pixels means 80 pixels per radian. The floor
      // below keeps update() from dividing by zero.
      const Vec2 a = proj.screen(best_p), b = proj.screen(best_p + best_t * 0.01f);
      const Vec2 dd{b.x - a.x, b.y - a.y};
      const float l = len2(dd);
      d.tangent = l > 0 ? Vec2{dd.x / l, dd.y / l} : dd;
      d.pixels_per_radian = std::max(l / 0.01f, 0.001f);
      d.grab = plane_point(pivot, axis, r).value_or(best_p) - pivot;
      break;
    }
    case GizmoHandle::Kind::Scale: break;
  }
  return d;
}

GizmoDelta Drag::update(const Projector& proj, Vec2 pointer, bool snap) {
  const Ray r = proj.pointer_ray(pointer);
  GizmoDelta out = GizmoDelta::identity(start_pivot);
  const Vec3 axis = kAxes[handle.axis % 3];
  switch (handle.kind) {
    case GizmoHandle::Kind::Axis: {
      const auto s = axis_param(start_pivot, axis, r);
      if (!s) return delta;
      float v = *s - grab.x;
      if (snap) v = round_half_away(2 * v) / 2;
      out.translation = axis * v;
      break;
    }
    case GizmoHandle::Kind::Plane:
    case GizmoHandle::Kind::Center: {
      const Vec3 n = handle.kind == GizmoHandle::Kind::Plane ? axis : proj.view_dir(start_pivot);
      const auto p = plane_point(start_pivot, n, r);
      if (!p) return delta;
      Vec3 t = *p - grab;
      // Snaps along the world axes, so a snapped Center move can leave the view plane.
      if (snap)
        for (int k = 0; k < 3; ++k) t[k] = round_half_away(2 * t[k]) / 2;
      out.translation = t;
      break;
    }
    case GizmoHandle::Kind::Ring: {
      float angle;
      if (edge_on) {
        angle = (tangent.x * (pointer.x - start_pointer.x) + tangent.y * (pointer.y - start_pointer.y)) /
                pixels_per_radian;
      } else {
        const auto q = plane_point(start_pivot, axis, r);
        if (!q) return delta;
        const Vec3 p = *q - start_pivot;
        // Signed angle from grab to p about axis, within half a turn either way: (1, 0, 0) to (0,
        // 1, 0) about z is atan2(1, 0), 90 degrees.
        angle = std::atan2(dot(axis, cross(grab, p)), dot(grab, p));
      }
      if (snap) angle = round_half_away(angle / kSnapAngle) * kSnapAngle;
      const float s = std::sin(angle / 2);
      out.rotation = {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
      break;
    }
    case GizmoHandle::Kind::Scale: {
      const Vec2 c = proj.screen(start_pivot);
      const float s0 = len2({start_pointer.x - c.x, start_pointer.y - c.y});
      const float s1 = len2({pointer.x - c.x, pointer.y - c.y});
      // Grabbed 70 pixels from the pivot and pulled to 105, the scale is 1.5. The floor of 4 tames
      // grabs close to the centre.
      out.scale = std::clamp(s1 / std::max(s0, 4.0f), 0.05f, 20.0f);
      if (snap) out.scale = std::max(round_half_away(out.scale / 0.05f) * 0.05f, 0.05f);
      break;
    }
  }
  delta = out;
  return out;
}

}  // namespace qv_viewport
