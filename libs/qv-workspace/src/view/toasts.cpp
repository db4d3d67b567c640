/*
 * Stacks the current toasts as cards in the lower right corner of the overlay area and draws them.
 * toasts_ui asks the workspace which toasts to present, lets layout compute the rectangles, then
 * paints each card and handles its close button. Cards refer to toasts by index, so the toast list
 * must not change until the drawing loop is done.
 */
#include "qv_workspace/view/toasts.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "qv_i18n/i18n.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/loader.hpp"

namespace qv_workspace::toasts {

// Fills the stack upwards from the bottom, starting with the last chosen toast. With the overlay's
// lower edge at 800, a plain card spans 716 to 760 and the next one ends at 708.
std::vector<Card> layout(const std::vector<workspace::ShownToast>& list, std::span<const size_t> chosen,
                         qv_ui::Rect overlay, const std::function<float(size_t, float)>& detail_height) {
  std::vector<Card> out;
  const float width = std::min(overlay.width(), 340.0f);
  const float left = overlay.max.x - width;
  float bottom = overlay.max.y - 40;
  for (size_t k = chosen.size(); k-- > 0;) {
    const size_t i = chosen[k];
    const workspace::ShownToast& t = list[i];
    float h = 44;
    // Detail text adds its height, capped at 90, to the base of 44, with a minimum of 60: text of
    // 10 gives 60, 30 gives 74 and 200 gives 134.
    if (t.toast.detail) h = std::max(std::min(detail_height(i, width - 80), 90.0f) + 44, 60.0f);
    const float top = bottom - h;
    // A toast that stays is placed even when it runs past the top edge. A skipped one leaves
    // bottom unchanged.
    if (top < overlay.min.y && !t.stays()) continue;  // the next older one tries the same place
    out.push_back({i, {{left, top}, {left + width, bottom}}});
    bottom = top - 8;
  }
  return out;
}

namespace {

using qv_module_api::ToastLevel;

const char* glyph(ToastLevel level) {
  switch (level) {
    case ToastLevel::Success: return "\uE184";
    case ToastLevel::Warning: return "\uE4E0";
    case ToastLevel::Error: return "\uE4E2";
    default: return "\uE2CE";
  }
}

}  // namespace

void toasts_ui(qv_ui::Ui& ui, qv_ui::Rect overlay, workspace::Workspace& ws) {
  loader();
  auto& list = ws.toasts;
  const auto chosen = ws.present_toasts(ui.ctx().input_time());
  const auto& pal = qv_ui::theme::colors(ui);
  const std::string icon_family = qv_ui::fonts::key(qv_ui::fonts::icon(20).family);
  const std::string semibold = qv_ui::fonts::key(qv_ui::fonts::semibold(13).family);
  // Dereferences the detail, so it may be called only for toasts that have one, as layout does.
  // Font size 12 and the wrap width of card width minus 80 have to match the drawing below, or the
  // measured height would not fit the text.
  auto detail_height = [&](size_t i, float wrap) {
    return ui.text_size_wrapped(*list[i].toast.detail, 12, wrap).y;
  };
  const auto cards = layout(list, chosen, overlay, detail_height);
  // Erasing is put off until after the loop, because it would shift the indices held by the
  // remaining cards.
  std::optional<size_t> dismissed;
  auto& p = ui.painter();
  for (const Card& c : cards) {
    const workspace::ShownToast& t = list[c.index];
    const qv_ui::Rect r = c.rect;
    const qv_ui::Color tone = t.toast.level == ToastLevel::Success   ? pal.status_success
                              : t.toast.level == ToastLevel::Warning ? pal.status_warning
                              : t.toast.level == ToastLevel::Error   ? pal.status_danger
                                                   : pal.select_blue;
    const std::string title = qv_i18n::tr(t.toast.text);
    const auto body = ui.interact(r, qv_ui::Sense::Hover, ui.make_id("qv-workspace-toast-body" + std::to_string(c.index)));
    ui.describe(body, qv_ui::Role::Label, t.toast.detail ? title + "\n" + *t.toast.detail : title);
    p.rect_filled(r, 6, pal.bg_raised);
    p.rect_stroke(r, 6, 1, pal.border_subtle);
    p.rect_filled({r.min, {r.min.x + 3, r.max.y}}, 6, tone);
    const qv_ui::Vec2 isz = ui.text_size_in(icon_family, glyph(t.toast.level), 20);
    p.text_in({r.min.x + 24 - isz.x / 2, r.min.y + 22 - isz.y / 2}, icon_family, 20, 0, tone, glyph(t.toast.level));
    const qv_ui::Vec2 tsz = ui.text_size_in(semibold, title, 13);
    p.text_in({r.min.x + 44, r.min.y + 22 - tsz.y / 2}, semibold, 13, 0, pal.text_primary, title);
    if (t.toast.detail) {
      // Cuts off detail text that is taller than the capped card.
      p.push_clip(r);
      p.text_wrapped({r.min.x + 44, r.min.y + 34}, 12, r.width() - 80, pal.text_secondary, *t.toast.detail);
      p.pop_clip();
    }
    const qv_ui::Vec2 cc{r.max.x - 18, r.min.y + 22};
    const qv_ui::Rect close{{cc.x - 12, cc.y - 12}, {cc.x + 12, cc.y + 12}};
    const auto resp = ui.interact(close, qv_ui::Sense::Click, ui.make_id("qv-workspace-toast" + std::to_string(c.index)));
    ui.describe(resp, qv_ui::Role::Button, qv_i18n::tr("close"));
    const qv_ui::Vec2 csz = ui.text_size_in(icon_family, "\uE4F6", 14);
    p.text_in({cc.x - csz.x / 2, cc.y - csz.y / 2}, icon_family, 14, 0, pal.text_secondary, "\uE4F6");
    if (resp.clicked) dismissed = c.index;
  }
  if (dismissed) list.erase(list.begin() + std::ptrdiff_t(*dismissed));
  // Asks for another frame while toasts remain, so they can expire without any user input.
  if (!list.empty()) ui.ctx().request_repaint_after(std::chrono::milliseconds(250), "toasts");
}

}  // namespace qv_workspace::toasts
