#pragma once
// The "qv-print-ui" text domain (every text the print window shows) and the
// small drawing helpers every section of the window shares.
#include <initializer_list>
#include <string>
#include <string_view>

#include "qv_i18n/i18n.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"

namespace qv_print_window {

// Creates and registers the domain on the first call; later calls return it.
const qv_i18n::DomainLoader& loader();
// The built-in message files ("en/qv-print-ui.ftl", "it/qv-print-ui.ftl").
const qv_i18n::FileSource& assets();

// The message in the current language (the domain registered first).
std::string t(std::string_view key);
// With arguments, each already formatted as text.
std::string tr(std::string_view key, std::initializer_list<qv_i18n::Arg> args);

// A text broken into lines across the available width.
qv_ui::Response text_block(qv_ui::Ui& ui, std::string_view text, const qv_ui::fonts::FontId& font, qv_ui::Color c);
// A 12-point note in the secondary text colour.
qv_ui::Response caption(qv_ui::Ui& ui, std::string_view text);

}  // namespace qv_print_window
