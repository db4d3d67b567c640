// The treatment state's JSON forms, its module-data binding and the upgrade
// of older documents.
#include <cmath>

#include "qva_model/state.hpp"
#include "qv_json/member.hpp"

namespace qva_model {

std::strong_ordering seed_order(const Seed& a, const Seed& b) {
  if (auto c = a.fdi <=> b.fdi; c != 0) return c;
  // Adding 0.0 turns -0.0 into +0.0, which strong_order would otherwise rank apart. Unlike <,
  // strong_order also places NaN, so the order stays total and fit for sorting.
  for (size_t i = 0; i < 3; ++i)
    if (auto c = std::strong_order(a.position[i] + 0.0, b.position[i] + 0.0); c != 0) return c;
  return std::strong_ordering::equal;
}

std::string IprStep::debug() const {
  std::string out = "IprStep { between: (" + between.first.debug() + ", " + between.second.debug() + "), amount_mm: ";
  debug_number(out, amount_mm);
  return out + " }";
}

std::string Diagnosis::debug() const { return state_debug_text(*this); }
std::string Setup::debug() const { return state_debug_text(*this); }

bool AlignersState::operator==(const AlignersState& o) const {
  bool eq = true;
  // Compares just the fields that for_each_field visits, so a new field must be in that list to
  // count. Once eq is false the && skips the remaining comparisons.
  for_each_field<AlignersState>([&](const auto& f) { eq = eq && this->*f.ptr == o.*f.ptr; });
  return eq;
}

qv_json::Result<AlignersState> AlignersState::deserialize(const qv_json::Value& v) {
  return qv_json::read<AlignersState>(v);
}

// Appends to out and keeps what is already there.
void AlignersState::write_compact(std::string& out) const {
  // Nothing in the state lacks a JSON form, so the writer cannot fail.
  qv_json::TextSink s(qv_json::Style::Compact);
  qv_json::write(s, *this);
  out += s.take();
}

std::string AlignersState::compact_json() const {
  std::string out;
  write_compact(out);
  return out;
}

qv_json::Result<qv_json::Value> AlignersState::to_json() const { return qv_json::to_value(*this); }

std::optional<std::string> AlignersState::find_non_finite() const { return qv_json::find_non_finite(*this); }

// For the bite role clear_arch returns at once, so replacing a bite scan clears nothing here,
// while scan_removed may forget the bite.
std::vector<std::string_view> AlignersState::scan_replaced(ScanRole role) { return clear_arch(role); }

std::string AlignersState::debug() const { return state_debug_text(*this); }

std::string_view debug_name(TeethChange c) {
  switch (c) {
    case TeethChange::Hand: return "Hand";
    case TeethChange::Colours: return "Colours";
    case TeethChange::Marks: return "Marks";
    case TeethChange::Missing: return "Missing";
    case TeethChange::Orientation: return "Orientation";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

// --- migration ----------------------------------------------------------------

std::string ModelError::message() const { return "no migration from schema version " + std::to_string(version); }

namespace {

using qv_json::member;

// Version 2 to 3: the recess came in at 0; kept aligners were built under
// another key and go; the anterior-only setup with fixed molars became the
// full-arch setup.
void upgrade_from_2(qv_json::Value& doc) {
  // A section that is absent or not an object is left as it is; the upgrade does not create one.
  if (auto* trim = member(doc, "trim"); trim && trim->is_object()) (*trim)["recess_mm"] = 0.0;
  if (auto* view = member(doc, "aligner_view"); view && view->is_object() && view->contains("bases"))
    (*view)["bases"] = qv_json::Value::array();
  if (auto* settings = member(doc, "settings"))
    if (auto* setup = member(*settings, "setup"); setup && setup->is_object()) {
      auto* scope = member(*setup, "align_scope");
      auto* fix = member(*setup, "fix_molars");
      // Both conditions must hold. An "anterior" scope with fix_molars false stays untouched,
      // while with true it becomes "all" and false.
      if (scope && fix && *scope == "anterior" && fix->is_boolean() && fix->get<bool>()) {
        *scope = "all";
        *fix = false;
      }
    }
}

}  // namespace

// Applies a single step. A document from version 1 or 3 needs no change in that step and comes
// back as it is, so one from version 1 still has to go through the step for 2 to get those
// changes.
std::expected<qv_json::Value, ModelError> migrate(qv_json::Value document, uint32_t from) {
  switch (from) {
    case 1:
    case 3: return document;
    case 2: upgrade_from_2(document); return document;
    // Covers version 0 as well as versions above 3.
    default: return std::unexpected(ModelError{from});
  }
}

}  // namespace qva_model
