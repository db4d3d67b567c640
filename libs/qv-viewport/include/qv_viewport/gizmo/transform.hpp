#pragma once
// The transform gizmo's screen layout and hit test: arrows, plane squares
// and a centre disc (Move), three rings (Rotate), one circle (Scale), all
// in screen points that do not change with zoom, on the world axes.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_ui/core/types.hpp"
#include "qv_viewport/gizmo/drag.hpp"

namespace qv_ui {
class Painter;
}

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

// Premultiplied colours: every byte times f, rounded (so the result stays
// premultiplied); highlighting moves every byte 45 % of the way to 255.
qv_ui::Color fade(qv_ui::Color c, float f);
qv_ui::Color highlight(qv_ui::Color c);

// The size of unwrapped text in a font family at a size in points.
using TextMeasure = std::function<Vec2(std::string_view family, std::string_view text, float size)>;

// Draws the handles of the mode, `highlighted` brighter; with both a delta
// and a label position, the readout beside the label position.
void paint(qv_ui::Painter& painter, const TextMeasure& measure, const TransformGizmo& g, const Projector& proj,
           std::optional<GizmoHandle> highlighted, const std::optional<GizmoDelta>& delta,
           std::optional<Vec2> label);

}  // namespace transform
}  // namespace qv_viewport
