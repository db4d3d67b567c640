#pragma once
// The shell's small vector illustrations, drawn from the theme's palette
// with the toolkit's painter each frame: product mark, code tile, step
// badge, avatar with initials, dashed outline, shade guide and dental arch.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app::paint {

using qv_ui::Color;
using qv_ui::Palette;
using qv_ui::Rect;
using qv_ui::Vec2;

qv_ui::Response logo_tile(qv_ui::Ui& ui, const Palette& p, Vec2 size);
qv_ui::Response code_tile(qv_ui::Ui& ui, const Palette& p, std::string_view text, Vec2 size, bool highlighted);
qv_ui::Response step_number(qv_ui::Ui& ui, const Palette& p, uint32_t number);
// Painted into the region's painter; the region measures the initials.
void avatar(qv_ui::Ui& ui, const Palette& p, Vec2 centre, std::string_view name);
// The first letters of the first two words, upper-cased by the full case
// mapping; "?" without words.
std::string initials(std::string_view name);
// Radii: top-left, top-right, bottom-right, bottom-left.
void dashed_rect(qv_ui::Painter& painter, Rect r, std::array<float, 4> radii, float width, Color color);
void shade_guide(qv_ui::Ui& ui, const Palette& p, Rect r);
void arch(qv_ui::Painter& painter, const Palette& p, Rect r);

// The geometry behind the drawings, for tests.
// The closed outline of a rounded rectangle: 9 points per corner, then the
// first point again (37).
std::vector<Vec2> rounded_path(Rect r, std::array<float, 4> radii);
// Dashes of 4 with gaps of 4 along a polyline, each as its points.
std::vector<std::vector<Vec2>> dashes(const std::vector<Vec2>& path, float dash = 4, float gap = 4);
struct ArchGeometry {
  std::vector<Vec2> outer, inner;          // 49 points each
  std::vector<Vec2> vertices;              // the gum band: 98
  std::vector<std::array<uint32_t, 3>> triangles;  // 96
  std::vector<std::pair<Vec2, float>> teeth;        // 14 centres and radii
};
ArchGeometry arch_geometry(Rect r);
struct ShadeTab {
  std::string_view label;
  Rect tab, head;
  float radius = 0;
  float label_size = 0;
};
std::vector<ShadeTab> shade_tabs(Rect r);

}  // namespace qv_app::paint
