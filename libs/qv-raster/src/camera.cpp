/*
 * Names the fixed view directions and places an orthographic camera so that a box fills the image.
 * A View is an index into one table, which serves the name, direction and up lookups.
 * Camera::frame builds a provisional camera through Camera::make, measures the box along that
 * camera's axes, then replaces its scale and target with the fitted ones.
 */
#include "qv_raster/camera.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qv_base/text.hpp"

namespace qv_raster {

namespace {
struct ViewRow {
  std::string_view name;
  Vec3f direction;
  Vec3f up;
};
// Indexed by View::Value, so the rows must stay in the order of that enum; parse also turns a row
// number straight back into a value.
constexpr ViewRow kViews[View::kCount] = {
    {"occlusal", {0, 0, 1}, {0, -1, 0}},
    {"occlusal_lower", {0, 0, -1}, {0, -1, 0}},
    {"frontal", {0, 1, 0}, {0, 0, 1}},
    {"back", {0, -1, 0}, {0, 0, 1}},
    {"left", {-1, 0, 0}, {0, 0, 1}},
    {"right", {1, 0, 0}, {0, 0, 1}},
    {"top", {0, 0, -1}, {0, 1, 0}},
    {"iso", {0.6154574f, 0.6154574f, -0.49236593f}, {0, 0, 1}},
};
constexpr std::pair<std::string_view, View::Value> kAliases[] = {
    {"occlusal_upper", View::Occlusal}, {"bottom", View::Occlusal}, {"front", View::Frontal}, {"isometric", View::Iso}};

using qv_base::trim_ascii;

Vec3f scaled(const Vec3f& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vec3f added(const Vec3f& a, const Vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
}  // namespace

std::optional<View> View::parse(std::string_view text) {
  std::string t(trim_ascii(text));
  if (t.empty()) return std::nullopt;
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  for (size_t i = 0; i < kCount; ++i)
    if (kViews[i].name == t) return View(static_cast<Value>(i));
  for (const auto& [name, v] : kAliases)
    if (name == t) return View(v);
  return std::nullopt;
}

std::string_view View::name() const { return kViews[v_].name; }
Vec3f View::direction() const { return kViews[v_].direction; }
Vec3f View::up_hint() const { return kViews[v_].up; }

std::string_view view_names() { return "occlusal, occlusal_lower, frontal, back, left, right, top, iso"; }

Camera Camera::make(View view, Vec3f target, float scale, uint32_t width, uint32_t height) {
  Camera c;
  c.forward = qv_mesh::normalize_or_zero(view.direction());
  // With forward (0,0,1) and hint (0,-1,0), right comes out as (1,0,0). The hint need not be
  // perpendicular to forward, as for iso, but it must not be parallel, or right and up become
  // zero.
  c.right = qv_mesh::normalize_or_zero(qv_mesh::cross(c.forward, view.up_hint()));
  c.up = qv_mesh::cross(c.right, c.forward);
  c.target = target;
  c.scale = scale;
  c.width = width;
  c.height = height;
  return c;
}

Camera Camera::frame(const qv_mesh::Aabb& bounds, View view, uint32_t width, uint32_t height, float margin) {
  const Vec3f c = scaled(added(bounds.min, bounds.max), 0.5f);
  Camera cam = make(view, c, 1.0f, width, height);
  float lo_r = INFINITY, hi_r = -INFINITY, lo_u = INFINITY, hi_u = -INFINITY;
  for (int k = 0; k < 8; ++k) {
    const Vec3f corner{(k & 1) ? bounds.max[0] : bounds.min[0], (k & 2) ? bounds.max[1] : bounds.min[1],
                       (k & 4) ? bounds.max[2] : bounds.min[2]};
    const Vec3f d = qv_mesh::sub(corner, c);
    const float r = qv_mesh::dot(d, cam.right), u = qv_mesh::dot(d, cam.up);
    // fmin/fmax pass over a NaN.
    lo_r = std::fmin(lo_r, r);
    hi_r = std::fmax(hi_r, r);
    lo_u = std::fmin(lo_u, u);
    hi_u = std::fmax(hi_u, u);
  }
  const float m = std::clamp(std::isnan(margin) ? 0.0f : margin, 0.0f, 0.45f);
  const float fill = 1.0f - 2.0f * m;
  // The floor keeps a flat box or a single point from causing a division by zero.
  const float ext_r = std::max(hi_r - lo_r, 1e-6f), ext_u = std::max(hi_u - lo_u, 1e-6f);
  const float sr = fill * static_cast<float>(width) / ext_r;
  const float su = fill * static_cast<float>(height) / ext_u;
  // The tighter axis sets the scale: 1000 pixels with margin 0.05 over 90 units give 10 pixels per
  // unit. A NaN on one axis leaves the other in charge.
  cam.scale = std::isnan(sr) ? su : std::min(sr, su);
  cam.target = added(added(c, scaled(cam.right, (lo_r + hi_r) / 2)), scaled(cam.up, (lo_u + hi_u) / 2));
  return cam;
}

}  // namespace qv_raster
