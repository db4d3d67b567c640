#pragma once
// The parameters of the generated gingiva and the one error of its
// algorithms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_algo::gingiva {

// Used when the clinical defaults give no number for "margin_to_crest".
inline constexpr double kCollarFallbackMm = 2.73;

// Where a default comes from: the clinical defaults table, or a stand-in.
using DefaultLookup = std::optional<double> (*)(std::string_view key);

struct Params {
  teeth::Which arch = teeth::Which::All;
  double col_mm = 0.5;
  double papilla_mm = 3.0;
  double collar_mm = kCollarFallbackMm;
  double collar_gap_mm = 6.0;
  double radius_mm = 8.0;
  double root_mm = 3.0;
  double root_fade_mm = 3.0;

  // The collar looked up afresh on every call.
  static Params defaults(DefaultLookup lookup = nullptr);
  bool operator==(const Params&) const = default;
};

// An object of optional members or an array in field order; unknown
// members are refused by name.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema(DefaultLookup lookup = nullptr);

struct GingivaError {
  enum class Kind : uint8_t { InvalidInput, Cancelled } kind = Kind::InvalidInput;
  std::string detail;  // InvalidInput

  static GingivaError invalid(std::string detail) { return {Kind::InvalidInput, std::move(detail)}; }
  static GingivaError cancelled() { return {Kind::Cancelled, {}}; }
  // "invalid input: ..." or "cancelled".
  std::string message() const;
  std::string debug() const;
  bool operator==(const GingivaError&) const = default;
};

template <class T>
using GumResult = std::expected<T, GingivaError>;

}  // namespace qva_algo::gingiva
