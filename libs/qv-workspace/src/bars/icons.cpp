/*
 * Turns an icon's name into the text of its glyph by searching a fixed table, with a substitute
 * glyph for names it does not hold. It keeps no state and can be called at any time.
 */
#include <array>
#include <utility>

#include "qv_workspace/bars/bars.hpp"

namespace qv_workspace::icons {

// The result points into static data, so the caller may keep it without copying. A name must match
// exactly, including case and hyphens.
std::string_view glyph(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"path", "\uE39C"}, {"link", "\uE2E2"}, {"cube", "\uE1DA"}, {"tooth", "\uE9CC"}, {"timer", "\uE492"},
      {"stack", "\uE466"}, {"ruler", "\uE6B8"}, {"trash", "\uE4A6"}, {"gauge", "\uE628"}, {"broom", "\uEC54"},
      {"mouth", "\uE9CC"}, {"wrench", "\uE5D4"}, {"target", "\uE47C"}, {"shield", "\uE40A"}, {"scales", "\uE750"},
      {"faders", "\uE228"}, {"export", "\uEAF0"}, {"toolbox", "\uECA0"}, {"text-aa", "\uE6EE"},
      {"printer", "\uE3DC"}, {"map-pin", "\uE316"}, {"compass", "\uE1C8"}, {"scissors", "\uEAE0"},
      {"prohibit", "\uE3DE"}, {"wave-sine", "\uEA9A"}, {"paperclip", "\uE39A"}, {"intersect", "\uE2D2"},
      {"grid-nine", "\uEC8C"}, {"file-text", "\uE23A"}, {"crosshair", "\uE1D6"}, {"chart-bar", "\uE150"},
      {"magic-wand", "\uE6B6"}, {"mask-happy", "\uE9F4"}, {"dots-three", "\uE1FE"}, {"chart-line", "\uE154"},
      {"cube-focus", "\uED0A"}, {"stethoscope", "\uE7EA"}, {"play-circle", "\uE3D2"}, {"paint-brush", "\uE6F0"},
      {"list-checks", "\uEADC"}, {"folder-open", "\uE256"}, {"screwdriver", "\uE86E"}, {"circle-half", "\uE18C"},
      {"list-numbers", "\uE2F6"}, {"check-circle", "\uE184"}, {"bezier-curve", "\uEB00"},
      {"arrows-merge", "\uED3E"}, {"crown-simple", "\uE616"}, {"hand-pointing", "\uE29A"},
      {"upload-simple", "\uE4C0"}, {"pencil-simple", "\uE3B4"}, {"line-segments", "\uE6D4"},
      {"clipboard-text", "\uE198"}, {"calendar-check", "\uE712"}, {"calendar-blank", "\uE10A"},
      {"file-arrow-down", "\uE232"}, {"arrows-clockwise", "\uE094"}, {"arrow-fat-line-up", "\uE522"},
      {"pencil-simple-line", "\uEBC6"}, {"sliders-horizontal", "\uE434"}, {"identification-card", "\uE2C8"},
      {"arrows-out-cardinal", "\uE0A4"}, {"clock-counter-clockwise", "\uE1A0"},
      {"arrows-in-line-vertical", "\uE532"}, {"arrows-out-line-horizontal", "\uE534"},
  };
  // The table is searched from the top and the first match wins, so its order does not matter
  // while names are unique. Two names may share a glyph, as "tooth" and "mouth" do.
  for (const auto& [n, g] : table) {
    if (n == name) return g;
  }
  // An unknown name still gives something to draw, so callers need no check for an empty result.
  return "\uECE0";
}

}  // namespace qv_workspace::icons
