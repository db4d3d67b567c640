/*
 * Turns the saved resin values into editable texts and, on Save, back into a resin. Each text goes
 * through a rule that yields an error or none, and the rules call the same parsers that read uses
 * afterwards, so a text that passes its rule also converts. show runs once a frame on the form's
 * own strings: it works out the errors, draws the fields, then the buttons, and hands the result
 * back as an action without storing anything itself. Errors stay hidden until the first press of
 * Save sets show_errors.
 */
#include "qv_print_window/form/form.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "qv_base/text.hpp"
#include "qv_print_window/messages.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_print_window::form {

namespace {

}  // namespace

std::string plain(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
  std::string s = buf;
  // Stripping stops at the point, so the zeros of the whole part survive: "30.000" becomes "30."
  // and then "30".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.0001 prints as "-0.000" and is stripped to "-0".
  if (s == "-0") s = "0";
  return s;
}

std::optional<float> number(std::string_view text) {
  std::string s(qv_base::trim_ascii(text));
  for (char& c : s)
    if (c == ',') c = '.';
  std::string_view v = s;
  // from_chars takes no leading plus, so it is removed here. A second sign has to be refused by
  // hand, or "+-5" would read as -5.
  if (v.starts_with('+')) {
    v.remove_prefix(1);
    if (v.starts_with('-') || v.starts_with('+')) return std::nullopt;
  }
  if (v.empty()) return std::nullopt;
  float out = 0.0f;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
  // The end check rejects leftovers: "2.5 s" stops at the space, and "1,234.5" has become
  // "1.234.5" and stops at the second point. from_chars also accepts "inf" and "nan", which the
  // finite check turns away.
  if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

uint32_t to_um(float mm) {
  const double u = std::round(static_cast<double>(mm) * 1000.0);
  // Written as a negated comparison so that NaN, which compares false with everything, lands here
  // too. Both limits must come before the cast, since converting a value outside the target's
  // range is undefined.
  if (!(u > 0.0)) return 0;
  if (u >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(u);
}

std::optional<uint32_t> count(std::string_view text) {
  std::string_view v = qv_base::trim_ascii(text);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    // Checked after each digit, so n is at most 4294967295 before the next multiplication and the
    // 64-bit sum cannot wrap however long the text is.
    if (n > 4294967295ull) return std::nullopt;
  }
  return uint32_t(n);
}

std::optional<std::string> name_error(std::string_view text) {
  const std::string_view n = qv_base::trim_ascii(text);
  // The length is that of the trimmed name, which is also what read stores. The bytes of a
  // non-ASCII letter lie above 0x7e and fail the loop below.
  bool ok = !n.empty() && n.size() <= 31;
  for (unsigned char c : n) ok = ok && c >= 0x20 && c <= 0x7e;
  if (ok) return std::nullopt;
  return std::string("print-form-err-name");
}

std::optional<std::string> positive_error(std::string_view text) {
  const auto v = number(text);
  if (v && *v > 0.0f) return std::nullopt;
  return std::string("print-form-err-positive");
}

std::optional<std::string> zero_or_more_error(std::string_view text) {
  const auto v = number(text);
  if (v && *v >= 0.0f) return std::nullopt;
  return std::string("print-form-err-zero-or-more");
}

std::optional<std::string> count_error(std::string_view text) {
  if (count(text)) return std::nullopt;
  return std::string("print-form-err-count");
}

ResinForm ResinForm::from_resin(const std::optional<resin::Resin>& r) {
  ResinForm f;
  // Without a resin the fields start empty, and show_errors is false, so a new form does not open
  // full of errors.
  if (!r) return f;
  f.name = r->name;
  // 50 µm becomes "0.05", which layer_error and read turn back into 50. The float fields are
  // rounded to three decimals here, so saving an unedited form stores the rounded values.
  f.layer_mm = plain(static_cast<float>(r->layer_um) / 1000.0f);
  f.exposure_s = plain(r->exposure_s);
  f.bottom_exposure_s = plain(r->bottom_exposure_s);
  f.bottom_layers = std::to_string(r->bottom_layers);
  f.rest_s = plain(r->rest_s);
  f.density_g_ml = plain(r->density_g_ml);
  return f;
}

std::optional<std::string> ResinForm::layer_error(std::string_view text, const qv_print::profile::PrinterProfile& p) {
  // The printer is asked about whole micrometres, the same value read stores: "0,0504" is judged
  // as 50. An unreadable text and an unsupported height share one message.
  if (const auto v = number(text); v && p.supports_layer_um(to_um(*v))) return std::nullopt;
  return tr("print-form-err-layer", {{"min", plain(static_cast<float>(p.layer_min_um) / 1000.0f)},
                                     {"max", plain(static_cast<float>(p.layer_max_um) / 1000.0f)}});
}

std::optional<resin::Resin> ResinForm::read(const qv_print::profile::PrinterProfile& p) const {
  // This check guards the dereferences below: each parser is known to return a value only because
  // its rule has passed on the same text.
  if (name_error(name) || layer_error(layer_mm, p) || positive_error(exposure_s) || positive_error(bottom_exposure_s) ||
      count_error(bottom_layers) || zero_or_more_error(rest_s) || positive_error(density_g_ml))
    return std::nullopt;
  resin::Resin r;
  r.name = std::string(qv_base::trim_ascii(name));
  r.layer_um = to_um(*number(layer_mm));
  r.exposure_s = *number(exposure_s);
  r.bottom_exposure_s = *number(bottom_exposure_s);
  r.bottom_layers = *count(bottom_layers);
  r.rest_s = *number(rest_s);
  r.density_g_ml = *number(density_g_ml);
  return r;
}

std::optional<view::Act> ResinForm::show(qv_ui::Ui& ui, const qv_print::profile::PrinterProfile& p, bool can_cancel) {
  namespace w = qv_ui::widgets;
  caption(ui, t("print-form-intro"));
  ui.allocate_space({0, 8});
  auto shown = [&](std::optional<std::string> key) -> std::optional<std::string> {
    if (!show_errors || !key) return std::nullopt;
    return t(*key);
  };
  // The view points into the string it is given, so the errors below are named locals that outlive
  // the drawing calls.
  auto opt = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  const auto name_err = shown(name_error(name));
  // Already translated, because its message carries the printer's limits; passing it through shown
  // would look the finished text up as a key.
  const auto layer_err = show_errors ? layer_error(layer_mm, p) : std::nullopt;
  const auto exp_err = shown(positive_error(exposure_s));
  const auto bexp_err = shown(positive_error(bottom_exposure_s));
  const auto count_err = shown(count_error(bottom_layers));
  const auto rest_err = shown(zero_or_more_error(rest_s));
  const auto dens_err = shown(positive_error(density_g_ml));
  const std::string name_hint = t("print-form-name-hint");
  w::text_input(ui, t("print-form-name"), name, name_hint, std::nullopt, opt(name_err));
  ui.allocate_space({0, 4});

  struct Cell {
    const char* label;
    std::string* text;
    const char* hint;
    const char* help;
    const std::optional<std::string>* error;
  };
  // The cells point at the form's own strings, so typing in a field edits the form directly. The
  // errors were computed before the fields are drawn, so an edit changes its error in the next
  // frame.
  const Cell cells[3][2] = {
      {{"print-form-layer", &layer_mm, "0.05", nullptr, &layer_err},
       {"print-form-exposure", &exposure_s, "2.5", nullptr, &exp_err}},
      {{"print-form-bottom-exposure", &bottom_exposure_s, "30", "print-form-bottom-exposure-help", &bexp_err},
       {"print-form-bottom-layers", &bottom_layers, "4", nullptr, &count_err}},
      {{"print-form-rest", &rest_s, "1", "print-form-rest-help", &rest_err},
       {"print-form-density", &density_g_ml, "1.1", nullptr, &dens_err}}};
  for (const auto& row : cells) {
    const qv_ui::Rect avail = ui.available_rect();
    const float gap = 12;
    // With 412 points available each column gets (412 - 12) / 2 = 200 and the second starts 212 to
    // the right. Below 92 points the columns keep 40 each and run past the right edge.
    const float half = std::max((avail.width() - gap) / 2, 40.0f);
    qv_ui::Rect used{avail.min, avail.min};
    for (int c = 0; c < 2; ++c) {
      const Cell& cell = row[c];
      const qv_ui::Rect r{{avail.min.x + float(c) * (half + gap), avail.min.y},
                          {avail.min.x + float(c) * (half + gap) + half, avail.max.y}};
      const std::string label = t(cell.label);
      const qv_ui::Rect u = ui.child(r, [&](qv_ui::Ui& col) {
        // The help is the field's tooltip: an always-on line would crowd the form.
        const qv_ui::Response f = w::text_input(col, label, *cell.text, cell.hint, std::nullopt, opt(*cell.error));
        if (cell.help) w::on_hover_text(col, f, t(cell.help));
      });
      used.max.x = std::max(used.max.x, u.max.x);
      used.max.y = std::max(used.max.y, u.max.y);
    }
    // Both columns start at the same top, so the layout moves on once, past the taller one; an
    // error under one field then pushes the next row down without overlap.
    ui.advance_past(used);
    ui.allocate_space({0, 4});
  }
  ui.allocate_space({0, 10});
  std::optional<view::Act> out;
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(8);
    if (w::Button(t("print-form-save"), w::ButtonKind::Primary).show(row).clicked) {
      // Set before reading, so a refused Save leaves out empty and the next frame shows which
      // fields are wrong.
      show_errors = true;
      if (auto r = read(p)) out = view::act::FormDone{std::move(*r)};
    }
    // The button is drawn before out is tested, so it does not vanish in the frame of a valid
    // Save, and Save wins if both report a click.
    if (can_cancel && w::Button(t("print-form-cancel"), w::ButtonKind::Secondary).show(row).clicked && !out)
      out = view::act::FormDone{std::nullopt};
  });
  return out;
}

}  // namespace qv_print_window::form
