#pragma once
// The error of the trim and the conversion of distance-field and shell
// errors into it.
#include <expected>
#include <string>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_geom/error.hpp"
#include "qva_algo/shell/params.hpp"

namespace qva_algo::trim {

struct TrimError {
  enum class Kind : uint8_t { InvalidInput, DistanceField, ComesApart } kind = Kind::InvalidInput;
  std::string text;                // InvalidInput, DistanceField
  std::vector<qv_case::Fdi> teeth;  // ComesApart

  static TrimError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t), {}}; }
  static TrimError distance_field(std::string t) { return {Kind::DistanceField, std::move(t), {}}; }
  static TrimError comes_apart(std::vector<qv_case::Fdi> t) { return {Kind::ComesApart, {}, std::move(t)}; }
  std::string message() const;
  std::string debug() const;
  bool operator==(const TrimError&) const = default;
};

template <class T>
using TrimResult = std::expected<T, TrimError>;

// The distance-field kind carrying the error's display text.
TrimError geom(const qv_geom::GeomError& e);
TrimError geom(const shell::ShellError& e);

}  // namespace qva_algo::trim
