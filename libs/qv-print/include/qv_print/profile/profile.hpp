#pragma once
// Printer profiles: one resin printer as print preparation sees it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_print/machine/machine.hpp"

namespace qv_print::profile {

struct PrinterProfile {
  std::string id;
  std::string machine_name;
  uint32_t resolution_x = 0;
  uint32_t resolution_y = 0;
  double pixel_pitch_x_um = 0.0;
  double pixel_pitch_y_um = 0.0;
  std::array<float, 3> build_mm{};
  uint32_t layer_min_um = 0;
  uint32_t layer_max_um = 0;
  bool mirror_x = false;
  bool mirror_y = false;
  std::optional<machine::MachineParams> machine;
  bool validated = false;

  bool supports_layer_um(uint32_t layer_um) const { return layer_min_um <= layer_um && layer_um <= layer_max_um; }
  // Codes of the open warnings, in order; they never block printing.
  std::vector<std::string> warnings() const;
  bool operator==(const PrinterProfile&) const = default;
};

inline constexpr std::string_view kNotValidated = "print-profile-not-validated";

// The Elegoo Saturn 4 Ultra 16K with the "DENTAL 45" machine parameters.
PrinterProfile saturn_4_ultra_16k();
// Every known profile, in order.
std::vector<PrinterProfile> builtin();
// The message shown with a warning code for a profile; the code itself for
// a code without a message of its own.
std::string warning_message(std::string_view code, const PrinterProfile& p);

inline auto json_record(qv_json::Tag<PrinterProfile>) {
  using qv_json::field;
  using P = PrinterProfile;
  return qv_json::record<P>(
      "PrinterProfile", field("id", &P::id), field("machine_name", &P::machine_name),
      field("resolution_x", &P::resolution_x), field("resolution_y", &P::resolution_y),
      field("pixel_pitch_x_um", &P::pixel_pitch_x_um), field("pixel_pitch_y_um", &P::pixel_pitch_y_um),
      field("build_mm", &P::build_mm), field("layer_min_um", &P::layer_min_um),
      field("layer_max_um", &P::layer_max_um), field("mirror_x", &P::mirror_x), field("mirror_y", &P::mirror_y),
      qv_json::optional_field("machine", &P::machine), field("validated", &P::validated));
}

}  // namespace qv_print::profile
