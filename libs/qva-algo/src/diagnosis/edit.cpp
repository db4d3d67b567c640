/*
 * Keeps entered overrides of four diagnosis values apart from the computed ones and merges the two
 * on demand. computed_values reads one arch from the state, set_value stores an override only
 * where it differs from that, and with_edits lays the overrides on top and derives items, score
 * and level from the result. effective chains these steps, and the two score functions take that
 * path only for an arch with edits.
 */
#include "qva_algo/diagnosis/edit.hpp"

#include <cmath>

namespace qva_algo::diagnosis::edit {
namespace {

// Returns a reference into e, so the caller can set or clear the override in place.
std::optional<double>& slot(ArchEdits& e, EditField f) {
  switch (f) {
    case EditField::Discrepancy: return e.discrepancy_mm;
    case EditField::Little: return e.little_index_mm;
    case EditField::MidlineOffset: return e.midline_offset_mm;
    case EditField::LargestSpace: return e.largest_space_mm;
  }
  return e.discrepancy_mm;
}

}  // namespace

std::string_view key_of(EditField f) {
  switch (f) {
    case EditField::Discrepancy: return "discrepancy";
    case EditField::Little: return "little";
    case EditField::MidlineOffset: return "midline_offset";
    case EditField::LargestSpace: return "largest_space";
  }
  return {};
}

// Searches through key_of, so both directions share one table of names; an unknown key gives
// nullopt.
std::optional<EditField> from_key(std::string_view key) {
  for (EditField f : kEditFields)
    if (key_of(f) == key) return f;
  return std::nullopt;
}

bool accepts(EditField f, double v) {
  if (!std::isfinite(v)) return false;
  switch (f) {
    // Both bounds are inclusive: 30.0 passes and 30.1 does not.
    case EditField::Discrepancy: return v >= -30.0 && v <= 30.0;
    case EditField::Little: return v >= 0.0 && v <= 40.0;
    case EditField::MidlineOffset: return v >= -10.0 && v <= 10.0;
    case EditField::LargestSpace: return v >= 0.0 && v <= 20.0;
  }
  return false;
}

std::optional<Computed> computed_values(const AlignersState& state, ScanRole role) {
  const auto& d = state.diagnosis;
  const auto sp = d.arches.find(role);
  // Without an entry in arches there is no result at all, while missing details only turn the last
  // two values into 0.0.
  if (sp == d.arches.end()) return std::nullopt;
  const auto det = d.details.find(role);
  const bool has = det != d.details.end();
  // The order here is the one that set_value and with_edits index by. A lack of space comes out
  // negative: 60 available and 64.5 required give -4.5.
  return Computed{sp->second.available_mm - sp->second.required_mm, sp->second.little_index_mm,
                  has ? det->second.midline_offset_mm : 0.0, has ? det->second.largest_space_mm : 0.0};
}

void set_value(ArchEdits& edits, const Computed& computed, EditField f, std::optional<double> value) {
  std::optional<double>& s = slot(edits, f);
  // An entry within 1e-9 of the computed value clears the override, as nullopt does. With -4.5
  // computed, entering -4.5 resets the slot and -4.0 is stored. The range is not tested here;
  // accepts does that.
  if (value && std::abs(*value - computed[static_cast<size_t>(f)]) > 1e-9)
    s = *value;
  else
    s.reset();
}

std::map<Fdi, double> rotations(const AlignersState& state, ScanRole role) {
  std::map<Fdi, double> out;
  // Without this return Bite would fall through to the comparison below and collect the lower
  // teeth.
  if (role == ScanRole::Bite) return out;
  for (const auto& [f, m] : state.tooth_geometry)
    if (f.is_upper() == (role == ScanRole::Upper)) out.emplace(f, round_to(m.rot_dev_deg, 1));
  return out;
}

EffectiveValues with_edits(const Computed& c, const std::map<Fdi, double>& rotations, const ArchEdits& e) {
  EffectiveValues v;
  v.discrepancy = e.discrepancy_mm.value_or(c[0]);
  v.little = e.little_index_mm.value_or(c[1]);
  v.midline_offset = e.midline_offset_mm.value_or(c[2]);
  v.largest_space = e.largest_space_mm.value_or(c[3]);
  // Items are built from the merged values, so one edited number carries through to score and
  // level.
  v.items = catcat_model_items(v.discrepancy, rotations, {}, v.midline_offset, v.largest_space);
  v.score = v.items.score();
  v.little_category = little_category(v.little);
  v.level = level_of(v.score);
  return v;
}

std::optional<EffectiveValues> effective(const AlignersState& state, ScanRole role) {
  const auto c = computed_values(state, role);
  if (!c) return std::nullopt;
  return with_edits(*c, rotations(state, role), state.diagnosis.edits_of(role));
}

std::optional<uint32_t> effective_score(const AlignersState& state, ScanRole role) {
  if (!state.diagnosis.edits_of(role).is_empty()) {
    const auto v = effective(state, role);
    if (!v) return std::nullopt;
    return v->score;
  }
  // With no edits the score stored in the details is used as it is, without recomputing.
  const auto det = state.diagnosis.details.find(role);
  if (det == state.diagnosis.details.end()) return std::nullopt;
  return det->second.catcat_score;
}

std::optional<double> complexity_score(const AlignersState& state) {
  std::optional<double> best;
  for (const auto& [role, det] : state.diagnosis.details) {
    std::optional<uint32_t> s;
    if (state.diagnosis.edits_of(role).is_empty()) {
      s = det.catcat_score;
    } else if (const auto v = effective(state, role)) {
      s = v->score;
    }
    // Keeps the highest score; 0.0 can stand in for an empty best because the scores are unsigned.
    // Scores of 12 and 18 give 18, and no score at all leaves nullopt.
    if (s) best = std::max(best.value_or(0.0), static_cast<double>(*s));
  }
  return best;
}

}  // namespace qva_algo::diagnosis::edit
