#pragma once
// Screen projection of scan points: which points a dragged rectangle holds
// (through the whole depth), and the cut level's plane and square.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_ui/core/types.hpp"
#include "qv_viewport/view/viewport.hpp"

namespace qv_scan_window::select {

using qv_ui::Rect;
using qv_ui::Vec2;
using qv_viewport::Mat4;
using qv_viewport::Vec3;

// The matrix the viewport draws with in `rect`.
Mat4 view_proj(const qv_viewport::Viewport& vp, Rect rect);
std::optional<Vec2> screen(const Mat4& m, Rect rect, Vec3 p);
// Ascending indices of the points whose screen position lies in `sel`,
// edges included; points behind the camera are never in.
std::vector<uint32_t> in_rect(std::span<const Vec3> points, const Mat4& m, Rect view, Rect sel);
std::pair<Vec3, Vec3> cut_plane(const qv_viewport::Camera& cam, Vec3 min, Vec3 max, float level);
std::array<Vec3, 4> cut_square(const qv_viewport::Camera& cam, Vec3 centre, float half_size);

}  // namespace qv_scan_window::select
