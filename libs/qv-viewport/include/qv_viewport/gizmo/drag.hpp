#pragma once
// Gizmo drags: pointer motion on a transform-gizmo handle turned into a
// translation, rotation or uniform scale about the pivot. Every update
// measures from the press, never incrementally, so a pointer back at its
// start gives the identity and snapped results are exact step multiples.
#include <array>
#include <cstdint>
#include <optional>

#include "qv_viewport/camera/camera.hpp"
#include "qv_viewport/math.hpp"

namespace qv_viewport {

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

struct Rect {
  Vec2 min{};
  Vec2 max{};
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

enum class GizmoMode : uint8_t { Move, Rotate, Scale };

struct GizmoHandle {
  enum class Kind : uint8_t { Axis, Plane, Center, Ring, Scale };
  Kind kind = Kind::Center;
  uint8_t axis = 0;  // 0 X, 1 Y, 2 Z for Axis, Plane and Ring
  bool operator==(const GizmoHandle&) const = default;
};

struct GizmoDelta {
  Quat rotation{};
  Vec3 pivot{};
  Vec3 translation{};
  float scale = 1;
  static GizmoDelta identity(Vec3 pivot) { return {Quat{}, pivot, Vec3{}, 1}; }
  // x -> rotation(scale (x - pivot)) + pivot + translation.
  Mat4 matrix() const;
  // Exact comparisons: a NaN anywhere is not the identity.
  bool is_identity() const;
  bool operator==(const GizmoDelta&) const = default;
};

// Maps world points to the viewport's screen points (y down).
struct Projector {
  Camera camera;
  Rect rect;
  std::optional<Bounds> bounds;
  Vec2 screen(Vec3 p) const;
  Ray pointer_ray(Vec2 pointer) const;
  // From the viewer into the scene at the pivot.
  Vec3 view_dir(Vec3 pivot) const;
};

struct Drag {
  GizmoHandle handle;
  GizmoDelta delta;
  Vec2 start_pointer{};
  Vec3 start_pivot{};
  Vec3 grab{};
  Vec2 tangent{1, 0};
  float pixels_per_radian = 1;
  bool edge_on = false;

  static Drag start(GizmoHandle handle, Vec3 pivot, const Projector& proj, Vec2 pointer);
  // Snap: 0.5 world units, 5 degrees, 0.05 of scale.
  GizmoDelta update(const Projector& proj, Vec2 pointer, bool snap);
};

}  // namespace qv_viewport
