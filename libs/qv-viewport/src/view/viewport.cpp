/*
 * Runs one interactive 3D view. Each pass applies a pending fit, feeds input to the transform
 * gizmo, the camera, clicks and hover in that order, then renders into an offscreen target shown
 * as a registered texture. Rendering is skipped while a key of camera, look, size and content
 * generations stays the same, so a change that affects the picture has to show up in that key.
 * Picking and projection share the content's scene sphere.
 */
#include "qv_viewport/view/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_ui/core/painter.hpp"

namespace qv_viewport {

namespace {

// Written so that NaN fails the comparison and also becomes 1, which keeps the divisions below
// finite.
float at_least_1(float v) { return v >= 1.0f ? v : 1.0f; }

// Maps a point to -1..1 with y pointing up: in a 200 by 100 rectangle at the origin, (50, 25)
// becomes (-0.5, 0.5).
Vec2 ndc(const Rect& r, Vec2 p) {
  const float w = at_least_1(r.width()), h = at_least_1(r.height());
  return {(p.x - r.min.x) / w * 2 - 1, 1 - (p.y - r.min.y) / h * 2};
}
float aspect_of(const Rect& r) { return at_least_1(r.width()) / at_least_1(r.height()); }

bool in_front(const Camera& c, Vec3 p) { return dot(p - c.eye(), c.forward()) > 0; }

}  // namespace

// Converts a side in points to a texture side of at least 1 and at most the limit: 300.4 points at
// 1.5 pixels each round to 451. The range is tested before the cast because converting a float
// that does not fit in uint32_t is undefined.
uint32_t pixel_side(float side, float ppp, uint32_t max_texture_side) {
  const float v = std::round(side * ppp);
  uint32_t n = 0;
  if (!(v > 0)) n = 0;  // negative or NaN
  else if (v >= 4294967295.0f) n = std::numeric_limits<uint32_t>::max();
  else n = uint32_t(v);
  if (n == 0) return 1;
  return std::min(n, std::max(max_texture_side, 1u));
}

// content copies gpu before gpu_ moves from it, which needs content declared ahead of gpu_ in the
// class, as members initialise in declaration order. The registry is a raw pointer that the
// destructor still uses, so it has to outlive the viewport.
Viewport::Viewport(std::shared_ptr<Gpu> gpu, TextureRegistry* registry, uint32_t max_texture_side,
                   qv_jobs::JobSystem* jobs)
    : content(gpu, jobs), gpu_(std::move(gpu)), registry_(registry), max_texture_side_(max_texture_side) {
  camera.orientation = look_rotation({0, 1, 0}, {0, 0, 1});
}

Viewport::~Viewport() {
  if (texture && registry_) registry_->free_texture(*texture);
}

// The layer holds a scale and then an offset: with scale 2 and offset (10, 0), the point (5, 5)
// maps to (20, 10).
Vec2 Viewport::map(Vec2 p, const ViewInput& in) const {
  if (!in.layer) return p;
  return {p.x * in.layer->first + in.layer->second.x, p.y * in.layer->first + in.layer->second.y};
}

std::optional<Pick> Viewport::pick_at(const Rect& r, Vec2 p) const { return pick_ray(ray_at(r, p)); }

Ray Viewport::ray_at(const Rect& r, Vec2 p) const {
  const Vec2 n = ndc(r, p);
  return camera.ray(n.x, n.y, aspect_of(r), content.scene_sphere());
}

// Undoes the mapping of ndc, with y flipped back to point down. The divide by c.w is unchecked, so
// callers pass points in front of the camera.
Vec2 Viewport::screen_pos(const Rect& r, Vec3 x) const {
  const Vec4 c = camera.view_proj(aspect_of(r), content.scene_sphere()) * Vec4{x.x, x.y, x.z, 1};
  const float nx = c.x / c.w, ny = c.y / c.w;
  return {r.min.x + (nx * 0.5f + 0.5f) * r.width(), r.min.y + (0.5f - ny * 0.5f) * r.height()};
}

float Viewport::screen_length(const Rect& r, Vec3 x, float length) const {
  return camera.screen_length(x, length, r.width(), r.height(), content.scene_sphere());
}

// The order matters: the gizmo step sets the flags that clicks and hover read to stay out of its
// way, and the frame comes last so that it shows the camera as this pass leaves it.
ViewportResponse Viewport::ui(const ViewInput& in) {
  ViewportResponse out;
  out.rect = in.rect;
  const Rect& rect = in.rect;
  // Copied ahead of the fit so that camera_changed reports a fit as well as user input.
  const Camera before = camera;

  // A fit waits until the view has a real size, as the first layout may still be empty. An
  // explicit request wins over the content bounds, and both are used up together.
  if ((fit_request || content.fit_pending) && rect.width() > 1 && rect.height() > 1) {
    content.fit_pending = false;
    std::optional<Box> box = fit_request ? fit_request : content.bounds;
    fit_request.reset();
    if (box) {
      camera.fit_box_in(box->min, box->max, rect.width(), rect.height(), appearance.fit_insets, appearance.fit_margin);
      content.fitted = true;
      out.fitted = true;
    }
  }

  const Corner corner = appearance.axis_corner.value_or(Corner::BottomLeft);
  const bool left = corner == Corner::TopLeft || corner == Corner::BottomLeft;
  const bool top = corner == Corner::TopLeft || corner == Corner::TopRight;
  // The centre sits 42 in from each edge of the chosen corner: bottom left of a 400 by 300 view at
  // the origin gives (42, 258).
  const Vec2 axis_centre{left ? rect.min.x + 42 : rect.max.x - 42, top ? rect.min.y + 42 : rect.max.y - 42};
  const bool axis_shown = appearance.axis_corner.has_value() && rect.height() > 136;

  gizmo_input(in, out);
  camera_input(in);
  clicks(in, out, axis_shown, axis_centre);
  hover(in, out);
  last_rect = rect;
  last_result = frame(in, axis_shown);

  out.hover = content.hover;
  out.camera_changed = !(camera == before);
  return out;
}

// Projects with the rectangle saved by the last ui call, so nothing is painted before the first
// one.
void Viewport::paint_transform_gizmo(qv_ui::Painter& painter, const transform::TextMeasure& measure,
                                     std::optional<Vec2> label) const {
  if (!gizmo || !(last_rect.width() > 0 && last_rect.height() > 0) || !in_front(camera, gizmo->pivot)) return;
  const Projector proj{camera, last_rect, content.scene_sphere()};
  std::optional<GizmoDelta> delta;
  if (drag) delta = drag->delta;
  painter.push_clip({{last_rect.min.x, last_rect.min.y}, {last_rect.max.x, last_rect.max.y}});
  transform::paint(painter, measure, *gizmo, proj, gizmo_hover, delta, label);
  painter.pop_clip();
}

// A drag starts only if the press point hits a handle, and it is then updated from the pointer
// until release. The press point is used because the pointer may have left the handle by the time
// the drag is recognised.
void Viewport::gizmo_input(const ViewInput& in, ViewportResponse& out) {
  // With no gizmo, or its pivot behind the eye, a running drag is dropped without a Finished
  // phase.
  if (!gizmo || !in_front(camera, gizmo->pivot)) {
    drag.reset();
    gizmo_hover.reset();
    return;
  }
  const Projector proj{camera, in.rect, content.scene_sphere()};
  if (!drag && in.drag_started && in.down[0] && in.press_origin) {
    if (auto h = transform::hit(*gizmo, proj, *in.press_origin))
      drag = Drag::start(*h, gizmo->pivot, proj, *in.press_origin);
  }
  if (drag) {
    const bool snap = in.ctrl || in.command;
    std::optional<Vec2> p = in.pointer ? in.pointer : in.latest;
    if (p) drag->update(proj, *p, snap);
    if (in.drag_stopped) {
      out.gizmo = {GizmoPhase::Finished, drag->delta};
      drag.reset();
    } else if (in.down[0]) {
      out.gizmo = {GizmoPhase::Dragging, drag->delta};
    } else {
      // The button is up though no stop was signalled, so the drag still ends and reports its last
      // delta.
      out.gizmo = {GizmoPhase::Finished, drag->delta};
      drag.reset();
    }
    out.gizmo_active = true;
  }
  // A plain click on a handle counts as gizmo use, which keeps clicks from picking the object
  // behind it.
  if (in.clicked && in.press_origin && (in.primary_click || in.primary_double_click) &&
      transform::hit(*gizmo, proj, *in.press_origin))
    out.gizmo_active = true;
  // The dragged handle stays lit even when the pointer runs off it.
  if (drag) gizmo_hover = drag->handle;
  else if (in.hovered && in.latest) gizmo_hover = transform::hit(*gizmo, proj, map(*in.latest, in));
  else gizmo_hover.reset();
  out.gizmo_hovered = gizmo_hover.has_value();
}

// Motion is a difference between points, so it takes the layer's scale but not its offset. Panning
// is tested before orbiting, so shift with the orbit button pans.
void Viewport::camera_input(const ViewInput& in) {
  const float s = in.layer ? in.layer->first : 1.0f;
  const float dx = in.motion.x * s, dy = in.motion.y * s;
  const auto down = [&](uint8_t b) { return b < in.down.size() && in.down[b]; };
  if (in.dragged && (dx != 0 || dy != 0)) {
    if (down(pan_button) || (in.shift && down(orbit_button)))
      camera.pan_pixels(dx, dy, std::max(in.rect.height(), 1.0f));
    else if (down(orbit_button))
      camera.orbit(-dx * orbit_speed, -dy * orbit_speed);
  }
  if (in.hovered && in.latest) {
    const Vec2 p = map(*in.latest, in);
    // The exponential makes steps combine: two scrolls of 10 zoom as much as one of 20. A pinch of
    // 2 halves the factor, and a factor of 1 leaves the camera untouched.
    float factor = in.scroll != 0 ? std::exp(-in.scroll * zoom_speed) : 1.0f;
    if (in.zoom != 1 && in.zoom > 0) factor /= in.zoom;
    if (factor != 1) {
      const Vec2 n = ndc(in.rect, p);
      camera.zoom_at(factor, n.x, n.y, aspect_of(in.rect));
    }
  }
}

// The axis widget lies over the scene, so it is tested first, and a hit on it turns the camera
// without reporting a pick.
void Viewport::clicks(const ViewInput& in, ViewportResponse& out, bool axis_shown, Vec2 axis_centre) {
  if (!in.clicked) return;
  if (in.primary_click) {
    if (out.gizmo_active || !in.pointer) return;
    const Vec2 q = *in.pointer;
    if (axis_shown) {
      if (auto v = gizmo::hit(axis_centre, camera.orientation, q)) {
        camera.orientation = rotation(*v);
        if (in.primary_double_click) recentre(in.rect, q);
        return;
      }
    }
    out.clicked = pick_at(in.rect, q);
    if (in.primary_double_click) recentre(in.rect, q);
  } else if (in.primary_double_click && !out.gizmo_active && in.pointer) {
    recentre(in.rect, *in.pointer);
  }
}

void Viewport::recentre(const Rect& r, Vec2 q) {
  const auto p = pick_at(r, q);
  if (!p) {
    // A double click on empty space asks for a fit, which the next ui call carries out because
    // this pass is already beyond that step.
    content.fit_pending = true;
    return;
  }
  const Vec3 eye = camera.eye(), h = p->point;
  const Vec3 to = h - eye;
  const float len = length(to);
  camera.target = h;
  camera.distance = std::max(len, 0.001f);
  // If the eye is on the hit point, the inverse is infinite, d stays zero and the old orientation
  // is kept.
  const float inv = 1.0f / len;
  const Vec3 d = std::isfinite(inv) && inv > 0 ? to * inv : Vec3{};
  const Vec3 up = camera.up();
  const Vec3 c = cross(d, up);
  // Looking along the up axis leaves the roll undefined, so a nearly zero cross product also keeps
  // the old orientation.
  if (!(d == Vec3{}) && dot(c, c) > 1e-8f) camera.orientation = look_rotation(d, up);
}

// Picking is repeated only when the camera, the mapped pointer or the content generation changes;
// otherwise the last hit stands.
void Viewport::hover(const ViewInput& in, ViewportResponse& out) {
  if (!appearance.hover_pick || out.gizmo_hovered) {
    content.hover.reset();
  } else if (in.hovered && in.latest) {
    const Vec2 p = map(*in.latest, in);
    const HoverKey key{camera, p, content.content_generation};
    if (!(hover_key && *hover_key == key)) {
      content.hover = pick_at(in.rect, p);
      hover_key = key;
    }
  } else {
    content.hover.reset();
    hover_key.reset();
  }
}

FrameResult Viewport::frame(const ViewInput& in, bool axis_shown) {
  FrameResult res;
  const Rect& rect = in.rect;
  const std::array<uint32_t, 2> size{pixel_side(rect.width(), in.pixels_per_point, max_texture_side_),
                                     pixel_side(rect.height(), in.pixels_per_point, max_texture_side_)};
  // If new targets cannot be made, the old ones stay in use and the next pass tries again. An
  // existing texture is updated in place, so its id survives a resize.
  if (!targets || targets->width != size[0] || targets->height != size[1]) {
    if (auto t = gpu_ ? gpu_->targets(size[0], size[1]) : nullptr) {
      if (registry_) {
        if (!texture) texture = registry_->register_texture(*t);
        else registry_->update_texture(*texture, *t);
      }
      targets = std::move(t);
    }
    last_frame.reset();
  }
  if (targets && texture) {
    const FrameKey key{camera, background, appearance, size, content.content_generation, content.highlight_generation};
    if (!(last_frame && *last_frame == key) && in.visible) {
      gpu_->render(build_frame(rect, in.pixels_per_point, size));
      res.rendered = true;
      // A pass about to be discarded is not remembered, so the following one renders again.
      if (!in.will_discard) last_frame = key;
    }
    res.image = true;
  }
  res.axis_gizmo = axis_shown;
  return res;
}

// Gathers points, meshes, the selection outline and camera values for one render, with sizes given
// in points scaled to pixels by ppp.
FrameCallback Viewport::build_frame(const Rect& r, float ppp, std::array<uint32_t, 2> size) const {
  FrameCallback f;
  const auto sphere = content.scene_sphere();
  const auto [near_plane, far_plane] = camera.clip_planes(sphere);
  const Mat4 view = camera.view_matrix();
  const float aspect = std::max(at_least_1(r.width()) / at_least_1(r.height()), 0.000001f);
  const Mat4 proj = camera.projection_matrix(aspect, near_plane, far_plane);

  for (const PointEntry& p : content.points) {
    if (!p.visible) continue;
    Color c = p.color;
    // The point shader multiplies the tint by each point's own colour, so white leaves those
    // colours as they are while the alpha still applies.
    if (p.has_colors) c = {1, 1, 1, c.a};
    f.points.push_back({p.gpu_points, points_uniform(c, p.size * ppp, size, p.has_normals)});
  }
  const auto has = [](const std::vector<uint64_t>& v, uint64_t id) { return std::ranges::find(v, id) != v.end(); };
  for (const Entry& e : content.entries) {
    if (!e.drawn()) continue;
    if (appearance.wireframe && e.gpu_mesh && e.mesh) gpu_->ensure_edges(*e.gpu_mesh, *e.mesh);
    // Selection takes precedence: an entry both hovered and selected gets no hover tint.
    const bool tint = has(content.hovered, e.id) && !has(content.selected, e.id);
    DrawItem d;
    d.record = mesh_uniform(e.transform, view, e.colors, e.opacity, appearance.backface_mode, tint);
    const Vec3 c = e.local_bounds ? transform_point(e.transform, (e.local_bounds->min + e.local_bounds->max) * 0.5f)
                                  : Vec3{};
    // Sorts by the view-space z of the box centre; an entry without bounds uses the world origin.
    d.sort_depth = transform_point(view, c).z;
    d.transparent = e.opacity < 0.999f || e.colors.base.a < 0.999f;
    d.show_edges = appearance.wireframe;
    d.mesh = e.gpu_mesh;
    f.items.push_back(std::move(d));
  }

  std::vector<std::shared_ptr<GpuMesh>> sel;
  std::optional<PixelRect> rect;
  bool whole = false;
  // From here the screen rectangle around the selected boxes is collected, to limit the outline
  // work. One box without bounds, or one corner not in front of the eye, makes it cover the whole
  // target.
  const Mat4 vp = proj * view;
  for (const Entry& e : content.entries) {
    if (!e.drawn() || !has(content.selected, e.id)) continue;
    sel.push_back(e.gpu_mesh);
    if (!e.local_bounds) {
      whole = true;
      continue;
    }
    const Box b = transform_box(e.transform, *e.local_bounds);
    for (int k = 0; k < 8; ++k) {
      // The bits of k choose the corner: k = 5 takes max x, min y and max z.
      const Vec3 p{k & 1 ? b.max.x : b.min.x, k & 2 ? b.max.y : b.min.y, k & 4 ? b.max.z : b.min.z};
      const Vec4 c = vp * Vec4{p.x, p.y, p.z, 1};
      if (!(c.w > 0.000001f)) {
        whole = true;
        continue;
      }
      const float x = (c.x / c.w * 0.5f + 0.5f) * float(size[0]), y = (0.5f - c.y / c.w * 0.5f) * float(size[1]);
      if (!rect) rect = PixelRect{x, y, x, y};
      rect = PixelRect{std::min(rect->min_x, x), std::min(rect->min_y, y), std::max(rect->max_x, x),
                       std::max(rect->max_y, y)};
    }
  }
  if (!sel.empty())
    f.outline = OutlinePass::make(std::move(sel), appearance.selection_color, appearance.outline_radius * ppp,
                                  appearance.outline_hidden, whole ? std::nullopt : rect, size);

  f.camera.view = view;
  f.camera.proj = proj;
  // The second value is the wire depth offset; the mask shader takes a twentieth of it, 0.00001.
  f.camera.params = {camera.orthographic ? 1.0f : 0.0f, 0.0002f, 0, 0};
  f.camera.wire = appearance.wire_color;
  f.camera.back = appearance.back_color;
  const Color s = appearance.selection_color;
  f.camera.hover = {s.r, s.g, s.b, appearance.hover_strength};
  const Color bg = background.value_or(theme_background);
  f.background = {bg.r, bg.g, bg.b};
  f.gpu = gpu_;
  f.targets = targets;
  return f;
}

}  // namespace qv_viewport
