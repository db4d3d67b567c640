/*
 * Turns the vendor part of a scanner's status into one line of text, a tooltip and warning badges.
 * VendorLine::of passes the light and fast states through setting, joins both texts with the
 * calibration figures and gathers the notes into the tooltip. row builds that line anew on each
 * call and draws what the current mode calls for.
 */
#include "qv_scan_window/popup/vendor.hpp"

#include "popup/kit.hpp"
#include "qv_scan_window/popup.hpp"

namespace qv_scan_window::vendor {

// The flag in the result is true only for a state that starts with "error:"; a state outside the
// known lists still returns false.
std::pair<std::string, bool> setting(std::string_view name, std::string_view name_key, std::string_view state) {
  if (state.starts_with("error:")) {
    // Dropping the six characters of "error:" leaves the failure code, so "error:ble-timeout" is
    // explained by the message for "ble-timeout".
    const std::string why = t(ScanFailure(std::string(state.substr(6)), "").key());
    return {tr_a("scan-vendor-" + std::string(name) + "-error", {{"why", why}}), true};
  }
  static constexpr std::string_view kLight[] = {"on", "off", "unsupported"};
  static constexpr std::string_view kFast[] = {"applied", "pending", "off", "unsupported"};
  const std::span<const std::string_view> known = name == "light" ? std::span<const std::string_view>(kLight)
                                                                  : std::span<const std::string_view>(kFast);
  for (auto k : known)
    if (k == state) return {t("scan-vendor-" + std::string(name) + "-" + std::string(state)), false};
  // Shows an unknown state by its raw word, so a new one still reads as something.
  return {tr_a("scan-vendor-other", {{"name", t(name_key)}, {"state", state}}), false};
}

VendorLine VendorLine::of(const qv_scanner::VendorStatus& v) {
  const auto light = setting("light", "scan-vendor-name-light", v.fill_light);
  const auto fast = setting("fast", "scan-vendor-name-fast", v.fast_exposure);
  std::string source = v.calibration;
  // Only these four words have a translation here; other text goes into the line unchanged.
  if (source == "user" || source == "factory" || source == "estimate" || source == "factory-cached")
    source = t("scan-vendor-cal-" + source);
  const std::string cal = tr_a("scan-vendor-cal", {{"source", source},
                                                   {"fx", turntable::fixed(v.fx, 1)},
                                                   {"cx", turntable::fixed(v.cx, 1)},
                                                   {"cy", turntable::fixed(v.cy, 1)}});
  VendorLine out;
  out.text = light.first + " \u00B7 " + fast.first + " \u00B7 " + cal;
  auto add = [&](const std::string& part, const std::optional<std::string>& note) {
    if (!note) return;
    // The break goes in before each note but the first, so the tip has no stray empty line.
    if (!out.tip.empty()) out.tip += "\n";
    out.tip += part + ": " + *note;
  };
  add(light.first, v.fill_light_note);
  add(fast.first, v.fast_exposure_note);
  add(cal, v.calibration_note);
  out.failed = light.second || fast.second;
  // Tests the raw status word, because source may hold translated text by now.
  out.estimated = v.calibration == "estimate";
  return out;
}

void row(qv_ui::Ui& ui, const qv_scanner::VendorStatus& v, bool advanced) {
  const VendorLine line = VendorLine::of(v);
  // Outside advanced mode a healthy line takes no space at all.
  if (!advanced && !line.failed && !line.estimated) return;
  kit::space(ui, 4);
  ui.horizontal_wrapped([&](qv_ui::Ui& r) {
    r.set_item_spacing(10);
    namespace w = qv_ui::widgets;
    if (advanced) kit::tooltip(r, kit::text(r, line.text, qv_ui::fonts::medium(13), qv_ui::theme::colors(r).text_secondary), line.tip);
    if (line.estimated) kit::tooltip(r, w::badge_icon(r, w::BadgeTone::Warning, "\uE4E0", t("scan-vendor-warn-estimate")), line.tip);
    if (line.failed) kit::tooltip(r, w::badge_icon(r, w::BadgeTone::Warning, "\uE4E0", t("scan-vendor-warn-error")), line.tip);
  });
}

}  // namespace qv_scan_window::vendor
