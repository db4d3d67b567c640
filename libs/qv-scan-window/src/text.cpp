// The window's text helpers, its failure log, the steps-width store, the
// Scan button of the host toolbars and the temporary export folder.
#include <stdlib.h>

#include <cmath>
#include <system_error>

#include "popup/kit.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_scan_window_ftl.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_scan_window {

const qv_i18n::FileSource& assets() { return ftl_files(); }

// The static reference makes registration run once, on the first call, even when several threads
// arrive together.
const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-scan-ui", ftl_files());
  return l;
}

// Calls loader first, as do tr_n and tr_a, so the texts are registered before the lookup and
// callers need no setup step.
std::string t(std::string_view key) {
  (void)loader();
  return qv_i18n::tr(key);
}

std::string tr_n(std::string_view key, std::string_view n) {
  (void)loader();
  return qv_i18n::tr_args(key, {qv_i18n::Arg{"n", n}});
}

std::string tr_a(std::string_view key, std::initializer_list<qv_i18n::Arg> args) {
  (void)loader();
  return qv_i18n::tr_args(key, args);
}

void caption(qv_ui::Ui& ui, std::string_view text) {
  // A very narrow panel still wraps at 40, so the text can run wider than the space left.
  const float wrap = std::max(ui.available().x, 40.0f);
  // Measured with the same size and wrap width as the painting below; if they differ, the text no
  // longer fits its allocated box.
  const qv_ui::Vec2 size = ui.text_size_wrapped(text, 12.0f, wrap);
  qv_ui::Response r = ui.allocate_exact_size(size, qv_ui::Sense::Hover, text);
  const qv_ui::Color c = ui.enabled() ? qv_ui::theme::colors(ui).text_secondary : qv_ui::theme::colors(ui).text_disabled;
  ui.painter().text_wrapped(r.rect.min, 12.0f, wrap, c, text);
  ui.describe(r, qv_ui::Role::Label, text, ui.enabled());
}

// Divides the colour channels by alpha, undoing premultiplication. A red of 64 with alpha 128
// becomes 128, or about 0.502. Alpha 0 returns early because it cannot be divided by, and 255
// because nothing would change.
std::array<float, 4> scene_color(qv_ui::Color c) {
  if (c.a == 0 || c.a == 255) return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
  auto un = [&](uint8_t v) {
    // The clamp covers a channel larger than its alpha, which would otherwise come out above 1.
    const float x = std::clamp(std::floor(float(v) * 255.0f / float(c.a) + 0.5f), 0.0f, 255.0f);
    return x / 255.0f;
  };
  return {un(c.r), un(c.g), un(c.b), c.a / 255.0f};
}

// Applies the sRGB decoding curve to the colour only, after the alpha division; 0.5 becomes about
// 0.214. Alpha is not gamma encoded, so it passes through.
std::array<float, 4> scene_linear(qv_ui::Color c) {
  auto s = scene_color(c);
  auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  return {lin(s[0]), lin(s[1]), lin(s[2]), s[3]};
}

bool advanced(const qv_ui::Ui& ui) {
  // Reads as off until a value has been stored under this id.
  return ui.ctx().temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
}

std::string_view role_name(ScanRole r) {
  switch (r) {
    case ScanRole::Upper: return "upper";
    case ScanRole::Lower: return "lower";
    case ScanRole::Bite: return "bite";
  }
  // Reached only by a value outside the enumerators; such a role is named as the upper scan.
  return "upper";
}

// The match is exact and case sensitive, so "Upper" gives no role. Keep it in step with role_name.
std::optional<ScanRole> role_from_name(std::string_view n) {
  if (n == "upper") return ScanRole::Upper;
  if (n == "lower") return ScanRole::Lower;
  if (n == "bite") return ScanRole::Bite;
  return std::nullopt;
}

std::vector<ScanRole> every_role() {
  std::vector<ScanRole> all(3);
  all[0] = ScanRole::Upper;
  all[1] = ScanRole::Lower;
  all[2] = ScanRole::Bite;
  return all;
}

// An empty list means no restriction, so the result is never empty.
std::vector<ScanRole> ScanTarget::offered() const { return roles.empty() ? every_role() : roles; }

// --- the failure log -------------------------------------------------------

LogClass log_class(std::string_view command, const ScanFailure& f) {
  using L = LogClass::Level;
  const std::string& c = f.code;
  // Must come before the prefix test below, or "turntable-busy" would be logged as a rig error. An
  // invalid state is quiet only when closing; from scan.start it is an error.
  if (c == "busy" || c == "turntable-busy" || c == "cancelled" || (c == "invalid-state" && command == "scan.close"))
    return {L::None, {}};
  // Either the code or the command can point to the rig: "ble-timeout" from scan.connect counts as
  // turntable.
  const bool rig = c.starts_with("turntable") || c.starts_with("ble") || c.starts_with("rig") ||
                   command.starts_with("turntable.");
  static constexpr std::string_view kWarn[] = {"device-not-found", "not-connected", "turntable-not-connected",
                                               "ble-no-adapter", "ble-adapter-off", "ble-not-found",
                                               "sdk-missing", "platform-unsupported", "platform-capture-denied",
                                               "rig-uncalibrated", "calibration-no-object", "invalid-params",
                                               "empty"};
  // Whole codes are compared, so "ble-not-found" is a warning while "ble-timeout" stays an error.
  const bool warn = std::ranges::find(kWarn, std::string_view(c)) != std::end(kWarn);
  return {warn ? L::Warning : L::Error, rig ? "turntable" : "scan"};
}

void log_failure(std::string_view command, const ScanFailure& f) {
  const LogClass k = log_class(command, f);
  if (k.level == LogClass::Level::None) return;
  namespace layer = qv_diagnostics::layer;
  const std::string message = std::string(command) + ": " + f.detail;
  // Kept in a local because the log fields only view the string. The prefix is "scan." for
  // turntable failures as well.
  const std::string code = "scan." + f.code;
  if (k.level == LogClass::Level::Warning)
    layer::log(spdlog::level::warn, "qv_scan_ui", message,
               {{"code", std::string_view(code)}, {"source", std::string_view(k.source)}, {"command", command},
                {"diag", true}});
  else
    layer::log(spdlog::level::err, "qv_scan_ui", message,
               {{"code", std::string_view(code)}, {"source", std::string_view(k.source)}, {"command", command}});
}

// --- the steps-panel width ---------------------------------------------------

namespace {
// One store for the process. width stays empty until something sets it, and resized marks a user's
// change that has not been collected yet.
struct WidthStore {
  std::mutex lock;
  std::optional<float> width;
  bool resized = false;
};
WidthStore& width_store() {
  static WidthStore s;
  return s;
}
}  // namespace

float steps_width() {
  auto& s = width_store();
  std::lock_guard g(s.lock);
  // Falls back to the design token while no width is stored.
  return s.width.value_or(qv_ui::tokens().size.scan_steps_width);
}

void set_steps_width(float width, bool by_user) {
  auto& s = width_store();
  std::lock_guard g(s.lock);
  s.width = width;
  // A change made by code does not clear an earlier mark, so a user's resize is still reported
  // afterwards.
  if (by_user) s.resized = true;
}

void restore_steps_width(float width) {
  // std::clamp would let NaN through and it would be stored, so such input leaves the width as it
  // was.
  if (!std::isfinite(width)) return;
  const auto& sz = qv_ui::tokens().size;
  auto& s = width_store();
  std::lock_guard g(s.lock);
  // resized is left alone, so restoring a saved width is not reported as a change by the user.
  s.width = std::clamp(width, sz.scan_steps_min_width, sz.scan_steps_max_width);
}

// Hands out a resize once. After set_steps_width(410, true) the first call returns 410 and the
// next returns nothing until the user resizes again.
std::optional<float> take_resized_steps_width() {
  auto& s = width_store();
  std::lock_guard g(s.lock);
  if (!s.resized) return std::nullopt;
  s.resized = false;
  return s.width;
}

// --- the Scan button ------------------------------------------------------------

bool scan_button(qv_ui::Ui& ui, bool enabled) {
  bool clicked = false;
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    row.set_item_spacing(6);
    qv_ui::Response r = qv_ui::widgets::Button(t("scan-button"), qv_ui::widgets::ButtonKind::Secondary)
                            .with_icon("\uEBB6")
                            .with_enabled(enabled)
                            .show(row);
    kit::tooltip(row, r, t("scan-button-tip"));
    clicked = r.clicked && enabled;
    qv_ui::widgets::badge(row, qv_ui::widgets::BadgeTone::Accent, t("scan-alpha"));
  });
  return clicked;
}

// Computes the width without drawing, so it must follow scan_button when its label, fonts, spacing
// or badge change. The fixed parts add up to 78: a label of 40 and a badge of 30 give 148.
float scan_button_width(const qv_ui::Ui& ui) {
  const float text = ui.text_size_in(qv_ui::fonts::key(qv_ui::fonts::semibold(13).family), t("scan-button"), 13).x;
  const float badge = ui.text_size_in(qv_ui::fonts::key(qv_ui::fonts::medium(12).family), t("scan-alpha"), 12).x;
  return text + 24 + 32 + 6 + badge + 8 + 8;
}

// --- the export folder ---------------------------------------------------------

std::expected<std::shared_ptr<TempDir>, std::string> TempDir::create() {
  std::error_code ec;
  // The error_code overload reports a failure in ec, which becomes the returned message instead of
  // an exception.
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  // mkdtemp replaces the six X characters in place, so this must be a writable string, and it
  // holds the real path afterwards.
  std::string templ = (base / "quorvex-scan-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700: nobody else can read the scan.
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(std::generic_category().message(errno));
  // Shared ownership ties the folder to its users: the last one to let go deletes it with its
  // contents.
  return std::shared_ptr<TempDir>(new TempDir(templ));
}

TempDir::~TempDir() {
  std::error_code ec;
  // A failed removal ends up in ec and is dropped, because an exception must not leave a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qv_scan_window
