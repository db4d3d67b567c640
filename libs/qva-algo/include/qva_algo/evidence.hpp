#pragma once
// The clinical defaults of the aligner algorithms and the literature behind
// them. Both tables are constant program data, read from any thread.
//
// An algorithm reads its default by key (`param_f64`, or `param` and then
// `Param::entry` for a row of named entries) and keeps a fallback constant
// equal to the table's value for when the key is absent.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qva_algo::evidence {

struct MapEntry {
  std::string_view name;
  double value;
};

enum class ParamKind : uint8_t { Float, Integer, Map };

struct ParamValue {
  ParamKind kind = ParamKind::Float;
  double real_value = 0.0;
  int64_t int_value = 0;
  std::span<const MapEntry> entries;

  static constexpr ParamValue real(double v) { return {ParamKind::Float, v, 0, {}}; }
  static constexpr ParamValue integer(int64_t v) { return {ParamKind::Integer, 0.0, v, {}}; }
  static constexpr ParamValue map(std::span<const MapEntry> e) { return {ParamKind::Map, 0.0, 0, e}; }
};

struct Param {
  std::string_view key;
  ParamValue value;
  std::string_view unit;                    // empty for ratios, weights, scales
  std::span<const std::string_view> refs;   // citation keys, in citation order
  std::string_view description;             // Italian, plain ASCII
  bool to_confirm = false;                  // a design choice without literature

  // The named entry of a map row (exact, case-sensitive); none otherwise.
  std::optional<double> entry(std::string_view name) const;
  // Description, " [" + citations + "]" when the row cites anything, and
  // " (da confermare da un ortodontista)" when it is to be confirmed.
  std::string tooltip() const;
};

extern const std::array<Param, 78> PARAMS;

// The row with exactly this key.
const Param* param(std::string_view key);
// A float row's value, an integer row's value as f64; none for a map row or
// an unknown key.
std::optional<double> param_f64(std::string_view key);

struct Ref {
  std::string_view key;      // first author's surname and year, lower case
  std::string_view authors;  // "Surname AB, Surname C", or an organisation
  std::string_view title;
  std::string_view venue;
  std::string_view doi;   // empty when not recorded
  std::string_view pmid;  // empty when not recorded
  std::string_view note;  // Italian, plain ASCII: what the system takes from it
  uint16_t year = 0;

  // "Authors (year). Title. Venue." then " doi:..." and " PMID:..." when known.
  std::string full() const;
  // "Surname year": the first author without trailing initials.
  std::string short_form() const;
};

extern const std::span<const Ref> REFERENCES;

// The reference with exactly this key.
const Ref* reference(std::string_view key);
// Short citations of the keys found, in the given order, joined by "; ".
std::string cite(std::span<const std::string_view> keys);
// The whole bibliography, sorted by authors (lower case) then year, each
// entry followed by its note on an indented line.
std::string references_text();
// The same for any table of references.
std::string bibliography_text(std::span<const Ref> refs);

}  // namespace qva_algo::evidence
