#pragma once
// The error of automatic seeding, the seeding parameters as the numbering
// command receives them and the checked options the searches read.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::autoseed {

using qv_case::Fdi;
using Tri = std::array<uint32_t, 3>;
// Column-major frame matrix: columns x, y, z axis and origin.
using Mat4 = std::array<double, 16>;

enum class AutoseedErrorKind : uint8_t { Degenerate, ArchNotFound, TooFew, BadEnds, BadTooth };

struct AutoseedError {
  AutoseedErrorKind kind = AutoseedErrorKind::Degenerate;
  uint64_t count = 0;  // TooFew: seeds found
  uint8_t tooth = 0;   // BadTooth: the refused number

  static AutoseedError degenerate() { return {AutoseedErrorKind::Degenerate, 0, 0}; }
  static AutoseedError arch_not_found() { return {AutoseedErrorKind::ArchNotFound, 0, 0}; }
  static AutoseedError too_few(uint64_t n) { return {AutoseedErrorKind::TooFew, n, 0}; }
  static AutoseedError bad_ends() { return {AutoseedErrorKind::BadEnds, 0, 0}; }
  static AutoseedError bad_tooth(uint8_t t) { return {AutoseedErrorKind::BadTooth, 0, t}; }

  // Display text.
  std::string message() const;
  // The variant with its field: "TooFew(3)".
  std::string debug() const;
  bool operator==(const AutoseedError&) const = default;
};

template <class T>
using Result = std::expected<T, AutoseedError>;

struct SearchOptions {
  std::vector<Fdi> missing;  // in the order given, duplicates kept
  bool third_molars = false;
  std::optional<std::pair<uint8_t, uint8_t>> ends;  // copied unchecked
  bool operator==(const SearchOptions&) const = default;
};

struct Params {
  bool third_molars = false;
  std::vector<uint8_t> missing;
  std::optional<std::array<uint8_t, 2>> ends;  // (right, left) tooth positions
  bool operator==(const Params&) const = default;

  // BadTooth for the first entry of `missing` that is no FDI number.
  Result<SearchOptions> options() const;
};

// Reads {"third_molars", "missing", "ends"}; unknown and repeated keys are
// refused.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

}  // namespace qva_algo::autoseed
