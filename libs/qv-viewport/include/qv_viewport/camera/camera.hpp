#pragma once
// The orbit camera of the 3D viewport: it looks at `target` from `distance`
// along the direction given by `orientation` (camera frame to world; the
// camera looks along its local -Z with +Y up). +Z is the arches' vertical.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "qv_viewport/math.hpp"

namespace qv_viewport {

// A bounding sphere of everything shown; a radius of 0 or less is absent
// for the clip planes.
struct Bounds {
  Vec3 center{};
  float radius = 0;
};

struct Ray {
  Vec3 origin{};
  Vec3 dir{};
};

// Unit quaternion whose local -Z is the normalised look direction and whose
// local +Y lies in the plane of look and up. Look parallel to up is outside
// its domain.
Quat look_rotation(Vec3 look, Vec3 up);

enum class StdView : uint8_t { Front, Back, Right, Left, OcclusalUpper, OcclusalLower, Top };

struct StdViewDir {
  Vec3 look;
  Vec3 up;
};
StdViewDir std_view_dir(StdView v);
Quat rotation(StdView v);

// Left, top, right, bottom, in the unit of the viewport size.
struct Insets {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Insets&) const = default;
};

struct Camera {
  Quat orientation = rotation(StdView::Front);
  Vec3 target{};
  float distance = 100.0f;
  float fov_y = 0.5235988f;
  bool orthographic = false;

  Vec3 forward() const { return rotate(orientation, {0, 0, -1}); }
  Vec3 right() const { return rotate(orientation, {1, 0, 0}); }
  Vec3 up() const { return rotate(orientation, {0, 1, 0}); }
  Vec3 eye() const { return target + rotate(orientation, {0, 0, 1}) * distance; }
  float half_height() const;

  void set_view(StdView v) { orientation = rotation(v); }
  void orbit(float yaw, float pitch);
  void pan_pixels(float dx, float dy, float height);
  void zoom_at(float factor, float nx, float ny, float aspect);
  void fit_box(Vec3 min, Vec3 max, float aspect, float margin);
  void fit_box_in(Vec3 min, Vec3 max, float width, float height, Insets insets, float margin);
  void fit_sphere(Bounds sphere, float aspect, float margin);

  // (near, far)
  std::pair<float, float> clip_planes(std::optional<Bounds> bounds) const;
  Mat4 projection_matrix(float aspect, float near_plane, float far_plane) const;
  Mat4 view_matrix() const;
  Mat4 view_proj(float aspect, std::optional<Bounds> bounds) const;
  // After the divide: z 0 at the near plane, 1 at the far plane.
  Vec3 project_ndc(Vec3 p, float aspect, std::optional<Bounds> bounds) const;
  Ray ray(float nx, float ny, float aspect, std::optional<Bounds> bounds) const;
  float screen_length(Vec3 p, float length, float width, float height, std::optional<Bounds> bounds) const;

  bool operator==(const Camera&) const = default;
};

}  // namespace qv_viewport
