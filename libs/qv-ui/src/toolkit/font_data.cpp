// The program's font files, linked in as they are.
#include "font_data.hpp"

// Has the assembler copy a font file byte for byte into read-only data, between the global labels
// sym and sym_end. The zero byte comes after the end label and is not part of the font.
// QV_UI_FONTS_DIR must be a string literal, as it is joined to its neighbours here. ".previous"
// goes back to the section in use before; without it, whatever the compiler emits next would land
// in .rodata.
#define QV_UI_FONT(sym, file)                                    \
  __asm__(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" QV_UI_FONTS_DIR "/" file \
          "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.previous\n");                              \
  extern "C" const unsigned char sym[];                                                                      \
  extern "C" const unsigned char sym##_end[];

// A font added here also needs an entry in embedded_fonts(), which is where other code finds it by
// name.
QV_UI_FONT(qv_ui_font_atk_regular, "AtkinsonHyperlegibleNext-Regular.ttf")
QV_UI_FONT(qv_ui_font_atk_medium, "AtkinsonHyperlegibleNext-Medium.ttf")
QV_UI_FONT(qv_ui_font_atk_semibold, "AtkinsonHyperlegibleNext-SemiBold.ttf")
QV_UI_FONT(qv_ui_font_atk_bold, "AtkinsonHyperlegibleNext-Bold.ttf")
QV_UI_FONT(qv_ui_font_atk_extrabold, "AtkinsonHyperlegibleNext-ExtraBold.ttf")
QV_UI_FONT(qv_ui_font_b612_regular, "B612Mono-Regular.otf")
QV_UI_FONT(qv_ui_font_b612_bold, "B612Mono-Bold.otf")
QV_UI_FONT(qv_ui_font_phosphor, "Phosphor.ttf")

namespace qv_ui::fonts {

// The result and the font bytes it points to are static, so both stay valid for the whole run and
// nothing is copied.
std::span<const EmbeddedFont> embedded_fonts() {
  // The distance between the two labels is the file's size.
  auto s = [](const unsigned char* b, const unsigned char* e) {
    return std::span<const uint8_t>(b, static_cast<size_t>(e - b));
  };
  static const EmbeddedFont fonts[] = {
      {"atkinson-regular", s(qv_ui_font_atk_regular, qv_ui_font_atk_regular_end)},
      {"atkinson-medium", s(qv_ui_font_atk_medium, qv_ui_font_atk_medium_end)},
      {"atkinson-semibold", s(qv_ui_font_atk_semibold, qv_ui_font_atk_semibold_end)},
      {"atkinson-bold", s(qv_ui_font_atk_bold, qv_ui_font_atk_bold_end)},
      {"atkinson-extrabold", s(qv_ui_font_atk_extrabold, qv_ui_font_atk_extrabold_end)},
      {"b612-mono-regular", s(qv_ui_font_b612_regular, qv_ui_font_b612_regular_end)},
      {"b612-mono-bold", s(qv_ui_font_b612_bold, qv_ui_font_b612_bold_end)},
      {"phosphor", s(qv_ui_font_phosphor, qv_ui_font_phosphor_end)},
  };
  return fonts;
}

// install() asks the icon font for these code points alone, so a newly used icon has to be added
// here. Zero must not appear, because it ends the range list built from them.
std::span<const char16_t> icon_code_points() {
  static const char16_t points[] = {0xE030, 0xE036, 0xE038, 0xE06C, 0xE094, 0xE0A0, 0xE0A4, 0xE0B2, 0xE0E6, 0xE10A, 0xE136, 0xE138, 0xE13A, 0xE13C, 0xE150, 0xE154, 0xE182, 0xE184, 0xE18A, 0xE18C, 0xE198, 0xE1A0, 0xE1AC, 0xE1B6, 0xE1C8, 0xE1CA, 0xE1D0, 0xE1D6, 0xE1DA, 0xE1DC, 0xE1EC, 0xE1FC, 0xE1FE, 0xE20C, 0xE210, 0xE218, 0xE220, 0xE224, 0xE228, 0xE230, 0xE232, 0xE23A, 0xE248, 0xE256, 0xE272, 0xE29A, 0xE2A2, 0xE2B8, 0xE2C2, 0xE2C6, 0xE2C8, 0xE2CE, 0xE2D2, 0xE2D8, 0xE2DC, 0xE2E2, 0xE2F0, 0xE2F6, 0xE30C, 0xE316, 0xE344, 0xE39A, 0xE39C, 0xE39E, 0xE3B4, 0xE3D0, 0xE3D2, 0xE3DC, 0xE3DE, 0xE3E8, 0xE40A, 0xE40C, 0xE428, 0xE42A, 0xE434, 0xE45E, 0xE466, 0xE46C, 0xE47C, 0xE492, 0xE4A6, 0xE4AA, 0xE4C0, 0xE4C2, 0xE4E0, 0xE4E2, 0xE4F6, 0xE4F8, 0xE522, 0xE532, 0xE534, 0xE564, 0xE5A4, 0xE5A6, 0xE5D4, 0xE5DE, 0xE602, 0xE604, 0xE606, 0xE616, 0xE628, 0xE63A, 0xE69A, 0xE6A2, 0xE6B6, 0xE6B8, 0xE6D0, 0xE6D4, 0xE6EE, 0xE6F0, 0xE712, 0xE750, 0xE756, 0xE7BC, 0xE7EA, 0xE86E, 0xE872, 0xE946, 0xE9CC, 0xE9F4, 0xEA9A, 0xEADC, 0xEAE0, 0xEAF0, 0xEB00, 0xEB5A, 0xEB7A, 0xEBB6, 0xEBC6, 0xEC54, 0xEC7C, 0xEC8C, 0xECA0, 0xECE0, 0xED0A, 0xED3E};
  return points;
}

}  // namespace qv_ui::fonts
