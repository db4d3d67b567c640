/*
 * Admits tooth numbers from outside through try_from, which turns a number rejected by is_valid
 * into an error. Both JSON readers first parse a uint8_t and then call it, so values and member
 * names get the same check.
 */
#include "qv_case/fdi.hpp"

namespace qv_case {

std::expected<Fdi, CaseError> Fdi::try_from(uint8_t n) {
  if (!is_valid(n)) return std::unexpected(CaseError::invalid_fdi(n));
  return Fdi(n);
}

// Runs from the right end of the arch to the left: upper gives 18 down to 11, then 21 up to 28;
// lower gives 48 down to 41, then 31 up to 38.
std::array<Fdi, 16> Fdi::permanent_arch(bool upper) {
  const uint8_t right = upper ? 10 : 40, left = upper ? 20 : 30;
  std::array<Fdi, 16> out{Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11),
                          Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11), Fdi(11)};
  for (uint8_t i = 0; i < 8; ++i) {
    out[i] = Fdi(static_cast<uint8_t>(right + 8 - i));
    out[8 + i] = Fdi(static_cast<uint8_t>(left + 1 + i));
  }
  return out;
}

}  // namespace qv_case

namespace qv_json {

Result<qv_case::Fdi> Codec<qv_case::Fdi>::read(const Value& v) {
  auto n = Codec<uint8_t>::read(v);
  if (!n) return std::unexpected(std::move(n.error()));
  auto f = qv_case::Fdi::try_from(*n);
  if (!f) return std::unexpected(f.error().as_json());
  return *f;
}

Result<qv_case::Fdi> KeyCodec<qv_case::Fdi>::from_key(const std::string& k) {
  auto n = KeyCodec<uint8_t>::from_key(k);
  if (!n) return std::unexpected(std::move(n.error()));
  auto f = qv_case::Fdi::try_from(*n);
  if (!f) return std::unexpected(f.error().as_json());
  return *f;
}

}  // namespace qv_json
