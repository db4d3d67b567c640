/*
 * Places the six axis ends around a centre for the camera's orientation and finds the end under
 * the pointer; hit walks the far-to-near order of ends backwards, so the nearer of two overlapping
 * ends wins.
 */
#include "qv_viewport/gizmo/axis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qv_viewport::gizmo {

namespace {

// Orders float bits as integers, giving NaN a fixed place the sort can rely on; -0 becomes -1,
// just below +0.
int32_t total_key(float v) {
  const int32_t i = std::bit_cast<int32_t>(v);
  return i ^ int32_t(uint32_t(i >> 31) >> 1);
}

struct Table {
  Vec3 dir;
  std::array<uint8_t, 4> color;
  std::string_view label;
  StdView view;
};

constexpr std::array<uint8_t, 4> kX{220, 70, 70, 255}, kY{90, 180, 80, 255}, kZ{70, 120, 230, 255};
// Each view looks from its end towards the centre.
constexpr Table kEnds[6] = {
    {{1, 0, 0}, kX, "X", StdView::Left},   {{0, 1, 0}, kY, "Y", StdView::Back},
    {{0, 0, 1}, kZ, "Z", StdView::Top},    {{-1, 0, 0}, kX, "", StdView::Right},
    {{0, -1, 0}, kY, "", StdView::Front},  {{0, 0, -1}, kZ, "", StdView::OcclusalUpper},
};

}  // namespace

std::array<AxisEnd, 6> ends(Vec2 centre, Quat orientation) {
  const Quat q = conjugate(orientation);
  std::array<AxisEnd, 6> out;
  for (size_t i = 0; i < 6; ++i) {
    const Vec3 v = rotate(q, kEnds[i].dir);
    // Screen y grows downwards, hence the minus.
    out[i] = {kEnds[i].label, {centre.x + 26 * v.x, centre.y - 26 * v.y}, v.z, kEnds[i].color, kEnds[i].view, i < 3};
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const AxisEnd& a, const AxisEnd& b) { return total_key(a.depth) < total_key(b.depth); });
  return out;
}

std::optional<StdView> hit(Vec2 centre, Quat orientation, Vec2 pointer) {
  const auto e = ends(centre, orientation);
  for (size_t i = 6; i-- > 0;)
    if (std::hypot(e[i].pos.x - pointer.x, e[i].pos.y - pointer.y) <= 8) return e[i].view;
  return std::nullopt;
}

}  // namespace qv_viewport::gizmo
