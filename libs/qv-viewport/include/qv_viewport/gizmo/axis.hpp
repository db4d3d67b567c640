#pragma once
// The axis indicator in a corner of the viewport: the six world axis ends
// as seen from the camera's orientation; clicking an end picks the
// standard view looking from it towards the centre.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qv_viewport/camera/camera.hpp"
#include "qv_viewport/gizmo/drag.hpp"

namespace qv_viewport::gizmo {

struct AxisEnd {
  std::string_view label;  // "X", "Y", "Z"; empty for negative ends
  Vec2 pos{};
  float depth = 0;  // +1 at the viewer
  std::array<uint8_t, 4> color{};
  StdView view = StdView::Front;
  bool positive = false;
};

// Sorted back to front (IEEE total order of depth, stable in the order
// +X, +Y, +Z, -X, -Y, -Z).
std::array<AxisEnd, 6> ends(Vec2 centre, Quat orientation);
// The front-most end within 8 points of the pointer.
std::optional<StdView> hit(Vec2 centre, Quat orientation, Vec2 pointer);

}  // namespace qv_viewport::gizmo
