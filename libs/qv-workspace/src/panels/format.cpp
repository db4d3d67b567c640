/*
 * Formats doubles as fixed-decimal text, with a comma as the decimal mark when the current
 * language is Italian, and rounds them numerically.
 */
#include "qv_workspace/panels/format.hpp"

#include <charconv>
#include <cmath>

#include "qv_i18n/i18n.hpp"

namespace qv_workspace {

std::string num(double value, unsigned decimals) {
  // to_chars rounds the exact binary value, ties to even: 0.125 -> "0.12".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, static_cast<int>(decimals));
  std::string out = r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string();
  if (qv_i18n::current() == qv_i18n::Lang::It)
    for (char& c : out)
      if (c == '.') c = ',';
  return out;
}

std::string signed_num(double value, unsigned decimals) {
  std::string out = num(value, decimals);
  // The threshold is half the last printed digit, so a small positive value carries no plus: with
  // one decimal, 0.04 gives 0.0 and 0.06 gives +0.1.
  if (value >= 0.5 * std::pow(10.0, -static_cast<double>(decimals))) out.insert(out.begin(), '+');
  return out;
}

double round_to(double value, unsigned decimals) {
  const double scale = std::pow(10.0, static_cast<double>(decimals));
  return std::round(value * scale) / scale;
}

}  // namespace qv_workspace
