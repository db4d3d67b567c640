#pragma once
// FDI tooth numbers: 11-18, 21-28, 31-38, 41-48 (permanent) and 51-55, 61-65,
// 71-75, 81-85 (primary). Only valid numbers can be held.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>

#include "qv_case/lib.hpp"
#include "qv_json/json.hpp"

namespace qv_case {

class Fdi {
 public:
  static std::expected<Fdi, CaseError> try_from(uint8_t n);
  static constexpr bool is_valid(unsigned n) {
    const unsigned d = n % 10;
    if (n >= 10 && n <= 49) return d >= 1 && d <= 8;
    return n >= 50 && n <= 89 && d >= 1 && d <= 5;
  }
  // The 16 permanent teeth of an arch (true: upper) from the patient's right
  // third molar across the midline to the left one.
  static std::array<Fdi, 16> permanent_arch(bool upper);

  uint8_t get() const { return n_; }
  // "11"
  std::string to_string() const { return std::to_string(n_); }
  // "Fdi(11)"
  std::string debug() const { return "Fdi(" + to_string() + ")"; }
  // Upper arch: quadrants 1, 2, 5, 6.
  bool is_upper() const {
    const unsigned q = n_ / 10;
    return q == 1 || q == 2 || q == 5 || q == 6;
  }

  auto operator<=>(const Fdi&) const = default;

 private:
  explicit constexpr Fdi(uint8_t n) : n_(n) {}
  uint8_t n_;
};

}  // namespace qv_case

namespace qv_json {

// A tooth number is a JSON number; as a map key its decimal text ("11").
template <>
struct Codec<qv_case::Fdi> {
  static void write(Sink& s, const qv_case::Fdi& f) { s.uinteger(f.get()); }
  static Result<qv_case::Fdi> read(const Value& v);
};

template <>
struct KeyCodec<qv_case::Fdi> {
  static constexpr KeyKind kind = KeyKind::Number;
  static std::string to_key(const qv_case::Fdi& f) { return f.to_string(); }
  static Result<qv_case::Fdi> from_key(const std::string& k);
};

}  // namespace qv_json
