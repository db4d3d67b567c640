#pragma once
// The resin form: one text per value exactly as typed, read into numbers
// only by the field rules and on Save. Numbers accept a decimal comma and
// surrounding spaces and are shown with at most three decimals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv_print/profile/profile.hpp"
#include "qv_print_window/resin/resin.hpp"
#include "qv_print_window/view/act.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_print_window::form {

// Three decimals, trailing zeros and point dropped: 2.3456 -> "2.346", 30 -> "30".
std::string plain(float v);
// Trimmed, "," read as ".", a complete finite decimal number; else none.
std::optional<float> number(std::string_view text);
// Millimetres to whole micrometres, half away from zero, saturating (NaN
// and negatives give 0).
uint32_t to_um(float mm);
// "+"? digits of 0..4294967295 after trimming; else none.
std::optional<uint32_t> count(std::string_view text);

// The message key of each rule's error, or none when the text passes.
std::optional<std::string> name_error(std::string_view text);
std::optional<std::string> positive_error(std::string_view text);
std::optional<std::string> zero_or_more_error(std::string_view text);
std::optional<std::string> count_error(std::string_view text);

struct ResinForm {
  std::string name, layer_mm, exposure_s, bottom_exposure_s, bottom_layers, rest_s, density_g_ml;
  bool show_errors = false;

  static ResinForm from_resin(const std::optional<resin::Resin>& r);
  // The translated layer error for the printer, or none.
  static std::optional<std::string> layer_error(std::string_view text, const qv_print::profile::PrinterProfile& p);
  // The resin of the texts when every rule passes.
  std::optional<resin::Resin> read(const qv_print::profile::PrinterProfile& p) const;
  // Draws the form; FormDone with the resin on a valid Save, without one on
  // Cancel (offered only when `can_cancel`).
  std::optional<view::Act> show(qv_ui::Ui& ui, const qv_print::profile::PrinterProfile& p, bool can_cancel);
  bool operator==(const ResinForm&) const = default;
};

}  // namespace qv_print_window::form
