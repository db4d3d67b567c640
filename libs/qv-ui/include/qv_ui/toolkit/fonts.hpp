#pragma once
// Font ids of the widget toolkit: a size and a family. The families name
// the program's faces (a sans-serif in five weights, a monospace face in two,
// the icon font every family falls back to); the widgets ask for them by
// weight or by text-style token.
#include <compare>
#include <string>

#include "qv_ui/toolkit/tokens.hpp"

namespace qv_ui::fonts {

struct Family {
  enum class Kind : uint8_t { Proportional, Monospace, Named };
  Kind kind = Kind::Proportional;
  std::string name;  // for named families
  static Family proportional() { return {}; }
  static Family monospace() { return {Kind::Monospace, {}}; }
  static Family named(std::string n) { return {Kind::Named, std::move(n)}; }
  bool operator==(const Family&) const = default;
};

struct FontId {
  float size = 13.0f;
  Family family;
  bool operator==(const FontId&) const = default;
};

FontId medium(float size);
FontId semibold(float size);
FontId bold(float size);
FontId extrabold(float size);
FontId mono_bold(float size);
FontId icon(float size);
FontId ui_weight(float size, Weight w);
Family family(Weight w);
// The font of a text-style token at the token's size.
FontId style(const TextStyleToken& t);

}  // namespace qv_ui::fonts
