/*
 * Maps scene points to window positions, finds the points inside a selection rectangle, and
 * derives a cut plane and square from the camera's axes. view_proj gives a matrix that screen and
 * in_rect can take, and both apply the same mapping, so a single projected point and a rectangle
 * test agree. Nothing is kept between calls.
 */
#include "qv_scan_window/select/select.hpp"

#include <cmath>
#include <limits>

namespace qv_scan_window::select {

Mat4 view_proj(const qv_viewport::Viewport& vp, Rect rect) {
  // The floor of 1 keeps a collapsed rectangle from dividing by zero: 800 by 0 gives an aspect of
  // 800.
  const float aspect = rect.width() / std::max(rect.height(), 1.0f);
  return vp.camera.view_proj(aspect, vp.content.scene_sphere());
}

std::optional<Vec2> screen(const Mat4& m, Rect rect, Vec3 p) {
  const qv_viewport::Vec4 c = m * qv_viewport::Vec4{p.x, p.y, p.z, 1.0f};
  // Written as a negated test so that a NaN w is refused too. Points outside the rectangle still
  // get a position.
  if (!(c.w > std::numeric_limits<float>::epsilon())) return std::nullopt;
  const float nx = c.x / c.w, ny = c.y / c.w;
  // Screen y grows downwards, hence the minus: in a view 200 high, ny = 0.5 lands 50 below the
  // top.
  return Vec2{rect.min.x + (rect.max.x - rect.min.x) * (0.5f + 0.5f * nx),
              rect.min.y + (rect.max.y - rect.min.y) * (0.5f - 0.5f * ny)};
}

std::vector<uint32_t> in_rect(std::span<const Vec3> points, const Mat4& m, Rect view, Rect sel) {
  std::vector<uint32_t> out;
  // Caps the count so that the largest index still fits in uint32_t.
  const size_t n = std::min<size_t>(points.size(), size_t(std::numeric_limits<uint32_t>::max()) + 1);
  // The rows of the matrix that matter, hoisted out of the loop.
  const float r0[4] = {m(0, 0), m(0, 1), m(0, 2), m(0, 3)};
  const float r1[4] = {m(1, 0), m(1, 1), m(1, 2), m(1, 3)};
  const float r3[4] = {m(3, 0), m(3, 1), m(3, 2), m(3, 3)};
  const float w = view.max.x - view.min.x, h = view.max.y - view.min.y;
  constexpr float eps = std::numeric_limits<float>::epsilon();
  // Branch-free: every index is written, the count moves only for the
  // points inside (the inside ones are scattered through a scan).
  out.resize(n);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vec3 p = points[i];
    const float cw = r3[0] * p.x + r3[1] * p.y + r3[2] * p.z + r3[3];
    const float cx = r0[0] * p.x + r0[1] * p.y + r0[2] * p.z + r0[3];
    const float cy = r1[0] * p.x + r1[1] * p.y + r1[2] * p.z + r1[3];
    const float x = view.min.x + w * (0.5f + 0.5f * (cx / cw));
    const float y = view.min.y + h * (0.5f - 0.5f * (cy / cw));
    // The edges count as inside. The division may yield infinity or NaN when cw is zero, but the
    // cw test then clears the result.
    const bool in = (cw > eps) & (x >= sel.min.x) & (x <= sel.max.x) & (y >= sel.min.y) & (y <= sel.max.y);
    // k never passes i, so the write stays in bounds. With points 1 and 3 of four inside, slot 0
    // takes 0 then 1, slot 1 takes 2 then 3, and k ends at 2.
    out[k] = static_cast<uint32_t>(i);
    k += in;
  }
  out.resize(k);
  return out;
}

// Returns a point on the plane and its normal. Level 0 goes through the middle of the box, and a
// positive level moves the plane along the camera's up axis.
std::pair<Vec3, Vec3> cut_plane(const qv_viewport::Camera& cam, Vec3 min, Vec3 max, float level) {
  const Vec3 up = cam.up();
  return {(min + max) * 0.5f + up * level, -up};
}

// The corners run around the edge, not in rows, and s is half a side when the axes have unit
// length.
std::array<Vec3, 4> cut_square(const qv_viewport::Camera& cam, Vec3 c, float s) {
  const Vec3 r = cam.right() * s, f = cam.forward() * s;
  return {c - r - f, c + r - f, c + r + f, c - r + f};
}

}  // namespace qv_scan_window::select
