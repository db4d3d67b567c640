/*
 * Looks up the print window's translated texts and lays out plain text blocks. Both lookup
 * functions register the embedded message files before they ask for a key.
 */
#include "qv_print_window/messages.hpp"

#include "qv_print_window_ftl.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_print_window {

const qv_i18n::FileSource& assets() { return ftl_files(); }

const qv_i18n::DomainLoader& loader() {
  // The static reference makes the registration run once, on the first lookup.
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-print-ui", ftl_files());
  return l;
}

std::string t(std::string_view key) {
  (void)loader();
  return qv_i18n::tr(key);
}

std::string tr(std::string_view key, std::initializer_list<qv_i18n::Arg> args) {
  (void)loader();
  return qv_i18n::tr_args(key, args);
}

qv_ui::Response text_block(qv_ui::Ui& ui, std::string_view text, const qv_ui::fonts::FontId& font, qv_ui::Color c) {
  const std::string family = qv_ui::fonts::key(font.family);
  // In a pane narrower than 40 the text still wraps at 40, never at zero or less.
  const float wrap = std::max(ui.available().x, 40.0f);
  qv_ui::Vec2 s = ui.text_size_in(family, text, font.size, wrap);
  // Empty text takes no width but keeps its measured height.
  if (text.empty()) s.x = 0;
  qv_ui::Response r =
      ui.allocate_exact_size({std::min(s.x, wrap), s.y}, qv_ui::Sense::Hover, std::string("qv-print-text:").append(text));
  ui.describe(r, qv_ui::Role::Label, text, ui.enabled());
  if (!text.empty()) ui.painter().text_in(r.rect.min, family, font.size, wrap, c, text);
  return r;
}

qv_ui::Response caption(qv_ui::Ui& ui, std::string_view text) {
  return text_block(ui, text, {12, qv_ui::fonts::Family::proportional()}, qv_ui::theme::colors(ui).text_secondary);
}

}  // namespace qv_print_window
