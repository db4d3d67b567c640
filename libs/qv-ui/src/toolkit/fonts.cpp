/*
 * Ties the toolkit's weights and text styles to font families and hands the embedded fonts to the
 * context. definitions() lists the faces of each family by name, and install() resolves those
 * names to bytes and passes them on under key(). The FontId helpers refer to families by the same
 * strings, so a name used there must also be registered in definitions().
 */
#include "qv_ui/toolkit/fonts.hpp"

#include <algorithm>

#include "font_data.hpp"

namespace qv_ui::fonts {

// The proportional family has the empty key. A named family called "monospace" would get the same
// key as the built-in one.
std::string key(const Family& f) {
  switch (f.kind) {
    case Family::Kind::Proportional: return "";
    case Family::Kind::Monospace: return "monospace";
    case Family::Kind::Named: return f.name;
  }
  return "";
}

FontDefinitions definitions() {
  FontDefinitions d;
  for (const EmbeddedFont& f : embedded_fonts()) d.font_data.push_back({std::string(f.name), f.data});
  // The icon font follows the text face in each of these families.
  auto text = [&](Family fam, std::string primary) {
    d.families.push_back({std::move(fam), {std::move(primary), "phosphor"}});
  };
  text(Family::proportional(), "atkinson-regular");
  text(Family::monospace(), "b612-mono-regular");
  for (const char* n : {"atkinson-medium", "atkinson-semibold", "atkinson-bold", "atkinson-extrabold", "b612-mono-bold"})
    text(Family::named(n), n);
  d.families.push_back({Family::named("phosphor"), {"phosphor"}});
  return d;
}

void install(Context& ctx) {
  const FontDefinitions d = definitions();
  // An unknown name gives an empty span, and the loop below then leaves that face out instead of
  // failing.
  auto data = [&](const std::string& name) {
    auto it = std::find_if(d.font_data.begin(), d.font_data.end(), [&](const FontData& f) { return f.name == name; });
    return it == d.font_data.end() ? std::span<const uint8_t>{} : it->data;
  };
  // The icon font brings only the icons the program draws, one range each.
  std::vector<char16_t> icons;
  for (char16_t c : icon_code_points()) {
    // Ranges are pairs of first and last, both included, so one icon is its code point twice:
    // 0xE030, 0xE030. The zero after the loop ends the list.
    icons.push_back(c);
    icons.push_back(c);
  }
  icons.push_back(0);
  std::vector<FontFamilyFaces> fams;
  for (const auto& [fam, list] : d.families) {
    FontFamilyFaces f{key(fam), {}};
    for (const std::string& n : list) {
      FontFace face{data(n), {}};
      if (n == "phosphor") face.ranges = icons;
      if (!face.data.empty()) f.faces.push_back(std::move(face));
    }
    fams.push_back(std::move(f));
  }
  ctx.set_fonts(fams);
}

FontId medium(float size) { return {size, Family::named("atkinson-medium")}; }
FontId semibold(float size) { return {size, Family::named("atkinson-semibold")}; }
FontId bold(float size) { return {size, Family::named("atkinson-bold")}; }
FontId extrabold(float size) { return {size, Family::named("atkinson-extrabold")}; }
FontId mono_bold(float size) { return {size, Family::named("b612-mono-bold")}; }
FontId icon(float size) { return {size, Family::named("phosphor")}; }

Family family(Weight w) {
  switch (w) {
    case Weight::Regular: return Family::proportional();
    case Weight::Medium: return Family::named("atkinson-medium");
    case Weight::Semibold: return Family::named("atkinson-semibold");
    case Weight::Bold: return Family::named("atkinson-bold");
    case Weight::Extrabold: return Family::named("atkinson-extrabold");
  }
  return Family::proportional();
}

FontId ui_weight(float size, Weight w) { return {size, family(w)}; }

FontId style(const TextStyleToken& t) {
  switch (t.family) {
    case FamilyToken::Ui: return ui_weight(t.size, t.weight);
    case FamilyToken::Mono:
      // Mono has two cuts: weights below Bold use the regular one, Bold and above the bold one.
      // The comparison relies on Weight's values rising from light to heavy.
      return t.weight >= Weight::Bold ? mono_bold(t.size) : FontId{t.size, Family::monospace()};
    case FamilyToken::Icons: return icon(t.size);
  }
  return {t.size, Family::proportional()};
}

}  // namespace qv_ui::fonts
