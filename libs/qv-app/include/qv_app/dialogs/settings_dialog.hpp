#pragma once
// The settings dialog's recorded changes and its drawing, apart from the
// application object so that tests can drive them.
#include <vector>

#include "qv_app/config/config.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_app::settings_dialog {

struct Change {
  enum class Kind : uint8_t { Language = 0, Theme = 1, Advanced = 2, CheckUpdates = 3, CheckNow = 4, Diagnostics = 5,
                              Close = 6 };
  Kind kind = Kind::Close;
  qv_i18n::Lang lang = qv_i18n::Lang::En;
  config::ThemePref theme = config::ThemePref::Dark;
  bool on = false;
  bool operator==(const Change&) const = default;
};

// 460 at most, 320 at least (NaN: 460).
float width(float content_width);
// The dialog's content; the changes the user made in this frame, in order.
std::vector<Change> draw(qv_ui::Ui& ui, const config::Settings& s, qv_i18n::Lang lang);

}  // namespace qv_app::settings_dialog
