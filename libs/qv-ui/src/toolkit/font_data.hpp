#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace qv_ui::fonts {

struct EmbeddedFont {
  std::string_view name;
  std::span<const uint8_t> data;
};
std::span<const EmbeddedFont> embedded_fonts();
// The icon glyphs the program draws (the atlas holds only these).
std::span<const char16_t> icon_code_points();

}  // namespace qv_ui::fonts
