#include "qv_ui/toolkit/fonts.hpp"

namespace qv_ui::fonts {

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
      return t.weight >= Weight::Bold ? mono_bold(t.size) : FontId{t.size, Family::monospace()};
    case FamilyToken::Icons: return icon(t.size);
  }
  return {t.size, Family::proportional()};
}

}  // namespace qv_ui::fonts
