#pragma once
// Conversions between the toolkit's geometry and ImGui's.
#include <imgui.h>
#include <imgui_internal.h>

#include "qv_ui/core/types.hpp"

namespace qv_ui::detail {

inline ImVec2 im(Vec2 v) { return {v.x, v.y}; }
inline Vec2 qv(ImVec2 v) { return {v.x, v.y}; }
inline ImRect im(Rect r) { return {im(r.min), im(r.max)}; }

}  // namespace qv_ui::detail
