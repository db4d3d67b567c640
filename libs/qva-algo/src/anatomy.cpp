/*
 * Answers questions about teeth from their FDI number: order along the arch, neighbours, names,
 * typical sizes and how much enamel may be removed. Sequences are built in arch order by
 * arch_sequence or numbering_sequence, and the neighbour functions rely on that order to tell
 * mesial from distal. The size functions turn a tooth into a table row, upper or lower, and a
 * column by position. No state is kept beyond the constant tables.
 */
#include "qva_algo/anatomy.hpp"

#include <algorithm>

#include "qva_model/describe.hpp"

namespace qva_algo::anatomy {
namespace {

// Rows by position 1..8: upper, then lower.
constexpr double kDiameters[2][8][2] = {
    {{8.5, 7.0}, {6.5, 6.0}, {7.5, 8.0}, {7.0, 9.0}, {7.0, 9.0}, {10.0, 11.0}, {9.0, 11.0}, {8.5, 10.0}},
    {{5.0, 6.0}, {5.5, 6.5}, {7.0, 7.5}, {7.0, 7.5}, {7.0, 8.0}, {11.0, 10.5}, {10.5, 10.0}, {10.0, 9.5}},
};
// Same indexing as the table above: arch row, position minus one, then the pair in the order
// crown_root_length returns it.
constexpr double kCrownRoot[2][8][2] = {
    {{10.5, 13.0}, {9.0, 13.0}, {10.0, 17.0}, {8.5, 14.0}, {8.5, 14.0}, {7.5, 12.5}, {7.0, 11.5}, {6.5, 11.0}},
    {{9.0, 12.5}, {9.5, 14.0}, {11.0, 16.0}, {8.5, 14.0}, {8.0, 14.5}, {7.5, 14.0}, {7.0, 13.0}, {7.0, 11.0}},
};
// Set A (positions 1..7) and set B (1..5) as (mesial, distal); upper, lower.
constexpr double kEnamelA[2][7][2] = {
    {{1.24, 1.30}, {1.11, 1.10}, {1.45, 1.45}, {1.18, 1.16}, {1.16, 1.20}, {1.30, 1.41}, {1.35, 1.58}},
    {{1.03, 1.07}, {1.06, 1.07}, {1.31, 1.33}, {1.25, 1.12}, {1.20, 1.13}, {1.29, 1.38}, {1.32, 1.38}},
};
// Ends at position 5, so enamel_thickness must not read it for molars.
constexpr double kEnamelB[2][5][2] = {
    {{1.16, 1.15}, {1.07, 1.03}, {1.22, 1.20}, {1.06, 1.02}, {1.05, 1.09}},
    {{1.02, 1.02}, {1.02, 0.99}, {1.26, 1.12}, {1.07, 1.05}, {1.07, 1.10}},
};
// Indexed by position minus one, with the same names for both arches and both sides.
constexpr const char* kNames[8] = {"incisivo centrale", "incisivo laterale", "canino",         "primo premolare",
                                   "secondo premolare", "primo molare",      "secondo molare", "terzo molare"};

int arch_row(Fdi f) { return upper_quadrant(quadrant(f)) ? 0 : 1; }
// Valid tooth numbers have positions 1..8.
int pos_row(Fdi f) { return static_cast<int>(position(f)) - 1; }

bool contains(std::span<const Fdi> list, Fdi f) { return std::find(list.begin(), list.end(), f) != list.end(); }

std::optional<ptrdiff_t> index_of(std::span<const Fdi> seq, Fdi f) {
  auto it = std::find(seq.begin(), seq.end(), f);
  if (it == seq.end()) return std::nullopt;
  return it - seq.begin();
}

}  // namespace

qv_json::Value arch_schema(bool nullable) {
  return qva_model::enum_schema_of("An arch.",
                                   {{"upper", "Upper (maxillary) arch."}, {"lower", "Lower (mandibular) arch."}},
                                   nullable);
}

qv_json::Value surface_schema() {
  return qva_model::enum_schema_of("A proximal surface of a tooth.",
                                   {{"mesial", "Towards the midline."}, {"distal", "Away from the midline."}}, false);
}

std::array<Fdi, 16> arch_order(Arch arch) { return Fdi::permanent_arch(arch == Arch::Upper); }

// The result follows arch order whatever the order of present. Duplicates collapse, and teeth of
// the other arch are ignored.
std::vector<Fdi> arch_sequence(std::span<const Fdi> present, Arch arch) {
  std::vector<Fdi> out;
  for (Fdi f : arch_order(arch))
    if (contains(present, f)) out.push_back(f);
  return out;
}

// Starts from the full arch rather than from the teeth present. Without third molars and with an
// empty leave_out, 14 of the 16 teeth remain.
std::vector<Fdi> numbering_sequence(Arch arch, bool third_molars, std::span<const Fdi> leave_out) {
  std::vector<Fdi> out;
  for (Fdi f : arch_order(arch)) {
    if (position(f) == 8 && !third_molars) continue;
    if (contains(leave_out, f)) continue;
    out.push_back(f);
  }
  return out;
}

// Returns the next tooth in seq, which need not be adjacent in number: if 17 is missing, the
// distal neighbour of 16 is 18. There is none at the end of the sequence or for a tooth not in it.
std::optional<Fdi> distal_neighbor(std::span<const Fdi> seq, Fdi tooth) {
  auto i = index_of(seq, tooth);
  if (!i) return std::nullopt;
  // Arch order runs distal to mesial on the right, mesial to distal on the left.
  const ptrdiff_t j = is_right(tooth) ? *i - 1 : *i + 1;
  if (j < 0 || j >= static_cast<ptrdiff_t>(seq.size())) return std::nullopt;
  const Fdi c = seq[static_cast<size_t>(j)];
  // The distal direction must not change side, even when seq is not in arch order.
  if (is_right(c) != is_right(tooth)) return std::nullopt;
  return c;
}

// Mirror of distal_neighbor, with one permitted side change: 11 and 21 are each other's mesial
// neighbour. If 11 is missing, 21 has none, because 12 is not a central incisor.
std::optional<Fdi> mesial_neighbor(std::span<const Fdi> seq, Fdi tooth) {
  auto i = index_of(seq, tooth);
  if (!i) return std::nullopt;
  const ptrdiff_t j = is_right(tooth) ? *i + 1 : *i - 1;
  if (j < 0 || j >= static_cast<ptrdiff_t>(seq.size())) return std::nullopt;
  const Fdi c = seq[static_cast<size_t>(j)];
  if (is_right(c) == is_right(tooth)) return c;
  // Across the midline only from central incisor to central incisor.
  if (position(c) == 1 && position(tooth) == 1) return c;
  return std::nullopt;
}

std::string tooth_name(Fdi tooth) { return tooth.to_string() + " " + kNames[pos_row(tooth)]; }

std::pair<double, double> typical_diameters(Fdi tooth) {
  const auto& r = kDiameters[arch_row(tooth)][pos_row(tooth)];
  return {r[0], r[1]};
}

std::pair<double, double> crown_root_length(Fdi tooth) {
  const auto& r = kCrownRoot[arch_row(tooth)][pos_row(tooth)];
  return {r[0], r[1]};
}

// Takes the smaller value where both sets cover the tooth: an upper central incisor's mesial
// surface gives min(1.24, 1.16) = 1.16. First and second molars use set A alone.
double enamel_thickness(Fdi tooth, Surface surface) {
  const int a = arch_row(tooth), s = surface == Surface::Mesial ? 0 : 1;
  // Third molars have no row of their own and borrow the second molar's.
  const int p = std::min(pos_row(tooth), 6);
  const double va = kEnamelA[a][p][s];
  if (p < 5) return std::min(va, kEnamelB[a][p][s]);
  return va;
}

// The absolute limit and the share of enamel both apply, and the smaller wins: 0.5 of 1.16 is
// 0.58, so a limit of 0.25 decides.
double max_ipr_surface(Fdi tooth, Surface surface, double limit_mm, double fraction) {
  return std::min(limit_mm, fraction * enamel_thickness(tooth, surface));
}

// The thinnest table entry is 0.99, half of which is 0.495, so with the present tables these
// defaults return 0.25 for each tooth. Changing the tables matters here only if a value falls
// below 0.5.
double max_ipr_surface_default(Fdi tooth, Surface surface) { return max_ipr_surface(tooth, surface, 0.25, 0.5); }

}  // namespace qva_algo::anatomy
