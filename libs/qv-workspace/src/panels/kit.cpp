/*
 * Draws the small building blocks that the workspace panels share: wrapped text, titles, cards,
 * label and value rows, collapsible groups and a scope that disables its content. Everything is
 * redrawn on each call, so the little state there is, a group's open flag and the advanced switch,
 * lives in the Ui context's temporary booleans. Callers pass the content as a callback, which runs
 * during the call, if at all.
 */
#include "qv_workspace/panels/kit.hpp"

#include "qv_module_api/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_workspace::kit {

namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;

void space(qv_ui::Ui& ui, float h) { ui.allocate_space({0, h}); }

void wrapped(qv_ui::Ui& ui, std::string_view text, float size, qv_ui::Color color, bool medium) {
  const auto font = medium ? fonts::medium(size) : fonts::ui_weight(size, qv_ui::Weight::Regular);
  const float width = std::max(ui.available().x, 40.0f);
  std::string line;
  auto flush = [&] {
    w::label(ui, line, font, color);
    line.clear();
  };
  size_t i = 0;
  // Splits on single spaces and fills each line greedily. A word wider than the line is never
  // broken: it gets a line of its own. The final word has no space after it, so end becomes
  // text.size() and the next i passes the loop bound.
  while (i <= text.size()) {
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    // Testing line for emptiness first keeps an overlong first word from flushing a blank label.
    if (!line.empty() && ui.text_size(candidate, size).x > width) {
      flush();
      candidate = std::string(word);
    }
    line = std::move(candidate);
    i = end + 1;
  }
  if (!line.empty()) flush();
}

void caption(qv_ui::Ui& ui, std::string_view text) {
  wrapped(ui, text, 12, qv_ui::theme::colors(ui).text_secondary);
}

void title(qv_ui::Ui& ui, std::string_view text, float size) {
  w::label(ui, text, fonts::semibold(size), qv_ui::theme::colors(ui).text_primary);
}

void warn_badge(qv_ui::Ui& ui, std::string text) {
  w::badge_icon(ui, w::BadgeTone::Warning, w::glyph::warning, std::move(text));
}

void card(qv_ui::Ui& ui, const std::function<void(qv_ui::Ui&)>& body) {
  w::Frame f;
  f.inner_margin = 11;  // the toolkit takes one margin: between the 12/10 the design asks
  f.corner_radius = qv_ui::CornerRadius::same(4);
  f.fill = qv_ui::theme::colors(ui).bg_raised;
  f.show(ui, [&](qv_ui::Ui& in) {
    in.set_item_spacing(6);
    body(in);
  });
  space(ui, 8);
}

void figure(qv_ui::Ui& ui, std::string_view label, std::string_view value) {
  const auto& pal = qv_ui::theme::colors(ui);
  ui.horizontal([&](qv_ui::Ui& row) {
    w::label(row, label, fonts::ui_weight(12, qv_ui::Weight::Regular), pal.text_secondary);
    row.right_to_left([&](qv_ui::Ui& r) { w::label(r, value, fonts::medium(12), pal.text_primary); });
  });
}

void collapsing(qv_ui::Ui& ui, std::string_view id, std::string_view title_text,
                const std::function<void(qv_ui::Ui&)>& body) {
  const uint64_t key = ui.make_id(std::string("qv-workspace-group:").append(id));
  bool open = ui.ctx().temp_bool(key).value_or(false);
  const auto& pal = qv_ui::theme::colors(ui);
  bool clicked = false;
  ui.with_id_salt(id, [&](qv_ui::Ui& u) {
    u.horizontal([&](qv_ui::Ui& row) {
      const auto caret = w::label(row, open ? "\uE136" : "\uE13A", fonts::icon(12), pal.text_secondary);
      const auto text = w::label(row, title_text, fonts::semibold(12), pal.text_primary);
      const qv_ui::Rect r{caret.rect.min, text.rect.max};
      clicked = row.interact(r, qv_ui::Sense::Click, row.make_id("header")).clicked;
    });
  });
  if (clicked) {
    // The flip comes before the body check, so a click shows or hides the body in the same pass,
    // while the caret, already drawn, follows on the next.
    open = !open;
    ui.ctx().set_temp_bool(key, open);
  }
  if (open) body(ui);
}

bool advanced(const qv_ui::Ui& ui) {
  return ui.ctx().temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
}
void set_advanced(qv_ui::Ui& ui, bool on) { ui.ctx().set_temp_bool(qv_module_api::advanced_ui_id().hash, on); }

void enabled_scope(qv_ui::Ui& ui, bool enabled, const std::function<void(qv_ui::Ui&)>& body) {
  const bool before = ui.enabled();
  // Nested scopes can only narrow: inside a disabled parent, enabled = true still leaves the
  // content disabled.
  ui.set_enabled(before && enabled);
  body(ui);
  ui.set_enabled(before);
}

}  // namespace qv_workspace::kit
