#pragma once
// Label glyphs: the built-in font subset (B612 Mono Bold, OFL) read with
// FreeType, flattened and filled by the non-zero rule into one flat
// triangulated shape in millimetres.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qva_algo/stamp/params.hpp"

namespace qva_algo::stamp::text {

using Vec2 = std::array<double, 2>;

struct TextShape {
  // x along the lines, y towards the top; the ink box of the used vertices
  // is centred on the origin. Vertices no triangle uses may remain.
  std::vector<Vec2> vertices;
  // Counter-clockwise, three distinct indices each.
  std::vector<std::array<uint32_t, 3>> triangles;
  Vec2 size{};  // ink width and height (mm)
};

// Largest distance between a glyph curve and its flattening (mm).
inline constexpr double kTolerance = 0.002;

// A-Z, 0-9, space and "-./:_#".
bool supported(char32_t c);

// The character as a quoted character literal: 'a', '\t', '\''.
std::string char_literal(char32_t c);

// The lines (top first) laid out at character height `height` (mm, measured
// on the digit "0").
std::expected<TextShape, StampError> layout(std::span<const std::string> lines, double height);

// The embedded font file.
std::span<const unsigned char> font_bytes();

}  // namespace qva_algo::stamp::text
