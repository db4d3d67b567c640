// The diagnostics consent: the first-start question and the one place
// where consent is given (the settings dialog's switch calls the same
// operation).
#include <random>

#include <fmt/format.h>

#include "qv_app/app/app.hpp"
#include "qv_app/app/modal.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_json/uuid.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app {
namespace w = qv_ui::widgets;

// Stores the choice in the settings and applies it to the running diagnostics object when there is
// one. That object's set_enabled then supplies the install id; without the object the id is worked
// out here. Turning off with no object leaves id empty, so the stored id is erased.
void QuorvexApp::set_diagnostics(bool on) {
  std::optional<std::string> id;
  if (diagnostics) {
    id = diagnostics->set_enabled(on);
  } else if (on) {
    // An id that is already stored is kept, so repeated calls with true don't replace it; a new
    // UUID is made only when there is none.
    id = settings.install_id ? settings.install_id : std::optional(qv_json::Uuid::new_v4().to_string());
  }
  settings.diagnostics = on;
  settings.install_id = id;
  store.save_settings(settings);
  // Each call settles the question, so a choice made elsewhere also dismisses an open consent
  // dialog.
  consent_open = false;
  support.diagnostics_preview.reset();
  qv_diagnostics::layer::log(spdlog::level::info, "qv_app::consent",
                             fmt::format("anonymous diagnostics turned {}", on ? "on" : "off"));
}

// The tick and the unfolded details are members because the dialog is rebuilt on each call; a
// local would lose them between frames.
void QuorvexApp::consent_dialog(qv_ui::Ui& root) {
  const qv_ui::Palette p = qv_ui::theme::colors(root);
  bool answered = false;
  const std::string icon_family = qv_ui::fonts::key(qv_ui::fonts::icon(14).family);
  const bool close = app::modal(root, "qv-diagnostics-consent", app::dialog_width(root.max_rect().width(), 520),
                                [&](qv_ui::Ui& ui) {
    ui.set_item_spacing(8);
    ui.horizontal([&](qv_ui::Ui& row) {
      app::text(row, "\uE40C", 22, p.select_blue, false, icon_family);
      app::text(row, qv_i18n::tr("diagnostics-consent-title"), 18, p.text_primary, false,
                qv_ui::fonts::key(qv_ui::fonts::semibold(18).family));
    });
    app::text(ui, qv_i18n::tr("diagnostics-consent-body"), 13, p.text_secondary, true);
    const auto section = [&](std::string_view title, std::string_view glyph, qv_ui::Color c,
                             std::initializer_list<std::string_view> rows) {
      app::text(ui, qv_i18n::tr(title), 13, p.text_primary, false, qv_ui::fonts::key(qv_ui::fonts::semibold(13).family));
      for (std::string_view k : rows)
        ui.horizontal([&](qv_ui::Ui& row) {
          app::text(row, glyph, 14, c, false, icon_family);
          app::text(row, qv_i18n::tr(k), 13, p.text_secondary, true);
        });
    };
    section("diagnostics-sent-title", "\uE182", p.status_success,
            {"diagnostics-sent-problems", "diagnostics-sent-system", "diagnostics-sent-id"});
    section("diagnostics-never-title", "\uE3DE", p.status_danger,
            {"diagnostics-never-data", "diagnostics-never-account", "diagnostics-never-files"});
    // Toggled before the test below, so a click shows or hides the details in the same frame.
    if (w::link(ui, qv_i18n::tr("diagnostics-details-link")).clicked) consent_details_open = !consent_details_open;
    if (consent_details_open) app::text(ui, qv_i18n::tr("diagnostics-details-body"), 13, p.text_secondary, true);
    app::space(ui, 4);
    w::checkbox(ui, consent_choice_on, qv_i18n::tr("diagnostics-consent-check"));
    app::text(ui, qv_i18n::tr("diagnostics-consent-later"), 13, p.text_secondary, true);
    app::space(ui, 8);
    if (w::Button(qv_i18n::tr("diagnostics-consent-continue"), w::ButtonKind::Primary).with_icon("\uE06C").show(ui).clicked)
      answered = true;
  });
  // Continue wins over a close in the same frame and passes on the tick as it stands, so
  // continuing unticked stores a refusal. Closing without an answer only hides the dialog and
  // leaves the settings as they were.
  if (answered)
    set_diagnostics(consent_choice_on);
  else if (close)
    consent_open = false;
}

}  // namespace qv_app
