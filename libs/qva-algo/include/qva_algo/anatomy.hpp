#pragma once
// The dental vocabulary every aligner algorithm shares: arches, proximal
// surfaces, FDI sequences along an arch, neighbours, tooth names and the
// anatomical reference tables. Pure functions over constant tables.
//
// Arch order runs from the patient's right distal end to the left distal
// end: upper 18..11 then 21..28, lower 48..41 then 31..38.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"

namespace qva_algo::anatomy {

using qv_case::Fdi;

enum class Arch : uint8_t { Upper, Lower };
// Mesial: towards the midline; distal: away from it.
enum class Surface : uint8_t { Mesial, Distal };

constexpr auto json_enum(qv_json::Tag<Arch>) {
  return qv_json::enumeration<Arch>("Arch", {{Arch::Upper, "upper"}, {Arch::Lower, "lower"}});
}
constexpr auto json_enum(qv_json::Tag<Surface>) {
  return qv_json::enumeration<Surface>("Surface", {{Surface::Mesial, "mesial"}, {Surface::Distal, "distal"}});
}

// JSON Schemas: a "oneOf" of the string constants with their descriptions;
// the nullable arch also admits null.
qv_json::Value arch_schema(bool nullable = false);
qv_json::Value surface_schema();

// Quadrants 1, 2, 5, 6.
inline bool upper_quadrant(unsigned q) { return q == 1 || q == 2 || q == 5 || q == 6; }
// Quadrants 1, 4, 5, 8: the patient's right side.
inline bool right_quadrant(unsigned q) { return q == 1 || q == 4 || q == 5 || q == 8; }
inline unsigned quadrant(Fdi f) { return f.get() / 10u; }
inline unsigned position(Fdi f) { return f.get() % 10u; }
inline Arch arch_of(Fdi f) { return upper_quadrant(quadrant(f)) ? Arch::Upper : Arch::Lower; }
inline bool is_right(Fdi f) { return right_quadrant(quadrant(f)); }

// The 16 permanent teeth of the arch in arch order.
std::array<Fdi, 16> arch_order(Arch arch);
// The permanent teeth of the arch found in `present`, in arch order, once each.
std::vector<Fdi> arch_sequence(std::span<const Fdi> present, Arch arch);
// The order of marking by hand: arch order without the third molars (unless
// asked for) and without `leave_out`.
std::vector<Fdi> numbering_sequence(Arch arch, bool third_molars, std::span<const Fdi> leave_out);
// Neighbours along an arch-order sequence, on the tooth's own side (the two
// central incisors are each other's mesial neighbours).
std::optional<Fdi> distal_neighbor(std::span<const Fdi> seq, Fdi tooth);
std::optional<Fdi> mesial_neighbor(std::span<const Fdi> seq, Fdi tooth);

// "36 primo molare"
std::string tooth_name(Fdi tooth);
// (mesio-distal, bucco-lingual) crown widths in mm.
std::pair<double, double> typical_diameters(Fdi tooth);
// (crown, root) lengths in mm.
std::pair<double, double> crown_root_length(Fdi tooth);
// Proximal enamel thickness in mm: the thinner of the two reference sets
// where both have a value; third molars use the second molar's row.
double enamel_thickness(Fdi tooth, Surface surface);
// min(limit_mm, fraction * enamel thickness)
double max_ipr_surface(Fdi tooth, Surface surface, double limit_mm, double fraction);
// min(0.25 mm, half the enamel): 0.25 mm for every tooth of the tables.
double max_ipr_surface_default(Fdi tooth, Surface surface);

}  // namespace qva_algo::anatomy
