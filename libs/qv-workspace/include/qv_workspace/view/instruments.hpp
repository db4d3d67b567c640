#pragma once
// The small instruments around the 3D view: the view cube's faces, the
// scale bar's step, and the tooth number chips' placement and hit test.
// The geometry here is pure; drawing.hpp paints it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/types.hpp"
#include "qv_viewport/math.hpp"

namespace qv_workspace::view {

struct CubeFaceDef {
  std::string_view label;
  qv_viewport::Vec3 normal;
  uint8_t std_view;
};
inline constexpr std::array<CubeFaceDef, 6> kCubeFaces{{
    {"FRONT", {0, -1, 0}, 0},
    {"BACK", {0, 1, 0}, 1},
    {"R", {-1, 0, 0}, 2},
    {"L", {1, 0, 0}, 3},
    {"OCC", {0, 0, -1}, 4},
    {"OCC L", {0, 0, 1}, 5},
}};
// The cube's fixed tilt, so that three faces show.
inline constexpr qv_viewport::Quat kCubeTilt{0.21314165f, -0.28807136f, -0.065932438f, 0.93125641f};

struct CubeFace {
  std::string_view label;
  std::array<qv_ui::Vec2, 4> corners;  // counter-clockwise on screen
  float depth = 0;
  float facing = 0;
  uint8_t std_view = 0;
  bool front = false;
};
// The visible faces, back to front, for a cube centred at `centre`.
std::vector<CubeFace> cube_faces(qv_viewport::Quat camera, qv_ui::Vec2 centre);
// The last drawn (front-most) face containing the point.
std::optional<size_t> cube_hover(const std::vector<CubeFace>& faces, qv_ui::Vec2 p);

inline constexpr std::array<float, 9> kScaleSteps{0.5f, 1, 2, 5, 10, 20, 50, 100, 200};
float scale_step(float points_per_mm);
// The bar's length: the step on screen, at most half the view's width.
float scale_length(float step, float points_per_mm, float view_width);
std::string scale_label(float step);

}  // namespace qv_workspace::view

namespace qv_workspace::labels {

struct Chip {
  uint8_t key = 0;
  qv_ui::Rect rect;
  bool operator==(const Chip&) const = default;
};
struct ChipEntry {
  uint8_t key = 0;
  qv_ui::Vec2 at;
};
// Chips 17 high with their bottom 6 above the point, moved up (at most four
// times) off the chips placed before them; entries outside `clip` dropped.
std::vector<Chip> place_chips(const std::vector<ChipEntry>& entries, float width, qv_ui::Rect clip);

struct Gem {
  qv_ui::Vec2 at;
  float radius = 0;
  uint8_t fdi = 0;
};
// An IPR chip as placed, with the contact point it stands above.
struct IprChip {
  Chip chip;
  qv_ui::Vec2 at;
  double amount_mm = 0;
};
// What the labels drew this frame, for clicks.
struct Drawn {
  std::vector<Chip> chips;  // number chips, keyed by tooth
  std::vector<Gem> gems;
  std::vector<IprChip> ipr;  // never hit
};
std::optional<uint8_t> hit_test(const Drawn& drawn, qv_ui::Vec2 q);

// Black (true) or white text on an 8-bit sRGB fill, whichever contrasts
// more; black on a tie.
bool black_text_on(uint8_t r, uint8_t g, uint8_t b);

}  // namespace qv_workspace::labels
