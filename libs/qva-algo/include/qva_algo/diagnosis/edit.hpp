#pragma once
// The clinician's corrections of four diagnosis values of an arch. They are
// kept beside the computed values (never in their place) and the items,
// score, Little category and level are recomputed from the values in force
// with the same rules as the measured diagnosis.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "qva_algo/diagnosis/diagnosis.hpp"
#include "qva_model/state.hpp"

namespace qva_algo::diagnosis::edit {

using qv_case::ScanRole;
using qva_model::AlignersState;
using qva_model::ArchEdits;

enum class EditField : uint8_t { Discrepancy, Little, MidlineOffset, LargestSpace };
inline constexpr std::array<EditField, 4> kEditFields = {EditField::Discrepancy, EditField::Little,
                                                         EditField::MidlineOffset, EditField::LargestSpace};

// "discrepancy", "little", "midline_offset", "largest_space".
std::string_view key_of(EditField f);
// Exact, case-sensitive.
std::optional<EditField> from_key(std::string_view key);
// Finite and within the field's range, both bounds included.
bool accepts(EditField f, double v);

// Discrepancy, Little index, midline offset, largest space.
using Computed = std::array<double, 4>;
// None when the diagnosis has no space analysis for the role.
std::optional<Computed> computed_values(const AlignersState& state, ScanRole role);
// Clears the correction without a value or with the computed one (within
// 1e-9); the range check is the caller's.
void set_value(ArchEdits& edits, const Computed& computed, EditField f, std::optional<double> value);
// Stored rotations of the role's teeth rounded to 0.1 degree; none for the bite.
std::map<Fdi, double> rotations(const AlignersState& state, ScanRole role);

struct EffectiveValues {
  double discrepancy = 0.0;
  double little = 0.0;
  double midline_offset = 0.0;
  double largest_space = 0.0;
  CatcatItems items;
  uint32_t score = 0;
  LittleCategory little_category = LittleCategory::Perfect;
  Level level = Level::Easy;
  bool operator==(const EffectiveValues&) const = default;
};
EffectiveValues with_edits(const Computed& computed, const std::map<Fdi, double>& rotations, const ArchEdits& edits);
std::optional<EffectiveValues> effective(const AlignersState& state, ScanRole role);
// The stored score while the arch has no correction, else the recomputed one.
std::optional<uint32_t> effective_score(const AlignersState& state, ScanRole role);
// The largest arch score of the case, as stored in the diagnosis.
std::optional<double> complexity_score(const AlignersState& state);

}  // namespace qva_algo::diagnosis::edit
