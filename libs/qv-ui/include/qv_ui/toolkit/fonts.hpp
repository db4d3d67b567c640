#pragma once
// Font ids of the widget toolkit: a size and a family. The families name
// the program's faces (a sans-serif in five weights, a monospace face in two,
// the icon font every family falls back to); the widgets ask for them by
// weight or by text-style token.
#include <compare>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_ui/core/ui.hpp"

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

// The key of a family in the toolkit's font table: "" for the proportional
// family, "monospace", or the named family's name.
std::string key(const Family& f);

struct FontData {
  std::string name;
  std::span<const uint8_t> data;  // static, never copied
};
// The registered font data and each family's fonts in priority order
// ("phosphor" comes second in every text family, so icons mix into text).
struct FontDefinitions {
  std::vector<FontData> font_data;
  std::vector<std::pair<Family, std::vector<std::string>>> families;
};
FontDefinitions definitions();
// The context's fonts become `definitions()`.
void install(Context& ctx);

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
