#pragma once
// The plain values the GUI facade speaks in: points, rectangles,
// premultiplied colours, keys and the input of one frame. Nothing here
// depends on the toolkit underneath.
#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qv_ui {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr bool operator==(const Vec2&) const = default;
};

struct Rect {
  Vec2 min;
  Vec2 max;
  static constexpr Rect from_min_size(Vec2 p, Vec2 s) { return {p, {p.x + s.x, p.y + s.y}}; }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  constexpr bool operator==(const Rect&) const = default;
};

// RGBA with the colour already multiplied by alpha, 8 bits per channel (the
// design tokens' form). Alpha 0 with colour is additive light, which the
// toolkit's straight-alpha blending cannot show: it paints as transparent.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  static constexpr Color from_straight(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto m = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
    return {m(r), m(g), m(b), a};
  }
  constexpr bool operator==(const Color&) const = default;
};

// Keys by their meaning on a US layout. ImGui 1.86 names only a dozen keys;
// these are read from the window system's key state instead.
enum class Key : uint16_t {
  Tab, Left, Right, Up, Down, PageUp, PageDown, Home, End, Insert, Delete, Backspace, Space, Enter,
  Escape, KeypadEnter,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Minus, Equals, LeftBracket, RightBracket, Backslash, Semicolon, Apostrophe, Comma, Period, Slash,
  GraveAccent,
  Count
};
inline constexpr size_t kKeyCount = static_cast<size_t>(Key::Count);

struct Modifiers {
  bool ctrl = false, shift = false, alt = false, super = false;
  constexpr bool operator==(const Modifiers&) const = default;
};

enum class MouseButton : uint8_t { Primary, Secondary, Middle };

using Duration = std::chrono::nanoseconds;

// Everything the window system tells one frame, in toolkit points. Mouse
// position absent: the pointer is outside the window.
struct FrameInput {
  Vec2 display_size{800.0f, 600.0f};
  bool has_mouse = false;
  Vec2 mouse_pos;
  std::array<bool, 3> mouse_down{};
  Vec2 wheel;
  std::bitset<kKeyCount> keys_down;
  Modifiers modifiers;
  std::u32string text;  // characters typed this frame
};

}  // namespace qv_ui
