/*
 * Turns a pose of target, distance, orientation and opening angle into matrices, rays and screen
 * lengths, and changes that pose by orbit, pan, zoom and fit. The half height of the view at the
 * target, distance times tan(fov_y / 2), sets the scale of pans, zooms, rays and the orthographic
 * projection. No matrix is stored: view_proj joins clip_planes, projection_matrix and view_matrix
 * anew, and project_ndc and screen_length build on it.
 */
#include "qv_viewport/camera/camera.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv_viewport {

namespace {
constexpr float kMinDistance = 0.001f;
constexpr float kMaxDistance = 10000000.0f;

// A maximum that skips NaN candidates.
void take_max(float& acc, float v) {
  if (v > acc) acc = v;
}
}  // namespace

// Neither vector needs unit length, but a zero `look` or one parallel to `up` divides by zero.
// Look +Y with up +Z gives x = +X, y = +Z and z = -Y, since the camera looks down its own -z.
Quat look_rotation(Vec3 look, Vec3 up) {
  const Vec3 z = -look / length(look);
  const Vec3 ux = cross(up, z);
  const Vec3 x = ux / length(ux);
  const Vec3 y = cross(z, x);
  return quat_from_columns(x, y, z);
}

StdViewDir std_view_dir(StdView v) {
  switch (v) {
    case StdView::Front: return {{0, 1, 0}, {0, 0, 1}};
    case StdView::Back: return {{0, -1, 0}, {0, 0, 1}};
    case StdView::Right: return {{1, 0, 0}, {0, 0, 1}};
    case StdView::Left: return {{-1, 0, 0}, {0, 0, 1}};
    case StdView::OcclusalUpper: return {{0, 0, 1}, {0, -1, 0}};
    case StdView::OcclusalLower: return {{0, 0, -1}, {0, -1, 0}};
    case StdView::Top: return {{0, 0, -1}, {0, 1, 0}};
  }
  return {{0, 1, 0}, {0, 0, 1}};
}

Quat rotation(StdView v) {
  const StdViewDir d = std_view_dir(v);
  return look_rotation(d.look, d.up);
}

float Camera::half_height() const { return distance * std::tan(fov_y / 2); }

// Yaw multiplies from the left and turns about the world's Z; pitch multiplies from the right and
// turns about the camera's own x. Normalizing keeps rounding from building up over many small
// drags.
void Camera::orbit(float yaw, float pitch) {
  const Quat rz{0, 0, std::sin(yaw / 2), std::cos(yaw / 2)};
  const Quat rx{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
  orientation = normalize(rz * orientation * rx);
}

void Camera::pan_pixels(float dx, float dy, float height) {
  // World units per pixel at the target's depth: distance 100, tangent 0.5 and height 1000 give
  // 0.1, so 50 pixels to the right move the target 5 to the left.
  const float k = 2 * distance * std::tan(fov_y / 2) / std::max(height, 1.0f);
  target = target + (up() * dy - right() * dx) * k;
}

void Camera::zoom_at(float factor, float nx, float ny, float aspect) {
  const float d = std::max(distance, kMinDistance);
  // Clamped so that the new distance stays in range; target and distance must shrink by this same
  // factor.
  const float s = std::clamp(factor, kMinDistance / d, kMaxDistance / d);
  const float h = distance * std::tan(fov_y / 2);
  const Vec3 p = target + right() * (nx * h * aspect) + up() * (ny * h);
  // Scaling about p, the point under the pointer in the target's plane, keeps p at (nx, ny) on
  // screen.
  target = p + (target - p) * s;
  distance = distance * s;
}

void Camera::fit_box(Vec3 min, Vec3 max, float aspect, float margin) {
  fit_box_in(min, max, std::max(aspect, 0.000001f), 1.0f, Insets{}, margin);
}

void Camera::fit_box_in(Vec3 min, Vec3 max, float width, float height, Insets in, float margin) {
  const float sx = std::max(width, 0.000001f), sy = std::max(height, 0.000001f);
  auto clean = [](float v) { return (std::isfinite(v) && v > 0) ? v : 0.0f; };
  const float l = clean(in.left), t_in = clean(in.top), r = clean(in.right), b_in = clean(in.bottom);
  float ix = sx - l - r, iy = sy - t_in - b_in, offx = l - r, offy = t_in - b_in;
  // Insets that leave less than one unit in either direction are dropped altogether.
  if (ix < 1 || iy < 1) {
    ix = sx;
    iy = sy;
    offx = 0;
    offy = 0;
  }
  const Vec3 c = (min + max) / 2;
  const float t = std::tan(fov_y / 2);
  const float tx = ix * t / sy, ty = iy * t / sy;
  // Offset of the free area's centre as a tangent: width 1000 with 200 taken at the left puts it
  // at 0.2 of the half width.
  const float ox = offx * t / sy, oy = offy * t / sy;
  const Vec3 rt = right(), u = up(), f = forward();
  float need = 0;
  for (int i = 0; i < 8; ++i) {
    const Vec3 corner{(i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z};
    const Vec3 d = corner - c;
    const float x = dot(rt, d), y = dot(u, d), bz = -dot(f, d);
    if (orthographic) {
      take_max(need, std::max(std::abs(x) * margin / tx, std::abs(y) * margin / ty));
    } else {
      // A corner bz nearer than the centre has depth dist - bz; solving its distance from the free
      // area's axis for dist gives this bound, and the largest over the corners wins.
      take_max(need, std::max(std::abs(x + ox * bz) * margin / tx, std::abs(y - oy * bz) * margin / ty) + bz);
    }
  }
  // A box without extent keeps the current distance, cut to 10.
  float dist = need > 0 ? need : std::min(distance, 10.0f);
  dist = std::clamp(dist, kMinDistance, kMaxDistance);
  target = c - rt * (ox * dist) + u * (oy * dist);
  distance = dist;
}

void Camera::fit_sphere(Bounds sphere, float aspect, float margin) {
  const float hv = fov_y / 2;
  const float hh = std::atan(std::tan(hv) * std::max(aspect, 0.000001f));
  const float half = std::isnan(hh) ? hv : std::min(hv, hh);
  target = sphere.center;
  // Sine, not tangent, because the edge of the view touches the sphere: radius 10 at a half angle
  // of 30 degrees needs distance 20.
  distance = std::clamp(std::max(sphere.radius, kMinDistance) * margin / std::sin(half), kMinDistance, kMaxDistance);
}

std::pair<float, float> Camera::clip_planes(std::optional<Bounds> bounds) const {
  float near0, far0;
  if (bounds && bounds->radius > 0) {
    const float depth = dot(forward(), bounds->center - eye());
    const float r = 1.02f * bounds->radius;
    near0 = depth - (r + 0.001f);
    far0 = depth + r + 0.001f;
  } else {
    near0 = 0.01f * distance;
    far0 = 100.0f * distance;
  }
  if (orthographic) {
    // An orthographic near plane may lie behind the eye; only a gap of 0.001 is kept.
    float far_plane = far0;
    if (far_plane - near0 < 0.001f) far_plane = near0 + 0.001f;
    return {near0, far_plane};
  }
  const float far_plane = std::max({far0, 0.01f * distance, 0.001f});
  // Perspective needs a positive near plane even with the eye inside the bounds, so it stays at or
  // above a ten-thousandth of far.
  const float near_plane = std::max(near0, far_plane * 0.0001f);
  return {near_plane, far_plane};
}

Mat4 Camera::projection_matrix(float aspect, float n, float f) const {
  aspect = std::max(aspect, 0.000001f);
  if (!orthographic) {
    const float fl = std::cos(fov_y / 2) / std::sin(fov_y / 2);
    // Depth runs from 0 at the near plane to 1 at the far plane, here and in the orthographic
    // case.
    return Mat4::from_cols({fl / aspect, 0, 0, 0}, {0, fl, 0, 0}, {0, 0, -f / (f - n), -1},
                           {0, 0, -n * f / (f - n), 0});
  }
  const float hh = distance * std::tan(fov_y / 2), hw = aspect * hh;
  return Mat4::from_cols({1 / hw, 0, 0, 0}, {0, 1 / hh, 0, 0}, {0, 0, -1 / (f - n), 0}, {0, 0, -n / (f - n), 1});
}

Mat4 Camera::view_matrix() const {
  const Vec3 f = normalize(forward());
  const Vec3 s = normalize(cross(f, up()));
  const Vec3 u = cross(s, f);
  const Vec3 e = eye();
  return Mat4::from_cols({s.x, u.x, -f.x, 0}, {s.y, u.y, -f.y, 0}, {s.z, u.z, -f.z, 0},
                         {-dot(s, e), -dot(u, e), dot(f, e), 1});
}

Mat4 Camera::view_proj(float aspect, std::optional<Bounds> bounds) const {
  const auto [n, f] = clip_planes(bounds);
  return projection_matrix(aspect, n, f) * view_matrix();
}

Vec3 Camera::project_ndc(Vec3 p, float aspect, std::optional<Bounds> bounds) const {
  const Vec4 c = view_proj(aspect, bounds) * Vec4{p.x, p.y, p.z, 1};
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

Ray Camera::ray(float nx, float ny, float aspect, std::optional<Bounds> bounds) const {
  const float hh = std::tan(fov_y / 2) * distance;
  const Vec3 f = forward();
  const Vec3 h = up() * (ny * hh) + right() * (nx * hh * aspect);
  if (!orthographic) return {eye(), normalize(f * distance + h)};
  float k = 0;
  // Pulls the origin back out of the bounds: radius 50 with its centre 20 ahead gives 0.5 + 30, so
  // the ray starts 50.5 before the centre.
  if (bounds) k = 0.01f * bounds->radius + std::max(bounds->radius - dot(f, bounds->center - eye()), 0.0f);
  return {eye() + h - f * k, f};
}

float Camera::screen_length(Vec3 p, float len, float width, float height, std::optional<Bounds> bounds) const {
  const float aspect = std::max(width, 1.0f) / std::max(height, 1.0f);
  const Vec3 a = project_ndc(p, aspect, bounds);
  const Vec3 b = project_ndc(p + right() * len, aspect, bounds);
  return std::hypot((b.x - a.x) * 0.5f * width, (b.y - a.y) * 0.5f * height);
}

}  // namespace qv_viewport
