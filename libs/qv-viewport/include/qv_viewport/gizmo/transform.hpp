#pragma once
// The transform gizmo's screen layout and hit test: arrows, plane squares
// and a centre disc (Move), three rings (Rotate), one circle (Scale), all
// in screen points that do not change with zoom, on the world axes.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_viewport/gizmo/drag.hpp"

namespace qv_viewport {

struct TransformGizmo {
  Vec3 pivot{};
  GizmoMode mode = GizmoMode::Move;
};

struct GizmoLayout {
  std::array<std::vector<std::pair<Vec2, bool>>, 3> rings;  // 73 points, flag: near half
  Vec2 center{};
  std::array<std::pair<bool, Vec2>, 3> ends;  // flag: at least 18 points long
  std::array<std::optional<std::array<Vec2, 4>>, 3> planes;
};

namespace transform {

GizmoLayout layout(const TransformGizmo& g, const Projector& proj);
// Move: centre, then plane squares X, Y, Z, then the nearest arrow within 7
// points (ties to the lower axis). Rotate: the nearest ring within 7, far
// halves 2 points behind. Scale: the centre or the circle band.
std::optional<GizmoHandle> hit(const TransformGizmo& g, const Projector& proj, Vec2 pointer);
// "12.50 mm", "90.0°", "×1.250".
std::string readout(GizmoMode mode, const GizmoDelta& delta);

}  // namespace transform
}  // namespace qv_viewport
