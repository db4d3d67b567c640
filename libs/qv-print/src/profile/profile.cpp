/*
 * Builds the built-in printer profile and turns its state into warning codes, which are expanded
 * to readable text separately.
 */
#include "qv_print/profile/profile.hpp"

namespace qv_print::profile {

std::vector<std::string> PrinterProfile::warnings() const {
  std::vector<std::string> out;
  if (!validated) out.emplace_back(kNotValidated);
  return out;
}

PrinterProfile saturn_4_ultra_16k() {
  PrinterProfile p;
  p.id = "saturn-4-ultra-16k";
  p.machine_name = "Saturn 4 Ultra 16K";
  p.resolution_x = 15120;
  p.resolution_y = 6230;
  p.pixel_pitch_x_um = 14.0;
  p.pixel_pitch_y_um = 19.0;
  // Matches resolution times pitch: 15120 * 14 um = 211.68 mm and 6230 * 19 um = 118.37 mm. Change
  // these values together.
  p.build_mm = {211.68f, 118.37f, 220.0f};
  p.layer_min_um = 10;
  p.layer_max_um = 200;
  p.mirror_x = false;
  p.mirror_y = false;
  p.machine = machine::MachineParams::dental_45();
  p.validated = false;
  return p;
}

std::vector<PrinterProfile> builtin() { return {saturn_4_ultra_16k()}; }

// An unknown code is returned unchanged, so the caller still has something to show.
std::string warning_message(std::string_view code, const PrinterProfile& p) {
  if (code == kNotValidated)
    return "the dimensional scale and the left/right orientation of printer profile " + p.id +
           " are not yet checked against the printer: verify the size of a test piece before use";
  return std::string(code);
}

}  // namespace qv_print::profile
