// The settings dialog: controls record changes while drawn; the frame
// applies them in order right after the modal.
#include <fmt/format.h>

#include "qv_app/app/app.hpp"
#include "qv_app/app/modal.hpp"
#include "qv_app/dialogs/settings_dialog.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_diagnostics/settings/settings.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_ui/toolkit/messages.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app {
namespace w = qv_ui::widgets;
using settings_dialog::Change;

namespace settings_dialog {

float width(float content_width) { return app::dialog_width(content_width, 460.0f); }

// The settings are only read: each control works on a local copy of its value and, when the user
// alters it, adds a Change to the returned list. Changes made in one frame are kept in drawing
// order, and with nothing touched the list is empty.
std::vector<Change> draw(qv_ui::Ui& ui, const config::Settings& s, qv_i18n::Lang lang) {
  std::vector<Change> out;
  const qv_ui::Palette p = qv_ui::theme::colors(ui);
  ui.set_item_spacing(8);
  const std::string semibold = qv_ui::fonts::key(qv_ui::fonts::semibold(13).family);
  ui.horizontal([&](qv_ui::Ui& row) {
    app::text(row, "\uE272", 22, p.text_secondary, false, qv_ui::fonts::key(qv_ui::fonts::icon(22).family));
    app::text(row, qv_i18n::tr("settings-title"), 18, p.text_primary, false,
              qv_ui::fonts::key(qv_ui::fonts::semibold(18).family));
  });
  const auto section = [&](std::string_view key) {
    app::space(ui, 4);
    w::hairline(ui);
    app::text(ui, qv_i18n::tr(key), 13, p.text_secondary, false, semibold);
  };
  const auto row = [&](std::string_view key, const std::function<void(qv_ui::Ui&)>& control) {
    ui.horizontal([&](qv_ui::Ui& r) {
      app::text(r, qv_i18n::tr(key), 13, p.text_primary);
      r.right_to_left(control);
    });
  };
  section("settings-general");
  row("language-switch", [&](qv_ui::Ui& r) {
    static const std::vector<std::string> kLangs{"EN", "IT"};
    // Index into kLangs: It is 1, and any other language shows as EN.
    size_t sel = lang == qv_i18n::Lang::It ? 1 : 0;
    if (w::segmented_impl(r, sel, kLangs, 28, std::nullopt).changed)
      out.push_back({Change::Kind::Language, sel == 1 ? qv_i18n::Lang::It : qv_i18n::Lang::En});
  });
  row("settings-theme", [&](qv_ui::Ui& r) {
    // The order must match the values of ThemePref, because the index is cast from it and back to
    // it below. The list is built anew on each draw so that its texts can follow a change of
    // language.
    const std::vector<std::string> themes{qv_ui::tr("ui-theme-dark"), qv_ui::tr("ui-theme-light"),
                                          qv_ui::tr("ui-theme-system")};
    size_t sel = static_cast<size_t>(s.theme);
    if (w::segmented_impl(r, sel, themes, 28, std::nullopt).changed) {
      Change c{Change::Kind::Theme};
      c.theme = static_cast<config::ThemePref>(sel);
      out.push_back(c);
    }
  });
  section("settings-workspace");
  // The toggle writes to this copy; the setting itself changes only when the Change is applied.
  bool adv = s.advanced;
  if (w::toggle_impl(ui, adv, qv_i18n::tr("settings-advanced"), true).changed) {
    Change c{Change::Kind::Advanced};
    c.on = adv;
    out.push_back(c);
  }
  app::text(ui, qv_i18n::tr("settings-advanced-desc"), 12, p.text_secondary, true);
  section("settings-updates");
  ui.horizontal([&](qv_ui::Ui& r) {
    bool chk = s.check_updates;
    if (w::toggle_impl(r, chk, qv_i18n::tr("update-setting-startup"), true).changed) {
      Change c{Change::Kind::CheckUpdates};
      c.on = chk;
      out.push_back(c);
    }
    r.right_to_left([&](qv_ui::Ui& rr) {
      if (w::Button(qv_i18n::tr("settings-check-now"), w::ButtonKind::Secondary).with_icon("\uE094").show(rr).clicked)
        out.push_back({Change::Kind::CheckNow});
    });
  });
  section("settings-privacy");
  // An unset choice shows as off, the same as a refusal; nothing is recorded until the user moves
  // the switch.
  bool diag = s.diagnostics == true;
  if (w::toggle_impl(ui, diag, qv_i18n::tr("diagnostics-setting"), true).changed) {
    Change c{Change::Kind::Diagnostics};
    c.on = diag;
    out.push_back(c);
  }
  app::space(ui, 8);
  ui.right_to_left([&](qv_ui::Ui& r) {
    if (w::Button(qv_i18n::tr("settings-close"), w::ButtonKind::Ghost).with_icon("\uE4F6").show(r).clicked)
      out.push_back({Change::Kind::Close});
  });
  return out;
}

}  // namespace settings_dialog

// Applying the changes after the modal keeps settings, language and theme the same for the whole
// drawing pass. The theme and the update check at startup are stored right here; language,
// advanced options and diagnostics go through their own setters.
void QuorvexApp::settings_dialog(qv_ui::Ui& root) {
  std::vector<Change> changes;
  const bool close = app::modal(root, "qv-settings", settings_dialog::width(root.max_rect().width()), [&](qv_ui::Ui& ui) {
    changes = settings_dialog::draw(ui, settings, qv_i18n::current());
  });
  // Closing through the modal does not drop the changes of this frame: the loop below still runs.
  if (close) settings_open = false;
  for (const Change& c : changes) {
    switch (c.kind) {
      case Change::Kind::Language: set_language(c.lang); break;
      case Change::Kind::Theme: {
        settings.theme = c.theme;
        // Mapped by name, so the two enums need not share their numbering; any value but Light and
        // System becomes Dark.
        const auto pref = c.theme == config::ThemePref::Light    ? qv_ui::ThemePreference::Light
                          : c.theme == config::ThemePref::System ? qv_ui::ThemePreference::System
                                                                 : qv_ui::ThemePreference::Dark;
        qv_ui::theme::set_mode(root.ctx(), pref);
        store.save_settings(settings);
        break;
      }
      case Change::Kind::Advanced: set_advanced(c.on); break;
      case Change::Kind::CheckUpdates:
        settings.check_updates = c.on;
        store.save_settings(settings);
        break;
      case Change::Kind::CheckNow:
        // The settings close first, so the check does not start behind this dialog.
        settings_open = false;
        check_for_updates();
        break;
      case Change::Kind::Diagnostics: set_diagnostics(c.on); break;
      case Change::Kind::Close: settings_open = false; break;
    }
  }
}

// Shared by the dialog and the control link. The choice goes to three places: the settings in
// memory, a flag in the UI context under advanced_ui_id, and the stored settings.
void QuorvexApp::set_advanced(bool on) {
  settings.advanced = on;
  // Without a UI context there is no flag to set and no frame to wake; the setting is still
  // stored.
  if (ctx) {
    ctx->set_temp_bool(qv_module_api::advanced_ui_id().hash, on);
    wake();
  }
  store.save_settings(settings);
  qv_diagnostics::layer::log(spdlog::level::info, "qv_app::settings_dialog",
                             fmt::format("{} advanced options and parameters", on ? "shown" : "hidden"));
}

qv_json::Value QuorvexApp::settings_summary() const {
  qv_json::Value j = settings.to_json();
  // Anything but an object is replaced by an empty one, so summary is given an object in either
  // case.
  return qv_diagnostics::settings::summary(j.is_object() ? j : qv_json::Value::object());
}

}  // namespace qv_app
