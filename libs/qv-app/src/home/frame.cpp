/*
 * Paints the whole home screen in one pass: canvas, top bar with navigation labels, status bar,
 * then a row of module cards that share the body width equally. The bars come first because the
 * body rectangle is derived from their edges. Every position follows from the root's rectangle, so
 * a resize needs no extra handling, and nothing is kept between calls. The navigation labels are
 * only painted here; no input is read.
 */
#include "qv_app/home/frame.hpp"

#include "qv_app/loader.hpp"
#include "qv_base/version.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app::home {
namespace {

using qv_ui::Rect;
using qv_ui::Vec2;

void text(qv_ui::Ui& ui, Vec2 at, const qv_ui::fonts::FontId& font, qv_ui::Color c, std::string_view s,
          float wrap = 0) {
  ui.painter().text_in(at, qv_ui::fonts::key(font.family), font.size, wrap, c, s);
}

void card(qv_ui::Ui& ui, const qv_ui::Palette& p, Rect r, const modules::ModuleInfo& m) {
  ui.painter().rect_filled(r, 8.0f, m.installed() ? p.bg_raised : p.bg_panel);
  ui.painter().rect_stroke(r, 8.0f, 1.0f, p.border_subtle);
  const Rect tile = Rect::from_min_size({r.min.x + 16, r.min.y + 16}, {48, 48});
  ui.painter().rect_filled(tile, 8.0f, m.installed() ? p.accent_amber : p.bg_sunken);
  text(ui, {tile.min.x + 11, tile.min.y + 13}, qv_ui::fonts::bold(18), m.installed() ? p.accent_amber_on : p.text_secondary,
       m.code);
  text(ui, {r.min.x + 80, r.min.y + 18}, qv_ui::fonts::semibold(18), p.text_primary, qv_i18n::tr(m.name_key));
  // The status key wins over the version, and a module with neither gets an empty badge.
  const std::string badge = m.status_key ? qv_i18n::tr(*m.status_key) : std::string(m.version.value_or(""));
  text(ui, {r.min.x + 80, r.min.y + 44}, qv_ui::fonts::medium(13), m.installed() ? p.text_secondary : p.status_warning,
       badge);
  // Only the description passes a wrap width: the card's width less the 16 margin on both sides.
  text(ui, {r.min.x + 16, r.min.y + 80}, qv_ui::fonts::medium(14), p.text_secondary, qv_i18n::tr(m.desc_key),
       r.width() - 32);
}

}  // namespace

void frame(qv_ui::Ui& root, std::span<const modules::ModuleInfo> cards) {
  const qv_ui::Palette& p = qv_ui::theme::colors(root);
  const Rect all = root.max_rect();
  auto& paint = root.painter();
  paint.rect_filled(all, 0.0f, p.bg_canvas);

  const Rect top{all.min, {all.max.x, all.min.y + kTopBarHeight}};
  paint.rect_filled(top, 0.0f, p.bg_panel);
  paint.line({top.min.x, top.max.y}, {top.max.x, top.max.y}, 1.0f, p.border_subtle);
  text(root, {top.min.x + 24, top.min.y + 16}, qv_ui::fonts::extrabold(20), p.text_primary, qv_i18n::tr("app-name"));
  float x = top.min.x + 160;
  for (std::string_view key : {"nav-home", "nav-support", "nav-new-project"}) {
    const std::string label = qv_i18n::tr(key);
    const bool current = key == std::string_view("nav-home");
    text(root, {x, top.min.y + 19}, qv_ui::fonts::semibold(15), current ? p.accent_amber_text : p.text_secondary, label);
    // Measured with the same family and size as the label drawn above, because the width sets both
    // the underline and the start of the next label: a label 40 wide at x = 160 puts the next one
    // at 160 + 40 + 32 = 232.
    const float w = root.text_size_in(qv_ui::fonts::key(qv_ui::fonts::semibold(15).family), label, 15).x;
    if (current) paint.rect_filled(Rect{{x, top.max.y - 3}, {x + w, top.max.y}}, 0.0f, p.accent_amber);
    x += w + 32;
  }

  const Rect status{{all.min.x, all.max.y - kStatusBarHeight}, all.max};
  paint.rect_filled(status, 0.0f, p.bg_panel);
  paint.line(status.min, {status.max.x, status.min.y}, 1.0f, p.border_subtle);
  text(root, {status.min.x + 24, status.min.y + 6}, qv_ui::fonts::medium(13), p.text_secondary,
       qv_i18n::tr_args("status-version", {{"version", qv_base::kVersion}}));

  const Rect body{{all.min.x + 40, top.max.y + 32}, {all.max.x - 40, status.min.y - 24}};
  text(root, body.min, qv_ui::fonts::bold(24), p.text_primary, qv_i18n::tr("home-title"));
  text(root, {body.min.x, body.min.y + 48}, qv_ui::fonts::semibold(16), p.text_secondary, qv_i18n::tr("home-modules"));
  const float gap = 16.0f;
  const size_t n = cards.size();
  // Without cards the width is 0, which avoids both the wrap-around of n - 1 in size_t and a
  // division by zero. A body 1000 wide with 4 cards gives (1000 - 48) / 4 = 238 for each.
  const float w = n ? (body.width() - gap * static_cast<float>(n - 1)) / static_cast<float>(n) : 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float cx = body.min.x + static_cast<float>(i) * (w + gap);
    card(root, p, Rect::from_min_size({cx, body.min.y + 80}, {w, 150}), cards[i]);
  }
  // Claims the full area in the layout in one step, after everything has been painted at absolute
  // positions.
  root.allocate_space(all.size());
}

}  // namespace qv_app::home
