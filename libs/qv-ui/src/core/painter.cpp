/*
 * Draws the toolkit's shapes, text and images by appending them to an ImGui draw list. Geometry
 * passes through im() and colours through to_imgui_color, so callers work only with the toolkit's
 * own types. Nothing reaches the screen here: the list is rendered after the frame ends. Clip
 * rectangles form a stack on that list, so a push needs its matching pop.
 */
#include "qv_ui/core/painter.hpp"

#include <imgui.h>

#include <vector>

#include "imgui_convert.hpp"

namespace qv_ui {

// Divides the alpha back out of premultiplied channels, because ImGui blends with straight alpha.
// Half the alpha is added first to round to nearest: with a = 128 a channel of 64 gives (16320 +
// 64) / 128 = 128. Zero alpha returns early to avoid dividing by zero, and a channel larger than
// its alpha is capped at 255.
uint32_t to_imgui_color(Color c) {
  if (c.a == 0) return 0;
  auto un = [&](uint8_t v) -> uint32_t {
    uint32_t s = (static_cast<uint32_t>(v) * 255 + c.a / 2) / c.a;
    return s > 255 ? 255 : s;
  };
  return (static_cast<uint32_t>(c.a) << 24) | (un(c.b) << 16) | (un(c.g) << 8) | un(c.r);
}

namespace {
using detail::im;
}  // namespace

void DrawListPainter::rect_filled(Rect r, float rounding, Color fill) {
  list_->AddRectFilled(im(r.min), im(r.max), to_imgui_color(fill), rounding);
}

void DrawListPainter::rect_stroke(Rect r, float rounding, float width, Color stroke) {
  list_->AddRect(im(r.min), im(r.max), to_imgui_color(stroke), rounding, 0, width);
}

void DrawListPainter::line(Vec2 a, Vec2 b, float width, Color stroke) {
  list_->AddLine(im(a), im(b), to_imgui_color(stroke), width);
}

void DrawListPainter::circle_filled(Vec2 centre, float radius, Color fill) {
  list_->AddCircleFilled(im(centre), radius, to_imgui_color(fill));
}

void DrawListPainter::text(Vec2 pos, float size, Color color, std::string_view text) {
  list_->AddText(font_, size, im(pos), to_imgui_color(color), text.data(), text.data() + text.size());
}

// ImGui takes a wrap width of 0 as no wrapping, so tiny or negative widths become 1 and the text
// still wraps.
void DrawListPainter::text_wrapped(Vec2 pos, float size, float wrap, Color color, std::string_view text) {
  list_->AddText(font_, size, im(pos), to_imgui_color(color), text.data(), text.data() + text.size(),
                 wrap > 1.0f ? wrap : 1.0f);
}

// Unlike text_wrapped, a wrap of zero or less turns wrapping off here. An unknown family draws
// with the painter's own font.
void DrawListPainter::text_in(Vec2 pos, std::string_view family, float size, float wrap, Color color,
                              std::string_view text) {
  ImFont* f = fonts_ ? fonts_(family) : font_;
  list_->AddText(f ? f : font_, size, im(pos), to_imgui_color(color), text.data(), text.data() + text.size(),
                 wrap > 0 ? wrap : 0.0f);
}

void DrawListPainter::circle_stroke(Vec2 centre, float radius, float width, Color stroke) {
  list_->AddCircle(im(centre), radius, to_imgui_color(stroke), 0, width);
}

void DrawListPainter::convex_filled(std::span<const Vec2> points, Color fill) {
  if (points.size() < 3) return;
  // ImGui's anti-aliased fill puts its soft fringe outside only for
  // clockwise points on screen (y down); the other winding would blur the
  // shape inwards and grow it by half a pixel.
  double area = 0;
  // Twice the signed area: the corners (0,0), (1,0), (1,1) sum to +1, which is clockwise with y
  // down and keeps its order.
  for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
    area += double(points[j].x) * points[i].y - double(points[i].x) * points[j].y;
  std::vector<ImVec2> pts;
  pts.reserve(points.size());
  if (area >= 0)
    for (Vec2 p : points) pts.push_back(im(p));
  else
    for (size_t i = points.size(); i-- > 0;) pts.push_back(im(points[i]));
  list_->AddConvexPolyFilled(pts.data(), int(pts.size()), to_imgui_color(fill));
}

void DrawListPainter::polyline(std::span<const Vec2> points, bool closed, float width, Color stroke) {
  if (points.size() < 2) return;
  std::vector<ImVec2> pts;
  pts.reserve(points.size());
  for (Vec2 p : points) pts.push_back(im(p));
  list_->AddPolyline(pts.data(), int(pts.size()), to_imgui_color(stroke), closed ? ImDrawFlags_Closed : 0, width);
}

void DrawListPainter::image(TextureId texture, Rect r, Rect uv, Color tint) {
  list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.value)), im(r.min), im(r.max),
                  im(uv.min), im(uv.max), to_imgui_color(tint));
}

void DrawListPainter::push_clip(Rect r) { list_->PushClipRect(im(r.min), im(r.max), true); }

void DrawListPainter::pop_clip() { list_->PopClipRect(); }

}  // namespace qv_ui
