#pragma once
// Painting of shapes, text and images with premultiplied colours. Widgets
// paint through this interface only, so tests can record what they paint
// (harness/recording_painter.hpp) while the toolkit draws it.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "qv_ui/core/types.hpp"

struct ImDrawList;
struct ImFont;

namespace qv_ui {

// A texture registered with the toolkit's renderer (an OpenGL name here).
struct TextureId {
  uint64_t value = 0;
  constexpr bool operator==(const TextureId&) const = default;
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void rect_filled(Rect r, float rounding, Color fill) = 0;
  virtual void rect_stroke(Rect r, float rounding, float width, Color stroke) = 0;
  virtual void line(Vec2 a, Vec2 b, float width, Color stroke) = 0;
  virtual void circle_filled(Vec2 centre, float radius, Color fill) = 0;
  // `pos` is the top left of the first line; `size` the font size in points.
  virtual void text(Vec2 pos, float size, Color color, std::string_view text) = 0;
  // Text broken into lines no wider than `wrap`.
  virtual void text_wrapped(Vec2 pos, float size, float wrap, Color color, std::string_view text) {
    (void)wrap;
    this->text(pos, size, color, text);
  }
  // Text in the font of a family (wrap 0: one line).
  virtual void text_in(Vec2 pos, std::string_view family, float size, float wrap, Color color, std::string_view text) {
    (void)family;
    if (wrap > 0)
      text_wrapped(pos, size, wrap, color, text);
    else
      this->text(pos, size, color, text);
  }
  // A circle outline.
  virtual void circle_stroke(Vec2 centre, float radius, float width, Color stroke) {
    (void)width;
    (void)stroke;
    (void)centre;
    (void)radius;
  }
  // A closed convex polygon, filled; either winding. Fewer than three
  // points paint nothing.
  virtual void convex_filled(std::span<const Vec2> points, Color fill) = 0;
  // Straight segments through the points, back to the first when `closed`.
  virtual void polyline(std::span<const Vec2> points, bool closed, float width, Color stroke) {
    for (size_t i = 1; i < points.size(); ++i) line(points[i - 1], points[i], width, stroke);
    if (closed && points.size() > 2) line(points.back(), points.front(), width, stroke);
  }
  virtual void image(TextureId texture, Rect r, Rect uv, Color tint) = 0;
  // Painting outside the rectangle is cut off until the matching pop.
  virtual void push_clip(Rect r) = 0;
  virtual void pop_clip() = 0;
};

// Straight alpha for the toolkit's blending: ImGui packs colours as
// 0xAABBGGRR.
uint32_t to_imgui_color(Color c);

// Paints into an ImGui draw list.
class DrawListPainter final : public Painter {
 public:
  using FontLookup = std::function<ImFont*(std::string_view)>;
  DrawListPainter(ImDrawList* list, ImFont* font, FontLookup fonts = {})
      : list_(list), font_(font), fonts_(std::move(fonts)) {}
  void rect_filled(Rect r, float rounding, Color fill) override;
  void rect_stroke(Rect r, float rounding, float width, Color stroke) override;
  void line(Vec2 a, Vec2 b, float width, Color stroke) override;
  void circle_filled(Vec2 centre, float radius, Color fill) override;
  void text(Vec2 pos, float size, Color color, std::string_view text) override;
  void text_wrapped(Vec2 pos, float size, float wrap, Color color, std::string_view text) override;
  void circle_stroke(Vec2 centre, float radius, float width, Color stroke) override;
  void text_in(Vec2 pos, std::string_view family, float size, float wrap, Color color, std::string_view text) override;
  void convex_filled(std::span<const Vec2> points, Color fill) override;
  void polyline(std::span<const Vec2> points, bool closed, float width, Color stroke) override;
  void image(TextureId texture, Rect r, Rect uv, Color tint) override;
  void push_clip(Rect r) override;
  void pop_clip() override;

 private:
  ImDrawList* list_;
  ImFont* font_;
  FontLookup fonts_;
};

}  // namespace qv_ui
